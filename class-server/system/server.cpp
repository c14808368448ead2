#include "server.h"

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/access.h"
#include "core/class_set.h"
#include "core/grade.h"
#include "core/key.h"
#include "core/pages.h"
#include "core/plan.h"
#include "core/roster.h"
#include "core/text.h"
#include "store.h"
#include "system/system.h"
#include "zip_archive.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* STUDENT_COOKIE = "tamrel_student";
constexpr const char* TEACHER_COOKIE = "tamrel_teacher";
constexpr const char* HTML = "text/html; charset=utf-8";
constexpr int WORKER_THREADS = 64;

const std::map<std::string, std::map<Language, std::string>> MESSAGES = {
    {"bad-sign-in",
     {{Language::Russian, "Неверный номер или код."}, {Language::English, "Wrong number or code."}}},
    {"right",
     {{Language::Russian, "Верно! Пароль принят."}, {Language::English, "Right! The password is accepted."}}},
    {"wrong", {{Language::Russian, "Неверно."}, {Language::English, "Wrong."}}},
    {"limited",
     {{Language::Russian, "Слишком много неверных попыток: подождите минуту."},
      {Language::English, "Too many wrong attempts: wait a minute."}}},
    {"repeated",
     {{Language::Russian, "Эта форма уже была отправлена."},
      {Language::English, "This form was already sent."}}},
    {"bad-token", {{Language::Russian, "Неверный токен."}, {Language::English, "Wrong token."}}},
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

std::string Cookie(const httplib::Request& request, const std::string& name)
{
    const std::string header = request.get_header_value("Cookie");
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
    std::string setId;
};

Variants LoadSet(const fs::path& set)
{
    Variants v;
    const fs::path keyPath = set / "answers.csv";
    const std::string keyBytes = ReadWholeFile(keyPath);
    v.key = ReadKey(keyBytes, PathText(keyPath));
    v.setId = Sha256Hex(keyBytes);
    for (const KeyRow& row : v.key) {
        if (row.variant.code.empty()) {
            throw InputError(PathText(keyPath) +
                             ": no access codes in the key; make the set again with this version");
        }
        const fs::path program = set / row.variant.number / "Tamrel1.exe";
        const std::string bytes = ReadWholeFile(program);
        if (Sha256Hex(bytes) != row.sha256) {
            throw InputError(PathText(program) + " is not the program that the key lists for " +
                             row.variant.number);
        }
        v.zips[row.variant.number] = ZipOneFile("Tamrel1.exe", bytes);
    }
    return v;
}

class ClassServer {
public:
    ClassServer(Variants variants, Store& store, const std::string& teacherToken)
        : variants_(std::move(variants))
        , store_(store)
        , teacherTokenHash_(Sha256Hex(teacherToken))
    {
        Routes();
    }

    httplib::Server& Http() { return http_; }

    // The library listens with a backlog of 5, built into it: a class that
    // signs in at once would see connections dropped. Listening again on the
    // same socket sets a longer queue.
    void LengthenBacklog() const
    {
        if (listening_ >= 0) {
            ::listen(listening_, SOMAXCONN);
        }
    }

private:
    void Routes()
    {
        http_.set_payload_max_length(MAX_REQUEST_BYTES);
        http_.set_keep_alive_timeout(1);
        http_.set_keep_alive_max_count(100);
        // Headers and body go out in two writes: without this, Nagle's
        // algorithm and delayed acknowledgements hold each answer ~40 ms.
        http_.set_tcp_nodelay(true);
        // The library's default also sets SO_REUSEPORT, which would let a
        // second server share the port unnoticed.
        http_.set_socket_options([this](socket_t socket) {
            int yes = 1;
            setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            listening_ = socket;
        });
        http_.new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
        http_.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Security-Policy", CONTENT_SECURITY_POLICY);
            response.set_header("X-Content-Type-Options", "nosniff");
            response.set_header("X-Frame-Options", "DENY");
            // Not "no-referrer": with it a browser sends "Origin: null" with our own forms.
            response.set_header("Referrer-Policy", "same-origin");
            response.set_header("Cache-Control", "no-store");
        });
        http_.set_exception_handler(
            [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
                response.status = 500;
                response.set_content("Internal error", "text/plain; charset=utf-8");
            });
        http_.Get("/style.css", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(STYLE_SHEET, "text/css; charset=utf-8");
        });
        http_.Get("/", [this](const auto& q, auto& r) { Home(q, r); });
        http_.Post("/signin", [this](const auto& q, auto& r) { SignIn(q, r); });
        http_.Get("/me", [this](const auto& q, auto& r) { Me(q, r); });
        http_.Get("/me/Tamrel1.zip", [this](const auto& q, auto& r) { Download(q, r); });
        http_.Post("/me/answer", [this](const auto& q, auto& r) { Answer(q, r); });
        http_.Post("/signout", [this](const auto& q, auto& r) { SignOut(q, r); });
        http_.Get("/teacher", [this](const auto& q, auto& r) { Teacher(q, r); });
        http_.Post("/teacher/signin", [this](const auto& q, auto& r) { TeacherSignIn(q, r); });
        http_.Get("/teacher/grades.csv", [this](const auto& q, auto& r) { Grades(q, r); });
        http_.Get("/teacher/slips", [this](const auto& q, auto& r) { Slips(q, r); });
        http_.Post("/teacher/scoreboard", [this](const auto& q, auto& r) { SetScoreboard(q, r); });
        http_.Get("/scoreboard", [this](const auto& q, auto& r) { Scoreboard(q, r); });
    }

    static Language LanguageOf(const httplib::Request& request)
    {
        return ChooseLanguage(request.get_header_value("Accept-Language"));
    }

    static std::string Text(const httplib::Request& request, const char* id)
    {
        return MESSAGES.at(id).at(LanguageOf(request));
    }

    // A form field, or empty where it is missing or too long.
    static std::string FieldOf(const httplib::Request& request, const char* name)
    {
        const std::string value = request.get_param_value(name);
        return value.size() > MAX_FIELD_BYTES ? std::string() : value;
    }

    static void Redirect(httplib::Response& response, const char* to)
    {
        response.status = 303;
        response.set_header("Location", to);
    }

    static void Forbidden(httplib::Response& response)
    {
        response.status = 403;
        response.set_content("Forbidden", "text/plain; charset=utf-8");
    }

    std::optional<Session> SessionOf(const httplib::Request& request, const char* cookie, bool teacher)
    {
        const std::string token = Cookie(request, cookie);
        if (token.empty() || token.size() > MAX_FIELD_BYTES) {
            return std::nullopt;
        }
        std::optional<Session> session = store_.FindSession(Sha256Hex(token));
        if (session && session->number.empty() != teacher) {
            return std::nullopt;
        }
        return session;
    }

    // A POST must carry its session's form token, and come from this server's
    // own pages where the browser says where it comes from.
    static bool FormIsOurs(const httplib::Request& request, const Session& session)
    {
        const std::string origin = request.get_header_value("Origin");
        if (!origin.empty() && origin != "http://" + request.get_header_value("Host")) {
            return false;
        }
        return SameSecret(FieldOf(request, "csrf"), session.csrf);
    }

    const KeyRow* StudentOf(const Session& session) const
    {
        return FindStudent(variants_.key, session.number);
    }

    static StudentState StateOf(const KeyRow& row, const Counts& c)
    {
        return {row.variant.number, row.variant.student, row.variant.id,
                c.downloadedAt,     c.attempts,          c.solvedAt};
    }

    StudentState StateOf(const KeyRow& row) { return StateOf(row, store_.CountsOf(row.variant.number)); }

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

    std::string NewSession(const std::string& number)
    {
        const std::string token = RandomToken(32);
        store_.SaveSession(Sha256Hex(token), {number, RandomToken(16)}, Now());
        return token;
    }

    void Home(const httplib::Request& request, httplib::Response& response)
    {
        if (SessionOf(request, STUDENT_COOKIE, false)) {
            Redirect(response, "/me");
            return;
        }
        response.set_content(SignInPage(LanguageOf(request), ""), HTML);
    }

    void SignIn(const httplib::Request& request, httplib::Response& response)
    {
        const KeyRow* row = FindStudent(variants_.key, FieldOf(request, "who"));
        // A code is compared even for nobody, so that the time says nothing.
        const std::string& expected = row != nullptr ? row->variant.code : variants_.key.front().variant.code;
        const bool right = SameSecret(FieldOf(request, "code"), expected) && row != nullptr;
        if (!right) {
            response.status = 403;
            response.set_content(SignInPage(LanguageOf(request), Text(request, "bad-sign-in")), HTML);
            return;
        }
        response.set_header("Set-Cookie", SetCookie(STUDENT_COOKIE, NewSession(row->variant.number)));
        Redirect(response, "/me");
    }

    void ShowStudent(const httplib::Request& request, httplib::Response& response, const Session& session,
                     const std::string& message)
    {
        const KeyRow* row = StudentOf(session);
        const int left =
            std::max(0, WRONG_ATTEMPTS_PER_MINUTE - store_.WrongInWindow(row->variant.number, Now()));
        response.set_content(
            StudentPage(LanguageOf(request), StateOf(*row), session.csrf, RandomToken(16), message, left),
            HTML);
    }

    void Me(const httplib::Request& request, httplib::Response& response)
    {
        const auto session = SessionOf(request, STUDENT_COOKIE, false);
        if (!session || StudentOf(*session) == nullptr) {
            Redirect(response, "/");
            return;
        }
        ShowStudent(request, response, *session, "");
    }

    void Download(const httplib::Request& request, httplib::Response& response)
    {
        const auto session = SessionOf(request, STUDENT_COOKIE, false);
        const KeyRow* row = session ? StudentOf(*session) : nullptr;
        if (row == nullptr) {
            Forbidden(response);
            return;
        }
        store_.RecordDownload(row->variant.number, Now());
        response.set_header("Content-Disposition", "attachment; filename=\"Tamrel1.zip\"");
        response.set_content(variants_.zips.at(row->variant.number), "application/zip");
    }

    void Answer(const httplib::Request& request, httplib::Response& response)
    {
        const auto session = SessionOf(request, STUDENT_COOKIE, false);
        const KeyRow* row = session ? StudentOf(*session) : nullptr;
        const std::string nonce = FieldOf(request, "nonce");
        if (row == nullptr || !FormIsOurs(request, *session) || nonce.empty()) {
            Forbidden(response);
            return;
        }
        const bool right = SameSecret(HandedInPassword(FieldOf(request, "password")), row->variant.password);
        const HandIn result = store_.RecordHandIn(row->variant.number, right, nonce, Now());
        static const std::map<HandIn, const char*> MESSAGE_OF = {{HandIn::Right, "right"},
                                                                 {HandIn::Wrong, "wrong"},
                                                                 {HandIn::Limited, "limited"},
                                                                 {HandIn::Repeated, "repeated"}};
        ShowStudent(request, response, *session, Text(request, MESSAGE_OF.at(result)));
        response.status = result == HandIn::Limited ? 429 : 200;
    }

    void SignOut(const httplib::Request& request, httplib::Response& response)
    {
        const auto session = SessionOf(request, STUDENT_COOKIE, false);
        if (!session || !FormIsOurs(request, *session)) {
            Forbidden(response);
            return;
        }
        store_.DropSession(Sha256Hex(Cookie(request, STUDENT_COOKIE)));
        response.set_header("Set-Cookie", SetCookie(STUDENT_COOKIE, ""));
        Redirect(response, "/");
    }

    void Teacher(const httplib::Request& request, httplib::Response& response)
    {
        const auto session = SessionOf(request, TEACHER_COOKIE, true);
        if (!session) {
            response.set_content(TeacherSignInPage(LanguageOf(request), ""), HTML);
            return;
        }
        response.set_content(
            TeacherPage(LanguageOf(request), AllStates(), session->csrf, store_.Scoreboard()), HTML);
    }

    void TeacherSignIn(const httplib::Request& request, httplib::Response& response)
    {
        if (!SameSecret(Sha256Hex(FieldOf(request, "token")), teacherTokenHash_)) {
            response.status = 403;
            response.set_content(TeacherSignInPage(LanguageOf(request), Text(request, "bad-token")), HTML);
            return;
        }
        response.set_header("Set-Cookie", SetCookie(TEACHER_COOKIE, NewSession("")));
        Redirect(response, "/teacher");
    }

    bool RequireTeacher(const httplib::Request& request, httplib::Response& response)
    {
        if (SessionOf(request, TEACHER_COOKIE, true)) {
            return true;
        }
        Forbidden(response);
        return false;
    }

    void Grades(const httplib::Request& request, httplib::Response& response)
    {
        if (RequireTeacher(request, response)) {
            response.set_header("Content-Disposition", "attachment; filename=\"grades.csv\"");
            response.set_content(GradesCsv(AllStates()), "text/csv; charset=utf-8");
        }
    }

    void Slips(const httplib::Request& request, httplib::Response& response)
    {
        if (!RequireTeacher(request, response)) {
            return;
        }
        std::vector<Slip> slips(variants_.key.size());
        std::transform(variants_.key.begin(), variants_.key.end(), slips.begin(), [](const KeyRow& row) {
            return Slip{row.variant.number, row.variant.student, row.variant.id, row.variant.code};
        });
        const std::string address = "http://" + request.get_header_value("Host") + "/";
        response.set_content(SlipsPage(LanguageOf(request), slips, address), HTML);
    }

    void SetScoreboard(const httplib::Request& request, httplib::Response& response)
    {
        const auto session = SessionOf(request, TEACHER_COOKIE, true);
        if (!session || !FormIsOurs(request, *session)) {
            Forbidden(response);
            return;
        }
        store_.SetScoreboard(FieldOf(request, "open") == "1");
        Redirect(response, "/teacher");
    }

    void Scoreboard(const httplib::Request& request, httplib::Response& response)
    {
        response.set_content(ScoreboardPage(LanguageOf(request), AllStates(), store_.Scoreboard()), HTML);
    }

    Variants variants_;
    Store& store_;
    std::string teacherTokenHash_;
    httplib::Server http_;
    socket_t listening_ = -1;
};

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
        throw InputError("--listen wants ADDRESS:PORT, for example 127.0.0.1:8080 or 0.0.0.0:8080, not '" +
                         listen + "'");
    }
    return {listen.substr(0, colon), port};
}

}  // namespace

int Serve(const ServeOptions& options)
{
    const auto [address, port] = ParseListen(options.listen);
    const fs::path set = fs::absolute(PathFromText(options.set));
    Variants variants = LoadSet(set);
    if (variants.key.empty()) {
        throw InputError(PathText(set / "answers.csv") + ": the key lists no variant");
    }
    const fs::path db = options.db.empty() ? fs::path(set.string() + ".sqlite") : PathFromText(options.db);
    Store store(db, variants.setId);
    const std::string token = RandomToken(16);
    ClassServer server(std::move(variants), store, token);

    // SIGINT and SIGTERM stop the server from a thread of its own.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    httplib::Server& http = server.Http();
    const int bound =
        port == 0 ? http.bind_to_any_port(address) : (http.bind_to_port(address, port) ? port : -1);
    if (bound < 0) {
        throw InputError("cannot listen on " + options.listen +
                         ": the port is in use (another server?) or the address is not this machine's");
    }
    server.LengthenBacklog();
    PrintOut("serving " + PathText(set) + " at http://" + address + ":" + std::to_string(bound) + "/\n" +
             "teacher's page: http://" + address + ":" + std::to_string(bound) + "/teacher\n" +
             "teacher's token: " + token + "\n" + "database: " + PathText(db) + "\n");
    std::fflush(stdout);
    std::thread stopper([&http, stops] {
        int signal = 0;
        sigwait(&stops, &signal);
        http.stop();
    });
    const bool served = http.listen_after_bind();
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    PrintOut(served ? "stopped; the results are in " + PathText(db) + "\n" : "the server failed\n");
    return served ? 0 : 1;
}
