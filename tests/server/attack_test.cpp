// The class server attacked as a student with a laptop and a little
// knowledge would: slow and many connections, oversized requests, guessed
// codes and tokens, forms from other sites, forged nonces, a full disk and a
// kill. Each simulated student connects from an address of its own on
// loopback (127.0.0.N), which is what the server sees as the peer; in a
// network namespace of their own, from many addresses of one IPv6 network.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "class-server/core/access.h"
#include "class-server/core/pages.h"
#include "class-set/core/class_set.h"
#include "raw_client.h"
#include "server_process.h"
#include "server_support.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::seconds;

constexpr int STUDENTS = 12;
constexpr int CONNECTIONS_PER_ADDRESS = 128;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string WhoOf(const KeyRow& row)
{
    return row.variant.id.empty() ? row.variant.number : row.variant.id;
}

std::string Describe(const httplib::Result& result)
{
    if (!result) {
        return "no answer (" + httplib::to_string(result.error()) + ")";
    }
    return "status " + std::to_string(result->status) + ": " + result->body.substr(0, 200);
}

// A server of its own for each test, on a set of twelve students.
class AttackServer : public testing::Test {
protected:
    void SetUp() override
    {
        RaiseOpenFileLimit(4096);
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        set_ = MakeSet(std::string(info->test_suite_name()) + "." + info->name(), "", students_);
        db_ = set_.folder.parent_path() / "results.sqlite";
        // A teacher's usual umask, so that the files' modes are the server's doing.
        const mode_t umaskBefore = umask(022);
        Start();
        umask(umaskBefore);
    }

    void Start()
    {
        std::vector<std::string> arguments = {"--set", set_.folder.string(), "--listen", "127.0.0.1:0",
                                              "--db",  db_.string()};
        arguments.insert(arguments.end(), extra_.begin(), extra_.end());
        server_ = std::make_unique<ServerProcess>(arguments, descriptors_);
        ASSERT_TRUE(server_->Started()) << server_->Printed();
    }

    // Serves again on the same files, with `extra` options and `descriptors`.
    void StartAgain(std::vector<std::string> extra, long descriptors)
    {
        ASSERT_EQ(server_->Stop(SIGTERM), 0);
        extra_ = std::move(extra);
        descriptors_ = descriptors;
        Start();
    }

    int Port() const { return server_->Output().port; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(Port()); }
    const KeyRow& Row(int i) const { return set_.key.at(static_cast<std::size_t>(i)); }
    std::unique_ptr<httplib::Client> From(int n) const { return ClientFrom(Port(), LoopbackAddress(n)); }

    httplib::Result SignIn(int from, const KeyRow& row, const std::string& code,
                           const httplib::Headers& headers = {})
    {
        return PostForm(*From(from), "/signin", {{"who", WhoOf(row)}, {"code", code}}, headers);
    }

    httplib::Result TeacherSignIn(int from, const std::string& token, const httplib::Headers& headers = {})
    {
        return PostForm(*From(from), "/teacher/signin", {{"token", token}}, headers);
    }

    std::string TeacherCookie(int from)
    {
        const auto result = TeacherSignIn(from, server_->Output().token);
        return result && result->status == 303 ? CookieOf(result) : std::string();
    }

    ClassSet set_;
    fs::path db_;
    std::unique_ptr<ServerProcess> server_;
    // Set before SetUp: more of serve's options, and a limit on its descriptors.
    std::vector<std::string> extra_;
    int students_ = STUDENTS;
    long descriptors_ = 0;
};

// A refusal for too many wrong sign-ins: 429, a wait of 1 to 60 seconds,
// the page saying that wait, and no session.
void ExpectToWait(const httplib::Result& result, const std::string& what)
{
    ASSERT_TRUE(result) << what << ": " << Describe(result);
    EXPECT_EQ(result->status, 429) << what << ": " << Describe(result);
    const std::string wait = result->get_header_value("Retry-After");
    const bool number =
        !wait.empty() && wait.size() < 4 && wait.find_first_not_of("0123456789") == std::string::npos;
    const int seconds = number ? std::stoi(wait) : 0;
    EXPECT_TRUE(seconds >= 1 && seconds <= 60) << what << ": Retry-After '" << wait << "'";
    if (number) {
        EXPECT_NE(result->body.find("подождите " + wait + " с"), std::string::npos)
            << what << ": the page does not say the wait: " << result->body.substr(0, 400);
    }
    EXPECT_TRUE(result->get_header_value("Set-Cookie").empty()) << what;
}

void ExpectRefused(const httplib::Result& result, const std::string& what)
{
    ASSERT_TRUE(result) << what << ": " << Describe(result);
    EXPECT_EQ(result->status, 403) << what << ": " << Describe(result);
    EXPECT_TRUE(result->get_header_value("Set-Cookie").empty()) << what;
}

void ExpectSignedIn(const httplib::Result& result, const std::string& what)
{
    ASSERT_TRUE(result) << what << ": " << Describe(result);
    EXPECT_EQ(result->status, 303) << what << ": " << Describe(result);
    EXPECT_FALSE(result->get_header_value("Set-Cookie").empty()) << what;
}

// --- Slow clients ---------------------------------------------------------

using SlowClient = AttackServer;

std::string RequestHead(const std::string& line, const std::string& host, const std::string& fields = "")
{
    return line + "\r\nHost: " + host + "\r\n" + fields + "\r\n";
}

// Sends `bytes` one at a time, pausing 1, 2, 3, 1, ... seconds, until the
// server closes the connection or `bound` has passed since `start`;
// returns the seconds from `start` to the close, or -1.
double TrickleUntilClosed(RawConnection& connection, const std::string& bytes, Clock::time_point start,
                          std::chrono::seconds bound)
{
    constexpr int PAUSES_MS[] = {1000, 2000, 3000};
    for (std::size_t i = 0; i < bytes.size() && Clock::now() - start < bound; ++i) {
        if (!connection.Send(bytes.substr(i, 1), Seconds(1)) ||
            connection.WaitClosed(Milliseconds(PAUSES_MS[i % 3]))) {
            break;
        }
    }
    return connection.Poll() ? SecondsSince(start) : -1;
}

// A head's 10 s, one sweep of the pool a second, and what a loaded machine
// adds to it.
constexpr double HEAD_CUT_BOUND = 10.0 + 1.0 + 0.75;

TEST_F(SlowClient, ATrickledHeadIsCutWithinTenSeconds)
{
    RawConnection connection(LoopbackAddress(2), Port());
    ASSERT_TRUE(connection.Open());
    const auto start = Clock::now();
    const double cut = TrickleUntilClosed(
        connection, "GET / HTTP/1.1\r\nHost: " + Host() + "\r\nX-Slow: " + std::string(200, 'a'), start,
        Seconds(14));
    ASSERT_GE(cut, 0) << "a head sent a byte every 1-3 s is still taken after " << SecondsSince(start)
                      << " s";
    EXPECT_GE(cut, 9.0) << "cut before its 10 s were up";
    EXPECT_LE(cut, HEAD_CUT_BOUND) << "10 s and one sweep of the pool";
    EXPECT_EQ(connection.Received().find("HTTP/1.1 200"), std::string::npos) << connection.Received();
}

// Six trickled heads, begun half a second apart, so that their 10 s end
// all round a sweep's period: each is cut within one sweep of a second
// (a sweep every 3 s leaves one of them 2.5 s past its time at least).
TEST_F(SlowClient, ATrickledHeadIsCutWithinOneSweepPastItsTenSecondsWheneverItBegan)
{
    constexpr int HEADS = 6;
    std::vector<double> cuts(HEADS, -1);
    std::vector<std::thread> heads;
    for (int i = 0; i < HEADS; ++i) {
        heads.emplace_back([&, i] {
            std::this_thread::sleep_for(Milliseconds(500 * i));
            RawConnection connection(LoopbackAddress(10 + i), Port());
            if (connection.Open()) {
                cuts[static_cast<std::size_t>(i)] = TrickleUntilClosed(
                    connection, "GET / HTTP/1.1\r\nHost: " + Host() + "\r\nX-Slow: " + std::string(200, 'a'),
                    Clock::now(), Seconds(16));
            }
        });
    }
    for (std::thread& head : heads) {
        head.join();
    }
    for (int i = 0; i < HEADS; ++i) {
        const double cut = cuts[static_cast<std::size_t>(i)];
        EXPECT_GE(cut, 9.0) << "head " << i + 1 << " not cut, or cut before its 10 s were up";
        EXPECT_LE(cut, HEAD_CUT_BOUND) << "head " << i + 1 << ", begun " << i * 0.5 << " s after the first";
    }
}

TEST_F(SlowClient, AHeadSentSlowlyButInTimeIsAnswered)
{
    RawConnection connection(LoopbackAddress(2), Port());
    ASSERT_TRUE(connection.Open());
    const std::string head = RequestHead("GET / HTTP/1.1", Host(), "Connection: close\r\n");
    const std::size_t piece = head.size() / 6 + 1;
    for (std::size_t at = 0; at < head.size(); at += piece) {
        ASSERT_TRUE(connection.Send(head.substr(at, piece))) << "closed after " << at << " bytes";
        std::this_thread::sleep_for(Milliseconds(1500));
    }
    EXPECT_EQ(connection.ReadResponse(Seconds(5)).status, 200) << connection.Received();
}

TEST_F(SlowClient, ATrickledBodyIsCutWithinTenSeconds)
{
    RawConnection connection(LoopbackAddress(2), Port());
    ASSERT_TRUE(connection.Open());
    ASSERT_TRUE(connection.Send(RequestHead("POST /signin HTTP/1.1", Host(),
                                            "Content-Type: application/x-www-form-urlencoded\r\n"
                                            "Content-Length: 200\r\n")));
    const auto start = Clock::now();
    const double cut =
        TrickleUntilClosed(connection, "who=01&code=" + std::string(188, 'x'), start, Seconds(14));
    ASSERT_GE(cut, 0) << "a body sent a byte every 1-3 s is still taken after " << SecondsSince(start)
                      << " s";
    EXPECT_GE(cut, 9.0) << "cut before its 10 s were up";
    EXPECT_LE(cut, 12.5);
}

using KeepAlive = AttackServer;

TEST_F(KeepAlive, AnIdleConnectionIsKeptFiveSecondsThenClosed)
{
    RawConnection connection(LoopbackAddress(2), Port());
    ASSERT_TRUE(connection.Open());
    ASSERT_TRUE(connection.Send(RequestHead("GET / HTTP/1.1", Host())));
    ASSERT_EQ(connection.ReadResponse(Seconds(5)).status, 200);
    auto idle = Clock::now();
    ASSERT_FALSE(connection.WaitClosed(Seconds(3)))
        << "closed after " << SecondsSince(idle) << " s without a request";
    ASSERT_TRUE(connection.Send(RequestHead("GET /style.css HTTP/1.1", Host())));
    ASSERT_EQ(connection.ReadResponse(Seconds(5)).status, 200) << "a second request after 3 s";
    idle = Clock::now();
    ASSERT_TRUE(connection.WaitClosed(Seconds(9))) << "an idle connection is kept longer than 9 s";
    EXPECT_GE(SecondsSince(idle), 4.5);
    EXPECT_LE(SecondsSince(idle), 7.0);
}

TEST_F(KeepAlive, ALaterHeadMustArriveWithinFiveSeconds)
{
    RawConnection connection(LoopbackAddress(2), Port());
    ASSERT_TRUE(connection.Open());
    ASSERT_TRUE(connection.Send(RequestHead("GET / HTTP/1.1", Host())));
    ASSERT_EQ(connection.ReadResponse(Seconds(5)).status, 200);
    const auto start = Clock::now();
    const double cut = TrickleUntilClosed(
        connection, "GET / HTTP/1.1\r\nHost: " + Host() + "\r\nX-Slow: " + std::string(200, 'a'), start,
        Seconds(10));
    ASSERT_GE(cut, 0) << "a second head sent a byte at a time is still taken after " << SecondsSince(start)
                      << " s";
    EXPECT_GE(cut, 4.5);
    EXPECT_LE(cut, 7.0);
}

// --- Many connections from one address ----------------------------------

struct FloodReport {
    int connected = 0;
    int notConnected = 0;
    int closedByServer = 0;
    int refusedWith503 = 0;
    int openAfterSetUp = -1;  // still open and unanswered a second after the last connect
    std::map<std::string, int> otherAnswers;  // by status line
};

// `count` connections from `from`, for `duration`: trickling a byte of a
// head every two seconds, or idle and made again at once when the server
// closes one.
class Flood {
public:
    enum class Kind { Trickling, IdleReconnecting };

    Flood(int port, std::string from, int count, Kind kind, Clock::duration duration)
        : port_(port)
        , from_(std::move(from))
        , kind_(kind)
        , head_("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 'a'))
        , thread_([this, count, duration] { Run(count, duration); })
    {
    }
    ~Flood()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // Waits (at most 20 s) until every connection has been tried.
    bool WaitSetUp() const
    {
        for (int i = 0; i < 200 && !setUp_; ++i) {
            std::this_thread::sleep_for(Milliseconds(100));
        }
        return setUp_;
    }
    bool Running() const { return !done_; }
    FloodReport Finish()
    {
        thread_.join();
        return report_;
    }

private:
    struct Connection {
        RawConnection raw;
        Clock::time_point opened = Clock::now();
        bool answered = false;
    };

    Connection Connect()
    {
        Connection c{RawConnection(from_, port_, Milliseconds(1000))};
        if (!c.raw.Open()) {
            ++report_.notConnected;
        } else {
            ++report_.connected;
            if (kind_ == Kind::Trickling) {
                c.raw.Send(head_.substr(0, 1), Milliseconds(100));
            }
        }
        return c;
    }

    void Take(Connection& c)
    {
        const bool closed = c.raw.Poll();
        if (!c.answered && !c.raw.Received().empty()) {
            c.answered = true;
            const std::string line = c.raw.Received().substr(0, c.raw.Received().find('\r'));
            if (line.starts_with("HTTP/1.1 503") || line.starts_with("HTTP/1.0 503")) {
                ++report_.refusedWith503;
            } else if (!line.starts_with("HTTP/1.1 408")) {
                ++report_.otherAnswers[line.substr(0, 40)];
            }
        }
        if (closed) {
            ++report_.closedByServer;
        }
    }

    void Run(int count, Clock::duration duration)
    {
        const auto setUpBound = Clock::now() + Seconds(10);
        std::vector<Connection> connections;
        for (int i = 0; i < count && Clock::now() < setUpBound; ++i) {
            connections.push_back(Connect());
        }
        setUp_ = true;
        const auto setUp = Clock::now();
        const auto end = setUp + duration;
        auto nextByte = setUp + Seconds(2);
        std::size_t sentBytes = 1;
        while (Clock::now() < end) {
            std::vector<pollfd> fds;
            std::vector<Connection*> watched;
            for (Connection& c : connections) {
                if (c.raw.Open()) {
                    fds.push_back({c.raw.Fd(), POLLIN, 0});
                    watched.push_back(&c);
                }
            }
            poll(fds.data(), fds.size(), 100);
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                Connection& c = *watched[i];
                Take(c);
                const bool gone = !c.raw.Open() || c.answered;
                if (kind_ == Kind::IdleReconnecting && gone && Clock::now() < end) {
                    c = Connect();
                }
            }
            if (report_.openAfterSetUp < 0 && Clock::now() > setUp + Seconds(1)) {
                // Not those made again a moment ago, which the server may not have seen yet.
                const auto settled = Clock::now() - Milliseconds(500);
                report_.openAfterSetUp = static_cast<int>(
                    std::count_if(connections.begin(), connections.end(), [settled](const Connection& c) {
                        return c.raw.Open() && !c.answered && c.opened < settled;
                    }));
            }
            if (kind_ == Kind::Trickling && Clock::now() >= nextByte && sentBytes < head_.size()) {
                for (Connection& c : connections) {
                    if (c.raw.Open()) {
                        c.raw.Send(head_.substr(sentBytes, 1), Milliseconds(100));
                    }
                }
                ++sentBytes;
                nextByte += Seconds(2);
            }
        }
        done_ = true;
    }

    int port_;
    std::string from_;
    Kind kind_;
    std::string head_;
    FloodReport report_;
    std::atomic<bool> setUp_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// While the flood goes on, a student from another address signs in, loads
// the page and downloads, each in under a second.
void ExpectServedMeanwhile(int port, const KeyRow& row, const Flood& flood)
{
    const auto client = ClientFrom(port, LoopbackAddress(3));
    client->set_connection_timeout(3);
    client->set_read_timeout(3);
    Student student(*client, row);
    const auto road = Clock::now();
    auto start = road;
    EXPECT_TRUE(student.SignIn()) << student.Failure();
    EXPECT_LT(SecondsSince(start), 1.0) << "the sign-in";
    start = Clock::now();
    const auto page = student.Get("/me");
    EXPECT_LT(SecondsSince(start), 1.0) << "the student's page";
    EXPECT_TRUE(page && page->status == 200) << Describe(page);
    start = Clock::now();
    const auto zip = student.Get("/me/Tamrel1.zip");
    EXPECT_LT(SecondsSince(start), 1.0) << "the download";
    EXPECT_TRUE(zip && zip->status == 200) << Describe(zip);
    std::printf("the road (sign-in, page, download) during the flood in %.3f s\n", SecondsSince(road));
    EXPECT_TRUE(flood.Running()) << "the flood ended before the student was done";
}

// The pool has room for the flood (connection_pool.h): what it is held to
// under pressure, the Pool tests show.
void ExpectCapped(const FloodReport& report)
{
    EXPECT_GE(report.openAfterSetUp, 0);
    for (const auto& [line, times] : report.otherAnswers) {
        ADD_FAILURE() << times << " flooding connections were answered '" << line << "'";
    }
}

class Flooded : public AttackServer {
protected:
    // 300 flooding connections from one address for 15 s, while another
    // student is served; what the flood met, printed under `label`.
    void FloodWhileServed(Flood::Kind kind, const char* label)
    {
        Flood flood(Port(), LoopbackAddress(2), 300, kind, Seconds(15));
        ASSERT_TRUE(flood.WaitSetUp());
        std::this_thread::sleep_for(Milliseconds(1500));
        ExpectServedMeanwhile(Port(), Row(0), flood);
        const FloodReport report = flood.Finish();
        ExpectCapped(report);
        std::printf("%s: %d connections made, %d not, %d refused with 503, %d closed, %d open after set-up\n",
                    label, report.connected, report.notConnected, report.refusedWith503,
                    report.closedByServer, report.openAfterSetUp);
    }
};

TEST_F(Flooded, ThreeHundredTricklingConnectionsLeaveOthersServed)
{
    FloodWhileServed(Flood::Kind::Trickling, "trickling flood");
}

TEST_F(Flooded, ThreeHundredIdleConnectionsMadeAgainAtOnceLeaveOthersServed)
{
    FloodWhileServed(Flood::Kind::IdleReconnecting, "idle flood");
}

// What the server's memory grows by over 3,000 connections that wait, before
// they send anything and after each had one answer: a connection between
// requests holds no coroutine and no buffer.
TEST_F(Flooded, IdleConnectionsCostUnderAKilobyteEach)
{
    constexpr int CONNECTIONS = 3000;
    constexpr long MOST_BYTES = 1024;
    ASSERT_GE(RaiseOpenFileLimit(CONNECTIONS + 256), CONNECTIONS + 256);
    std::this_thread::sleep_for(Milliseconds(300));
    const long before = server_->MemoryKb();
    ASSERT_GT(before, 0);
    std::vector<RawConnection> idle;
    for (int i = 0; i < CONNECTIONS; ++i) {
        idle.emplace_back(LoopbackAddress(2 + i % 200), Port());
        ASSERT_TRUE(idle.back().Open()) << "connection " << i;
    }
    const auto perConnection = [&] {
        std::this_thread::sleep_for(Milliseconds(300));
        return (server_->MemoryKb() - before) * 1024 / CONNECTIONS;
    };
    const long opened = perConnection();
    for (RawConnection& connection : idle) {
        ASSERT_TRUE(connection.Send(RequestHead("GET /join HTTP/1.1", Host())));
        ASSERT_EQ(connection.ReadResponse(Seconds(5)).status, 200);
    }
    const long answered = perConnection();
    EXPECT_LE(opened, MOST_BYTES) << "bytes a connection before its first request";
    EXPECT_LE(answered, MOST_BYTES) << "bytes a connection after one answer";
    std::printf("an idle connection: %ld bytes before a request, %ld after one answer\n", opened, answered);
}

// --- Oversized requests ----------------------------------------------------

using Oversized = AttackServer;

std::string Fields(int count, std::size_t length)
{
    std::string fields;
    for (int i = 0; i < count; ++i) {
        const std::string name = "X-Field-" + std::to_string(i) + ": ";
        fields += name + std::string(length > name.size() ? length - name.size() : 1, 'v') + "\r\n";
    }
    return fields;
}

TEST_F(Oversized, HeadsOverTheCapsAreRefusedAndOthersAnswered)
{
    const std::string host = Host();
    const std::string body(9000, 'x');
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"a URL of 2000 bytes", RequestHead("GET /?" + std::string(2000, 'a') + " HTTP/1.1", host), 200},
        {"a URL of 9000 bytes", RequestHead("GET /?" + std::string(9000, 'a') + " HTTP/1.1", host), 414},
        {"a head of 7000 bytes in 70 fields", RequestHead("GET / HTTP/1.1", host, Fields(70, 100)), 200},
        {"a head of 9000 bytes in 90 fields", RequestHead("GET / HTTP/1.1", host, Fields(90, 100)), 431},
        {"one field of 9000 bytes", RequestHead("GET / HTTP/1.1", host, Fields(1, 9000)), 431},
        {"100 fields with the host", RequestHead("GET / HTTP/1.1", host, Fields(99, 12)), 200},
        {"101 fields with the host", RequestHead("GET / HTTP/1.1", host, Fields(100, 12)), 431},
        {"a body of 9000 bytes",
         RequestHead("POST /signin HTTP/1.1", host,
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9000\r\n") +
             body,
         413},
    };
    int from = 10;
    for (const Case& c : cases) {
        RawConnection connection(LoopbackAddress(from++), Port());
        ASSERT_TRUE(connection.Open()) << c.name;
        connection.Send(c.request, Seconds(5));  // the server may stop reading early
        const RawResponse response = connection.ReadResponse(Seconds(5));
        EXPECT_EQ(response.status, c.status) << c.name << ": got '" << connection.Received().substr(0, 60)
                                             << response.head.substr(0, 60) << "'";
    }
}

TEST_F(Oversized, HugeUrlsDoNotGrowTheServer)
{
    constexpr int CLIENTS = 32;
    constexpr std::size_t URL_BYTES = 4 << 20;
    std::this_thread::sleep_for(Milliseconds(500));
    const long before = server_->MemoryKb();
    ASSERT_GT(before, 0);
    std::atomic<int> finished{0};
    std::mutex mutex;
    std::map<int, int> statuses;
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([&, i] {
            const auto deadline = Clock::now() + Seconds(30);
            RawConnection connection(LoopbackAddress(40 + i), Port());
            const std::string chunk(64 << 10, 'a');
            bool sending = connection.Send("GET /");
            for (std::size_t sent = 0; sending && sent < URL_BYTES && Clock::now() < deadline;
                 sent += chunk.size()) {
                sending = connection.Send(chunk);
            }
            if (sending) {
                connection.Send(" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            }
            const int status = connection.ReadResponse(Seconds(3)).status;
            const std::lock_guard lock(mutex);
            ++statuses[status];
            ++finished;
        });
    }
    long peak = before;
    for (int i = 0; i < 600 && finished < CLIENTS; ++i) {
        peak = std::max(peak, server_->MemoryKb());
        std::this_thread::sleep_for(Milliseconds(100));
    }
    for (std::thread& client : clients) {
        client.join();
    }
    long after = -1;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(Milliseconds(400));
        after = server_->MemoryKb();
        peak = std::max(peak, after);
    }
    EXPECT_LT(after - before, 64 * 1024)
        << "VmRSS " << before << " KB before, " << after << " KB after, " << peak << " KB at most";
    for (const auto& [status, times] : statuses) {
        EXPECT_TRUE(status == 0 || status == 414) << times << " huge URLs were answered " << status;
    }
    std::printf("huge URLs: VmRSS %ld KB before, %ld KB after, %ld KB at most\n", before, after, peak);
}

// --- Guessed codes and tokens -------------------------------------------

using SignInLimits = AttackServer;

// Ten wrong codes for one student hold back that student from that
// address only: a classmate who knows the id cannot keep the student out.
TEST_F(SignInLimits, TenWrongCodesHoldBackTheStudentFromThatAddressOnly)
{
    for (int i = 0; i < 10; ++i) {
        ExpectRefused(SignIn(4, Row(0), "WRONG" + std::to_string(100 + i)),
                      "wrong code " + std::to_string(i + 1));
    }
    ExpectToWait(SignIn(4, Row(0), Row(0).variant.code), "the right code after 10 wrong ones");
    ExpectSignedIn(SignIn(7, Row(0), Row(0).variant.code), "the right code from another address");
    ExpectSignedIn(SignIn(4, Row(1), Row(1).variant.code), "another student from the same address");
    ExpectSignedIn(SignIn(8, Row(2), Row(2).variant.code), "another student from another address");
}

// A class behind one address mistypes: 99 wrong codes among its students
// in a minute, never ten for one, still let everyone in; the hundredth
// holds the address back, and only it.
TEST_F(SignInLimits, AHundredWrongSignInsHoldBackTheirAddress)
{
    for (int i = 0; i < 99; ++i) {
        ExpectRefused(SignIn(5, Row(i % STUDENTS), "WRONG" + std::to_string(100 + i)),
                      "wrong sign-in " + std::to_string(i + 1) + " from the address");
    }
    ExpectSignedIn(SignIn(5, Row(10), Row(10).variant.code), "a right code after 99 wrong ones");
    ExpectRefused(SignIn(5, Row(9), "WRONG"), "the hundredth wrong sign-in");
    ExpectToWait(SignIn(5, Row(11), Row(11).variant.code), "the right code from that address");
    ExpectSignedIn(SignIn(6, Row(11), Row(11).variant.code), "the same student from another address");
}

// Behind one address, ids that name nobody hold back only more of them.
TEST_F(SignInLimits, MadeUpIdsHoldBackOnlyMadeUpIds)
{
    for (int i = 0; i < 30; ++i) {
        ExpectRefused(PostForm(*From(5), "/signin", {{"who", "nobody" + std::to_string(i)}, {"code", "X"}}),
                      "made-up id " + std::to_string(i + 1));
    }
    ExpectToWait(PostForm(*From(5), "/signin", {{"who", "nobody"}, {"code", "X"}}), "a 31st made-up id");
    for (int i = 0; i < 3; ++i) {
        ExpectSignedIn(SignIn(5, Row(i), Row(i).variant.code), "a student behind the same address");
    }
}

// Made-up ids count in their own limit only: 30 of them and 70 wrong codes
// from one address are fewer than its hundred wrong sign-ins.
TEST_F(SignInLimits, MadeUpIdsAreNoWrongSignInsOfTheAddress)
{
    for (int i = 0; i < 30; ++i) {
        ExpectRefused(PostForm(*From(5), "/signin", {{"who", "nobody" + std::to_string(i)}, {"code", "X"}}),
                      "made-up id " + std::to_string(i + 1));
    }
    for (int i = 0; i < 70; ++i) {
        ExpectRefused(SignIn(5, Row(i % STUDENTS), "WRONG" + std::to_string(100 + i)),
                      "wrong code " + std::to_string(i + 1) + " after 30 made-up ids");
    }
    ExpectSignedIn(SignIn(5, Row(0), Row(0).variant.code),
                   "a right code after 30 made-up ids and 70 wrong codes");
}

TEST_F(SignInLimits, WrongTeacherTokensCountForTheAddress)
{
    const std::string& token = server_->Output().token;
    for (int i = 0; i < 9; ++i) {
        // Its first letter changed, and a letter or two shorter.
        const std::string first = token[0] == '0' ? "1" : "0";
        ExpectRefused(TeacherSignIn(5, first + token.substr(1 + static_cast<std::size_t>(i % 3))),
                      "a wrong token");
    }
    ExpectSignedIn(TeacherSignIn(5, token), "the right token after 9 wrong ones");
    ExpectRefused(TeacherSignIn(5, token.substr(1)), "a tenth wrong token");
    ExpectToWait(TeacherSignIn(5, token), "the right token after 10 wrong ones from the address");
    ExpectSignedIn(SignIn(5, Row(11), Row(11).variant.code), "a student from that address");
    ExpectSignedIn(TeacherSignIn(6, token), "the right token from another address");
}

// Wrong tokens from every address of the room, each past its limit, and
// the teacher still signs in, every time, from an address of its own.
TEST_F(SignInLimits, WrongTokensFromEverywhereNeverKeepTheTeacherOut)
{
    const std::string& token = server_->Output().token;
    const std::string wrong = token.substr(0, 8) + std::string(token.size() - 8, token[8] == 'f' ? 'e' : 'f');
    for (int round = 0; round < 3; ++round) {
        for (int from = 20; from < 30; ++from) {
            for (int i = 0; i < 10; ++i) {
                const auto result = TeacherSignIn(from, wrong);
                ASSERT_TRUE(result && (result->status == 403 || result->status == 429)) << Describe(result);
            }
        }
        ExpectSignedIn(TeacherSignIn(40, token), "the teacher, round " + std::to_string(round + 1));
        ExpectToWait(TeacherSignIn(20 + round, token), "the right token from an address past its limit");
    }
}

// More addresses than the server remembers, each with one made-up id, and
// then a fresh address is held back as the first ever was: its made-up ids
// and its flood of requests.
TEST_F(SignInLimits, TenThousandAddressesLeaveTheLimitsOn)
{
    constexpr int ADDRESSES = 10100;
    constexpr int THREADS = 4;
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < ADDRESSES; i += THREADS) {
                const std::string from =
                    "127.100." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
                const auto result =
                    PostForm(*ClientFrom(Port(), from), "/signin", {{"who", "nobody"}, {"code", "X"}});
                refused += result && result->status == 403 ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(refused, ADDRESSES);
    for (int i = 0; i < 30; ++i) {
        ExpectRefused(PostForm(*From(5), "/signin", {{"who", "nobody" + std::to_string(i)}, {"code", "X"}}),
                      "made-up id " + std::to_string(i + 1) + " from a fresh address");
    }
    for (int i = 0; i < 10; ++i) {
        ExpectToWait(PostForm(*From(5), "/signin", {{"who", "nobody"}, {"code", "X"}}),
                     "made-up id " + std::to_string(31 + i) + " from a fresh address");
    }
    const auto flooder = From(6);
    std::map<int, int> statuses;
    for (int i = 0; i < 900; ++i) {
        const auto result = flooder->Get("/");
        ++statuses[result ? result->status : 0];
    }
    EXPECT_GT(statuses[429], 0) << "400 requests at once from a fresh address, " << statuses[200]
                                << " answered 200";
    ExpectSignedIn(SignIn(7, Row(0), Row(0).variant.code), "a student from another address");
}

// Each right sign-in makes a session: ten a minute for one account from
// one address, and the same account from another is not held back.
TEST_F(SignInLimits, RightSignInsFromOneAddressAreLimited)
{
    for (int i = 0; i < 10; ++i) {
        ExpectSignedIn(SignIn(4, Row(0), Row(0).variant.code), "right sign-in " + std::to_string(i + 1));
    }
    ExpectToWait(SignIn(4, Row(0), Row(0).variant.code), "an eleventh right sign-in in a minute");
    ExpectSignedIn(SignIn(5, Row(0), Row(0).variant.code), "the same student from another address");
}

TEST_F(SignInLimits, OnlyTheWholeTeacherTokenIsAccepted)
{
    const std::string& token = server_->Output().token;
    ASSERT_GT(token.size(), 2U);
    std::string changed = token;
    changed.back() = changed.back() == '0' ? '1' : '0';
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"an empty token", ""},
        {"its first letter", token.substr(0, 1)},
        {"all but its last letter", token.substr(0, token.size() - 1)},
        {"its last letter changed", changed},
        {"a letter more", token + "0"},
    };
    int from = 40;
    for (const auto& [name, guess] : cases) {
        ExpectRefused(TeacherSignIn(from++, guess), name);
    }
    ExpectSignedIn(TeacherSignIn(from, token), "the token");
}

// --- Sessions ------------------------------------------------------------

using Sessions = AttackServer;

TEST_F(Sessions, AFourthSignInDropsTheOldest)
{
    std::vector<std::string> cookies;
    for (int from = 2; from <= 5; ++from) {
        const auto result = SignIn(from, Row(0), Row(0).variant.code);
        ExpectSignedIn(result, "sign-in " + std::to_string(from - 1));
        cookies.push_back(CookieOf(result));
    }
    const auto client = From(9);
    const auto oldest = client->Get("/me", {{"Cookie", cookies[0]}});
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->status, 200);
    EXPECT_NE(oldest->body.find("action=\"/signin\""), std::string::npos)
        << "the oldest session still has the page";
    EXPECT_NE(oldest->body.find("вошли на 4-м устройстве"), std::string::npos) << oldest->body;
    EXPECT_EQ(oldest->body.find("новый код"), std::string::npos)
        << "one reason, not a list: " << oldest->body;
    const auto download = client->Get("/me/Tamrel1.zip", {{"Cookie", cookies[0]}});
    EXPECT_EQ(download->status, 403);
    EXPECT_NE(download->body.find("вошли на 4-м устройстве"), std::string::npos)
        << "not a bare refusal: " << download->body;
    for (std::size_t i = 1; i < cookies.size(); ++i) {
        EXPECT_EQ(client->Get("/me", {{"Cookie", cookies[i]}})->status, 200) << "session " << i + 1;
        EXPECT_EQ(client->Get("/me/Tamrel1.zip", {{"Cookie", cookies[i]}})->status, 200)
            << "session " << i + 1;
    }
}

TEST_F(Sessions, ManySignInsOfOneStudentKeepThreeRows)
{
    for (int from = 2; from < 12; ++from) {
        ExpectSignedIn(SignIn(from, Row(0), Row(0).variant.code), "a sign-in");
    }
    const long before = server_->MemoryKb();
    for (int from = 12; from < 122; ++from) {
        const auto result = SignIn(from, Row(0), Row(0).variant.code);
        ASSERT_TRUE(result && result->status == 303)
            << "sign-in from " << LoopbackAddress(from) << ": " << Describe(result);
    }
    const long after = server_->MemoryKb();
    EXPECT_LT(after - before, 4096) << "VmRSS " << before << " KB after 10 sign-ins, " << after
                                    << " KB after 120";
    EXPECT_EQ(server_->Stop(SIGTERM), 0);
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM sessions WHERE number = ?1", Row(0).variant.number), 3);
}

TEST_F(Sessions, TheTeachersEndWithTheServer)
{
    const std::string teacher = TeacherCookie(2);
    ASSERT_FALSE(teacher.empty());
    const auto table = From(2)->Get("/teacher", {{"Cookie", teacher}});
    ASSERT_TRUE(table && table->body.find("<table") != std::string::npos) << Describe(table);
    ASSERT_EQ(server_->Stop(SIGTERM), 0);
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM sessions"), 0)
        << "the teacher's session is in the database";
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto page = From(2)->Get("/teacher", {{"Cookie", teacher}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("action=\"/teacher/signin\""), std::string::npos) << page->body.substr(0, 300);
    EXPECT_EQ(page->body.find("<table"), std::string::npos) << "the table after a restart";
    EXPECT_EQ(From(2)->Get("/teacher/grades.csv", {{"Cookie", teacher}})->status, 403);
}

TEST_F(Sessions, TheTeacherSignsOut)
{
    const std::string teacher = TeacherCookie(2);
    ASSERT_FALSE(teacher.empty());
    const auto client = From(2);
    const std::string csrf = FormValue(client->Get("/teacher", {{"Cookie", teacher}})->body, "csrf");
    ASSERT_FALSE(csrf.empty());
    std::string wrong = csrf;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    EXPECT_EQ(PostForm(*client, "/teacher/signout", {}, {{"Cookie", teacher}})->status, 403)
        << "no form token";
    EXPECT_EQ(PostForm(*client, "/teacher/signout", {{"csrf", wrong}}, {{"Cookie", teacher}})->status, 403)
        << "a wrong form token";
    EXPECT_EQ(client->Get("/teacher/grades.csv", {{"Cookie", teacher}})->status, 200)
        << "a refused sign-out ended the session";
    const auto out = PostForm(*client, "/teacher/signout", {{"csrf", csrf}}, {{"Cookie", teacher}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 303) << Describe(out);
    EXPECT_EQ(client->Get("/teacher/grades.csv", {{"Cookie", teacher}})->status, 403);
}

// The laptop and the projector PC signed in as the teacher: each page
// carries its own session's form token, and a form sent from the second
// is taken.
TEST_F(Sessions, EachTeacherSessionHasItsOwnFormToken)
{
    const std::string laptop = TeacherCookie(2);
    const std::string projector = TeacherCookie(3);
    ASSERT_FALSE(laptop.empty());
    ASSERT_FALSE(projector.empty());
    const std::string laptopCsrf = FormValue(From(2)->Get("/teacher", {{"Cookie", laptop}})->body, "csrf");
    const auto client = From(3);
    const std::string csrf = FormValue(client->Get("/teacher", {{"Cookie", projector}})->body, "csrf");
    ASSERT_FALSE(csrf.empty());
    EXPECT_NE(csrf, laptopCsrf) << "the projector's page carries the laptop's form token";
    const auto out = PostForm(*client, "/teacher/signout", {{"csrf", csrf}}, {{"Cookie", projector}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 303) << "a form sent from the second teacher session: " << Describe(out);
    EXPECT_EQ(From(2)->Get("/teacher/grades.csv", {{"Cookie", laptop}})->status, 200)
        << "the laptop's session ended with the projector's";
}

// --- Other sites' forms and forged nonces ------------------------------

using CrossSite = AttackServer;

TEST_F(CrossSite, SignInsFromAnotherSiteAreRefused)
{
    const std::string& token = server_->Output().token;
    int from = 2;
    for (const char* origin : {"http://evil.example", "null"}) {
        ExpectRefused(SignIn(from++, Row(0), Row(0).variant.code, {{"Origin", origin}}),
                      std::string("a student's sign-in from ") + origin);
        ExpectRefused(TeacherSignIn(from++, token, {{"Origin", origin}}),
                      std::string("the teacher's sign-in from ") + origin);
    }
    const httplib::Headers ours = {{"Origin", "http://" + Host()}};
    ExpectSignedIn(SignIn(from++, Row(0), Row(0).variant.code, ours),
                   "a student's sign-in from the server's page");
    ExpectSignedIn(TeacherSignIn(from, token, ours), "the teacher's sign-in from the server's page");
}

TEST_F(CrossSite, OnlyNoncesTheServerIssuedAreTaken)
{
    const auto mine = From(2);
    const auto others = From(3);
    Student student(*mine, Row(0));
    Student other(*others, Row(1));
    ASSERT_TRUE(student.SignIn() && other.SignIn());
    const auto page = student.Get("/me");
    ASSERT_TRUE(page);
    const std::string csrf = FormValue(page->body, "csrf");
    const std::string nonce = FormValue(page->body, "nonce");
    ASSERT_FALSE(nonce.empty());
    other.Get("/me");
    const std::string othersNonce = other.NextNonce();
    std::string changed = nonce;
    changed.back() = changed.back() == '0' ? '1' : '0';
    const std::string& password = Row(0).variant.password;
    for (const auto& [name, forged] :
         std::vector<std::pair<const char*, std::string>>{{"a made-up nonce", "made-up-1"},
                                                          {"a nonce with a letter changed", changed},
                                                          {"another student's nonce", othersNonce}}) {
        const auto result = student.HandIn(password, csrf, forged);
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->status, 403) << name << ": " << Describe(result);
    }
    EXPECT_NE(student.Get("/me")->body.find("<dd id=\"attempts\">0</dd>"), std::string::npos)
        << "a forged hand-in was recorded";
    const auto right = student.HandIn(password, csrf, nonce);
    ASSERT_TRUE(right);
    EXPECT_NE(right->body.find("Верно!"), std::string::npos) << Describe(right);
    const auto again = student.HandIn(password, csrf, nonce);
    ASSERT_TRUE(again);
    EXPECT_NE(again->body.find("Эта форма уже была отправлена."), std::string::npos) << Describe(again);
    EXPECT_EQ(server_->Stop(SIGTERM), 0);
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM attempts WHERE number = ?1", Row(0).variant.number), 1);
}

// --- The database file --------------------------------------------------

using Database = AttackServer;

TEST_F(Database, ItsFilesAreTheServersOnly)
{
    const auto client = From(2);
    Student student(*client, Row(0));
    ASSERT_TRUE(student.SignIn()) << student.Failure();
    student.Get("/me/Tamrel1.zip");
    struct stat status { };
    ASSERT_EQ(stat(db_.c_str(), &status), 0) << db_;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string file = db_.string() + suffix;
        if (stat(file.c_str(), &status) != 0) {
            continue;  // SQLite keeps its index in memory when it holds the file alone
        }
        EXPECT_EQ(status.st_mode & 0777U, 0600U)
            << file << " has mode " << std::oct << (status.st_mode & 0777U);
    }
}

TEST_F(Database, WhatCannotBeWrittenIsNeverAnsweredAsRecorded)
{
    const std::string teacher = TeacherCookie(2);
    ASSERT_FALSE(teacher.empty());
    const auto client = From(3);
    Student student(*client, Row(0));
    ASSERT_TRUE(student.SignIn()) << student.Failure();
    student.Get("/me/Tamrel1.zip");
    const std::string& password = Row(0).variant.password;
    student.Get("/me");
    const std::string answered = student.NextNonce();
    ASSERT_NE(student.HandInNext(password)->body.find("Верно!"), std::string::npos);
    // Another student, signed in before the disk fills, with a form at hand.
    const auto other = From(5);
    Student late(*other, Row(2));
    ASSERT_TRUE(late.SignIn()) << late.Failure();
    late.Get("/me");
    const std::string unrecorded = late.NextNonce();
    ASSERT_FALSE(unrecorded.empty());

    const auto sizeOf = [](const fs::path& file) { return fs::exists(file) ? fs::file_size(file) : 0; };
    const std::size_t size = std::max(sizeOf(db_), sizeOf(db_.string() + "-wal"));
    ASSERT_TRUE(server_->LimitFileSize(size + 32 * 1024));

    // Each wrong hand-in is recorded, a few a minute a student: they fill
    // what is left. A sign-in refused says the disk is full already.
    bool full = false;
    for (int s = 3; s < STUDENTS && !full; ++s) {
        const auto filling = From(10 + s);
        Student filler(*filling, Row(s));
        full = !filler.SignIn();
        for (int i = 0; i < WRONG_ATTEMPTS_PER_MINUTE && !full; ++i) {
            const auto result = filler.HandInNext("wrong-" + std::to_string(i));
            ASSERT_TRUE(result) << "hand-in " << i << " of " << s << ": " << Describe(result);
            ASSERT_TRUE(result->status == 200 || result->status == 503)
                << "hand-in " << i << " of " << s << ": " << Describe(result);
            full = result->status == 503;
            if (full) {
                EXPECT_NE(result->body.find("не удалось записать"), std::string::npos) << result->body;
            }
        }
    }
    ASSERT_TRUE(full) << "the hand-ins of " << STUDENTS - 3 << " students past the file size limit all "
                      << "answered as recorded";
    const auto download = student.Get("/me/Tamrel1.zip");
    EXPECT_TRUE(download && download->status == 200)
        << "a download is sent whatever the disk: " << Describe(download);
    const auto refused = late.HandInNext(Row(2).variant.password);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503) << "a right hand-in on a full disk: " << Describe(refused);
    EXPECT_NE(refused->body.find("не удалось записать"), std::string::npos) << refused->body;
    EXPECT_EQ(refused->body.find("Верно!"), std::string::npos);

    const auto signIn = SignIn(4, Row(1), Row(1).variant.code);
    ASSERT_TRUE(signIn);
    EXPECT_TRUE(signIn->status == 303 || signIn->status == 503)
        << "a sign-in on a full disk: " << Describe(signIn);
    const auto table = From(2)->Get("/teacher", {{"Cookie", teacher}});
    EXPECT_TRUE(table && table->status == 200) << "the teacher's table: " << Describe(table);
    const auto grades = From(2)->Get("/teacher/grades.csv", {{"Cookie", teacher}});
    EXPECT_TRUE(grades && grades->status == 200) << "grades.csv: " << Describe(grades);
    const bool told = server_->WaitForPrinted("could not be recorded", Seconds(3)) ||
        server_->Printed().find("не удалось записать") != std::string::npos;
    EXPECT_TRUE(told) << "the teacher is not told; the server printed:\n" << server_->Printed();

    server_->Stop(SIGTERM);
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM attempts WHERE nonce = ?1", answered), 1)
        << "the hand-in answered as right before the disk filled is missing";
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM attempts WHERE nonce = ?1", unrecorded), 0)
        << "the hand-in answered as not recorded is there";
}

TEST_F(Database, ARightHandInSurvivesAKillAtOnce)
{
    const auto client = From(2);
    Student student(*client, Row(0));
    ASSERT_TRUE(student.SignIn()) << student.Failure();
    student.Get("/me");
    const std::string nonce = student.NextNonce();
    const auto right = student.HandInNext(Row(0).variant.password);
    ASSERT_TRUE(right && right->status == 200 && right->body.find("Верно!") != std::string::npos)
        << Describe(right);
    server_->Stop(SIGKILL);

    ASSERT_NO_FATAL_FAILURE(Start());
    const auto grades = From(3)->Get("/teacher/grades.csv", {{"Cookie", TeacherCookie(3)}});
    ASSERT_TRUE(grades && grades->status == 200) << Describe(grades);
    const std::string& body = grades->body;
    const auto line = body.find("\n" + Row(0).variant.number + ",");
    ASSERT_NE(line, std::string::npos) << body;
    EXPECT_NE(body.substr(line + 1, body.find('\n', line + 1) - line - 1).find(",solved,"), std::string::npos)
        << body;
    EXPECT_EQ(server_->Stop(SIGTERM), 0);
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM attempts WHERE nonce = ?1", nonce), 1);
}

// --- The connection pool ----------------------------------------------------

// `count` connections from 127.0.0.`from`, each answered one request and
// kept alive; fails the test where one is not answered 200.
std::vector<RawConnection> KeptAlive(int port, int from, int count)
{
    std::vector<RawConnection> connections;
    const std::string head = RequestHead("GET /style.css HTTP/1.1", "127.0.0.1:" + std::to_string(port));
    for (int i = 0; i < count; ++i) {
        RawConnection connection(LoopbackAddress(from), port);
        EXPECT_TRUE(connection.Open() && connection.Send(head)) << "connection " << i << " from " << from;
        const RawResponse response = connection.ReadResponse(Seconds(3));
        EXPECT_EQ(response.status, 200) << "connection " << i << " from " << from << ": " << response.head;
        connections.push_back(std::move(connection));
    }
    return connections;
}

// Polls `done` until it holds or `within` has passed; whether it held.
bool Eventually(const std::function<bool()>& done, Milliseconds within)
{
    const auto until = Clock::now() + within;
    while (!done()) {
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(Milliseconds(20));
    }
    return true;
}

int ClosedOf(std::vector<RawConnection>& connections)
{
    return static_cast<int>(
        std::count_if(connections.begin(), connections.end(), [](RawConnection& c) { return c.Poll(); }));
}

// A road of a student from an address of its own: sign-in, page, download.
void ExpectTheRoad(httplib::Client& client, const KeyRow& row, const std::string& what)
{
    client.set_connection_timeout(3);
    client.set_read_timeout(3);
    Student student(client, row);
    const auto start = Clock::now();
    EXPECT_TRUE(student.SignIn()) << what << ": " << student.Failure();
    const auto page = student.Get("/me");
    EXPECT_TRUE(page && page->status == 200) << what << ": the page: " << Describe(page);
    const auto zip = student.Get("/me/Tamrel1.zip");
    EXPECT_TRUE(zip && zip->status == 200) << what << ": the download: " << Describe(zip);
    std::printf("%s: the road (sign-in, page, download) in %.3f s\n", what.c_str(), SecondsSince(start));
}

void ExpectTheRoad(int port, int from, const KeyRow& row, const std::string& what)
{
    ExpectTheRoad(*ClientFrom(port, LoopbackAddress(from)), row, what);
}

using Pool = AttackServer;

// Thirty browsers behind one address, six connections each.
TEST_F(Pool, AClassBehindOneAddressIsServed)
{
    auto connections = KeptAlive(Port(), 2, 180);
    EXPECT_EQ(ClosedOf(connections), 0) << "connections of the class closed while the pool has room";
    ExpectTheRoad(Port(), 3, Row(0), "a student from another address");
}

// A server whose request rates are lifted, to see the order of answers alone.
class Turns : public AttackServer {
protected:
    void SetUp() override
    {
        extra_ = {"--requests-per-second", "1000000"};
        AttackServer::SetUp();
    }
};

// 600 connections of one address ask for a student's page at once, and
// then another address asks: its answer comes before most of theirs, as
// the addresses take turns, rather than after all of them.
TEST_F(Turns, AnotherAddressIsAnsweredBeforeABurstOfOneAddress)
{
    constexpr int BURST = 600;
    const std::string cookie = CookieOf(SignIn(2, Row(0), Row(0).variant.code));
    ASSERT_FALSE(cookie.empty());
    auto burst = KeptAlive(Port(), 2, BURST);
    auto other = KeptAlive(Port(), 3, 1);
    const std::string page = RequestHead("GET /me HTTP/1.1", Host(), "Cookie: " + cookie + "\r\n");
    for (RawConnection& connection : burst) {
        ASSERT_TRUE(connection.Send(page));
    }
    // Counted by the first bytes of each answer, in the order they arrive;
    // those in before the other address asks are not ahead of it.
    std::vector<pollfd> waiting(burst.size());
    std::transform(burst.begin(), burst.end(), waiting.begin(), [](const RawConnection& connection) {
        return pollfd{connection.Fd(), POLLIN, 0};
    });
    const auto arrived = [&waiting](int wait) {
        int count = 0;
        EXPECT_GE(poll(waiting.data(), waiting.size(), wait), 0);
        for (std::size_t i = 0; i + 1 < waiting.size(); ++i) {
            if ((waiting[i].revents & POLLIN) != 0) {
                ++count;
                waiting[i].fd = -waiting[i].fd - 1;  // counted; poll leaves it out
            }
        }
        return count;
    };
    waiting.push_back({-1, POLLIN, 0});
    const int already = arrived(0);
    ASSERT_LT(already, BURST / 2) << "the burst was answered before the other address could ask";
    waiting.back().fd = other[0].Fd();
    ASSERT_TRUE(other[0].Send(page));
    int ahead = 0;
    const auto until = Clock::now() + Seconds(20);
    while ((waiting.back().revents & POLLIN) == 0 && Clock::now() < until) {
        ahead += arrived(100);
    }
    ASSERT_EQ(other[0].ReadResponse(Seconds(1)).status, 200) << "the other address was not answered";
    std::printf("answers of the burst: %d before the other address asked, %d of the other %d ahead of it\n",
                already, ahead, BURST - already);
    EXPECT_LT(ahead, (BURST - already) / 3);
}

// One connection sends 600 requests at once, one after another without
// waiting (pipelined), and then another address asks: each of those
// requests takes its turn as a request of a connection of its own would.
TEST_F(Turns, AnotherAddressIsAnsweredBeforeTheRequestsPipelinedOnOneConnection)
{
    constexpr int PIPELINED = 600;
    const std::string cookie = CookieOf(SignIn(2, Row(0), Row(0).variant.code));
    ASSERT_FALSE(cookie.empty());
    auto pipelining = KeptAlive(Port(), 2, 1);
    auto other = KeptAlive(Port(), 3, 1);
    const std::string page = RequestHead("GET /me HTTP/1.1", Host(), "Cookie: " + cookie + "\r\n");
    std::string requests;
    for (int i = 0; i < PIPELINED; ++i) {
        requests += page;
    }
    ASSERT_TRUE(pipelining[0].Send(requests));
    const auto answered = [&pipelining] {
        pipelining[0].Poll();
        const std::string& received = pipelining[0].Received();
        int count = 0;
        for (std::size_t at = received.find("HTTP/1.1 "); at != std::string::npos;
             at = received.find("HTTP/1.1 ", at + 1)) {
            ++count;
        }
        return count;
    };
    const int already = answered();
    ASSERT_LT(already, PIPELINED / 2) << "the requests were answered before the other address could ask";
    ASSERT_TRUE(other[0].Send(page));
    pollfd waiting{other[0].Fd(), POLLIN, 0};
    const auto until = Clock::now() + Seconds(20);
    while (Clock::now() < until && poll(&waiting, 1, 0) == 0) {
        answered();  // read on, so that the server's writes go on
        std::this_thread::sleep_for(Milliseconds(1));
    }
    const int before = answered();
    ASSERT_EQ(other[0].ReadResponse(Seconds(1)).status, 200) << "the other address was not answered";
    std::printf("pipelined answers: %d before the other address asked, %d of the other %d ahead of it\n",
                already, before - already, PIPELINED - already);
    EXPECT_LT(before - already, (PIPELINED - already) / 3);
}

// A server that may open 300 files: a pool of 236 connections.
class SmallPool : public AttackServer {
protected:
    void SetUp() override
    {
        descriptors_ = 300;
        AttackServer::SetUp();
    }
};

// 240 idle kept-alive connections from three addresses, more than the
// pool holds: the address holding the most loses its idle ones first, and
// a new student is served all the same.
TEST_F(SmallPool, IdleConnectionsCannotFillIt)
{
    auto most = KeptAlive(Port(), 2, 120);
    auto more = KeptAlive(Port(), 3, 80);
    auto fewest = KeptAlive(Port(), 4, 40);
    ExpectTheRoad(Port(), 5, Row(0), "a new student while the pool is full of idle connections");
    // The places were made before the road was served: their closes are on their way.
    EXPECT_TRUE(Eventually([&] { return ClosedOf(most) > 0; }, Milliseconds(3000)))
        << "none closed of the address holding the most";
    EXPECT_EQ(ClosedOf(more), 0) << "closed of an address holding fewer";
    EXPECT_EQ(ClosedOf(fewest), 0) << "closed of the address holding the fewest";
}

// The pool under pressure closes the oldest idle connection of the address
// holding the most, that of the newcomer too: those closed of the
// heaviest address are its oldest, and no other address loses one.
TEST_F(SmallPool, TheOldestIdleOfTheAddressHoldingTheMostCloseFirst)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> connections;  // from 127.0.0.N, how many, the heaviest first
    };
    const std::vector<Case> cases = {
        {"one address past the whole pool", {{2, 260}}},
        {"three addresses past the pool", {{2, 120}, {3, 80}, {4, 40}}},
    };
    ASSERT_NO_FATAL_FAILURE(StartAgain({"--requests-per-second", "100000"}, 300));
    const long before = server_->OpenDescriptors();
    for (const Case& c : cases) {
        std::vector<std::vector<RawConnection>> held;
        int opened = 0;
        for (const auto& [from, count] : c.connections) {
            held.push_back(KeptAlive(Port(), from, count));
            opened += count;
        }
        ASSERT_FALSE(HasFailure()) << c.name << ": a connection was not served";
        std::vector<RawConnection>& heaviest = held.front();
        const int least = opened - 236;
        EXPECT_TRUE(Eventually([&] { return ClosedOf(heaviest) >= least; }, Milliseconds(3000)))
            << c.name << ": " << ClosedOf(heaviest) << " closed, " << least << " at least";
        const auto firstOpen =
            std::find_if(heaviest.begin(), heaviest.end(), [](RawConnection& r) { return !r.Poll(); });
        EXPECT_TRUE(std::none_of(firstOpen, heaviest.end(), [](RawConnection& r) { return r.Poll(); }))
            << c.name << ": one closed of the heaviest address after one of its older ones kept";
        for (std::size_t i = 1; i < held.size(); ++i) {
            EXPECT_EQ(ClosedOf(held[i]), 0) << c.name << ": closed of an address holding fewer";
        }
        held.clear();
        ASSERT_TRUE(Eventually([&] { return server_->OpenDescriptors() <= before; }, Milliseconds(5000)))
            << c.name << ": the server holds " << server_->OpenDescriptors() << " descriptors, " << before
            << " before";
    }
}

// A pool under pressure whose connections are all mid-request: an address
// holding its share is refused with 503, and its busy ones are kept.
TEST_F(SmallPool, BusyConnectionsOfAnAddressHoldingItsShareAreKeptAndItIsRefused)
{
    const auto trickling = [this](int from, int count) {
        std::vector<RawConnection> connections;
        for (int i = 0; i < count; ++i) {
            RawConnection connection(LoopbackAddress(from), Port());
            EXPECT_TRUE(connection.Open() && connection.Send("GET / HTTP/1.1\r\nHost: x"))
                << "connection " << i << " from " << from;
            connections.push_back(std::move(connection));
        }
        return connections;
    };
    auto share = trickling(2, CONNECTIONS_PER_ADDRESS);
    std::this_thread::sleep_for(Milliseconds(300));  // all of them read, mid-head
    auto rest = trickling(3, 236 - CONNECTIONS_PER_ADDRESS);
    std::this_thread::sleep_for(Milliseconds(300));
    RawConnection newcomer(LoopbackAddress(2), Port());
    ASSERT_TRUE(newcomer.Open());
    const RawResponse response = newcomer.ReadResponse(Seconds(3));
    EXPECT_EQ(response.status, 503) << response.head;
    EXPECT_EQ(ClosedOf(share), 0) << "busy connections of the address closed for its newcomer";
}

// A trusted proxy at 127.0.0.2 holding more than an address's share of a
// pool of 336 under pressure (its mark at 294), all mid-request: its
// newcomer is taken and every one of its requests answered, while an
// address that is no proxy holding its share is refused with 503.
TEST_F(SmallPool, ATrustedProxyHoldsNoShareAndAnotherAddressStillDoes)
{
    ASSERT_NO_FATAL_FAILURE(
        StartAgain({"--requests-per-second", "100000", "--trust-proxy", "127.0.0.2"}, 400));
    const std::string head = RequestHead("GET /style.css HTTP/1.1", Host());
    const std::string headStart = head.substr(0, head.size() - 2);  // the empty line to come
    // Each read before the next comes: under pressure a newcomer closes an unread one as idle.
    const auto trickling = [&](int from, int count) {
        std::vector<RawConnection> connections;
        for (int i = 0; i < count; ++i) {
            RawConnection connection(LoopbackAddress(from), Port());
            EXPECT_TRUE(connection.Open() && connection.Send(headStart))
                << "connection " << i << " from " << from;
            connections.push_back(std::move(connection));
            std::this_thread::sleep_for(Milliseconds(10));
        }
        return connections;
    };
    constexpr int PROXIED = 170;
    auto share = trickling(3, CONNECTIONS_PER_ADDRESS);
    auto proxied = trickling(2, PROXIED);
    std::this_thread::sleep_for(Milliseconds(300));
    ASSERT_EQ(ClosedOf(share) + ClosedOf(proxied), 0) << "connections closed before any newcomer";
    RawConnection refused(LoopbackAddress(3), Port());
    ASSERT_TRUE(refused.Open());
    const RawResponse refusal = refused.ReadResponse(Seconds(3));
    EXPECT_EQ(refusal.status, 503) << "the address that is no proxy, past its share: " << refusal.head;
    proxied.push_back(RawConnection(LoopbackAddress(2), Port()));
    ASSERT_TRUE(proxied.back().Open() && proxied.back().Send(headStart));
    std::this_thread::sleep_for(Milliseconds(100));
    int served = 0;
    for (RawConnection& connection : proxied) {
        const RawResponse response =
            connection.Send("\r\n") ? connection.ReadResponse(Seconds(3)) : RawResponse();
        served += response.status == 200 ? 1 : 0;
    }
    EXPECT_EQ(served, PROXIED + 1) << "of the proxy's connections past an address's share under pressure";
    EXPECT_EQ(ClosedOf(share), 0) << "busy connections of the other address closed";
}

// `count` idle connections from 127.0.0.2, made again as fast as the server
// closes them, for `duration`; meanwhile 32 rounds of students from that
// address and 8 from another, one every 0.1 s, are all served while the
// server holds its pool's pressure mark (7/8 of `places`), and no flooding
// connection is refused: there is always an idle one to close.
void ExpectRoundsServedBesideAnIdleFlood(const ServerProcess& server, const std::vector<KeyRow>& key,
                                         int places, int count, Clock::duration duration)
{
    const int port = server.Output().port;
    const auto start = Clock::now();
    Flood flood(port, LoopbackAddress(2), count, Flood::Kind::IdleReconnecting, duration);
    ASSERT_TRUE(flood.WaitSetUp());
    std::printf("%d idle connections set up in %.3f s\n", count, SecondsSince(start));
    const auto rounds = Clock::now();
    long leastHeld = places;
    for (int round = 0; round < 40; ++round) {
        const int from = round < 32 ? 2 : 3;
        ExpectTheRoad(port, from, key.at(static_cast<std::size_t>(round) % key.size()),
                      "round " + std::to_string(round + 1) + " from 127.0.0." + std::to_string(from));
        leastHeld = std::min(leastHeld, server.OpenDescriptors());
        std::this_thread::sleep_for(Milliseconds(100));
    }
    std::printf("40 rounds in %.3f s, the server holding %ld descriptors at least\n", SecondsSince(rounds),
                leastHeld);
    EXPECT_GE(leastHeld, places - places / 8) << "the rounds were not served under pressure";
    EXPECT_TRUE(flood.Running()) << "the flood ended before the rounds were done";
    const FloodReport report = flood.Finish();
    std::printf("idle flood of %d: %d connections made, %d not, %d refused with 503, %d closed\n", count,
                report.connected, report.notConnected, report.refusedWith503, report.closedByServer);
    EXPECT_GE(report.connected, count) << "the flood did not set up in time";
    EXPECT_GT(report.closedByServer, 0) << "the flood never met the pool's pressure";
    EXPECT_EQ(report.refusedWith503, 0) << "flooding connections refused while idle ones were open";
    ExpectCapped(report);
}

// One address holds every place of the pool idle, as a NAT'ed class with
// one student's script would.
TEST_F(SmallPool, AnAddressHoldingEveryPlaceIdleLeavesItsOwnRoundsServed)
{
    ASSERT_NO_FATAL_FAILURE(StartAgain({"--requests-per-second", "100000"}, 300));
    ExpectRoundsServedBesideAnIdleFlood(*server_, set_.key, 236, 300, Seconds(8));
}

// As above at the scale a student can reach: 19,000 idle connections from
// one address in a pool of 19,936, the pressure mark at 17,444.
TEST_F(Flooded, NineteenThousandIdleConnectionsOfOneAddressLeaveItsRoundsServed)
{
    constexpr long DESCRIPTORS = 20000;
    constexpr int CONNECTIONS = 19000;
    if (RaiseOpenFileLimit(DESCRIPTORS) < DESCRIPTORS) {
        GTEST_SKIP() << "the system lets this test hold fewer than " << DESCRIPTORS << " descriptors";
    }
    ASSERT_NO_FATAL_FAILURE(StartAgain({"--requests-per-second", "100000"}, DESCRIPTORS));
    ExpectRoundsServedBesideAnIdleFlood(*server_, set_.key, DESCRIPTORS - 64, CONNECTIONS, Seconds(15));
}

// Connections that end give their places back: a thousand opened and
// closed, two hundred at a time, and the pool of 236 still has room.
TEST_F(SmallPool, EndedConnectionsGiveTheirPlacesBack)
{
    const long before = server_->OpenDescriptors();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 5; ++round) {
        std::vector<RawConnection> connections;
        for (int from = 2; from < 6; ++from) {
            auto some = KeptAlive(Port(), from, 50);
            std::move(some.begin(), some.end(), std::back_inserter(connections));
        }
        ASSERT_FALSE(HasFailure()) << "round " << round + 1;
        connections.clear();
        ASSERT_TRUE(Eventually([&] { return server_->OpenDescriptors() <= before; }, Milliseconds(5000)))
            << "round " << round + 1 << ": the server holds " << server_->OpenDescriptors()
            << " descriptors, " << before << " before";
    }
    auto again = KeptAlive(Port(), 6, 200);
    EXPECT_EQ(ClosedOf(again), 0);
    ExpectTheRoad(Port(), 7, Row(0), "a student after a thousand connections");
}

// Requests on one kept-alive connection: served until its 1000th, or
// until it has lived 30 s, which its last answer says.
class KeepAliveLimits : public AttackServer {
protected:
    void SetUp() override
    {
        extra_ = {"--requests-per-second", "100000"};
        AttackServer::SetUp();
    }
};

TEST_F(KeepAliveLimits, AConnectionEndsAfterAThousandRequests)
{
    RawConnection connection(LoopbackAddress(2), Port());
    const std::string head = RequestHead("GET /style.css HTTP/1.1", Host());
    for (int i = 1; i <= 1000; ++i) {
        ASSERT_TRUE(connection.Send(head)) << "request " << i;
        const RawResponse response = connection.ReadResponse(Seconds(3));
        ASSERT_EQ(response.status, 200) << "request " << i;
        const bool closing = response.Header("Connection") == "close";
        ASSERT_EQ(closing, i == 1000) << "request " << i << ": " << response.head;
    }
    EXPECT_TRUE(connection.WaitClosed(Seconds(2)));
}

TEST_F(KeepAliveLimits, AConnectionSendingARequestEveryFourSecondsEndsWithinItsTime)
{
    RawConnection connection(LoopbackAddress(2), Port());
    const auto start = Clock::now();
    const std::string head = RequestHead("GET /style.css HTTP/1.1", Host());
    bool closing = false;
    for (int i = 0; i < 12 && !closing; ++i) {
        ASSERT_TRUE(connection.Send(head)) << "request " << i + 1 << " after " << SecondsSince(start) << " s";
        const RawResponse response = connection.ReadResponse(Seconds(3));
        ASSERT_EQ(response.status, 200) << "request " << i + 1;
        closing = response.Header("Connection") == "close";
        if (!closing) {
            ASSERT_FALSE(connection.WaitClosed(Seconds(4))) << "closed without saying so";
        }
    }
    ASSERT_TRUE(closing) << "still kept alive after " << SecondsSince(start) << " s";
    EXPECT_GE(SecondsSince(start), 28.0);
    EXPECT_LE(SecondsSince(start), 36.0);
    EXPECT_TRUE(connection.WaitClosed(Seconds(2)));
}

// --- Requests a second ---------------------------------------------------

using RequestRate = AttackServer;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Twenty students each flood their own page from their own address; an
// honest student's road from another is never held back.
TEST_F(RequestRate, StudentsFloodingTheirOwnPagesLeaveTheHonestServed)
{
    constexpr int FLOODERS = 20;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::map<int, int> statuses;
    int withoutWait = 0;
    std::vector<std::thread> flooders;
    for (int i = 0; i < FLOODERS; ++i) {
        flooders.emplace_back([&, i] {
            const auto client = ClientFrom(Port(), LoopbackAddress(10 + i));
            client->set_keep_alive(true);
            Student student(*client, Row(i % (STUDENTS - 1)));
            if (!student.SignIn()) {
                std::lock_guard lock(mutex);
                ++statuses[-1];
                return;
            }
            std::map<int, int> mine;
            int noWait = 0;
            while (!stop) {
                const auto result = student.Get(i % 2 == 0 ? "/me" : "/me/Tamrel1.zip");
                ++mine[result ? result->status : 0];
                if (result && result->status == 429 && result->get_header_value("Retry-After").empty()) {
                    ++noWait;
                }
            }
            std::lock_guard lock(mutex);
            for (const auto& [status, times] : mine) {
                statuses[status] += times;
            }
            withoutWait += noWait;
        });
    }
    std::this_thread::sleep_for(Seconds(2));
    std::vector<double> roads;
    for (int round = 0; round < 8; ++round) {
        const auto start = Clock::now();
        ExpectTheRoad(Port(), 3, Row(STUDENTS - 1), "the honest student, round " + std::to_string(round + 1));
        roads.push_back(SecondsSince(start));
    }
    stop = true;
    for (std::thread& flooder : flooders) {
        flooder.join();
    }
    EXPECT_EQ(statuses.count(-1), 0U) << "a flooder could not sign in";
    EXPECT_GT(statuses[429], 0) << "no flooder was held back";
    EXPECT_EQ(withoutWait, 0) << "429 without Retry-After";
    EXPECT_EQ(statuses[503], 0);
    std::printf("the honest student's road (sign-in, page, download) among %d flooders: median %.3f s, "
                "worst %.3f s; the flooders got %d answers 200, %d answers 429\n",
                FLOODERS, Median(roads), *std::max_element(roads.begin(), roads.end()), statuses[200],
                statuses[429]);
}

// One student signed in floods their own page behind an address shared
// with the class: their session is held back, a classmate's session, the
// teacher's and the sign-in page from the same address are not.
TEST_F(RequestRate, OneStudentsFloodSlowsThatStudentOnly)
{
    const auto client = From(3);
    client->set_keep_alive(true);
    Student flooder(*client, Row(0));
    ASSERT_TRUE(flooder.SignIn()) << flooder.Failure();
    std::map<int, int> statuses;
    for (int i = 0; i < 600; ++i) {
        const auto result = flooder.Get("/me");
        ++statuses[result ? result->status : 0];
    }
    EXPECT_GT(statuses[429], 0) << "600 requests at once of one session, " << statuses[200]
                                << " answered 200";
    EXPECT_EQ(statuses[200] + statuses[429], 600);
    const auto after = flooder.Get("/me");
    EXPECT_TRUE(after && after->status == 429) << "the flooder right after: " << Describe(after);
    ExpectTheRoad(Port(), 3, Row(1), "a classmate behind the flooder's address");
    const auto page = From(3)->Get("/");
    EXPECT_TRUE(page && page->status == 200)
        << "the sign-in page at the flooder's address: " << Describe(page);
    const std::string teacher = TeacherCookie(3);
    ASSERT_FALSE(teacher.empty()) << "the teacher behind the flooder's address";
    const auto table = From(3)->Get("/teacher", {{"Cookie", teacher}});
    EXPECT_TRUE(table && table->status == 200) << "the teacher's table: " << Describe(table);
    std::printf("one session's flood of 600: %d answers 200, %d answers 429; its classmate and the teacher "
                "behind its address served\n",
                statuses[200], statuses[429]);
}

// A class of sixty behind one address (a NAT) arriving within five seconds,
// each on the road of a browser: the sign-in page, its style sheet and the
// icon a browser asks for, the sign-in, the page, the download, the page
// again, a wrong and then the right hand-in, the page.
class ArrivingClass : public AttackServer {
protected:
    void SetUp() override
    {
        students_ = 60;
        AttackServer::SetUp();
    }
};

// The statuses that one student met on the road, in its order.
std::vector<int> BrowserRoad(httplib::Client& client, const KeyRow& row)
{
    std::vector<int> met;
    const auto note = [&met](const httplib::Result& result) {
        met.push_back(result ? result->status : 0);
        return result && result->status < 400;
    };
    const auto page = client.Get("/");
    if (!note(page)) {
        return met;
    }
    const std::string link = "<link rel=\"stylesheet\" href=\"";
    const std::size_t from = page->body.find(link) + link.size();
    note(client.Get(page->body.substr(from, page->body.find('"', from) - from)));
    note(client.Get("/favicon.ico"));
    Student student(client, row);
    met.push_back(student.SignIn() ? 303 : 0);
    for (const char* path : {"/me", "/me/Tamrel1.zip", "/me"}) {
        note(student.Get(path));
    }
    note(student.HandInNext("wrong"));
    note(student.HandInNext(row.variant.password));
    note(student.Get("/me"));
    return met;
}

TEST_F(ArrivingClass, SixtyStudentsBehindOneAddressArrivingInFiveSecondsMeetNoWait)
{
    constexpr auto ARRIVALS = Milliseconds(5000);
    const std::vector<int> road = {200, 200, 200, 303, 200, 200, 200, 200, 200, 200};
    std::mutex mutex;
    std::map<std::vector<int>, int> roads;  // how many students met each
    std::vector<std::thread> students;
    const auto start = Clock::now();
    for (int i = 0; i < students_; ++i) {
        students.emplace_back([&, i] {
            std::this_thread::sleep_until(start + ARRIVALS * i / students_);
            const auto client = From(2);
            client->set_keep_alive(true);
            const std::vector<int> met = BrowserRoad(*client, Row(i));
            const std::lock_guard lock(mutex);
            ++roads[met];
        });
    }
    for (std::thread& student : students) {
        student.join();
    }
    const double seconds = SecondsSince(start);
    EXPECT_EQ(roads[road], students_) << "a student met another road";
    for (const auto& [met, times] : roads) {
        if (met != road) {
            std::string statuses;
            for (const int status : met) {
                statuses += " " + std::to_string(status);
            }
            ADD_FAILURE() << times << " students met" << statuses;
        }
    }
    // The class's 600 requests in a time where the address's own bucket
    // (300 at once, 20 a second) would not let them all through: each
    // student's count for its session is what served them.
    EXPECT_LE(seconds, 14.0) << "the class took so long that its address alone could have been served";
    std::printf("%d students behind one address, %zu requests each, within %.1f s: %d met no wait\n",
                students_, road.size(), seconds, roads[road]);
}

// --- What one student's doings leave in the database ----------------------

using Records = AttackServer;

TEST_F(Records, DownloadsInALoopAreCountedInOneRow)
{
    const auto client = From(2);
    Student student(*client, Row(0));
    ASSERT_TRUE(student.SignIn()) << student.Failure();
    for (int i = 0; i < 150; ++i) {
        const auto zip = student.Get("/me/Tamrel1.zip");
        ASSERT_TRUE(zip && zip->status == 200) << "download " << i + 1 << ": " << Describe(zip);
    }
    const auto page =
        From(3)->Get("/teacher/student?number=" + Row(0).variant.number, {{"Cookie", TeacherCookie(3)}});
    ASSERT_TRUE(page && page->status == 200) << Describe(page);
    EXPECT_NE(page->body.find("скачано 150 раз: первый раз "), std::string::npos) << page->body;
    ASSERT_EQ(server_->Stop(SIGTERM), 0);
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM downloads"), 1);
    EXPECT_EQ(CountRows(db_, "SELECT count FROM downloads WHERE number = ?1", Row(0).variant.number), 150);
}

// --- Downloads answered together -------------------------------------------

// Requests from one address are not held back here: the server is to answer
// bursts of them at the same moment.
class Batches : public AttackServer {
protected:
    void SetUp() override
    {
        extra_ = {"--requests-per-second", "100000"};
        AttackServer::SetUp();
    }

    // Two students signed in, each from an address of their own: one who
    // downloads much, one little.
    void SignInTwo()
    {
        manyFrom_ = From(2);
        fewFrom_ = From(3);
        many_.emplace(*manyFrom_, Row(0));
        few_.emplace(*fewFrom_, Row(1));
        ASSERT_TRUE(many_->SignIn()) << many_->Failure();
        ASSERT_TRUE(few_->SignIn()) << few_->Failure();
    }

    struct Downloader {
        int from;  // 127.0.0.N
        std::string cookie;
        int count;
    };

    // Each downloads `count` times on connections all opened and sent before
    // any answer is read, so that the server answers them together; the
    // statuses, per downloader.
    std::vector<std::vector<int>> DownloadTogether(const std::vector<Downloader>& downloaders)
    {
        std::vector<std::pair<std::size_t, RawConnection>> sent;
        for (std::size_t d = 0; d < downloaders.size(); ++d) {
            const std::string head = RequestHead("GET /me/Tamrel1.zip HTTP/1.1", Host(),
                                                 "Cookie: " + downloaders[d].cookie + "\r\n");
            for (int i = 0; i < downloaders[d].count; ++i) {
                RawConnection connection(LoopbackAddress(downloaders[d].from), Port());
                EXPECT_TRUE(connection.Send(head)) << "downloader " << d << ", download " << i;
                sent.emplace_back(d, std::move(connection));
            }
        }
        std::vector<std::vector<int>> statuses(downloaders.size());
        for (auto& [d, connection] : sent) {
            statuses[d].push_back(connection.ReadResponse(Seconds(5)).status);
        }
        return statuses;
    }

    std::string StudentPage(const KeyRow& row)
    {
        const auto page =
            From(4)->Get("/teacher/student?number=" + row.variant.number, {{"Cookie", TeacherCookie(4)}});
        EXPECT_TRUE(page && page->status == 200) << Describe(page);
        return page ? page->body : std::string();
    }

    std::unique_ptr<httplib::Client> manyFrom_;
    std::unique_ptr<httplib::Client> fewFrom_;
    std::optional<Student> many_;
    std::optional<Student> few_;
};

TEST_F(Batches, DownloadsAnsweredTogetherAreAllCounted)
{
    ASSERT_NO_FATAL_FAILURE(SignInTwo());
    Student& many = *many_;
    Student& few = *few_;
    const std::int64_t start = std::time(nullptr);
    constexpr int ROUNDS = 2;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto statuses = DownloadTogether({{2, many.CookieHeader(), 50}, {3, few.CookieHeader(), 3}});
        for (const auto& answers : statuses) {
            EXPECT_EQ(std::count(answers.begin(), answers.end(), 200), std::ssize(answers))
                << "round " << round;
        }
    }
    const std::string manyPage = StudentPage(Row(0));
    const std::string fewPage = StudentPage(Row(1));
    const std::string board = From(4)->Get("/teacher", {{"Cookie", TeacherCookie(4)}})->body;
    for (const KeyRow* row : {&Row(0), &Row(1)}) {
        EXPECT_NE(board.find("<tr class=\"st-downloaded\"><td>" + row->variant.number + "</td>"),
                  std::string::npos)
            << row->variant.number << " is not shown as downloaded:\n"
            << board;
    }
    ASSERT_EQ(server_->Stop(SIGTERM), 0);

    const std::int64_t end = std::time(nullptr);
    for (const auto& [row, page, count] :
         {std::tuple(&Row(0), &manyPage, 100), std::tuple(&Row(1), &fewPage, 6)}) {
        const std::string& number = row->variant.number;
        const std::int64_t firstAt = CountRows(db_, "SELECT first FROM downloads WHERE number = ?1", number);
        const std::int64_t lastAt = CountRows(db_, "SELECT last FROM downloads WHERE number = ?1", number);
        EXPECT_EQ(CountRows(db_, "SELECT count FROM downloads WHERE number = ?1", number), count) << number;
        EXPECT_TRUE(start <= firstAt && firstAt <= lastAt && lastAt <= end)
            << number << ": first " << firstAt << ", last " << lastAt << ", between " << start << " and "
            << end;
        const std::string shown = "скачано " + std::to_string(count) + " раз: первый раз " +
            FormatSeconds(firstAt) + ", последний " + FormatSeconds(lastAt);
        EXPECT_NE(page->find(shown), std::string::npos) << "'" << shown << "' not in:\n" << *page;
    }
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM downloads"), 2);
}

// Bursts of downloads on a disk that fills: each is sent whole whatever the
// disk, as its count comes after its last byte; a count that cannot be
// written is lost and the teacher told, never more counted than were sent,
// and the teacher's page shows what the file holds. With room again, the
// count goes on from what the file holds.
TEST_F(Batches, DownloadsOnAFullDiskAreSentAndCountedAsTheFileCan)
{
    ASSERT_NO_FATAL_FAILURE(SignInTwo());
    Student& many = *many_;
    Student& few = *few_;
    ASSERT_EQ(many.Get("/me/Tamrel1.zip")->status, 200);
    ASSERT_EQ(few.Get("/me/Tamrel1.zip")->status, 200);
    std::vector<std::int64_t> sent = {1, 1};
    // Their counts go into the file with the next commit, as a hand-in's.
    ASSERT_TRUE(many.HandIn("wrong"));

    const auto sizeOf = [](const fs::path& file) { return fs::exists(file) ? fs::file_size(file) : 0; };
    ASSERT_TRUE(server_->LimitFileSize(std::max(sizeOf(db_), sizeOf(db_.string() + "-wal")) + 4 * 1024));
    const auto until = std::chrono::steady_clock::now() + Seconds(30);
    bool told = false;
    while (!told && std::chrono::steady_clock::now() < until) {
        const auto statuses = DownloadTogether({{2, many.CookieHeader(), 20}, {3, few.CookieHeader(), 2}});
        for (std::size_t s = 0; s < statuses.size(); ++s) {
            for (const int status : statuses[s]) {
                ASSERT_EQ(status, 200) << "a download on a full disk";
                ++sent[s];
            }
        }
        told = server_->WaitForPrinted("could not be recorded", std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(told) << "30 s of downloads past the file size limit, and no count lost:\n"
                      << server_->Printed();
    ASSERT_TRUE(server_->LiftFileSizeLimit());
    ASSERT_EQ(many.Get("/me/Tamrel1.zip")->status, 200) << "with room again";
    ++sent[0];
    const std::string shown = StudentPage(Row(0));
    ASSERT_EQ(server_->Stop(SIGTERM), 0);

    std::int64_t counted = 0;
    for (std::size_t s = 0; s < 2; ++s) {
        const std::string& number = Row(static_cast<int>(s)).variant.number;
        const std::int64_t count = CountRows(db_, "SELECT count FROM downloads WHERE number = ?1", number);
        EXPECT_GE(count, 1) << number << ": the download written before the disk filled is missing";
        EXPECT_LE(count, sent[s]) << number << ": more counted than were sent";
        counted += count;
    }
    EXPECT_LT(counted, sent[0] + sent[1]) << "the downloads whose count could not be written are counted";
    const std::string count = std::to_string(
        CountRows(db_, "SELECT count FROM downloads WHERE number = ?1", Row(0).variant.number));
    EXPECT_NE(shown.find("скачано " + count + " раз"), std::string::npos)
        << "the teacher is shown other than the file's " << count << ":\n"
        << shown;
}

// --- Clients that do not read --------------------------------------------

// A class whose teacher's page is long enough to go out in several pieces.
class SlowReaders : public Batches {
protected:
    void SetUp() override
    {
        students_ = 300;
        Batches::SetUp();
    }
};

// Forty connections from two addresses each ask for the program 900 times
// over (more than the kernel buffers) and read nothing, with a receive
// buffer of a few kilobytes: their answers stop halfway. Answers of several
// pieces take turns to write, and these must give theirs up while they
// wait, or they hold every turn and the teacher's page waits for them to
// be closed.
TEST_F(SlowReaders, ClientsThatDoNotReadHoldUpNobodyElse)
{
    std::vector<RawConnection> stalled;
    for (int from : {2, 3}) {
        const auto client = From(from);
        Student reader(*client, Row(from - 2));
        ASSERT_TRUE(reader.SignIn()) << reader.Failure();
        std::string heads;
        for (int i = 0; i < 900; ++i) {
            heads += RequestHead("GET /me/Tamrel1.zip HTTP/1.1", Host(),
                                 "Cookie: " + reader.CookieHeader() + "\r\n");
        }
        for (int i = 0; i < 20; ++i) {
            RawConnection connection(LoopbackAddress(from), Port());
            const int small = 2048;
            ASSERT_EQ(setsockopt(connection.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
            ASSERT_TRUE(connection.Send(heads)) << "connection " << i << " from " << from;
            stalled.push_back(std::move(connection));
        }
    }
    // Time for the server to start all their answers and find them stuck.
    std::this_thread::sleep_for(Milliseconds(500));
    const auto teacher = From(4);
    const std::string cookie = TeacherCookie(4);
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        const auto page = teacher->Get("/teacher", {{"Cookie", cookie}});
        const auto took = std::chrono::duration_cast<Milliseconds>(Clock::now() - start);
        ASSERT_TRUE(page && page->status == 200) << Describe(page);
        ASSERT_GT(page->body.size(), 32u * 1024) << "the page is to be of several pieces";
        EXPECT_NE(page->body.find("<td>" + Row(299).variant.number + "</td>"), std::string::npos);
        EXPECT_LT(took, Milliseconds(2000)) << "page " << i << " waited behind the clients that do not read";
    }
    for (RawConnection& connection : stalled) {
        EXPECT_FALSE(connection.Poll()) << "a slow reader was closed before its time";
    }
}

// Pages made off the loop still queued for the worker when the server is
// stopped: what they hold of the loop (the timer that wakes their request)
// must go before the loop does, and the server end as cleanly as ever.
TEST_F(SlowReaders, AStopWithPagesStillToMakeEndsCleanly)
{
    const std::string cookie = TeacherCookie(4);
    ASSERT_FALSE(cookie.empty());
    std::vector<RawConnection> asked;
    // Eight pages of their own (four, in two languages), each made once.
    int from = 5;
    for (const char* path : {"/teacher", "/teacher/board", "/join", "/scoreboard"}) {
        for (const char* language : {"ru", "en"}) {
            RawConnection connection(LoopbackAddress(from++), Port());
            ASSERT_TRUE(connection.Send(
                RequestHead(std::string("GET ") + path + " HTTP/1.1", Host(),
                            "Cookie: " + cookie + "\r\nAccept-Language: " + language + "\r\n")));
            asked.push_back(std::move(connection));
        }
    }
    // Read by the server and handed to its worker, not all made yet.
    std::this_thread::sleep_for(Milliseconds(3));
    const int status = server_->Stop(SIGTERM);
    server_->Drain();
    EXPECT_EQ(status, 0) << server_->Printed();
}

void Execute(const fs::path& db, const std::string& sql)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(raw);
}

std::size_t RowsOf(const std::string& page)
{
    std::size_t rows = 0;
    for (std::size_t at = page.find("<tr><td>"); at != std::string::npos;
         at = page.find("<tr><td>", at + 1)) {
        ++rows;
    }
    return rows;
}

// Three thousand hand-ins of one student: the teacher's page shows the
// newest fifty and the totals, and the older ones a page at a time.
TEST_F(Records, TheAttemptsPageIsBoundedWhateverTheHistory)
{
    ASSERT_EQ(server_->Stop(SIGTERM), 0);
    Execute(db_,
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3000) "
            "INSERT INTO attempts(number, at, correct, nonce, typed) SELECT '" +
                Row(0).variant.number + "', 1798000000 + x, 0, 'n' || x, 'typed-' || x FROM n");
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string teacher = TeacherCookie(2);
    const std::string first = "/teacher/student?number=" + Row(0).variant.number;
    const auto page = From(2)->Get(first, {{"Cookie", teacher}});
    ASSERT_TRUE(page && page->status == 200) << Describe(page);
    EXPECT_EQ(RowsOf(page->body), 50U);
    EXPECT_LT(page->body.size(), 32U * 1024) << "the page of 3000 hand-ins";
    EXPECT_NE(page->body.find("показано 50 из 3000"), std::string::npos) << page->body.substr(0, 2000);
    EXPECT_NE(page->body.find("typed-3000"), std::string::npos) << "the newest is not on the first page";
    const auto link = page->body.find("&amp;before=");
    ASSERT_NE(link, std::string::npos) << "no link to the older ones";
    const std::string before = page->body.substr(link + 12, page->body.find('"', link) - link - 12);
    const auto older = From(2)->Get(first + "&before=" + before, {{"Cookie", teacher}});
    ASSERT_TRUE(older && older->status == 200) << Describe(older);
    EXPECT_EQ(RowsOf(older->body), 50U);
    EXPECT_NE(older->body.find("typed-2950<"), std::string::npos) << "the page before the newest fifty";
    EXPECT_EQ(older->body.find("typed-2951<"), std::string::npos);
    EXPECT_NE(older->body.find("href=\"" + first + "\""), std::string::npos) << "no link back to the newest";
}

// Invisible and direction characters, a NUL and a long text, as typed.
TEST_F(Records, WhatIsTypedReachesTheTeacherAsTyped)
{
    const auto client = From(2);
    Student student(*client, Row(0));
    ASSERT_TRUE(student.SignIn()) << student.Failure();
    std::string typed = std::string("a") + '\0' + "b\u202Eexe.png\u200B\x01";
    const std::string tail(400, 'z');
    ASSERT_TRUE(student.HandIn(typed) && student.HandIn(typed + tail));
    const auto page =
        From(3)->Get("/teacher/student?number=" + Row(0).variant.number, {{"Cookie", TeacherCookie(3)}});
    ASSERT_TRUE(page && page->status == 200) << Describe(page);
    const std::string shown = "a⟨U+0000⟩b⟨U+202E⟩exe.png⟨U+200B⟩⟨U+0001⟩";
    EXPECT_NE(page->body.find("<code>" + shown + "</code>"), std::string::npos) << page->body;
    EXPECT_NE(page->body.find("<code>" + shown + "z"), std::string::npos) << "the long one is lost";
    EXPECT_NE(page->body.find("zzz⟨…⟩</code>"), std::string::npos) << "the long one is not marked as cut";
    EXPECT_EQ(page->body.find("\u202E"), std::string::npos) << "a direction control reaches the page";
}

TEST(Shown, NamesFromTheClassListShowTheirInvisibleCharacters)
{
    const ClassSet set =
        MakeSet("invisible-names", "ФИО,Номер\n\u202Egnp.exe Иванов,s1\nПетров\u200B Пётр,s2\n");
    ServerProcess server({"--set", set.folder.string(), "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.Started()) << server.Printed();
    const auto client = ClientFrom(server.Output().port, LoopbackAddress(2));
    const auto teacher = PostForm(*client, "/teacher/signin", {{"token", server.Output().token}});
    ASSERT_TRUE(teacher && teacher->status == 303) << Describe(teacher);
    for (const char* path : {"/teacher", "/teacher/slips", "/teacher/student?number=01"}) {
        const auto page = client->Get(path, {{"Cookie", CookieOf(teacher)}});
        ASSERT_TRUE(page && page->status == 200) << path << ": " << Describe(page);
        EXPECT_EQ(page->body.find("\u202E"), std::string::npos) << path;
        EXPECT_EQ(page->body.find("\u200B"), std::string::npos) << path;
    }
    const auto table = client->Get("/teacher", {{"Cookie", CookieOf(teacher)}});
    EXPECT_NE(table->body.find("⟨U+202E⟩gnp.exe Иванов"), std::string::npos) << table->body;
    EXPECT_NE(table->body.find("Петров⟨U+200B⟩ Пётр"), std::string::npos) << table->body;
}

// --- The key while the server runs ----------------------------------------

using KeyChanges = AttackServer;

int TimesPrinted(ServerProcess& server, const std::string& english, const std::string& russian)
{
    server.Drain();
    const std::string& printed = server.Printed();
    int times = 0;
    for (const std::string& text : {english, russian}) {
        for (std::size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1)) {
            ++times;
        }
    }
    return times;
}

void WriteKey(const fs::path& set, const std::string& bytes)
{
    const fs::path temporary = set / "answers.csv.new";
    std::ofstream(temporary, std::ios::binary) << bytes;
    fs::rename(temporary, set / "answers.csv");
}

// A key cut at a line end is not taken: the student it lost still signs
// in; and a key of another kind of fault, a moment later, is said too.
TEST_F(KeyChanges, AKeyWithoutSomeStudentsIsNotTakenAndEachFaultIsSaid)
{
    const std::string key = ReadWholeFile(set_.folder / "answers.csv");
    const auto lastLine = key.rfind('\n', key.size() - 2);
    ASSERT_NE(lastLine, std::string::npos);
    WriteKey(set_.folder, key.substr(0, lastLine + 1));
    const auto said = Clock::now() + Seconds(6);
    while (TimesPrinted(*server_, "students is missing (the first: ", "ученика из ") == 0 &&
           Clock::now() < said) {
        std::this_thread::sleep_for(Milliseconds(100));
    }
    ASSERT_EQ(TimesPrinted(*server_, "students is missing (the first: ", "ученика из "), 1)
        << server_->Printed();
    ExpectSignedIn(SignIn(2, Row(STUDENTS - 1), Row(STUDENTS - 1).variant.code),
                   "the student that the cut key lost");
    WriteKey(set_.folder, "number,password\n");
    const auto until = Clock::now() + Seconds(6);
    while (TimesPrinted(*server_, "was not taken", "не принят") < 2 && Clock::now() < until) {
        std::this_thread::sleep_for(Milliseconds(100));
    }
    EXPECT_EQ(TimesPrinted(*server_, "was not taken", "не принят"), 2)
        << "a fault of another kind was not said:\n"
        << server_->Printed();
    WriteKey(set_.folder, key);
}

// The key held, put back after a cut one was refused, is no change: no line
// says it changed, and the cut key, when it comes again, is said again.
TEST_F(KeyChanges, TheKeyPutBackAfterARefusedOneIsNoChange)
{
    const std::string key = ReadWholeFile(set_.folder / "answers.csv");
    const auto lastLine = key.rfind('\n', key.size() - 2);
    ASSERT_NE(lastLine, std::string::npos);
    const auto missingSaid = [&] {
        return TimesPrinted(*server_, "students is missing (the first: ", "ученика из ");
    };
    const auto changeSaid = [&] { return TimesPrinted(*server_, "the key changed", "ключ изменился"); };
    WriteKey(set_.folder, key.substr(0, lastLine + 1));
    const auto cutAt = Clock::now();
    while (missingSaid() == 0 && Clock::now() < cutAt + Seconds(6)) {
        std::this_thread::sleep_for(Milliseconds(100));
    }
    ASSERT_EQ(missingSaid(), 1) << server_->Printed();
    WriteKey(set_.folder, key);
    // The console says each kind of line at most once in ten seconds: the
    // key is watched a few times meanwhile, then the cut key comes again.
    while (Clock::now() < cutAt + Seconds(11)) {
        ASSERT_EQ(changeSaid(), 0) << "the key put back was said as a change:\n" << server_->Printed();
        std::this_thread::sleep_for(Milliseconds(100));
    }
    WriteKey(set_.folder, key.substr(0, lastLine + 1));
    const auto until = Clock::now() + Seconds(6);
    while (missingSaid() < 2 && Clock::now() < until) {
        std::this_thread::sleep_for(Milliseconds(100));
    }
    EXPECT_EQ(missingSaid(), 2) << "the cut key, come again, was not said:\n" << server_->Printed();
    EXPECT_EQ(changeSaid(), 0) << server_->Printed();
    WriteKey(set_.folder, key);
}

// A key taken is a change for the pages' cache: the teacher's table, fresh
// in the cache the moment before, lists the student just added as soon as
// the console says the key was taken.
TEST_F(KeyChanges, TheTeachersTableListsTheStudentAddedAsSoonAsTheKeyIsTaken)
{
    const std::string teacher = TeacherCookie(2);
    ASSERT_FALSE(teacher.empty());
    const auto client = From(2);
    const auto table = [&] { return client->Get("/teacher", {{"Cookie", teacher}}); };
    ASSERT_EQ(table()->body.find("Новиков Олег"), std::string::npos);
    const auto [status, printed] = RunTool("add --set '" + ToolPath(set_.folder) +
                                           "' --name 'Новиков Олег' --template '" + ToolPath(TEMPLATE) + "'");
    ASSERT_EQ(status, 0) << printed;
    const auto taken = [&] { return TimesPrinted(*server_, "the key changed", "ключ изменился"); };
    const auto until = Clock::now() + Seconds(6);
    while (taken() == 0 && Clock::now() < until) {
        const auto page = table();
        ASSERT_TRUE(page && page->status == 200) << Describe(page);
        std::this_thread::sleep_for(Milliseconds(50));
    }
    ASSERT_EQ(taken(), 1) << server_->Printed();
    const auto page = table();
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Новиков Олег"), std::string::npos)
        << "the table right after the key was taken does not list the student added";
}

// A row whose number stays but whose program's SHA-256 changes is checked:
// the key is refused with the program named, and the program the server
// holds goes on being served.
TEST_F(KeyChanges, ANewSha256ForARowIsCheckedAndTheOldProgramServed)
{
    const std::string key = ReadWholeFile(set_.folder / "answers.csv");
    // Not the first row, whose SHA-256 names the set.
    const std::string& sha = Row(1).sha256;
    const auto at = key.find(sha);
    ASSERT_NE(at, std::string::npos);
    std::string changed = key;
    changed[at] = sha[0] == '0' ? '1' : '0';
    WriteKey(set_.folder, changed);
    const auto refused = [&] {
        return TimesPrinted(*server_, "is not the program that the key lists for " + Row(1).variant.number,
                            "не та программа, что указана в ключе для " + Row(1).variant.number);
    };
    const auto until = Clock::now() + Seconds(6);
    while (refused() == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(Milliseconds(100));
    }
    EXPECT_EQ(refused(), 1) << server_->Printed();
    EXPECT_EQ(TimesPrinted(*server_, "the key changed", "ключ изменился"), 0) << server_->Printed();
    const auto client = From(3);
    Student student(*client, Row(1));
    ASSERT_TRUE(student.SignIn()) << student.Failure();
    const auto zip = student.Get("/me/Tamrel1.zip");
    ASSERT_TRUE(zip);
    ASSERT_EQ(zip->status, 200) << Describe(zip);
    EXPECT_EQ(Sha256Hex(Unzipped(zip->body)["Tamrel1.exe"]), sha) << "the program served";
    WriteKey(set_.folder, key);
}

// --- HTTP as RFC 9112 asks --------------------------------------------------

using HttpRules = AttackServer;

TEST_F(HttpRules, HostCodingsAndFoldedLines)
{
    const std::string host = "Host: " + Host() + "\r\n";
    const std::string post =
        "POST /signin HTTP/1.1\r\n" + host + "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string signIn = "who=" + WhoOf(Row(0)) + "&code=" + Row(0).variant.code;
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
        {"HTTP/1.0 without a Host", "GET / HTTP/1.0\r\n\r\n", 200},
        {"a folded line", "GET / HTTP/1.1\r\n" + host + "X-Folded: a\r\n b\r\n\r\n", 400},
        {"a line folded with a tab", "GET / HTTP/1.1\r\n" + host + "X-Folded: a\r\n\tb\r\n\r\n", 400},
        {"xchunked", post + "Transfer-Encoding: xchunked\r\n\r\n0\r\n\r\n", 501},
        {"chunked, identity", post + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n", 501},
        {"gzip, chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n8\r\nwho=x&co\r\n6\r\nde=abc\r\n0\r\n\r\n",
         403},
        {"HTTP/1.0 with a transfer coding",
         "POST /signin HTTP/1.0\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n8\r\nwho=x&co\r\n0\r\n\r\n",
         400},
        {"lines ended by LF alone", "GET / HTTP/1.1\nHost: " + Host() + "\n\n", 400},
        {"one line ended by LF alone", "GET / HTTP/1.1\r\n" + host + "X-Bare: a\nX-Next: b\r\n\r\n", 400},
        {"an absolute target", "GET http://" + Host() + "/style.css HTTP/1.1\r\n" + host + "\r\n", 200},
        {"an absolute target with no path", "GET http://" + Host() + " HTTP/1.1\r\n" + host + "\r\n", 200},
        {"an absolute target whose host stands for Host",
         "POST http://" + Host() + "/signin HTTP/1.1\r\nHost: elsewhere.example\r\nOrigin: http://" + Host() +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(signIn.size()) + "\r\n\r\n" + signIn,
         303},
        {"an absolute target of another scheme", "GET https://" + Host() + "/ HTTP/1.1\r\n" + host + "\r\n",
         400},
        {"an absolute target with a user", "GET http://a@" + Host() + "/ HTTP/1.1\r\n" + host + "\r\n", 400},
    };
    for (const Case& c : cases) {
        RawConnection connection(LoopbackAddress(2), Port());
        ASSERT_TRUE(connection.Open() && connection.Send(c.request)) << c.name;
        const RawResponse response = connection.ReadResponse(Seconds(3));
        EXPECT_EQ(response.status, c.status) << c.name << ": " << response.head;
        if (c.status == 400 || c.status == 501) {
            EXPECT_TRUE(connection.WaitClosed(Seconds(3))) << c.name << ": the connection stays open";
        }
    }
}

// A client that asks whether to send its body is told to go on, unless it
// speaks HTTP/1.0, which knows no interim answer; it then sends anyway.
TEST_F(HttpRules, OnlyAnHttp11ClientIsToldToContinue)
{
    const std::string body = "who=" + WhoOf(Row(0)) + "&code=" + Row(0).variant.code;
    struct Case {
        const char* version;
        bool told;
    };
    for (const Case c : {Case{"HTTP/1.1", true}, Case{"HTTP/1.0", false}}) {
        RawConnection connection(LoopbackAddress(2), Port());
        ASSERT_TRUE(connection.Send(
            std::string("POST /signin ") + c.version + "\r\nHost: " + Host() + "\r\nOrigin: http://" +
            Host() + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n"))
            << c.version;
        const auto until = Clock::now() + Milliseconds(c.told ? 3000 : 500);
        while (connection.Received().empty() && Clock::now() < until && !connection.Poll()) {
            std::this_thread::sleep_for(Milliseconds(10));
        }
        EXPECT_EQ(connection.Received().starts_with("HTTP/1.1 100 Continue\r\n\r\n"), c.told)
            << c.version << ": " << connection.Received();
        ASSERT_TRUE(connection.Send(body)) << c.version;
        RawResponse response = connection.ReadResponse(Seconds(3));
        if (c.told) {
            EXPECT_EQ(response.status, 100) << response.head;
            response = connection.ReadResponse(Seconds(3));
        }
        EXPECT_EQ(response.status, 303) << c.version << ": " << response.head;
    }
}

// HEAD is answered for every page as GET is, with the same head and no
// body, and the connection goes on to the next request.
TEST_F(HttpRules, HeadAnswersAsGetWithoutTheBody)
{
    const auto signIn = SignIn(3, Row(0), Row(0).variant.code);
    ASSERT_TRUE(signIn && signIn->status == 303) << Describe(signIn);
    const httplib::Headers cookies = {{"Cookie", CookieOf(signIn) + "; " + TeacherCookie(3)}};
    for (const char* path : {"/", "/style.css", "/me", "/me/Tamrel1.zip", "/teacher", "/teacher/grades.csv",
                             "/scoreboard", "/join", "/nowhere", "/signin"}) {
        const auto client = From(3);
        client->set_keep_alive(true);
        const auto head = client->Head(path, cookies);
        const auto get = client->Get(path, cookies);
        ASSERT_TRUE(head && get) << path << ": " << Describe(head) << "; " << Describe(get);
        EXPECT_EQ(head->status, get->status) << path;
        EXPECT_TRUE(head->body.empty()) << path;
        EXPECT_EQ(head->get_header_value("Content-Type"), get->get_header_value("Content-Type")) << path;
        EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(get->body.size())) << path;
    }
    const auto post = PostForm(*From(3), "/me", {});
    ASSERT_TRUE(post) << Describe(post);
    EXPECT_EQ(post->status, 405);
    EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
}

std::string Repeated(const std::string& text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i) {
        repeated += text;
    }
    return repeated;
}

// The answer that a connection ends with, all that came: its body is what
// followed the head, whatever Content-Length said.
RawResponse AnswerToTheEnd(RawConnection& connection)
{
    RawResponse response;
    if (!connection.WaitClosed(Seconds(3))) {
        return response;
    }
    const std::string& all = connection.Received();
    const auto end = all.find("\r\n\r\n");
    if (end == std::string::npos || !all.starts_with("HTTP/1.")) {
        return response;
    }
    response.status = std::atoi(all.c_str() + 9);
    response.head = all.substr(0, end + 2);
    response.body = all.substr(end + 4);
    return response;
}

// A Date of RFC 9110's IMF-fixdate, within a few seconds of now.
void ExpectDateOfNow(const std::string& date, const std::string& what)
{
    static const std::vector<std::string> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::regex fixdate("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), ([0-9]{2}) ([A-Z][a-z]{2}) ([0-9]{4}) "
                             "([0-9]{2}):([0-9]{2}):([0-9]{2}) GMT");
    std::smatch part;
    ASSERT_TRUE(std::regex_match(date, part, fixdate)) << what << ": Date '" << date << "'";
    const auto month = std::find(MONTHS.begin(), MONTHS.end(), part[3].str());
    ASSERT_NE(month, MONTHS.end()) << what << ": Date '" << date << "'";
    std::tm parts{};
    parts.tm_mday = std::stoi(part[2]);
    parts.tm_mon = static_cast<int>(month - MONTHS.begin());
    parts.tm_year = std::stoi(part[4]) - 1900;
    parts.tm_hour = std::stoi(part[5]);
    parts.tm_min = std::stoi(part[6]);
    parts.tm_sec = std::stoi(part[7]);
    const std::time_t at = timegm(&parts);
    EXPECT_LE(std::abs(at - std::time(nullptr)), 3) << what << ": Date '" << date << "'";
    std::tm weekday{};
    gmtime_r(&at, &weekday);
    EXPECT_EQ(part[1].str(),
              std::string("SunMonTueWedThuFriSat").substr(static_cast<std::size_t>(3 * weekday.tm_wday), 3))
        << what;
}

// What every answer carries: its Date, its body's length, and the headers
// that keep a browser from running or framing what it is sent.
void ExpectAnAnswerAsAnyOther(const RawResponse& response, const std::string& what)
{
    ExpectDateOfNow(response.Header("Date"), what);
    EXPECT_EQ(response.Header("Content-Length"), std::to_string(response.body.size()))
        << what << ": " << response.head << "\n"
        << response.body;
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"Content-Security-Policy", ""},
                                                          {"X-Content-Type-Options", "nosniff"},
                                                          {"X-Frame-Options", "DENY"},
                                                          {"Referrer-Policy", "same-origin"}}) {
        const std::string said = response.Header(name);
        EXPECT_TRUE(value.empty() ? !said.empty() : said == value)
            << what << ": " << name << " '" << said << "'";
    }
}

// A request as a client sends it, and the status it is answered.
struct RequestCase {
    const char* name;
    std::string request;
    int status;
};

// Pages, refusals and the answers of the HTTP layer itself, each read to
// the connection's end.
TEST_F(HttpRules, EveryAnswerSaysItsDateItsLengthAndTheSecurityHeaders)
{
    const std::string host = "Host: " + Host() + "\r\nConnection: close\r\n";
    const std::vector<RequestCase> cases = {
        {"a page", "GET / HTTP/1.1\r\n" + host + "\r\n", 200},
        {"the stylesheet", "GET /style.css HTTP/1.1\r\n" + host + "\r\n", 200},
        {"no such page", "GET /nowhere HTTP/1.1\r\n" + host + "\r\n", 404},
        {"a POST to a page", "POST /me HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200},
        {"no Host", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
        {"a long target", "GET /" + std::string(9000, 'x') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"an unknown coding", "POST /signin HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n", 501},
    };
    for (const RequestCase& c : cases) {
        RawConnection connection(LoopbackAddress(2), Port());
        ASSERT_TRUE(connection.Open() && connection.Send(c.request)) << c.name;
        const RawResponse response = AnswerToTheEnd(connection);
        ASSERT_EQ(response.status, c.status) << c.name << ": " << connection.Received().substr(0, 400);
        ExpectAnAnswerAsAnyOther(response, c.name);
    }
}

// HTTP/1.x is served as 1.1 (RFC 9112 §2.3), another major version not; a
// few empty lines before a request line are passed over (§2.2), many not.
TEST_F(HttpRules, MinorVersionsAndEmptyLinesBeforeTheRequest)
{
    const std::string rest = " HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
    const std::vector<RequestCase> cases = {
        {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: " + Host() + "\r\n\r\n", 200},
        {"HTTP/1.9", "GET /style.css HTTP/1.9\r\nHost: " + Host() + "\r\n\r\n", 200},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: " + Host() + "\r\n\r\n", 400},
        {"HTTP/3.1", "GET / HTTP/3.1\r\nHost: " + Host() + "\r\n\r\n", 400},
        {"HTTP/0.9", "GET / HTTP/0.9\r\nHost: " + Host() + "\r\n\r\n", 400},
        {"an empty line first", "\r\nGET /" + rest, 200},
        {"eight empty lines first", Repeated("\r\n", 8) + "GET /" + rest, 200},
        {"nine empty lines first", Repeated("\r\n", 9) + "GET /" + rest, 400},
        {"a thousand empty lines", Repeated("\r\n", 1000), 400},
        {"an empty line of LF alone first", "\nGET /" + rest, 400},
    };
    for (const RequestCase& c : cases) {
        RawConnection connection(LoopbackAddress(2), Port());
        ASSERT_TRUE(connection.Open() && connection.Send(c.request)) << c.name;
        const RawResponse response = connection.ReadResponse(Seconds(3));
        EXPECT_EQ(response.status, c.status) << c.name << ": " << response.head;
        EXPECT_TRUE(response.head.starts_with("HTTP/1.1 ")) << c.name << ": " << response.head;
        if (c.status == 400) {
            EXPECT_TRUE(connection.WaitClosed(Seconds(3))) << c.name << ": the connection stays open";
        }
    }
    // Between two requests on one connection, and in pieces.
    RawConnection connection(LoopbackAddress(2), Port());
    for (const std::string& piece :
         {"GET /" + rest + "\r\n\r", std::string("\n"), "\r\nGET /style.css" + rest}) {
        ASSERT_TRUE(connection.Send(piece));
        std::this_thread::sleep_for(Milliseconds(100));
    }
    for (int i = 0; i < 2; ++i) {
        const RawResponse response = connection.ReadResponse(Seconds(3));
        EXPECT_EQ(response.status, 200) << "request " << i + 1 << " of a connection: " << response.head;
    }
}

// A chunk size that is no size is answered 400, and the connection ends.
TEST_F(HttpRules, ABadChunkSizeIsAnswered)
{
    const std::string head = "POST /signin HTTP/1.1\r\nHost: " + Host() +
        "\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const char* chunks : {"zz\r\nwho=x\r\n0\r\n\r\n", "-1\r\nw\r\n0\r\n\r\n", "\r\nwho=x\r\n0\r\n\r\n",
                               "4\r\nwho=x\r\n0\r\n\r\n"}) {
        RawConnection connection(LoopbackAddress(2), Port());
        ASSERT_TRUE(connection.Send(head)) << chunks;
        std::this_thread::sleep_for(Milliseconds(50));
        ASSERT_TRUE(connection.Send(chunks)) << chunks;
        const RawResponse response = AnswerToTheEnd(connection);
        EXPECT_EQ(response.status, 400) << chunks << ": " << connection.Received();
    }
}

// A Host is host[:port] (RFC 9112 §3.2, RFC 3986 §3.2.2): anything else is 400.
TEST_F(HttpRules, AHostThatIsNoHostAndPortIsRefused)
{
    struct Case {
        std::string host;
        int status;
    };
    const std::vector<Case> cases = {
        {Host(), 200}, {"localhost", 200}, {"[::1]:8080", 200}, {"xn--80a.example:80", 200},
        {"a b", 400},  {"a/c", 400},       {"u@host", 400},     {"u:p@" + Host(), 400},
        {"a\"b", 400}, {"host:port", 400}, {"[::1", 400},       {"a\\b", 400},
        {"a%zz", 400}, {"a<b>", 400},
    };
    for (const Case& c : cases) {
        RawConnection connection(LoopbackAddress(2), Port());
        ASSERT_TRUE(connection.Send("GET / HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n")) << c.host;
        const RawResponse response = connection.ReadResponse(Seconds(3));
        EXPECT_EQ(response.status, c.status) << "Host: " << c.host << ": " << response.head;
    }
}

// A pool of 236 connections, under pressure from 7/8 of it on.
using FullPool = SmallPool;

// Connections of one address, each sending a head, until the pool under
// pressure refuses a newcomer of that address: its answer. Until the server
// has read a connection's first bytes, that connection is idle and a
// newcomer of its address may take its place (a loaded server reads them
// late): a newcomer let in so sends a head too and joins the others.
RawResponse RefusedByHeads(int port, std::vector<RawConnection>& heads, std::string& after)
{
    const auto sendHead = [&heads](RawConnection connection) {
        heads.push_back(std::move(connection));
        return heads.back().Send("GET / HTTP/1.1\r\n");
    };
    for (int i = 0; i < 215; ++i) {
        if (!sendHead(RawConnection(LoopbackAddress(2), port))) {
            ADD_FAILURE() << "connection " << i + 1 << " closed";
            return {};
        }
    }
    for (int attempt = 0; attempt < 40; ++attempt) {
        RawConnection newcomer(LoopbackAddress(2), port);
        RawResponse response = newcomer.ReadResponse(Milliseconds(1000));
        if (response.status == 0) {
            if (!sendHead(std::move(newcomer))) {
                ADD_FAILURE() << "a newcomer let in closed, attempt " << attempt + 1;
                return {};
            }
            continue;
        }
        if (!newcomer.WaitClosed(Seconds(3))) {
            ADD_FAILURE() << "a refused connection is not closed";
        }
        after = newcomer.Received();
        return response;
    }
    ADD_FAILURE() << "no newcomer refused in 40 attempts";
    return {};
}

// An address that holds its share of a pool under pressure, every one of
// its connections sending a head, is answered 503 as any answer is: with
// its Date, its length and the security headers.
TEST_F(FullPool, ItsBusyAnswerIsAnAnswerAsAnyOther)
{
    std::vector<RawConnection> heads;
    std::string after;  // what came after the answer's Content-Length bytes
    const RawResponse response = RefusedByHeads(Port(), heads, after);
    ASSERT_EQ(response.status, 503) << after;
    EXPECT_EQ(after, "") << "bytes past the 503's Content-Length";
    EXPECT_EQ(response.Header("Retry-After"), "5");
    ExpectAnAnswerAsAnyOther(response, "503");
}

// Newcomers refused by the same full pool whose requests came with their
// connections, a form's body too: what they sent is read, so that the 503
// reaches each, never a reset in its place.
TEST_F(FullPool, ANewcomerWhoseRequestCameAtOnceReadsItsBusyAnswer)
{
    std::vector<RawConnection> heads;
    std::string after;
    ASSERT_EQ(RefusedByHeads(Port(), heads, after).status, 503) << after;
    const std::string body(4000, 'x');
    const std::vector<std::pair<const char*, std::string>> requests = {
        {"a GET", "GET /me HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n"},
        {"a form",
         "POST /signin HTTP/1.1\r\nHost: " + Host() +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body},
    };
    for (const auto& [name, request] : requests) {
        for (int i = 0; i < 10; ++i) {
            RawConnection refused(LoopbackAddress(2), Port());
            ASSERT_TRUE(refused.Send(request)) << name;
            const RawResponse response = AnswerToTheEnd(refused);
            ASSERT_EQ(response.status, 503) << name << ", newcomer " << i + 1 << ": " << refused.Received();
            EXPECT_EQ(response.Header("Retry-After"), "5") << name;
        }
    }
}

// --- The teacher's sessions and waits ------------------------------------

// Eight sessions of the teacher at most: a ninth sign-in ends the first.
TEST_F(Sessions, NineTeacherSignInsEndTheFirst)
{
    std::vector<std::string> cookies;
    for (int i = 0; i < 9; ++i) {
        cookies.push_back(TeacherCookie(2));
        ASSERT_FALSE(cookies.back().empty()) << "sign-in " << i + 1;
    }
    const auto client = From(3);
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        const auto grades = client->Get("/teacher/grades.csv", {{"Cookie", cookies[i]}});
        ASSERT_TRUE(grades) << "session " << i + 1;
        EXPECT_EQ(grades->status, i == 0 ? 403 : 200) << "session " << i + 1;
    }
}

using RetryAfter = AttackServer;

// Retry-After is the time left, and it is enough: five seconds after ten
// wrong codes it says at most 55, and after that wait the code is taken.
TEST_F(RetryAfter, TheWaitItSaysIsTheWaitLeft)
{
    for (int i = 0; i < 10; ++i) {
        ExpectRefused(SignIn(4, Row(0), "WRONG" + std::to_string(i)), "wrong code " + std::to_string(i + 1));
    }
    std::this_thread::sleep_for(Seconds(5));
    const auto waiting = SignIn(4, Row(0), Row(0).variant.code);
    ExpectToWait(waiting, "the right code 5 s after 10 wrong ones");
    const int wait = std::stoi(waiting->get_header_value("Retry-After"));
    EXPECT_LE(wait, 56) << "Retry-After " << wait << " s, 5 s into a wait of 60";
    EXPECT_GE(wait, 50);
    std::this_thread::sleep_for(Seconds(wait));
    ExpectSignedIn(SignIn(4, Row(0), Row(0).variant.code), "the right code after the wait it was told");
}

// --- The key on a full disk --------------------------------------------------

// `code` and `add` that cannot write the whole key leave it byte for byte.
TEST_F(Database, CodeAndAddThatCannotWriteLeaveTheKeyAsItWas)
{
    const fs::path key = set_.folder / "answers.csv";
    const std::string before = ReadWholeFile(key);
    const std::string limit = "/usr/bin/prlimit --fsize=" + std::to_string(before.size() / 2) + " -- ";
    const std::vector<std::string> commands = {
        "code --set '" + set_.folder.string() + "' " + Row(0).variant.number,
        "add --set '" + set_.folder.string() + "' --name 'Новиков Ян' --template '" + TEMPLATE + "'",
    };
    for (const std::string& command : commands) {
        const std::string line = limit + ToolCommand() + " " + command + " >/dev/null 2>&1";
        EXPECT_NE(std::system(line.c_str()), 0) << line;
        EXPECT_EQ(ReadWholeFile(key), before) << command << " changed the key";
    }
}

// --- Clients of IPv6 networks ----------------------------------------------

// The machines of a classroom share the server's network of 64 bits, each
// with an address of its own: each is a client. A machine beyond it may be
// given a whole network of 64 bits and send from any of its addresses: the
// server counts that network as one client. Run by tests/server/own-network,
// in a network namespace whose loopback holds the server's address, many of
// its network and many of another.
class Ipv6Networks : public AttackServer {
protected:
    void SetUp() override
    {
        const char* server = std::getenv("TAMREL_SERVER_ADDRESS");
        const char* room = std::getenv("TAMREL_ONE_NETWORK");
        const char* other = std::getenv("TAMREL_OTHER_NETWORK");
        ASSERT_TRUE(server && room && other) << "run it through tests/server/own-network";
        serverAddress_ = server;
        room_ = Addresses(room);
        otherNetwork_ = Addresses(other);
        ASSERT_GE(room_.size(), 20U) << room;
        ASSERT_GE(otherNetwork_.size(), 20U) << other;
        extra_ = {"--listen", "[" + serverAddress_ + "]:0"};
        AttackServer::SetUp();
    }

    static std::vector<std::string> Addresses(const std::string& list)
    {
        std::vector<std::string> addresses;
        std::istringstream words(list);
        for (std::string address; words >> address;) {
            addresses.push_back(address);
        }
        return addresses;
    }

    std::unique_ptr<httplib::Client> From(const std::string& address) const
    {
        return ClientFrom(serverAddress_, Port(), address);
    }

    httplib::Result SignIn(const std::string& from, const KeyRow& row, const std::string& code)
    {
        return PostForm(*From(from), "/signin", {{"who", WhoOf(row)}, {"code", code}});
    }

    // The teacher signs in from `from` and opens the table.
    void ExpectTheTeacherServed(const std::string& from)
    {
        const auto signedIn = PostForm(*From(from), "/teacher/signin", {{"token", server_->Output().token}});
        ExpectSignedIn(signedIn, "the teacher from " + from);
        const auto table = From(from)->Get("/teacher", {{"Cookie", CookieOf(signedIn)}});
        EXPECT_TRUE(table && table->status == 200)
            << "the teacher's table from " << from << ": " << Describe(table);
    }

    // A wrong sign-in for every student but the last, from `from` in turn,
    // as many as one client may send.
    void SignInWronglyFrom(const std::vector<std::string>& from)
    {
        for (int i = 0; i < WRONG_SIGN_INS_PER_ADDRESS; ++i) {
            const std::string& address = from[static_cast<std::size_t>(i) % from.size()];
            ExpectRefused(SignIn(address, Row(i % (STUDENTS - 1)), "WRONG" + std::to_string(100 + i)),
                          "wrong sign-in " + std::to_string(i + 1) + ", from " + address);
        }
    }

    // Requests for the sign-in page from each of `from` at once, as fast as
    // they are answered, until `stop`: each address's answers by status.
    struct Flood {
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::map<std::string, std::map<int, int>> statuses;
        std::vector<std::thread> threads;

        void End()
        {
            stop = true;
            for (std::thread& thread : threads) {
                thread.join();
            }
        }
    };
    void StartFlood(Flood& flood, const std::vector<std::string>& from)
    {
        for (const std::string& address : from) {
            flood.threads.emplace_back([this, &flood, address] {
                const auto client = From(address);
                client->set_keep_alive(true);
                std::map<int, int> mine;
                while (!flood.stop) {
                    const auto result = client->Get("/");
                    ++mine[result ? result->status : 0];
                }
                const std::lock_guard lock(flood.mutex);
                flood.statuses[address] = mine;
            });
        }
    }

    std::string serverAddress_;
    std::vector<std::string> room_;  // of the server's own network
    std::vector<std::string> otherNetwork_;  // of another
};

// A hundred wrong sign-ins from one machine of the room hold back that
// machine only: a classmate and the teacher at other addresses of the same
// network sign in, and the teacher sees the machine's whole address.
TEST_F(Ipv6Networks, WrongSignInsFromOneMachineOfTheRoomHoldBackOnlyIt)
{
    const std::string& guesser = room_.front();
    SignInWronglyFrom({guesser});
    const KeyRow& fresh = Row(STUDENTS - 1);  // no wrong code was sent for this student
    ExpectToWait(SignIn(guesser, fresh, fresh.variant.code), "the right code from " + guesser);
    for (const std::string& classmate : {room_[1], room_.back()}) {
        ExpectSignedIn(SignIn(classmate, fresh, fresh.variant.code), "a classmate from " + classmate);
    }
    ExpectTheTeacherServed(room_[2]);

    const auto signedIn = PostForm(*From(room_[2]), "/teacher/signin", {{"token", server_->Output().token}});
    const auto attempts = From(room_[2])->Get("/teacher/student?number=" + Row(0).variant.number,
                                              {{"Cookie", CookieOf(signedIn)}});
    ASSERT_TRUE(attempts && attempts->status == 200) << Describe(attempts);
    EXPECT_NE(attempts->body.find("<td>" + guesser + "</td>"), std::string::npos)
        << "the attempts page does not show " << guesser << ": " << attempts->body;
    EXPECT_EQ(attempts->body.find("/64"), std::string::npos) << "the attempts page shows a network";
    std::printf(
        "%d wrong sign-ins from %s; then it waited, two classmates of its /64 and the teacher signed in\n",
        WRONG_SIGN_INS_PER_ADDRESS, guesser.c_str());
}

// A flood of 400 requests from one machine of the room slows that machine,
// while a classmate and the teacher at other addresses of the network are
// served.
TEST_F(Ipv6Networks, AFloodFromOneMachineOfTheRoomSlowsOnlyIt)
{
    const std::string& flooder = room_.front();
    const auto client = From(flooder);
    client->set_keep_alive(true);
    std::map<int, int> statuses;
    for (int i = 0; i < 400; ++i) {
        const auto result = client->Get("/");
        ++statuses[result ? result->status : 0];
    }
    EXPECT_GT(statuses[429], 0) << "400 requests at once from " << flooder << ", " << statuses[200]
                                << " answered 200";
    EXPECT_EQ(statuses[200] + statuses[429], 400);
    const auto after = client->Get("/");
    EXPECT_TRUE(after && after->status == 429) << "the flooder right after its flood: " << Describe(after);
    ExpectTheRoad(*From(room_[1]), Row(0), "a classmate at " + room_[1] + " after the flood");
    ExpectTheRoad(*From(room_.back()), Row(1), "a classmate at " + room_.back() + " after the flood");
    ExpectTheTeacherServed(room_[2]);
    std::printf("a flood of 400 from %s: %d answers 200, %d answers 429\n", flooder.c_str(), statuses[200],
                statuses[429]);
}

// Wrong codes from all over a network beyond the server's, under every
// limit of one address each, hold back that whole network: every address of
// it, whatever it sent, waits, and so does a right code from it; a student
// of the room signs in at once.
TEST_F(Ipv6Networks, WrongSignInsFromAllOverANetworkBeyondHoldBackTheWholeNetwork)
{
    const auto& many = otherNetwork_;
    SignInWronglyFrom(many);
    std::string waits;
    for (const std::string& from : many) {
        // For a student with nine wrong codes: under the limit of one account.
        const auto result = SignIn(from, Row(1), "WRONG");
        ExpectToWait(result, "a wrong sign-in from " + from + " of the network past its limit");
        waits += result ? " " + result->get_header_value("Retry-After") : " none";
    }
    const KeyRow& fresh = Row(STUDENTS - 1);
    ExpectToWait(SignIn(many.front(), fresh, fresh.variant.code), "the right code from " + many.front());
    ExpectToWait(SignIn(many.back(), fresh, fresh.variant.code), "the right code from " + many.back());
    ExpectSignedIn(SignIn(room_.front(), fresh, fresh.variant.code), "the right code from " + room_.front());
    std::printf(
        "%d wrong sign-ins from %zu addresses of one /64 beyond the server's; then each address waited"
        " (Retry-After, s):%s; the right code from it 429, from %s 303\n",
        WRONG_SIGN_INS_PER_ADDRESS, many.size(), waits.c_str(), room_.front().c_str());
}

// A flood from all over a network beyond the server's spends one bucket of
// requests: past its burst every address of it waits, while a student of
// the room goes the whole road.
TEST_F(Ipv6Networks, AFloodFromAllOverANetworkBeyondIsOneClientsRate)
{
    Flood flood;
    const auto start = Clock::now();
    StartFlood(flood, otherNetwork_);
    std::this_thread::sleep_for(Seconds(2));
    ExpectTheRoad(*From(room_.front()), Row(0), "a student at " + room_.front() + " during the flood");
    flood.End();
    const double seconds = SecondsSince(start);
    int served = 0;
    int waited = 0;
    for (const auto& [from, mine] : flood.statuses) {
        EXPECT_TRUE(mine.contains(429)) << from << " was never told to wait";
        for (const auto& [status, times] : mine) {
            EXPECT_TRUE(status == 200 || status == 429) << times << " answers " << status << " to " << from;
            (status == 200 ? served : waited) += times;
        }
    }
    // One client's burst and rate for the time of the flood, and some
    // requests of slack for the time the threads took to start and stop.
    const double oneClient = REQUESTS_PER_SECOND * (REQUEST_BURST_SECONDS + seconds) + 50;
    EXPECT_LE(served, oneClient) << "a flood from " << otherNetwork_.size() << " addresses of one network in "
                                 << seconds << " s was served as more than one client";
    std::printf(
        "a flood of %.1f s from %zu addresses of one /64 beyond the server's: %d answers 200, %d answers"
        " 429 (one client may have %.0f)\n",
        seconds, otherNetwork_.size(), served, waited, oneClient);
}

// --- Behind a proxy ---------------------------------------------------------

// A course behind the department's HTTPS proxy at 127.0.0.1, under a path
// prefix: its connections say whom they forward; no other peer's do.
class BehindProxy : public AttackServer {
protected:
    static constexpr int PROXY = 1;
    static constexpr const char* PREFIX = "/7b";
    static constexpr const char* PUBLIC_URL = "https://dept.example/7b/";

    BehindProxy() { extra_ = {"--public-url", PUBLIC_URL, "--trust-proxy", "127.0.0.1,10.0.0.0/8"}; }

    static httplib::Headers Forwarding(const std::string& client) { return {{"X-Forwarded-For", client}}; }
    httplib::Result SignInAs(const std::string& client, const KeyRow& row, const std::string& code,
                             int from = PROXY)
    {
        return PostForm(*From(from), std::string(PREFIX) + "/signin", {{"who", WhoOf(row)}, {"code", code}},
                        Forwarding(client));
    }
    std::string TeacherAs(const std::string& client)
    {
        const auto result = PostForm(*From(PROXY), std::string(PREFIX) + "/teacher/signin",
                                     {{"token", server_->Output().token}}, Forwarding(client));
        return result && result->status == 303 ? CookieOf(result) : std::string();
    }
    std::string AttemptsPage(const std::string& teacher, const KeyRow& row)
    {
        const auto page =
            From(PROXY)->Get(std::string(PREFIX) + "/teacher/student?number=" + row.variant.number,
                             {{"Cookie", teacher}, {"X-Forwarded-For", "198.51.100.200"}});
        return page ? page->body : std::string();
    }
};

// Every per-client rule falls on the client the proxy forwards: one
// client's wrong codes and made-up ids keep out that client alone, while a
// classmate and the teacher behind the same proxy are served; the teacher
// is shown the client's address.
TEST_F(BehindProxy, EveryPerClientRuleFallsOnTheForwardedClient)
{
    for (int i = 0; i < 10; ++i) {
        ExpectRefused(SignInAs("198.51.100.7", Row(0), "WRONG" + std::to_string(100 + i)),
                      "wrong code " + std::to_string(i + 1) + " through the proxy");
    }
    ExpectToWait(SignInAs("198.51.100.7", Row(0), Row(0).variant.code), "the right code from that client");
    ExpectSignedIn(SignInAs("198.51.100.8", Row(0), Row(0).variant.code),
                   "the same student from a classmate's");
    for (int i = 0; i < 100; ++i) {
        const auto result = SignInAs("198.51.100.9", Row(i % STUDENTS), "WRONG");
        ASSERT_TRUE(result && (result->status == 403 || result->status == 429)) << Describe(result);
    }
    for (int i = 0; i < 31; ++i) {
        const auto result =
            PostForm(*From(PROXY), std::string(PREFIX) + "/signin",
                     {{"who", "nobody" + std::to_string(i)}, {"code", "X"}}, Forwarding("198.51.100.9"));
        ASSERT_TRUE(result && (result->status == 403 || result->status == 429)) << Describe(result);
    }
    ExpectToWait(SignInAs("198.51.100.9", Row(5), Row(5).variant.code),
                 "a right code from the flooding client");
    for (int i = 1; i < 4; ++i) {
        ExpectSignedIn(SignInAs("198.51.100." + std::to_string(20 + i), Row(i), Row(i).variant.code),
                       "a classmate behind the proxy");
    }
    const std::string teacher = TeacherAs("198.51.100.30");
    ASSERT_FALSE(teacher.empty()) << "the teacher behind the proxy is kept out";
    const std::string attempts = AttemptsPage(teacher, Row(0));
    EXPECT_NE(attempts.find("198.51.100.7"), std::string::npos) << "the client's address is not shown";
    EXPECT_EQ(attempts.find("127.0.0.1"), std::string::npos) << "the proxy's address is shown";
}

// The right-most address that is not a trusted proxy is the client, by
// either header; the proxy's own requests without one are its own.
TEST_F(BehindProxy, TheClientIsTheRightMostAddressNotATrustedProxy)
{
    struct Case {
        const char* header;
        const char* value;
        const char* shown;
    };
    const Case cases[] = {
        {"X-Forwarded-For", "203.0.113.1, 198.51.100.41", "198.51.100.41"},
        {"X-Forwarded-For", "198.51.100.42, 10.1.2.3", "198.51.100.42"},
        {"Forwarded", "for=198.51.100.43;proto=https", "198.51.100.43"},
        {"Forwarded", "for=\"[2001:db8::44]:4711\"", "2001:db8::44"},
        {"Forwarded", "for=192.0.2.1, for=198.51.100.45:8080;by=10.0.0.1", "198.51.100.45"},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 10; ++i) {
            const auto result = PostForm(*From(PROXY), std::string(PREFIX) + "/signin",
                                         {{"who", WhoOf(Row(6))}, {"code", "WRONG"}}, {{c.header, c.value}});
            ExpectRefused(result, std::string(c.header) + ": " + c.value);
        }
        ExpectToWait(PostForm(*From(PROXY), std::string(PREFIX) + "/signin",
                              {{"who", WhoOf(Row(6))}, {"code", Row(6).variant.code}},
                              {{"X-Forwarded-For", c.shown}}),
                     std::string("the client of ") + c.header + ": " + c.value);
    }
    ExpectSignedIn(SignInAs("198.51.100.46", Row(6), Row(6).variant.code), "the student from another client");
    const std::string attempts = AttemptsPage(TeacherAs("198.51.100.47"), Row(6));
    for (const Case& c : cases) {
        EXPECT_NE(attempts.find(c.shown), std::string::npos) << c.shown << " is not shown";
    }
}

// From a peer that is no trusted proxy the headers change nothing: a
// student forging a new X-Forwarded-For with each wrong code is held back
// as its own address, and shown as it.
TEST_F(BehindProxy, ForgedForwardingFromAnotherPeerChangesNothing)
{
    for (int i = 0; i < 10; ++i) {
        ExpectRefused(SignInAs("198.51.100." + std::to_string(50 + i), Row(0), "WRONG", 5),
                      "a wrong code with a forged X-Forwarded-For");
    }
    ExpectToWait(SignInAs("198.51.100.60", Row(0), Row(0).variant.code, 5), "the forger's right code");
    const std::string attempts = AttemptsPage(TeacherAs("198.51.100.61"), Row(0));
    EXPECT_NE(attempts.find("127.0.0.5"), std::string::npos) << "the forger's own address is not shown";
    EXPECT_EQ(attempts.find("198.51.100.5"), std::string::npos) << "a forged address is shown";
}

// A forwarding header that is no list of addresses is refused as a bad
// request, and counts against nobody: the proxy goes on being served.
TEST_F(BehindProxy, AMalformedForwardingHeaderIsABadRequest)
{
    const std::pair<const char*, const char*> cases[] = {
        {"X-Forwarded-For", "not-an-address"}, {"X-Forwarded-For", "198.51.100.1,,198.51.100.2"},
        {"X-Forwarded-For", "[2001:db8::1"},   {"X-Forwarded-For", "198.51.100.300"},
        {"Forwarded", "for=unknown"},          {"Forwarded", "for=\"[2001:db8::1]x\""},
    };
    for (int round = 0; round < 20; ++round) {
        for (const auto& [header, value] : cases) {
            const auto result = From(PROXY)->Get(std::string(PREFIX) + "/", {{header, value}});
            ASSERT_TRUE(result) << header << ": " << value;
            EXPECT_EQ(result->status, 400) << header << ": " << value;
        }
    }
    ExpectSignedIn(SignInAs("198.51.100.70", Row(1), Row(1).variant.code), "a student after the bad headers");
    const auto home = From(PROXY)->Get(std::string(PREFIX) + "/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200) << "the proxy's own request after the bad headers";
}

// Every address of every page is under the prefix, and nothing outside it
// is served; the cookies are the course's, Secure, under the prefix; the
// public origin's forms are taken, and the teacher's on loopback, no other.
// Behind the prefix the metrics count each request by its route, the path
// below the prefix; a path outside it, or no route's, is "other".
TEST_F(BehindProxy, TheMetricsCountTheRoutesBelowThePrefix)
{
    const auto home = From(PROXY)->Get(std::string(PREFIX) + "/");
    ASSERT_TRUE(home && home->status == 200) << Describe(home);
    ExpectSignedIn(SignInAs("198.51.100.90", Row(4), Row(4).variant.code), "a sign-in through the proxy");
    for (const std::string& path : {std::string("/style.css"), std::string(PREFIX) + "/no-such-page"}) {
        const auto missing = From(PROXY)->Get(path);
        ASSERT_TRUE(missing && missing->status == 404) << path << ": " << Describe(missing);
    }
    const auto metrics = From(PROXY)->Get("/metrics");
    ASSERT_TRUE(metrics && metrics->status == 200) << Describe(metrics);
    for (const char* sample : {"tamrel_requests_total{route=\"/\",status=\"200\"} 1",
                               "tamrel_requests_total{route=\"/signin\",status=\"303\"} 1",
                               "tamrel_requests_total{route=\"other\",status=\"404\"} 2"}) {
        EXPECT_NE(metrics->body.find(sample), std::string::npos) << sample << " in\n" << metrics->body;
    }
}

TEST_F(BehindProxy, EverythingIsUnderThePrefixAndTheCookiesAreTheCourses)
{
    const std::regex link(R"re((href|src|action)="([^"]*)")re");
    const auto expectUnderPrefix = [&link](const std::string& page, const std::string& what) {
        int links = 0;
        for (auto at = std::sregex_iterator(page.begin(), page.end(), link); at != std::sregex_iterator();
             ++at) {
            const std::string target = (*at)[2];
            ++links;
            EXPECT_TRUE(target.starts_with(std::string(PREFIX) + "/") || target.starts_with(PUBLIC_URL))
                << what << " links to " << target;
        }
        EXPECT_GT(links, 0) << what;
    };
    const auto home = From(PROXY)->Get(std::string(PREFIX) + "/");
    ASSERT_TRUE(home && home->status == 200) << Describe(home);
    expectUnderPrefix(home->body, "the sign-in page");
    EXPECT_EQ(home->get_header_value("Strict-Transport-Security"), "max-age=31536000");
    for (const char* outside : {"/", "/style.css", "/me", "/teacher", "/7bx/", "/7/b/"}) {
        const auto result = From(PROXY)->Get(outside);
        ASSERT_TRUE(result) << outside;
        EXPECT_EQ(result->status, 404) << outside;
    }
    const auto bare = From(PROXY)->Get(PREFIX);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 303);
    EXPECT_EQ(bare->get_header_value("Location"), std::string(PREFIX) + "/");

    const auto signedIn = SignInAs("198.51.100.80", Row(2), Row(2).variant.code);
    ASSERT_TRUE(signedIn && signedIn->status == 303) << Describe(signedIn);
    EXPECT_EQ(signedIn->get_header_value("Location"), std::string(PREFIX) + "/me");
    const std::string setCookie = signedIn->get_header_value("Set-Cookie");
    EXPECT_TRUE(setCookie.starts_with("tamrel_student_")) << setCookie;
    for (const char* attribute : {"; Path=/7b/", "; HttpOnly", "; SameSite=Strict", "; Secure"}) {
        EXPECT_NE(setCookie.find(attribute), std::string::npos) << setCookie << " has no " << attribute;
    }
    const std::string cookie = CookieOf(signedIn);
    const auto me = From(PROXY)->Get(std::string(PREFIX) + "/me", {{"Cookie", cookie}});
    ASSERT_TRUE(me && me->status == 200) << Describe(me);
    expectUnderPrefix(me->body, "the student's page");
    const auto style = From(PROXY)->Get(std::string(PREFIX) + StyleSheetUrl());
    ASSERT_TRUE(style);
    EXPECT_EQ(style->status, 200);

    const std::string teacher = TeacherAs("198.51.100.81");
    const auto table = From(PROXY)->Get(std::string(PREFIX) + "/teacher", {{"Cookie", teacher}});
    ASSERT_TRUE(table && table->status == 200) << Describe(table);
    expectUnderPrefix(table->body, "the teacher's page");
    EXPECT_NE(table->body.find(std::string("href=\"") + PUBLIC_URL + "\""), std::string::npos)
        << "the teacher's page does not give the public address";
    const auto qr = From(PROXY)->Get(std::string(PREFIX) + "/qr.svg");
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->status, 200);

    // The forms of the public origin, of the teacher's loopback address, and no other's.
    struct Origin {
        std::string origin;
        std::string host;
        int status;
    };
    const std::vector<Origin> origins = {
        {"https://dept.example", "dept.example", 303}, {"http://" + Host(), Host(), 303},
        {"http://dept.example", "dept.example", 403},  {"https://dept.example:8443", "dept.example", 403},
        {"https://evil.example", "dept.example", 403},
    };
    for (const Origin& o : origins) {
        const auto result =
            PostForm(*From(PROXY), std::string(PREFIX) + "/signin",
                     {{"who", WhoOf(Row(3))}, {"code", Row(3).variant.code}},
                     {{"Origin", o.origin}, {"Host", o.host}, {"X-Forwarded-For", "198.51.100.82"}});
        ASSERT_TRUE(result) << o.origin;
        EXPECT_EQ(result->status, o.status) << "a sign-in from " << o.origin;
    }
}

// Two servers of one set on one host, each on a port and with a database
// of its own, name their cookies apart: a browser keeps a session with each.
TEST(CourseCookies, TwoServersOnOneHostNameTheirCookiesApart)
{
    const ClassSet set = MakeSet("CourseCookies", "", 2);
    std::vector<std::string> names;
    for (const char* db : {"one.sqlite", "two.sqlite"}) {
        ServerProcess server({"--set", set.folder.string(), "--listen", "127.0.0.1:0", "--db",
                              (set.folder.parent_path() / db).string()});
        ASSERT_TRUE(server.Started()) << server.Printed();
        const auto result = PostForm(*ClientFrom(server.Output().port), "/signin",
                                     {{"who", WhoOf(set.key[0])}, {"code", set.key[0].variant.code}});
        ASSERT_TRUE(result && result->status == 303) << Describe(result);
        const std::string setCookie = result->get_header_value("Set-Cookie");
        EXPECT_EQ(setCookie.find("; Secure"), std::string::npos)
            << "a cookie over HTTP is Secure: " << setCookie;
        EXPECT_TRUE(result->get_header_value("Strict-Transport-Security").empty());
        names.push_back(setCookie.substr(0, setCookie.find('=')));
    }
    EXPECT_NE(names[0], names[1]);
}

}  // namespace

int main(int argc, char** argv)
{
    return RunServerTests(argc, argv);
}
