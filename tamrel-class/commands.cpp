// tamrel-class: class sets of Tamrel1.exe, each with its own password, made
// from a count or a class list; grading; telling which variant a file is.
#include "commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <optional>
#include <sstream>

#include "core/class_set.h"
#include "core/grade.h"
#include "core/plan.h"
#include "core/roster.h"
#include "core/stamp.h"
#include "core/text.h"
#include "system/system.h"
#ifdef TAMREL_CLASS_SERVER
#include "system/server.h"
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* TOOL_VERSION = TAMREL_VERSION;

struct MakeOptions {
    std::optional<int> count;
    std::string roster;
    RosterColumns columns;
    std::optional<std::uint64_t> seed;
    std::string arch = "x64";
    std::string templatePath;
    std::string out = "variants";
    bool force = false;
};

struct GradeOptions {
    std::string key;
    std::string submissions;
    std::string csv;
};

struct IdentifyOptions {
    std::string key;
    std::vector<std::string> programs;
};

std::string ReadText(const std::string& path)
{
    return ReadWholeFile(PathFromText(path));
}

// Code points, for lining up columns of Cyrillic text.
std::size_t Width(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Table(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], Width(row[i]));
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line += std::string(widths[i] - Width(row[i]) + 2, ' ');
            }
        }
        text += line + '\n';
    }
    return text;
}

std::vector<Variant> PlanFromOptions(const MakeOptions& options, std::uint64_t seed)
{
    if (options.roster.empty()) {
        return PlanVariants(seed, *options.count);
    }
    const std::vector<Student> students =
        ReadRoster(ReadText(options.roster), options.roster, options.columns);
    if (students.size() > static_cast<std::size_t>(MAX_VARIANTS)) {
        throw InputError(options.roster + ": " + std::to_string(students.size()) +
                         " students; a set holds at most " + std::to_string(MAX_VARIANTS));
    }
    std::vector<Variant> variants = PlanVariants(seed, static_cast<int>(students.size()));
    for (std::size_t i = 0; i < students.size(); ++i) {
        variants[i].student = students[i].name;
        variants[i].id = students[i].id;
    }
    return variants;
}

fs::path TemplatePath(const MakeOptions& options)
{
    if (!options.templatePath.empty()) {
        return PathFromText(options.templatePath);
    }
    return ProgramFolder() / options.arch / "Tamrel1.exe";
}

int RunMake(const MakeOptions& options)
{
    const std::uint64_t seed = options.seed ? *options.seed : SystemRandom();
    std::vector<Variant> variants = PlanFromOptions(options, seed);
    for (Variant& variant : variants) {
        variant.code = MakeAccessCode(SystemRandom);
    }

    const fs::path programPath = TemplatePath(options);
    fs::path layoutPath = programPath;
    layoutPath.replace_extension(".stamp");
    if (!fs::exists(programPath) || !fs::exists(layoutPath)) {
        throw InputError("no template: " + PathText(programPath) + " and " + PathText(layoutPath) +
                         " must both exist (give the template with --template)");
    }
    const std::string program = ReadWholeFile(programPath);
    const StampLayout layout = ReadStampLayout(ReadWholeFile(layoutPath), PathText(layoutPath));
    CheckTemplate(program, Sha256Hex(program), layout, TOOL_VERSION, PathText(programPath));
    if (options.templatePath.empty() && layout.arch != options.arch) {
        throw InputError(PathText(programPath) + ": a template for " + layout.arch + ", not " + options.arch);
    }

    const fs::path target = fs::absolute(PathFromText(options.out));
    MakeClassSet({target, options.force, program, &layout}, variants);
    PrintOut(std::to_string(variants.size()) + " variants for " + layout.arch + " (seed " +
             std::to_string(seed) + ") in " + PathText(target) +
             "\nanswer key: " + PathText(target / "answers.csv") + "\n");
    return 0;
}

int RunGrade(const GradeOptions& options)
{
    const std::vector<KeyRow> key = ReadKey(ReadText(options.key), options.key);
    const GradeReport report = Grade(key, ReadText(options.submissions), options.submissions);
    std::vector<std::vector<std::string>> rows{{std::begin(GRADE_COLUMNS), std::end(GRADE_COLUMNS)}};
    int solved = 0;
    for (const GradeRow& row : report.rows) {
        const Variant& v = row.key->variant;
        rows.push_back({v.number, TerminalText(v.student), TerminalText(v.id), ResultName(row.result)});
        solved += row.result == GradeResult::Solved ? 1 : 0;
    }
    PrintOut(Table(rows));
    PrintOut(std::to_string(solved) + " of " + std::to_string(report.rows.size()) + " solved\n");
    if (!options.csv.empty()) {
        WriteWholeFile(PathFromText(options.csv), FormatGradeCsv(report));
    }
    for (const std::string& line : report.unmatched) {
        PrintError(TerminalText(line) + "\n");
    }
    if (!report.unmatched.empty()) {
        PrintError(std::to_string(report.unmatched.size()) + " rows of " + options.submissions +
                   " were not graded\n");
        return 1;
    }
    return 0;
}

int RunIdentify(const IdentifyOptions& options)
{
    const std::vector<KeyRow> key = ReadKey(ReadText(options.key), options.key);
    int unknown = 0;
    for (const std::string& path : options.programs) {
        const std::string hash = Sha256Hex(ReadText(path));
        const auto found =
            std::find_if(key.begin(), key.end(), [&](const KeyRow& row) { return row.sha256 == hash; });
        if (found == key.end()) {
            PrintOut(TerminalText(path) + ": not a variant of this set\n");
            ++unknown;
            continue;
        }
        const Variant& v = found->variant;
        std::string who = v.student.empty() ? "" : ", " + v.student;
        who += v.id.empty() ? "" : " (id " + v.id + ")";
        PrintOut(TerminalText(path + ": variant " + v.number + who) + "\n");
    }
    return unknown == 0 ? 0 : 1;
}

struct CodeOptions {
    std::string set;
    std::string number;
};

struct AddOptions {
    std::string set;
    std::string name;
    std::string id;
    std::string templatePath;
};

int RunCode(const CodeOptions& options)
{
    const KeyRow row = NewAccessCode(PathFromText(options.set), options.number);
    const Variant& v = row.variant;
    PrintOut(
        TerminalText("new access code for " + v.number + (v.student.empty() ? "" : " (" + v.student + ")")) +
        ": " + CodeForPrint(v.code) +
        "\nthe old one no longer signs in; a running server takes the new one "
        "within a few seconds\n");
    return 0;
}

// The set's own architecture, read off its first program, unless a template is given.
fs::path TemplateForSet(const AddOptions& options, const fs::path& set)
{
    if (!options.templatePath.empty()) {
        return PathFromText(options.templatePath);
    }
    const std::vector<KeyRow> key =
        ReadKey(ReadWholeFile(set / "answers.csv"), PathText(set / "answers.csv"));
    const std::string arch =
        key.empty() ? "x64" : ProgramArch(ReadWholeFile(set / key.front().variant.number / "Tamrel1.exe"));
    return ProgramFolder() / (arch.empty() ? "x64" : arch) / "Tamrel1.exe";
}

int RunAdd(const AddOptions& options)
{
    const fs::path set = fs::absolute(PathFromText(options.set));
    const fs::path programPath = TemplateForSet(options, set);
    fs::path layoutPath = programPath;
    layoutPath.replace_extension(".stamp");
    if (!fs::exists(programPath) || !fs::exists(layoutPath)) {
        throw InputError("no template: " + PathText(programPath) + " and " + PathText(layoutPath) +
                         " must both exist (give the template with --template)");
    }
    const std::string program = ReadWholeFile(programPath);
    const StampLayout layout = ReadStampLayout(ReadWholeFile(layoutPath), PathText(layoutPath));
    CheckTemplate(program, Sha256Hex(program), layout, TOOL_VERSION, PathText(programPath));
    const KeyRow row = AddStudent(set, TrimSpaces(options.name), TrimSpaces(options.id), program, layout);
    PrintOut(TerminalText("added " + row.variant.number + " (" + row.variant.student + ")") + ": " +
             PathText(set / row.variant.number / "Tamrel1.exe") +
             "\naccess code: " + CodeForPrint(row.variant.code) +
             "\na running server takes the new student within a few seconds\n");
    return 0;
}

// CLI11's own file check reads the name in the local code page; names here
// are UTF-8 on every platform.
const CLI::Validator EXISTING_FILE(
    [](const std::string& name) {
        std::error_code error;
        return fs::is_regular_file(PathFromText(name), error) ? std::string() : "no such file: " + name;
    },
    "FILE", "FILE");

CLI::App* AddMake(CLI::App& app, MakeOptions& options)
{
    CLI::App* make =
        app.add_subcommand("make", "Make a class set: one Tamrel1.exe per student, and answers.csv");
    auto* count = make->add_option("--count", options.count, "Number of variants (1 to 9999)")
                      ->check(CLI::Range(1, MAX_VARIANTS));
    auto* roster = make->add_option("--roster", options.roster, "A class list (CSV with a header row)")
                       ->check(EXISTING_FILE);
    count->excludes(roster);
    make->add_option("--name-column", options.columns.name, "The roster's column of names, by its header")
        ->needs(roster);
    make->add_option("--id-column", options.columns.id, "The roster's column of ids, by its header")
        ->needs(roster);
    make->add_option("--seed", options.seed, "The same seed makes the same set (up to 18 digits)")
        ->check(CLI::Range(std::uint64_t{0}, MAX_SEED));
    make->add_option("--arch", options.arch, "x64 or x86")
        ->check(CLI::IsMember({"x64", "x86"}))
        ->capture_default_str();
    make->add_option("--template", options.templatePath,
                     "The Tamrel1.exe to stamp (its .stamp file beside it)")
        ->check(EXISTING_FILE);
    make->add_option("--out", options.out, "The folder of the set")->capture_default_str();
    make->add_flag("--force", options.force, "Replace the set already in that folder");
    make->callback([count, roster] {
        if (count->count() == 0 && roster->count() == 0) {
            throw CLI::RequiredError("--count or --roster");
        }
    });
    return make;
}

CLI::App* AddGrade(CLI::App& app, GradeOptions& options)
{
    CLI::App* grade = app.add_subcommand("grade", "Grade the handed-in passwords against the answer key");
    grade->add_option("KEY", options.key, "answers.csv of the set")->required()->check(EXISTING_FILE);
    grade->add_option("SUBMISSIONS", options.submissions, "CSV: a column of ids or numbers, one of passwords")
        ->required()
        ->check(EXISTING_FILE);
    grade->add_option("--csv", options.csv, "Also write the table to this CSV file");
    return grade;
}

CLI::App* AddIdentify(CLI::App& app, IdentifyOptions& options)
{
    CLI::App* identify = app.add_subcommand("identify", "Say which variant of the set each program is");
    identify->add_option("KEY", options.key, "answers.csv of the set")->required()->check(EXISTING_FILE);
    identify->add_option("EXE", options.programs, "Handed-in programs")->required()->check(EXISTING_FILE);
    return identify;
}

CLI::App* AddCode(CLI::App& app, CodeOptions& options)
{
    CLI::App* code =
        app.add_subcommand("code", "Give one student a new access code (the old one stops working)");
    code->add_option("--set", options.set, "The folder of the set")->required();
    code->add_option("NUMBER", options.number, "The student's number or id")->required();
    return code;
}

CLI::App* AddAddStudent(CLI::App& app, AddOptions& options)
{
    CLI::App* add = app.add_subcommand("add", "Add one student to a set: a program and a code of their own");
    add->add_option("--set", options.set, "The folder of the set")->required();
    add->add_option("--name", options.name, "The student's name")->required();
    add->add_option("--id", options.id, "The student's id, where the set has ids");
    add->add_option("--template", options.templatePath,
                    "The Tamrel1.exe to stamp (its .stamp file beside it)")
        ->check(EXISTING_FILE);
    return add;
}

#ifdef TAMREL_CLASS_SERVER
CLI::App* AddServe(CLI::App& app, ServeOptions& options)
{
    CLI::App* serve =
        app.add_subcommand("serve", "Serve a class set: students fetch their programs and hand in");
    serve->add_option("--set", options.set, "The folder of the set (made by make)")->required();
    serve->add_option("--listen", options.listen, "ADDRESS:PORT; 0.0.0.0:PORT opens it to the network")
        ->capture_default_str();
    serve->add_option("--db", options.db, "The results database (default: beside the set, SET.sqlite)");
    serve
        ->add_option("--max-connections-per-address", options.maxConnectionsPerAddress,
                     "Open connections a client address may have (a class behind one address shares it)")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    serve->add_option(
        "--until", options.until,
        "The deadline, \"YYYY-MM-DD HH:MM\" in this machine's time: later hand-ins are marked late");
    return serve;
}
#endif

// CLI11 prints through streams; the text goes on to the console from here.
int ReportParseError(const CLI::App& app, const CLI::ParseError& error)
{
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(error, out, err);
    PrintOut(out.str());
    PrintError(err.str());
    return status;
}

}  // namespace

int RunClassTool(std::vector<std::string> arguments)
{
    CLI::App app{
        "Class sets of Tamrel1.exe, each with its own password; grading; identifying handed-in programs",
        "tamrel-class"};
    app.set_version_flag("--version", TOOL_VERSION);
    app.require_subcommand(1);
    MakeOptions make;
    GradeOptions grade;
    IdentifyOptions identify;
    const CLI::App* makeCommand = AddMake(app, make);
    const CLI::App* gradeCommand = AddGrade(app, grade);
    const CLI::App* identifyCommand = AddIdentify(app, identify);
    CodeOptions code;
    AddOptions add;
    const CLI::App* codeCommand = AddCode(app, code);
    const CLI::App* addCommand = AddAddStudent(app, add);
#ifdef TAMREL_CLASS_SERVER
    ServeOptions serve;
    const CLI::App* serveCommand = AddServe(app, serve);
#endif

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    reversed.pop_back();  // the program's name
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        return ReportParseError(app, error);
    }
    try {
        if (makeCommand->parsed()) {
            return RunMake(make);
        }
        if (gradeCommand->parsed()) {
            return RunGrade(grade);
        }
        if (identifyCommand->parsed()) {
            return RunIdentify(identify);
        }
        if (codeCommand->parsed()) {
            return RunCode(code);
        }
        if (addCommand->parsed()) {
            return RunAdd(add);
        }
#ifdef TAMREL_CLASS_SERVER
        if (serveCommand->parsed()) {
            return Serve(serve);
        }
#endif
    } catch (const std::runtime_error& error) {
        // Refused input, a file that cannot be read or written, a database
        // that cannot be used: each says what and where.
        PrintError(TerminalText(error.what()) + "\n");
    }
    return 1;
}
