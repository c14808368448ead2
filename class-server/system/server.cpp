#include "server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include "addresses.h"
#include "admin.h"
#include "class-server/core/pages.h"
#include "class-set/core/class_set.h"
#include "class-set/core/csv.h"
#include "class-set/system/system.h"
#include "class_server.h"
#include "file_turns.h"
#include "grade_files.h"
#include "http.h"
#include "live_backup.h"
#include "routes.h"
#include "service.h"
#include "store.h"
#include "term_backup.h"

namespace fs = std::filesystem;
namespace net = boost::asio;

namespace {

constexpr auto HOUSEKEEPING = std::chrono::seconds(60);
constexpr auto KEY_CHECK = std::chrono::seconds(2);
constexpr auto DOWNLOADS_WRITE = std::chrono::seconds(1);
constexpr std::size_t BACKUP_SECRET_BYTES = 32;
constexpr int FILE_THREADS = 2;
// Of them, what one student's uploads hold at once: the others are the class's.
constexpr int FILE_THREADS_A_STUDENT = 1;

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
// Sent besides where the students' address is HTTPS: a year, the usual.
const std::pair<std::string, std::string> HSTS = {"Strict-Transport-Security", "max-age=31536000"};

// Where this machine reaches the server: loopback where it listens on all.
std::string LoopbackOf(const std::string& address)
{
    return address == "0.0.0.0" ? "127.0.0.1" : address == "::" ? "::1" : address;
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
        return Say(language,
                   address.window ? ServerText::StudentsCannotReachHere : ServerText::StudentsCannotReach) +
            "\n";
    }
    std::string line = Say(language, ServerText::StudentsOpen, {address.url});
    for (const std::string& other : address.others) {
        line += Say(language, ServerText::OrAlso, {other});
    }
    return line + "\n";
}

// The address the students are given behind a proxy, as --public-url
// names it: its scheme, host and port, and its path, which ends in '/'.
struct PublicUrl {
    std::string url;  // "https://dept.example/tamrel/7b/"
    std::string origin;  // "https://dept.example", as a browser sends it
    std::string prefix;  // "/tamrel/7b", empty at the root
    bool https = false;
};

PublicUrl ParsePublicUrl(const std::string& text)
{
    const auto uri = boost::urls::parse_absolute_uri(text);
    const bool schemeKnown = uri &&
        (uri->scheme_id() == boost::urls::scheme::https || uri->scheme_id() == boost::urls::scheme::http);
    if (!schemeKnown || uri->has_userinfo() || uri->encoded_host().empty() || uri->has_query() ||
        uri->has_fragment() || (!uri->encoded_path().empty() && !uri->encoded_path().starts_with('/'))) {
        throw InputError("", ServerText::PublicUrlWants, {text});
    }
    PublicUrl parsed;
    parsed.https = uri->scheme_id() == boost::urls::scheme::https;
    const char* scheme = parsed.https ? "https" : "http";
    const bool defaultPort = !uri->has_port() || uri->port_number() == (parsed.https ? 443 : 80);
    std::string host(uri->encoded_host_address());
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    parsed.origin = std::string(scheme) + "://" + host + (defaultPort ? "" : ":" + std::string(uri->port()));
    std::string path(uri->encoded_path());
    while (path.ends_with('/')) {
        path.pop_back();
    }
    parsed.prefix = path;
    parsed.url = parsed.origin + path + "/";
    return parsed;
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
        throw InputError("", ServerText::ListenWants, {listen});
    }
    // An IPv6 address in brackets, as the server itself writes it.
    std::string address = listen.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    if (address == "localhost") {
        address = "127.0.0.1";
    }
    boost::system::error_code notAddress;
    (void)net::ip::make_address(address, notAddress);
    if (notAddress) {
        throw InputError("", ServerText::ListenHostName, {address});
    }
    return {address, port};
}

// The grades left where the teacher finds them, whatever the browser did,
// and the warnings that matter for them, last, where a stop leaves them.
std::string GradeFilesAtStop(ClassServer& server, const fs::path& set, const fs::path& db, Language language)
{
    try {
        return WriteGradeFiles(server.GradeTableIn(GRADE_FILES_LANGUAGE), GradeFilesOf(set, db), {set, db},
                               language)
                   .said +
            IdentityWarnings(server.GradeStates(), language);
    } catch (const SaidError& error) {
        return TerminalText(Say(language, ServerText::GradesNotWritten, {error.message.In(language)})) + "\n";
    } catch (const fs::filesystem_error& error) {
        return TerminalText(Say(language, ServerText::GradesNotWritten,
                                {SystemFault(error.path1(), error.code()).In(language)})) +
            "\n";
    }
}

constexpr int PORTS_TRIED = 20;

// Whether a listening socket can be had on address:port now.
bool CanBind(const std::string& address, int port)
{
    net::io_context context;
    boost::system::error_code error;
    const net::ip::address ip = net::ip::make_address(address, error);
    if (error) {
        return false;
    }
    net::ip::tcp::acceptor acceptor(context);
    const net::ip::tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    return !error;
}

// A port taken where the address is this machine's: the command with a
// port that is free now.
[[noreturn]] void RefuseListen(const std::string& address, int port, const fs::path& set,
                               const std::string& listen)
{
    if (port != 0 && CanBind(address, 0)) {
        for (int other = port + 1; other <= std::min(port + PORTS_TRIED, 65535); ++other) {
            if (CanBind(address, other)) {
                throw InputError(
                    "", ServerText::PortInUse,
                    {std::to_string(port), PathText(set), UrlHost(address) + ":" + std::to_string(other)});
            }
        }
    }
    throw InputError("", ServerText::CannotListen, {listen});
}

}  // namespace

namespace {

// A database that a start made and then refused to serve is removed
// again, with its log; one there before is left as it was.
class MadeDatabase {
public:
    explicit MadeDatabase(fs::path db)
        : db_(std::move(db))
        , existed_(fs::exists(db_))
    {
    }
    ~MadeDatabase()
    {
        if (!existed_ && !serving_) {
            RemoveDatabase(db_);
        }
    }
    MadeDatabase(const MadeDatabase&) = delete;
    MadeDatabase& operator=(const MadeDatabase&) = delete;
    void Serving() { serving_ = true; }

private:
    fs::path db_;
    bool existed_;
    bool serving_ = false;
};

}  // namespace

int Serve(const ServeOptions& options, Language language)
{
    const auto [address, port] = ParseListen(options.listen);
    const std::int64_t until = options.until.empty() ? 0 : ParseLocalTime(options.until, Now());
    if (!options.until.empty() && until == 0) {
        throw InputError("", ServerText::UntilWants, {options.until});
    }
    const std::optional<PublicUrl> publicUrl =
        options.publicUrl.empty() ? std::nullopt : std::optional(ParsePublicUrl(options.publicUrl));
    const fs::path set = SetFolder(options.set);
    SetKey variants = LoadSet(set, nullptr, Programs::Unread);
    if (variants->key.empty()) {
        throw InputError(PathText(set / "answers.csv") + ": ", ServerText::KeyListsNone);
    }
    const bool service = UnderServiceManager();
    AccessLog accessLog(options.accessLog);
    if (const std::string failed = accessLog.Open(); !failed.empty()) {
        throw InputError("", ServerText::AccessLogNotOpened, {options.accessLog, failed});
    }
    const std::string token =
        options.tokenFile.empty() ? RandomToken(16) : TokenFromFile(PathFromText(options.tokenFile));
    const std::optional<std::vector<ReportType>> reportTypes = ReportTypesOf(options.reportTypes);
    if (!reportTypes) {
        throw InputError("", ServerText::ReportTypesWants, {options.reportTypes});
    }
    const fs::path db = DatabaseOf(set, options.db);
    MadeDatabase made(db);
    std::optional<Store> opened;
    opened.emplace(db, variants->setIds);
    Store& store = *opened;
    // The programs are read whole where their files changed since the last
    // start that did: 9,999 of them are 200 MB to hash.
    const std::string programs = ProgramsStamp(set, *variants);
    if (store.ProgramsChecked() != programs) {
        CheckPrograms(set, *variants);
        store.KeepProgramsChecked(programs);
    }
    store.SetWrongLimit(options.wrongPerMinute);
    if (until != 0) {
        store.SetDeadline(until);
    }
    store.KeepGradePoints(options.points, options.latePoints, options.reportPoints);
    store.KeepTeacherSessions(options.tokenFile.empty() ? std::string() : Sha256Hex(token));
    // Another course's server on this host has another set or database; a
    // restart on another port keeps the names, as the sessions are kept,
    // and so does a restore of the database elsewhere.
    const std::string setId = variants->setIds.empty() ? std::string() : variants->setIds.front();
    const std::string cookieSuffix =
        store.CookieSuffix("_" + Sha256Hex(setId + "\n" + PathText(fs::absolute(db))).substr(0, 12));
    store.Commit();
    HttpLimits limits;
    limits.bodyBytes = MAX_REQUEST_BYTES;
    limits.connectionsPerAddress = options.maxConnectionsPerAddress;
    std::unique_ptr<ClassServer> server;
    std::vector<std::pair<std::string, std::string>> common = COMMON_HEADERS;
    if (publicUrl && publicUrl->https) {
        common.push_back(HSTS);
    }
    Metrics metrics;
    const std::string backupSecret = RandomToken(BACKUP_SECRET_BYTES);
    std::unique_ptr<HttpServer> listening;
    listening = std::make_unique<HttpServer>(
        limits,
        [&server, &metrics, &accessLog, &listening, &backupSecret](Request request) {
            return Observed(*server, std::move(request), metrics, accessLog, *listening, backupSecret);
        },
        std::move(common));
    HttpServer& http = *listening;
    http.OnRefused([&metrics, &accessLog](const Request& request, const Response& response) {
        metrics.Answered("-", response.status);
        accessLog.Write(request, response, Now());
    });
    if (!http.TrustProxies(options.trustProxy)) {
        throw InputError("", ServerText::TrustProxyWants, {options.trustProxy});
    }
    // The work that would hold the loop, one piece after another. Destroyed
    // before the loop: work still queued at a stop holds timers of the loop.
    net::thread_pool worker(1);
    // On one core, the worker's zips and grade files would otherwise take
    // the loop's time slices: the loop, woken, goes first.
    net::post(worker, RunBehindOthers);
    // The reports' files, written and read beside the other work; the
    // uploads' jobs take turns by student on its threads.
    net::thread_pool files(FILE_THREADS);
    FileTurns fileTurns(files.get_executor(), FILE_THREADS, FILE_THREADS_A_STUDENT);
    const int bound = http.Listen(address, port);
    if (bound < 0) {
        RefuseListen(address, port, set, options.listen);
    }
    // Made only by a start that serves, as the database is kept.
    const fs::path reports = ReportsFolder(set, db);
    CleanReportsFolder(set, reports, store.StoredReportFiles());
    made.Serving();
    const ServingNoteFile note(ServingNoteOf(db), {LoopbackOf(address), bound, backupSecret});
    const ClassAddress reach = ClassAddressOf(address, bound);
    ClassAddress classAddress = reach;
    classAddress.window = options.window;
    if (publicUrl) {
        classAddress = {publicUrl->url, {}, false, classAddress.listen, options.window};
    }
    SetPathPrefix(publicUrl ? publicUrl->prefix : std::string());
    const std::size_t students = variants->key.size();
    server = std::make_unique<ClassServer>(set, std::move(variants), store, token, http.Executor(),
                                           worker.get_executor(), classAddress, language);
    server->ForAdmin(&metrics, db);
    server->SetRequestRate(options.requestsPerSecond);
    server->SetReach(
        {publicUrl ? publicUrl->origin : std::string(), publicUrl && publicUrl->https, cookieSuffix});
    ReportRules reportRules{
        *reportTypes, static_cast<std::size_t>(options.reportMb) * 1024 * 1024, MAX_REPORT_FILES,
        static_cast<std::int64_t>(options.reportsGb * 1024 * 1024 * 1024), options.reportsBeforeSolve};
    reportRules.studentBytes = ReportShareOf(
        reportRules, students,
        options.reportMbPerStudent
            ? std::optional<std::int64_t>(std::int64_t{*options.reportMbPerStudent} * 1024 * 1024)
            : std::nullopt);
    server->TakeReports(reportRules, reports, files.get_executor(), fileTurns);
    http.Stream([&server](const Request& head) { return server->StreamOf(head); });
    server->SetGradePoints(
        {options.points, options.latePoints.value_or(options.points), options.reportPoints});
    server->Housekeeping();
    const bool wildcard = address == "0.0.0.0" || address == "::";
    const std::string loopback = "http://127.0.0.1:" + std::to_string(bound) + "/";
    // A browser on this machine opens the wildcard address by its loopback.
    // Behind a proxy, the teacher's page is the students' address's too.
    const std::string listened = "http://" + UrlHost(address) + ":" + std::to_string(bound) + "/";
    const std::string here = publicUrl ? publicUrl->url : wildcard ? loopback : listened;
    // The wildcard is no address to open: the network's, then this machine's.
    std::string served = listened;
    if (wildcard) {
        served = reach.url.empty() ? "" : reach.url + ", ";
        for (const std::string& other : reach.others) {
            served += other + ", ";
        }
        served += loopback;
    }
    // The token goes to a journal only where no file keeps it.
    const std::string tokenLine = options.tokenFile.empty()
        ? Say(language, ServerText::TeacherTokenIs, {token})
        : Say(language, ServerText::TeacherTokenInFile, {options.tokenFile});
    // What the class needs first, set apart; then the teacher's; then the files.
    const std::string started = StudentsLine(classAddress, language) + "\n" +
        Say(language, ServerText::TeacherPageAt, {here + "teacher"}) + "\n" + tokenLine + "\n" +
        Say(language, ServerText::ServingAt, {PathText(set), served}) + "\n" +
        Say(language, ServerText::DatabaseIs, {PathText(db)}) + "\n" +
        Say(language, ServerText::ReportsFolderIs, {PathText(reports)}) + "\n" +
        Say(language, ServerText::CtrlCStops) + "\n\n";
    // Said from the running loop, once Ctrl+C is heard: whoever reads these
    // lines may stop it at once.
    net::post(http.Executor(), [started, service] {
        PrintOut(started);
        (void)std::fflush(stdout);
        if (service) {
            TellServiceManager("READY=1");
        }
    });
    http.Every(HOUSEKEEPING, [&server] { server->Housekeeping(); });
    http.Every(KEY_CHECK, [&server] { server->WatchKey(); });
    http.Every(DOWNLOADS_WRITE, [&server] { server->WriteDownloads(); });
    // A reload looks at the key at once and opens the access log again (a
    // rotation moved it).
    http.OnReload(service, [&server, &accessLog, service] {
        if (service) {
            TellServiceManager("RELOADING=1");
        }
        server->WatchKey();
        if (const std::string failed = accessLog.Open(); !failed.empty()) {
            LogLine("error", Now(),
                    Say(Language::English, ServerText::AccessLogNotOpened, {accessLog.Path(), failed}));
        }
        if (service) {
            TellServiceManager("READY=1");
        }
    });
    StopOnConsoleClose();
    http.Run();
    if (service) {
        TellServiceManager("STOPPING=1");
    }
    // The work under way ends before the loop it answers to.
    worker.stop();
    worker.join();
    files.stop();
    files.join();
    // The stop dropped the commit of the batch still open, whose requests
    // were never answered: the files left hold what the database holds.
    store.Abandon();
    PrintOut(Say(language, ServerText::ServerStopped, {PathText(db)}) + "\n" +
             GradeFilesAtStop(*server, set, db, language));
    (void)std::fflush(stdout);
    // Its timers (of a batch still open, say) go before the loop they are of.
    server.reset();
    StopHandled();
    return 0;
}

namespace {

// The copy from the server that holds `db`, as its note beside it says,
// checked before it is put at `out`: 0, or the refusal said and 1.
int BackUpServing(const fs::path& db, const fs::path& out, Language language)
{
    const fs::path noteFile = ServingNoteOf(db);
    const std::optional<ServingNote> note = ReadServingNote(noteFile);
    if (!note) {
        PrintError(Say(language, ServerText::BackupHeld, {PathText(db), PathText(noteFile)}) + "\n");
        return 1;
    }
    const std::string server = UrlHost(note->host) + ":" + std::to_string(note->port);
    const FetchedBackup fetched = FetchBackup(*note);
    if (fetched.result == Fetched::NoServer) {
        PrintError(Say(language, ServerText::BackupNoServer, {PathText(db), PathText(noteFile), server}) +
                   "\n");
        return 1;
    }
    if (fetched.result == Fetched::Refused) {
        PrintError(Say(language, ServerText::BackupRefused,
                       {PathText(db), server, std::to_string(fetched.status), PathText(noteFile)}) +
                   "\n");
        return 1;
    }
    // Whole or nothing: checked under a name of its own, then renamed.
    fs::path part = out;
    part += ".part";
    WriteWholeFile(part, fetched.bytes, true);
    if (!PassesIntegrityCheck(part)) {
        std::error_code ignored;
        fs::remove(part, ignored);
        PrintError(Say(language, ServerText::BackupNotWhole, {PathText(db), PathText(out)}) + "\n");
        return 1;
    }
    fs::rename(part, out);
    return 0;
}

}  // namespace

int BackUpOffline(const BackupOptions& options, Language language)
{
    const fs::path set = SetFolder(options.set);
    const SetKey variants = LoadSet(set);
    const fs::path db = DatabaseOf(set, options.db);
    std::error_code error;
    if (!fs::is_regular_file(db, error) || fs::file_size(db, error) == 0) {
        throw InputError("", ServerText::NoDatabase, {PathText(db), PathText(set)});
    }
    const fs::path out = PathFromText(options.out);
    fs::path copy = out;
    copy += ".part-db";
    bool serving = false;
    try {
        Store store(db, variants->setIds);
        store.BackUp(copy);
    } catch (const StoreError& refused) {
        if (refused.message.text != ServerText::DatabaseLocked) {
            throw;
        }
        if (BackUpServing(db, copy, language) != 0) {
            return 1;
        }
        serving = true;
    }
    const TermFiles files{set,
                          copy,
                          ReportsFolderOf(set, db),
                          {},
                          options.tokenFile.empty() ? fs::path() : PathFromText(options.tokenFile)};
    TermWritten written;
    try {
        written = WriteTermBackupOfCopy(files, variants->setIds, out);
    } catch (const std::runtime_error& failed) {
        PrintError(Say(language, ServerText::BackupNotWritten, {options.out, failed.what()}) + "\n");
        return 1;
    }
    PrintOut(Say(language, serving ? ServerText::BackupWrittenServing : ServerText::BackupWritten,
                 {PathText(db), options.out}) +
             "\n" +
             Say(language, ServerText::BackupHolds,
                 {std::to_string(written.setFiles), std::to_string(written.reports),
                  files.token.empty() ? "-" : PathText(files.token)}) +
             "\n");
    return 0;
}
