/*
 * Turns a set's key and its database into grade files and report folders, and says on the console
 * what became of them. The offline commands resolve the set's folder and database, read what they
 * need through ReadAfterLesson while the database is open, and write after it is closed. Rows come
 * from StatesOf, which joins the key with the store's counts and reports. Writing goes through
 * WriteSaying and WriteOrBeside, which turn a held or failed file into a line of text, so that one
 * file's trouble does not stop the other.
 */
#include "grade_files.h"

#include <algorithm>
#include <functional>

#include "class-set/core/class_set.h"
#include "class-set/core/csv.h"
#include "class-set/core/grade.h"
#include "class-set/core/text.h"
#include "class-set/system/system.h"
#include "reports.h"
#include "set_files.h"
#include "set_key.h"
#ifdef TAMREL_XLSX
#include "class-set/sheet/grade_sheet.h"
#endif

namespace fs = std::filesystem;

fs::path SetFolder(const std::string& given)
{
    fs::path set = fs::absolute(PathFromText(given)).lexically_normal();
    // A trailing slash leaves an empty last name: "/a/set/" becomes "/a/set", so that SettingsOf
    // can take the set's name from the folder's.
    return set.has_filename() ? set : set.parent_path();
}

fs::path DatabaseOf(const fs::path& set, const std::string& db)
{
    if (!db.empty()) {
        return PathFromText(db);
    }
    return OwnDatabaseOf(set);
}

std::string NamedBy(const StudentIndex& index, const std::string& number)
{
    const KeyRow* row = index.Find(number);
    // A number missing from the key, or with no name there, is shown alone.
    return row == nullptr || row->variant.student.empty() ? number : number + " — " + row->variant.student;
}

StudentState StudentStateOf(const StudentIndex& index, const KeyRow& row, const Counts& c)
{
    // Filled by position: the values must follow the order of StudentState's fields, or one may
    // land in another of the same type.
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

std::vector<StudentState> StatesOf(const Variants& variants, Store& store)
{
    const std::map<std::string, Counts>& counts = store.AllCounts();
    std::vector<StudentState> rows;
    rows.reserve(variants.key.size());
    // The key decides the rows and their order: a student without counts still gets a row, of
    // empty counts, and counts whose number is not in the key are left out.
    for (const KeyRow& row : variants.key) {
        const auto found = counts.find(row.variant.number);
        rows.push_back(StudentStateOf(variants.index, row, found == counts.end() ? Counts{} : found->second));
    }
    MarkReports(rows, store);
    return rows;
}

void MarkReports(std::vector<StudentState>& rows, Store& store)
{
    const std::map<std::string, Store::CurrentReport> reports = store.CurrentReports();
    for (StudentState& row : rows) {
        const auto found = reports.find(row.number);
        // A student with no current report gets the default mark and time, so old values in the
        // rows are overwritten too.
        const Store::CurrentReport current = found == reports.end() ? Store::CurrentReport{} : found->second;
        row.report = current.mark;
        row.reportAt = current.at;
    }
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
    // GradeFilesOf leaves the workbook's path empty in such a build, but a path given on the
    // command line can still lead here.
    throw InputError("", Text::NoXlsx);
#endif
}

GradePaths GradeFilesOf(const fs::path& set, const fs::path& db)
{
    const bool own = IsSetsOwnDatabase(set, db);
    // Plain names inside the set's folder belong to its own database; for another one, the names
    // are derived from that database.
    const auto path = [&](const char* name) { return own ? set / name : NamedForDatabase(db, name); };
    return {path(GRADES_CSV), CanMakeWorkbooks() ? path(GRADES_XLSX) : fs::path()};
}

namespace {

constexpr int MAX_BESIDE = 20;

// The command that writes the grade files again, as a console takes it:
// the database named only where it is not the set's own.
std::string GradesCommand(const GradeSource& source)
{
    std::error_code error;
    std::string command = "tamrel-class grades --set \"" + PathText(source.set) + "\"";
    // On an error, such as a file that is gone, `equivalent` gives false, and the database is
    // named in the command.
    if (!source.db.empty() && !fs::equivalent(source.db, DatabaseOf(source.set, ""), error)) {
        command += " --db \"" + PathText(source.db) + "\"";
    }
    return command;
}

// "grades (2).xlsx": the name of the copy written beside a file held open.
fs::path BesideName(const fs::path& held, int n)
{
    return held.parent_path() /
        PathFromText(PathText(held.stem()) + " (" + std::to_string(n) + ")" + PathText(held.extension()));
}

// The file written, or, where another program holds it, a copy beside
// it; the line that says so is added to `held`.
fs::path WriteOrBeside(const fs::path& path, const std::string& bytes, const GradeSource& source,
                       Language language, std::string& held)
{
    try {
        WriteWholeFile(path, bytes, true);
        return path;
    } catch (const FileHeldError&) {
        // Tries "(2)" up to "(20)", moving on only while the copy is held as well; any other
        // failure leaves at once.
        for (int n = 2; n <= MAX_BESIDE; ++n) {
            fs::path beside = BesideName(path, n);
            try {
                WriteWholeFile(beside, bytes, true);
            } catch (const FileHeldError&) {
                continue;
            }
            held += TerminalText(Say(language, ServerText::GradeFileHeld,
                                     {PathText(path.filename()), PathText(path.parent_path()),
                                      PathText(beside.filename()), GradesCommand(source)})) +
                "\n";
            return beside;
        }
        // Outside the inner handler, this throws again the error of the file first asked for, not
        // that of the last copy.
        throw;
    }
}

// A file that cannot be written is said, and the other still written.
fs::path WriteSaying(const fs::path& path, const std::function<std::string()>& bytes,
                     const GradeSource& source, Language language, std::string& said)
{
    try {
        // The bytes are made inside the try, so a failure to build the table's text or workbook is
        // reported like a failure to write it.
        return WriteOrBeside(path, bytes(), source, language, said);
    } catch (const SaidError& error) {
        said +=
            TerminalText(Say(language, ServerText::GradesNotWritten, {error.message.In(language)})) + "\n";
    } catch (const fs::filesystem_error& error) {
        said += TerminalText(Say(language, ServerText::GradesNotWritten,
                                 {SystemFault(error.path1(), error.code()).In(language)})) +
            "\n";
    }
    // An empty path tells WriteGradeFiles that nothing was written.
    return {};
}

}  // namespace

GradeFilesWritten WriteGradeFiles(const GradeTable& table, const GradePaths& paths, const GradeSource& source,
                                  Language language)
{
    std::string said;
    // An empty path means the file was not asked for: it is skipped without a word.
    const fs::path csv = paths.csv.empty()
        ? fs::path()
        : WriteSaying(
              paths.csv, [&table] { return GradeTableCsv(table); }, source, language, said);
    const fs::path xlsx = paths.xlsx.empty()
        ? fs::path()
        : WriteSaying(
              paths.xlsx, [&table] { return GradeWorkbook(table); }, source, language, said);
    std::string named;
    // These are the paths really written, so a copy beside a held file is named here instead of
    // the original.
    for (const fs::path& written : {csv, xlsx}) {
        if (!written.empty()) {
            named += (named.empty() ? "" : ", ") + PathText(written);
        }
    }
    if (!named.empty()) {
        said += TerminalText(Say(language, ServerText::GradesWrittenTo, {named})) + "\n";
    }
    if (!csv.empty() && !xlsx.empty()) {
        said += Say(language, ServerText::GradeFilesRoles,
                    {PathText(xlsx.filename()), PathText(csv.filename())}) +
            "\n";
    }
    // True when each file asked for was written, a copy beside it included. The table alone, with
    // no workbook asked for, counts as all; a workbook asked for and failed does not.
    return {said, (paths.csv.empty() || !csv.empty()) && (paths.xlsx.empty() || !xlsx.empty())};
}

std::string IdentityWarnings(const std::vector<StudentState>& rows, Language language)
{
    std::string said;
    for (const Notice& missing : MissingIdentities(GradeEntriesOf(rows))) {
        said += TerminalText(missing.In(language)) + "\n";
    }
    return said;
}

namespace {

// The command line's points, else those the lesson was served with.
GradePoints PointsFor(const GradesOptions& options, Store& store)
{
    // Late points fall back on the solved points chosen here, not on the default. With 5 on the
    // command line and nothing stored, a late solution gets 5 as well; with 3 stored for late
    // ones, it gets 3. Reports count 0 unless set.
    const int solved = options.points.value_or(store.SolvedPoints().value_or(DEFAULT_POINTS));
    return {solved, options.latePoints.value_or(store.LatePoints().value_or(solved)),
            options.reportPoints.value_or(store.ReportPoints().value_or(0))};
}

// The set's key and its database, opened as a server opens them (with the
// lock that keeps a second one out), for `read`; false where a running
// server holds the database, said with `held`.
bool ReadAfterLesson(const fs::path& set, const fs::path& db, Language language, ServerText held,
                     const std::function<void(const Variants&, Store&)>& read)
{
    // The key alone: what is read after the lesson needs none of the programs.
    const SetKey variants = LoadSet(set, nullptr, Programs::Unread);
    if (variants->key.empty()) {
        throw InputError(PathText(set / "answers.csv") + ": ", ServerText::KeyListsNone);
    }
    std::error_code error;
    // Checked before the store is opened, so that a wrong path or an empty file is answered with
    // the paths that were tried.
    if (!fs::is_regular_file(db, error) || fs::file_size(db, error) == 0) {
        throw InputError("", ServerText::NoDatabase, {PathText(db), PathText(set)});
    }
    try {
        // The store lives only inside this block, so `read` must copy out what it wants to keep. A
        // StoreError thrown by `read` itself lands in the same handler.
        Store store(db, variants->setIds);
        read(*variants, store);
    } catch (const StoreError& refused) {
        // Only the lock becomes a message and false; other store errors go on to the caller.
        if (refused.message.text != ServerText::DatabaseLocked) {
            throw;
        }
        PrintError(Say(language, held, {PathText(db), PathText(set)}) + "\n");
        return false;
    }
    return true;
}

}  // namespace

int WriteGradesOffline(const GradesOptions& options, Language language)
{
    const fs::path set = SetFolder(options.set);
    const fs::path db = DatabaseOf(set, options.db);
    std::vector<StudentState> rows;
    GradeSettings settings;
    if (!ReadAfterLesson(
            set, db, language, ServerText::GradesHeld, [&](const Variants& variants, Store& store) {
                rows = StatesOf(variants, store);
                // The files have a language of their own, whatever language the console messages
                // are in.
                settings = SettingsOf(store, set, GRADE_FILES_LANGUAGE, PointsFor(options, store));
            })) {
        return 1;
    }
    // One path given turns off both default names: with only the csv named, no workbook is written
    // beside it.
    const GradePaths paths = options.csv.empty() && options.xlsx.empty()
        ? GradeFilesOf(set, db)
        : GradePaths{PathFromText(options.csv), PathFromText(options.xlsx)};
    const GradeFilesWritten written = WriteGradeFiles(GradesOf(rows, settings), paths, {set, db}, language);
    PrintOut(SolvedSummary(language, rows) + "\n");
    PrintError(IdentityWarnings(rows, language));
    PrintOut(written.said);
    // Fails if a file asked for is missing, though the summary and the other file were still
    // given.
    return written.all ? 0 : 1;
}

int WriteReportsOffline(const ReportsOptions& options, Language language)
{
    const fs::path set = SetFolder(options.set);
    const fs::path out = fs::absolute(PathFromText(options.out));
    const fs::path db = DatabaseOf(set, options.db);
    std::vector<ReportEntry> entries;
    if (!ReadAfterLesson(set, db, language, ServerText::ReportsHeld,
                         [&entries](const Variants& variants, Store& store) {
                             // Only the list is made while the database is open; the folders are
                             // written after it is closed, so slow copying does not hold its lock.
                             entries = ReportEntriesOf(store.AllReportFiles(), variants.index);
                         })) {
        return 1;
    }
    try {
        WriteReportFolders(ReportsFolderOf(set, db), entries, out);
    } catch (const std::runtime_error& error) {
        PrintError(Say(language, ServerText::ReportsNotWritten, {error.what()}) + "\n");
        return 1;
    }
    PrintOut(Say(language, ServerText::ReportsWrittenTo, {std::to_string(entries.size()), PathText(out)}) +
             "\n");
    return 0;
}
