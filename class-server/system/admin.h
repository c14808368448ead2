// The administrator's side of the server: /healthz, /metrics in the
// Prometheus text format and the access log. Both routes answer this
// machine only (loopback, not through a proxy), never a student.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "http.h"
#include "loop_signal.h"
#include "off_loop.h"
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
    void Committed(double seconds);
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
};

// The room a lesson's hand-ins and reports need on each disk they are on.
inline constexpr std::uintmax_t HEALTH_FREE_MEGABYTES = 64;

// What /healthz looks at: the database, the key served (its hash), the
// reports' folder (empty: none).
struct HealthProbe {
    std::filesystem::path db;
    std::filesystem::path set;
    std::string keyStamp;
    std::string keySeen;  // the key's hash looked at last, taken or not
    std::filesystem::path reports;
};
// Off the loop, as things are now: the database and its log open for
// writing, the free room of their disks, the key read and the one
// served (one changed and not looked at yet is no fault), a file made and
// removed in the reports' folder. A line for
// each fault, "what: why"; empty where there is none.
std::string HealthFaults(const HealthProbe& probe);

// /healthz's looks, on the worker, one at a time, each kept a moment for
// the askers after it; on the loop only. (Defined here, where the
// callers' analysis can see into the coroutine.)
class HealthCheck {
public:
    static constexpr std::chrono::milliseconds KEPT{250};
    // A look of another asker under way is waited for this long at most.
    static constexpr std::chrono::seconds WAIT{5};

    explicit HealthCheck(Worker worker)
        : worker_(std::move(worker))
    {
    }

    // `probe` is the caller's until the result is in.
    boost::asio::awaitable<std::string> Faults(const HealthProbe& probe)
    {
        if (const std::shared_ptr<Signal> looking = looking_) {
            if (!co_await looking->WaitFor(WAIT)) {
                co_return "health: a look at the disk has taken over 5 s\n";
            }
            co_return faults_;
        }
        if (Signal::Clock::now() - lookedAt_ < KEPT) {
            co_return faults_;
        }
        const auto looking = std::make_shared<Signal>(worker_.Loop());
        looking_ = looking;
        auto look = [probe] { return HealthFaults(probe); };
        try {
            faults_ = co_await worker_.Run(look);
        } catch (const std::exception& failed) {
            faults_ = std::string("health: ") + failed.what() + "\n";
        }
        lookedAt_ = Signal::Clock::now();
        looking_.reset();
        looking->Raise();
        co_return faults_;
    }

private:
    Worker worker_;
    Signal::Clock::time_point lookedAt_{};
    std::string faults_;
    std::shared_ptr<Signal> looking_;  // raised when the look under way is done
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
