// The class server's routes and state, behind Serve() (server.cpp, which
// also answers each request through the route list): the students' routes
// (student_routes.cpp), the room's public pages (room_routes.cpp), the
// teacher's (teacher_routes.cpp), the key's watch (key_watch.cpp) and the
// group commit (group_commit.h); what they share is in class_server.cpp.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/access.h"
#include "core/failures.h"
#include "core/key.h"
#include "core/pages.h"
#include "core/texts.h"
#include "group_commit.h"
#include "http.h"
#include "store.h"

inline constexpr const char* STUDENT_COOKIE = "tamrel_student";
inline constexpr const char* TEACHER_COOKIE = "tamrel_teacher";
inline constexpr const char* HTML = "text/html; charset=utf-8";
inline constexpr const char* TEXT = "text/plain; charset=utf-8";

std::int64_t Now();
// A steady clock in milliseconds, for the request rates.
std::int64_t NowMs();
std::string RandomToken(std::size_t bytes);

struct Variants {
    std::vector<KeyRow> key;
    std::map<std::string, std::string> zips;  // by number
    // Every student's number by their password: a hand-in that is another
    // student's password is known at once for whose it is.
    std::unordered_map<std::string, std::string> byPassword;
    // The set's name in its database: its first variant, which adding a
    // student or giving one a new code leaves as it is; and, for databases
    // of older versions, the hash of the key as it was.
    std::vector<std::string> setIds;
};

// The set's key and every student's program, checked against the key.
Variants LoadSet(const std::filesystem::path& set);
// The key's hash, empty while the key cannot be read.
std::string KeyStamp(const std::filesystem::path& set);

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
    std::string Say(::Text text, const std::vector<std::string>& arguments = {}) const
    {
        return ::Say(language, text, arguments);
    }
};

// The value of one cookie the request carries, empty where none.
std::string RequestCookie(const Request& request, const std::string& name);
Response Html(std::string page, int status = 200);
Response Redirect(const char* to);
Response Forbidden();
Response NotFound();
// Sets (or, with an empty value, ends) a session's cookie on the way to `to`.
Response RedirectSetting(const char* to, const char* cookie, const std::string& value);
// Wait `seconds`, as the header and the page say.
Response Limited(std::string page, std::int64_t seconds);
// A form sent from another site's page (a browser says so) is refused, so
// that nobody is signed in, or made to hand in, by someone else's page.
bool CameFromUs(const Request& request);

struct SignedIn {
    std::string tokenHash;
    Session session;
};

class ClassServer {
public:
    ClassServer(std::filesystem::path set, Variants variants, Store& store, const std::string& teacherToken,
                boost::asio::any_io_executor loop, ClassAddress address, Language console);

    boost::asio::awaitable<Response> Answer(Request request);
    // A new code or a student added while the server runs: the key has
    // changed. The old code's sessions end; the database goes on.
    void TakeChangedKey();
    void Housekeeping();
    // Requests a second a client address may send (the benchmark lifts it).
    void SetRequestRate(int perSecond);
    // Every student's wrong sign-ins so far, for the teacher's pages.
    const SignInFailuresByStudent& FailedSignIns() const { return failedSignIns_; }
    // What a solve is worth in the grade files, late and in time.
    void SetGradePoints(GradePoints points) { points_ = points; }
    // The grade files' table, as the database has it now.
    GradeTable GradeTableIn(Language language);

private:
    struct Route {
        const char* method;
        const char* path;
        Response (ClassServer::*handle)(const Call&);
    };
    static const Route* RouteOf(const std::string& path, const std::string& method);
    static std::span<const Route> Routes();
    bool WroteSince(std::uint64_t writes) const { return store_.Writes() != writes; }

    void Log(std::int64_t now, Text text, const std::vector<std::string>& arguments);
    std::optional<SignedIn> SessionOf(const Call& call, const char* cookie, bool teacher);
    std::optional<SignedIn> TeacherForm(const Call& call);
    static bool FormIsOurs(const Call& call, const Session& session);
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
    // A form refused: from another site, or of a session that has ended.
    Response RefusedForm(const Call& call, const char* cookie, bool teacher);
    std::string NewSession(const std::string& number, std::int64_t now);
    std::int64_t SignInWait(const std::string& account, const std::string& peer, std::int64_t now) const;
    void SignInFailed(const std::string& account, const std::string& peer, std::int64_t now);
    void SignedInFrom(const std::string& account, const std::string& peer, std::int64_t now);
    Response EndSession(const Call& call, const char* cookie, bool teacher, const char* to);
    std::int64_t Deadline();

    // The students'.
    Response Home(const Call& call);
    Response SignIn(const Call& call);
    Response ShowStudent(const Call& call, const SignedIn& signedIn, const Said& message, int status = 200);
    Response Me(const Call& call);
    Response Download(const Call& call);
    Response HandInAnswer(const Call& call);
    Response SignOut(const Call& call);

    // The room's, open to anyone.
    Response Style(const Call& call);
    Response Scoreboard(const Call& call);
    Response Join(const Call& call);
    Response Qr(const Call& call);

    // The teacher's.
    Response Teacher(const Call& call);
    Response TeacherBoard(const Call& call);
    Response ConfirmNewCode(const Call& call);
    Response TeacherSignIn(const Call& call);
    Response TeacherSignOut(const Call& call);
    Response Grades(const Call& call);
    Response GradesWorkbook(const Call& call);
    Response Slips(const Call& call);
    Response SetScoreboard(const Call& call);
    Response StudentAttempts(const Call& call);
    Response NewCode(const Call& call);
    Response SetDeadline(const Call& call);

    static constexpr const char* TEACHER_ACCOUNT = "teacher";
    static constexpr std::size_t MAX_REMEMBERED_ADDRESSES = 10000;

    std::filesystem::path set_;
    std::string keyStamp_;
    Variants variants_;
    Store& store_;
    GroupCommit commits_;
    std::string teacherTokenHash_;
    ClassAddress address_;
    std::string qr_;
    Language language_;  // of the teacher's console
    GradePoints points_;
    FailureWindow wrongByAddress_{WRONG_SIGN_INS_PER_ADDRESS, RATE_WINDOW_SECONDS, MAX_REMEMBERED_ADDRESSES};
    FailureWindow unknownByAddress_{UNKNOWN_IDS_PER_ADDRESS, RATE_WINDOW_SECONDS, MAX_REMEMBERED_ADDRESSES};
    FailureWindow wrongByAccount_{WRONG_SIGN_INS_PER_ACCOUNT_AND_ADDRESS, RATE_WINDOW_SECONDS,
                                  MAX_REMEMBERED_ADDRESSES};
    FailureWindow rightByAccount_{RIGHT_SIGN_INS_PER_ACCOUNT_AND_ADDRESS, RATE_WINDOW_SECONDS,
                                  MAX_REMEMBERED_ADDRESSES};
    TokenBuckets requests_{REQUESTS_PER_SECOND, double{REQUESTS_PER_SECOND} * REQUEST_BURST_SECONDS,
                           MAX_REMEMBERED_ADDRESSES};
    SignInFailuresByStudent failedSignIns_;
    // The console's lines of each kind: when one was last printed, and how
    // many were held back since.
    struct Logged {
        std::int64_t at = 0;
        int held = 0;
    };
    std::map<Text, Logged> logged_;
};
