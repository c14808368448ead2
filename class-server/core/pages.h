// The class server's pages, in Russian or English: plain HTML, no script,
// readable on a phone and on a projector. Every value is escaped here.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "class-set/core/grade_table.h"
#include "reports.h"

#include "class-server/core/texts.h"

// Russian unless the browser asks for English before Russian.
Language ChooseLanguage(std::string_view acceptLanguage);

// A student's report as the teacher's table shows it: the current one's.
enum class ReportMark { None, HandedIn, Late, Accepted, Returned };
ReportMark ReportMarkOf(const Report& current);
std::string ReportMarkWord(Language language, ReportMark mark);
// "accepted": the grade files' value, for a course platform.
const char* ReportMarkName(ReportMark mark);
// Megabytes with a tenth below ten: "0,3", "7,5", "341" (in English "0.3").
std::string MegabytesText(Language language, std::int64_t bytes);

// What a student, or the teacher's table, shows of one student.
struct StudentState {
    std::string number;
    std::string student;
    std::string id;
    std::string email;
    std::int64_t downloadedAt = 0;  // seconds since 1970, 0 for never
    int attempts = 0;
    std::int64_t solvedAt = 0;
    bool late = false;  // solved after the deadline
    bool signedIn = false;  // has signed in, on any device, at any time
    std::int64_t waitSeconds = 0;  // limited now: hand-ins or sign-ins wait so long
    std::string borrowedFrom = {};  // "102 — Щукин Пётр": whose password they last handed in
    std::string lentTo = {};  // who last handed in this student's password
    ReportMark report = ReportMark::None;
    std::int64_t reportAt = 0;  // when the current report was handed in, 0 for none
};

// What the board shows of a student, by colour and by word.
enum class RoomState { NotStarted, Downloaded, Trying, Stuck, Solved, Late };
// Wrong hand-ins after which a student who has not solved it is stuck.
inline constexpr int STUCK_AFTER_WRONG = 8;
RoomState RoomStateOf(const StudentState& state);

// One hand-in as the teacher sees it.
struct Attempt {
    std::int64_t at = 0;
    std::string typed;
    bool right = false;
    bool late = false;
    std::string borrowedFrom = {};  // "102 — Щукин Пётр" where it was another's password
    std::int64_t id = 0;  // its place among all hand-ins, for the next page
};

struct Downloads {
    std::int64_t count = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// Another student's hand-in of this student's password.
struct Lending {
    std::int64_t at = 0;
    std::string who;  // "101 — Ёлкина Алёна"
};

struct SignInFailure {
    std::int64_t at = 0;
    std::string address;
};

// Everything the teacher's page of one student shows, bounded whatever
// the student's history: a page of hand-ins, the downloads as counts.
struct StudentRecord {
    StudentState state;
    std::vector<Attempt> attempts;  // newest first
    bool olderAttempts = false;  // more before the last of them
    bool newestAttempts = true;  // the first page
    Downloads downloads;
    std::vector<Lending> lentTo;
    std::vector<std::int64_t> held;  // right passwords the limit held back, oldest first
    std::vector<SignInFailure> signInFailures;  // the recent ones, oldest first
    int signInFailuresCount = 0;
    std::vector<Report> reports = {};  // newest, the current one, first
};

// A message on a student's page, and how it looks.
enum class Tone { Plain, Right, Wrong };
struct Said {
    std::string text;
    Tone tone = Tone::Plain;
};

// Where the students open the server: a URL in the classroom network, or
// none where the server listens on this machine only.
struct ClassAddress {
    std::string url;  // http://192.168.1.10:8080/
    std::vector<std::string> others;  // the machine's other addresses
    bool loopbackOnly = false;
    std::string listen;  // what the server was told, for the advice
    bool window = false;  // started by serve.cmd: the advice names serve-class.cmd
};

// What the hand-in form may take now.
struct HandInState {
    int limit = 0;  // wrong ones a minute
    int wrongLeft = 0;
    std::int64_t waitSeconds = 0;  // until the next wrong one is taken
    std::int64_t deadline = 0;  // 0 for none
    std::int64_t now = 0;
};

std::string SignInPage(Language language, std::string_view message, std::string_view who = "");
// The report's form and what was handed in, on the student's page.
struct ReportsShown {
    bool open = false;  // the form is shown
    std::size_t files = 0;  // a hand-in's at most
    std::size_t megabytes = 0;  // a file's at most
    std::string types;  // "pdf, docx, …"
    std::vector<Report> reports;  // newest, the current one, first
    std::int64_t share = 0;  // the student's room for reports, in bytes
    std::int64_t shareUsed = 0;  // what their reports take of it
};
std::string StudentPage(Language language, const StudentState& state, std::string_view csrf,
                        std::string_view nonce, const Said& message, const HandInState& handIn,
                        const ReportsShown& reports = {});
std::string TeacherSignInPage(Language language, std::string_view message);
// The board: every student a tile that the viewport sizes, with the class
// address and the time left. The wall's (the projector's) and the room's
// public one show numbers and states only; the detailed one, for the
// teacher's own screen, names the students and marks who is stuck, whose
// password was handed in and who waits.
enum class Board { Public, Wall, Detailed };
std::string BoardPage(Language language, const std::vector<StudentState>& rows, const ClassAddress& address,
                      std::int64_t deadline, std::int64_t now, Board board);
// A deadline's form that was not taken: what was typed, and why.
struct DeadlineForm {
    std::string typed;
    std::string refusal;  // beside the field
    std::int64_t past = 0;  // a deadline already past, taken once confirmed
};
std::string TeacherPage(Language language, const std::vector<StudentState>& rows, std::string_view csrf,
                        bool scoreboard, const ClassAddress& address, std::int64_t deadline,
                        const DeadlineForm& form = {});
// With a link to give the student a new code; `newCode`, where one was
// just given, is shown once.
std::string AttemptsPage(Language language, const StudentRecord& record, std::string_view newCode = "",
                         std::string_view csrf = "");
// The second step of a new code, a page of its own.
std::string ConfirmNewCodePage(Language language, const StudentState& state, std::string_view csrf);
std::string JoinPage(Language language, const ClassAddress& address);
// A request of the wrong method: what the address takes, and a way back.
std::string WrongMethodPage(Language language, bool postOnly, std::string_view back);
// A change that could not be written (a full disk, say): nothing was recorded.
std::string UnrecordedPage(Language language);

struct Slip {
    std::string number;
    std::string student;
    std::string id;
    std::string code;
};
std::string SlipsPage(Language language, const std::vector<Slip>& slips, const ClassAddress& address);
std::string ScoreboardPage(Language language, const std::vector<StudentState>& rows, bool open,
                           const ClassAddress& address, std::int64_t deadline, std::int64_t now);

// What the grade files say besides the students' rows.
struct GradeSettings {
    Language language = Language::Russian;
    std::int64_t deadline = 0;  // 0 for none, and then no late column
    GradePoints points = {};
    std::string set = {};  // the set's name, in the title
    std::int64_t started = 0;  // when a server first served the set: the lesson's date
};

// The grades as tamrel-class grade writes them (number, student, id,
// result, e-mail where there are any, grade), and what the server knows
// more: attempts, when solved, late where there is a deadline, whose
// password was handed in, and the report's state and time; a title
// with the set, the date and the deadline.
GradeTable GradesOf(const std::vector<StudentState>& rows, const GradeSettings& settings);
std::vector<GradeEntry> GradeEntriesOf(const std::vector<StudentState>& rows);
// "решили 25 из 30", and ", из них 3 после срока" where any were late.
std::string SolvedSummary(Language language, const std::vector<StudentState>& rows);

// Solved first (earliest first), then the others by number: the order of
// the teacher's table and the scoreboard.
std::vector<StudentState> SolvedFirst(std::vector<StudentState> rows);

// Where the server is reached under a path ("/tamrel/7b", behind a proxy
// that serves several courses; empty at the root): every link, form,
// asset and redirect goes under it. Set once, before anything is served.
void SetPathPrefix(std::string prefix);
const std::string& PathPrefix();
// A request's path as the routes name it: the path below the prefix; none
// where it is not under the prefix (the prefix itself neither).
std::optional<std::string> PathBelowPrefix(const std::string& path);

// The one style sheet of every page (no inline style: the policy forbids it).
const std::string& StyleSheet();
// Its address in the pages, which names its version: a browser keeps it
// for ever, and a new sheet is a new address.
const std::string& StyleSheetUrl();
// The one script: it refreshes a page's live parts (no inline script either).
const std::string& RefreshScript();
// The pages' icon, an SVG: a browser asks for one on every page.
const std::string& Favicon();

// The time in this machine's time zone, with the zone named
// ("2026-12-22 12:19 MSK").
std::string FormatTime(std::int64_t secondsSince1970);
// The same with seconds, for times compared with the deadline.
std::string FormatSeconds(std::int64_t secondsSince1970);
// Broken down in this machine's time zone; none where it cannot be.
std::optional<std::tm> LocalTimeOf(std::int64_t secondsSince1970);
// In the local time with its offset, as the combined log format writes it:
// "[10/Oct/2000:13:55:36 +0300]".
std::string FormatLogTime(std::int64_t secondsSince1970);
// A date and time in this machine's time zone as a teacher types it,
// seconds optional: "2026-12-25 14:30" (or with a T, as a browser's
// picker sends it), "25.12.2026 14:30", or "14:30" for today, the day of
// `now`; 0 where it is none of these.
std::int64_t ParseLocalTime(std::string_view text, std::int64_t now);
