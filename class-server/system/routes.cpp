// A request comes in, and here is where it goes: the administrator's
// paths for this machine; then, under the path prefix and within the
// client's rate, the route the table below names, whose writes are
// committed before its answer goes; every answer counted and logged.
#include "routes.h"

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include <optional>

#include "admin.h"
#include "class-server/core/pages.h"
#include "class-set/core/text.h"
#include "class_server.h"
#include "http.h"
#include "store.h"

namespace net = boost::asio;

namespace {

// A form's fields; one over the size limit is cut there, and says so.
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
        form.emplace(param.key, CutText(param.value, MAX_FIELD_BYTES));
    }
    return form;
}

// The administrator's routes, for this machine only; none where not.
// The backup's asks the secret of the run too, which only its owner reads.
net::awaitable<std::optional<Response>> AdminAnswer(ClassServer& server, const Request& request,
                                                    const Metrics& metrics, HttpServer& http,
                                                    const std::string& backupSecret)
{
    const bool admin =
        request.path == "/healthz" || request.path == "/metrics" || request.path == "/backup.sqlite";
    if (!admin) {
        co_return std::nullopt;
    }
    if (!FromThisMachine(request) || request.method != "GET") {
        co_return NotFound();
    }
    if (request.path == "/metrics") {
        co_return Response{
            200, "text/plain; version=0.0.4; charset=utf-8", metrics.Text(http.OpenConnections()), {}};
    }
    if (request.path == "/backup.sqlite") {
        if (!SameSecret(request.backupSecret, backupSecret)) {
            co_return Response{403, TEXT, "the secret of the server's note is wanted\n", {}};
        }
        net::awaitable<Response> copy = server.BackupCopy();
        co_return co_await Finished(http.Executor(), copy);
    }
    net::awaitable<Response> health = server.Health();
    co_return co_await Finished(http.Executor(), health);
}

}  // namespace

// Every request answered: counted, and logged.
net::awaitable<Response> Observed(ClassServer& server, Request request, Metrics& metrics, AccessLog& log,
                                  HttpServer& http, const std::string& backupSecret)
{
    std::optional<Response> admin = co_await AdminAnswer(server, request, metrics, http, backupSecret);
    Response response;
    if (admin) {
        response = std::move(*admin);
    } else {
        // Named: GCC 12 destroys a temporary of a co_await's expression twice.
        net::awaitable<Response> answer = server.Answer(request);
        response = co_await std::move(answer);
    }
    // Counted by its route, the path below the prefix; the administrator's own at the root.
    const std::optional<std::string> below = PathBelowPrefix(request.path);
    const bool known = !admin && below && ClassServer::IsRoute(*below);
    metrics.Answered(admin ? request.path : known ? *below : "other", response.status);
    log.Write(request, response, Now());
    co_return response;
}

// Each request: its route's handler, then the commit of what it wrote.
net::awaitable<Response> ClassServer::Answer(Request request)
{
    // Under a path prefix, the routes are the paths below it.
    if (!PathPrefix().empty() && request.path == PathPrefix()) {
        co_return Redirect("/");
    }
    std::optional<std::string> below = PathBelowPrefix(request.path);
    if (!below) {
        co_return NotFound();
    }
    request.path = std::move(*below);
    // A client past its rate is told how long to wait, before any work.
    if (const std::int64_t wait = RequestWait(request); wait > 0) {
        co_return Response{
            429,
            TEXT,
            Say(ChooseLanguage(request.acceptLanguage), ServerText::RequestsLimited, {std::to_string(wait)}),
            {{"Retry-After", std::to_string(wait)}}};
    }
    Call call{request, FormOf(request.method == "POST" ? request.body : request.query),
              ChooseLanguage(request.acceptLanguage), Now()};
    const Route* route = RouteOf(request.path, request.method);
    if (route == nullptr) {
        co_return NotFound();
    }
    // cppcheck-suppress nullPointerRedundantCheck ; the co_return above ends the coroutine
    if (request.method != route->method) {
        const bool postOnly = route->method == std::string_view("POST");
        Response wrong = Html(
            WrongMethodPage(call.language, postOnly, request.path.starts_with("/teacher") ? "/teacher" : "/"),
            405);
        wrong.headers.emplace_back("Allow", postOnly ? "POST" : "GET, HEAD");
        co_return wrong;
    }
    std::string failure;
    try {
        const std::uint64_t before = store_.Writes();
        Response response;
        if (route->wait == nullptr) {
            response = (this->*route->handle)(call);
        } else {
            net::awaitable<Response> answer = (this->*route->wait)(call);
            response = co_await Finished(loop_, answer);
        }
        if (WroteSince(before)) {
            co_await commits_.Wait();
        }
        co_return response;
    } catch (const StoreError& error) {
        failure = error.what();
    }
    console_.Error(call.now, ServerText::NotRecorded, {request.method + " " + request.path, failure});
    co_return Html(UnrecordedPage(call.language), 503);
}

// The route of the path, for the method where there is one; none where
// the path is unknown.
const ClassServer::Route* ClassServer::RouteOf(const std::string& path, const std::string& method)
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

// Every path the server answers; any other is not found.
std::span<const ClassServer::Route> ClassServer::Routes()
{
    static const Route ROUTES[] = {
        {"GET", "/style.css", &ClassServer::Style},
        {"GET", "/refresh.js", &ClassServer::Script},
        // The page's link names the SVG; a browser that asks by itself asks for .ico.
        {"GET", "/favicon.svg", &ClassServer::Icon},
        {"GET", "/favicon.ico", &ClassServer::Icon},
        {"GET", "/", &ClassServer::Home},
        {"POST", "/signin", &ClassServer::SignIn},
        {"GET", "/me", &ClassServer::Me},
        {"GET", "/me/Tamrel1.zip", nullptr, &ClassServer::Download},
        {"POST", "/me/answer", &ClassServer::HandInAnswer},
        {"POST", "/signout", &ClassServer::SignOut},
        {"GET", "/teacher", nullptr, &ClassServer::Teacher},
        {"GET", "/teacher/board", nullptr, &ClassServer::WallBoard},
        {"GET", "/teacher/board/detailed", nullptr, &ClassServer::DetailedBoard},
        {"POST", "/teacher/signin", &ClassServer::TeacherSignIn},
        {"POST", "/teacher/signout", &ClassServer::TeacherSignOut},
        {"GET", "/teacher/grades.csv", nullptr, &ClassServer::Grades},
        {"GET", "/teacher/grades.xlsx", nullptr, &ClassServer::GradesWorkbook},
        {"GET", "/teacher/slips", nullptr, &ClassServer::Slips},
        {"GET", "/teacher/backup.sqlite", nullptr, &ClassServer::TeacherBackup},
        {"POST", "/teacher/scoreboard", &ClassServer::SetScoreboard},
        {"GET", "/scoreboard", nullptr, &ClassServer::Scoreboard},
        {"GET", "/join", nullptr, &ClassServer::Join},
        {"GET", "/qr.svg", &ClassServer::Qr},
        {"GET", "/teacher/student", &ClassServer::StudentAttempts},
        {"POST", "/teacher/deadline", &ClassServer::SetDeadline},
        {"GET", "/teacher/code", &ClassServer::ConfirmNewCode},
        {"POST", "/teacher/code", nullptr, &ClassServer::NewCode},
        {"POST", "/me/report", nullptr, &ClassServer::HandInReport},
        {"POST", "/me/report/withdraw", nullptr, &ClassServer::WithdrawReport},
        {"GET", "/report", nullptr, &ClassServer::ReportDownload},
        {"POST", "/teacher/report", &ClassServer::ReviewReport},
        {"GET", "/teacher/reports.zip", nullptr, &ClassServer::AllReports},
        {"GET", "/teacher/backup.zip", nullptr, &ClassServer::TermBackupDownload},
    };
    return ROUTES;
}
