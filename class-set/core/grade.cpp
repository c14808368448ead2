#include "grade.h"

#include <algorithm>

#include "csv.h"
#include "text.h"

const std::vector<std::string_view> WHO_HEADERS = {"id", "number",        "Номер",  "№",
                                                   "ID", "Идентификатор", "Вариант"};
const std::vector<std::string_view> PASSWORD_HEADERS = {"password", "Пароль", "Ответ", "answer"};

namespace {

std::string WithoutLeadingZeros(std::string_view number)
{
    const auto first = number.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(number.substr(first));
}

bool IsNumber(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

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
    const std::string wanted = TrimSpaces(who);
    auto byId = std::find_if(key.begin(), key.end(), [&](const KeyRow& row) {
        return !row.variant.id.empty() && row.variant.id == wanted;
    });
    if (byId == key.end() && IsNumber(wanted)) {
        byId = std::find_if(key.begin(), key.end(), [&](const KeyRow& row) {
            return WithoutLeadingZeros(row.variant.number) == WithoutLeadingZeros(wanted);
        });
    }
    return byId == key.end() ? nullptr : &*byId;
}

StudentIndex::StudentIndex(const std::vector<KeyRow>& key)
{
    for (const KeyRow& row : key) {
        if (!row.variant.id.empty()) {
            byId_.emplace(row.variant.id, &row);
        }
        byNumber_.emplace(WithoutLeadingZeros(row.variant.number), &row);
    }
}

const KeyRow* StudentIndex::Find(std::string_view who) const
{
    const std::string wanted = TrimSpaces(who);
    if (const auto byId = byId_.find(wanted); byId != byId_.end()) {
        return byId->second;
    }
    if (!IsNumber(wanted)) {
        return nullptr;
    }
    const auto byNumber = byNumber_.find(WithoutLeadingZeros(wanted));
    return byNumber == byNumber_.end() ? nullptr : byNumber->second;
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
        GradeRow& graded = report.rows[static_cast<std::size_t>(student - key.data())];
        if (graded.result != GradeResult::Solved) {
            const bool right =
                HandedInPassword(f[static_cast<std::size_t>(password)]) == student->variant.password;
            graded.result = right ? GradeResult::Solved : GradeResult::Wrong;
        }
    }
    return report;
}
