// The grade files, made in one place for the teacher's page, for
// "tamrel-class grades" and for the server's stop, so that the same
// database gives the same bytes wherever they come from.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "class-server/core/pages.h"
#include "class-set/core/grade.h"
#include "class-set/core/key.h"
#include "store.h"

inline constexpr const char* GRADES_CSV = "grades.csv";
inline constexpr const char* GRADES_XLSX = "grades.xlsx";

// The folder of a set as the command line names it ("набор\" too), and its
// database: `db`, or one beside the set.
std::filesystem::path SetFolder(const std::string& given);
std::filesystem::path DatabaseOf(const std::filesystem::path& set, const std::string& db);

struct Variants;

// "02 — Петрова Анна": the student of the key that `number` names.
std::string NamedBy(const StudentIndex& index, const std::string& number);
// A student of the key as the database counts them (with no limit's wait).
StudentState StudentStateOf(const StudentIndex& index, const KeyRow& row, const Counts& c);
// With each student's current report, from `store`.
std::vector<StudentState> StatesOf(const Variants& variants, Store& store);
void MarkReports(std::vector<StudentState>& rows, Store& store);

// The lesson as the database holds it (its deadline and its date), and the
// set's name from its folder.
GradeSettings SettingsOf(Store& store, const std::filesystem::path& set, Language language,
                         GradePoints points);

// Whether this build has libxlsxwriter.
bool CanMakeWorkbooks();
// The workbook's bytes; an InputError in a build that cannot make one.
std::string GradeWorkbook(const GradeTable& table);

// Where the grade files go; an empty path for a file not wanted.
struct GradePaths {
    std::filesystem::path csv;
    std::filesystem::path xlsx;
};
// The grade files of the database `db`: grades.csv and grades.xlsx in the
// set's folder for its own database, and for another one beside it named
// for it (results.grades.csv); no workbook in a build that cannot make one.
GradePaths GradeFilesOf(const std::filesystem::path& set, const std::filesystem::path& db);

// Each file wanted written whole: a temporary file beside it, then a
// rename. One that another program holds open (Excel) is written beside
// it, "grades (2).xlsx", and one that cannot be written leaves the other
// written. Returns the lines that say so: which file is held and how to
// replace it (tamrel-class grades --set SET [--db DB]), what was written, and which
// file is for Excel and which for a course platform.
struct GradeSource {
    std::filesystem::path set;
    std::filesystem::path db;  // named in the command where it is not the set's own
};
struct GradeFilesWritten {
    std::string said;
    bool all = true;  // every file wanted is written (maybe beside a held one)
};
GradeFilesWritten WriteGradeFiles(const GradeTable& table, const GradePaths& paths, const GradeSource& source,
                                  Language language);

// The lines of the students with no id or no e-mail where others have one.
std::string IdentityWarnings(const std::vector<StudentState>& rows, Language language);

struct GradesOptions {
    std::string set;
    std::string db;
    std::string csv;  // both empty: the database's own, GradeFilesOf
    std::string xlsx;
    // None: as the server kept them in the database (a solve's by
    // default full, a late one's as a solve's).
    std::optional<int> points;
    std::optional<int> latePoints;
    std::optional<int> reportPoints;
};

// tamrel-class grades: the files from the database, with no server. A
// server that holds the database (its lock) is named, with where its
// grades are.
int WriteGradesOffline(const GradesOptions& options, Language language);

struct ReportsOptions {
    std::string set;
    std::string db;
    std::string out;  // made whole, or not at all; not one that exists
};
// tamrel-class reports: the folders of "Скачать все отчёты", with no server.
int WriteReportsOffline(const ReportsOptions& options, Language language);
