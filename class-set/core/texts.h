// Every text that the tool says to a person, in Russian and in English,
// each under an id of its own, so that no message is written twice and a
// new one cannot miss a language.
#pragma once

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
    NoSetFolder,
    NotASet,
    EmptyNotASet,
    SetWithoutKey,
    NoSetBeside,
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
    NameRepeated,
    NoStudents,
    TooManyStudents,
    // The key and the template
    NotAKey,
    NotAKeyRow,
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
    TemplateIncomplete,
    TemplateArch,
    NotAFolder,
    SetAlreadyThere,
    KeylessSetThere,
    FolderNotEmpty,
    SetMade,
    // Grading and identifying
    SubmissionsEmpty,
    NoWhoColumn,
    NoPasswordColumn,
    NoSuchStudent,
    SolvedCount,
    SolvedLateCount,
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
    ColumnAttempts,
    ColumnSolvedAt,
    ColumnLate,
    Yes,
    No,
    GradeSheet,
    GradesHeading,
    HeadingDeadline,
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
    GradesCommand,
    GradesCsvOption,
    GradesXlsxOption,
    GradesHeld,
    NoDatabase,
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
    WindowOption,
    WindowTitle,
    // The class server
    ServingAt,
    TeacherPageAt,
    TeacherTokenIs,
    DatabaseIs,
    StudentsOpen,
    OrAlso,
    StudentsCannotReach,
    StudentsCannotReachHere,
    CtrlCStops,
    ServerStopped,
    GradesWrittenTo,
    GradesNotWritten,
    KeyChanged,
    KeyOfAnotherSet,
    KeyNotTaken,
    NotRecorded,
    SessionsNotDeleted,
    MoreLikeIt,
    ListenWants,
    UntilWants,
    CannotListen,
    KeyWithoutCodes,
    NotTheKeysProgram,
    KeyListsNone,
    DatabaseLocked,
    DatabaseUnusable,
    DatabaseOfAnotherProgram,
    DatabaseVersion,
    DatabaseOfAnotherSet,
    DatabaseFault,
    // The class server's answers, on its pages
    BadSignIn,
    HandedInRight,
    HandedInWrong,
    HandInsLimited,
    SignInsLimited,
    AlreadySolved,
    StaleForm,
    FormRepeated,
    BadToken,
    // The room: the board, the student's page, the teacher's pages
    StateNotStarted,
    StateDownloaded,
    StateTrying,
    StateStuck,
    StateSolved,
    StateLate,
    MarkSignedIn,
    MarkWrongTries,
    MarkLimited,
    MarkBorrowed,
    MarkLent,
    TimeLeft,
    TimeLeftUnderMinute,
    DeadlinePassedShort,
    BoardLink,
    DetailedTable,
    ColumnState,
    ForThePc,
    UnknownPublisher,
    OnLinuxOrMac,
    DeadlinePassedAt,
    BorrowedFrom,
    LentHeading,
    SignInFailuresHeading,
    SignInFailuresCount,
    ColumnAddress,
    ColumnBorrowed,
    ConfirmNewCodeHeading,
    ConfirmNewCode,
    ConfirmNewCodeYes,
    Cancel,
    GiveNewCodeLink,
    StudentSessionEnded,
    TeacherSessionEnded,
    PrintSlip,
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
    NoSuchFile,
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
    Count  // not a text: how many there are
};

// Which of a counted noun's forms a number takes: one/few/many in Russian
// (1 строка, 2 строки, 5 строк, 21 строка), one/many in English.
enum class PluralForm { One, Few, Many };
PluralForm PluralOf(Language language, long long number);

std::string_view TextOf(Text text, Language language);

// The text with {N} replaced by the N-th argument and {N:one|few|many}
// ({N:one|many} in English) by the form that the N-th argument, a number,
// takes.
std::string Say(Language language, Text text, const std::vector<std::string>& arguments = {});

// A text to say later, in whatever language the reader has.
struct Notice {
    std::string place;  // "FILE:LINE: ", the same in every language
    Text text = Text::Verbatim;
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
