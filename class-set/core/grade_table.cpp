/*
 * Turns graded students into a table of columns and cells, then into CSV text or into the strings
 * people see. GradeEntries flattens a report into entries, MakeGradeTable lays them out,
 * AddGradeColumn may append more, and GradeTableCsv and GradeTableShown read the same cells, one
 * taking the values and the other the words. Cells are tied to their columns by position alone, so
 * each step that adds a column must add one cell to every row in the same place.
 */
#include "grade_table.h"

#include <algorithm>
#include <utility>

#include "csv.h"

namespace {

Text ResultText(GradeResult result)
{
    switch (result) {
    case GradeResult::Solved:
        return Text::ResultSolved;
    case GradeResult::Wrong:
        return Text::ResultWrong;
    case GradeResult::NoAnswer:
        break;
    }
    return Text::ResultNoAnswer;
}

GradeColumn Column(const char* name, Text title, Language language, ColumnKind kind = ColumnKind::Text)
{
    return {name, std::string(TextOf(title, language)), kind};
}

// `field` is a pointer to a member, so one test serves both the id and the e-mail. False for an
// empty list.
bool AnyHas(const std::vector<GradeEntry>& entries, std::string GradeEntry::*field)
{
    return std::any_of(entries.begin(), entries.end(),
                       [field](const GradeEntry& entry) { return !(entry.*field).empty(); });
}

}  // namespace

// The entries are copies and need neither the report nor the key afterwards. `late` and
// `reportAccepted` keep their default of false, since a report does not carry them.
std::vector<GradeEntry> GradeEntries(const GradeReport& report)
{
    std::vector<GradeEntry> entries;
    for (const GradeRow& row : report.rows) {
        const Variant& v = row.key->variant;
        entries.push_back({v.number, v.student, v.id, v.email, row.result});
    }
    return entries;
}

GradeTable MakeGradeTable(const std::vector<GradeEntry>& entries, GradePoints points, Language language)
{
    // Decided once over all entries and used for the header and for each row alike; deciding by
    // row would shift the cells of students who lack an id or an e-mail.
    const bool ids = AnyHas(entries, &GradeEntry::id);
    const bool emails = AnyHas(entries, &GradeEntry::email);
    GradeTable table{
        std::string(TextOf(Text::GradeSheet, language)),
        {Column("number", Text::ColumnNumber, language), Column("student", Text::ColumnStudent, language)},
        {},
        {}};
    if (ids) {
        table.columns.push_back(Column("id", Text::ColumnId, language));
    }
    table.columns.push_back(Column("result", Text::ColumnResult, language));
    if (emails) {
        table.columns.push_back(Column("email", Text::ColumnEmail, language));
    }
    table.columns.push_back(Column("grade", Text::ColumnGrade, language, ColumnKind::Number));
    for (const GradeEntry& entry : entries) {
        std::vector<GradeCell> row = {GradeCell(entry.number), GradeCell(entry.student)};
        if (ids) {
            row.emplace_back(entry.id);
        }
        // The value is the fixed English word whatever the language, so the CSV does not change
        // with it; only the shown text is translated.
        row.emplace_back(ResultName(entry.result), std::string(TextOf(ResultText(entry.result), language)));
        if (emails) {
            row.emplace_back(entry.email);
        }
        const bool solved = entry.result == GradeResult::Solved;
        // The points for an accepted report are added whatever the result. With late = 60 and
        // report = 10, a late solve with an accepted report gets 70, and a wrong answer with one
        // gets 10.
        const int solve = !solved ? 0 : entry.late ? points.late : points.solved;
        row.emplace_back(std::to_string(solve + (entry.reportAccepted ? points.report : 0)));
        table.rows.push_back(std::move(row));
        // One flag for each row, pushed together with it so that the indexes agree. An entry
        // marked late but not solved is not flagged.
        table.late.push_back(solved && entry.late);
    }
    return table;
}

std::vector<Notice> MissingIdentities(const std::vector<GradeEntry>& entries)
{
    std::vector<Notice> notices;
    for (const auto& [field, text] : {std::pair(&GradeEntry::id, Text::SomeWithoutId),
                                      std::pair(&GradeEntry::email, Text::SomeWithoutEmail)}) {
        std::string without;
        long long count = 0;
        for (const GradeEntry& entry : entries) {
            if ((entry.*field).empty()) {
                // Builds a list such as "03 Name, 07 Name"; the separator goes in only once
                // something is there.
                without += (without.empty() ? "" : ", ") + entry.number + " " + entry.student;
                ++count;
            }
        }
        // When nobody has the field, MakeGradeTable leaves the column out and there is nothing to
        // warn about. The notice is for a column that is filled only in part.
        if (count != 0 && AnyHas(entries, field)) {
            notices.push_back({"", text, {std::to_string(count), without}});
        }
    }
    return notices;
}

void AddGradeColumn(GradeTable& table, GradeColumn column, const std::vector<GradeCell>& cells)
{
    table.columns.push_back(std::move(column));
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        // Too few cells are padded with empty ones, which keeps every row as long as the header;
        // cells beyond the last row are ignored.
        table.rows[r].push_back(r < cells.size() ? cells[r] : GradeCell(""));
    }
}

std::string GradeTableCsv(const GradeTable& table)
{
    std::vector<std::string> names(table.columns.size());
    std::transform(table.columns.begin(), table.columns.end(), names.begin(),
                   [](const GradeColumn& column) { return column.name; });
    std::string text = std::string(UTF8_BOM) + CsvLine(names);
    for (const auto& row : table.rows) {
        std::vector<std::string> values(row.size());
        std::transform(row.begin(), row.end(), values.begin(),
                       [](const GradeCell& cell) { return cell.value; });
        text += CsvLine(values);
    }
    return text;
}

std::vector<std::vector<std::string>> GradeTableShown(const GradeTable& table)
{
    std::vector<std::vector<std::string>> shown(1, std::vector<std::string>(table.columns.size()));
    std::transform(table.columns.begin(), table.columns.end(), shown[0].begin(),
                   [](const GradeColumn& column) { return column.title; });
    for (const auto& row : table.rows) {
        // The reference is good only until the next emplace_back, which may move the lines; it is
        // filled before that happens.
        auto& line = shown.emplace_back(row.size());
        std::transform(row.begin(), row.end(), line.begin(),
                       [](const GradeCell& cell) { return cell.Shown(); });
    }
    return shown;
}
