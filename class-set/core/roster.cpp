#include "roster.h"

#include <initializer_list>
#include <map>

#include "text.h"

const std::vector<std::string_view> NAME_HEADERS = {
    "ФИО",           "Ф.И.О.",  "Ф. И. О.", "Фамилия Имя Отчество",
    "ФИО полностью", "Студент", "Учащийся", "Ученик",
    "Имя",           "Name",    "Student",  "Full name"};
const std::vector<std::string_view> ID_HEADERS = {"Номер зачётки",
                                                  "Номер зачетки",
                                                  "Номер зачётной книжки",
                                                  "Номер зачетной книжки",
                                                  "Зачётка",
                                                  "Зачетка",
                                                  "Студенческий билет",
                                                  "Номер студенческого билета",
                                                  "Табельный номер",
                                                  "Логин",
                                                  "Login",
                                                  "Username",
                                                  "ID",
                                                  "ID number",
                                                  "Student ID",
                                                  "Идентификатор",
                                                  "Номер",
                                                  "Number",
                                                  "№",
                                                  "№ п/п",
                                                  "п/п",
                                                  "#"};
const std::vector<std::string_view> COUNTER_HEADERS = {"№", "№ п/п", "п/п", "#"};
const std::vector<std::string_view> EMAIL_HEADERS = {"E-mail",    "Email", "Электронная почта",
                                                     "Эл. почта", "Почта", "Mail"};

namespace {

// A school's list often has the family name, the given name and the
// patronymic apart; the name is all three in that order.
constexpr std::string_view FAMILY_NAME_HEADER = "Фамилия";
constexpr std::string_view GIVEN_NAME_HEADER = "Имя";
constexpr std::string_view PATRONYMIC_HEADER = "Отчество";

// The file's name and the encoding it was read in: a list saved in
// another encoding shows its headers as other letters.
struct ListFile {
    const std::string& label;
    const char* encoding;
};

int FindGivenColumn(const std::vector<std::string>& header, const std::string& given, const ListFile& file,
                    const char* option)
{
    const int column = FindColumn(header, {given});
    if (column < 0) {
        throw InputError(FilePlace(file.label, 1), Text::NoNamedColumn, {given, option, file.encoding});
    }
    return column;
}

struct NameColumns {
    int name = -1;
    int family = -1;  // with `given` instead of `name`
    int given = -1;
    int patronymic = -1;  // -1 where the list has none
};

NameColumns FindNameColumns(const std::vector<std::string>& header, const RosterColumns& columns,
                            const ListFile& file)
{
    if (!columns.name.empty()) {
        return {FindGivenColumn(header, columns.name, file, "--name-column")};
    }
    const int family = FindColumn(header, {FAMILY_NAME_HEADER});
    const int given = FindColumn(header, {GIVEN_NAME_HEADER});
    if (family >= 0 && given >= 0) {
        return {-1, family, given, FindColumn(header, {PATRONYMIC_HEADER})};
    }
    const int name = FindColumn(header, NAME_HEADERS);
    if (name < 0) {
        throw InputError(FilePlace(file.label, 1), Text::NoNameColumn,
                         {JoinNames(NAME_HEADERS), file.encoding});
    }
    return {name};
}

std::string FieldOf(const CsvRow& row, int column)
{
    // A list may be a table that this tool wrote, grades.csv say: its
    // guards come off.
    return column < 0 ? std::string()
                      : TrimSpaces(UnguardedCsvField(row.fields[static_cast<std::size_t>(column)]));
}

std::string NameOf(const CsvRow& row, const NameColumns& columns)
{
    if (columns.name >= 0) {
        return FieldOf(row, columns.name);
    }
    std::string name;
    for (const int column : {columns.family, columns.given, columns.patronymic}) {
        const std::string part = FieldOf(row, column);
        name += name.empty() || part.empty() ? part : " " + part;
    }
    return name;
}

std::string HeaderOf(const std::vector<std::string>& header, int column)
{
    return column < 0 ? std::string() : TrimSpaces(header[static_cast<std::size_t>(column)]);
}

std::string NameHeaders(const std::vector<std::string>& header, const NameColumns& columns)
{
    if (columns.name >= 0) {
        return HeaderOf(header, columns.name);
    }
    std::string names;
    for (const int column : {columns.family, columns.given, columns.patronymic}) {
        names += column < 0 ? "" : (names.empty() ? "" : " + ") + HeaderOf(header, column);
    }
    return names;
}

// A row counter: so named, or holding 1, 2, … N down the list.
bool IsRowCounter(const std::vector<CsvRow>& rows, std::size_t column)
{
    if (FindColumn({rows.front().fields[column]}, COUNTER_HEADERS) == 0) {
        return true;
    }
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto& fields = rows[r].fields;
        if (column >= fields.size() || TrimSpaces(fields[column]) != std::to_string(r)) {
            return false;
        }
    }
    return true;
}

// Of the columns that may hold ids, the first that is not a row counter, as
// a course platform can map only an id of the student's own.
int FindIdColumn(const std::vector<CsvRow>& rows)
{
    const std::vector<std::string>& header = rows.front().fields;
    int counter = -1;
    for (std::size_t c = 0; c < header.size(); ++c) {
        if (FindColumn({header[c]}, ID_HEADERS) != 0) {
            continue;
        }
        if (!IsRowCounter(rows, c)) {
            return static_cast<int>(c);
        }
        counter = counter < 0 ? static_cast<int>(c) : counter;
    }
    return counter;
}

// The first control character of a text (C0, DEL, C1) as VisibleText
// marks it; empty where there is none. A tab and a line break are what a
// spreadsheet's cell may hold (Alt+Enter), and stay.
std::string FirstControl(std::string_view text)
{
    constexpr std::string_view TYPED = "\t\n\r";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0U;
        const bool c0 = (c < 0x20 && TYPED.find(text[i]) == std::string_view::npos) || c == 0x7F;
        const std::size_t length = c0 ? 1 : c == 0xC2 && next >= 0x80 && next <= 0x9F ? 2 : 0;
        if (length > 0) {
            return VisibleText(text.substr(i, length), length);
        }
    }
    return {};
}

// A control byte in a name or an id is no typing: a damaged file, or one
// saved as something else than CSV. Dropping it would keep a name or an id
// other than the list's, which the course platform would not match.
void RefuseControls(const CsvRow& row, const std::vector<std::string>& header,
                    std::initializer_list<int> columns, const std::string& label)
{
    for (const int column : columns) {
        if (column < 0) {
            continue;
        }
        const std::string control = FirstControl(row.fields[static_cast<std::size_t>(column)]);
        if (!control.empty()) {
            throw InputError(FilePlace(label, row.line), Text::ControlInCell,
                             {"«" + HeaderOf(header, column) + "»", control});
        }
    }
}

// Each variant's number is the row's place in the list: an id that is
// another row's number would let a student typing that number sign in as
// the other (and as the number wins, the id's owner could not sign in).
void RefuseIdsThatAreNumbers(const std::vector<Student>& students, const std::vector<int>& lines,
                             const std::string& label)
{
    for (std::size_t i = 0; i < students.size(); ++i) {
        const std::string number = NumberKey(students[i].id);
        if (number.empty() || number == std::to_string(i + 1)) {
            continue;
        }
        if (number.size() > std::to_string(students.size()).size()) {
            continue;
        }
        const std::size_t other = std::stoul(number);
        if (other >= 1 && other <= students.size()) {
            throw InputError(FilePlace(label, lines[i]), Text::IdIsNumberOfLine,
                             {students[i].id, students[i].name, std::to_string(lines[other - 1])});
        }
    }
}

}  // namespace

std::vector<Student> ReadRoster(std::string_view bytes, const std::string& label,
                                const RosterColumns& columns)
{
    return ReadClassList(bytes, label, columns).students;
}

Roster ReadClassList(std::string_view bytes, const std::string& label, const RosterColumns& columns)
{
    const std::vector<CsvRow> rows = ReadCsvFile(bytes, label);
    if (rows.empty()) {
        throw InputError(label + ": ", Text::ListEmpty);
    }
    const std::vector<std::string>& header = rows.front().fields;
    const ListFile file{label, SpreadsheetEncoding(bytes)};
    const NameColumns nameColumns = FindNameColumns(header, columns, file);
    const int idColumn =
        columns.id.empty() ? FindIdColumn(rows) : FindGivenColumn(header, columns.id, file, "--id-column");
    const int emailColumn = FindColumn(header, EMAIL_HEADERS);

    Roster roster{
        {}, NameHeaders(header, nameColumns), HeaderOf(header, idColumn), HeaderOf(header, emailColumn)};
    std::vector<Student>& students = roster.students;
    std::vector<int> lines;  // each student's line in the file
    std::map<std::string, int> seen;  // id, or name where there are no ids: its line
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const CsvRow& row = rows[r];
        if (row.fields.size() != header.size()) {
            throw InputError(FieldCountFault(label, row, header.size()));
        }
        RefuseControls(row, header,
                       {nameColumns.name, nameColumns.family, nameColumns.given, nameColumns.patronymic,
                        idColumn, emailColumn},
                       label);
        Student student{NameOf(row, nameColumns), FieldOf(row, idColumn), FieldOf(row, emailColumn)};
        if (student.name.empty()) {
            throw InputError(FilePlace(label, row.line), Text::NameEmpty);
        }
        if (idColumn >= 0 && student.id.empty()) {
            throw InputError(FilePlace(label, row.line), Text::IdEmpty, {student.name});
        }
        // The grades' CSV keeps a formula inert with a ', which a course
        // platform would read as part of the id: such an id is refused here.
        if (LooksLikeFormula(student.id)) {
            throw InputError(FilePlace(label, row.line), Text::IdLooksLikeFormula,
                             {student.id, student.name});
        }
        const std::string& unique = idColumn >= 0 ? student.id : student.name;
        const auto [earlier, added] = seen.emplace(unique, row.line);
        if (!added) {
            throw InputError(FilePlace(label, row.line),
                             idColumn >= 0 ? Text::IdRepeated : Text::NameRepeated,
                             {unique, std::to_string(earlier->second)});
        }
        students.push_back(std::move(student));
        lines.push_back(row.line);
    }
    if (students.empty()) {
        throw InputError(label + ": ", Text::NoStudents);
    }
    RefuseIdsThatAreNumbers(students, lines, label);
    return roster;
}
