// The teacher's pages: the table, the grades, the slips, one student's
// attempts and a new code, the deadline and the scoreboard.
#include <algorithm>
#include <charconv>

#include "class_server.h"
#include "core/access.h"
#include "core/class_set.h"
#include "core/grade.h"
#include "core/grade_table.h"
#include "core/plan.h"
#include "core/text.h"
#include "grade_files.h"

Response ClassServer::Teacher(const Call& call)
{
    const auto signedIn = SessionOf(call, TEACHER_COOKIE, true);
    if (!signedIn) {
        return SignInAgain(call, TEACHER_COOKIE, true, 200);
    }
    return Html(TeacherPage(call.language, AllStates(call.now), signedIn->session.csrf, store_.Scoreboard(),
                            address_, Deadline()));
}

// The same students as tiles that fill a projector's screen.
Response ClassServer::TeacherBoard(const Call& call)
{
    if (!SessionOf(call, TEACHER_COOKIE, true)) {
        return SignInAgain(call, TEACHER_COOKIE, true);
    }
    return Html(BoardPage(call.language, AllStates(call.now), address_, Deadline(), call.now, true));
}

Response ClassServer::TeacherSignIn(const Call& call)
{
    if (!CameFromUs(call.request)) {
        return Forbidden();
    }
    if (const auto wait = SignInWait(TEACHER_ACCOUNT, call.request.peer, call.now); wait > 0) {
        return Limited(
            TeacherSignInPage(call.language, call.Say(Text::SignInsLimited, {std::to_string(wait)})), wait);
    }
    if (!SameSecret(Sha256Hex(call.Field("token")), teacherTokenHash_)) {
        SignInFailed(TEACHER_ACCOUNT, call.request.peer, call.now);
        return Html(TeacherSignInPage(call.language, call.Say(Text::BadToken)), 403);
    }
    SignedInFrom(TEACHER_ACCOUNT, call.request.peer, call.now);
    return RedirectSetting("/teacher", TEACHER_COOKIE, NewSession("", call.now));
}

Response ClassServer::TeacherSignOut(const Call& call)
{
    return EndSession(call, TEACHER_COOKIE, true, "/teacher");
}

Response ClassServer::Grades(const Call& call)
{
    if (!SessionOf(call, TEACHER_COOKIE, true)) {
        return SignInAgain(call, TEACHER_COOKIE, true);
    }
    return {200,
            "text/csv; charset=utf-8",
            GradeTableCsv(GradeTableIn(call.language)),
            {{"Content-Disposition", "attachment; filename=\"grades.csv\""}}};
}

// The same table as a workbook that opens with a double-click.
Response ClassServer::GradesWorkbook(const Call& call)
{
    if (!SessionOf(call, TEACHER_COOKIE, true)) {
        return SignInAgain(call, TEACHER_COOKIE, true);
    }
    if (!CanMakeWorkbooks()) {
        return NotFound();
    }
    return {200,
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
            GradeWorkbook(GradeTableIn(call.language)),
            {{"Content-Disposition", "attachment; filename=\"grades.xlsx\""}}};
}

Response ClassServer::Slips(const Call& call)
{
    if (!SessionOf(call, TEACHER_COOKIE, true)) {
        return SignInAgain(call, TEACHER_COOKIE, true);
    }
    // One student's, for a slip that was lost, or the whole class's.
    const std::string number = call.Field("number");
    std::vector<Slip> slips;
    for (const KeyRow& row : variants_.key) {
        if (number.empty() || row.variant.number == number) {
            slips.push_back({row.variant.number, row.variant.student, row.variant.id, row.variant.code});
        }
    }
    if (slips.empty()) {
        return NotFound();
    }
    return Html(SlipsPage(call.language, slips, address_));
}

Response ClassServer::SetScoreboard(const Call& call)
{
    const auto signedIn = TeacherForm(call);
    if (!signedIn) {
        return RefusedForm(call, TEACHER_COOKIE, true);
    }
    store_.SetScoreboard(call.Field("open") == "1");
    return Redirect("/teacher");
}

Response ClassServer::StudentAttempts(const Call& call)
{
    if (!SessionOf(call, TEACHER_COOKIE, true)) {
        return SignInAgain(call, TEACHER_COOKIE, true);
    }
    const KeyRow* row = FindStudent(variants_.key, call.Field("number"));
    if (row == nullptr) {
        return NotFound();
    }
    std::int64_t before = 0;
    const std::string from = call.Field("before");
    std::from_chars(from.data(), from.data() + from.size(), before);
    return Html(AttemptsPage(call.language, RecordOf(*row, call.now, before)));
}

// The first step of a new code: what it does, and the form that does it.
Response ClassServer::ConfirmNewCode(const Call& call)
{
    const auto signedIn = SessionOf(call, TEACHER_COOKIE, true);
    if (!signedIn) {
        return SignInAgain(call, TEACHER_COOKIE, true);
    }
    const KeyRow* row = FindStudent(variants_.key, call.Field("number"));
    if (row == nullptr) {
        return NotFound();
    }
    return Html(ConfirmNewCodePage(call.language,
                                   StateOf(*row, store_.CountsOf(row->variant.number), call.now),
                                   signedIn->session.csrf));
}

// A lost code: a new one in the key, as `tamrel-class code` gives, taken at once.
Response ClassServer::NewCode(const Call& call)
{
    const auto signedIn = TeacherForm(call);
    if (!signedIn) {
        return RefusedForm(call, TEACHER_COOKIE, true);
    }
    if (FindStudent(variants_.key, call.Field("number")) == nullptr) {
        return NotFound();
    }
    KeyRow fresh;
    try {
        fresh = NewAccessCode(set_, call.Field("number"));
    } catch (const std::exception& error) {
        Log(call.now, Text::NotRecorded, {"POST /teacher/code", error.what()});
        return Html(UnrecordedPage(call.language), 503);
    }
    TakeChangedKey();
    const KeyRow* row = FindStudent(variants_.key, fresh.variant.number);
    return Html(AttemptsPage(call.language, RecordOf(*row, call.now), CodeForPrint(fresh.variant.code)));
}

Response ClassServer::SetDeadline(const Call& call)
{
    const auto signedIn = TeacherForm(call);
    if (!signedIn) {
        return RefusedForm(call, TEACHER_COOKIE, true);
    }
    const std::string until = TrimSpaces(call.Field("until"));
    const std::int64_t at = until.empty() ? 0 : ParseLocalTime(until);
    if (!until.empty() && at == 0) {
        return Html(TeacherPage(call.language, AllStates(call.now), signedIn->session.csrf,
                                store_.Scoreboard(), address_, Deadline()),
                    400);
    }
    store_.SetDeadline(at);
    return Redirect("/teacher");
}
