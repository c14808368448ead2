/*
 * Holds what the route handlers share: finding the session behind a request, deciding whether a
 * form may be taken, building the common responses, and gathering students' states from the store
 * and the held key. A handler's path runs from the cookie's token to its SHA-256 hash, and by that
 * hash to the session in the store, which sees the hash and not the token. A form must also pass
 * the origin check and carry the session's csrf value; where it fails, RefusedForm chooses the
 * answer. The functions that read the key dereference key_.Held() directly, so a key must be
 * loaded before they are called.
 */
#include "class_server.h"
#include "grade_files.h"

#include <boost/url/parse.hpp>

#include <algorithm>

#include "class-server/core/access.h"
#include "class-server/core/qr.h"
#include "class-set/core/class_set.h"
#include "class-set/core/text.h"
#include "class-set/system/system.h"

namespace fs = std::filesystem;
namespace net = boost::asio;

std::string CookieValue(const Request& request, const std::string& name)
{
    const std::string& header = request.cookie;
    std::size_t start = 0;
    while (start < header.size()) {
        // The last pair has no semicolon after it, so it runs to the end of the header. In "a=1;
        // b=2" the first pair ends at 3, the search goes on at 4, and trimming takes off the space
        // before "b".
        std::size_t end = header.find(';', start);
        end = end == std::string::npos ? header.size() : end;
        const std::string pair = TrimSpaces(std::string_view(header).substr(start, end - start));
        // The "=" is part of the match, so that a cookie whose name merely begins with `name` is
        // not taken for it.
        if (pair.starts_with(name + "=")) {
            return pair.substr(name.size() + 1);
        }
        start = end + 1;
    }
    return {};
}

std::string ClassServer::RequestCookie(const Request& request, const char* role) const
{
    return CookieValue(request, role + reach_.cookieSuffix);
}

std::string ClassServer::SetCookie(const char* role, const std::string& value) const
{
    // An empty value adds Max-Age=0, on which the browser deletes the cookie. Name and Path must
    // stay the same as when it was set, or the browser would keep the old one. A cookie with a
    // value gets no Max-Age: how long the session lasts is decided in the store.
    return role + reach_.cookieSuffix + "=" + value + "; Path=" + PathPrefix() +
        "/; HttpOnly; SameSite=Strict" + (reach_.https ? "; Secure" : "") +
        (value.empty() ? "; Max-Age=0" : "");
}

Response Html(std::string page, int status)
{
    return {status, HTML, std::move(page), {}};
}

Response Redirect(const std::string& to)
{
    // 303 makes the browser fetch the target with GET, so reloading the page reached after a POST
    // does not send the form again.
    return {303, "", "", {{"Location", PathPrefix() + to}}};
}

Response Forbidden()
{
    return {403, TEXT, "Forbidden", {}};
}

Response NotFound()
{
    return {404, TEXT, "Not found", {}};
}

Response ClassServer::RedirectSetting(const char* to, const char* role, const std::string& value) const
{
    Response response = Redirect(to);
    response.headers.emplace_back("Set-Cookie", SetCookie(role, value));
    return response;
}

Response Limited(std::string page, std::int64_t seconds)
{
    return {429, HTML, std::move(page), {{"Retry-After", std::to_string(seconds)}}};
}

namespace {

// "127.0.0.1:8081", "[::1]:8081", "localhost:8081": this machine's own.
bool LoopbackHost(const std::string& host)
{
    // Parsing separates the port and the brackets of an IPv6 address from the host; text that does
    // not parse counts as not loopback.
    const auto authority = boost::urls::parse_authority(host);
    if (!authority) {
        return false;
    }
    switch (authority->host_type()) {
    case boost::urls::host_type::ipv4:
        return authority->host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6:
        return authority->host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
        return authority->host_name() == "localhost";
    default:
        return false;
    }
}

}  // namespace

// Behind a proxy, the forms come from the public origin, or from the
// teacher's browser on this machine by its loopback address.
bool ClassServer::CameFromUs(const Request& request) const
{
    const bool ownHost =
        request.origin == "http://" + request.host && (reach_.origin.empty() || LoopbackHost(request.host));
    const bool publicOrigin = !reach_.origin.empty() && request.origin == reach_.origin;
    if (!request.origin.empty() && !ownHost && !publicOrigin) {
        return false;
    }
    // A header the client did not send decides nothing, so a request with neither is accepted
    // here. "none" is what browsers send when the user opened the address directly.
    return request.fetchSite.empty() || request.fetchSite == "same-origin" || request.fetchSite == "none";
}

// Members are initialised in the order the class declares them, whatever the order here. That
// order matters: `loop` is copied into loop_ and worker_ before commits_ takes it by move, key_
// uses set_, console_, worker_ and zips_, pages_ uses key_, and qr_ reads address_. A server
// reachable only by loopback gets no QR code, since its address would not lead another device to
// it.
ClassServer::ClassServer(fs::path set, SetKey key, Store& store, const std::string& teacherToken,
                         net::any_io_executor loop, net::any_io_executor worker, ClassAddress address,
                         Language console)
    : set_(std::move(set))
    , loop_(loop)
    , worker_(loop, std::move(worker))
    , store_(store)
    , commits_(std::move(loop), store)
    , console_(console)
    , key_(set_, std::move(key), store, console_, worker_, zips_)
    , pages_(worker_, store, key_)
    , teacherTokenHash_(Sha256Hex(teacherToken))
    , address_(std::move(address))
    , qr_(address_.loopbackOnly ? std::string() : QrSvg(address_.url))
    , health_(worker_)
{
}

void ClassServer::Housekeeping()
{
    const std::int64_t now = Now();
    try {
        store_.DropExpiredSessions(now);
        store_.Commit();
    } catch (const StoreError& error) {
        // A store failure is reported and goes no further, so the limits below are still pruned.
        console_.Error(now, ServerText::SessionsNotDeleted, {error.what()});
    }
    limits_.Forget(now, NowMs());
}

std::optional<SignedIn> ClassServer::SessionIn(const Request& request, const char* cookie, std::int64_t now)
{
    const std::string token = RequestCookie(request, cookie);
    // An overlong token is turned away before it costs a hash and a lookup.
    if (token.empty() || token.size() > MAX_FIELD_BYTES) {
        return std::nullopt;
    }
    std::string tokenHash = Sha256Hex(token);
    std::optional<Session> session = store_.FindSession(tokenHash, now);
    if (!session) {
        return std::nullopt;
    }
    return SignedIn{std::move(tokenHash), std::move(*session)};
}

std::optional<SignedIn> ClassServer::SessionOf(const Call& call, const char* cookie, bool teacher)
{
    std::optional<SignedIn> signedIn = SessionIn(call.request, cookie, call.now);
    // A teacher's session has an empty number, a student's does not. For number "102" with
    // `teacher` true, false != true holds, and the session is refused; one cookie therefore cannot
    // stand in for the other.
    if (!signedIn || signedIn->session.number.empty() != teacher) {
        return std::nullopt;
    }
    return signedIn;
}

// The teacher's session, where the form came from one of its pages.
std::optional<SignedIn> ClassServer::TeacherForm(const Call& call)
{
    auto signedIn = SessionOf(call, TEACHER_COOKIE, true);
    return signedIn && FormIsOurs(call, signedIn->session) ? signedIn : std::nullopt;
}

// A POST of a signed-in page must carry its session's form token too.
bool ClassServer::FormIsOurs(const Call& call, const Session& session) const
{
    return CameFromUs(call.request) && SameSecret(call.Field("csrf"), session.csrf);
}

const KeyRow* ClassServer::StudentOf(const Session& session) const
{
    // The row belongs to the key held now. WatchKey may bring in another while the server runs, so
    // do not keep the pointer across a co_await.
    return key_.Held()->index.Find(session.number);
}

std::string ClassServer::WhoIs(const std::string& number) const
{
    return NamedBy(key_.Held()->index, number);
}

StudentState ClassServer::StateOf(const KeyRow& row, const Counts& c, std::int64_t now)
{
    StudentState state = StudentStateOf(key_.Held()->index, row, c);
    state.waitSeconds = store_.WrongWait(row.variant.number, now);
    return state;
}

std::vector<StudentState> ClassServer::AllStates(std::int64_t now)
{
    // The counts are fetched once for the class; a student without an entry gets a default Counts
    // and still has a row.
    const auto& counts = store_.AllCounts();
    std::vector<StudentState> rows;
    rows.reserve(key_.Held()->key.size());
    for (const KeyRow& row : key_.Held()->key) {
        const auto found = counts.find(row.variant.number);
        rows.push_back(StateOf(row, found == counts.end() ? Counts{} : found->second, now));
    }
    MarkReports(rows, store_);
    return rows;
}

GradeTable ClassServer::GradeTableIn(Language language)
{
    return GradesOf(GradeStates(), SettingsOf(store_, set_, language, points_));
}

std::vector<StudentState> ClassServer::GradeStates()
{
    return StatesOf(*key_.Held(), store_);
}

StudentRecord ClassServer::RecordOf(const KeyRow& row, std::int64_t now, std::int64_t before)
{
    const std::string& number = row.variant.number;
    StudentRecord record;
    record.state = StateOf(row, store_.CountsOf(number), now);
    // One hand-in more than a page is asked for, which tells whether older ones exist without
    // counting them. Were a page 20, a 21st row would set olderAttempts and then be cut off; the
    // std::min keeps a shorter list from being padded with blank attempts.
    record.attempts = store_.AttemptsOf(number, before, ATTEMPTS_PER_PAGE + 1);
    record.olderAttempts = record.attempts.size() > ATTEMPTS_PER_PAGE;
    record.attempts.resize(std::min(record.attempts.size(), ATTEMPTS_PER_PAGE));
    record.newestAttempts = before <= 0;
    record.downloads = store_.DownloadsOf(number);
    record.held = store_.HeldOf(number);
    record.reports = store_.ReportsOf(number, REPORTS_SHOWN);
    // The first report in the list decides the mark and its time, overriding whatever StateOf left
    // there.
    record.state.report = record.reports.empty() ? ReportMark::None : ReportMarkOf(record.reports.front());
    record.state.reportAt = record.reports.empty() ? 0 : record.reports.front().at;
    for (Attempt& attempt : record.attempts) {
        attempt.borrowedFrom = attempt.borrowedFrom.empty() ? std::string() : WhoIs(attempt.borrowedFrom);
    }
    for (const auto& [at, by] : store_.LentBy(number)) {
        record.lentTo.push_back({at, WhoIs(by)});
    }
    if (const auto failed = FailedSignIns().find(number); failed != FailedSignIns().end()) {
        for (const auto& [at, address] : failed->second.recent) {
            if (at > now - SIGN_IN_FAILURES_SHOWN_SECONDS) {
                record.signInFailures.push_back({at, address});
            }
        }
        // Counts just the failures recent enough to be listed, not the running total kept in
        // failed->second.count.
        record.signInFailuresCount = static_cast<int>(record.signInFailures.size());
    }
    return record;
}

Response ClassServer::RefusedForm(const Call& call, const char* cookie, bool teacher)
{
    // If the session still holds, the fault was the form's origin or token, and signing in again
    // would not help: hence a plain 403.
    return SessionOf(call, cookie, teacher) ? Forbidden() : SignInAgain(call, cookie, teacher);
}

// The one reason the session of the request's cookie ended, where it had one.
std::string ClassServer::WhySessionEnded(const Call& call, const char* cookie, bool teacher)
{
    const std::string token = RequestCookie(call.request, cookie);
    if (token.empty()) {
        return {};
    }
    struct Why {
        ServerText student;
        ServerText teacher;
    };
    static const std::map<SessionEnd, Why> WHY = {
        {SessionEnd::Unknown, {ServerText::StudentSessionEnded, ServerText::TeacherSessionEnded}},
        {SessionEnd::Replaced, {ServerText::StudentSessionReplaced, ServerText::TeacherSessionReplaced}},
        {SessionEnd::NewCode, {ServerText::StudentSessionNewCode, ServerText::TeacherSessionEnded}},
        {SessionEnd::Expired, {ServerText::StudentSessionExpired, ServerText::TeacherSessionExpired}}};
    const SessionEnd end =
        token.size() > MAX_FIELD_BYTES ? SessionEnd::Unknown : store_.EndOf(Sha256Hex(token));
    // at() throws for an ending missing from WHY, so a new SessionEnd value needs an entry there.
    const Why& why = WHY.at(end);
    // For a replaced session the text gets the number of sign-ins that pushes one out: a limit of
    // 3 gives 4. The other endings get the session's lifetime in whole hours.
    const std::string argument = end == SessionEnd::Replaced
        ? std::to_string((teacher ? TEACHER_SESSIONS : SESSIONS_PER_STUDENT) + 1)
        : std::to_string(SESSION_LIFETIME_SECONDS / 3600);
    return call.Say(teacher ? why.teacher : why.student, {argument});
}

Response ClassServer::SignInAgain(const Call& call, const char* cookie, bool teacher, int status)
{
    const std::string message = WhySessionEnded(call, cookie, teacher);
    Response response = Html(
        teacher ? TeacherSignInPage(call.language, message) : SignInPage(call.language, message), status);
    if (!message.empty()) {
        response.headers.emplace_back("Set-Cookie", SetCookie(cookie, ""));
    }
    return response;
}

// The coroutine holds `call` and `gather` by reference while it waits, so the caller must keep
// both alive until it finishes.
net::awaitable<Response> ClassServer::Cached(std::string name, const Call& call,
                                             const std::function<PageMaker()>& gather)
{
    // The language is part of the cached name; without it, one reader could be given the page made
    // in another's language.
    name += call.language == Language::Russian ? ":ru" : ":en";
    // Awaited apart from the answer made of it: GCC 12 destroys a temporary
    // of a co_await's expression twice.
    std::shared_ptr<const std::string> page = co_await pages_.Page(std::move(name), gather);
    co_return Response{200, HTML, std::move(page), {}};
}

std::string ClassServer::NewSession(const std::string& number, std::int64_t now)
{
    // The raw token is returned for the cookie and kept nowhere here. An empty `number` makes the
    // session a teacher's.
    std::string token = RandomToken(32);
    store_.SaveSession(Sha256Hex(token), {number, RandomToken(16), 0, 0, {}}, now);
    return token;
}

// A signed-in student's or teacher's requests count for their session, so
// that a flood of one holds back only its sender, whoever shares the
// address; anyone else's for the client.
std::int64_t ClassServer::RequestWait(const Request& request)
{
    // Only a token the store knows counts as a session; a made-up cookie leaves the request on its
    // client's allowance. A browser holding both cookies is counted by the student's.
    std::optional<SignedIn> signedIn = SessionIn(request, STUDENT_COOKIE, Now());
    if (!signedIn) {
        signedIn = SessionIn(request, TEACHER_COOKIE, Now());
    }
    return limits_.RequestWait(signedIn ? signedIn->tokenHash : std::string(), request.client, NowMs());
}

void ClassServer::SetRequestRate(int perSecond)
{
    limits_.SetRequestRate(perSecond);
}

// A sign-out is a form of the session's own page.
Response ClassServer::EndSession(const Call& call, const char* cookie, bool teacher, const char* to)
{
    const auto signedIn = SessionOf(call, cookie, teacher);
    if (!signedIn || !FormIsOurs(call, signedIn->session)) {
        return RefusedForm(call, cookie, teacher);
    }
    // Ending the session in the store stops the token everywhere; clearing the cookie alone would
    // leave copies of it working.
    store_.DropSession(signedIn->tokenHash);
    return RedirectSetting(to, cookie, "");
}

// Set at start (--until) or on the teacher's page, kept in the database.
std::int64_t ClassServer::Deadline()
{
    return store_.Deadline();
}
