#include "pages.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "access.h"
#include "core/csv.h"
#include "core/grade.h"
#include "core/plan.h"
#include "core/text.h"

namespace {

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
    const char* deadlineFormat;
    const char* solvedOf;  // {} solved of {}
    const char* downloadedOf;
    const char* classAddress;
    const char* loopbackOnly;  // {} for the --listen advice
    const char* joinHeading;
    const char* joinText;
    const char* attemptsHeading;
    const char* time;
    const char* typed;
    const char* right;
    const char* wrong;
    const char* downloads;
    const char* none;
    const char* closedAt;  // followed by the time
    const char* open;  // "open until", followed by the time
    const char* signOutTeacher;
    const char* refreshNote;
    const char* qrAlt;
    const char* giveNewCode;
    const char* newCodeIs;
    const char* oldCodeGone;
};

const Texts RUSSIAN = {"ru",
                       "Tamrel1 — задание",
                       "Вход для ученика",
                       "Номер или ID",
                       "Код доступа",
                       "Войти",
                       "Выйти",
                       "Скачать мою программу (Tamrel1.zip)",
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
                       "Что делать: 1) скачайте свою программу; 2) распакуйте архив и запустите Tamrel1.exe "
                       "(Windows); 3) найдите пароль: пять символов, которые программа принимает; "
                       "4) отправьте его в форме ниже.",
                       "Решено: ",
                       "Слишком много неверных попыток: подождите {} с.",
                       "после срока",
                       "Срок сдачи",
                       "не задан",
                       "Задать срок",
                       "ГГГГ-ММ-ДД ЧЧ:ММ",
                       "решили {} из {}",
                       "скачали {} из {}",
                       "Адрес для учеников",
                       "Сервер слушает только этот компьютер ({}): ученики его не откроют. Запустите его с "
                       "--listen 0.0.0.0:ПОРТ, чтобы открыть его классу.",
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
                       "Сдача закрыта: ",
                       "Сдать до: ",
                       "Выйти",
                       "Страница обновляется сама каждые 20 с.",
                       "QR-код адреса",
                       "Дать новый код",
                       "Новый код:",
                       "Старый больше не работает; запишите новый на листок."};

const Texts ENGLISH = {"en",
                       "Tamrel1 — assignment",
                       "Student sign-in",
                       "Number or ID",
                       "Access code",
                       "Sign in",
                       "Sign out",
                       "Download my program (Tamrel1.zip)",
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
                       "What to do: 1) download your program; 2) unzip it and run Tamrel1.exe (Windows); "
                       "3) find the password: the five characters that the program accepts; 4) send it "
                       "with the form below.",
                       "Solved: ",
                       "Too many wrong attempts: wait {} s.",
                       "late",
                       "Deadline",
                       "none",
                       "Set the deadline",
                       "YYYY-MM-DD HH:MM",
                       "{} of {} solved",
                       "{} of {} downloaded",
                       "Address for the students",
                       "The server listens on this machine only ({}): students cannot open it. Start it with "
                       "--listen 0.0.0.0:PORT to open it to the class.",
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
                       "Hand-ins closed: ",
                       "Open until: ",
                       "Sign out",
                       "This page refreshes itself every 20 s.",
                       "QR code of the address",
                       "Give a new code",
                       "The new code:",
                       "The old one no longer works; write the new one on the slip."};

constexpr int REFRESH_SECONDS = 20;

const Texts& TextsFor(Language language)
{
    return language == Language::English ? ENGLISH : RUSSIAN;
}

// A text with {} filled in, in order.
std::string Filled(std::string_view text, std::initializer_list<std::string> values)
{
    std::string out;
    auto value = values.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "{}" && value != values.end()) {
            out += *value++;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// `refresh`: the page reloads itself, for the pages left open on a
// projector or the teacher's screen (no script needed).
std::string Page(const Texts& t, std::string_view body, bool refresh = false, const char* mainClass = nullptr)
{
    std::string page = "<!doctype html>\n<html lang=\"";
    page += t.lang;
    page += "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
            "initial-scale=1\">";
    if (refresh) {
        page += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(REFRESH_SECONDS) + "\">";
    }
    page += "<title>";
    page += EscapeHtml(t.title);
    page += "</title><link rel=\"stylesheet\" href=\"/style.css\"></head>\n<body><main";
    if (mainClass != nullptr) {
        page += std::string(" class=\"") + mainClass + "\"";
    }
    page += ">\n";
    page += body;
    page += "</main></body></html>\n";
    return page;
}

std::string Message(std::string_view message)
{
    return message.empty() ? std::string()
                           : "<p class=\"message\" role=\"status\">" + EscapeHtml(message) + "</p>\n";
}

std::string Field(const char* label, const char* name, const char* type, std::string_view value = "")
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
    html += " required maxlength=\"64\" autocomplete=\"off\"></label>\n";
    return html;
}

std::string Hidden(const char* name, std::string_view value)
{
    return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + EscapeHtml(value) + "\">\n";
}

std::string Button(std::string_view text)
{
    return "<button type=\"submit\">" + EscapeHtml(text) + "</button>";
}

std::string WhenOr(std::int64_t at, const char* otherwise)
{
    return at == 0 ? std::string(otherwise) : FormatTime(at);
}

std::string SolvedCell(const Texts& t, const StudentState& s)
{
    return WhenOr(s.solvedAt, "—") + (s.late ? " (" + EscapeHtml(t.late) + ")" : "");
}

// The address for the students, its QR code, and the other addresses; or
// why there is none.
std::string AddressBlock(const Texts& t, const ClassAddress& address, const char* qrClass)
{
    if (address.loopbackOnly) {
        return "<p class=\"warning\">" + EscapeHtml(Filled(t.loopbackOnly, {address.listen})) + "</p>\n";
    }
    std::string html = "<p class=\"address\"><a href=\"" + EscapeHtml(address.url) + "\">" +
        EscapeHtml(address.url) + "</a></p>\n";
    html +=
        std::string("<img class=\"") + qrClass + "\" src=\"/qr.svg\" alt=\"" + EscapeHtml(t.qrAlt) + "\">\n";
    for (const std::string& other : address.others) {
        html += "<p class=\"other\">" + EscapeHtml(other) + "</p>\n";
    }
    return html;
}

std::string Counted(const Texts& t, const std::vector<StudentState>& rows)
{
    const auto solved =
        std::count_if(rows.begin(), rows.end(), [](const StudentState& s) { return s.solvedAt != 0; });
    const auto downloaded =
        std::count_if(rows.begin(), rows.end(), [](const StudentState& s) { return s.downloadedAt != 0; });
    const std::string all = std::to_string(rows.size());
    return "<p class=\"counts\"><strong id=\"solved-count\">" +
        EscapeHtml(Filled(t.solvedOf, {std::to_string(solved), all})) +
        "</strong> · <span id=\"downloaded-count\">" +
        EscapeHtml(Filled(t.downloadedOf, {std::to_string(downloaded), all})) + "</span></p>\n";
}

}  // namespace

const char* const STYLE_SHEET =
    "body{font-family:sans-serif;margin:0;padding:1rem;line-height:1.4}"
    "main{max-width:40rem;margin:auto}main.wide{max-width:80rem}"
    "label{display:block;margin:.5rem 0}input{font-size:1rem;padding:.3rem;max-width:100%}"
    "button{font-size:1rem;padding:.4rem 1rem}"
    "table{border-collapse:collapse;width:100%}td,th{border:1px solid #999;padding:.15rem "
    ".4rem;text-align:left;white-space:nowrap}td.name{white-space:normal;min-width:12rem}"
    ".message{background:#eef;padding:.5rem}.solved{background:#dfd}.warning{background:#fed;padding:.5rem}"
    ".done{background:#dfd;padding:.75rem;font-size:1.25rem}"
    ".counts{font-size:1.25rem}.address{font-size:1.5rem;font-weight:bold}"
    ".qr{width:9rem;height:9rem}.qr-big{width:min(70vh,90vw);height:min(70vh,90vw)}.qr-slip{width:6rem;"
    "height:6rem;float:right}"
    ".slip{border:1px dashed #000;padding:.75rem;margin:.5rem 0;break-inside:avoid;overflow:hidden}"
    ".join{text-align:center}.join .address{font-size:3rem}"
    "main.wide table{width:auto;min-width:60%}main.wide td,main.wide th{padding:0 .4rem;line-height:1.25}"
    "main.wide h1{margin:.25rem 0;font-size:1.5rem}main.wide .counts{margin:.25rem 0}"
    ".side{float:right;margin:0 0 1rem 1rem;text-align:center}.side h2{margin:0;font-size:1rem}"
    ".side .address{font-size:1.25rem;margin:.25rem 0}form.inline{display:inline-block;margin:.5rem 1rem "
    ".5rem 0}"
    "@media print{form,.noprint{display:none}}";

Language ChooseLanguage(std::string_view acceptLanguage)
{
    // The first of the two that the browser names wins; q-values are rare
    // enough out of order that the order of the list is taken as it is.
    const auto ru = acceptLanguage.find("ru");
    const auto en = acceptLanguage.find("en");
    return en != std::string_view::npos && (ru == std::string_view::npos || en < ru) ? Language::English
                                                                                     : Language::Russian;
}

// The zone's short name where the system gives one ("MSK"); otherwise, as
// Windows names zones in long words of its own code page, the offset.
static std::string ZoneOf(const std::tm& local, std::time_t at)
{
    char name[16] = {};
    const std::size_t length = std::strftime(name, sizeof name, "%Z", &local);
    const std::string_view zone(name, length);
    if (length >= 3 && length <= 5 && std::all_of(zone.begin(), zone.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        })) {
        return std::string(zone);
    }
    std::tm utc = *std::gmtime(&at);
    utc.tm_isdst = local.tm_isdst;
    const int offset = static_cast<int>(std::difftime(at, std::mktime(&utc))) / 60;
    char text[32];
    (void)std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                        std::abs(offset) % 60);
    return text;
}

std::string FormatTime(std::int64_t secondsSince1970)
{
    const auto at = static_cast<std::time_t>(secondsSince1970);
    // The server answers from one thread: the C library's own buffers are safe.
    const std::tm* found = std::localtime(&at);
    char text[32];
    if (found == nullptr) {
        return std::to_string(secondsSince1970);
    }
    const std::tm local = *found;
    (void)std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return std::string(text) + " " + ZoneOf(local, at);
}

std::int64_t ParseLocalTime(std::string_view text)
{
    // "YYYY-MM-DD HH:MM": the digits and the separators at their places.
    const std::string copy(TrimSpaces(text));
    constexpr std::string_view SHAPE = "dddd-dd-dd dd:dd";
    if (copy.size() != SHAPE.size()) {
        return 0;
    }
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        const bool digit = copy[i] >= '0' && copy[i] <= '9';
        if (SHAPE[i] == 'd' ? !digit : copy[i] != SHAPE[i]) {
            return 0;
        }
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        std::from_chars(copy.data() + at, copy.data() + at + length, value);
        return value;
    };
    std::tm parts{};
    parts.tm_year = number(0, 4);
    parts.tm_mon = number(5, 2);
    parts.tm_mday = number(8, 2);
    parts.tm_hour = number(11, 2);
    parts.tm_min = number(14, 2);
    if (parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
        parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_year < 1970) {
        return 0;
    }
    const int day = parts.tm_mday;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    parts.tm_isdst = -1;
    const std::time_t at = std::mktime(&parts);
    // mktime moves 31 February on to March: such a date is not one.
    return at == static_cast<std::time_t>(-1) || parts.tm_mday != day ? 0 : static_cast<std::int64_t>(at);
}

std::vector<StudentState> SolvedFirst(std::vector<StudentState> rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const StudentState& a, const StudentState& b) {
        const auto key = [](const StudentState& s) { return std::pair(s.solvedAt == 0, s.solvedAt); };
        return key(a) < key(b);
    });
    return rows;
}

std::string SignInPage(Language language, std::string_view message, std::string_view who)
{
    const Texts& t = TextsFor(language);
    std::string body = "<h1>" + EscapeHtml(t.signInHeading) + "</h1>\n" + Message(message);
    body += "<form method=\"post\" action=\"/signin\">\n";
    body += Field(t.who, "who", "text", who);
    body += Field(t.code, "code", "password");
    body += Button(t.signIn) + "\n</form>\n";
    return Page(t, body);
}

std::string StudentPage(Language language, const StudentState& s, std::string_view csrf,
                        std::string_view nonce, std::string_view message, const HandInState& handIn)
{
    const Texts& t = TextsFor(language);
    std::string body =
        "<h1>" + EscapeHtml(s.number) + " — " + EscapeHtml(s.student) + "</h1>\n" + Message(message);
    if (s.solvedAt != 0) {
        body += "<p class=\"done\" id=\"done\">" + EscapeHtml(t.solvedBanner) + FormatTime(s.solvedAt) +
            (s.late ? " (" + EscapeHtml(t.late) + ")" : "") + "</p>\n";
    } else {
        body += "<p class=\"steps\">" + EscapeHtml(t.steps) + "</p>\n";
    }
    body += "<p><a href=\"/me/Tamrel1.zip\" download>" + EscapeHtml(t.download) + "</a></p>\n<dl>\n";
    body += "<dt>" + EscapeHtml(t.downloaded) + "</dt><dd id=\"downloaded\">" +
        WhenOr(s.downloadedAt, t.never) + "</dd>\n";
    body += "<dt>" + EscapeHtml(t.attempts) + "</dt><dd id=\"attempts\">" + std::to_string(s.attempts) +
        "</dd>\n";
    body +=
        "<dt>" + EscapeHtml(t.solved) + "</dt><dd id=\"solved\">" + WhenOr(s.solvedAt, t.notYet) + "</dd>\n";
    if (handIn.deadline != 0) {
        body += "<dt>" + EscapeHtml(t.deadline) + "</dt><dd id=\"deadline\">" + FormatTime(handIn.deadline) +
            "</dd>\n";
    }
    body += "</dl>\n";
    if (s.solvedAt == 0) {
        body += "<h2>" + EscapeHtml(t.handIn) + "</h2>\n<form method=\"post\" action=\"/me/answer\">\n";
        body += Hidden("csrf", csrf) + Hidden("nonce", nonce) + Field(t.password, "password", "text");
        body += Button(t.send) + "\n</form>\n";
        body += "<p id=\"limit\">" + EscapeHtml(Filled(t.limit, {std::to_string(handIn.limit)})) +
            std::to_string(handIn.wrongLeft) +
            (handIn.waitSeconds > 0 ? ". " + Filled(t.waitWrong, {std::to_string(handIn.waitSeconds)}) : "") +
            "</p>\n";
    }
    body +=
        "<form method=\"post\" action=\"/signout\">" + Hidden("csrf", csrf) + Button(t.signOut) + "</form>\n";
    return Page(t, body);
}

std::string TeacherSignInPage(Language language, std::string_view message)
{
    const Texts& t = TextsFor(language);
    std::string body = "<h1>" + EscapeHtml(t.teacher) + "</h1>\n" + Message(message);
    body += "<form method=\"post\" action=\"/teacher/signin\">\n" + Field(t.token, "token", "password");
    body += Button(t.signIn) + "\n</form>\n";
    return Page(t, body);
}

std::string TeacherPage(Language language, const std::vector<StudentState>& rows, std::string_view csrf,
                        bool scoreboard, const ClassAddress& address, std::int64_t deadline)
{
    const Texts& t = TextsFor(language);
    // Beside the heading and the table, where a projector has room.
    std::string body = "<div class=\"side\"><h2>" + EscapeHtml(t.classAddress) + "</h2>\n" +
        AddressBlock(t, address, "qr") + "</div>\n";
    body += "<h1>" + EscapeHtml(t.teacher) + "</h1>\n" + Counted(t, rows);
    body += "<p class=\"noprint\"><a href=\"/teacher/grades.xlsx\">" + EscapeHtml(t.exportXlsx) +
        "</a> · <a href=\"/teacher/grades.csv\">" + EscapeHtml(t.exportCsv) +
        "</a> · <a href=\"/teacher/slips\">" + EscapeHtml(t.slips) + "</a> · <a href=\"/join\">" +
        EscapeHtml(t.joinHeading) + "</a> · <a href=\"/scoreboard\">" + EscapeHtml(t.scoreboard) +
        "</a></p>\n";
    body += "<table><thead><tr><th>" + EscapeHtml(t.number) + "</th><th>" + EscapeHtml(t.student) +
        "</th><th>" + EscapeHtml(t.id) + "</th><th>" + EscapeHtml(t.downloaded) + "</th><th>" +
        EscapeHtml(t.attempts) + "</th><th>" + EscapeHtml(t.solved) + "</th></tr></thead><tbody>\n";
    for (const StudentState& s : SolvedFirst(rows)) {
        body += std::string("<tr") + (s.solvedAt != 0 ? " class=\"solved\"" : "") + "><td>" +
            EscapeHtml(s.number) + "</td><td class=\"name\">" + EscapeHtml(s.student) + "</td><td>" +
            EscapeHtml(s.id) + "</td><td>" + WhenOr(s.downloadedAt, "—") +
            "</td><td><a href=\"/teacher/student?number=" + EscapeHtml(s.number) + "\">" +
            std::to_string(s.attempts) + "</a></td><td>" + SolvedCell(t, s) + "</td></tr>\n";
    }
    body += "</tbody></table>\n<p class=\"noprint\">" + EscapeHtml(t.refreshNote) + "</p>\n";
    body += "<form method=\"post\" action=\"/teacher/deadline\" class=\"noprint inline\">" +
        Hidden("csrf", csrf) + "<label>" + EscapeHtml(t.deadline) + " (" + EscapeHtml(t.deadlineFormat) +
        ") <input name=\"until\" type=\"text\" maxlength=\"16\" value=\"" +
        (deadline == 0 ? std::string() : EscapeHtml(FormatTime(deadline).substr(0, 16))) + "\"></label>" +
        Button(t.setDeadline) + " <span id=\"deadline\">" +
        (deadline == 0 ? EscapeHtml(t.noDeadline) : FormatTime(deadline)) + "</span></form>\n";
    body += "<form method=\"post\" action=\"/teacher/scoreboard\" class=\"noprint inline\">" +
        Hidden("csrf", csrf) + Hidden("open", scoreboard ? "0" : "1") +
        Button(scoreboard ? t.scoreboardOff : t.scoreboardOn) + "</form>\n";
    body += "<form method=\"post\" action=\"/teacher/signout\" class=\"noprint inline\">" +
        Hidden("csrf", csrf) + Button(t.signOutTeacher) + "</form>\n";
    return Page(t, body, true, "wide");
}

std::string AttemptsPage(Language language, const StudentState& s, const AttemptsShown& shown,
                         const Downloads& downloads, std::string_view csrf, std::string_view newCode)
{
    const Texts& t = TextsFor(language);
    std::string body = "<h1>" + EscapeHtml(s.number) + " — " + EscapeHtml(s.student) + "</h1>\n";
    if (!newCode.empty()) {
        body += "<p class=\"done\" id=\"new-code\">" + EscapeHtml(t.newCodeIs) + " <code>" +
            EscapeHtml(newCode) + "</code>. " + EscapeHtml(t.oldCodeGone) + "</p>\n";
    }
    body += "<form method=\"post\" action=\"/teacher/code\" class=\"noprint\">" + Hidden("csrf", csrf) +
        Hidden("number", s.number) + Button(t.giveNewCode) + "</form>\n";
    body += "<p><a href=\"/teacher\">" + EscapeHtml(t.teacher) + "</a></p>\n<h2>" + EscapeHtml(t.downloads) +
        "</h2>\n<p id=\"downloads\">" +
        (downloads.count == 0 ? EscapeHtml(t.none)
                              : EscapeHtml(Say(language, Text::DownloadedTimes,
                                               {std::to_string(downloads.count), FormatTime(downloads.first),
                                                FormatTime(downloads.last)}))) +
        "</p>\n<h2>" + EscapeHtml(t.attemptsHeading) + "</h2>\n<p id=\"attempts-shown\">" +
        EscapeHtml(Say(language, Text::AttemptsShown,
                       {std::to_string(shown.attempts.size()), std::to_string(s.attempts)})) +
        "</p>\n<table id=\"attempts\"><thead><tr><th>" + EscapeHtml(t.time) + "</th><th>" +
        EscapeHtml(t.typed) + "</th><th></th></tr></thead><tbody>\n";
    for (const Attempt& a : shown.attempts) {
        body += std::string("<tr") + (a.right ? " class=\"solved\"" : "") + "><td>" + FormatTime(a.at) +
            "</td><td><code>" + EscapeHtml(a.typed) + "</code></td><td>" +
            EscapeHtml(a.right ? t.right : t.wrong) + (a.late ? ", " + EscapeHtml(t.late) : "") +
            "</td></tr>\n";
    }
    body += "</tbody></table>\n<p class=\"noprint\" id=\"pages\">";
    const std::string here = "/teacher/student?number=" + EscapeHtml(s.number);
    if (!shown.newest) {
        body += "<a href=\"" + here + "\">" + EscapeHtml(Say(language, Text::NewerAttempts)) + "</a> ";
    }
    if (shown.older) {
        body += "<a href=\"" + here + "&amp;before=" + std::to_string(shown.attempts.back().id) + "\">" +
            EscapeHtml(Say(language, Text::OlderAttempts)) + "</a>";
    }
    // Refreshing would send the form again: a page with a new code stays.
    return Page(t, body + "</p>\n", newCode.empty());
}

std::string JoinPage(Language language, const ClassAddress& address)
{
    const Texts& t = TextsFor(language);
    const std::string body = "<h1>" + EscapeHtml(t.joinHeading) + "</h1>\n<p>" + EscapeHtml(t.joinText) +
        "</p>\n" + AddressBlock(t, address, "qr-big");
    return Page(t, body, true, "join");
}

std::string UnrecordedPage(Language language)
{
    const Texts& t = TextsFor(language);
    return Page(t,
                "<h1>" + EscapeHtml(t.unrecordedHeading) + "</h1>\n" + Message(t.unrecorded) +
                    "<p><a href=\"/me\">" + EscapeHtml(t.title) + "</a></p>\n");
}

std::string SlipsPage(Language language, const std::vector<Slip>& slips, const ClassAddress& address)
{
    const Texts& t = TextsFor(language);
    std::string body = address.loopbackOnly ? AddressBlock(t, address, "qr") : std::string();
    for (const Slip& slip : slips) {
        body += "<div class=\"slip\">";
        if (!address.loopbackOnly) {
            body += "<img class=\"qr-slip\" src=\"/qr.svg\" alt=\"" + EscapeHtml(t.qrAlt) + "\">";
        }
        body += "<strong>" + EscapeHtml(slip.number) + " — " + EscapeHtml(slip.student) + "</strong><br>" +
            EscapeHtml(t.slipText) + " <strong>" + EscapeHtml(address.url) + "</strong><br>" +
            EscapeHtml(t.who) + ": <code>" + EscapeHtml(slip.id.empty() ? slip.number : slip.id) +
            "</code> · " + EscapeHtml(t.code) + ": <code>" + EscapeHtml(CodeForPrint(slip.code)) +
            "</code></div>\n";
    }
    return Page(t, body);
}

std::string ScoreboardPage(Language language, const std::vector<StudentState>& rows, bool open,
                           std::int64_t deadline, std::int64_t now)
{
    const Texts& t = TextsFor(language);
    std::string body = "<h1>" + EscapeHtml(t.scoreboard) + "</h1>\n";
    if (!open) {
        return Page(t, body + "<p>" + EscapeHtml(t.scoreboardClosed) + "</p>\n", true);
    }
    if (deadline != 0) {
        body += "<p id=\"deadline\">" + EscapeHtml(deadline <= now ? t.closedAt : t.open) +
            FormatTime(deadline) + "</p>\n";
    }
    body += Counted(t, rows);
    body += "<table><thead><tr><th>" + EscapeHtml(t.number) + "</th><th>" + EscapeHtml(t.solved) +
        "</th></tr></thead><tbody>\n";
    for (const StudentState& s : SolvedFirst(rows)) {
        body += "<tr><td>" + EscapeHtml(s.number) + "</td><td>" + SolvedCell(t, s) + "</td></tr>\n";
    }
    return Page(t, body + "</tbody></table>\n", true);
}

GradeTable GradesOf(const std::vector<StudentState>& rows, Language language, bool deadline)
{
    std::vector<GradeEntry> entries;
    std::vector<GradeCell> attempts;
    std::vector<GradeCell> solvedAt;
    std::vector<GradeCell> late;
    for (const StudentState& s : rows) {
        const GradeResult result = s.solvedAt != 0 ? GradeResult::Solved
            : s.attempts > 0                       ? GradeResult::Wrong
                                                   : GradeResult::NoAnswer;
        entries.push_back({s.number, s.student, s.id, s.email, result});
        attempts.emplace_back(std::to_string(s.attempts));
        // The local time without its zone, as a spreadsheet reads a date.
        solvedAt.emplace_back(s.solvedAt == 0 ? std::string() : FormatTime(s.solvedAt).substr(0, 16));
        late.emplace_back(s.late ? "1" : "0",
                          s.late ? std::string(TextOf(Text::Yes, language)) : std::string());
    }
    GradeTable table = MakeGradeTable(entries, DEFAULT_POINTS, language);
    AddGradeColumn(table,
                   {"attempts", std::string(TextOf(Text::ColumnAttempts, language)), ColumnKind::Number},
                   attempts);
    AddGradeColumn(table,
                   {"solved_at", std::string(TextOf(Text::ColumnSolvedAt, language)), ColumnKind::Text},
                   solvedAt);
    if (deadline) {
        AddGradeColumn(table, {"late", std::string(TextOf(Text::ColumnLate, language)), ColumnKind::Text},
                       late);
    }
    return table;
}
