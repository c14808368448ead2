#include "server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include <chrono>

#include "addresses.h"
#include "class_server.h"
#include "core/class_set.h"
#include "core/csv.h"
#include "core/pages.h"
#include "grade_files.h"
#include "http.h"
#include "store.h"
#include "system/system.h"

namespace fs = std::filesystem;
namespace net = boost::asio;

namespace {

constexpr auto HOUSEKEEPING = std::chrono::seconds(60);
constexpr auto KEY_CHECK = std::chrono::seconds(2);
constexpr auto DOWNLOADS_WRITE = std::chrono::seconds(1);

// Sent with every answer.
const std::vector<std::pair<std::string, std::string>> COMMON_HEADERS = {
    {"Content-Security-Policy", CONTENT_SECURITY_POLICY},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    // Not "no-referrer": with it a browser sends "Origin: null" with our own forms.
    {"Referrer-Policy", "same-origin"},
    // Kept by no browser or proxy, but where an answer says how long it may be.
    {"Cache-Control", "no-store"},
};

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

}  // namespace

// Each request: its route's handler, then the commit of what it wrote.
net::awaitable<Response> ClassServer::Answer(Request request)
{
    // A client past its rate is told how long to wait, before any work.
    if (const std::int64_t wait = RequestWait(request); wait > 0) {
        co_return Response{
            429,
            TEXT,
            Say(ChooseLanguage(request.acceptLanguage), Text::RequestsLimited, {std::to_string(wait)}),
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
    Log(call.now, Text::NotRecorded, {request.method + " " + request.path, failure});
    co_return Html(UnrecordedPage(call.language), 503);
}

namespace {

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

// Where a double-click started it, opening it to the class is another file
// to start rather than an option.
std::string StudentsLine(const ClassAddress& address, Language language)
{
    if (address.loopbackOnly) {
        return Say(language, address.window ? Text::StudentsCannotReachHere : Text::StudentsCannotReach) +
            "\n";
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
    // An IPv6 address in brackets, as the server itself writes it.
    std::string address = listen.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    return {address, port};
}

// The grades left where the teacher finds them, whatever the browser did.
std::string GradeFilesAtStop(ClassServer& server, const fs::path& set, Language language)
{
    try {
        return WriteGradeFiles(server.GradeTableIn(GRADE_FILES_LANGUAGE), InSetFolder(set), language);
    } catch (const SaidError& error) {
        return Say(language, Text::GradesNotWritten, {error.message.In(language)});
    } catch (const std::exception& error) {
        return Say(language, Text::GradesNotWritten, {error.what()});
    }
}

}  // namespace

int Serve(const ServeOptions& options, Language language)
{
    const auto [address, port] = ParseListen(options.listen);
    const std::int64_t until = options.until.empty() ? 0 : ParseLocalTime(options.until, Now());
    if (!options.until.empty() && until == 0) {
        throw InputError("", Text::UntilWants, {options.until});
    }
    const fs::path set = SetFolder(options.set);
    SetKey variants = LoadSet(set);
    if (variants->key.empty()) {
        throw InputError(PathText(set / "answers.csv") + ": ", Text::KeyListsNone);
    }
    const std::optional<std::vector<ReportType>> reportTypes = ReportTypesOf(options.reportTypes);
    if (!reportTypes) {
        throw InputError("", Text::ReportTypesWants, {options.reportTypes});
    }
    const fs::path db = DatabaseOf(set, options.db);
    Store store(db, variants->setIds);
    store.SetWrongLimit(options.wrongPerMinute);
    if (until != 0) {
        store.SetDeadline(until);
    }
    store.KeepGradePoints(options.points, options.latePoints);
    store.Commit();
    const std::string token = RandomToken(16);
    HttpLimits limits;
    limits.bodyBytes = MAX_REQUEST_BYTES;
    limits.connectionsPerAddress = options.maxConnectionsPerAddress;
    std::unique_ptr<ClassServer> server;
    HttpServer http(
        limits, [&server](Request request) { return server->Answer(std::move(request)); }, COMMON_HEADERS);
    // The work that would hold the loop, one piece after another. Destroyed
    // before the loop: work still queued at a stop holds timers of the loop.
    net::thread_pool worker(1);
    // The reports' files, written and read beside the other work.
    net::thread_pool files(2);
    const fs::path reports = ReportsFolder(set);
    CleanReportsFolder(reports, store.StoredReportFiles());
    const int bound = http.Listen(address, port);
    if (bound < 0) {
        throw InputError("", Text::CannotListen, {options.listen});
    }
    ClassAddress classAddress = ClassAddressOf(address, bound);
    classAddress.window = options.window;
    server = std::make_unique<ClassServer>(set, std::move(variants), store, token, http.Executor(),
                                           worker.get_executor(), classAddress, language);
    server->SetRequestRate(options.requestsPerSecond);
    server->TakeReports({*reportTypes, static_cast<std::size_t>(options.reportMb) * 1024 * 1024,
                         MAX_REPORT_FILES, std::int64_t{options.reportsGb} * 1024 * 1024 * 1024,
                         options.reportsBeforeSolve},
                        reports, files.get_executor());
    http.Stream([&server](const Request& head) { return server->StreamOf(head); });
    server->SetGradePoints({options.points, options.latePoints.value_or(options.points)});
    server->Housekeeping();
    const std::string url = "http://" + UrlHost(address) + ":" + std::to_string(bound) + "/";
    // A browser on this machine opens the wildcard address by its loopback.
    const std::string here =
        address == "0.0.0.0" || address == "::" ? "http://127.0.0.1:" + std::to_string(bound) + "/" : url;
    // What the class needs first, set apart; then the teacher's; then the files.
    const std::string started = StudentsLine(classAddress, language) + "\n" +
        Say(language, Text::TeacherPageAt, {here + "teacher"}) + "\n" +
        Say(language, Text::TeacherTokenIs, {token}) + "\n" +
        Say(language, Text::ServingAt, {PathText(set), url}) + "\n" +
        Say(language, Text::DatabaseIs, {PathText(db)}) + "\n" +
        Say(language, Text::ReportsFolderIs, {PathText(reports)}) + "\n" + Say(language, Text::CtrlCStops) +
        "\n\n";
    // Said from the running loop, once Ctrl+C is heard: whoever reads these
    // lines may stop it at once.
    net::post(http.Executor(), [started] {
        PrintOut(started);
        (void)std::fflush(stdout);
    });
    http.Every(HOUSEKEEPING, [&server] { server->Housekeeping(); });
    http.Every(KEY_CHECK, [&server] { server->WatchKey(); });
    http.Every(DOWNLOADS_WRITE, [&server] { server->WriteDownloads(); });
    StopOnConsoleClose();
    http.Run();
    // The work under way ends before the loop it answers to.
    worker.stop();
    worker.join();
    files.stop();
    files.join();
    // The stop dropped the commit of the batch still open, whose requests
    // were never answered: the files left hold what the database holds.
    store.Abandon();
    PrintOut(Say(language, Text::ServerStopped, {PathText(db)}) + "\n" +
             GradeFilesAtStop(*server, set, language) + "\n");
    (void)std::fflush(stdout);
    // Its timers (of a batch still open, say) go before the loop they are of.
    server.reset();
    StopHandled();
    return 0;
}
