#include "pages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <regex>

#include "access.h"
#include "class-set/core/class_set.h"
#include "class-set/core/csv.h"
#include "class-set/core/grade.h"
#include "class-set/core/plan.h"
#include "class-set/core/text.h"

namespace {

// The tables below fill this by position, and every field is a const char*, so two swapped entries
// still compile and merely show the wrong words. A field added or moved here needs the same change
// at the same place in both tables. An entry left out at the end would be a null pointer. The
// texts are plain, not HTML.
struct Texts {
    const char* lang;
    const char* title;
    const char* signInHeading;
    const char* who;
    const char* code;
    const char* signIn;
    const char* signOut;
    const char* download;
    const char* downloaded;
    // For a download that has not happened; notYet below is its counterpart for solving. The two
    // read alike in both languages today but are separate entries, so one can be reworded without
    // touching the other.
    const char* never;
    const char* attempts;
    const char* solved;
    const char* notYet;
    const char* handIn;
    const char* password;
    const char* send;
    const char* limit;  // {} for the limit, followed by the number left
    const char* teacher;
    const char* token;
    const char* number;
    const char* student;
    const char* id;
    const char* exportCsv;
    const char* exportXlsx;
    const char* slips;
    const char* scoreboard;
    const char* scoreboardOn;
    const char* scoreboardOff;
    const char* scoreboardClosed;
    const char* slipText;
    const char* unrecordedHeading;
    const char* unrecorded;
    const char* steps;  // what to do, as the student's page says it
    const char* solvedBanner;  // followed by the time
    const char* waitWrong;  // {} for the seconds
    const char* late;
    const char* deadline;
    const char* noDeadline;
    const char* setDeadline;
    // Holds two {}: first how many have downloaded, then how many students there are. Filled puts
    // the values in by order, so a translation has to keep the two in this order.
    const char* downloadedOf;
    const char* classAddress;
    const char* loopbackOnly;  // {} for the --listen advice
    const char* loopbackOnlyWindow;  // {} for the address; serve-class.cmd named
    const char* joinHeading;
    const char* joinText;
    const char* attemptsHeading;
    const char* time;
    const char* typed;
    const char* right;
    const char* wrong;
    const char* downloads;
    const char* none;
    const char* signOutTeacher;
    const char* refreshNote;
    const char* qrAlt;
    const char* newCodeIs;
    const char* oldCodeGone;
};

// Entries follow the field order of Texts. Neighbouring literals with no comma between them are
// one entry, as in the long instructions, so a comma lost between two entries would join them and
// shift all that follow by one field.
const Texts RUSSIAN = {
    "ru",
    "Tamrel1 — задание",
    "Вход для ученика",
    "Номер или ID",
    "Код доступа",
    "Войти",
    "Выйти",
    "Скачать мою программу для Windows (Tamrel1.zip)",
    "Скачано",
    "ещё нет",
    "Попыток",
    "Решено",
    "ещё нет",
    "Сдать пароль",
    "Пароль",
    "Отправить",
    "Не больше {} неверных попыток в минуту. Осталось сейчас: ",
    "Учитель",
    "Токен учителя",
    "Номер",
    "Ученик",
    "ID",
    "Оценки (CSV, для Moodle)",
    "Оценки (Excel)",
    "Листки с кодами",
    "Табло",
    "Открыть табло",
    "Закрыть табло",
    "Табло закрыто.",
    "Зайдите на страницу и введите номер и код:",
    "Не записано",
    "Результат не удалось записать. Скажите об этом учителю и попробуйте ещё раз позже.",
    "Что делать: 1) скачайте свою программу на компьютер с Windows; 2) распакуйте архив и "
    "запустите Tamrel1.exe; 3) найдите пароль: пять символов, которые программа принимает; "
    "4) отправьте его в форме ниже.",
    "Решено: ",
    "Слишком много неверных попыток: подождите {} с.",
    "после срока",
    "Срок сдачи",
    "не задан",
    "Задать срок",
    "скачали {} из {}",
    "Адрес для учеников",
    "Сервер слушает только этот компьютер ({}): ученики его не откроют. Запустите его с "
    "--listen 0.0.0.0:ПОРТ, чтобы открыть его классу.",
    "Сервер слушает только этот компьютер ({}): ученики его не откроют. Чтобы открыть его классу, "
    "закройте окно сервера и запустите serve-class.cmd.",
    "Подключитесь к заданию",
    "Откройте в браузере этот адрес (или наведите камеру телефона на код) и войдите "
    "с номером и кодом со своего листка:",
    "Попытки",
    "Время",
    "Введено",
    "верно",
    "неверно",
    "Скачивания",
    "нет",
    "Выйти",
    "Страница обновляется сама каждые 20 с.",
    "QR-код адреса",
    "Новый код:",
    "Старый больше не работает; запишите новый на листок."};

// Besides holding the words, this object's address tells the language: LanguageOf compares against
// it. A page therefore has to pass on the reference that TextsFor gave, since a copy of this table
// would be taken for Russian.
const Texts ENGLISH = {"en",
                       "Tamrel1 — assignment",
                       "Student sign-in",
                       "Number or ID",
                       "Access code",
                       "Sign in",
                       "Sign out",
                       "Download my program for Windows (Tamrel1.zip)",
                       "Downloaded",
                       "not yet",
                       "Attempts",
                       "Solved",
                       "not yet",
                       "Hand in the password",
                       "Password",
                       "Send",
                       "At most {} wrong attempts a minute. Left now: ",
                       "Teacher",
                       "Teacher's token",
                       "Number",
                       "Student",
                       "ID",
                       "Grades (CSV, for Moodle)",
                       "Grades (Excel)",
                       "Access-code slips",
                       "Scoreboard",
                       "Open the scoreboard",
                       "Close the scoreboard",
                       "The scoreboard is closed.",
                       "Open this page and enter your number and code:",
                       "Not recorded",
                       "The result could not be recorded. Tell the teacher, and try again later.",
                       "What to do: 1) download your program to a Windows PC; 2) unzip it and run "
                       "Tamrel1.exe; 3) find the password: the five characters that the program accepts; "
                       "4) send it with the form below.",
                       "Solved: ",
                       "Too many wrong attempts: wait {} s.",
                       "late",
                       "Deadline",
                       "none",
                       "Set the deadline",
                       "{} of {} downloaded",
                       "Address for the students",
                       "The server listens on this machine only ({}): students cannot open it. Start it with "
                       "--listen 0.0.0.0:PORT to open it to the class.",
                       "The server listens on this machine only ({}): students cannot open it. To open it to "
                       "the class, close the server's window and start serve-class.cmd.",
                       "Join the assignment",
                       "Open this address in a browser (or point a phone's camera at the code) and sign in "
                       "with the number and code on your slip:",
                       "Attempts",
                       "Time",
                       "Typed",
                       "right",
                       "wrong",
                       "Downloads",
                       "none",
                       "Sign out",
                       "This page refreshes itself every 20 s.",
                       "QR code of the address",
                       "The new code:",
                       "The old one no longer works; write the new one on the slip."};

// Feeds both the meta refresh for browsers without script and the interval in RefreshScript. The
// refreshNote texts spell out 20 s themselves in both languages, so they have to be changed
// together with this number.
constexpr int REFRESH_SECONDS = 20;

// Gives a reference to one of the two static tables, so it may be kept for as long as the program
// runs. A language other than English falls to Russian.
const Texts& TextsFor(Language language)
{
    return language == Language::English ? ENGLISH : RUSSIAN;
}

// A text with {} filled in, in order.
std::string Filled(std::string_view text, std::initializer_list<std::string> values)
{
    // Filled("{} of {} downloaded", {"3", "30"}) gives "3 of 30 downloaded". The text is read once
    // from left to right and a value is copied in whole, so a {} inside a value is not filled
    // again. When the values run out, a remaining {} stays as it is; surplus values are dropped.
    // Nothing is escaped here, so callers escape the result where a value may hold markup.
    std::string out;
    auto value = values.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "{}" && value != values.end()) {
            out += *value++;
            // Steps over the closing brace; the loop's own increment steps over the opening one.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The way back from a table to its language, by address and not by content. Page needs it because
// it receives the texts alone but has to call Say for the refresh messages.
Language LanguageOf(const Texts& t)
{
    return &t == &ENGLISH ? Language::English : Language::Russian;
}

// How a page left open on a projector or the teacher's screen stays
// current. Live: /refresh.js fetches it again every 20 s and replaces its
// parts marked data-live, so that a form and what is typed in it stay,
// and says so when the server cannot be reached; a page whose parts are
// no more (the scoreboard opened) is loaded anew. Without script the page
// reloads itself. No page refreshes by a meta refresh where script runs:
// a person reading it could not stop it.
enum class Refresh { None, Live };

// `from`: where a live page is fetched again, where it is not its own
// address (a refused form's page answers a POST).
std::string Page(const Texts& t, std::string_view body, Refresh refresh = Refresh::None,
                 const char* mainClass = nullptr, std::string_view from = "")
{
    // Used just for a live page, and there inside noscript: where script runs, the browser ignores
    // it and /refresh.js does the work, so a half-filled form is not lost to a reload.
    const std::string reload =
        "<meta http-equiv=\"refresh\" content=\"" + std::to_string(REFRESH_SECONDS) + "\">";
    std::string page = "<!doctype html>\n<html lang=\"";
    page += t.lang;
    page += "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
            "initial-scale=1\">";
    if (refresh == Refresh::Live) {
        page += "<noscript>" + reload + "</noscript><script src=\"" + PathPrefix() +
            "/refresh.js\" defer></script>";
    }
    page += "<title>";
    page += EscapeHtml(t.title);
    page += "</title><link rel=\"stylesheet\" href=\"" + PathPrefix() + StyleSheetUrl() +
        "\"><link rel=\"icon\" href=\"" + PathPrefix() + "/favicon.svg\" type=\"image/svg+xml\"></head>\n";
    // The class goes on body and on main alike, with its leading space included, because the style
    // sheet has rules for both, such as body.board and main.board. Without a class this is empty
    // and both tags stay bare.
    const std::string classed = mainClass != nullptr ? std::string(" class=\"") + mainClass + "\"" : "";
    page += "<body" + classed;
    // The script reads this attribute before it falls back to the page's own address. `from` is a
    // path without the prefix, which is added here.
    if (!from.empty()) {
        page += " data-refresh=\"" + EscapeHtml(PathPrefix() + std::string(from)) + "\"";
    }
    page += "><main" + classed + ">\n";
    // The body goes in as it is. Whatever came from a student, a form or a file name must have
    // been escaped by the caller before this point.
    page += body;
    if (refresh == Refresh::Live) {
        const Language language = LanguageOf(t);
        // Say is given "{}" as the value of its own placeholder, so a {} is still in the attribute
        // when the page is sent. The script puts the time of the first failure or the status code
        // there. The paragraph starts empty, and the style sheet hides it while it is.
        page += "<p id=\"refresh-status\" role=\"status\" data-unreachable=\"" +
            EscapeHtml(Say(language, ServerText::ServerUnreachable, {"{}"})) + "\" data-failed=\"" +
            EscapeHtml(Say(language, ServerText::RefreshFailed, {"{}"})) + "\"></p>\n";
    }
    page += "</main></body></html>\n";
    return page;
}

// An empty message gives no paragraph at all, so callers can pass on what they have without a
// test. A wrong answer gets the role alert, which screen readers announce at once, and the other
// tones get status. The text is escaped here, so it must come in plain.
std::string Message(std::string_view message, Tone tone = Tone::Plain)
{
    // Indexed by the value of Tone, so its order has to follow that enum: plain, right, wrong.
    static const char* const CLASS_OF[] = {"message", "message right", "message wrong"};
    return message.empty() ? std::string()
                           : std::string("<p class=\"") + CLASS_OF[static_cast<int>(tone)] + "\" role=\"" +
            (tone == Tone::Wrong ? "alert" : "status") + "\">" + EscapeHtml(message) + "</p>\n";
}

// Escapes after the arguments have been filled in, so names and comments go in as they are. An
// argument escaped beforehand would show its entities to the reader.
std::string Escaped(Language language, TextRef text, const std::vector<std::string>& arguments = {})
{
    return EscapeHtml(Say(language, text, arguments));
}

// A phone's keyboard changes nothing of what is typed in a field so marked.
constexpr const char* AS_TYPED = " autocapitalize=\"off\" autocorrect=\"off\" spellcheck=\"false\"";

// One labelled input that must be filled in, of at most 64 characters, with the browser's own
// completion off. The label and the value are escaped; name, type and attributes go in as they are
// and so have to be constants. `attributes` starts with a space of its own, as AS_TYPED does,
// because none is added before it.
std::string Field(const char* label, const char* name, const char* type, std::string_view value = "",
                  const char* attributes = "")
{
    std::string html = "<label>";
    html += EscapeHtml(label);
    html += " <input name=\"";
    html += name;
    html += "\" type=\"";
    html += type;
    html += "\"";
    if (!value.empty()) {
        html += " value=\"" + EscapeHtml(value) + "\"";
    }
    html += " required maxlength=\"64\" autocomplete=\"off\"";
    html += attributes;
    html += "></label>\n";
    return html;
}

// The value is escaped and the name is not, so the name has to be a constant.
std::string Hidden(const char* name, std::string_view value)
{
    return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + EscapeHtml(value) + "\">\n";
}

// Escapes its text, so it takes the result of Say and not of Escaped, which would be escaped
// twice.
std::string Button(std::string_view text)
{
    return "<button type=\"submit\">" + EscapeHtml(text) + "</button>";
}

// A time of 0 stands for "has not happened" throughout these pages. Neither result is escaped, so
// `otherwise` has to be a text of our own.
std::string WhenOr(std::int64_t at, const char* otherwise)
{
    return at == 0 ? std::string(otherwise) : FormatTime(at);
}

// The cell of the teacher's table: a dash while unsolved, else the time to the second. The nowrap
// span keeps the time in one piece in a column whose cells may wrap, so that a break can fall
// before the note of lateness but not inside the time.
std::string SolvedCell(const Texts& t, const StudentState& s)
{
    return (s.solvedAt == 0 ? std::string("—")
                            : "<span class=\"nowrap\">" + FormatSeconds(s.solvedAt) + "</span>") +
        (s.late ? " (" + EscapeHtml(t.late) + ")" : "");
}

// The address for the students, its QR code, and the other addresses; or
// why there is none.
std::string AddressBlock(const Texts& t, const ClassAddress& address, const char* qrClass)
{
    // No link and no QR code in this case: an address that answers on this machine alone is of no
    // use to a phone. The advice differs by how the server was started, the wording for a window
    // naming the command file and the other the option.
    if (address.loopbackOnly) {
        const char* advice = address.window ? t.loopbackOnlyWindow : t.loopbackOnly;
        return "<p class=\"warning\">" + EscapeHtml(Filled(advice, {address.listen})) + "</p>\n";
    }
    std::string html = "<p class=\"address\"><a href=\"" + EscapeHtml(address.url) + "\">" +
        EscapeHtml(address.url) + "</a></p>\n";
    html += std::string("<img class=\"") + qrClass + "\" src=\"" + PathPrefix() + "/qr.svg\" alt=\"" +
        EscapeHtml(t.qrAlt) + "\">\n";
    for (const std::string& other : address.others) {
        html += "<p class=\"other\">" + EscapeHtml(other) + "</p>\n";
    }
    return html;
}

// The line of totals that the boards and the teacher's table share. The last figure counts whoever
// has handed in a report in whatever state, so one that was returned still counts. It is not
// escaped again by callers, being HTML already.
std::string Counted(Language language, const std::vector<StudentState>& rows)
{
    const Texts& t = TextsFor(language);
    const auto downloaded =
        std::count_if(rows.begin(), rows.end(), [](const StudentState& s) { return s.downloadedAt != 0; });
    const auto reported = std::count_if(rows.begin(), rows.end(),
                                        [](const StudentState& s) { return s.report != ReportMark::None; });
    return "<p class=\"counts\"><strong id=\"solved-count\">" + EscapeHtml(SolvedSummary(language, rows)) +
        "</strong> · <span id=\"downloaded-count\">" +
        EscapeHtml(Filled(t.downloadedOf, {std::to_string(downloaded), std::to_string(rows.size())})) +
        "</span> · <span id=\"reports-count\">" +
        Escaped(language, ServerText::ReportsCount, {std::to_string(reported), std::to_string(rows.size())}) +
        "</span></p>\n";
}

// The state's word and the class of its colour.
struct StateLook {
    ServerText word;
    const char* css;
};
// Indexed by the value of RoomState, so the entries have to stand in that enum's order. The css
// names are rules of BASE_STYLE, and the same look serves the tiles, the rows of the table and the
// student's record.
constexpr StateLook STATE_LOOKS[] = {
    {ServerText::StateNotStarted, "st-none"}, {ServerText::StateDownloaded, "st-downloaded"},
    {ServerText::StateTrying, "st-trying"},   {ServerText::StateStuck, "st-stuck"},
    {ServerText::StateSolved, "st-solved"},   {ServerText::StateLate, "st-late"},
};

const StateLook& LookOf(RoomState state)
{
    return STATE_LOOKS[static_cast<int>(state)];
}

// What the teacher should notice about a student, beside the state: each
// mark a short phrase.
std::vector<std::string> MarksOf(Language language, const StudentState& s)
{
    // The marks come out as plain text in a fixed order, and callers escape them once joined. They
    // are independent of one another, so a student can have several: one who has tried often and
    // must wait gets both the count and the seconds.
    std::vector<std::string> marks;
    // Being signed in is worth a word just while nothing further has happened; after a download or
    // a solution the state itself says more.
    if (s.signedIn && s.downloadedAt == 0 && s.solvedAt == 0) {
        marks.push_back(Say(language, ServerText::MarkSignedIn));
    }
    // While the task is unsolved the attempts counted are wrong ones, so the number can be shown
    // as such. Once solved the mark goes, however many tries it took.
    if (s.solvedAt == 0 && s.attempts >= STUCK_AFTER_WRONG) {
        marks.push_back(Say(language, ServerText::MarkWrongTries, {std::to_string(s.attempts)}));
    }
    if (s.waitSeconds > 0) {
        marks.push_back(Say(language, ServerText::MarkLimited, {std::to_string(s.waitSeconds)}));
    }
    if (!s.borrowedFrom.empty()) {
        marks.push_back(Say(language, ServerText::MarkBorrowed, {s.borrowedFrom}));
    }
    if (!s.lentTo.empty()) {
        marks.push_back(Say(language, ServerText::MarkLent, {s.lentTo}));
    }
    return marks;
}

// The separator is put in when something is already there, so a list of one gets none and an empty
// list gives an empty string.
std::string Joined(const std::vector<std::string>& parts, std::string_view between)
{
    std::string out;
    for (const std::string& part : parts) {
        out += (out.empty() ? "" : std::string(between)) + part;
    }
    return out;
}

// "осталось 12 мин", counted up to the next whole minute, or "срок прошёл в
// 14:30"; empty without a deadline.
std::string TimeLeft(Language language, std::int64_t deadline, std::int64_t now)
{
    // 0 is "no deadline" here and not the start of 1970; without this test it would be shown as
    // long passed.
    if (deadline == 0) {
        return {};
    }
    // Positions 11 to 15 of FormatTime's text are the hour and minute: "2026-12-25 14:30 MSK"
    // gives "14:30". A change to that format has to be matched here.
    if (deadline <= now) {
        // The hour and minute: the day is the lesson's.
        return Say(language, ServerText::DeadlinePassedShort, {FormatTime(deadline).substr(11, 5)});
    }
    // Whole minutes by integer division: 150 s left gives 2. Less than 60 s gives 0, for which
    // there is a text of its own without a number.
    const std::int64_t minutes = (deadline - now) / 60;
    return minutes == 0 ? Say(language, ServerText::TimeLeftUnderMinute)
                        : Say(language, ServerText::TimeLeft, {std::to_string(minutes)});
}

// Columns and rows of the board's grid: as square as an area of tiles of
// that shape allows, so that a class of any size fills the screen. The
// wall's tiles hold a number and a word: a square area, so that they fit
// a 4:3 screen in type that the back of the room reads.
constexpr int MAX_GRID = 16;
std::pair<int, int> GridOf(std::size_t students, double shape)
{
    // Widens the grid until columns squared reaches shape times students, then takes as many rows
    // as hold them. For 30 students and a shape of 1.5 the target is 45, so 7 columns (49), and
    // (30 + 6) / 7 = 5 rows. With a shape of 1.0 it is 6 columns and 5 rows.
    int columns = 1;
    while (columns < MAX_GRID &&
           static_cast<double>(columns * columns) < shape * static_cast<double>(students)) {
        ++columns;
    }
    // Division rounded up, so that a last row that is not full still counts. The clamp turns the 0
    // rows of an empty class into 1 and stops at MAX_GRID, because GridRules writes no class
    // beyond that number.
    const auto rows = static_cast<int>((students + static_cast<std::size_t>(columns) - 1) /
                                       static_cast<std::size_t>(columns));
    return {columns, std::clamp(rows, 1, MAX_GRID)};
}

// A tile has room for the number of whose password it was, not the name:
// the table and the student's page give that.
std::string NumberOnly(const std::string& named)
{
    // "7 — Name" gives "7". Where the dash is absent find returns npos, and substr then gives the
    // whole text, so a bare number or an empty string comes back unchanged.
    return named.substr(0, named.find(" — "));
}

// One square of a board. The detailed one is a link to the student's record with name, marks and
// report; the other is a plain block with a number and a word, since the whole room reads it. The
// state is taken by value because the names in it are shortened below for this tile alone.
std::string Tile(Language language, StudentState s, bool detailed)
{
    RoomState state = RoomStateOf(s);
    // The room sees no one as stuck: only the teacher does.
    if (!detailed && state == RoomState::Stuck) {
        state = RoomState::Trying;
    }
    const StateLook& look = LookOf(state);
    std::string html = detailed ? "<a class=\"tile " + std::string(look.css) + "\" href=\"" + PathPrefix() +
            "/teacher/student?number=" + EscapeHtml(s.number) + "\">"
                                : "<div class=\"tile " + std::string(look.css) + "\">";
    html += "<b>" + EscapeHtml(s.number) + "</b>";
    if (detailed) {
        html += "<span class=\"name\">" + EscapeHtml(s.student) + "</span>";
    }
    html += "<span class=\"state\">" + Escaped(language, look.word) + "</span>";
    if (detailed) {
        // Has to come before MarksOf, which builds its phrases from these two fields. The change
        // stays in this copy, so the caller's row keeps the full names.
        s.borrowedFrom = NumberOnly(s.borrowedFrom);
        s.lentTo = NumberOnly(s.lentTo);
        const std::vector<std::string> marks = MarksOf(language, s);
        if (!marks.empty()) {
            html += "<span class=\"mark\">" + EscapeHtml(Joined(marks, "; ")) + "</span>";
        }
        if (s.report != ReportMark::None) {
            html += "<span class=\"report\">" +
                Escaped(language, ServerText::TileReport, {ReportMarkWord(language, s.report)}) + "</span>";
        }
    }
    return html + (detailed ? "</a>" : "</div>");
}

}  // namespace

// The order of the tests is the rule. A solution outweighs everything before it, so someone who
// solved it after many wrong tries is not shown as stuck. Having to wait counts as stuck even
// below STUCK_AFTER_WRONG attempts. A try outweighs a download, so a student who typed an answer
// without downloading is shown as trying.
RoomState RoomStateOf(const StudentState& s)
{
    if (s.solvedAt != 0) {
        return s.late ? RoomState::Late : RoomState::Solved;
    }
    if (s.waitSeconds > 0 || s.attempts >= STUCK_AFTER_WRONG) {
        return RoomState::Stuck;
    }
    if (s.attempts > 0) {
        return RoomState::Trying;
    }
    return s.downloadedAt != 0 ? RoomState::Downloaded : RoomState::NotStarted;
}

namespace {

// The board's grid, a class for each count of columns and of rows; the
// tiles' type follows the size of a tile.
std::string GridRules()
{
    // One direction of the grid: the letter of its class, the CSS property it sets and the start
    // of the variable for the size of one track. That start leaves a calc( open, to be closed
    // after the number.
    struct Axis {
        const char* prefix;
        const char* tracks;
        const char* size;  // of one track, which the tiles' type follows
    };
    static constexpr Axis AXES[] = {{"c", "columns", "--cw:calc(var(--across,74vw) / "},
                                    {"r", "rows", "--rh:calc(84vh / "}};
    // Writes a rule for 1 to MAX_GRID in both directions. For 6 columns it is
    // .c6{grid-template-columns:repeat(6,minmax(0,1fr));--cw:calc(var(--across,74vw) / 6)}. The
    // last piece, ")}", closes both the calc and the rule. BoardPage puts one c class and one r
    // class on the tiles, and the size of their type is computed from --cw and --rh.
    std::string rules;
    for (int n = 1; n <= MAX_GRID; ++n) {
        const std::string count = std::to_string(n);
        for (const Axis& axis : AXES) {
            for (const std::string_view part :
                 {std::string_view("."), std::string_view(axis.prefix), std::string_view(count),
                  std::string_view("{grid-template-"), std::string_view(axis.tracks),
                  std::string_view(":repeat("), std::string_view(count), std::string_view(",minmax(0,1fr));"),
                  std::string_view(axis.size), std::string_view(count), std::string_view(")}")}) {
                rules += part;
            }
        }
    }
    return rules;
}

// The fixed part of the style sheet. Its class names and ids are those written by the page
// functions and the tables of looks in this file, so a rename has to be made in both places. The
// slips are sized to the paper: A4 less its margins leaves 277 mm, and six rows of 45 mm take 270,
// which with two columns gives the twelve to a sheet.
constexpr const char* BASE_STYLE =
    "body{font-family:sans-serif;margin:0;padding:1rem;line-height:1.4}"
    "main{max-width:40rem;margin:auto}main.wide{max-width:80rem}"
    "label{display:block;margin:.5rem 0}input{font-size:1rem;padding:.3rem;max-width:100%}"
    "button{font-size:1rem;padding:.4rem 1rem}"
    "table{border-collapse:collapse;width:100%}td,th{border:1px solid #999;padding:.15rem "
    ".4rem;text-align:left;white-space:nowrap}td.name{white-space:normal;min-width:12rem}"
    ".message{background:#eef;padding:.5rem}.message.right{background:#dfd;border-left:.4rem solid #070}"
    ".message.wrong{background:#fdd;border-left:.4rem solid #c00;font-weight:bold}"
    ".solved{background:#dfd}.warning{background:#fed;padding:.5rem}"
    ".done{background:#dfd;padding:.75rem;font-size:1.25rem}.closed{background:#fdd;padding:.75rem;"
    "font-size:1.15rem;font-weight:bold}"
    ".pc{background:#eef;padding:.5rem;font-weight:bold}"
    ".counts{font-size:1.25rem}.address{font-size:1.5rem;font-weight:bold}"
    ".qr{width:9rem;height:9rem}.qr-slip{width:22mm;height:22mm;float:right}"
    ".join{text-align:center}.join .address{font-size:min(6vh,4vw);margin:1vh 0;overflow-wrap:anywhere}"
    "main.join{max-width:none}"
    ".join h1{font-size:min(6vh,5vw);margin:1vh 0}.join p{font-size:min(3vh,2.5vw);margin:1vh 0}"
    ".qr-big{width:min(50vh,80vw);height:min(50vh,80vw)}"
    "@media (orientation:landscape){main.join{display:grid;grid-template-columns:minmax(0,1fr) auto;"
    "align-items:center;"
    "gap:0 2vw;height:calc(100vh - 2rem)}.join .qr-big{grid-column:2;grid-row:1/5;width:min(85vh,46vw);"
    "height:min(85vh,46vw)}}"
    "main.wide table{width:auto;min-width:60%}main.wide td,main.wide th{padding:0 .4rem;line-height:1.25}"
    "main.wide h1{margin:.25rem 0;font-size:1.5rem}main.wide .counts{margin:.25rem 0}"
    // The table fits a laptop's 1280 px all lesson: its long cells wrap.
    "main.wide td.state,main.wide td.solved-at{white-space:normal}main.wide td.state{min-width:9rem}"
    ".nowrap{white-space:nowrap}"
    ".side{float:right;margin:0 0 1rem 1rem;text-align:center}.side h2{margin:0;font-size:1rem}"
    ".side .address{font-size:1.25rem;margin:.25rem 0}"
    "#refresh-status{position:fixed;left:0;right:0;bottom:0;margin:0;padding:.5rem 1rem;background:#fdd;"
    "border-top:.3rem solid #c00;font-weight:bold}#refresh-status:empty{display:none}"
    "form.inline{display:inline-block;margin:.5rem 1rem "
    ".5rem 0}"
    // The board: the viewport and nothing more, every size in its units.
    "body.board{padding:0;overflow:hidden}main.board{max-width:none;height:100vh;box-sizing:border-box;"
    "padding:1vmin;display:grid;grid-template-columns:minmax(0,1fr) auto;grid-template-rows:auto "
    "minmax(0,1fr);gap:1vmin}"
    ".bar{grid-column:1/3;display:flex;flex-wrap:wrap;align-items:baseline;gap:0 3vmin;font-size:2.4vmin}"
    ".bar h1{font-size:3.2vmin;margin:0}.bar p{margin:0}.bar .counts{font-size:2.8vmin}"
    ".countdown{font-size:5.5vh;font-weight:bold}"
    ".tiles{display:grid;gap:.5vmin;min-height:0;--cw:10vw;--rh:10vh}"
    ".tile{display:flex;flex-direction:column;justify-content:center;overflow:hidden;min-width:0;"
    "border-radius:.8vmin;padding:0 .4em;color:#000;text-decoration:none;border:.35vmin solid transparent;"
    "line-height:1.2;font-size:min(calc(var(--cw) * .12),calc(var(--rh) * .17))}"
    // The wall's tiles hold a number and a word only: larger type, for the
    // back of the room (18 pt and more with 30 students, as slides are); on
    // a 4:3 screen the address's column gives them room.
    ".tiles:not(.detailed){--across:74vw}@media (max-aspect-ratio:3/2){.tiles:not(.detailed){--across:78vw}}"
    ".tiles:not(.detailed) .tile{font-size:min(calc(var(--cw) * .2),calc(var(--rh) * .23));padding:0 .2em}"
    ".tiles:not(.detailed) .tile .state{white-space:normal}"
    ".tile b{font-size:1.4em}.tile span{white-space:nowrap;overflow:hidden;text-overflow:ellipsis;flex:none}"
    // A name or a mark takes two lines where it needs them, and no more.
    ".tile .name,.tile .mark{white-space:normal;display:-webkit-box;-webkit-box-orient:vertical;"
    "-webkit-line-clamp:2;overflow-wrap:anywhere}"
    ".tile .mark{font-weight:bold;color:#900;font-size:.8em;line-height:1.1}"
    ".st-none{background:#e8e8e8;color:#444}.st-downloaded{background:#cfe0ff}.st-trying{background:#ffeaa0}"
    ".st-stuck{background:#ffc6bb;border-color:#c00}.st-solved{background:#aee3ae}.st-late{background:#"
    "d6c8f0}"
    ".board .side{float:none;margin:0;grid-row:2;grid-column:2;display:flex;flex-direction:column;"
    "align-items:center;width:min(24vw,46vh)}"
    "@media (max-aspect-ratio:3/2){.board .side{width:20vw}}"
    ".board .side .address{font-size:4.6vh;line-height:1.15;margin:.5vh 0;overflow-wrap:anywhere}"
    ".board .qr{width:100%;height:auto;"
    "aspect-ratio:1}.board .side h2{font-size:2vmin}.board .other{font-size:1.6vmin;margin:0}"
    // Slips: two columns of cut-out slips, twelve to an A4 sheet.
    "main.slips{max-width:none}.slip-grid{display:grid;grid-template-columns:1fr 1fr}"
    ".slip{border:1px dashed #000;padding:3mm 4mm;height:45mm;box-sizing:border-box;break-inside:avoid;"
    "overflow:hidden;font-size:11pt;line-height:1.35}.slip code{font-size:1.25em;font-weight:bold}"
    "@page{size:A4;margin:10mm}"
    "@media print{form,.noprint{display:none}body{padding:0}body.slips{font-size:11pt}}";

}  // namespace

namespace {

// A static inside a function is made on first use, so the prefix exists even if it is asked for
// while other globals are still being set up.
std::string& Prefix()
{
    static std::string prefix;
    return prefix;
}

}  // namespace

// Has to be called before pages are made and not while they are: the string is read by reference
// with no lock, and pages are made on two threads. The paths added to it begin with a slash, so a
// prefix that ended in one would give a double slash. It goes into most links without escaping.
void SetPathPrefix(std::string prefix)
{
    Prefix() = std::move(prefix);
}

// Gives a reference to the string that SetPathPrefix changes, not a copy. Links to pages put it in
// front; StyleSheetUrl leaves it out, and Page adds it there.
const std::string& PathPrefix()
{
    return Prefix();
}

std::optional<std::string> PathBelowPrefix(const std::string& path)
{
    const std::string& prefix = Prefix();
    if (prefix.empty()) {
        return path;
    }
    if (!path.starts_with(prefix + "/")) {
        return std::nullopt;
    }
    return path.substr(prefix.size());
}

// Built once and then shared. The order of the two parts matters: .tiles sets default values for
// --cw and --rh, and a rule such as .c6 sets them again with equal weight, so the later one wins.
// With GridRules first, the defaults would override the sizes for each grid.
const std::string& StyleSheet()
{
    static const std::string SHEET = BASE_STYLE + GridRules();
    return SHEET;
}

// The address carries the first 16 hex digits of the sheet's hash. A changed sheet thus has a new
// address, and a browser that kept the old one fetches it anew. The path has no prefix yet.
const std::string& StyleSheetUrl()
{
    static const std::string URL = "/style.css?v=" + Sha256Hex(StyleSheet()).substr(0, 16);
    return URL;
}

// Every 20 s, the page's address fetched again and its data-live parts
// put in place of the old ones; a form outside them, its text and the
// focus stay. A failure is said at the foot of the page, and the next
// try comes all the same.
const std::string& RefreshScript()
{
    // The next round is set in finally, so it comes after success, failure and early return alike
    // and two rounds do not overlap. A fetch is given up after half the interval, 10 s. Parts are
    // matched by id, so a data-live element needs one. All are looked up before the first is
    // replaced, and one missing reloads the page instead. A bad status is tested before that, as
    // an error page has no such parts and would cause a reload. `down` keeps the time of the first
    // failure in a row.
    static const std::string SCRIPT = R"(
'use strict';
(() => {
  const status = document.getElementById('refresh-status');
  const from = document.body.dataset.refresh || location.href;
  const every = )" +
        std::to_string(REFRESH_SECONDS * 1000) + R"(;
  let down = null;
  const say = (text, value) => { status.textContent = text.replace('{}', value); };
  async function refresh() {
    const abort = new AbortController();
    const late = setTimeout(() => abort.abort(), every / 2);
    try {
      const answer = await fetch(from, { cache: 'no-store', credentials: 'same-origin', signal: abort.signal });
      const fresh = new DOMParser().parseFromString(await answer.text(), 'text/html');
      down = null;
      const parts = [...document.querySelectorAll('[data-live]')];
      const found = parts.map((part) => fresh.getElementById(part.id));
      if (!answer.ok) {
        say(status.dataset.failed, answer.status);
        return;
      }
      if (found.some((part) => part === null)) {
        location.reload();
        return;
      }
      // A link focused in a part is focused again in the new one.
      const focused = document.activeElement;
      const holder = parts.findIndex((part) => part.contains(focused));
      const href = holder < 0 ? null : focused.getAttribute('href');
      const news = parts.map((part, i) => {
        const fresher = document.importNode(found[i], true);
        part.replaceWith(fresher);
        return fresher;
      });
      const again = href === null ? undefined
        : [...news[holder].querySelectorAll('a[href]')].find((link) => link.getAttribute('href') === href);
      if (again) again.focus({ preventScroll: true });
      status.textContent = '';
    } catch {
      down = down || new Date().toLocaleTimeString(document.documentElement.lang);
      say(status.dataset.unreachable, down);
    } finally {
      clearTimeout(late);
      setTimeout(refresh, every);
    }
  }
  setTimeout(refresh, every);
})();
)";
    return SCRIPT;
}

const std::string& Favicon()
{
    // A white T on the blue of a downloaded tile.
    static const std::string ICON =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><rect width=\"16\" height=\"16\" "
        "rx=\"3\" fill=\"#1f4f9f\"/><path d=\"M3 3h10v3H9.5v7h-3V6H3z\" fill=\"#fff\"/></svg>\n";
    return ICON;
}

// "en-US,ru" has en at 0 and ru at 6, so it gives English; "fr,en" gives English too, and the
// region after a name makes no difference. With neither named, or with an empty header, the answer
// is Russian.
Language ChooseLanguage(std::string_view acceptLanguage)
{
    // The first of the two that the browser names wins; q-values are rare
    // enough out of order that the order of the list is taken as it is.
    const auto ru = acceptLanguage.find("ru");
    const auto en = acceptLanguage.find("en");
    return en != std::string_view::npos && (ru == std::string_view::npos || en < ru) ? Language::English
                                                                                     : Language::Russian;
}

// Minutes east of UTC of `local`, the local time at `at`.
static int OffsetOf(const std::tm& local, std::time_t at)
{
    // gmtime gives the clock in UTC, and mktime then reads those figures as if they were local;
    // the gap between the two instants is the offset. At 12:00 UTC in a zone three hours ahead,
    // mktime takes 12:00 for 09:00 UTC, so the gap is 10800 s and the result 180. gmtime may write
    // to the C library's shared buffer, so the caller has to hold brokenDownTime, and `local` has
    // to be a copy and not that buffer.
    std::tm utc = *std::gmtime(&at);
    // Makes mktime count summer time as it was in force at `at`. Left as gmtime sets it, the
    // result would be an hour off in summer.
    utc.tm_isdst = local.tm_isdst;
    return static_cast<int>(std::difftime(at, std::mktime(&utc))) / 60;
}

// The zone's short name where the system gives one ("MSK"); otherwise, as
// Windows names zones in long words of its own code page, the offset.
static std::string ZoneOf(const std::tm& local, std::time_t at)
{
    char name[16] = {};
    // strftime returns 0 when the name does not fit the buffer, and a length of 0 falls through to
    // the offset below.
    const std::size_t length = std::strftime(name, sizeof name, "%Z", &local);
    const std::string_view zone(name, length);
    // Letters alone, three to five of them: a numeric name such as "+03" is passed over as well,
    // and the zone is then written out from the offset.
    if (length >= 3 && length <= 5 && std::all_of(zone.begin(), zone.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        })) {
        return std::string(zone);
    }
    // 180 gives UTC+03:00 and -210 gives UTC-03:30. The sign is printed apart from the figures,
    // which are taken from the absolute value so that the minutes do not come out negative.
    const int offset = OffsetOf(local, at);
    char text[32];
    (void)std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                        std::abs(offset) % 60);
    return text;
}

// Pages are made on the loop and on the worker at once, and the C
// library's broken-down time is one buffer for the whole process.
static std::mutex brokenDownTime;

std::optional<std::tm> LocalTimeOf(std::int64_t secondsSince1970)
{
    const auto at = static_cast<std::time_t>(secondsSince1970);
    const std::lock_guard held(brokenDownTime);
    const std::tm* found = std::localtime(&at);
    return found == nullptr ? std::nullopt : std::optional<std::tm>(*found);
}

// Local time in the given format, a space and the zone. The lock is held to the end because ZoneOf
// may call gmtime. LocalTimeOf takes the same mutex, which is not recursive, so it cannot be
// called from inside here. `format` has to give fewer than 32 characters.
static std::string FormatIn(std::int64_t secondsSince1970, const char* format)
{
    const auto at = static_cast<std::time_t>(secondsSince1970);
    const std::lock_guard held(brokenDownTime);
    const std::tm* found = std::localtime(&at);
    char text[32];
    if (found == nullptr) {
        // A time that cannot be converted is shown as its bare number of seconds, without a zone.
        return std::to_string(secondsSince1970);
    }
    // The copy has to come before ZoneOf: its gmtime may reuse the buffer that `found` points to,
    // and the local figures would then turn into those of UTC.
    const std::tm local = *found;
    (void)std::strftime(text, sizeof text, format, &local);
    return std::string(text) + " " + ZoneOf(local, at);
}

// Gives "2026-12-25 14:30 MSK". Callers cut it by position: the first 10 characters for the date,
// the first 16 for what the deadline's field shows, and 5 from position 11 for the hour and
// minute. Those widths are part of what this function promises.
std::string FormatTime(std::int64_t secondsSince1970)
{
    return FormatIn(secondsSince1970, "%Y-%m-%d %H:%M");
}

// As FormatTime, with seconds, for the moments where a second decides whether something was late.
// LocalSeconds relies on the first 19 characters being the date and time without the zone.
std::string FormatSeconds(std::int64_t secondsSince1970)
{
    return FormatIn(secondsSince1970, "%Y-%m-%d %H:%M:%S");
}

// Gives "[25/Dec/2026:14:30:05 +0300]", the form of time in common web server logs. Here the
// offset has no colon, unlike the one from ZoneOf. It takes the lock for itself and so must not be
// called with it held.
std::string FormatLogTime(std::int64_t secondsSince1970)
{
    // The month's name in English whatever the locale, as log readers expect.
    static constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto at = static_cast<std::time_t>(secondsSince1970);
    const std::lock_guard held(brokenDownTime);
    const std::tm* found = std::localtime(&at);
    if (found == nullptr) {
        return "[" + std::to_string(secondsSince1970) + "]";
    }
    // Copied out before OffsetOf, whose gmtime may write over the buffer that `found` points to.
    const std::tm local = *found;
    const int offset = OffsetOf(local, at);
    char text[40];
    (void)std::snprintf(text, sizeof text, "[%02d/%s/%04d:%02d:%02d:%02d %c%02d%02d]", local.tm_mday,
                        MONTHS.at(static_cast<std::size_t>(local.tm_mon)), local.tm_year + 1900,
                        local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                        std::abs(offset) / 60, std::abs(offset) % 60);
    return text;
}

namespace {

// A date and time as teachers type them: which group of the match holds
// each part; 0 where the form has no date (today's is taken).
struct TimeForm {
    std::regex shape;
    // These are numbers of groups in the match and not values. In the form 25.12.2026 14:30 the
    // year is group 3 and the day group 1, so year is 3 and day is 1. A group added to a pattern
    // shifts the numbers after it.
    std::size_t year, month, day, hour, minute, second;
};

const std::vector<TimeForm>& TimeForms()
{
    // Compiled once, on first use, since building a regex costs far more than matching with it.
    // The patterns shut each other out by their separators, so their order does not change the
    // result. Seconds may be left out in each of them.
    static const std::vector<TimeForm> FORMS = {
        // 2026-12-25 14:30, and the browser's own 2026-12-25T14:30
        {std::regex(R"((\d{4})-(\d{1,2})-(\d{1,2})(?:T|,?\s+)(\d{1,2}):(\d{2})(?::(\d{2}))?)"), 1, 2, 3, 4, 5,
         6},
        // 25.12.2026 14:30
        {std::regex(R"((\d{1,2})\.(\d{1,2})\.(\d{4}),?\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)"), 3, 2, 1, 4, 5, 6},
        // 14:30, today
        {std::regex(R"((\d{1,2}):(\d{2})(?::(\d{2}))?)"), 0, 0, 0, 1, 2, 3},
    };
    return FORMS;
}

// Limits both what the deadline's field accepts in the browser and what ParseLocalTime will hand
// to the regexes, so a long text is turned away before any matching. The longest usual form, with
// seconds, takes 19 characters.
constexpr std::size_t MAX_TIME_TEXT = 32;

}  // namespace

// Reads what a teacher typed as local time and gives seconds since 1970, or 0 for whatever is no
// time in one of the known forms; 0 also stands for "no deadline" elsewhere, so a caller has to
// tell an empty field from a refused one itself. `now` matters just for a time without a date,
// which is taken as today's even if that hour is past.
std::int64_t ParseLocalTime(std::string_view text, std::int64_t now)
{
    // The match keeps iterators into this string, and `part` reads through them later, so it has
    // to be a named string that lives as long as the match.
    const std::string copy(TrimSpaces(text));
    if (copy.size() > MAX_TIME_TEXT) {
        return 0;
    }
    for (const TimeForm& form : TimeForms()) {
        std::smatch match;
        // The whole text has to fit the shape, so words before or after a good time make it no
        // match. The next form is then tried.
        if (!std::regex_match(copy, match, form.shape)) {
            continue;
        }
        // Digits only, by the shape: each part is a number.
        const auto part = [&](std::size_t group) {
            // Stays 0 for group 0, which marks a part that the form lacks, and for seconds that
            // were not typed. The shapes allow four digits at most, so the number cannot overflow.
            int value = 0;
            if (group != 0 && match[group].matched) {
                const std::string digits = match.str(group);
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            }
            return value;
        };
        std::tm parts{};
        // Today's date comes from `now` in local time, not UTC, so shortly after midnight it is
        // already the new day. The hour, minute and second copied along with it are overwritten
        // below.
        if (form.year == 0) {
            const std::optional<std::tm> today = LocalTimeOf(now);
            if (!today) {
                return 0;
            }
            parts = *today;
        } else {
            // tm counts years from 1900 and months from 0, so 25.12.2026 becomes 126, 11 and 25.
            parts.tm_year = part(form.year) - 1900;
            parts.tm_mon = part(form.month) - 1;
            parts.tm_mday = part(form.day);
        }
        parts.tm_hour = part(form.hour);
        parts.tm_min = part(form.minute);
        parts.tm_sec = part(form.second);
        // mktime would carry a part that is out of range over into the next one, so 25:00 would
        // quietly become 01:00 of the next day; such parts are refused first. A month typed as 13
        // is 12 here and fails. Hours, minutes and seconds need no lower bound, being digits
        // without a sign. Years before 1970 are refused, which keeps results clear of the 0 that
        // means none.
        if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
            parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 59 || parts.tm_year < 70) {
            return 0;
        }
        const int day = parts.tm_mday;
        // Leaves it to the C library to find out whether summer time is in force at that moment.
        // Today's figures bring the flag of `now` with them, which could be wrong for an hour on
        // the other side of a clock change.
        parts.tm_isdst = -1;
        const std::time_t at = std::mktime(&parts);
        // mktime moves 31 February on to March: such a date is not one.
        return at == static_cast<std::time_t>(-1) || parts.tm_mday != day ? 0 : static_cast<std::int64_t>(at);
    }
    return 0;
}

// Works on its own copy, so the caller's rows keep their order. The key is a pair whose first half
// is false for solved, and false sorts before true. Times of 0, 500, 0 and 300 thus come out as
// 300, 500, 0, 0. The sort is stable, so students who have not solved it stay in the order given.
std::vector<StudentState> SolvedFirst(std::vector<StudentState> rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const StudentState& a, const StudentState& b) {
        const auto key = [](const StudentState& s) { return std::pair(s.solvedAt == 0, s.solvedAt); };
        return key(a) < key(b);
    });
    return rows;
}

// The teacher's decision outweighs lateness: an accepted or returned report shows no sign here of
// having been late, and ReportsHtml says so beside it. Late and HandedIn are told apart while the
// report awaits a decision.
ReportMark ReportMarkOf(const Report& current)
{
    switch (current.status) {
    case ReportStatus::Accepted:
        return ReportMark::Accepted;
    case ReportStatus::Returned:
        return ReportMark::Returned;
    case ReportStatus::HandedIn:
        break;
    }
    return current.late ? ReportMark::Late : ReportMark::HandedIn;
}

std::string ReportMarkWord(Language language, ReportMark mark)
{
    // Indexed by the value of ReportMark, as are the lists in ReportMarkName and REPORT_MARK_CSS.
    // A mark added to the enum needs an entry at the same place in all three; at() throws if one
    // is short, where plain indexing would read past the end.
    static constexpr std::array<ServerText, 5> WORDS = {
        ServerText::ReportStateNone, ServerText::ReportStateHandedIn, ServerText::ReportStateLate,
        ServerText::ReportStateAccepted, ServerText::ReportStateReturned};
    return Say(language, WORDS.at(static_cast<std::size_t>(mark)));
}

std::string MegabytesText(Language language, std::int64_t bytes)
{
    constexpr std::int64_t MEGABYTE = std::int64_t{1024} * 1024;
    if (bytes >= 10 * MEGABYTE) {
        return std::to_string((bytes + MEGABYTE / 2) / MEGABYTE);
    }
    const std::int64_t tenths = (bytes * 10 + MEGABYTE / 2) / MEGABYTE;
    return std::to_string(tenths / 10) + (language == Language::Russian ? "," : ".") +
        std::to_string(tenths % 10);
}

// The same name in every language, for the raw value in the grade table, so that what reads the
// export does not depend on the language it was made in. ReportMarkWord gives the word for people.
const char* ReportMarkName(ReportMark mark)
{
    static constexpr std::array<const char*, 5> NAMES = {"none", "handed_in", "late", "accepted", "returned"};
    return NAMES.at(static_cast<std::size_t>(mark));
}

namespace {

// Borrows the colours of the room states: handed in looks like trying, accepted like solved and
// returned like stuck. A new mark can thus reuse a rule of the style sheet.
constexpr std::array<const char*, 5> REPORT_MARK_CSS = {"st-none", "st-trying", "st-late", "st-solved",
                                                        "st-stuck"};

// The teacher's review of the current report: a comment and the status.
std::string ReviewForm(Language language, const Report& report, std::string_view number,
                       std::string_view csrf)
{
    // The hidden report id ties the review to the hand-in that was on the screen, which may no
    // longer be the newest when the form is sent. The earlier comment is put back in the box, so
    // sending again without touching it keeps it.
    std::string html = "<form method=\"post\" action=\"" + PathPrefix() +
        "/teacher/report\" class=\"noprint review\">" + Hidden("csrf", csrf) + Hidden("number", number) +
        Hidden("report", std::to_string(report.id)) + "<label>" +
        Escaped(language, ServerText::ReportCommentLabel) +
        " <textarea name=\"comment\" maxlength=\"120\" rows=\"3\">" + EscapeHtml(report.comment) +
        "</textarea></label>\n";
    // Two submit buttons share one name, and a browser sends the value of the one that was
    // pressed. That is how a single form carries either decision together with the comment.
    html += "<button type=\"submit\" name=\"status\" value=\"accept\">" +
        Escaped(language, ServerText::ReportAccept) +
        "</button> <button type=\"submit\" name=\"status\" value=\"return\">" +
        Escaped(language, ServerText::ReportReturn) + "</button></form>\n";
    return html;
}

// The student's withdrawal of a hand-in not yet reviewed.
std::string WithdrawForm(Language language, const Report& report, std::string_view csrf)
{
    return "<form method=\"post\" action=\"" + PathPrefix() + "/me/report/withdraw\" class=\"withdraw\">" +
        Hidden("csrf", csrf) + Hidden("report", std::to_string(report.id)) +
        Button(Say(language, ServerText::ReportWithdraw)) + "</form>\n";
}

enum class Viewer { Student, Teacher };

// Every hand-in shown, the current one first, with the teacher's review of
// the current one, or the student's withdrawal of those not yet reviewed.
std::string ReportsHtml(Language language, const std::vector<Report>& reports, std::string_view number,
                        std::string_view csrf, Viewer viewer)
{
    std::string html = "<h2>" + Escaped(language, ServerText::ReportsHeading) + "</h2>\n";
    if (reports.empty()) {
        return html + "<p id=\"reports-none\">" + Escaped(language, ServerText::ReportsNone) + "</p>\n";
    }
    html += "<ol id=\"reports\">\n";
    for (const Report& report : reports) {
        const bool current = &report == &reports.front();
        const ReportMark mark = ReportMarkOf(report);
        html += "<li class=\"report\" data-report=\"" + std::to_string(report.id) + "\"><p>" +
            Escaped(language, current ? ServerText::ReportCurrent : ServerText::ReportEarlier) + ", " +
            FormatSeconds(report.at) +
            (report.late ? ", " + Escaped(language, ServerText::ReportStateLate) : std::string()) +
            ": <strong class=\"report-state " + REPORT_MARK_CSS.at(static_cast<std::size_t>(mark)) + "\">" +
            EscapeHtml(ReportMarkWord(language, mark)) + "</strong></p>\n<ul>\n";
        for (const ReportFile& file : report.files) {
            html += "<li><a href=\"" + PathPrefix() + "/report?file=" + std::to_string(file.id) +
                "\" download>" + EscapeHtml(file.name) + "</a> (" + EscapeHtml(file.type) + ", " +
                Escaped(language, ServerText::ReportSize, {std::to_string((file.bytes + 1023) / 1024)}) +
                ")</li>\n";
        }
        html += "</ul>\n";
        if (!report.text.empty()) {
            html += "<p class=\"report-text\">" + EscapeHtml(report.text) + "</p>\n";
        }
        if (!report.comment.empty()) {
            html += "<p class=\"report-comment\">" +
                Escaped(language, ServerText::ReportComment, {report.comment}) + "</p>\n";
        }
        if (viewer == Viewer::Teacher && current) {
            html += ReviewForm(language, report, number, csrf);
        }
        if (viewer == Viewer::Student && report.status == ReportStatus::HandedIn) {
            html += WithdrawForm(language, report, csrf);
        }
        html += "</li>\n";
    }
    return html + "</ol>\n";
}

std::string ReportFormHtml(Language language, std::string_view csrf, const ReportsShown& shown)
{
    std::string html = "<h2>" + Escaped(language, ServerText::ReportHeading) + "</h2>\n";
    if (!shown.open) {
        return html + "<p id=\"reports-closed\">" + Escaped(language, ServerText::ReportsClosed) + "</p>\n";
    }
    html += "<form method=\"post\" action=\"" + PathPrefix() +
        "/me/report\" enctype=\"multipart/form-data\" id=\"report-form\">\n" + Hidden("csrf", csrf) +
        "<label>" +
        Escaped(language, ServerText::ReportFilesLabel,
                {std::to_string(shown.files), std::to_string(shown.megabytes), shown.types}) +
        " <input type=\"file\" name=\"file\" multiple required></label>\n<label>" +
        Escaped(language, ServerText::ReportTextLabel) + " <textarea name=\"text\" maxlength=\"" +
        std::to_string(MAX_REPORT_TEXT_BYTES / 2) + "\" rows=\"3\"></textarea></label>\n";
    html += "<p>" + Escaped(language, ServerText::ReportNewReplaces) + "</p>\n" +
        Button(Say(language, ServerText::ReportSend)) + "\n</form>\n";
    return html + "<p id=\"report-share\">" +
        Escaped(language, ServerText::ReportShareUsed,
                {MegabytesText(language, shown.shareUsed), MegabytesText(language, shown.share)}) +
        "</p>\n";
}

}  // namespace

// Puts back what was typed as number or ID after a failed try; the code has to be typed again and
// is not sent back in the page. With an empty message and an empty `who` this is the page as first
// seen.
std::string SignInPage(Language language, std::string_view message, std::string_view who)
{
    const Texts& t = TextsFor(language);
    std::string body = "<h1>" + EscapeHtml(t.signInHeading) + "</h1>\n" + Message(message);
    body += "<form method=\"post\" action=\"" + PathPrefix() + "/signin\">\n";
    body += Field(t.who, "who", "text", who);
    body += Field(t.code, "code", "password");
    body += Button(t.signIn) + "\n</form>\n";
    return Page(t, body);
}

std::string StudentPage(Language language, const StudentState& s, std::string_view csrf,
                        std::string_view nonce, const Said& message, const HandInState& handIn,
                        const ReportsShown& reports)
{
    const Texts& t = TextsFor(language);
    std::string body = "<h1>" + EscapeHtml(s.number) + " — " + EscapeHtml(s.student) + "</h1>\n" +
        Message(message.text, message.tone);
    const bool closed = handIn.deadline != 0 && handIn.now > handIn.deadline;
    if (s.solvedAt != 0) {
        body += "<p class=\"done\" id=\"done\">" + EscapeHtml(t.solvedBanner) + FormatSeconds(s.solvedAt) +
            (s.late ? " (" + EscapeHtml(t.late) + ")" : "") + "</p>\n";
    } else {
        if (closed) {
            body += "<p class=\"closed\" id=\"closed\">" +
                Escaped(language, ServerText::DeadlinePassedAt, {FormatSeconds(handIn.deadline)}) + "</p>\n";
        }
        body += "<p class=\"steps\">" + EscapeHtml(t.steps) + "</p>\n";
    }
    // Where the program runs first: a phone reads it before the link.
    body += "<p class=\"pc\" id=\"for-the-pc\">" + Escaped(language, ServerText::ForThePc) + "</p>\n";
    body += "<p><a href=\"" + PathPrefix() + "/me/Tamrel1.zip\" download>" + EscapeHtml(t.download) +
        "</a></p>\n";
    body += "<p id=\"unknown-publisher\">" + Escaped(language, ServerText::UnknownPublisher) + "</p>\n";
    body += "<p id=\"wine\">" + Escaped(language, ServerText::OnLinuxOrMac) + "</p>\n<dl>\n";
    body += "<dt>" + EscapeHtml(t.downloaded) + "</dt><dd id=\"downloaded\">" +
        WhenOr(s.downloadedAt, t.never) + "</dd>\n";
    body += "<dt>" + EscapeHtml(t.attempts) + "</dt><dd id=\"attempts\">" + std::to_string(s.attempts) +
        "</dd>\n";
    body += "<dt>" + EscapeHtml(t.solved) + "</dt><dd id=\"solved\">" +
        (s.solvedAt == 0 ? std::string(t.notYet) : FormatSeconds(s.solvedAt)) + "</dd>\n";
    if (handIn.deadline != 0) {
        body += "<dt>" + EscapeHtml(t.deadline) + "</dt><dd id=\"deadline\">" +
            FormatSeconds(handIn.deadline) + "</dd>\n";
    }
    body += "</dl>\n";
    if (s.solvedAt == 0) {
        body += "<h2>" + EscapeHtml(t.handIn) + "</h2>\n<form method=\"post\" action=\"" + PathPrefix() +
            "/me/answer\">\n";
        body += Hidden("csrf", csrf) + Hidden("nonce", nonce) +
            Field(t.password, "password", "text", "", AS_TYPED);
        body += Button(t.send) + "\n</form>\n";
        body += "<p id=\"limit\">" + EscapeHtml(Filled(t.limit, {std::to_string(handIn.limit)})) +
            std::to_string(handIn.wrongLeft) +
            (handIn.waitSeconds > 0 ? ". " + Filled(t.waitWrong, {std::to_string(handIn.waitSeconds)}) : "") +
            "</p>\n";
    }
    if (reports.open || !reports.reports.empty()) {
        body += ReportFormHtml(language, csrf, reports) +
            ReportsHtml(language, reports.reports, s.number, csrf, Viewer::Student);
    }
    body += "<form method=\"post\" action=\"" + PathPrefix() + "/signout\">" + Hidden("csrf", csrf) +
        Button(t.signOut) + "</form>\n";
    return Page(t, body);
}

// The token's field starts empty after a failed try as well, since its value is not put back into
// the page.
std::string TeacherSignInPage(Language language, std::string_view message)
{
    const Texts& t = TextsFor(language);
    std::string body = "<h1>" + EscapeHtml(t.teacher) + "</h1>\n" + Message(message);
    body += "<form method=\"post\" action=\"" + PathPrefix() + "/teacher/signin\">\n" +
        Field(t.token, "token", "password");
    body += Button(t.signIn) + "\n</form>\n";
    return Page(t, body);
}

// One layout for the room's boards and the teacher's detailed one. The bar and the tiles are live
// parts and are replaced at each refresh; the address and its QR code stand outside them and stay
// put. Names, marks and reports appear just when `board` is Detailed, because the other boards can
// be read by the whole room.
std::string BoardPage(Language language, const std::vector<StudentState>& rows, const ClassAddress& address,
                      std::int64_t deadline, std::int64_t now, Board board)
{
    const Texts& t = TextsFor(language);
    const bool detailed = board == Board::Detailed;
    std::string body = "<header class=\"bar\" id=\"bar\" data-live><h1>" +
        (detailed ? Escaped(language, ServerText::DetailedBoardHeading) : EscapeHtml(t.scoreboard)) +
        "</h1>" + Counted(language, rows);
    const std::string left = TimeLeft(language, deadline, now);
    if (!left.empty()) {
        body += "<p class=\"countdown\" id=\"countdown\">" + EscapeHtml(left) + "</p>";
    }
    // The public board carries no link into the teacher's pages. The other two have one, which is
    // left out in print.
    if (board != Board::Public) {
        body += "<p class=\"noprint\"><a href=\"" + PathPrefix() + "/teacher\">" +
            Escaped(language, ServerText::DetailedTable) + "</a></p>";
    }
    // A name needs a wider tile, hence fewer square proportions for the detailed board: 30
    // students stand in 7 by 5 there and in 6 by 5 on the wall. The two numbers become classes
    // such as c7 and r5, whose rules GridRules writes.
    const auto [columns, lines] = GridOf(rows.size(), detailed ? 1.5 : 1.0);
    body += "</header>\n<section class=\"tiles c" + std::to_string(columns) + " r" + std::to_string(lines) +
        (detailed ? " detailed" : "") + "\" id=\"tiles\" data-live>\n";
    // Goes in the order of the rows given and not by who solved it first, so that a student's tile
    // keeps its place from one refresh to the next.
    for (const StudentState& s : rows) {
        body += Tile(language, s, detailed) + "\n";
    }
    body += "</section>\n<aside class=\"side\">" + AddressBlock(t, address, "qr") + "</aside>\n";
    return Page(t, body, Refresh::Live, "board");
}

// The deadline's form: the current one, or what was typed and why it was
// not taken.
std::string DeadlineFormHtml(Language language, std::string_view csrf, std::int64_t deadline,
                             const DeadlineForm& form)
{
    const Texts& t = TextsFor(language);
    const bool refused = !form.refusal.empty();
    // A refused text goes back into the field as it was typed, so it can be corrected. Otherwise
    // the first 16 characters of the deadline are shown, as "2026-12-25 14:30", without the zone:
    // that is a form ParseLocalTime reads, so sending the field unchanged is accepted, though
    // seconds are lost.
    const std::string value = refused ? form.typed
        : deadline == 0               ? std::string()
                                      : FormatTime(deadline).substr(0, 16);
    std::string html = "<form method=\"post\" action=\"" + PathPrefix() +
        "/teacher/deadline\" class=\"noprint inline\" "
        "id=\"deadline-form\">" +
        Hidden("csrf", csrf) + "<label>" + EscapeHtml(t.deadline) + " (" +
        Escaped(language, ServerText::DeadlineForms) +
        ") <input name=\"until\" id=\"until\" type=\"text\" maxlength=\"" + std::to_string(MAX_TIME_TEXT) +
        "\" autocomplete=\"off\" spellcheck=\"false\" value=\"" + EscapeHtml(value) + "\"" +
        (refused ? " aria-invalid=\"true\" aria-describedby=\"deadline-refused\" autofocus" : "") +
        "></label>";
    if (refused) {
        html += "<p class=\"message wrong\" role=\"alert\" id=\"deadline-refused\">" +
            EscapeHtml(form.refusal) + "</p>";
    }
    // Asks once more before a time already past is set: the button's words change, and the hidden
    // field sends the time in question along with the form. Cancel is a plain link to the
    // teacher's page, so it sends nothing.
    if (form.past != 0) {
        html += Hidden("past", std::to_string(form.past)) +
            Button(Say(language, ServerText::DeadlinePastYes)) + " <a href=\"" + PathPrefix() +
            "/teacher\">" + Escaped(language, ServerText::Cancel) + "</a>";
    } else {
        html += Button(t.setDeadline);
    }
    // Shows the deadline in force, whatever stands in the field, so that after a refused text the
    // teacher can see what still holds.
    return html + " <span id=\"deadline\">" +
        (deadline == 0 ? EscapeHtml(t.noDeadline) : FormatTime(deadline)) + "</span></form>\n";
}

std::string TeacherPage(Language language, const std::vector<StudentState>& rows, std::string_view csrf,
                        bool scoreboard, const ClassAddress& address, std::int64_t deadline,
                        const DeadlineForm& form)
{
    const Texts& t = TextsFor(language);
    // Beside the heading and the table, where a projector has room.
    std::string body = "<div class=\"side\"><h2>" + EscapeHtml(t.classAddress) + "</h2>\n" +
        AddressBlock(t, address, "qr") + "</div>\n";
    body += "<h1>" + EscapeHtml(t.teacher) + "</h1>\n<div id=\"live\" data-live>" + Counted(language, rows);
    for (const Notice& missing : MissingIdentities(GradeEntriesOf(rows))) {
        body += "<p class=\"warning\" id=\"missing-" +
            std::string(missing.text == Text::SomeWithoutId ? "id" : "email") + "\">" +
            EscapeHtml(missing.In(language)) + "</p>\n";
    }
    body += "<p class=\"noprint\"><a href=\"" + PathPrefix() + "/teacher/board\"><strong>" +
        Escaped(language, ServerText::WallBoardLink) + "</strong></a> · <a href=\"" + PathPrefix() +
        "/teacher/board/detailed\">" + Escaped(language, ServerText::DetailedBoardLink) +
        "</a> · <a href=\"" + PathPrefix() + "/teacher/grades.xlsx\">" + EscapeHtml(t.exportXlsx) +
        "</a> · <a href=\"" + PathPrefix() + "/teacher/grades.csv\">" + EscapeHtml(t.exportCsv) +
        "</a> · <a href=\"" + PathPrefix() + "/teacher/reports.zip\" download>" +
        Escaped(language, ServerText::ReportsZipLink) + "</a> · <a href=\"" + PathPrefix() +
        "/teacher/backup.zip\" download title=\"" + Escaped(language, ServerText::TermBackupHolds) + "\">" +
        Escaped(language, ServerText::TermBackupLink) + "</a> · <a href=\"" + PathPrefix() +
        "/teacher/slips\">" + EscapeHtml(t.slips) + "</a> · <a href=\"" + PathPrefix() + "/join\">" +
        EscapeHtml(t.joinHeading) + "</a> · <a href=\"" + PathPrefix() + "/scoreboard\">" +
        EscapeHtml(t.scoreboard) + "</a></p>\n";
    body += "<table><thead><tr><th>" + EscapeHtml(t.number) + "</th><th>" + EscapeHtml(t.student) +
        "</th><th>" + EscapeHtml(t.id) + "</th><th>" + EscapeHtml(t.downloaded) + "</th><th>" +
        EscapeHtml(t.attempts) + "</th><th>" + EscapeHtml(t.solved) + "</th><th>" +
        Escaped(language, ServerText::ColumnState) + "</th><th>" +
        Escaped(language, ServerText::ColumnReport) + "</th></tr></thead><tbody>\n";
    for (const StudentState& s : SolvedFirst(rows)) {
        const StateLook& look = LookOf(RoomStateOf(s));
        std::vector<std::string> state = {Say(language, look.word)};
        const std::vector<std::string> marks = MarksOf(language, s);
        state.insert(state.end(), marks.begin(), marks.end());
        body += std::string("<tr class=\"") + look.css + (s.solvedAt != 0 ? " solved" : "") + "\"><td>" +
            EscapeHtml(s.number) + "</td><td class=\"name\">" + EscapeHtml(s.student) + "</td><td>" +
            EscapeHtml(s.id) + "</td><td>" + WhenOr(s.downloadedAt, "—") + "</td><td><a href=\"" +
            PathPrefix() + "/teacher/student?number=" + EscapeHtml(s.number) + "\">" +
            std::to_string(s.attempts) + "</a></td><td class=\"solved-at\">" + SolvedCell(t, s) +
            "</td><td class=\"state\">" + EscapeHtml(Joined(state, "; ")) + "</td><td class=\"report-state " +
            REPORT_MARK_CSS.at(static_cast<std::size_t>(s.report)) + "\">" +
            EscapeHtml(ReportMarkWord(language, s.report)) + "</td></tr>\n";
    }
    body += "</tbody></table></div>\n<p class=\"noprint\">" + EscapeHtml(t.refreshNote) + "</p>\n";
    body += DeadlineFormHtml(language, csrf, deadline, form);
    body += "<form method=\"post\" action=\"" + PathPrefix() +
        "/teacher/scoreboard\" class=\"noprint inline\">" + Hidden("csrf", csrf) +
        Hidden("open", scoreboard ? "0" : "1") + Button(scoreboard ? t.scoreboardOff : t.scoreboardOn) +
        "</form>\n";
    body += "<form method=\"post\" action=\"" + PathPrefix() +
        "/teacher/signout\" class=\"noprint inline\">" + Hidden("csrf", csrf) + Button(t.signOutTeacher) +
        "</form>\n";
    return Page(t, body, Refresh::Live, "wide", "/teacher");
}

std::string AttemptsPage(Language language, const StudentRecord& record, std::string_view newCode,
                         std::string_view csrf)
{
    const Texts& t = TextsFor(language);
    const StudentState& s = record.state;
    const std::string number = EscapeHtml(s.number);
    std::string body = "<h1>" + number + " — " + EscapeHtml(s.student) + "</h1>\n";
    if (!newCode.empty()) {
        body += "<p class=\"done\" id=\"new-code\">" + EscapeHtml(t.newCodeIs) + " <code>" +
            EscapeHtml(newCode) + "</code>. " + EscapeHtml(t.oldCodeGone) + "</p>\n";
    }
    const StateLook& look = LookOf(RoomStateOf(s));
    std::vector<std::string> state = {Say(language, look.word)};
    const std::vector<std::string> marks = MarksOf(language, s);
    state.insert(state.end(), marks.begin(), marks.end());
    body += "<div id=\"live\" data-live><p class=\"message " + std::string(look.css) + "\" id=\"state\">" +
        EscapeHtml(Joined(state, "; ")) + "</p>\n<p class=\"noprint\"><a href=\"" + PathPrefix() +
        "/teacher\">" + EscapeHtml(t.teacher) + "</a> · <a href=\"" + PathPrefix() +
        "/teacher/slips?number=" + number + "\">" + Escaped(language, ServerText::PrintSlip) +
        "</a></p>\n<h2>" + EscapeHtml(t.downloads) + "</h2>\n<p id=\"downloads\">" +
        (record.downloads.count == 0
             ? EscapeHtml(t.none)
             : Escaped(language, ServerText::DownloadedTimes,
                       {std::to_string(record.downloads.count), FormatSeconds(record.downloads.first),
                        FormatSeconds(record.downloads.last)})) +
        "</p>\n<h2>" + EscapeHtml(t.attemptsHeading) + "</h2>\n<p id=\"attempts-shown\">" +
        Escaped(language, ServerText::AttemptsShown,
                {std::to_string(record.attempts.size()), std::to_string(s.attempts)}) +
        "</p>\n<table id=\"attempts\"><thead><tr><th>" + EscapeHtml(t.time) + "</th><th>" +
        EscapeHtml(t.typed) + "</th><th>" + Escaped(language, Text::ColumnResult) +
        "</th></tr></thead><tbody>\n";
    for (const Attempt& a : record.attempts) {
        std::string result = a.right ? t.right : t.wrong;
        if (!a.borrowedFrom.empty()) {
            result += ": " + Say(language, ServerText::BorrowedFrom, {a.borrowedFrom});
        }
        body += std::string("<tr") +
            (a.right                       ? " class=\"solved\""
                 : !a.borrowedFrom.empty() ? " class=\"st-stuck\""
                                           : "") +
            "><td>" + FormatSeconds(a.at) + "</td><td><code>" + EscapeHtml(a.typed) + "</code></td><td>" +
            EscapeHtml(result) + (a.late ? ", " + EscapeHtml(t.late) : "") + "</td></tr>\n";
    }
    body += "</tbody></table>\n<p class=\"noprint\" id=\"pages\">";
    const std::string here = PathPrefix() + "/teacher/student?number=" + number;
    if (!record.newestAttempts) {
        body += "<a href=\"" + here + "\">" + Escaped(language, ServerText::NewerAttempts) + "</a> ";
    }
    if (record.olderAttempts) {
        body += "<a href=\"" + here + "&amp;before=" + std::to_string(record.attempts.back().id) + "\">" +
            Escaped(language, ServerText::OlderAttempts) + "</a>";
    }
    body += "</p>\n";
    if (!record.held.empty()) {
        body += "<h2>" + Escaped(language, ServerText::HeldHeading) + "</h2>\n<p>" +
            Escaped(language, ServerText::HeldExplained) + "</p>\n<ul id=\"held\">";
        for (const std::int64_t at : record.held) {
            body += "<li>" + FormatSeconds(at) + "</li>";
        }
        body += "</ul>\n";
    }
    if (!record.lentTo.empty()) {
        body += "<h2>" + Escaped(language, ServerText::LentHeading) +
            "</h2>\n<table id=\"lent\"><thead><tr><th>" + EscapeHtml(t.time) + "</th><th>" +
            EscapeHtml(t.student) + "</th></tr></thead><tbody>\n";
        for (const Lending& lent : record.lentTo) {
            body += "<tr class=\"st-stuck\"><td>" + FormatSeconds(lent.at) + "</td><td>" +
                EscapeHtml(lent.who) + "</td></tr>\n";
        }
        body += "</tbody></table>\n";
    }
    body += "<h2>" + Escaped(language, ServerText::SignInFailuresHeading) +
        "</h2>\n<p id=\"sign-in-failures\">" +
        Escaped(language, ServerText::SignInFailuresCount, {std::to_string(record.signInFailuresCount)}) +
        "</p>\n";
    if (!record.signInFailures.empty()) {
        body += "<table id=\"failures\"><thead><tr><th>" + EscapeHtml(t.time) + "</th><th>" +
            Escaped(language, ServerText::ColumnAddress) + "</th></tr></thead><tbody>\n";
        for (const SignInFailure& failure : record.signInFailures) {
            body += "<tr><td>" + FormatSeconds(failure.at) + "</td><td>" + EscapeHtml(failure.address) +
                "</td></tr>\n";
        }
        body += "</tbody></table>\n";
    }
    // Outside the live part, which a refresh replaces: a comment being typed stays.
    body += "</div>\n" + ReportsHtml(language, record.reports, s.number, csrf, Viewer::Teacher);
    // Last, and a page of its own to confirm: a slip of the mouse ends no code.
    body += "<p class=\"noprint\"><a href=\"" + PathPrefix() + "/teacher/code?number=" + number +
        "\" id=\"new-code-link\">" + Escaped(language, ServerText::GiveNewCodeLink) + "</a></p>\n";
    return Page(t, body, Refresh::Live, "wide");
}

// A page that changes nothing by being opened: the new code is made by the POST that its button
// sends. The link to cancel stands before the form. The name and number go into Escaped as they
// are, being escaped there.
std::string ConfirmNewCodePage(Language language, const StudentState& s, std::string_view csrf)
{
    const Texts& t = TextsFor(language);
    const std::string body = "<h1>" + Escaped(language, ServerText::ConfirmNewCodeHeading) + "</h1>\n<p>" +
        Escaped(language, ServerText::ConfirmNewCode, {s.number + " — " + s.student}) +
        "</p>\n<p><a href=\"" + PathPrefix() + "/teacher/student?number=" + EscapeHtml(s.number) + "\">" +
        Escaped(language, ServerText::Cancel) + "</a></p>\n<form method=\"post\" action=\"" + PathPrefix() +
        "/teacher/code\">" + Hidden("csrf", csrf) + Hidden("number", s.number) +
        Button(Say(language, ServerText::ConfirmNewCodeYes)) + "</form>\n";
    return Page(t, body);
}

// Has no data-live part, so the refresh script replaces nothing on it; its rounds show just
// whether the server can still be reached. Where there is no script the page reloads as a whole.
// With a loopback address AddressBlock puts its warning in place of the address and the QR code.
std::string JoinPage(Language language, const ClassAddress& address)
{
    const Texts& t = TextsFor(language);
    const std::string body = "<h1>" + EscapeHtml(t.joinHeading) + "</h1>\n<p>" + EscapeHtml(t.joinText) +
        "</p>\n" + AddressBlock(t, address, "qr-big");
    return Page(t, body, Refresh::Live, "join");
}

// Answers a request made with the wrong method and offers a way back. `back` is a path without the
// prefix, which is added and escaped here. postOnly chooses which of the two explanations is
// given.
std::string WrongMethodPage(Language language, bool postOnly, std::string_view back)
{
    const Texts& t = TextsFor(language);
    return Page(t,
                "<h1>" + Escaped(language, ServerText::WrongMethodHeading) + "</h1>\n" +
                    Message(Say(language, postOnly ? ServerText::PostOnly : ServerText::GetOnly)) +
                    "<p><a href=\"" + EscapeHtml(PathPrefix() + std::string(back)) + "\" id=\"back\">" +
                    Escaped(language, ServerText::GoBack) + "</a></p>\n");
}

// Says that a result was not saved and leads back to the student's page, with the assignment's
// title as the text of the link.
std::string UnrecordedPage(Language language)
{
    const Texts& t = TextsFor(language);
    return Page(t,
                "<h1>" + EscapeHtml(t.unrecordedHeading) + "</h1>\n" + Message(t.unrecorded) +
                    "<p><a href=\"" + PathPrefix() + "/me\">" + EscapeHtml(t.title) + "</a></p>\n");
}

// One slip for each student to cut out and hand over. The argument None is spelled out because the
// class comes after it; "slips" then selects the print rules on both body and main.
std::string SlipsPage(Language language, const std::vector<Slip>& slips, const ClassAddress& address)
{
    const Texts& t = TextsFor(language);
    // The heading on the screen only: the sheet is the slips.
    std::string body = "<h1 class=\"noprint\">" + EscapeHtml(t.slips) + "</h1>\n";
    // On a loopback address the warning is given once above the slips and the QR codes are left
    // out, as a phone could not open what they point to. The slips themselves are still made.
    body += address.loopbackOnly ? AddressBlock(t, address, "qr") : std::string();
    body += "<div class=\"slip-grid\">\n";
    for (const Slip& slip : slips) {
        body += "<div class=\"slip\">";
        if (!address.loopbackOnly) {
            body += "<img class=\"qr-slip\" src=\"" + PathPrefix() + "/qr.svg\" alt=\"" +
                EscapeHtml(t.qrAlt) + "\">";
        }
        // Prints the ID as what to sign in with, or the number for a student without one; the
        // field on the sign-in page takes either. The code is passed through CodeForPrint before
        // it is escaped.
        body += "<strong>" + EscapeHtml(slip.number) + " — " + EscapeHtml(slip.student) + "</strong><br>" +
            EscapeHtml(t.slipText) + " <strong>" + EscapeHtml(address.url) + "</strong><br>" +
            EscapeHtml(t.who) + ": <code>" + EscapeHtml(slip.id.empty() ? slip.number : slip.id) +
            "</code><br>" + EscapeHtml(t.code) + ": <code>" + EscapeHtml(CodeForPrint(slip.code)) +
            "</code></div>\n";
    }
    return Page(t, body + "</div>\n", Refresh::None, "slips");
}

std::string ScoreboardPage(Language language, const std::vector<StudentState>& rows, bool open,
                           const ClassAddress& address, std::int64_t deadline, std::int64_t now)
{
    const Texts& t = TextsFor(language);
    // The closed page's live part has the id "closed", which the board lacks, and the board's
    // parts "bar" and "tiles" are missing here. Whichever way the scoreboard is switched, the
    // script thus finds a part gone and loads the page anew, so a projector follows without anyone
    // touching it.
    if (!open) {
        return Page(t,
                    "<h1>" + EscapeHtml(t.scoreboard) + "</h1>\n<p id=\"closed\" data-live>" +
                        EscapeHtml(t.scoreboardClosed) + "</p>\n",
                    Refresh::Live);
    }
    return BoardPage(language, rows, address, deadline, now, Board::Public);
}

// Those who were late are included in the number solved and are named again apart: 10 solved of
// 30, 2 of them late, is given as 10, 30 and 2. With none late the shorter text is used. The
// result is plain text.
std::string SolvedSummary(Language language, const std::vector<StudentState>& rows)
{
    const auto solved =
        std::count_if(rows.begin(), rows.end(), [](const StudentState& s) { return s.solvedAt != 0; });
    const auto late = std::count_if(rows.begin(), rows.end(),
                                    [](const StudentState& s) { return s.solvedAt != 0 && s.late; });
    const std::string all = std::to_string(rows.size());
    return late == 0
        ? Say(language, Text::SolvedCount, {std::to_string(solved), all})
        : Say(language, ServerText::SolvedLateCount, {std::to_string(solved), all, std::to_string(late)});
}

// Gives one entry for each row, in the same order; GradesOf relies on this when it adds its
// columns. Unsolved with at least one try is Wrong, and without a try NoAnswer. Lateness counts
// just for a solution, and a report just once it is accepted.
std::vector<GradeEntry> GradeEntriesOf(const std::vector<StudentState>& rows)
{
    std::vector<GradeEntry> entries;
    for (const StudentState& s : rows) {
        const GradeResult result = s.solvedAt != 0 ? GradeResult::Solved
            : s.attempts > 0                       ? GradeResult::Wrong
                                                   : GradeResult::NoAnswer;
        entries.push_back({s.number, s.student, s.id, s.email, result, s.solvedAt != 0 && s.late,
                           s.report == ReportMark::Accepted});
    }
    return entries;
}

namespace {

// The local time without its zone, as a spreadsheet reads a date; with
// seconds, as a hand-in a second after the deadline is late. Empty for none.
std::string LocalSeconds(std::int64_t at)
{
    // Cuts "2026-12-25 14:30:05 MSK" after its 19th character, which drops the zone.
    return at == 0 ? std::string() : FormatSeconds(at).substr(0, 19);
}

}  // namespace

// The table behind the exports. The extra columns are gathered in one pass over the rows and then
// added to the table made from GradeEntriesOf. They match the students by position alone, so
// neither list may be sorted or filtered without the other.
GradeTable GradesOf(const std::vector<StudentState>& rows, const GradeSettings& settings)
{
    const Language language = settings.language;
    std::vector<GradeCell> attempts;
    std::vector<GradeCell> solvedAt;
    std::vector<GradeCell> late;
    std::vector<GradeCell> borrowed;
    std::vector<GradeCell> report;
    std::vector<GradeCell> reportAt;
    for (const StudentState& s : rows) {
        attempts.emplace_back(std::to_string(s.attempts));
        solvedAt.emplace_back(LocalSeconds(s.solvedAt));
        // A cell with two values: one that is the same in every language and the word shown to
        // people. The report's column is made in the same way.
        late.emplace_back(s.late ? "1" : "0",
                          std::string(TextOf(s.late ? ServerText::Yes : ServerText::No, language)));
        borrowed.emplace_back(s.borrowedFrom);
        report.emplace_back(ReportMarkName(s.report), ReportMarkWord(language, s.report));
        reportAt.emplace_back(LocalSeconds(s.reportAt));
    }
    GradeTable table = MakeGradeTable(GradeEntriesOf(rows), settings.points, language);
    AddGradeColumn(
        table, {"attempts", std::string(TextOf(ServerText::ColumnAttempts, language)), ColumnKind::Number},
        attempts);
    AddGradeColumn(table,
                   {"solved_at", std::string(TextOf(ServerText::ColumnSolvedAt, language)), ColumnKind::Text},
                   solvedAt);
    // Without a deadline no one can be late, so the column is left out instead of being filled
    // with No. The order of these calls is the order of the columns.
    if (settings.deadline != 0) {
        AddGradeColumn(
            table, {"late", std::string(TextOf(ServerText::ColumnLate, language)), ColumnKind::Text}, late);
    }
    // Whose password a student handed in, as the teacher will ask them.
    AddGradeColumn(table,
                   {"borrowed", std::string(TextOf(ServerText::ColumnBorrowed, language)), ColumnKind::Text},
                   borrowed);
    AddGradeColumn(
        table, {"report", std::string(TextOf(ServerText::ColumnReport, language)), ColumnKind::Text}, report);
    AddGradeColumn(table,
                   {"report_at", std::string(TextOf(ServerText::ColumnReportAt, language)), ColumnKind::Text},
                   reportAt);
    table.made = settings.started;
    // The first 10 characters of the time are the date. A start of 0 means that there is none, and
    // the heading then gets an empty text instead of a day in 1970.
    table.heading =
        Say(language, ServerText::GradesHeading,
            {settings.set, settings.started == 0 ? "" : FormatTime(settings.started).substr(0, 10)});
    if (settings.deadline != 0) {
        table.heading += Say(language, ServerText::HeadingDeadline, {FormatTime(settings.deadline)});
    }
    return table;
}
