// An answer means the write is on the disk: strace follows the server's
// writes to its log, the syncs of it and the sends to its clients while
// students hand in at once, and no answer goes out between a write of the
// log and its sync.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server_process.h"
#include "server_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int STUDENTS = 12;
constexpr int HAND_INS_EACH = 8;

// strace attached to a running process until destroyed, its lines in a file.
class Trace {
public:
    Trace(pid_t traced, fs::path log)
        : log_(std::move(log))
    {
        const std::string pid = std::to_string(traced);
        pid_ = fork();
        if (pid_ == 0) {
            execlp("strace", "strace", "-f", "-qq", "-y", "-s", "16", "-e",
                   "trace=fsync,fdatasync,write,pwrite64,writev,sendto,sendmsg", "-o", log_.c_str(), "-p",
                   pid.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Trace() { Stop(); }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Detaches, and leaves the file whole.
    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGINT);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::string Lines() const
    {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

struct Order {
    int logWrites = 0;
    int syncs = 0;  // of the log, each after a write of it
    int answers = 0;  // sends to a client
    std::vector<std::string> early;  // answers sent while the log held unsynced writes
};

// Reads the trace in its order: a write of the log makes it unsynced until
// a sync of it; a send to a client meanwhile is an answer before its sync.
Order OrderOf(const std::string& lines)
{
    static const std::regex CALL(R"(^\d+ +(\w+)\(\d+<([^>]*)>)");
    Order order;
    bool unsynced = false;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        std::smatch call;
        if (!std::regex_search(line, call, CALL)) {
            continue;
        }
        const std::string name = call[1];
        const std::string file = call[2];
        const bool log = file.ends_with(".sqlite-wal");
        if (log && (name == "write" || name == "pwrite64" || name == "writev")) {
            ++order.logWrites;
            unsynced = true;
        } else if (log && (name == "fsync" || name == "fdatasync")) {
            order.syncs += unsynced ? 1 : 0;
            unsynced = false;
        } else if (file.starts_with("socket:") && name != "fsync" && name != "fdatasync") {
            ++order.answers;
            if (unsynced) {
                order.early.push_back(line);
            }
        }
    }
    return order;
}

TEST(Durable, EveryBatchIsSyncedBeforeItsAnswers)
{
    const ClassSet set = MakeSet("durable", "", STUDENTS);
    const fs::path db = fs::path(WORK) / "durable" / "results.sqlite";
    ServerProcess server({"--set", ToolPath(set.folder), "--listen", "127.0.0.1:0", "--db", ToolPath(db),
                          "--wrong-per-minute", "1000"});
    ASSERT_TRUE(server.Started()) << server.Printed();
    Trace trace(server.Pid(), fs::path(WORK) / "durable" / "strace.log");
    // Attached once its first send shows.
    const auto probe = ClientFrom(server.Output().port);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (trace.Lines().find("<socket:") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "strace did not attach:\n" << trace.Lines();
        probe->Get("/style.css");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::vector<std::thread> students;
    std::vector<int> handedIn(STUDENTS, 0);
    for (int i = 0; i < STUDENTS; ++i) {
        students.emplace_back([&, i] {
            const auto client = ClientFrom(server.Output().port, "127.0.0." + std::to_string(2 + i));
            Student student(*client, set.key[static_cast<std::size_t>(i)]);
            if (!student.SignIn()) {
                return;
            }
            for (int n = 0; n < HAND_INS_EACH; ++n) {
                const auto answer = student.HandInNext("wrong-" + std::to_string(n));
                handedIn[static_cast<std::size_t>(i)] += answer && answer->status == 200 ? 1 : 0;
            }
        });
    }
    for (std::thread& student : students) {
        student.join();
    }
    trace.Stop();
    for (int i = 0; i < STUDENTS; ++i) {
        ASSERT_EQ(handedIn[static_cast<std::size_t>(i)], HAND_INS_EACH) << "student " << i;
    }

    const Order order = OrderOf(trace.Lines());
    EXPECT_TRUE(order.early.empty()) << order.early.size() << " answers sent before the sync of the log, "
                                     << "the first: " << order.early.front();
    EXPECT_GE(order.syncs, 1) << trace.Lines().substr(0, 4000);
    EXPECT_GE(order.answers, STUDENTS * HAND_INS_EACH);
    // One sync a batch, never more: a batch holds one request or more
    // (here a sign-in and the hand-ins; the start's own writes went before).
    EXPECT_LE(order.syncs, STUDENTS * (HAND_INS_EACH + 1));
    std::printf("%d hand-ins answered, %d writes of the log, %d syncs of it\n", STUDENTS * HAND_INS_EACH,
                order.logWrites, order.syncs);
    ASSERT_EQ(server.StopCleanly(), 0);
    EXPECT_EQ(CountRows(db, "SELECT count(*) FROM attempts"), STUDENTS * HAND_INS_EACH);
}

}  // namespace
