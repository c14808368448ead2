#include "pages.h"

#include <chrono>

#include "access.h"
#include "core/csv.h"
#include "core/grade.h"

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
    const char* limit;  // followed by the number left
    const char* teacher;
    const char* token;
    const char* number;
    const char* student;
    const char* id;
    const char* exportCsv;
    const char* slips;
    const char* scoreboard;
    const char* scoreboardOn;
    const char* scoreboardOff;
    const char* scoreboardClosed;
    const char* slipText;
    const char* unrecordedHeading;
    const char* unrecorded;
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
                       "Не больше 5 неверных попыток в минуту. Осталось сейчас: ",
                       "Учитель",
                       "Токен учителя",
                       "Номер",
                       "Ученик",
                       "ID",
                       "Скачать таблицу (CSV)",
                       "Листки с кодами",
                       "Табло",
                       "Открыть табло",
                       "Закрыть табло",
                       "Табло закрыто.",
                       "Зайдите на страницу и введите номер и код:",
                       "Не записано",
                       "Результат не удалось записать. Скажите об этом учителю и попробуйте ещё раз позже."};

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
                       "At most 5 wrong attempts a minute. Left now: ",
                       "Teacher",
                       "Teacher's token",
                       "Number",
                       "Student",
                       "ID",
                       "Download the table (CSV)",
                       "Access-code slips",
                       "Scoreboard",
                       "Open the scoreboard",
                       "Close the scoreboard",
                       "The scoreboard is closed.",
                       "Open this page and enter your number and code:",
                       "Not recorded",
                       "The result could not be recorded. Tell the teacher, and try again later."};

const Texts& TextsFor(Language language)
{
    return language == Language::English ? ENGLISH : RUSSIAN;
}

std::string Page(const Texts& t, std::string_view body)
{
    std::string page = "<!doctype html>\n<html lang=\"";
    page += t.lang;
    page += "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
            "initial-scale=1\"><title>";
    page += EscapeHtml(t.title);
    page += "</title><link rel=\"stylesheet\" href=\"/style.css\"></head>\n<body><main>\n";
    page += body;
    page += "</main></body></html>\n";
    return page;
}

std::string Message(std::string_view message)
{
    return message.empty() ? std::string()
                           : "<p class=\"message\" role=\"status\">" + EscapeHtml(message) + "</p>\n";
}

std::string Field(const char* label, const char* name, const char* type)
{
    std::string html = "<label>";
    html += EscapeHtml(label);
    html += " <input name=\"";
    html += name;
    html += "\" type=\"";
    html += type;
    html += "\" required maxlength=\"64\" autocomplete=\"off\"></label>\n";
    return html;
}

std::string Hidden(const char* name, std::string_view value)
{
    return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + EscapeHtml(value) + "\">\n";
}

std::string WhenOr(std::int64_t at, const char* otherwise)
{
    return at == 0 ? std::string(otherwise) : FormatTime(at);
}

}  // namespace

const char* const STYLE_SHEET =
    "body{font-family:sans-serif;margin:0;padding:1rem;line-height:1.4}"
    "main{max-width:40rem;margin:auto}"
    "label{display:block;margin:.5rem 0}input{font-size:1rem;padding:.3rem;max-width:100%}"
    "button{font-size:1rem;padding:.4rem 1rem}"
    "table{border-collapse:collapse;width:100%}td,th{border:1px solid #999;padding:.25rem "
    ".5rem;text-align:left}"
    ".message{background:#eef;padding:.5rem}.solved{background:#dfd}"
    ".slip{border:1px dashed #000;padding:.75rem;margin:.5rem 0;break-inside:avoid}"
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

std::string FormatTime(std::int64_t secondsSince1970)
{
    using namespace std::chrono;
    const sys_seconds at{seconds{secondsSince1970}};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char text[64];
    (void)std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld UTC", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()));
    return text;
}

std::string SignInPage(Language language, std::string_view message)
{
    const Texts& t = TextsFor(language);
    std::string body = "<h1>" + EscapeHtml(t.signInHeading) + "</h1>\n" + Message(message);
    body += "<form method=\"post\" action=\"/signin\">\n";
    body += Field(t.who, "who", "text");
    body += Field(t.code, "code", "password");
    body += "<button type=\"submit\">" + EscapeHtml(t.signIn) + "</button>\n</form>\n";
    return Page(t, body);
}

std::string StudentPage(Language language, const StudentState& s, std::string_view csrf,
                        std::string_view nonce, std::string_view message, int wrongLeft)
{
    const Texts& t = TextsFor(language);
    std::string body =
        "<h1>" + EscapeHtml(s.number) + " — " + EscapeHtml(s.student) + "</h1>\n" + Message(message);
    body += "<p><a href=\"/me/Tamrel1.zip\" download>" + EscapeHtml(t.download) + "</a></p>\n<dl>\n";
    body += "<dt>" + EscapeHtml(t.downloaded) + "</dt><dd id=\"downloaded\">" +
        WhenOr(s.downloadedAt, t.never) + "</dd>\n";
    body += "<dt>" + EscapeHtml(t.attempts) + "</dt><dd id=\"attempts\">" + std::to_string(s.attempts) +
        "</dd>\n";
    body += "<dt>" + EscapeHtml(t.solved) + "</dt><dd id=\"solved\">" + WhenOr(s.solvedAt, t.notYet) +
        "</dd>\n</dl>\n";
    body += "<h2>" + EscapeHtml(t.handIn) + "</h2>\n<form method=\"post\" action=\"/me/answer\">\n";
    body += Hidden("csrf", csrf) + Hidden("nonce", nonce) + Field(t.password, "password", "text");
    body += "<button type=\"submit\">" + EscapeHtml(t.send) + "</button>\n</form>\n";
    body += "<p>" + EscapeHtml(t.limit) + std::to_string(wrongLeft) + "</p>\n";
    body += "<form method=\"post\" action=\"/signout\">" + Hidden("csrf", csrf) + "<button type=\"submit\">" +
        EscapeHtml(t.signOut) + "</button></form>\n";
    return Page(t, body);
}

std::string TeacherSignInPage(Language language, std::string_view message)
{
    const Texts& t = TextsFor(language);
    std::string body = "<h1>" + EscapeHtml(t.teacher) + "</h1>\n" + Message(message);
    body += "<form method=\"post\" action=\"/teacher/signin\">\n" + Field(t.token, "token", "password");
    body += "<button type=\"submit\">" + EscapeHtml(t.signIn) + "</button>\n</form>\n";
    return Page(t, body);
}

std::string TeacherPage(Language language, const std::vector<StudentState>& rows, std::string_view csrf,
                        bool scoreboard)
{
    const Texts& t = TextsFor(language);
    std::string body = "<h1>" + EscapeHtml(t.teacher) +
        "</h1>\n<p class=\"noprint\"><a href=\"/teacher/grades.csv\">" + EscapeHtml(t.exportCsv) +
        "</a> · <a href=\"/teacher/slips\">" + EscapeHtml(t.slips) + "</a> · <a href=\"/scoreboard\">" +
        EscapeHtml(t.scoreboard) + "</a></p>\n";
    body += "<form method=\"post\" action=\"/teacher/scoreboard\">" + Hidden("csrf", csrf) +
        Hidden("open", scoreboard ? "0" : "1") + "<button type=\"submit\">" +
        EscapeHtml(scoreboard ? t.scoreboardOff : t.scoreboardOn) + "</button></form>\n";
    body += "<table><thead><tr><th>" + EscapeHtml(t.number) + "</th><th>" + EscapeHtml(t.student) +
        "</th><th>" + EscapeHtml(t.id) + "</th><th>" + EscapeHtml(t.downloaded) + "</th><th>" +
        EscapeHtml(t.attempts) + "</th><th>" + EscapeHtml(t.solved) + "</th></tr></thead><tbody>\n";
    for (const StudentState& s : rows) {
        body += std::string("<tr") + (s.solvedAt != 0 ? " class=\"solved\"" : "") + "><td>" +
            EscapeHtml(s.number) + "</td><td>" + EscapeHtml(s.student) + "</td><td>" + EscapeHtml(s.id) +
            "</td><td>" + WhenOr(s.downloadedAt, "—") + "</td><td>" + std::to_string(s.attempts) +
            "</td><td>" + WhenOr(s.solvedAt, "—") + "</td></tr>\n";
    }
    body += "</tbody></table>\n";
    body += "<form method=\"post\" action=\"/teacher/signout\" class=\"noprint\">" + Hidden("csrf", csrf) +
        "<button type=\"submit\">" + EscapeHtml(t.signOut) + "</button></form>\n";
    return Page(t, body);
}

std::string UnrecordedPage(Language language)
{
    const Texts& t = TextsFor(language);
    return Page(t,
                "<h1>" + EscapeHtml(t.unrecordedHeading) + "</h1>\n" + Message(t.unrecorded) +
                    "<p><a href=\"/me\">" + EscapeHtml(t.title) + "</a></p>\n");
}

std::string SlipsPage(Language language, const std::vector<Slip>& slips, std::string_view address)
{
    const Texts& t = TextsFor(language);
    std::string body;
    for (const Slip& slip : slips) {
        body += "<div class=\"slip\"><strong>" + EscapeHtml(slip.number) + " — " + EscapeHtml(slip.student) +
            "</strong><br>" + EscapeHtml(t.slipText) + " " + EscapeHtml(address) + "<br>" +
            EscapeHtml(t.who) + ": <code>" + EscapeHtml(slip.id.empty() ? slip.number : slip.id) +
            "</code> · " + EscapeHtml(t.code) + ": <code>" + EscapeHtml(slip.code) + "</code></div>\n";
    }
    return Page(t, body);
}

std::string ScoreboardPage(Language language, const std::vector<StudentState>& rows, bool open)
{
    const Texts& t = TextsFor(language);
    std::string body = "<h1>" + EscapeHtml(t.scoreboard) + "</h1>\n";
    if (!open) {
        return Page(t, body + "<p>" + EscapeHtml(t.scoreboardClosed) + "</p>\n");
    }
    body += "<table><thead><tr><th>" + EscapeHtml(t.number) + "</th><th>" + EscapeHtml(t.solved) +
        "</th></tr></thead><tbody>\n";
    for (const StudentState& s : rows) {
        body += "<tr><td>" + EscapeHtml(s.number) + "</td><td>" + WhenOr(s.solvedAt, "—") + "</td></tr>\n";
    }
    return Page(t, body + "</tbody></table>\n");
}

std::string GradesCsv(const std::vector<StudentState>& rows)
{
    std::string text = CsvLine({std::begin(GRADE_COLUMNS), std::end(GRADE_COLUMNS)});
    for (const StudentState& s : rows) {
        const GradeResult result = s.solvedAt != 0 ? GradeResult::Solved
            : s.attempts > 0                       ? GradeResult::Wrong
                                                   : GradeResult::NoAnswer;
        text += CsvLine({s.number, s.student, s.id, ResultName(result)});
    }
    return text;
}
