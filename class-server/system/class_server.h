// The class server's routes and state, behind Serve() (server.cpp). Each
// request comes in, and is sent on by the route table, in routes.cpp: to
// the students' routes (student_routes.cpp), the room's public pages
// (room_routes.cpp), the teacher's (teacher_routes.cpp) and the reports'
// (report_routes.cpp); what they share is in class_server.cpp. The state
// it holds is kept by duty: the key and its watch (key_watch.h), the
// pages many open (made_pages.h), the counts of each client
// (client_limits.h), the worker's jobs (off_loop.h), the group commit
// (group_commit.h) and the console's errors (console_log.h).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "admin.h"
#include "class-server/core/access.h"
#include "class-server/core/failures.h"
#include "class-server/core/page_cache.h"
#include "class-server/core/pages.h"
#include "class-server/core/texts.h"
#include "class-set/core/grade.h"
#include "class-set/core/key.h"
#include "client_limits.h"
#include "console_log.h"
#include "file_turns.h"
#include "group_commit.h"
#include "http.h"
#include "key_watch.h"
#include "loop_signal.h"
#include "made_pages.h"
#include "off_loop.h"
#include "reports.h"
#include "server_clock.h"
#include "set_key.h"
#include "store.h"
#include "tokens.h"

// The cookies' roles; their names end in the course's own suffix (Reach).
inline constexpr const char* STUDENT_COOKIE = "tamrel_student";
inline constexpr const char* TEACHER_COOKIE = "tamrel_teacher";
inline constexpr const char* HTML = "text/html; charset=utf-8";
inline constexpr const char* TEXT = "text/plain; charset=utf-8";

// The result of `task`, a coroutine of another file, run on `loop`.
template <class T>
boost::asio::awaitable<T> Finished(const boost::asio::any_io_executor& loop, boost::asio::awaitable<T>& task)
{
    const auto awaited = std::make_shared<Awaited<T>>(loop);
    boost::asio::co_spawn(loop, std::move(task), [awaited](std::exception_ptr failure, T result) {
        awaited->Give(failure, failure ? std::nullopt : std::optional<T>(std::move(result)));
    });
    co_return co_await awaited->Take();
}

// One request as its handler sees it.
struct Call {
    const Request& request;
    std::map<std::string, std::string> form;  // the body's, or the query's for a GET
    Language language;
    std::int64_t now;

    std::string Field(const char* name) const
    {
        const auto found = form.find(name);
        return found == form.end() ? std::string() : found->second;
    }
    std::string Say(TextRef text, const std::vector<std::string>& arguments = {}) const
    {
        return ::Say(language, text, arguments);
    }
};

// The value of one cookie the request carries, empty where none.
std::string CookieValue(const Request& request, const std::string& name);
Response Html(std::string page, int status = 200);
// To `to` ("/me") under the path prefix.
Response Redirect(const std::string& to);
Response Forbidden();
Response NotFound();
// Wait `seconds`, as the header and the page say.
Response Limited(std::string page, std::int64_t seconds);

// How the browsers reach the server: its cookies and the forms it takes
// follow it.
struct Reach {
    // Behind a proxy, the one origin whose forms are taken besides this
    // machine's loopback address ("https://dept.example"); empty: the
    // request's own Host, over HTTP.
    std::string origin;
    bool https = false;  // cookies sent over HTTPS alone
    // Ends this course's cookie names, so that another course's server on
    // the same host (on another port or path) keeps its own sessions.
    std::string cookieSuffix;
};

class Metrics;

struct SignedIn {
    std::string tokenHash;
    Session session;
};

class ClassServer {
public:
    // Long work (reading the key, workbooks, slips) is done on `worker`,
    // one piece at a time (so that the key's file has one reader or writer).
    ClassServer(std::filesystem::path set, SetKey key, Store& store, const std::string& teacherToken,
                boost::asio::any_io_executor loop, boost::asio::any_io_executor worker, ClassAddress address,
                Language console);

    boost::asio::awaitable<Response> Answer(Request request);
    // A new code or a student added while the server runs: the key has
    // changed. Looked at off the loop, taken on it; the old code's
    // sessions end; the database goes on.
    void WatchKey() { key_.Look(); }
    void Housekeeping();
    // Writes the downloads counted since the last commit, once a second.
    void WriteDownloads();
    // Requests a second a session, or a client without one, may send (the
    // benchmark lifts it).
    void SetRequestRate(int perSecond);
    void SetReach(Reach reach) { reach_ = std::move(reach); }
    // Every student's wrong sign-ins so far, for the teacher's pages.
    const SignInFailuresByStudent& FailedSignIns() const { return limits_.FailedSignIns(); }
    // The students' reports, kept in `folder`, their files read on `files`
    // and written in `turns`, which feeds the same threads.
    void TakeReports(const ReportRules& rules, std::filesystem::path folder,
                     boost::asio::any_io_executor files, FileTurns& turns);
    // A report's body, streamed to the disk: only a signed-in student's,
    // from our own page, while the report may be handed in.
    std::optional<Streaming> StreamOf(const Request& head);
    // What a solve is worth in the grade files, late and in time.
    void SetGradePoints(GradePoints points) { points_ = points; }
    // The grade files' table, as the database has it now.
    GradeTable GradeTableIn(Language language);
    // The students as the grade files have them.
    std::vector<StudentState> GradeStates();
    // The administrator's: what /metrics counts (none: nothing counted), and
    // the database, beside which a backup is made before it is sent.
    void ForAdmin(Metrics* metrics, const std::filesystem::path& db);
    bool KeyLoaded() const { return key_.Held() && !key_.Held()->key.empty(); }
    static bool IsRoute(const std::string& path) { return RouteOf(path, "GET") != nullptr; }
    // A consistent copy of the database, as a download: made off the loop
    // while hand-ins go on.
    boost::asio::awaitable<Response> BackupCopy();
    // /healthz: what a lesson needs, as it is now; each fault a line.
    boost::asio::awaitable<Response> Health();

private:
    struct Route {
        const char* method;
        const char* path;
        Response (ClassServer::*handle)(const Call&);
        // A route whose answer waits for work off the loop, instead.
        boost::asio::awaitable<Response> (ClassServer::*wait)(const Call&) = nullptr;
    };
    static const Route* RouteOf(const std::string& path, const std::string& method);
    static std::span<const Route> Routes();
    bool WroteSince(std::uint64_t writes) const { return store_.Writes() != writes; }

    // A form sent from another site's page (a browser says so) is refused, so
    // that nobody is signed in, or made to hand in, by someone else's page.
    bool CameFromUs(const Request& request) const;
    // The value of the course's cookie of `role`, empty where none.
    std::string RequestCookie(const Request& request, const char* role) const;
    std::string SetCookie(const char* role, const std::string& value) const;
    // Sets (or, with an empty value, ends) a session's cookie on the way to `to`.
    Response RedirectSetting(const char* to, const char* role, const std::string& value) const;
    // The session whose token the cookie carries, a student's or the teacher's.
    std::optional<SignedIn> SessionIn(const Request& request, const char* cookie, std::int64_t now);
    std::optional<SignedIn> SessionOf(const Call& call, const char* cookie, bool teacher);
    std::optional<SignedIn> TeacherForm(const Call& call);
    bool FormIsOurs(const Call& call, const Session& session) const;
    const KeyRow* StudentOf(const Session& session) const;
    // "102 — Щукин Пётр", or the number alone where it is no longer in the key.
    std::string WhoIs(const std::string& number) const;
    StudentState StateOf(const KeyRow& row, const Counts& c, std::int64_t now);
    std::vector<StudentState> AllStates(std::int64_t now);
    // Bounded whatever the student's history: the newest hand-ins, or those
    // before the hand-in `before`, a page of them.
    StudentRecord RecordOf(const KeyRow& row, std::int64_t now, std::int64_t before = 0);
    // The sign-in page, for a request whose session is gone: it says why
    // where the browser still held one, and forgets the dead cookie.
    Response SignInAgain(const Call& call, const char* cookie, bool teacher, int status = 403);
    std::string WhySessionEnded(const Call& call, const char* cookie, bool teacher);
    // A form refused: from another site, or of a session that has ended.
    Response RefusedForm(const Call& call, const char* cookie, bool teacher);
    using PageMaker = MadePages::Maker;
    // The page of `name` in the call's language, as MadePages has it.
    boost::asio::awaitable<Response> Cached(std::string name, const Call& call,
                                            const std::function<PageMaker()>& gather);
    std::string NewSession(const std::string& number, std::int64_t now);
    Response EndSession(const Call& call, const char* cookie, bool teacher, const char* to);
    std::int64_t Deadline();
    // Seconds until the request may be answered; 0 where it may be now.
    std::int64_t RequestWait(const Request& request);

    // The students'.
    Response Home(const Call& call);
    Response SignIn(const Call& call);
    Response ShowStudent(const Call& call, const SignedIn& signedIn, const Said& message, int status = 200);
    Response Me(const Call& call);
    boost::asio::awaitable<Response> Download(const Call& call);
    Response HandInAnswer(const Call& call);
    Response SignOut(const Call& call);
    // The reports'.
    bool ReportsOpen(const Counts& counts) const;
    ReportsShown ReportsShownTo(const std::string& number, const Counts& counts);
    boost::asio::awaitable<Response> HandInReport(const Call& call);
    // What a refusal's text names: the limit passed.
    std::vector<std::string> RefusalArguments(const Call& call, ReportRefusal refusal,
                                              const std::string& number);
    boost::asio::awaitable<Response> WithdrawReport(const Call& call);
    // Files no report names, removed on the file worker.
    boost::asio::awaitable<void> RemoveReportFiles(const std::vector<StoredReportFile>& files);
    boost::asio::awaitable<Response> ReportDownload(const Call& call);
    Response ReviewReport(const Call& call);
    boost::asio::awaitable<Response> AllReports(const Call& call);
    boost::asio::awaitable<Response> TermBackupDownload(const Call& call);
    // `response` with the body that `make` opens on the file worker, or the
    // page that says it could not be.
    using SourceMaker = std::function<std::shared_ptr<BodySource>()>;
    boost::asio::awaitable<Response> SentFromDisk(const Call& call, const SourceMaker& make,
                                                  Response response);
    // Each student's current report, for the teacher's table.

    // The room's, open to anyone.
    Response Style(const Call& call);
    Response Script(const Call& call);
    boost::asio::awaitable<Response> Scoreboard(const Call& call);
    boost::asio::awaitable<Response> Join(const Call& call);
    Response Qr(const Call& call);
    Response Icon(const Call& call);

    // The teacher's.
    boost::asio::awaitable<Response> Teacher(const Call& call);
    boost::asio::awaitable<Response> BoardOf(const Call& call, Board board);
    boost::asio::awaitable<Response> WallBoard(const Call& call);
    boost::asio::awaitable<Response> DetailedBoard(const Call& call);
    Response ConfirmNewCode(const Call& call);
    Response TeacherSignIn(const Call& call);
    Response TeacherSignOut(const Call& call);
    boost::asio::awaitable<Response> Grades(const Call& call);
    boost::asio::awaitable<Response> GradesWorkbook(const Call& call);
    // A grade file of the students as they are now, made off the loop.
    struct GradeFile {
        const char* contentType;
        const char* name;
        std::string (*make)(const GradeTable& table);
    };
    boost::asio::awaitable<Response> GradeDownload(const Call& call, const GradeFile& file);
    boost::asio::awaitable<Response> Slips(const Call& call);
    boost::asio::awaitable<Response> TeacherBackup(const Call& call);
    Response SetScoreboard(const Call& call);
    Response StudentAttempts(const Call& call);
    boost::asio::awaitable<Response> NewCode(const Call& call);
    Response SetDeadline(const Call& call);

    // What follows is the loop's: only the loop changes it. The worker's jobs
    // take copies, or what is never changed once made (set_, the key); the
    // zips lock themselves, and SQLite serialises the backup's use of the store.
    std::filesystem::path set_;
    ReportRules reportRules_;
    std::filesystem::path reportsFolder_;  // empty: no reports are taken
    std::shared_ptr<ReportQuota> reportQuota_;
    std::shared_ptr<UnfinishedUploads> unfinished_;  // the hand-ins coming, by client and student
    std::shared_ptr<ZipsAtOnce> reportZips_ = std::make_shared<ZipsAtOnce>(REPORTS_ZIPS_AT_ONCE);
    boost::asio::any_io_executor files_;
    FileTurns* fileTurns_ = nullptr;
    Zips zips_;
    boost::asio::any_io_executor loop_;
    Worker worker_;
    Store& store_;
    GroupCommit commits_;
    ConsoleLog console_;  // the teacher's
    KeyWatch key_;
    MadePages pages_;
    std::string teacherTokenHash_;
    ClassAddress address_;
    Reach reach_;
    std::string qr_;
    GradePoints points_;
    ClientLimits limits_;
    AtOnce uploads_{REPORT_UPLOADS_PER_STUDENT, REPORT_UPLOADS_PER_CLIENT};
    AtOnce reportDownloads_{REPORT_DOWNLOADS_PER_STUDENT, REPORT_DOWNLOADS_PER_CLIENT};
    // The code given last on each teacher's session, shown on its
    // student's page for a while: by the session's hash.
    struct GivenCode {
        std::string number;
        std::int64_t at = 0;
    };
    static constexpr std::int64_t NEW_CODE_SHOWN_SECONDS = std::int64_t{15} * 60;
    static constexpr std::size_t MAX_GIVEN_CODES = 4 * TEACHER_SESSIONS;
    std::unordered_map<std::string, GivenCode> givenCodes_;
    Metrics* metrics_ = nullptr;
    std::filesystem::path db_;
    std::filesystem::path backupFile_;
    std::weak_ptr<const void> termBackup_;  // the one being made or sent
    HealthCheck health_;
};
