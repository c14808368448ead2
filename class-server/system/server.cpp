#include "server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include <algorithm>
#include <chrono>
#include <span>

#include "addresses.h"
#include "core/access.h"
#include "core/class_set.h"
#include "core/csv.h"
#include "core/failures.h"
#include "core/grade.h"
#include "core/grade_table.h"
#include "core/key.h"
#include "core/pages.h"
#include "core/plan.h"
#include "core/qr.h"
#include "core/roster.h"
#include "core/text.h"
#include "http.h"
#ifdef TAMREL_XLSX
#include "sheet/grade_sheet.h"
#endif
#include "store.h"
#include "system/system.h"
#include "zip_archive.h"

namespace fs = std::filesystem;
namespace net = boost::asio;

namespace {

constexpr const char* STUDENT_COOKIE = "tamrel_student";
constexpr const char* TEACHER_COOKIE = "tamrel_teacher";
constexpr const char* HTML = "text/html; charset=utf-8";
constexpr const char* TEXT = "text/plain; charset=utf-8";
constexpr std::size_t MAX_REMEMBERED_ADDRESSES = 10000;
constexpr std::int64_t LOG_EVERY_SECONDS = 10;
constexpr auto HOUSEKEEPING = std::chrono::seconds(60);
constexpr auto KEY_CHECK = std::chrono::seconds(2);

// Sent with every answer.
const std::vector<std::pair<std::string, std::string>> COMMON_HEADERS = {
    {"Content-Security-Policy", CONTENT_SECURITY_POLICY},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    // Not "no-referrer": with it a browser sends "Origin: null" with our own forms.
    {"Referrer-Policy", "same-origin"},
    {"Cache-Control", "no-store"},
};

std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string RandomToken(std::size_t bytes)
{
    std::string raw;
    while (raw.size() < bytes) {
        const std::uint32_t value = SystemRandom();
        for (int i = 0; i < 4 && raw.size() < bytes; ++i) {
            raw += static_cast<char>((value >> (8 * i)) & 0xFFU);
        }
    }
    return HexOf(raw);
}

std::string Cookie(const Request& request, const std::string& name)
{
    const std::string& header = request.cookie;
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        end = end == std::string::npos ? header.size() : end;
        const std::string pair = TrimSpaces(std::string_view(header).substr(start, end - start));
        if (pair.starts_with(name + "=")) {
            return pair.substr(name.size() + 1);
        }
        start = end + 1;
    }
    return {};
}

std::string SetCookie(const char* name, const std::string& value)
{
    return std::string(name) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict" +
        (value.empty() ? "; Max-Age=0" : "");
}

struct Variants {
    std::vector<KeyRow> key;
    std::map<std::string, std::string> zips;  // by number
    // The set's name in its database: its first variant, which adding a
    // student or giving one a new code leaves as it is; and, for databases
    // of older versions, the hash of the key as it was.
    std::vector<std::string> setIds;
};

Variants LoadSet(const fs::path& set)
{
    Variants v;
    const fs::path keyPath = set / "answers.csv";
    const std::string keyBytes = ReadWholeFile(keyPath);
    v.key = ReadKey(keyBytes, PathText(keyPath));
    if (!v.key.empty()) {
        const Variant& first = v.key.front().variant;
        v.setIds = {Sha256Hex(CsvLine({first.number, first.password, std::to_string(first.mask),
                                       v.key.front().sha256, first.student, first.id})),
                    Sha256Hex(keyBytes)};
    }
    for (const KeyRow& row : v.key) {
        if (row.variant.code.empty()) {
            throw InputError(PathText(keyPath) + ": ", Text::KeyWithoutCodes);
        }
        const fs::path program = set / row.variant.number / "Tamrel1.exe";
        const std::string bytes = ReadWholeFile(program);
        if (Sha256Hex(bytes) != row.sha256) {
            throw InputError("", Text::NotTheKeysProgram, {PathText(program), row.variant.number});
        }
        v.zips[row.variant.number] = ZipOneFile("Tamrel1.exe", bytes);
    }
    return v;
}

// A form's fields; one over the size limit is empty, as if missing.
std::map<std::string, std::string> FormOf(const std::string& body)
{
    std::map<std::string, std::string> form;
    const auto query = boost::urls::parse_query(body);
    if (!query) {
        return form;
    }
    boost::urls::encoding_opts options;
    options.space_as_plus = true;
    for (const auto& param : boost::urls::params_view(*query, options)) {
        form.emplace(param.key, param.value.size() > MAX_FIELD_BYTES ? std::string() : param.value);
    }
    return form;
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
    std::string Say(::Text text, const std::vector<std::string>& arguments = {}) const
    {
        return ::Say(language, text, arguments);
    }
};

Response Html(std::string page, int status = 200)
{
    return {status, HTML, std::move(page), {}};
}

Response Redirect(const char* to)
{
    return {303, "", "", {{"Location", to}}};
}

Response Forbidden()
{
    return {403, TEXT, "Forbidden", {}};
}

Response NotFound()
{
    return {404, TEXT, "Not found", {}};
}

// Sets (or, with an empty value, ends) a session's cookie on the way to `to`.
Response RedirectSetting(const char* to, const char* cookie, const std::string& value)
{
    Response response = Redirect(to);
    response.headers.emplace_back("Set-Cookie", SetCookie(cookie, value));
    return response;
}

// Wait `seconds`, as the header and the page say.
Response Limited(std::string page, std::int64_t seconds)
{
    return {429, HTML, std::move(page), {{"Retry-After", std::to_string(seconds)}}};
}

// A form sent from another site's page (a browser says so) is refused, so
// that nobody is signed in, or made to hand in, by someone else's page.
bool CameFromUs(const Request& request)
{
    if (!request.origin.empty() && request.origin != "http://" + request.host) {
        return false;
    }
    return request.fetchSite.empty() || request.fetchSite == "same-origin" || request.fetchSite == "none";
}

// The writes of every request that the loop answers at the same moment go
// into one transaction, committed once they have all been handled; each of
// their answers waits for that commit, and none says "recorded" before it.
class GroupCommit {
public:
    GroupCommit(net::any_io_executor loop, Store& store)
        : loop_(std::move(loop))
        , store_(store)
    {
    }

    // Throws StoreError where the batch could not be written.
    net::awaitable<void> Wait()
    {
        if (!next_) {
            next_ = std::make_shared<Batch>(loop_);
            net::post(loop_, [this, batch = next_] { Finish(*batch); });
        }
        const std::shared_ptr<Batch> batch = next_;
        if (!batch->finished) {
            co_await batch->done.async_wait(net::as_tuple(net::use_awaitable));
        }
        if (!batch->error.empty()) {
            throw StoreError(batch->error);
        }
        co_return;
    }

private:
    struct Batch {
        explicit Batch(const net::any_io_executor& loop)
            : done(loop, net::steady_timer::time_point::max())
        {
        }
        net::steady_timer done;  // cancelled when the commit is over
        bool finished = false;
        std::string error;
    };

    void Finish(Batch& batch)
    {
        next_.reset();
        try {
            store_.Commit();
        } catch (const StoreError& failure) {
            batch.error = failure.what();
        }
        batch.finished = true;
        batch.done.cancel();
    }

    net::any_io_executor loop_;
    Store& store_;
    std::shared_ptr<Batch> next_;
};

struct SignedIn {
    std::string tokenHash;
    Session session;
};

class ClassServer {
public:
    ClassServer(fs::path set, Variants variants, Store& store, const std::string& teacherToken,
                net::any_io_executor loop, ClassAddress address, Language console)
        : set_(std::move(set))
        , keyStamp_(KeyStamp(set_))
        , variants_(std::move(variants))
        , store_(store)
        , commits_(std::move(loop), store)
        , teacherTokenHash_(Sha256Hex(teacherToken))
        , address_(std::move(address))
        , qr_(address_.loopbackOnly ? std::string() : QrSvg(address_.url))
        , language_(console)
    {
    }

    net::awaitable<Response> Answer(Request request)
    {
        Call call{request, FormOf(request.method == "POST" ? request.body : request.query),
                  ChooseLanguage(request.acceptLanguage), Now()};
        const Route* route = RouteOf(request.path, request.method);
        if (route == nullptr) {
            co_return NotFound();
        }
        // cppcheck-suppress nullPointerRedundantCheck ; the co_return above ends the coroutine
        if (request.method != route->method) {
            co_return Response{405, TEXT, "Method not allowed", {{"Allow", route->method}}};
        }
        std::string failure;
        try {
            const std::uint64_t before = store_.Writes();
            Response response = (this->*route->handle)(call);
            if (WroteSince(before)) {
                co_await commits_.Wait();
            }
            co_return response;
        } catch (const StoreError& error) {
            failure = error.what();
        }
        Log(call.now, Text::NotRecorded, {request.method + " " + request.path, failure});
        co_return Html(UnrecordedPage(call.language), 503);
    }

    // A new code or a student added while the server runs: the key has
    // changed. The old code's sessions end; the database goes on.
    void TakeChangedKey()
    {
        const std::int64_t now = Now();
        const std::string stamp = KeyStamp(set_);
        if (stamp.empty() || stamp == keyStamp_) {
            return;
        }
        keyStamp_ = stamp;
        try {
            Variants changed = LoadSet(set_);
            if (changed.setIds.empty() || changed.setIds.front() != variants_.setIds.front()) {
                Log(now, Text::KeyOfAnotherSet, {});
                return;
            }
            int codes = 0;
            for (const KeyRow& row : changed.key) {
                const KeyRow* before = FindStudent(variants_.key, row.variant.number);
                if (before != nullptr && before->variant.code != row.variant.code) {
                    store_.DropSessionsOf(row.variant.number);
                    ++codes;
                }
            }
            store_.Commit();
            const std::size_t added = changed.key.size() - std::min(changed.key.size(), variants_.key.size());
            variants_ = std::move(changed);
            PrintOut(
                FormatTime(now) + ": " +
                Say(language_, Text::KeyChanged,
                    {std::to_string(codes), std::to_string(added), std::to_string(variants_.key.size())}) +
                "\n");
            (void)std::fflush(stdout);
        } catch (const std::runtime_error& error) {
            // Half-written by hand, say: the server goes on with the key it has.
            Log(now, Text::KeyNotTaken, {error.what()});
        }
    }

    void Housekeeping()
    {
        const std::int64_t now = Now();
        try {
            store_.DropExpiredSessions(now);
            store_.Commit();
        } catch (const StoreError& error) {
            Log(now, Text::SessionsNotDeleted, {error.what()});
        }
        byStudent_.Forget(now);
        byAddress_.Forget(now);
        teacherTries_.Forget(now);
    }

private:
    struct Route {
        const char* method;
        const char* path;
        Response (ClassServer::*handle)(const Call&);
    };
    // The route of the path, for the method where there is one; none where
    // the path is unknown.
    static const Route* RouteOf(const std::string& path, const std::string& method)
    {
        const Route* found = nullptr;
        for (const Route& route : Routes()) {
            if (path == route.path) {
                found = &route;
                if (method == route.method) {
                    break;
                }
            }
        }
        return found;
    }

    bool WroteSince(std::uint64_t writes) const { return store_.Writes() != writes; }

    // Every path the server answers; any other is not found.
    static std::span<const Route> Routes()
    {
        static const Route ROUTES[] = {
            {"GET", "/style.css", &ClassServer::Style},
            {"GET", "/", &ClassServer::Home},
            {"POST", "/signin", &ClassServer::SignIn},
            {"GET", "/me", &ClassServer::Me},
            {"GET", "/me/Tamrel1.zip", &ClassServer::Download},
            {"POST", "/me/answer", &ClassServer::HandInAnswer},
            {"POST", "/signout", &ClassServer::SignOut},
            {"GET", "/teacher", &ClassServer::Teacher},
            {"POST", "/teacher/signin", &ClassServer::TeacherSignIn},
            {"POST", "/teacher/signout", &ClassServer::TeacherSignOut},
            {"GET", "/teacher/grades.csv", &ClassServer::Grades},
            {"GET", "/teacher/grades.xlsx", &ClassServer::GradesWorkbook},
            {"GET", "/teacher/slips", &ClassServer::Slips},
            {"POST", "/teacher/scoreboard", &ClassServer::SetScoreboard},
            {"GET", "/scoreboard", &ClassServer::Scoreboard},
            {"GET", "/join", &ClassServer::Join},
            {"GET", "/qr.svg", &ClassServer::Qr},
            {"GET", "/teacher/student", &ClassServer::StudentAttempts},
            {"POST", "/teacher/deadline", &ClassServer::SetDeadline},
            {"POST", "/teacher/code", &ClassServer::NewCode},
        };
        return ROUTES;
    }

    // A line for the teacher's console, at most one every few seconds, so
    // that a full disk does not fill the console too.
    void Log(std::int64_t now, Text text, const std::vector<std::string>& arguments)
    {
        ++unlogged_;
        if (now - loggedAt_ < LOG_EVERY_SECONDS) {
            return;
        }
        PrintOut(FormatTime(now) + ": " + Say(language_, text, arguments) +
                 (unlogged_ > 1 ? Say(language_, Text::MoreLikeIt, {std::to_string(unlogged_ - 1)}) : "") +
                 "\n");
        (void)std::fflush(stdout);
        loggedAt_ = now;
        unlogged_ = 0;
    }

    std::optional<SignedIn> SessionOf(const Call& call, const char* cookie, bool teacher)
    {
        const std::string token = Cookie(call.request, cookie);
        if (token.empty() || token.size() > MAX_FIELD_BYTES) {
            return std::nullopt;
        }
        std::string tokenHash = Sha256Hex(token);
        std::optional<Session> session = store_.FindSession(tokenHash, call.now);
        if (!session || session->number.empty() != teacher) {
            return std::nullopt;
        }
        return SignedIn{std::move(tokenHash), std::move(*session)};
    }

    // The teacher's session, where the form came from one of its pages.
    std::optional<SignedIn> TeacherForm(const Call& call)
    {
        auto signedIn = SessionOf(call, TEACHER_COOKIE, true);
        return signedIn && FormIsOurs(call, signedIn->session) ? signedIn : std::nullopt;
    }

    // A POST of a signed-in page must carry its session's form token too.
    static bool FormIsOurs(const Call& call, const Session& session)
    {
        return CameFromUs(call.request) && SameSecret(call.Field("csrf"), session.csrf);
    }

    const KeyRow* StudentOf(const Session& session) const
    {
        return FindStudent(variants_.key, session.number);
    }

    static StudentState StateOf(const KeyRow& row, const Counts& c)
    {
        return {row.variant.number, row.variant.student, row.variant.id, row.variant.email,
                c.downloadedAt,     c.attempts,          c.solvedAt,     c.solvedLate};
    }

    std::vector<StudentState> AllStates()
    {
        const auto counts = store_.AllCounts();
        std::vector<StudentState> rows;
        for (const KeyRow& row : variants_.key) {
            const auto found = counts.find(row.variant.number);
            rows.push_back(StateOf(row, found == counts.end() ? Counts{} : found->second));
        }
        return rows;
    }

    std::string NewSession(const std::string& number, std::int64_t now)
    {
        std::string token = RandomToken(32);
        store_.SaveSession(Sha256Hex(token), {number, RandomToken(16), 0, 0, {}}, now);
        return token;
    }

    // How long a sign-in must wait: for the account tried, and for the address.
    std::int64_t SignInWait(FailureWindow& account, const std::string& name, const std::string& peer,
                            std::int64_t now)
    {
        return std::max(name.empty() ? 0 : account.WaitFor(name, now), byAddress_.WaitFor(peer, now));
    }

    void SignInFailed(FailureWindow& account, const std::string& name, const std::string& peer,
                      std::int64_t now)
    {
        if (!name.empty()) {
            account.Fail(name, now);
        }
        byAddress_.Fail(peer, now);
    }

    Response Home(const Call& call)
    {
        if (SessionOf(call, STUDENT_COOKIE, false)) {
            return Redirect("/me");
        }
        return Html(SignInPage(call.language, ""));
    }

    Response SignIn(const Call& call)
    {
        if (!CameFromUs(call.request)) {
            return Forbidden();
        }
        const std::string who = TrimSpaces(call.Field("who"));
        const KeyRow* row = FindStudent(variants_.key, who);
        const std::string account = row != nullptr ? row->variant.number : std::string();
        if (const auto wait = SignInWait(byStudent_, account, call.request.peer, call.now); wait > 0) {
            return Limited(
                SignInPage(call.language, call.Say(Text::SignInsLimited, {std::to_string(wait)}), who), wait);
        }
        // A code is compared even for nobody, so that the time says nothing.
        const std::string& expected = row != nullptr ? row->variant.code : variants_.key.front().variant.code;
        if (!SameSecret(NormalizedCode(call.Field("code")), NormalizedCode(expected)) || row == nullptr) {
            SignInFailed(byStudent_, account, call.request.peer, call.now);
            return Html(SignInPage(call.language, call.Say(Text::BadSignIn), who), 403);
        }
        return RedirectSetting("/me", STUDENT_COOKIE, NewSession(row->variant.number, call.now));
    }

    Response ShowStudent(const Call& call, const SignedIn& signedIn, const std::string& message,
                         int status = 200)
    {
        const KeyRow* row = StudentOf(signedIn.session);
        const std::string& number = row->variant.number;
        const HandInState handIn{store_.WrongLimit(),
                                 std::max(0, store_.WrongLimit() - store_.WrongInWindow(number, call.now)),
                                 store_.WrongWait(number, call.now), Deadline()};
        const std::string nonce = RandomToken(16);
        store_.IssueNonce(signedIn.tokenHash, nonce);
        return Html(StudentPage(call.language, StateOf(*row, store_.CountsOf(number)), signedIn.session.csrf,
                                nonce, message, handIn),
                    status);
    }

    Response Me(const Call& call)
    {
        const auto signedIn = SessionOf(call, STUDENT_COOKIE, false);
        if (!signedIn || StudentOf(signedIn->session) == nullptr) {
            return Redirect("/");
        }
        return ShowStudent(call, *signedIn, "");
    }

    Response Download(const Call& call)
    {
        const auto signedIn = SessionOf(call, STUDENT_COOKIE, false);
        const KeyRow* row = signedIn ? StudentOf(signedIn->session) : nullptr;
        if (row == nullptr) {
            return Forbidden();
        }
        store_.RecordDownload(row->variant.number, call.now);
        return {200,
                "application/zip",
                variants_.zips.at(row->variant.number),
                {{"Content-Disposition", "attachment; filename=\"Tamrel1.zip\""}}};
    }

    Response HandInAnswer(const Call& call)
    {
        const auto signedIn = SessionOf(call, STUDENT_COOKIE, false);
        const KeyRow* row = signedIn ? StudentOf(signedIn->session) : nullptr;
        const std::string nonce = call.Field("nonce");
        if (row == nullptr || !FormIsOurs(call, signedIn->session) || nonce.empty()) {
            return Forbidden();
        }
        const std::string typed = HandedInPassword(call.Field("password"));
        const std::int64_t deadline = Deadline();
        const HandIn result = store_.RecordHandIn({signedIn->tokenHash, row->variant.number, typed, nonce,
                                                   SameSecret(typed, row->variant.password),
                                                   deadline != 0 && call.now > deadline},
                                                  call.now);
        static const std::map<HandIn, std::pair<Text, int>> ANSWER_OF = {
            {HandIn::Right, {Text::HandedInRight, 200}},    {HandIn::Wrong, {Text::HandedInWrong, 200}},
            {HandIn::Limited, {Text::HandInsLimited, 429}}, {HandIn::Repeated, {Text::FormRepeated, 200}},
            {HandIn::NotIssued, {Text::StaleForm, 403}},    {HandIn::Solved, {Text::AlreadySolved, 200}}};
        const auto& [message, status] = ANSWER_OF.at(result);
        const std::string text =
            call.Say(message, {std::to_string(store_.WrongWait(row->variant.number, call.now))});
        return ShowStudent(call, *signedIn, text, status);
    }

    Response SignOut(const Call& call) { return EndSession(call, STUDENT_COOKIE, false, "/"); }

    Response Teacher(const Call& call)
    {
        const auto signedIn = SessionOf(call, TEACHER_COOKIE, true);
        if (!signedIn) {
            return Html(TeacherSignInPage(call.language, ""));
        }
        return Html(TeacherPage(call.language, AllStates(), signedIn->session.csrf, store_.Scoreboard(),
                                address_, Deadline()));
    }

    Response TeacherSignIn(const Call& call)
    {
        if (!CameFromUs(call.request)) {
            return Forbidden();
        }
        if (const auto wait = SignInWait(teacherTries_, TEACHER_ACCOUNT, call.request.peer, call.now);
            wait > 0) {
            return Limited(
                TeacherSignInPage(call.language, call.Say(Text::SignInsLimited, {std::to_string(wait)})),
                wait);
        }
        if (!SameSecret(Sha256Hex(call.Field("token")), teacherTokenHash_)) {
            SignInFailed(teacherTries_, TEACHER_ACCOUNT, call.request.peer, call.now);
            return Html(TeacherSignInPage(call.language, call.Say(Text::BadToken)), 403);
        }
        return RedirectSetting("/teacher", TEACHER_COOKIE, NewSession("", call.now));
    }

    Response TeacherSignOut(const Call& call) { return EndSession(call, TEACHER_COOKIE, true, "/teacher"); }

    // A sign-out is a form of the session's own page.
    Response EndSession(const Call& call, const char* cookie, bool teacher, const char* to)
    {
        const auto signedIn = SessionOf(call, cookie, teacher);
        if (!signedIn || !FormIsOurs(call, signedIn->session)) {
            return Forbidden();
        }
        store_.DropSession(signedIn->tokenHash);
        return RedirectSetting(to, cookie, "");
    }

    Response Grades(const Call& call)
    {
        if (!SessionOf(call, TEACHER_COOKIE, true)) {
            return Forbidden();
        }
        return {200,
                "text/csv; charset=utf-8",
                GradeTableCsv(GradesOf(AllStates(), call.language, Deadline() != 0)),
                {{"Content-Disposition", "attachment; filename=\"grades.csv\""}}};
    }

    // The same table as a workbook that opens with a double-click.
    Response GradesWorkbook(const Call& call)
    {
        if (!SessionOf(call, TEACHER_COOKIE, true)) {
            return Forbidden();
        }
#ifdef TAMREL_XLSX
        return {200,
                "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                GradeTableXlsx(GradesOf(AllStates(), call.language, Deadline() != 0)),
                {{"Content-Disposition", "attachment; filename=\"grades.xlsx\""}}};
#else
        return NotFound();
#endif
    }

    Response Slips(const Call& call)
    {
        if (!SessionOf(call, TEACHER_COOKIE, true)) {
            return Forbidden();
        }
        std::vector<Slip> slips(variants_.key.size());
        std::transform(variants_.key.begin(), variants_.key.end(), slips.begin(), [](const KeyRow& row) {
            return Slip{row.variant.number, row.variant.student, row.variant.id, row.variant.code};
        });
        return Html(SlipsPage(call.language, slips, address_));
    }

    Response SetScoreboard(const Call& call)
    {
        const auto signedIn = TeacherForm(call);
        if (!signedIn) {
            return Forbidden();
        }
        store_.SetScoreboard(call.Field("open") == "1");
        return Redirect("/teacher");
    }

    Response Scoreboard(const Call& call)
    {
        return Html(ScoreboardPage(call.language, AllStates(), store_.Scoreboard(), Deadline(), call.now));
    }

    Response Join(const Call& call)
    {
        return Html(JoinPage(call.language, address_));
    }

    Response Qr(const Call&)
    {
        return address_.loopbackOnly ? NotFound() : Response{200, "image/svg+xml", qr_, {}};
    }

    Response StudentAttempts(const Call& call)
    {
        const auto signedIn = SessionOf(call, TEACHER_COOKIE, true);
        if (!signedIn) {
            return Forbidden();
        }
        const KeyRow* row = FindStudent(variants_.key, call.Field("number"));
        if (row == nullptr) {
            return NotFound();
        }
        const std::string& number = row->variant.number;
        return Html(AttemptsPage(call.language, StateOf(*row, store_.CountsOf(number)),
                                 store_.AttemptsOf(number), store_.DownloadsOf(number),
                                 signedIn->session.csrf));
    }

    // A lost code: a new one in the key, as `tamrel-class code` gives, taken at once.
    Response NewCode(const Call& call)
    {
        const auto signedIn = TeacherForm(call);
        if (!signedIn) {
            return Forbidden();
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
        const std::string& number = row->variant.number;
        return Html(AttemptsPage(call.language, StateOf(*row, store_.CountsOf(number)),
                                 store_.AttemptsOf(number), store_.DownloadsOf(number),
                                 signedIn->session.csrf, CodeForPrint(fresh.variant.code)));
    }

    Response SetDeadline(const Call& call)
    {
        const auto signedIn = TeacherForm(call);
        if (!signedIn) {
            return Forbidden();
        }
        const std::string until = TrimSpaces(call.Field("until"));
        const std::int64_t at = until.empty() ? 0 : ParseLocalTime(until);
        if (!until.empty() && at == 0) {
            return Html(TeacherPage(call.language, AllStates(), signedIn->session.csrf, store_.Scoreboard(),
                                    address_, Deadline()),
                        400);
        }
        store_.SetDeadline(at);
        return Redirect("/teacher");
    }

    // Set at start (--until) or on the teacher's page, kept in the database.
    std::int64_t Deadline()
    {
        return store_.Deadline();
    }

    Response Style(const Call&)
    {
        return {200, "text/css; charset=utf-8", STYLE_SHEET, {}};
    }

    static constexpr const char* TEACHER_ACCOUNT = "teacher";

    // The key's hash: a file's time may not change within a second, nor its
    // size with a new code.
    static std::string KeyStamp(const fs::path& set)
    {
        try {
            return Sha256Hex(ReadWholeFile(set / "answers.csv"));
        } catch (const std::exception&) {
            return {};  // gone for a moment, or being replaced
        }
    }

    fs::path set_;
    std::string keyStamp_;
    Variants variants_;
    Store& store_;
    GroupCommit commits_;
    std::string teacherTokenHash_;
    ClassAddress address_;
    std::string qr_;
    Language language_;  // of the teacher's console
    FailureWindow byStudent_{WRONG_CODES_PER_STUDENT, RATE_WINDOW_SECONDS, MAX_REMEMBERED_ADDRESSES};
    FailureWindow byAddress_{WRONG_SIGN_INS_PER_ADDRESS, RATE_WINDOW_SECONDS, MAX_REMEMBERED_ADDRESSES};
    FailureWindow teacherTries_{WRONG_TOKENS_PER_MINUTE, RATE_WINDOW_SECONDS, 1};
    std::int64_t loggedAt_ = 0;
    int unlogged_ = 0;
};

std::string UrlHost(const std::string& address)
{
    return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

// Where the students open the server: this machine's address in the
// classroom network when it listens on all of them.
ClassAddress ClassAddressOf(const std::string& address, int port)
{
    const auto urlOf = [port](const std::string& host) {
        return "http://" + UrlHost(host) + ":" + std::to_string(port) + "/";
    };
    ClassAddress classAddress;
    classAddress.listen = UrlHost(address) + ":" + std::to_string(port);
    if (address.starts_with("127.") || address == "::1") {
        classAddress.loopbackOnly = true;
        return classAddress;
    }
    if (address != "0.0.0.0" && address != "::") {
        classAddress.url = urlOf(address);
        return classAddress;
    }
    const std::vector<std::string> addresses = NetworkAddresses();
    if (addresses.empty()) {
        classAddress.loopbackOnly = true;  // no network: nobody else can reach it
        return classAddress;
    }
    classAddress.url = urlOf(addresses.front());
    for (auto other = addresses.begin() + 1; other != addresses.end(); ++other) {
        classAddress.others.push_back(urlOf(*other));
    }
    return classAddress;
}

std::string StudentsLine(const ClassAddress& address, Language language)
{
    if (address.loopbackOnly) {
        return Say(language, Text::StudentsCannotReach) + "\n";
    }
    std::string line = Say(language, Text::StudentsOpen, {address.url});
    for (const std::string& other : address.others) {
        line += Say(language, Text::OrAlso, {other});
    }
    return line + "\n";
}

std::pair<std::string, int> ParseListen(const std::string& listen)
{
    const auto colon = listen.rfind(':');
    int port = -1;
    if (colon != std::string::npos && colon + 1 < listen.size() &&
        listen.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
        listen.size() - colon <= 6) {
        port = std::stoi(listen.substr(colon + 1));
    }
    if (colon == std::string::npos || colon == 0 || port < 0 || port > 65535) {
        throw InputError("", Text::ListenWants, {listen});
    }
    return {listen.substr(0, colon), port};
}

}  // namespace

int Serve(const ServeOptions& options, Language language)
{
    const auto [address, port] = ParseListen(options.listen);
    const std::int64_t until = options.until.empty() ? 0 : ParseLocalTime(options.until);
    if (!options.until.empty() && until == 0) {
        throw InputError("", Text::UntilWants, {options.until});
    }
    fs::path set = fs::absolute(PathFromText(options.set)).lexically_normal();
    if (!set.has_filename()) {
        set = set.parent_path();  // "набор\" names the folder, not a file within
    }
    Variants variants = LoadSet(set);
    if (variants.key.empty()) {
        throw InputError(PathText(set / "answers.csv") + ": ", Text::KeyListsNone);
    }
    fs::path db = set;
    db += ".sqlite";
    if (!options.db.empty()) {
        db = PathFromText(options.db);
    }
    Store store(db, variants.setIds);
    store.SetWrongLimit(options.wrongPerMinute);
    if (until != 0) {
        store.SetDeadline(until);
        store.Commit();
    }
    const std::string token = RandomToken(16);
    HttpLimits limits;
    limits.bodyBytes = MAX_REQUEST_BYTES;
    limits.connectionsPerAddress = options.maxConnectionsPerAddress;
    std::unique_ptr<ClassServer> server;
    HttpServer http(
        limits, [&server](Request request) { return server->Answer(std::move(request)); }, COMMON_HEADERS);
    const int bound = http.Listen(address, port);
    if (bound < 0) {
        throw InputError("", Text::CannotListen, {options.listen});
    }
    const ClassAddress classAddress = ClassAddressOf(address, bound);
    server = std::make_unique<ClassServer>(set, std::move(variants), store, token, http.Executor(),
                                           classAddress, language);
    server->Housekeeping();
    const std::string url = "http://" + UrlHost(address) + ":" + std::to_string(bound) + "/";
    // A browser on this machine opens the wildcard address by its loopback.
    const std::string here =
        address == "0.0.0.0" || address == "::" ? "http://127.0.0.1:" + std::to_string(bound) + "/" : url;
    PrintOut(Say(language, Text::ServingAt, {PathText(set), url}) + "\n" +
             Say(language, Text::TeacherPageAt, {here + "teacher"}) + "\n" +
             Say(language, Text::TeacherTokenIs, {token}) + "\n" +
             Say(language, Text::DatabaseIs, {PathText(db)}) + "\n" + StudentsLine(classAddress, language));
    (void)std::fflush(stdout);
    http.Every(HOUSEKEEPING, [&server] { server->Housekeeping(); });
    http.Every(KEY_CHECK, [&server] { server->TakeChangedKey(); });
    http.Run();
    PrintOut(Say(language, Text::ServerStopped, {PathText(db)}) + "\n");
    return 0;
}
