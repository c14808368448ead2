// tamrel-class: class sets of Tamrel1.exe, each with its own password, made
// from a count or a class list; grading; telling which variant a file is.
#include "commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <type_traits>
#include <utility>

#include "class-set/core/class_set.h"
#include "class-set/core/grade.h"
#include "class-set/core/grade_table.h"
#include "class-set/core/plan.h"
#include "class-set/core/roster.h"
#include "class-set/core/stamp.h"
#include "class-set/core/text.h"
#include "class-set/system/system.h"
#ifdef TAMREL_XLSX
#include "class-set/sheet/grade_sheet.h"
#endif
#ifdef TAMREL_CLASS_SERVER
#include "class-server/core/access.h"
#include "class-server/core/reports.h"
#include "class-server/system/grade_files.h"
#include "class-server/system/server.h"
#include "class-server/system/term_backup.h"
#endif

namespace fs = std::filesystem;

namespace {

// The version a template must be of; the one the tool says, the same
// number with the commit it was built from.
constexpr const char* TOOL_VERSION = TAMREL_VERSION;
constexpr const char* BUILD_VERSION = TAMREL_BUILD_VERSION;
// The workbook of the grades is a school's document, in Russian.
constexpr Language SHEET_LANGUAGE = Language::Russian;
// A command line that cannot be run, as other tools say it; 1 is for work
// refused or failed.
constexpr int USAGE_STATUS = 2;

// The command line of "make" is bound to these fields, and their initial values are the defaults.
// An optional stays empty until its option is given, so a seed of 0 is still a seed and not the
// lack of one.
struct MakeOptions {
    std::optional<int> count;
    // Empty means that the set is made from the count.
    std::string roster;
    RosterColumns columns;
    std::optional<std::uint64_t> seed;
    // RunAdd relies on this default too, when the set's own architecture cannot be told.
    std::string arch = "x64";
    std::string templatePath;
    std::string out = "variants";
    bool force = false;
};

// An empty csv or xlsx means that no such file is asked for; the table on the screen is shown in
// either case.
struct GradeOptions {
    std::string key;
    std::string submissions;
    std::string csv;
    std::string xlsx;
    int points = DEFAULT_POINTS;
};

struct IdentifyOptions {
    std::string key;
    std::vector<std::string> programs;
};

// The path is text from the command line, so it goes through PathFromText and is not handed to the
// file system as it stands.
std::string ReadText(const std::string& path)
{
    return ReadWholeFile(PathFromText(path));
}

// A set's folder stands for its key.
std::string KeyPath(const std::string& given)
{
    // The error code keeps is_directory from throwing. A path that cannot be looked at counts as
    // no folder and is returned as given; a folder "7A" becomes its answers.csv.
    std::error_code error;
    const fs::path path = PathFromText(given);
    return fs::is_directory(path, error) ? PathText(path / "answers.csv") : given;
}

std::vector<KeyRow> LoadKey(const std::string& given)
{
    // The resolved path is both read and handed to ReadKey, so for a set's folder that is the path
    // of the key inside it, not the folder that was typed.
    const std::string path = KeyPath(given);
    return ReadKey(ReadText(path), path);
}

// Lays the rows out in two passes: the first finds each column's width, the second pads to it with
// a gap of two spaces. With rows {1, Anna} and {12, Bo} the first column is 2 wide, so "1" gets 2
// - 1 + 2 = 3 spaces after it and "12" gets 2.
std::string Table(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length. Taking the larger size means that a short row never cuts off
        // widths already measured, and a new column starts from 0.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Width is counted as shown, not in bytes: a Cyrillic letter is two bytes in UTF-8 and
            // would push its column out of line.
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The last cell of a row is not padded, so lines do not end in spaces.
            if (i + 1 < row.size()) {
                // The first pass has seen this cell, so its width is at most widths[i] and the
                // unsigned subtraction cannot wrap.
                line += std::string(widths[i] - DisplayWidth(row[i]) + 2, ' ');
            }
        }
        text += line + '\n';
    }
    return text;
}

// Who lacks an id or an e-mail that others have.
void SayMissingIdentities(const std::vector<GradeEntry>& entries, Language language)
{
    // These go to standard error, apart from the results on standard output, so output sent to a
    // file keeps to the results.
    for (const Notice& missing : MissingIdentities(entries)) {
        PrintError(TerminalText(missing.In(language)) + "\n");
    }
}

// Which columns of the list gave the names, the ids and the e-mails, and
// who has none of a column that others have.
void SayListColumns(const Roster& roster, const std::vector<Variant>& variants, Language language)
{
    // An empty header stands for a column that was not found in the list, and is said in words
    // instead of as empty quotes.
    const auto named = [language](const std::string& header) {
        return header.empty() ? Say(language, Text::NoListColumn) : "«" + header + "»";
    };
    PrintOut(
        TerminalText(Say(language, Text::ListColumns,
                         {named(roster.nameColumns), named(roster.idColumn), named(roster.emailColumn)})) +
        "\n");
    // MissingIdentities takes grade entries, so the variants are put into that form for this one
    // call. The vector is sized first because transform writes into elements that must already
    // exist.
    std::vector<GradeEntry> entries(variants.size());
    std::transform(variants.begin(), variants.end(), entries.begin(), [](const Variant& v) {
        return GradeEntry{v.number, v.student, v.id, v.email};
    });
    SayMissingIdentities(entries, language);
}

std::vector<Variant> PlanFromOptions(const MakeOptions& options, std::string_view secret, Language language)
{
    // Without a list the count must be there, as it is dereferenced unchecked. The callback in
    // AddMake sees to it: a command line with neither --count nor --roster never gets as far as
    // this.
    if (options.roster.empty()) {
        return PlanVariants(secret, *options.count);
    }
    const Roster roster = ReadClassList(ReadText(options.roster), options.roster, options.columns);
    const std::vector<Student>& students = roster.students;
    // Checked before planning, and compared as size_t, so that the narrowing to int below cannot
    // change the number.
    if (students.size() > static_cast<std::size_t>(MAX_VARIANTS)) {
        throw InputError(options.roster + ": ", Text::TooManyStudents,
                         {std::to_string(students.size()), std::to_string(MAX_VARIANTS)});
    }
    std::vector<Variant> variants = PlanVariants(secret, static_cast<int>(students.size()));
    // Variants and students are paired by position, so the order of the list decides who gets
    // which variant.
    for (std::size_t i = 0; i < students.size(); ++i) {
        variants[i].student = students[i].name;
        variants[i].id = students[i].id;
        variants[i].email = students[i].email;
    }
    // RunMake loads the template and writes the set only after this, so the teacher sees which
    // columns were taken even when the run is then refused.
    SayListColumns(roster, variants, language);
    return variants;
}

// The stamp lies beside its program under the same name: x64/Tamrel1.exe has x64/Tamrel1.stamp.
// The path is taken by value because replace_extension changes it in place.
fs::path LayoutOf(fs::path program)
{
    return program.replace_extension(".stamp");
}

#ifdef _WIN32
// A teacher's copy, whose templates come in the zip beside the tool, and
// whose serve.cmd serves the set beside it.
constexpr Text NO_TEMPLATE = Text::NoTemplateUnpacked;
constexpr Text NO_STAMP = Text::NoStampUnpacked;
constexpr Text NO_SET_BESIDE = Text::NoSetBeside;
#else
// A developer's tree, where a template is built, and a console.
constexpr Text NO_TEMPLATE = Text::NoTemplate;
constexpr Text NO_STAMP = Text::NoStamp;
constexpr Text NO_SET_BESIDE = Text::NoSetBesideTool;
#endif

// A path as a command line takes it whole.
std::string Quoted(const fs::path& path)
{
    return '"' + PathText(path) + '"';
}

// Beside the tool, as the package lays it out; or, for a tool in a build
// tree, where scripts/variants builds it: build/program-ARCH/shell/.
std::vector<fs::path> TemplatePlaces(const std::string& arch)
{
    // The order of the places is the order of preference, since TemplatePath takes the first that
    // is complete.
    const fs::path folder = ProgramFolder();
    // Beside the tool in the Windows zip; /usr/share/tamrel-class for /usr/bin's.
    std::vector<fs::path> places{folder / arch / "Tamrel1.exe",
                                 folder.parent_path() / "share" / "tamrel-class" / arch / "Tamrel1.exe"};
    // Climbs from the tool's folder to the nearest one named "build". From /w/build/tools/bin it
    // passes bin and tools, stops at /w/build and adds /w/build/program-x64/shell/Tamrel1.exe. At
    // the root no relative part is left, which ends the loop where there is no such folder.
    for (fs::path up = folder; up.has_relative_path(); up = up.parent_path()) {
        if (up.filename() == "build") {
            places.push_back(up / ("program-" + arch) / "shell" / "Tamrel1.exe");
            break;
        }
    }
    return places;
}

fs::path TemplatePath(const MakeOptions& options)
{
    // A template that was named is used or refused; the usual places are not searched in its
    // stead. That the program exists was checked when the command line was parsed, so only its
    // stamp is looked for here.
    if (!options.templatePath.empty()) {
        const fs::path program = PathFromText(options.templatePath);
        if (!fs::exists(LayoutOf(program))) {
            throw InputError("", Text::TemplateIncomplete, {Quoted(program), Quoted(LayoutOf(program))});
        }
        return program;
    }
    const std::vector<fs::path> places = TemplatePlaces(options.arch);
    // Gathers each place that was passed over, for the last message below.
    std::string looked;
    for (const fs::path& place : places) {
        // Both files are needed: a program without its stamp is passed over here, so a complete
        // pair further down the list still wins.
        if (fs::exists(place) && fs::exists(LayoutOf(place))) {
            return place;
        }
        looked += (looked.empty() ? "" : ", ") + Quoted(place);
    }
    // A program without its stamp is a half-unpacked zip, not a missing program.
    for (const fs::path& place : places) {
        // The loop above found no complete pair, so a program that exists here has no stamp beside
        // it.
        if (fs::exists(place)) {
            throw InputError("", NO_STAMP, {Quoted(place), Quoted(LayoutOf(place))});
        }
    }
    // Reached when none of the places has the program at all.
    throw InputError("", NO_TEMPLATE, {options.arch, looked});
}

// The template's program as bytes in memory, with the layout read from its stamp. RunMake and
// RunAdd work from these and do not read the files again.
struct Template {
    std::string program;
    StampLayout layout;
};

// The template the options name or that is found, checked: the tool's own
// version, and the architecture asked for.
Template LoadTemplate(const MakeOptions& options)
{
    const fs::path programPath = TemplatePath(options);
    const fs::path layoutPath = LayoutOf(programPath);
    Template t{ReadWholeFile(programPath), ReadStampLayout(ReadWholeFile(layoutPath), PathText(layoutPath))};
    // The hash is taken of the bytes just read and not of the file anew, so what is checked is
    // exactly what the variants are made from.
    CheckTemplate(t.program, Sha256Hex(t.program), t.layout, TOOL_VERSION, PathText(programPath));
    // A template given by --template may be of either architecture, and --arch is then not
    // compared. One found by the search must be what was asked for, since the folder's name alone
    // does not prove it.
    if (options.templatePath.empty() && t.layout.arch != options.arch) {
        throw InputError(PathText(programPath) + ": ", Text::TemplateArch, {t.layout.arch, options.arch});
    }
    return t;
}

// The set-made lines; the seed only where one was given, and what it gives away.
void SayMade(const MakeOptions& options, std::size_t count, const std::string& arch, const fs::path& target,
             Language language)
{
    const std::string key = PathText(target / "answers.csv");
    // Without a seed there is nothing more to say: the secret was fresh, and no number on the
    // command line leads back to it.
    if (!options.seed) {
        PrintOut(Say(language, Text::SetMade, {std::to_string(count), arch, PathText(target), key}) + "\n");
        return;
    }
    const std::string seed = std::to_string(*options.seed);
    PrintOut(
        Say(language, Text::SetMadeFromSeed, {std::to_string(count), arch, seed, PathText(target), key}) +
        "\n");
    // The warning goes to standard error, so it is still seen when the output is sent to a file.
    PrintError(Say(language, Text::SeedGivesAway, {seed}) + "\n");
}

// The work goes from what is cheap to refuse to what is written: the secret, the plan with its
// list, the access codes, the template, and last the folder. A fault in an earlier step leaves the
// disk as it was.
int RunMake(const MakeOptions& options, Language language)
{
    // SecretOfSeed is given nothing but the seed, which is what lets a set be made again from the
    // same number.
    const std::string secret = options.seed ? SecretOfSeed(*options.seed) : FreshSecret();
    std::vector<Variant> variants = PlanFromOptions(options, secret, language);
    for (Variant& variant : variants) {
        // MakeAccessCode is given the random source and neither the secret nor the seed, so the
        // codes are not derived from --seed.
        variant.code = MakeAccessCode(SystemRandom);
    }

    // Loaded before MakeClassSet is called, so that a missing or refused template does not leave a
    // half-made set behind.
    const Template t = LoadTemplate(options);

    // Made absolute so that the messages name the whole path, wherever the command was run.
    const fs::path target = fs::absolute(PathFromText(options.out));
    MakeClassSet({target, options.force, t.program, &t.layout, secret}, variants);
    // The architecture said is the template's own, as --template may have brought another than
    // --arch.
    SayMade(options, variants.size(), t.layout.arch, target, language);
    return 0;
}

// The first columns, as the terminal shows them; names without control characters.
std::string GradeScreen(const GradeTable& table)
{
    const std::vector<std::vector<std::string>> shown = GradeTableShown(table);
    // One row for each shown row, empty at first: the loop below goes column by column and appends
    // to each of them, which keeps the cells in the table's order.
    std::vector<std::vector<std::string>> rows(shown.size());
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        // Only columns named in GRADE_COLUMNS reach the terminal. The files are made from the
        // whole table, so a column missing on the screen may still be in them.
        if (std::find(std::begin(GRADE_COLUMNS), std::end(GRADE_COLUMNS), table.columns[c].name) ==
            std::end(GRADE_COLUMNS)) {
            continue;
        }
        for (std::size_t r = 0; r < shown.size(); ++r) {
            rows[r].push_back(TerminalText(shown[r][c]));
        }
    }
    return Table(rows);
}

// The tables for the files are made anew in SHEET_LANGUAGE, while the one on the screen is in the
// reader's language. Both numbers in the braces are --points, as this command has no other points
// option.
void WriteGradeFiles(const GradeOptions& options, const std::vector<GradeEntry>& entries)
{
    // The CSV comes first, so it is already written if the workbook is then refused.
    if (!options.csv.empty()) {
        WriteWholeFile(
            PathFromText(options.csv),
            GradeTableCsv(MakeGradeTable(entries, {options.points, options.points}, SHEET_LANGUAGE)));
    }
    if (!options.xlsx.empty()) {
#ifdef TAMREL_XLSX
        WriteWholeFile(
            PathFromText(options.xlsx),
            GradeTableXlsx(MakeGradeTable(entries, {options.points, options.points}, SHEET_LANGUAGE)));
#else
        // Asking for a workbook in a build without them is an error and not silently skipped, so
        // that nobody waits for a file that is not made.
        throw InputError("", Text::NoXlsx);
#endif
    }
}

// Shows the table and the count of solved rows, writes the files, and only then says what is
// missing or was not graded. Rows that match nobody do not stop the rest: the files are written
// all the same, and the status tells that something was left out.
int RunGrade(const GradeOptions& options, Language language)
{
    const std::vector<KeyRow> key = LoadKey(options.key);
    const GradeReport report = Grade(key, ReadText(options.submissions), options.submissions);
    const std::vector<GradeEntry> entries = GradeEntries(report);
    PrintOut(GradeScreen(MakeGradeTable(entries, {options.points, options.points}, language)));
    // Counted over the report's rows, the same rows whose number is given as the total, so the two
    // figures belong together.
    const auto solved = std::count_if(report.rows.begin(), report.rows.end(),
                                      [](const GradeRow& row) { return row.result == GradeResult::Solved; });
    PrintOut(Say(language, Text::SolvedCount, {std::to_string(solved), std::to_string(report.rows.size())}) +
             "\n");
    WriteGradeFiles(options, entries);
    SayMissingIdentities(entries, language);
    for (const Notice& line : report.unmatched) {
        PrintError(TerminalText(line.In(language)) + "\n");
    }
    if (!report.unmatched.empty()) {
        PrintError(Say(language, Text::RowsNotGraded,
                       {std::to_string(report.unmatched.size()), options.submissions}) +
                   "\n");
        // Status 1 although the files are written: a script must be able to tell that some
        // submissions were not graded.
        return 1;
    }
    return 0;
}

// A file is known by the SHA-256 of its whole contents, compared with the hashes in the key. A
// variant with even one byte changed is therefore not recognised, while its name and folder do not
// matter.
int RunIdentify(const IdentifyOptions& options, Language language)
{
    const std::vector<KeyRow> key = LoadKey(options.key);
    int unknown = 0;
    for (const std::string& path : options.programs) {
        const std::string hash = Sha256Hex(ReadText(path));
        const auto found =
            std::find_if(key.begin(), key.end(), [&](const KeyRow& row) { return row.sha256 == hash; });
        // An unknown file is counted and the loop goes on, so that every program named gets its
        // line.
        if (found == key.end()) {
            PrintOut(TerminalText(Say(language, Text::NotAVariant, {path})) + "\n");
            ++unknown;
            continue;
        }
        const Variant& v = found->variant;
        // Built up from what the variant has: nothing for a set made from a count, ", Anna" for a
        // name alone, and the id after that where there is one.
        std::string who = v.student.empty() ? "" : ", " + v.student;
        who += v.id.empty() ? "" : " " + Say(language, Text::IdOf, {v.id});
        PrintOut(TerminalText(Say(language, Text::VariantOf, {path, v.number}) + who) + "\n");
    }
    // One unknown file among many is enough for status 1.
    return unknown == 0 ? 0 : 1;
}

// The number stays text, as it is in the key; RunCode takes the spaces off its ends and never
// turns it into an integer.
struct CodeOptions {
    std::string set;
    std::string number;
};

// There is no architecture here, because RunAdd takes it from the set. An id or e-mail that is not
// given stays empty.
struct AddOptions {
    std::string set;
    std::string name;
    std::string id;
    std::string email;
    std::string templatePath;
};

int RunCode(const CodeOptions& options, Language language)
{
    const KeyRow row = NewAccessCode(fs::absolute(PathFromText(options.set)), TrimSpaces(options.number));
    const Variant& v = row.variant;
    // The name follows in brackets only where there is one: "3 (Anna)", or just "3" in a set made
    // from a count.
    const std::string who = v.number + (v.student.empty() ? "" : " (" + v.student + ")");
    PrintOut(Say(language, Text::NewCodeGiven, {TerminalText(who), CodeForPrint(v.code)}) + "\n");
    return 0;
}

// The set's own architecture, read off its first program, unless a template is given.
int RunAdd(const AddOptions& options, Language language)
{
    const fs::path set = fs::absolute(PathFromText(options.set));
    // Read from the folder directly, not through LoadKey: --set names a set's folder here and
    // never a key file.
    const std::vector<KeyRow> key =
        ReadKey(ReadWholeFile(set / "answers.csv"), PathText(set / "answers.csv"));
    MakeOptions make;
    make.templatePath = options.templatePath;
    // The first student's program stands for the whole set. A key with no rows has no program to
    // read, and gives an empty architecture.
    const std::string arch =
        key.empty() ? "" : ProgramArch(ReadWholeFile(set / key.front().variant.number / "Tamrel1.exe"));
    // An architecture that could not be told leaves the default of MakeOptions in place, so
    // LoadTemplate always has one to look for.
    make.arch = arch.empty() ? make.arch : arch;
    // With --template the architecture is not compared with the set's: the template given decides.
    const Template t = LoadTemplate(make);
    const KeyRow row = AddStudent(set, TrimSpaces(options.name), TrimSpaces(options.id),
                                  TrimSpaces(options.email), t.program, t.layout);
    const Variant& v = row.variant;
    PrintOut(Say(language, Text::StudentAdded,
                 {TerminalText(v.number + " (" + v.student + ")"),
                  TerminalText(PathText(set / v.number / "Tamrel1.exe")), CodeForPrint(v.code)}) +
             "\n");
    return 0;
}

// The command line's own checks, saying what is wrong in the reader's
// language. CLI11's file check reads the name in the local code page; names
// here are UTF-8 on every platform.
CLI::Validator Check(std::function<std::string(const std::string&)> check)
{
    // CLI11 takes an empty string from a check as acceptance and any other text as the message of
    // the fault. The two empty arguments are the validator's description and name.
    return {std::move(check), "", ""};
}

// A name not found, with the folder where it was looked for: a relative
// name is looked for where the command runs, which the teacher may not know;
// a folder this user may not look into (a service's user in /root) said so.
std::string NoSuchFile(const std::string& name, std::error_code looked, Language language)
{
    // A second error code, so that a failure to make the path absolute does not overwrite
    // `looked`, the reason why the file was not found.
    std::error_code error;
    // "list.csv" given in /home/class yields the folder /home/class, which is what the message
    // shows beside the name as typed.
    const fs::path folder = fs::absolute(PathFromText(name), error).parent_path();
    return Say(language, looked == std::errc::permission_denied ? Text::FolderClosed : Text::NoSuchFile,
               {name, Quoted(folder)});
}

// A folder is refused here as well as a missing name, since the commands that use this check read
// the file whole.
CLI::Validator ExistingFile(Language language)
{
    return Check([language](const std::string& name) {
        // Set by the look that is the condition below, so it holds the reason by the time
        // NoSuchFile is called.
        std::error_code error;
        return fs::is_regular_file(PathFromText(name), error) ? std::string()
                                                              : NoSuchFile(name, error, language);
    });
}

// Any existing path will do, because KeyPath later turns a set's folder into the key inside it.
CLI::Validator KeyOrSet(Language language)
{
    return Check([language](const std::string& name) {
        std::error_code error;
        return fs::exists(PathFromText(name), error) ? std::string() : NoSuchFile(name, error, language);
    });
}

// The shortest text that reads back as `value`: 0.001 and 100000, not
// 0.001000 or 1e+05.
template <typename Number>
std::string NumberText(Number value)
{
    // The text must fit in 32 characters: a 64-bit integer takes at most 20, and the fractional
    // bounds used here, 0.001 and 100000, take far fewer.
    std::array<char, 32> text{};
    char* end = text.data() + text.size();
    // Decided at compile time, because the form with chars_format exists for floating-point types
    // alone.
    if constexpr (std::is_floating_point_v<Number>) {
        end = std::to_chars(text.data(), end, value, std::chars_format::fixed).ptr;
    } else {
        end = std::to_chars(text.data(), end, value).ptr;
    }
    // to_chars writes no closing zero, so the end it returned is what limits the string.
    return {text.data(), end};
}

// Both bounds are allowed values. They must be of one type, the type the text is read as, so
// integer bounds refuse "2.5" while double bounds accept it.
template <typename Number>
CLI::Validator InRange(Number low, Number high, Language language)
{
    // The bounds and the language are copied, because the check runs at parsing, long after this
    // call has returned.
    return Check([=](const std::string& text) {
        Number value{};
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Reading must use up the whole text: "12abc" stops at "a" and is not a number, nor is
        // "-5" for an unsigned type. A number too large for the type is left for the range message
        // below, as it is a number all the same.
        if (error == std::errc::invalid_argument ||
            (error == std::errc() && end != text.data() + text.size())) {
            return Say(language, Text::NotANumber, {text});
        }
        // A value that overflowed the type was not stored, so the error is tested before the
        // comparisons.
        const bool good = error == std::errc() && value >= low && value <= high;
        return good ? std::string()
                    : Say(language, Text::NotInRange, {text, NumberText(low), NumberText(high)});
    });
}

CLI::Validator OneOf(std::vector<std::string> choices, Language language)
{
    // The match is exact, with letter case: "X64" is not "x64". The refusal lists the choices as
    // {x64,x86}.
    return Check([choices = std::move(choices), language](const std::string& text) {
        if (std::find(choices.begin(), choices.end(), text) != choices.end()) {
            return std::string();
        }
        std::string listed;
        for (const std::string& choice : choices) {
            listed += (listed.empty() ? "" : ",") + choice;
        }
        return Say(language, Text::NotOneOf, {text, "{" + listed + "}"});
    });
}

// CLI11 keeps references to the fields of `options` and fills them at parsing, so the object must
// live on after this call. The other functions that add a command have the same need.
CLI::App* AddMake(CLI::App& app, MakeOptions& options, Language language)
{
    auto say = [language](Text text) { return Say(language, text); };
    CLI::App* make = app.add_subcommand("make", say(Text::MakeCommand));
    auto* count = make->add_option("--count", options.count, say(Text::CountOption))
                      ->check(InRange(1, MAX_VARIANTS, language));
    auto* roster =
        make->add_option("--roster", options.roster, say(Text::RosterOption))->check(ExistingFile(language));
    // CLI11 makes the exclusion mutual, so one call covers both orders on the command line.
    count->excludes(roster);
    make->add_option("--name-column", options.columns.name, say(Text::NameColumnOption))->needs(roster);
    make->add_option("--id-column", options.columns.id, say(Text::IdColumnOption))->needs(roster);
    // The lower bound is spelled as uint64_t so that it has the type of the option's value, and
    // seeds above the range of int can be read.
    make->add_option("--seed", options.seed, say(Text::SeedOption))
        ->check(InRange(std::uint64_t{0}, MAX_SEED, language));
    // capture_default_str takes the field's value at this moment for the help, so the default must
    // already be in the options.
    make->add_option("--arch", options.arch, say(Text::ArchOption))
        ->check(OneOf({"x64", "x86"}, language))
        ->capture_default_str();
    make->add_option("--template", options.templatePath, say(Text::TemplateOption))
        ->check(ExistingFile(language));
    make->add_option("--out", options.out, say(Text::OutOption))->capture_default_str();
    make->add_flag("--force", options.force, say(Text::ForceOption));
    // Runs at the end of parsing. Neither option can be required by itself, since either one will
    // do, so the pair is checked here. The fault is thrown as CLI11's own kind and takes the same
    // way out as its others, through ReportParseError.
    make->callback([count, roster, language] {
        if (count->count() == 0 && roster->count() == 0) {
            throw CLI::RequiredError(Say(language, Text::OneOfRequired), CLI::ExitCodes::RequiredError);
        }
    });
    return make;
}

CLI::App* AddGrade(CLI::App& app, GradeOptions& options, Language language)
{
    auto say = [language](Text text) { return Say(language, text); };
    CLI::App* grade = app.add_subcommand("grade", say(Text::GradeCommand));
    // A name without dashes makes a positional argument. Positionals are filled in the order they
    // are added, so the key comes before the submissions.
    grade->add_option(say(Text::ArgumentKey), options.key, say(Text::KeyArgument))
        ->required()
        ->check(KeyOrSet(language));
    grade->add_option(say(Text::ArgumentSubmissions), options.submissions, say(Text::SubmissionsArgument))
        ->required()
        ->check(ExistingFile(language));
    // Not checked for existence, as this file is yet to be written.
    grade->add_option("--csv", options.csv, say(Text::CsvOption));
#ifdef TAMREL_XLSX
    grade->add_option("--xlsx", options.xlsx, say(Text::XlsxOption));
#else
    // The option is known even in a build without workbooks: the help says so, and WriteGradeFiles
    // gives the reason instead of CLI11 calling it unexpected.
    grade->add_option("--xlsx", options.xlsx, say(Text::NoXlsx));
#endif
    grade->add_option("--points", options.points, say(Text::PointsOption))
        ->check(InRange(1, MAX_POINTS, language))
        ->capture_default_str();
    return grade;
}

CLI::App* AddIdentify(CLI::App& app, IdentifyOptions& options, Language language)
{
    auto say = [language](Text text) { return Say(language, text); };
    CLI::App* identify = app.add_subcommand("identify", say(Text::IdentifyCommand));
    identify->add_option(say(Text::ArgumentKey), options.key, say(Text::KeyArgument))
        ->required()
        ->check(KeyOrSet(language));
    // The field is a vector, so one or more programs may be named, and each of them goes through
    // the check.
    identify->add_option(say(Text::ArgumentPrograms), options.programs, say(Text::ProgramsArgument))
        ->required()
        ->check(ExistingFile(language));
    return identify;
}

CLI::App* AddCode(CLI::App& app, CodeOptions& options, Language language)
{
    auto say = [language](Text text) { return Say(language, text); };
    CLI::App* code = app.add_subcommand("code", say(Text::CodeCommand));
    code->add_option("--set", options.set, say(Text::SetOption))->required();
    code->add_option(say(Text::ArgumentNumber), options.number, say(Text::NumberArgument))->required();
    return code;
}

CLI::App* AddAddStudent(CLI::App& app, AddOptions& options, Language language)
{
    auto say = [language](Text text) { return Say(language, text); };
    CLI::App* add = app.add_subcommand("add", say(Text::AddCommand));
    add->add_option("--set", options.set, say(Text::SetOption))->required();
    add->add_option("--name", options.name, say(Text::NameOption))->required();
    add->add_option("--id", options.id, say(Text::IdOption));
    add->add_option("--email", options.email, say(Text::EmailOption));
    add->add_option("--template", options.templatePath, say(Text::TemplateOption))
        ->check(ExistingFile(language));
    return add;
}

#ifdef TAMREL_CLASS_SERVER
CLI::App* AddGrades(CLI::App& app, GradesOptions& options, Language language)
{
    auto say = [language](Text text) { return Say(language, text); };
    CLI::App* grades = app.add_subcommand("grades", say(Text::GradesCommand));
    grades->add_option("--set", options.set, say(Text::SetOption))->required();
    grades->add_option("--db", options.db, say(Text::DbOption));
    grades->add_option("--csv", options.csv, say(Text::GradesCsvOption));
    // Whether workbooks can be made is asked of a function here; the "grade" command decides it by
    // the build's own flag.
    grades->add_option("--xlsx", options.xlsx,
                       say(CanMakeWorkbooks() ? Text::GradesXlsxOption : Text::NoXlsx));
    grades->add_option("--points", options.points, say(Text::GradesPointsOption))
        ->check(InRange(1, MAX_POINTS, language));
    // Zero is allowed, unlike for --points: a late solution may count for nothing.
    grades->add_option("--late-points", options.latePoints, say(Text::GradesLatePointsOption))
        ->check(InRange(0, MAX_POINTS, language));
    grades->add_option("--report-points", options.reportPoints, say(Text::GradesReportPointsOption))
        ->check(InRange(0, MAX_POINTS, language));
    return grades;
}

CLI::App* AddReports(CLI::App& app, ReportsOptions& options, Language language)
{
    auto say = [language](Text text) { return Say(language, text); };
    CLI::App* reports = app.add_subcommand("reports", say(Text::ReportsCommand));
    reports->add_option("--set", options.set, say(Text::SetOption))->required();
    reports->add_option("--db", options.db, say(Text::DbOption));
    reports->add_option("--out", options.out, say(Text::ReportsOutOption))->required();
    return reports;
}

CLI::App* AddServe(CLI::App& app, ServeOptions& options, Language language)
{
    auto say = [language](Text text) { return Say(language, text); };
    CLI::App* serve = app.add_subcommand("serve", say(Text::ServeCommand));
    // Two names for one field: the set can be given as --set or as a bare argument. It is not
    // required, because RunServe looks for a set beside the tool when none is given.
    serve->add_option("--set," + say(Text::ArgumentSet), options.set, say(Text::ServeSetOption));
    // The last --listen counts: serve-class.cmd gives one, and a test another.
    serve->add_option("--listen", options.listen, say(Text::ListenOption))
        ->capture_default_str()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    serve->add_option("--db", options.db, say(Text::DbOption));
    serve
        ->add_option("--max-connections-per-address", options.maxConnectionsPerAddress,
                     say(Text::ConnectionsOption))
        ->check(InRange(1, 100000, language))
        ->capture_default_str();
    serve->add_option("--until", options.until, say(Text::UntilOption));
    serve->add_option("--points", options.points, say(Text::PointsOption))
        ->check(InRange(1, MAX_POINTS, language))
        ->capture_default_str();
    serve->add_option("--late-points", options.latePoints, say(Text::LatePointsOption))
        ->check(InRange(0, MAX_POINTS, language));
    serve->add_option("--report-points", options.reportPoints, say(Text::ReportPointsOption))
        ->check(InRange(0, MAX_POINTS, language))
        ->capture_default_str();
    serve->add_option("--wrong-per-minute", options.wrongPerMinute, say(Text::WrongPerMinuteOption))
        ->check(InRange(1, 1000000, language))
        ->capture_default_str();
    // The constant is put into the text, so the help stays true when the constant changes.
    serve
        ->add_option("--requests-per-second", options.requestsPerSecond,
                     Say(language, Text::RequestsOption, {std::to_string(REQUEST_BURST_SECONDS)}))
        ->check(InRange(1, 10000000, language))
        ->capture_default_str();
    serve->add_option("--public-url", options.publicUrl, say(Text::PublicUrlOption));
    serve->add_option("--trust-proxy", options.trustProxy, say(Text::TrustProxyOption));
    serve->add_option("--token-file", options.tokenFile, say(Text::TokenFileOption));
    serve->add_option("--access-log", options.accessLog, say(Text::AccessLogOption));
    serve->add_option("--report-types", options.reportTypes, say(Text::ReportTypesOption))
        ->capture_default_str();
    serve->add_option("--report-mb", options.reportMb, say(Text::ReportMbOption))
        ->check(InRange(1, 1024, language))
        ->capture_default_str();
    // The bounds are doubles, so parts of a gigabyte are accepted, down to 0.001.
    serve->add_option("--reports-gb", options.reportsGb, say(Text::ReportsGbOption))
        ->check(InRange(0.001, 100000.0, language))
        ->capture_default_str();
    serve
        ->add_option(
            "--report-mb-per-student", options.reportMbPerStudent,
            Say(language, Text::ReportMbPerStudentOption, {std::to_string(REPORT_SHARE_FLOOR_FILES)}))
        ->check(InRange(1, 100000000, language));
    serve->add_flag("--reports-before-solve", options.reportsBeforeSolve,
                    say(Text::ReportsBeforeSolveOption));
    serve->add_flag("--window", options.window, say(Text::WindowOption));
    return serve;
}

CLI::App* AddBackup(CLI::App& app, BackupOptions& options, Language language)
{
    auto say = [language](Text text) { return Say(language, text); };
    CLI::App* backup = app.add_subcommand("backup", say(Text::BackupCommand));
    backup->add_option("--set", options.set, say(Text::SetOption))->required();
    backup->add_option("--db", options.db, say(Text::DbOption));
    backup->add_option("--token-file", options.tokenFile, say(Text::BackupTokenFileOption));
    backup->add_option("--out", options.out, say(Text::BackupOutOption))->required();
    return backup;
}

CLI::App* AddRestore(CLI::App& app, RestoreOptions& options, Language language)
{
    auto say = [language](Text text) { return Say(language, text); };
    CLI::App* restore = app.add_subcommand("restore", say(Text::RestoreCommand));
    restore->add_option("file", options.file, say(Text::RestoreFileOption))->required();
    restore->add_option("--to", options.to, say(Text::RestoreToOption))->required();
    return restore;
}

// The first folder by name beside the tool that holds a key: what serve.cmd
// serves when no folder is dropped onto it; said first where it is one of several.
std::string SetBesideTool(Language language)
{
    const fs::path folder = ProgramFolder();
    std::vector<fs::path> sets;
    // Used for every look below, so none of them throws. A folder that cannot be listed gives no
    // entries and is treated as one that holds no set.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_directory(error) && fs::is_regular_file(entry.path() / "answers.csv", error)) {
            sets.push_back(entry.path());
        }
    }
    if (sets.empty()) {
        // A set whose key was taken home is that set, not one to make anew.
        const auto keyless = std::find_if(fs::directory_iterator(folder, error), fs::directory_iterator(),
                                          [&error](const fs::directory_entry& entry) {
                                              // Asked only when no folder with a key was found, so
                                              // a set that can be served is never held up by one
                                              // without its key.
                                              return entry.is_directory(error) && HoldsClassSet(entry.path());
                                          });
        if (keyless != fs::directory_iterator()) {
            throw InputError("", Text::SetWithoutKey, {PathText(keyless->path())});
        }
        throw InputError("", NO_SET_BESIDE, {PathText(folder)});
    }
    // A directory is listed in no particular order; sorting makes the choice the same on each run.
    // All the paths share one parent, so this is the order of their names.
    std::sort(sets.begin(), sets.end());
    if (sets.size() > 1) {
        std::string names;
        for (const fs::path& set : sets) {
            // Puts each name in quotes with a comma between them: for sets A and B the text is
            // "A", "B".
            names += (names.empty() ? "\"" : ", \"") + PathText(set.filename()) + "\"";
        }
        PrintOut(Say(language, Text::ChosenOfSets, {names, PathText(sets.front().filename())}) + "\n\n");
    }
    // The full path, so that serving does not depend on the folder the command was run in.
    return PathText(sets.front());
}

// A class list dropped onto serve.cmd: the set to make from it, beside
// the tool, named as the list is.
void RefuseClassList(const std::string& given)
{
    const fs::path path = fs::absolute(PathFromText(given));
    std::error_code error;
    // What passes is a folder, a path that cannot be looked at, and a set's own key. Any other
    // regular file is taken for a class list.
    if (!fs::is_regular_file(path, error) || path.filename() == "answers.csv") {
        return;
    }
    // A list 7A.csv gives the folder 7A beside the tool; stem() drops the last extension only.
    const fs::path set = ProgramFolder() / path.stem();
    throw InputError("", Text::ListNotSet, {PathText(path), PathText(set)});
}

// The options are taken by value because the set may be filled in here; the caller's copy keeps
// what was given on the command line.
int RunServe(ServeOptions options, Language language)
{
    if (options.window) {
        TitleConsole(Say(language, Text::WindowTitle));
    }
    if (options.set.empty()) {
        options.set = SetBesideTool(language);
    }
    // Comes after the search so that it sees the final value. A set found by SetBesideTool is a
    // folder and passes.
    RefuseClassList(options.set);
    return Serve(options, language);
}
#endif

// CLI11 pads the columns of its help by bytes, and a Russian letter takes
// two: these rows are padded by characters, so that the columns line up,
// and their descriptions are wrapped to a console of 80 columns, each line
// under the description's column.
constexpr std::size_t HELP_COLUMNS = 80;

// Only descriptions and the rows of options and commands are laid out here; the rest of the help
// is CLI11's. Both kinds of row go through Row, so that they share one column for their
// descriptions.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_description(const CLI::App* app) const override
    {
        return WrapLines(CLI::Formatter::make_description(app), HELP_COLUMNS);
    }
    std::string make_option(const CLI::Option* option, bool positional) const override
    {
        return Row(make_option_name(option, positional) + make_option_opts(option), make_option_desc(option));
    }
    std::string make_subcommand(const CLI::App* command) const override
    {
        return Row(command->get_display_name(true), command->get_description());
    }

private:
    std::string Row(const std::string& name, const std::string& description) const
    {
        // The indent is part of the width: with a column width of 30, "--csv TEXT" takes 2 + 10 =
        // 12 characters and is followed by 18 spaces.
        const std::string shown = "  " + name;
        const std::size_t width = get_column_width();
        const std::size_t characters = DisplayWidth(shown);
        std::string row = shown;
        if (!description.empty()) {
            // A name that fills the column or runs past it gets its description on the next line.
            // That choice also keeps the subtraction from going below zero.
            row +=
                characters >= width ? "\n" + std::string(width, ' ') : std::string(width - characters, ' ');
            // The description has what the column leaves: 80 - 30 = 50 characters. The column is
            // counted as at most half of the 80, so at least 40 remain even for a very wide one.
            for (const char c : WrapLines(description, HELP_COLUMNS - std::min(width, HELP_COLUMNS / 2))) {
                row += c;
                // Each line break is followed by spaces up to the description's column. Looking at
                // single bytes is enough, since a line break never occurs inside a UTF-8 letter.
                if (c == '\n') {
                    row += std::string(width, ' ');
                }
            }
        }
        return row + "\n";
    }
};

// The words of CLI11's help, from the table of texts.
void LabelHelp(CLI::App& app, Language language)
{
    // This must come before the labels, which are set on the current formatter, and before any
    // command is added: CLI11 gives a new command its parent's formatter, option defaults and help
    // flag as they are at that moment.
    app.formatter(std::make_shared<HelpFormatter>());
    // On the left are the words CLI11 looks up, which must match its own spelling; a word that is
    // not listed stays English. INT and UINT share a label, as the difference means nothing to the
    // reader.
    static constexpr std::pair<const char*, Text> LABELS[] = {
        {"Usage", Text::LabelUsage},
        {"OPTIONS", Text::LabelOptionsWord},
        {"SUBCOMMAND", Text::LabelCommandWord},
        {"SUBCOMMANDS", Text::LabelCommandsWord},
        {"Positionals", Text::LabelPositionals},
        {"Options", Text::LabelOptions},
        {"Subcommands", Text::LabelCommands},
        {"REQUIRED", Text::LabelRequired},
        {"Excludes", Text::LabelExcludes},
        {"Needs", Text::LabelNeeds},
        {"TEXT", Text::LabelText},
        {"INT", Text::LabelNumber},
        {"UINT", Text::LabelNumber},
    };
    for (const auto& [label, text] : LABELS) {
        app.get_formatter()->label(label, Say(language, text));
    }
    app.option_defaults()->group(Say(language, Text::LabelOptions));
    app.set_help_flag("-h,--help", Say(language, Text::HelpFlag));
    app.set_version_flag("--version", BUILD_VERSION, Say(language, Text::VersionFlag));
}

// What is before and after `separator` in CLI11's own message.
std::pair<std::string, std::string> Split(const std::string& message, const std::string& separator)
{
    // The first occurrence counts. "--count excludes --roster" split at " excludes " gives
    // "--count" and "--roster"; without the separator the whole message is the first part and the
    // second is empty.
    const auto at = message.find(separator);
    if (at == std::string::npos) {
        return {message, ""};
    }
    return {message.substr(0, at), message.substr(at + separator.size())};
}

bool Ends(const std::string& text, std::string_view end)
{
    return std::string_view(text).ends_with(end);
}

// The commands as registered, so that no message lists other ones.
std::string CommandNames(const CLI::App& app)
{
    std::string names;
    // The empty filter asks CLI11 for all registered commands; without an argument the same method
    // returns those that were given.
    for (const CLI::App* command : app.get_subcommands({})) {
        names += (names.empty() ? "" : ", ") + command->get_name();
    }
    return names;
}

// What was typed and taken by nothing (an unknown option, a misspelt
// command): CLI11 checks what is required first, but this is what to fix.
std::string UnknownFault(const CLI::App& app, const CLI::ParseError& error, Language language)
{
    // Includes what was left over inside the commands and not just before them.
    const std::vector<std::string> extra = app.remaining(true);
    // Only a complaint of something required can hide the real mistake, so other kinds of fault
    // keep their own message.
    if (extra.empty() || dynamic_cast<const CLI::RequiredError*>(&error) == nullptr) {
        return {};
    }
    if (extra.front().starts_with("-")) {
        return Say(language, Text::UnknownOption, {extra.front()});
    }
    const std::vector<const CLI::App*> commands = app.get_subcommands({});
    // Leftover text with no command recognised is taken for a misspelt command: "mkae" alone makes
    // CLI11 ask for a command, while the useful answer names the word and lists the real ones.
    if (std::none_of(commands.begin(), commands.end(),
                     [](const CLI::App* command) { return command->parsed(); })) {
        return Say(language, Text::UnknownCommand, {extra.front(), CommandNames(app)});
    }
    return Say(language, Text::NotExpected, {extra.front()});
}

// CLI11's messages are English; each kind of them is said again from the
// table of texts. The validators' messages come from the table already.
std::string ParseFault(const CLI::App& app, const CLI::ParseError& error, Language language)
{
    // The tests below read CLI11's English wording, so they depend on it. A message that fits none
    // of them still reaches the reader, within the general sentence at the end.
    const std::string what = error.what();
    // First, because the text is already in the reader's language. The casts are made on pointers,
    // which gives null for another kind where a cast to a reference would throw.
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
        return what;
    }
    if (const std::string unknown = UnknownFault(app, error, language); !unknown.empty()) {
        return unknown;
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        // Before the test for " is required", which this message also ends with: otherwise "A
        // subcommand" would be named as if it were an option.
        if (what == "A subcommand is required" || what.starts_with("Requires at least")) {
            return Say(language, Text::NeedsCommand, {CommandNames(app)});
        }
        // "--set is required" leaves "--set". A message of other wording, as the one thrown in
        // AddMake, is passed on whole.
        return Ends(what, " is required")
            ? Say(language, Text::IsRequired, {Split(what, " is required").first})
            : what;
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // The separator begins at " expected: ", which fits CLI11's wording for one leftover
        // argument and for several.
        return Say(language, Text::NotExpected, {Split(what, " expected: ").second});
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        const auto [one, other] = Split(what, " excludes ");
        return Say(language, Text::Excludes, {one, other});
    }
    if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
        const auto [one, other] = Split(what, " requires ");
        return Say(language, Text::Requires, {one, other});
    }
    // CLI11 says this as "--out: 1 required TEXT missing", so the option's name is what comes
    // before the first colon and space.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && Ends(what, " missing")) {
        return Say(language, Text::ValueMissing, {Split(what, ": ").first});
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr &&
        what.starts_with("Could not convert: ")) {
        // Split twice: the first takes off the introduction, the second parts "--name = value"
        // into the name and what was typed.
        const auto [name, value] = Split(Split(what, "convert: ").second, " = ");
        return Say(language, Text::NotConvertible, {name, value});
    }
    return Say(language, Text::CommandLineFault, {what});
}

// Under the unit, which names the course's conf (TAMREL_CONF): where the
// flags come from and how they are read, after a refusal that a flag may
// mend (another port, a time with its space); nothing elsewhere.
std::string WhereTheCoursesFlagsAre(Language language)
{
    const char* conf = std::getenv("TAMREL_CONF");
    // A variable that is set but empty counts as not set, so the sentence never appears without a
    // file to name.
    return conf == nullptr || *conf == '\0' ? std::string()
                                            : Say(language, Text::FlagsOfTheCourse, {conf}) + "\n";
}

int ReportParseError(const CLI::App& app, const CLI::ParseError& error, Language language)
{
    // CLI11 also ends parsing with an exception when help or the version was asked for; its exit
    // code of success tells these from real faults.
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        // Help and the version: CLI11 prints them through streams.
        std::ostringstream out;
        std::ostringstream err;
        // Given streams of their own, so that the text goes out through PrintOut and PrintError
        // and is shown correctly on a Windows console.
        const int status = app.exit(error, out, err);
        PrintOut(out.str());
        PrintError(err.str());
        return status;
    }
    // The help of the command that was given; a course's conf, where the unit names it.
    const std::vector<CLI::App*> given = app.get_subcommands();
    // Points to the help of the command that was recognised, as in " make" with its leading space,
    // or to the general help where none was.
    std::string said = ParseFault(app, error, language) + "\n" +
        Say(language, Text::SeeHelp, {given.empty() ? std::string() : " " + given.front()->get_name()}) +
        "\n";
    PrintErrorAt(Severity::Error, said + WhereTheCoursesFlagsAre(language));
    return USAGE_STATUS;
}

// Started with no command: what the tool is and how to use it; a window
// of its own (a double-click) stays open until a key is pressed.
int Introduce(Language language)
{
    // Asked once, so that the text about the window and the wait for a key cannot disagree.
    const bool ownConsole = StartedInOwnConsole();
    PrintOut(Say(language, Text::Intro,
                 {BUILD_VERSION, ownConsole ? Say(language, Text::ConsoleIntro) : std::string()}));
    if (ownConsole) {
        PrintOut(Say(language, Text::PressAKey));
        WaitForKey();
    }
    return 0;
}

// Each command is paired with the work it does. The order of the list does not matter, as parsing
// lets exactly one command through.
int RunParsed(const std::vector<std::pair<const CLI::App*, std::function<int()>>>& commands)
{
    for (const auto& [command, run] : commands) {
        if (command->parsed()) {
            return run();
        }
    }
    // Not reached after a successful parse, because require_subcommand(1) has refused a line
    // without a command.
    return 1;
}

// Turns a failure of the work into a message and status 1. The clause for runtime_error stands
// last because filesystem_error derives from it: placed earlier, it would take those too and their
// path would be said in the library's words.
int RunReportingFaults(const std::vector<std::pair<const CLI::App*, std::function<int()>>>& commands,
                       Language language)
{
    try {
        return RunParsed(commands);
    } catch (const SaidError& error) {
        // Refused input, a database that cannot be used: each says what and where.
        PrintErrorAt(Severity::Error,
                     TerminalText(error.message.In(language)) + "\n" + WhereTheCoursesFlagsAre(language));
    } catch (const fs::filesystem_error& error) {
        // The message is built anew from the path and the error code, not from what(), so it is in
        // the reader's language.
        PrintErrorAt(Severity::Error,
                     TerminalText(SystemFault(error.path1(), error.code()).In(language)) + "\n");
    } catch (const std::runtime_error& error) {
        // Anything else that cannot be done: it says what and where.
        PrintErrorAt(Severity::Error, TerminalText(error.what()) + "\n");
    }
    return 1;
}

}  // namespace

int RunClassTool(std::vector<std::string> arguments)
{
    const Language language = SystemLanguage();
    // The first argument is the program's name, so a single one means that no command was given.
    if (arguments.size() <= 1) {
        return Introduce(language);
    }
    CLI::App app{Say(language, Text::About), "tamrel-class"};
    // Comes before the commands are added, since they inherit these settings when they are
    // created.
    LabelHelp(app, language);
    // Exactly one command: with none, parsing fails with a fault that ParseFault puts into words.
    app.require_subcommand(1);
    // Parsing writes into these objects and the functions in `commands` read them afterwards by
    // reference, so they are locals of this function and outlive both steps.
    MakeOptions make;
    GradeOptions grade;
    IdentifyOptions identify;
    // Adding a command to the app and pairing it with its work happen in one expression, so no
    // command can be registered without something to run.
    std::vector<std::pair<const CLI::App*, std::function<int()>>> commands = {
        {AddMake(app, make, language), [&] { return RunMake(make, language); }},
        {AddGrade(app, grade, language), [&] { return RunGrade(grade, language); }},
        {AddIdentify(app, identify, language), [&] { return RunIdentify(identify, language); }},
    };
    CodeOptions code;
    AddOptions add;
    commands.emplace_back(AddCode(app, code, language), [&] { return RunCode(code, language); });
    commands.emplace_back(AddAddStudent(app, add, language), [&] { return RunAdd(add, language); });
#ifdef TAMREL_CLASS_SERVER
    ServeOptions serve;
    commands.emplace_back(AddServe(app, serve, language), [&] { return RunServe(serve, language); });
    GradesOptions grades;
    commands.emplace_back(AddGrades(app, grades, language),
                          [&] { return WriteGradesOffline(grades, language); });
    ReportsOptions reports;
    commands.emplace_back(AddReports(app, reports, language),
                          [&] { return WriteReportsOffline(reports, language); });
    BackupOptions backup;
    commands.emplace_back(AddBackup(app, backup, language), [&] { return BackUpOffline(backup, language); });
    RestoreOptions restore;
    commands.emplace_back(AddRestore(app, restore, language), [&] { return RestoreTerm(restore, language); });
#endif

    // The commands' headings and their own help flags in the same words.
    for (CLI::App* command : app.get_subcommands({})) {
        command->group(Say(language, Text::LabelCommands));
        command->get_help_ptr()->group(Say(language, Text::LabelOptions));
    }

    // CLI11 takes a vector of arguments from its end, so they are handed over backwards: "code
    // --set 7A 3" becomes 3, 7A, --set, code.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    reversed.pop_back();  // the program's name
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        // Nothing has been run at this point: a command line with a fault in it changes no files.
        return ReportParseError(app, error, language);
    }
    const int status = RunReportingFaults(commands, language);
#ifdef TAMREL_CLASS_SERVER
    // Reached after a failed run as well, since RunReportingFaults has turned the failure into a
    // status; that is when the message most needs to stay on the screen.
    if (serve.window) {
        // serve.cmd's window closes with the tool: what it said stays until read.
        PrintOut(Say(language, Text::PressAKey));
        WaitForKey();
    }
#endif
    return status;
}
