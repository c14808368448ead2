/*
 * Produces the texts an administrator reads: health faults, metrics and access log lines.
 * HealthFaults joins the results of several looks at the disk, each helper giving an empty string
 * where it finds no fault. Metrics adds up events as they are reported to it, and Text writes the
 * counts out without resetting them. AccessLog needs Open before Write when its path is a file,
 * and AccessLine builds the line. Escaped is shared by the metrics' route labels and the log's
 * fields.
 */
#include "admin.h"

#include <boost/asio/ip/address.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "class-server/core/pages.h"
#include "class-set/core/class_set.h"
#include "class-set/core/hashing.h"
#include "class-set/system/system.h"
#include "tokens.h"

namespace fs = std::filesystem;

namespace {

// Counted before escaping: one byte can become four characters, so a field reaches 2048 at most.
constexpr std::size_t MAX_LOGGED_FIELD = 512;

// The metrics' names, kinds and help, each documented once.
struct Family {
    const char* name;
    const char* type;
    const char* help;
};
constexpr Family REQUESTS{
    "tamrel_requests_total", "counter",
    "Requests answered, by route (other: another path; -: refused before it was read) and status."};
constexpr Family HAND_INS{"tamrel_hand_ins_total", "counter", "Hand-ins, by what they were."};
constexpr Family SOLVES{"tamrel_solves_total", "counter", "Students' first right hand-ins."};
constexpr Family DOWNLOADS{"tamrel_downloads_total", "counter", "Programs downloaded whole."};
constexpr Family LIMITED{
    "tamrel_limited_total", "counter",
    "Requests refused for a limit (429), by kind: requests, sign_in, hand_ins, reports."};
constexpr Family CONNECTIONS{"tamrel_open_connections", "gauge", "Connections open now."};
constexpr Family COMMITS{"tamrel_batch_commit_seconds", "histogram",
                         "Time to commit a batch of writes, its sync included."};

std::string Heading(const Family& family)
{
    return std::string("# HELP ") + family.name + " " + family.help + "\n# TYPE " + family.name + " " +
        family.type + "\n";
}

const char* ResultName(HandIn result)
{
    switch (result) {
    case HandIn::Right:
        return "right";
    case HandIn::Wrong:
        return "wrong";
    case HandIn::Limited:
        return "limited";
    case HandIn::Repeated:
        return "repeated";
    case HandIn::NotIssued:
        return "stale";
    case HandIn::Solved:
        return "after_solve";
    }
    return "other";
}

// A 429's limit, by the route it was refused on.
const char* LimitOf(const std::string& route)
{
    if (route == "/signin" || route == "/teacher/signin") {
        return "sign_in";
    }
    if (route == "/me/report" || route == "/report") {
        return "reports";  // uploads or downloads at once
    }
    return route == "/me/answer" ? "hand_ins" : "requests";
}

std::string Number(double value)
{
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Printable ASCII as it is; a quote, a backslash and any other byte as \xHH.
std::string Escaped(std::string_view text)
{
    std::string out;
    // Cut before it is escaped, so that no \xHH is split at the end.
    for (const char c : text.substr(0, MAX_LOGGED_FIELD)) {
        // Where char is signed, bytes from 0x80 up are negative and would print with extra digits;
        // as unsigned, é in UTF-8 comes out as \xC3\xA9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            char hex[5];
            (void)std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string PathOnly(const std::string& url)
{
    return url.substr(0, url.find_first_of("?#"));
}

constexpr std::uintmax_t MEGABYTE = std::uintmax_t{1024} * 1024;
constexpr const char* HEALTH_FILE_PREFIX = ".part-health-";

// Why the file cannot be opened for writing (it is not changed), or empty.
std::string NotWritable(const fs::path& path)
{
    // A failed open need not set errno, and a value left from before would name the wrong cause.
    errno = 0;
    // Without trunc, in | out opens only a file that exists: a missing one is a fault and is not
    // created.
    const std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (file) {
        return {};
    }
    return errno != 0 ? std::strerror(errno) : "cannot be opened for writing";
}

std::string DatabaseFaults(const fs::path& db)
{
    std::string faults;
    for (const char* suffix : {"", "-wal"}) {
        fs::path path = db;
        // Joins the suffix to the file's own name, as in "class.db-wal"; /= would make it a file
        // in a folder.
        path += suffix;
        std::error_code absent;
        if (*suffix != '\0' && !fs::exists(path, absent)) {
            continue;
        }
        if (const std::string why = NotWritable(path); !why.empty()) {
            faults += "database: " + PathText(path) + ": " + why + "\n";
        }
    }
    return faults;
}

std::string SpaceFault(const fs::path& folder)
{
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    if (error) {
        return "disk: " + PathText(folder) + ": " + error.message() + "\n";
    }
    // Exactly 64 MB passes. The division rounds down, so one byte less is reported as 63 MB.
    if (space.available < HEALTH_FREE_MEGABYTES * MEGABYTE) {
        return "disk: " + std::to_string(space.available / MEGABYTE) + " MB free at " + PathText(folder) +
            ", under the " + std::to_string(HEALTH_FREE_MEGABYTES) + " MB that hand-ins and reports need\n";
    }
    return {};
}

// `served` is the hash in use, `seen` the one last looked at. With A served, a file that is now B
// is a fault only if B was seen and not taken; while A is still the one seen, the change has not
// been looked at and nothing is said.
std::string KeyFault(const fs::path& set, const std::string& served, const std::string& seen)
{
    const fs::path key = set / "answers.csv";
    try {
        const std::string stamp = Sha256Hex(ReadWholeFile(key));
        if (stamp != served && stamp == seen) {
            return "key: " + PathText(key) + " is not the key served (the server's journal says why)\n";
        }
    } catch (const std::runtime_error& unread) {
        return std::string("key: ") + unread.what() + "\n";
    }
    return {};
}

// A file made, on the disk, and removed: as a report's would be.
std::string ReportsFault(const fs::path& reports)
{
    const fs::path probe = reports / (HEALTH_FILE_PREFIX + RandomToken(8));
    std::string why;
    {
        std::ofstream file(probe, std::ios::binary | std::ios::trunc);
        // Flushed so that a write that fails shows in the test below; the destructor's own flush
        // would report nothing.
        file << '.' << std::flush;
        if (!file) {
            why = errno != 0 ? std::strerror(errno) : "cannot be written";
        }
    }
    // The block above has closed the file by now. A write that failed keeps its own reason and is
    // not synced.
    if (why.empty() && !SyncFile(probe)) {
        why = "cannot be synced";
    }
    std::error_code error;
    fs::remove(probe, error);
    return why.empty() ? std::string() : "reports: " + PathText(reports) + ": " + why + "\n";
}

// A header's field of the line in quotes; one that was not sent is "-", as
// the combined format has it.
std::string QuotedField(const std::string& value)
{
    // Built a piece at a time: GCC 12 warns wrongly of "\"" + a string at -O3.
    std::string quoted = "\"";
    // A quote in the value has become \x22, so it cannot end the field early.
    quoted += value.empty() ? std::string("-") : Escaped(value);
    quoted += '"';
    return quoted;
}

}  // namespace

std::string HealthFaults(const HealthProbe& probe)
{
    std::string faults = DatabaseFaults(probe.db);
    // A bare "class.db" has an empty parent path; made absolute first, it has its folder.
    const fs::path dbFolder = fs::absolute(probe.db).parent_path();
    faults += SpaceFault(dbFolder);
    std::error_code error;
    // With /srv/class.db and /srv/reports the free room is measured once. If the folders cannot be
    // compared, equivalent gives false and the reports' folder is measured too.
    if (!probe.reports.empty() && !fs::equivalent(probe.reports.parent_path(), dbFolder, error)) {
        faults += SpaceFault(probe.reports);
    }
    faults += KeyFault(probe.set, probe.keyStamp, probe.keySeen);
    if (!probe.reports.empty()) {
        faults += ReportsFault(probe.reports);
    }
    return faults;
}

bool FromThisMachine(const Request& request)
{
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(request.peer, error);
    // An address that does not parse counts as another machine. Loopback alone is not enough, as a
    // proxy on this machine connects from loopback on behalf of clients elsewhere.
    return !error && address.is_loopback() && !request.forwarded;
}

// A 429 is counted twice: under its route and status, and under the limit that LimitOf names.
void Metrics::Answered(const std::string& route, int status)
{
    ++requests_[{route, status}];
    if (status == 429) {
        ++limited_[LimitOf(route)];
    }
}

void Metrics::HandedIn(HandIn result)
{
    ++handIns_[ResultName(result)];
    if (result == HandIn::Right) {
        ++solves_;
    }
}

// The buckets are cumulative, as Prometheus has them: 0.004 s adds one to 0.005 and to each wider
// bucket, eight in all. 2 s fits none and shows only in the count and the sum, and so in +Inf,
// which Text takes from commits_.
void Metrics::Committed(double seconds)
{
    ++commits_;
    commitSeconds_ += seconds;
    for (std::size_t i = 0; i < COMMIT_BUCKETS.size(); ++i) {
        if (seconds <= COMMIT_BUCKETS.at(i)) {
            ++commitBuckets_.at(i);
        }
    }
}

std::string Metrics::Text(int openConnections) const
{
    std::string text = Heading(REQUESTS);
    for (const auto& [key, count] : requests_) {
        text += std::string(REQUESTS.name) + "{route=\"" + Escaped(key.first) + "\",status=\"" +
            std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
    }
    text += Heading(HAND_INS);
    for (const auto& [result, count] : handIns_) {
        text += std::string(HAND_INS.name) + "{result=\"" + result + "\"} " + std::to_string(count) + "\n";
    }
    text += Heading(SOLVES) + SOLVES.name + " " + std::to_string(solves_) + "\n";
    text += Heading(DOWNLOADS) + DOWNLOADS.name + " " + std::to_string(downloads_) + "\n";
    text += Heading(LIMITED);
    // Listed here so that a kind not met yet shows as 0. A kind added to LimitOf must be added
    // here too, or its count is never shown.
    for (const char* kind : {"requests", "sign_in", "hand_ins", "reports"}) {
        const auto found = limited_.find(kind);
        text += std::string(LIMITED.name) + "{kind=\"" + kind + "\"} " +
            std::to_string(found == limited_.end() ? 0 : found->second) + "\n";
    }
    text += Heading(CONNECTIONS) + CONNECTIONS.name + " " + std::to_string(openConnections) + "\n";
    text += Heading(COMMITS);
    for (std::size_t i = 0; i < COMMIT_BUCKETS.size(); ++i) {
        text += std::string(COMMITS.name) + "_bucket{le=\"" + Number(COMMIT_BUCKETS.at(i)) + "\"} " +
            std::to_string(commitBuckets_.at(i)) + "\n";
    }
    text += std::string(COMMITS.name) + "_bucket{le=\"+Inf\"} " + std::to_string(commits_) + "\n";
    text += std::string(COMMITS.name) + "_sum " + Number(commitSeconds_) + "\n";
    text += std::string(COMMITS.name) + "_count " + std::to_string(commits_) + "\n";
    return text;
}

AccessLog::AccessLog(std::string path)
    : path_(std::move(path))
{
}

std::string AccessLog::Open()
{
    if (path_.empty() || path_ == "-") {
        return {};
    }
    file_.close();
    // Closing a stream with no file open, as on the first call, sets its fail bit; this takes it
    // off.
    file_.clear();
    file_.open(PathFromText(path_), std::ios::binary | std::ios::app);
    return file_ ? std::string() : std::error_code(errno, std::generic_category()).message();
}

// Each field is cut and escaped by itself, so a long path does not push out what follows it. Any
// version but 10 is written as HTTP/1.1.
std::string AccessLine(const Request& request, const Response& response, std::int64_t now)
{
    // A request refused before it was read is "-", as the format has it.
    const std::string line = request.method.empty() ? std::string("-")
                                                    : Escaped(request.method) + " " + Escaped(request.path) +
            (request.version == 10 ? " HTTP/1.0" : " HTTP/1.1");
    return Escaped(request.peer) + " - - " + FormatLogTime(now) + " \"" + line + "\" " +
        std::to_string(response.status) + " " + std::to_string(response.body.Bytes().size()) + " " +
        QuotedField(PathOnly(request.referer)) + " " + QuotedField(request.userAgent) + "\n";
}

void AccessLog::Write(const Request& request, const Response& response, std::int64_t now)
{
    if (path_.empty()) {
        return;
    }
    const std::string line = AccessLine(request, response, now);
    if (path_ == "-") {
        PrintOut(line);
        (void)std::fflush(stdout);
        return;
    }
    // A line is dropped when Open failed or was not called. Each one is flushed, so that whoever
    // follows the file sees it at once.
    if (file_.is_open()) {
        file_ << line << std::flush;
    }
}
