// The grade table as a teacher takes it away: CSV for a course platform,
// a workbook for people (class-set/sheet/). The tool fills it from a
// grading; the class server can add columns of its own (attempts, times).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grade.h"
#include "texts.h"

enum class ColumnKind { Text, Number };

struct GradeColumn {
    std::string name;  // in the CSV: ASCII, what a course platform maps
    std::string title;  // in the workbook, for people
    ColumnKind kind = ColumnKind::Text;
};

struct GradeCell {
    explicit GradeCell(std::string csvValue)
        : value(std::move(csvValue))
    {
    }
    GradeCell(std::string csvValue, std::string words)
        : value(std::move(csvValue))
        , shown(std::move(words))
    {
    }
    std::string value;  // in the CSV; a Number column's is a decimal number
    std::string shown;  // in the workbook, where it differs from the value

    const std::string& Shown() const { return shown.empty() ? value : shown; }
};

struct GradeTable {
    std::string title;  // the workbook's sheet
    std::vector<GradeColumn> columns;
    std::vector<std::vector<GradeCell>> rows;
    std::vector<bool> late;  // by row: solved after the deadline, marked apart
    std::string heading = {};  // the printed title above the table; none where empty
    std::int64_t made = 0;  // seconds since 1970: the workbook's date, so that it is the same every time
};

// One student's line, whoever graded it.
struct GradeEntry {
    std::string number;
    std::string student;
    std::string id;
    std::string email;
    GradeResult result = GradeResult::NoAnswer;
    bool late = false;  // solved after the deadline
    bool reportAccepted = false;  // the teacher accepted the current report
};

std::vector<GradeEntry> GradeEntries(const GradeReport& report);

inline constexpr int DEFAULT_POINTS = 100;
inline constexpr int MAX_POINTS = 10000;

// What a solve is worth: on time, and after the deadline.
struct GradePoints {
    int solved = DEFAULT_POINTS;
    int late = DEFAULT_POINTS;
    int report = 0;  // added for an accepted report
};

// number, student, id, result, email, grade: the id and the e-mail only
// where a student has one (a column empty for all would stop a course
// platform's import); the grade is the points of a solve, 0 otherwise, and of an
// accepted report. Titles and results in
// words are in `language`.
// The files left in a set's folder are a school's documents, in Russian.
inline constexpr Language GRADE_FILES_LANGUAGE = Language::Russian;

GradeTable MakeGradeTable(const std::vector<GradeEntry>& entries, GradePoints points, Language language);

// Students with no id, or no e-mail, where others have one: a course
// platform that maps the grades by that column would give theirs to
// someone else. One notice a column, naming them.
std::vector<Notice> MissingIdentities(const std::vector<GradeEntry>& entries);

// Appends a column; `cells` has one for each row.
void AddGradeColumn(GradeTable& table, GradeColumn column, const std::vector<GradeCell>& cells);

// The CSV: a byte-order mark, the columns' names, the values.
std::string GradeTableCsv(const GradeTable& table);

// What people see: the titles, then each row's shown cells.
std::vector<std::vector<std::string>> GradeTableShown(const GradeTable& table);
