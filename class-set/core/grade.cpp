/*
 * Matches each row of a submissions table to a student of the key and compares the password handed
 * in with that student's own. Grade reads the table, finds its two columns by header name, starts
 * every student at no answer and lets the rows change that; a row that fits no student, or has the
 * wrong number of fields, becomes a notice and grading goes on. An unusable file or a missing
 * column throws instead. FindStudent scans the key, while StudentIndex builds hash maps once for
 * many lookups. Reports and indexes hold pointers into the key's vector, so it must outlive them
 * and not be resized.
 */
#include "grade.h"

#include <algorithm>

#include "csv.h"
#include "text.h"

// The order here has no effect on the choice: FindColumn walks the file's header from the left and
// takes the first field that matches any of these.
const std::vector<std::string_view> WHO_HEADERS = {"id", "number",        "Номер",  "№",
                                                   "ID", "Идентификатор", "Вариант"};
const std::vector<std::string_view> PASSWORD_HEADERS = {"password", "Пароль", "Ответ", "answer"};

namespace {

int RequireColumn(const std::vector<std::string>& header, const std::vector<std::string_view>& names,
                  const std::string& label, Text fault)
{
    const int column = FindColumn(header, names);
    if (column < 0) {
        throw InputError(FilePlace(label, 1), fault, {JoinNames(names)});
    }
    return column;
}

}  // namespace

std::string HandedInPassword(std::string_view text)
{
    // For text that is empty or all spaces this is npos, which substr would throw on, hence the
    // test below. Inner spaces stay: "  a b " gives "a b".
    const auto first = text.find_first_not_of(' ');
    return first == std::string_view::npos
        ? std::string()
        : std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

const char* ResultName(GradeResult result)
{
    switch (result) {
    case GradeResult::Solved:
        return "solved";
    case GradeResult::Wrong:
        return "wrong";
    case GradeResult::NoAnswer:
        break;
    }
    return "no answer";
}

const KeyRow* FindStudent(const std::vector<KeyRow>& key, std::string_view who)
{
    // The number first: an id that is another's number (a key made before
    // such ids were refused) cannot take that student's place.
    const std::string wanted = TrimSpaces(who);
    const std::string number = NumberKey(wanted);
    auto found = std::find_if(key.begin(), key.end(), [&](const KeyRow& row) {
        return !number.empty() && NumberKey(row.variant.number) == number;
    });
    if (found == key.end()) {
        found = std::find_if(key.begin(), key.end(), [&](const KeyRow& row) {
            return !row.variant.id.empty() && row.variant.id == wanted;
        });
    }
    return found == key.end() ? nullptr : &*found;
}

StudentIndex::StudentIndex(const std::vector<KeyRow>& key)
{
    for (const KeyRow& row : key) {
        if (!row.variant.id.empty()) {
            // emplace keeps the row already there when an id repeats, so the first one in the key
            // wins, as it does with find_if in FindStudent.
            byId_.emplace(row.variant.id, &row);
        }
        byNumber_.emplace(NumberKey(row.variant.number), &row);
    }
}

const KeyRow* StudentIndex::Find(std::string_view who) const
{
    // The number first, as FindStudent.
    const std::string wanted = TrimSpaces(who);
    if (const auto byNumber = byNumber_.find(NumberKey(wanted)); byNumber != byNumber_.end()) {
        return byNumber->second;
    }
    const auto byId = byId_.find(wanted);
    return byId == byId_.end() ? nullptr : byId->second;
}

GradeReport Grade(const std::vector<KeyRow>& key, std::string_view submissions, const std::string& label)
{
    const std::vector<CsvRow> rows = ReadCsvFile(submissions, label);
    if (rows.empty()) {
        throw InputError(label + ": ", Text::SubmissionsEmpty);
    }
    const int who = RequireColumn(rows[0].fields, WHO_HEADERS, label, Text::NoWhoColumn);
    const int password = RequireColumn(rows[0].fields, PASSWORD_HEADERS, label, Text::NoPasswordColumn);

    GradeReport report;
    for (const KeyRow& row : key) {
        report.rows.push_back({&row, GradeResult::NoAnswer});
    }
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string>& f = rows[r].fields;
        // Checked before any field is read: in a shorter row the positions taken from the header
        // could lie past the end.
        if (f.size() != rows[0].fields.size()) {
            report.unmatched.push_back(FieldCountFault(label, rows[r], rows[0].fields.size()));
            continue;
        }
        const std::string& named = f[static_cast<std::size_t>(who)];
        const KeyRow* student = FindStudent(key, named);
        if (student == nullptr) {
            report.unmatched.push_back(
                {FilePlace(label, rows[r].line), Text::NoSuchStudent, {TrimSpaces(named)}});
            continue;
        }
        // An empty cell is a row of the roster left unanswered, not a wrong answer.
        const std::string handedIn = HandedInPassword(f[static_cast<std::size_t>(password)]);
        // FindStudent returns an address inside `key`, and report.rows was filled in the same
        // order, so the distance from the start is the index in both: the third student gives 2.
        GradeRow& graded = report.rows[static_cast<std::size_t>(student - key.data())];
        // Solved is final. Wrong, right, wrong over three rows ends as Solved, and an empty cell
        // after a wrong answer leaves it Wrong.
        if (!handedIn.empty() && graded.result != GradeResult::Solved) {
            graded.result = handedIn == student->variant.password ? GradeResult::Solved : GradeResult::Wrong;
        }
    }
    return report;
}
