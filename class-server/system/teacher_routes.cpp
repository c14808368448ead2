// The teacher's pages: the table, the grades, the slips, one student's
// attempts and a new code, the deadline and the scoreboard.
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>
#include <charconv>

#include "admin.h"
#include "class-server/core/access.h"
#include "class-set/core/class_set.h"
#include "class-set/core/grade.h"
#include "class-set/core/grade_table.h"
#include "class-set/core/plan.h"
#include "class-set/core/text.h"
#include "class_server.h"
#include "grade_files.h"

namespace net = boost::asio;

net::awaitable<Response> ClassServer::Teacher(const Call& call)
{
    const auto signedIn = SessionOf(call, TEACHER_COOKIE, true);
    if (!signedIn) {
        co_return SignInAgain(call, TEACHER_COOKIE, true, 200);
    }
    // One teacher's: its forms carry the session's token.
    co_return co_await Cached("teacher:" + signedIn->session.csrf, call, [&]() -> PageMaker {
        return [language = call.language, rows = AllStates(call.now), csrf = signedIn->session.csrf,
                open = store_.Scoreboard(), address = address_,
                deadline = Deadline()] { return TeacherPage(language, rows, csrf, open, address, deadline); };
    });
}

// The same students as tiles that fill a screen: on the wall, numbers and
// states; on the teacher's own screen, names and marks too.
net::awaitable<Response> ClassServer::BoardOf(const Call& call, Board board)
{
    if (!SessionOf(call, TEACHER_COOKIE, true)) {
        co_return SignInAgain(call, TEACHER_COOKIE, true);
    }
    co_return co_await Cached(board == Board::Wall ? "board:wall" : "board:detailed", call,
                              [&]() -> PageMaker {
                                  return [language = call.language, rows = AllStates(call.now),
                                          address = address_, deadline = Deadline(), now = call.now, board] {
                                      return BoardPage(language, rows, address, deadline, now, board);
                                  };
                              });
}

net::awaitable<Response> ClassServer::WallBoard(const Call& call)
{
    return BoardOf(call, Board::Wall);
}

net::awaitable<Response> ClassServer::DetailedBoard(const Call& call)
{
    return BoardOf(call, Board::Detailed);
}

Response ClassServer::TeacherSignIn(const Call& call)
{
    if (!CameFromUs(call.request)) {
        return Forbidden();
    }
    if (const auto wait = limits_.SignInWait(TEACHER_ACCOUNT, call.request, call.now); wait > 0) {
        return Limited(
            TeacherSignInPage(call.language, call.Say(ServerText::SignInsLimited, {std::to_string(wait)})),
            wait);
    }
    if (!SameSecret(Sha256Hex(call.Field("token")), teacherTokenHash_)) {
        limits_.SignInFailed(TEACHER_ACCOUNT, call.request, call.now);
        return Html(TeacherSignInPage(call.language, call.Say(ServerText::BadToken)), 403);
    }
    limits_.SignedIn(TEACHER_ACCOUNT, call.request, call.now);
    return RedirectSetting("/teacher", TEACHER_COOKIE, NewSession("", call.now));
}

Response ClassServer::TeacherSignOut(const Call& call)
{
    return EndSession(call, TEACHER_COOKIE, true, "/teacher");
}

// The grade files and slips are made off the loop: for thousands of
// students they take longer than any request may hold it.
boost::asio::awaitable<Response> ClassServer::GradeDownload(const Call& call, const GradeFile& file)
{
    if (!SessionOf(call, TEACHER_COOKIE, true)) {
        co_return SignInAgain(call, TEACHER_COOKIE, true);
    }
    auto make = [rows = StatesOf(*key_.Held(), store_),
                 settings = SettingsOf(store_, set_, call.language, points_),
                 make = file.make] { return make(GradesOf(rows, settings)); };
    std::string bytes = co_await worker_.Run(make);
    co_return Response{200,
                       file.contentType,
                       std::move(bytes),
                       {{"Content-Disposition", std::string("attachment; filename=\"") + file.name + "\""}}};
}

boost::asio::awaitable<Response> ClassServer::Grades(const Call& call)
{
    static constexpr GradeFile CSV{"text/csv; charset=utf-8", GRADES_CSV, GradeTableCsv};
    return GradeDownload(call, CSV);
}

// The same table as a workbook that opens with a double-click.
boost::asio::awaitable<Response> ClassServer::GradesWorkbook(const Call& call)
{
    static constexpr GradeFile WORKBOOK{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                                        GRADES_XLSX, GradeWorkbook};
    if (!CanMakeWorkbooks()) {
        co_return NotFound();
    }
    co_return co_await GradeDownload(call, WORKBOOK);
}

void ClassServer::ForAdmin(Metrics* metrics, const std::filesystem::path& db)
{
    metrics_ = metrics;
    db_ = db;
    backupFile_ = db;
    backupFile_ += ".backup";
    // A failed commit is no health of the moment: /healthz looks for itself.
    commits_.Observe([this](std::chrono::duration<double> took, const std::string& /*error*/) {
        metrics_->Committed(took.count());
    });
}

// Made on the worker, which runs one piece of work at a time: two backups
// never share the file.
boost::asio::awaitable<Response> ClassServer::BackupCopy()
{
    auto copy = [this] {
        store_.BackUp(backupFile_);
        std::string bytes = ReadWholeFile(backupFile_);
        std::error_code ignored;
        std::filesystem::remove(backupFile_, ignored);
        return bytes;
    };
    std::string bytes = co_await worker_.Run(copy);
    co_return Response{200,
                       "application/vnd.sqlite3",
                       std::move(bytes),
                       {{"Content-Disposition", "attachment; filename=\"backup.sqlite\""}}};
}

boost::asio::awaitable<Response> ClassServer::Health()
{
    if (!KeyLoaded()) {
        co_return Response{503, TEXT, "key: none loaded\n", {}};
    }
    // A key changed by hand and not looked at yet is looked at now.
    key_.Look();
    const HealthProbe probe{db_, set_, key_.HeldStamp(), key_.SeenStamp(), reportsFolder_};
    // Named: GCC 12 destroys a temporary of a co_await's expression twice.
    const std::string faults = co_await health_.Faults(probe);
    co_return faults.empty() ? Response{200, TEXT, "ok\n", {}} : Response{503, TEXT, faults, {}};
}

boost::asio::awaitable<Response> ClassServer::TeacherBackup(const Call& call)
{
    if (!SessionOf(call, TEACHER_COOKIE, true)) {
        co_return SignInAgain(call, TEACHER_COOKIE, true);
    }
    co_return co_await BackupCopy();
}

boost::asio::awaitable<Response> ClassServer::Slips(const Call& call)
{
    if (!SessionOf(call, TEACHER_COOKIE, true)) {
        co_return SignInAgain(call, TEACHER_COOKIE, true);
    }
    // One student's, for a slip that was lost, or the whole class's.
    auto make = [key = key_.Held(), number = call.Field("number"), language = call.language,
                 address = address_] {
        std::vector<Slip> slips;
        for (const KeyRow& row : key->key) {
            if (number.empty() || row.variant.number == number) {
                slips.push_back({row.variant.number, row.variant.student, row.variant.id, row.variant.code});
            }
        }
        return slips.empty() ? std::string() : SlipsPage(language, slips, address);
    };
    std::string page = co_await worker_.Run(make);
    if (page.empty()) {
        co_return NotFound();
    }
    co_return Html(std::move(page));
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
    const auto signedIn = SessionOf(call, TEACHER_COOKIE, true);
    if (!signedIn) {
        return SignInAgain(call, TEACHER_COOKIE, true);
    }
    const KeyRow* row = key_.Held()->index.Find(call.Field("number"));
    if (row == nullptr) {
        return NotFound();
    }
    std::int64_t before = 0;
    const std::string from = call.Field("before");
    std::from_chars(from.data(), from.data() + from.size(), before);
    const auto given = givenCodes_.find(signedIn->tokenHash);
    const bool justGiven = given != givenCodes_.end() && given->second.number == row->variant.number &&
        call.now - given->second.at < NEW_CODE_SHOWN_SECONDS;
    return Html(AttemptsPage(call.language, RecordOf(*row, call.now, before),
                             justGiven ? CodeForPrint(row->variant.code) : std::string(),
                             signedIn->session.csrf));
}

// The first step of a new code: what it does, and the form that does it.
Response ClassServer::ConfirmNewCode(const Call& call)
{
    const auto signedIn = SessionOf(call, TEACHER_COOKIE, true);
    if (!signedIn) {
        return SignInAgain(call, TEACHER_COOKIE, true);
    }
    const KeyRow* row = key_.Held()->index.Find(call.Field("number"));
    if (row == nullptr) {
        return NotFound();
    }
    return Html(ConfirmNewCodePage(call.language,
                                   StateOf(*row, store_.CountsOf(row->variant.number), call.now),
                                   signedIn->session.csrf));
}

// A lost code: a new one in the key, as `tamrel-class code` gives, taken at once.
boost::asio::awaitable<Response> ClassServer::NewCode(const Call& call)
{
    const auto signedIn = TeacherForm(call);
    if (!signedIn) {
        co_return RefusedForm(call, TEACHER_COOKIE, true);
    }
    const KeyRow* named = key_.Held()->index.Find(call.Field("number"));
    if (named == nullptr) {
        co_return NotFound();
    }
    // cppcheck-suppress nullPointerRedundantCheck ; the co_return above ends the coroutine
    auto give = [set = set_, number = named->variant.number] {
        try {
            return std::pair(std::optional(NewAccessCode(set, number)), std::string());
        } catch (const std::exception& error) {
            return std::pair(std::optional<KeyRow>(), std::string(error.what()));
        }
    };
    const std::pair<std::optional<KeyRow>, std::string> made = co_await worker_.Run(give);
    const std::optional<KeyRow>& fresh = made.first;
    if (!fresh) {
        console_.Error(call.now, ServerText::NotRecorded, {"POST /teacher/code", made.second});
        co_return Html(UnrecordedPage(call.language), 503);
    }
    co_await key_.LookNow();
    const KeyRow* row = key_.Held()->index.Find(fresh->variant.number);
    if (row == nullptr) {
        co_return NotFound();  // the key was changed by hand meanwhile
    }
    // Shown by the student's page, which a reload shows again: the code
    // given stays the key's, and goes in no address.
    if (givenCodes_.size() >= MAX_GIVEN_CODES) {
        givenCodes_.clear();
    }
    // cppcheck-suppress nullPointerRedundantCheck ; the co_return above ends the coroutine
    givenCodes_[signedIn->tokenHash] = {row->variant.number, call.now};
    co_return Redirect("/teacher/student?number=" +
                       boost::urls::encode(row->variant.number, boost::urls::unreserved_chars));
}

// A deadline as the teacher typed it; one that cannot be read, or that has
// passed and is not confirmed, comes back in its box with the reason.
Response ClassServer::SetDeadline(const Call& call)
{
    const auto signedIn = TeacherForm(call);
    if (!signedIn) {
        return RefusedForm(call, TEACHER_COOKIE, true);
    }
    const std::string typed = call.Field("until");
    const std::string until = TrimSpaces(typed);
    const std::int64_t at = until.empty() ? 0 : ParseLocalTime(until, call.now);
    DeadlineForm form{typed, {}, 0};
    if (!until.empty() && at == 0) {
        form.refusal = call.Say(ServerText::DeadlineUnread, {VisibleText(until, MAX_SHOWN_BYTES)});
    } else if (at != 0 && at < call.now && call.Field("past") != std::to_string(at)) {
        form.refusal = call.Say(ServerText::DeadlinePast, {FormatSeconds(at)});
        form.past = at;
    } else {
        store_.SetDeadline(at);
        return Redirect("/teacher");
    }
    return Html(TeacherPage(call.language, AllStates(call.now), signedIn->session.csrf, store_.Scoreboard(),
                            address_, Deadline(), form),
                form.past != 0 ? 200 : 400);
}
