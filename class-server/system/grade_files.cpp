#include "grade_files.h"

#include <algorithm>

#include "class_server.h"
#include "core/class_set.h"
#include "core/csv.h"
#include "core/grade.h"
#include "core/text.h"
#include "system/system.h"
#ifdef TAMREL_XLSX
#include "sheet/grade_sheet.h"
#endif

namespace fs = std::filesystem;

fs::path SetFolder(const std::string& given)
{
    fs::path set = fs::absolute(PathFromText(given)).lexically_normal();
    return set.has_filename() ? set : set.parent_path();
}

fs::path DatabaseOf(const fs::path& set, const std::string& db)
{
    if (!db.empty()) {
        return PathFromText(db);
    }
    fs::path beside = set;
    beside += ".sqlite";
    return beside;
}

std::string NamedBy(const StudentIndex& index, const std::string& number)
{
    const KeyRow* row = index.Find(number);
    return row == nullptr || row->variant.student.empty() ? number : number + " — " + row->variant.student;
}

StudentState StudentStateOf(const StudentIndex& index, const KeyRow& row, const Counts& c)
{
    return {row.variant.number,
            row.variant.student,
            row.variant.id,
            row.variant.email,
            c.downloadedAt,
            c.attempts,
            c.solvedAt,
            c.solvedLate,
            c.signedIn,
            0,
            c.borrowedFrom.empty() ? std::string() : NamedBy(index, c.borrowedFrom),
            c.lentTo.empty() ? std::string() : NamedBy(index, c.lentTo)};
}

std::vector<StudentState> StatesOf(const Variants& variants, const std::map<std::string, Counts>& counts)
{
    std::vector<StudentState> rows;
    rows.reserve(variants.key.size());
    for (const KeyRow& row : variants.key) {
        const auto found = counts.find(row.variant.number);
        rows.push_back(StudentStateOf(variants.index, row, found == counts.end() ? Counts{} : found->second));
    }
    return rows;
}

GradeSettings SettingsOf(Store& store, const fs::path& set, Language language, GradePoints points)
{
    return {language, store.Deadline(), points, PathText(set.filename()), store.Started()};
}

bool CanMakeWorkbooks()
{
#ifdef TAMREL_XLSX
    return true;
#else
    return false;
#endif
}

std::string GradeWorkbook(const GradeTable& table)
{
#ifdef TAMREL_XLSX
    return GradeTableXlsx(table);
#else
    (void)table;
    throw InputError("", Text::NoXlsx);
#endif
}

GradePaths InSetFolder(const fs::path& set)
{
    return {set / GRADES_CSV, CanMakeWorkbooks() ? set / GRADES_XLSX : fs::path()};
}

std::string WriteGradeFiles(const GradeTable& table, const GradePaths& paths, Language language)
{
    std::string named;
    if (!paths.csv.empty()) {
        WriteWholeFile(paths.csv, GradeTableCsv(table), true);
        named = PathText(paths.csv);
    }
    if (!paths.xlsx.empty()) {
        WriteWholeFile(paths.xlsx, GradeWorkbook(table), true);
        named += (named.empty() ? "" : ", ") + PathText(paths.xlsx);
    }
    return Say(language, Text::GradesWrittenTo, {named});
}

namespace {

// The command line's points, else those the lesson was served with.
GradePoints PointsFor(const GradesOptions& options, Store& store)
{
    const int solved = options.points.value_or(store.SolvedPoints().value_or(DEFAULT_POINTS));
    return {solved, options.latePoints.value_or(store.LatePoints().value_or(solved))};
}

}  // namespace

int WriteGradesOffline(const GradesOptions& options, Language language)
{
    const fs::path set = SetFolder(options.set);
    const SetKey variants = LoadSet(set);
    if (variants->key.empty()) {
        throw InputError(PathText(set / "answers.csv") + ": ", Text::KeyListsNone);
    }
    const fs::path db = DatabaseOf(set, options.db);
    std::error_code error;
    if (!fs::is_regular_file(db, error) || fs::file_size(db, error) == 0) {
        throw InputError("", Text::NoDatabase, {PathText(db), PathText(set)});
    }
    std::vector<StudentState> rows;
    GradeSettings settings;
    try {
        // As a server opens it, with the lock that keeps a second one out.
        Store store(db, variants->setIds);
        rows = StatesOf(*variants, store.AllCounts());
        settings = SettingsOf(store, set, GRADE_FILES_LANGUAGE, PointsFor(options, store));
    } catch (const StoreError& refused) {
        if (refused.message.text != Text::DatabaseLocked) {
            throw;
        }
        PrintError(Say(language, Text::GradesHeld, {PathText(db), PathText(set)}) + "\n");
        return 1;
    }
    const GradePaths paths = options.csv.empty() && options.xlsx.empty()
        ? InSetFolder(set)
        : GradePaths{PathFromText(options.csv), PathFromText(options.xlsx)};
    const std::string written = WriteGradeFiles(GradesOf(rows, settings), paths, language);
    PrintOut(SolvedSummary(language, rows) + "\n");
    for (const Notice& missing : MissingIdentities(GradeEntriesOf(rows))) {
        PrintError(TerminalText(missing.In(language)) + "\n");
    }
    PrintOut(TerminalText(written) + "\n");
    return 0;
}
