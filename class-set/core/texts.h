// Every text that the tool says to a person, in Russian and in English,
// each under an id of its own, so that no message is written twice and a
// new one cannot miss a language. The class server's own texts are in
// class-server/core/texts.h, said by the same means.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

enum class Language { Russian, English };

enum class Text {
    Verbatim,
    // Reading files
    FileMissing,
    FileIsFolder,
    FileDenied,
    CannotWrite,
    FileSystemFault,
    FaultDenied,
    FaultNoSpace,
    FaultReadOnly,
    FaultMissing,
    FileHeld,
    ListNotSet,
    IdLooksLikeFormula,
    NoSetFolder,
    NotASet,
    EmptyNotASet,
    SetWithoutKey,
    ChosenOfSets,
    NoSetBeside,
    NoSetBesideTool,
    SpreadsheetNotCsv,
    QuoteNotClosed,
    FieldCount,
    // Class lists
    NoNamedColumn,
    NoNameColumn,
    ListEmpty,
    NameEmpty,
    IdEmpty,
    IdRepeated,
    IdIsNumberOfLine,
    ControlInCell,
    NameRepeated,
    NoStudents,
    TooManyStudents,
    // The key and the template
    NotAKey,
    NotAKeyRow,
    NotASecret,
    LayoutNoLine,
    LayoutNotNumber,
    NotALayout,
    TemplateVersion,
    TemplateChanged,
    LayoutOutside,
    CodesNotOnce,
    ChecksumMisplaced,
    NoTemplate,
    NoTemplateUnpacked,
    NoStamp,
    NoStampUnpacked,
    TemplateIncomplete,
    TemplateArch,
    NotAFolder,
    SetAlreadyThere,
    KeylessSetThere,
    FolderNotEmpty,
    SetMade,
    SetMadeFromSeed,
    SeedGivesAway,
    // Grading and identifying
    SubmissionsEmpty,
    NoWhoColumn,
    NoPasswordColumn,
    NoSuchStudent,
    SolvedCount,
    SomeWithoutId,
    SomeWithoutEmail,
    ListColumns,
    NoListColumn,
    RowsNotGraded,
    NotAVariant,
    VariantOf,
    IdOf,
    ResultSolved,
    ResultWrong,
    ResultNoAnswer,
    ColumnNumber,
    ColumnStudent,
    ColumnId,
    ColumnEmail,
    ColumnResult,
    ColumnGrade,
    GradeSheet,
    NoXlsx,
    WorkbookFault,
    // The command line
    About,
    Intro,
    ConsoleIntro,
    PressAKey,
    HelpFlag,
    VersionFlag,
    MakeCommand,
    CountOption,
    RosterOption,
    NameColumnOption,
    IdColumnOption,
    SeedOption,
    ArchOption,
    TemplateOption,
    OutOption,
    ForceOption,
    GradeCommand,
    KeyArgument,
    SubmissionsArgument,
    CsvOption,
    XlsxOption,
    PointsOption,
    LatePointsOption,
    GradesPointsOption,
    GradesLatePointsOption,
    GradesCommand,
    GradesCsvOption,
    GradesXlsxOption,
    IdentifyCommand,
    ProgramsArgument,
    ServeCommand,
    SetOption,
    ServeSetOption,
    ListenOption,
    DbOption,
    ConnectionsOption,
    UntilOption,
    WrongPerMinuteOption,
    RequestsOption,
    WindowOption,
    PublicUrlOption,
    TrustProxyOption,
    TokenFileOption,
    AccessLogOption,
    BackupCommand,
    BackupOutOption,
    BackupTokenFileOption,
    RestoreCommand,
    RestoreFileOption,
    RestoreToOption,
    WindowTitle,
    // The class server
    CannotKeepOwner,
    // The room: the board, the student's page, the teacher's pages
    CodeCommand,
    AddCommand,
    NumberArgument,
    NameOption,
    IdOption,
    EmailOption,
    NewCodeGiven,
    StudentAdded,
    NoStudentNumbered,
    AlreadyInSet,
    IdIsNumberOf,
    NoSuchFile,
    FolderClosed,
    NotInRange,
    NotOneOf,
    IsRequired,
    OneOfRequired,
    NotExpected,
    Excludes,
    Requires,
    ValueMissing,
    NotConvertible,
    NeedsCommand,
    UnknownCommand,
    UnknownOption,
    NotANumber,
    LabelUsage,
    LabelOptionsWord,
    LabelCommandWord,
    LabelCommandsWord,
    LabelPositionals,
    LabelOptions,
    LabelCommands,
    LabelRequired,
    LabelExcludes,
    LabelNeeds,
    LabelText,
    LabelNumber,
    ArgumentKey,
    ArgumentSubmissions,
    ArgumentPrograms,
    ArgumentNumber,
    ArgumentSet,
    CommandLineFault,
    SeeHelp,
    FlagsOfTheCourse,
    // The students' reports
    ReportPointsOption,
    GradesReportPointsOption,
    ReportsCommand,
    ReportsOutOption,
    ReportTypesOption,
    ReportMbOption,
    ReportsGbOption,
    ReportMbPerStudentOption,
    ReportsBeforeSolveOption,
    Count  // not a text: how many there are
};

// Which of a counted noun's forms a number takes: one/few/many in Russian
// (1 строка, 2 строки, 5 строк, 21 строка), one/many in English.
enum class PluralForm { One, Few, Many };
PluralForm PluralOf(Language language, long long number);

// A text as its table holds it, in both languages.
struct Wording {
    std::string_view russian;
    std::string_view english;
};

const Wording& WordingOf(Text text);

// A table of texts is a list of these in the order of its ids, each entry
// checked against its place when it is looked up.
template <typename Id>
struct TextEntry {
    constexpr TextEntry(Id of, std::string_view russian, std::string_view english)
        : id(of)
        , wording{russian, english}
    {
    }
    Id id;
    Wording wording;
};

template <typename Id, std::size_t N>
const Wording& WordingIn(const std::array<TextEntry<Id>, N>& table, Id id)
{
    const TextEntry<Id>& entry = table.at(static_cast<std::size_t>(id));
    if (entry.id != id) {
        throw std::logic_error("the table of texts is out of order");
    }
    return entry.wording;
}

// A text of any table: an id of the set's (Text) or of another table whose
// WordingOf gives its wording (the server's), taken as the id is written.
class TextRef {
public:
    template <typename Id>
    requires requires(Id id)
    {
        {
            WordingOf(id)
            } -> std::same_as<const Wording&>;
    }
    // cppcheck-suppress noExplicitConstructor
    TextRef(Id id)
        : wording_(&WordingOf(id))
    {
    }
    const Wording& Of() const { return *wording_; }
    friend bool operator==(const TextRef&, const TextRef&) = default;

private:
    const Wording* wording_;
};

std::string_view TextOf(TextRef text, Language language);

// The text with {N} replaced by the N-th argument and {N:one|few|many}
// ({N:one|many} in English) by the form that the N-th argument, a number,
// takes.
std::string Say(Language language, TextRef text, const std::vector<std::string>& arguments = {});

// A text to say later, in whatever language the reader has.
struct Notice {
    std::string place;  // "FILE:LINE: ", the same in every language
    TextRef text = Text::Verbatim;
    std::vector<std::string> arguments;

    std::string In(Language language) const;
};

// A refusal said in the reader's language; what() is the English, for logs.
struct SaidError : std::runtime_error {
    explicit SaidError(Notice said)
        : std::runtime_error(said.In(Language::English))
        , message(std::move(said))
    {
    }
    // A text that is the same in every language.
    explicit SaidError(const std::string& text)
        : SaidError(Notice{"", Text::Verbatim, {text}})
    {
    }
    Notice message;
};
