#include "roster.h"

#include <map>

#include "text.h"

const std::vector<std::string_view> NAME_HEADERS = {"ФИО", "Ф.И.О.", "Студент", "Учащийся", "Ученик",
                                                    "Имя", "Name",   "Student", "Full name"};
const std::vector<std::string_view> ID_HEADERS = {
    "Номер", "№", "ID", "Идентификатор", "Табельный номер", "Номер зачётки", "Зачётка", "Number"};

namespace {

// A spreadsheet list often has the family name and the given name apart.
constexpr std::string_view FAMILY_NAME_HEADER = "Фамилия";
constexpr std::string_view GIVEN_NAME_HEADER = "Имя";

int FindGivenColumn(const std::vector<std::string>& header, const std::string& given,
                    const std::string& label, const char* option)
{
    const int column = FindColumn(header, {given});
    if (column < 0) {
        throw InputError(FilePlace(label, 1) + "no column named '" + given + "' (given by " + option + ")");
    }
    return column;
}

struct NameColumns {
    int name = -1;
    int family = -1;  // with `given` instead of `name`
    int given = -1;
};

NameColumns FindNameColumns(const std::vector<std::string>& header, const RosterColumns& columns,
                            const std::string& label)
{
    if (!columns.name.empty()) {
        return {FindGivenColumn(header, columns.name, label, "--name-column")};
    }
    const int family = FindColumn(header, {FAMILY_NAME_HEADER});
    const int given = FindColumn(header, {GIVEN_NAME_HEADER});
    if (family >= 0 && given >= 0) {
        return {-1, family, given};
    }
    const int name = FindColumn(header, NAME_HEADERS);
    if (name < 0) {
        throw InputError(FilePlace(label, 1) + "no column of names: the header should name one of " +
                         JoinNames(NAME_HEADERS) + " (or both " + std::string(FAMILY_NAME_HEADER) + " and " +
                         std::string(GIVEN_NAME_HEADER) + "), or say which with --name-column");
    }
    return {name};
}

std::string NameOf(const CsvRow& row, const NameColumns& columns)
{
    if (columns.name >= 0) {
        return TrimSpaces(row.fields[static_cast<std::size_t>(columns.name)]);
    }
    const std::string family = TrimSpaces(row.fields[static_cast<std::size_t>(columns.family)]);
    const std::string given = TrimSpaces(row.fields[static_cast<std::size_t>(columns.given)]);
    return family.empty() || given.empty() ? family + given : family + " " + given;
}

}  // namespace

std::vector<Student> ReadRoster(std::string_view bytes, const std::string& label,
                                const RosterColumns& columns)
{
    const std::vector<CsvRow> rows = ReadCsvFile(bytes, label);
    if (rows.empty()) {
        throw InputError(label + ": the file is empty; it needs a header row and a row for each student");
    }
    const std::vector<std::string>& header = rows.front().fields;
    const NameColumns nameColumns = FindNameColumns(header, columns, label);
    const int idColumn = columns.id.empty() ? FindColumn(header, ID_HEADERS)
                                            : FindGivenColumn(header, columns.id, label, "--id-column");

    std::vector<Student> students;
    std::map<std::string, int> seen;  // id, or name where there are no ids: its line
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const CsvRow& row = rows[r];
        if (row.fields.size() != header.size()) {
            throw InputError(FieldCountFault(label, row, header.size()));
        }
        Student student{NameOf(row, nameColumns),
                        idColumn < 0 ? "" : TrimSpaces(row.fields[static_cast<std::size_t>(idColumn)])};
        if (student.name.empty()) {
            throw InputError(FilePlace(label, row.line) + "the name is empty");
        }
        if (idColumn >= 0 && student.id.empty()) {
            throw InputError(FilePlace(label, row.line) + "the id of " + student.name + " is empty");
        }
        const std::string& unique = idColumn >= 0 ? student.id : student.name;
        const auto [earlier, added] = seen.emplace(unique, row.line);
        if (!added) {
            throw InputError(FilePlace(label, row.line) + (idColumn >= 0 ? "the id '" : "the name '") +
                             unique + "' is already on line " + std::to_string(earlier->second));
        }
        students.push_back(std::move(student));
    }
    if (students.empty()) {
        throw InputError(label + ": no students: the file has a header row only");
    }
    return students;
}
