// The administrator's side of the server: /healthz, /metrics in the
// Prometheus text format and the access log. Both routes answer this
// machine only (loopback, not through a proxy), never a student.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "http.h"
#include "store.h"

// Whether `request` may see the administrator's routes.
bool FromThisMachine(const Request& request);

// What the server counts for /metrics; on the loop only.
class Metrics {
public:
    // `route` a path of the route list, or "other": a count bounded whatever
    // the clients ask for.
    void Answered(const std::string& route, int status);
    void HandedIn(HandIn result);
    void Downloaded() { ++downloads_; }
    void Committed(double seconds, const std::string& error);
    // Why the last commit failed; empty where it did not.
    const std::string& CommitError() const { return commitError_; }
    std::string Text(int openConnections) const;

private:
    static constexpr std::array<double, 10> COMMIT_BUCKETS = {0.001, 0.0025, 0.005, 0.01, 0.025,
                                                              0.05,  0.1,    0.25,  0.5,  1.0};
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;
    std::map<std::string, std::uint64_t> handIns_;  // by result
    std::map<std::string, std::uint64_t> limited_;  // by kind
    std::uint64_t solves_ = 0;
    std::uint64_t downloads_ = 0;
    std::array<std::uint64_t, COMMIT_BUCKETS.size()> commitBuckets_{};
    std::uint64_t commits_ = 0;
    double commitSeconds_ = 0;
    std::string commitError_;
};

// One line a request answered, in the combined log format: the client's
// address, the time, the method and path (never a query, where a form's
// secrets may be), the status, the body's bytes, the referring page (its
// path only) and the browser.
class AccessLog {
public:
    // `path` empty for none, "-" for standard output.
    explicit AccessLog(std::string path);
    // Opens the file (again, after a rotation): why it could not, or empty.
    std::string Open();
    bool Wanted() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    void Write(const Request& request, const Response& response, std::int64_t now);

private:
    std::string path_;
    std::ofstream file_;
};

// The line of the log, for the tests of its format.
std::string AccessLine(const Request& request, const Response& response, std::int64_t now);
