// The server as a department's administrator runs it under systemd: the
// teacher's token in a file across restarts, SIGHUP as a reload, /healthz,
// /metrics read by a Prometheus parser, the access log, a backup during
// hand-ins, and "code" run by root on a key of the service's user.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "server_process.h"
#include "server_support.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary, so the bytes come back unchanged. A file that can't be opened gives an empty
// string and no error, so callers check the length or the content where a missing file matters.
std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first line without its newline: "ab\ncd\n" gives "ab". Without a newline, find returns npos
// and substr takes the whole text.
std::string TrimmedToken(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// The database a backup of the set "set" holds, written at `to`.
fs::path DatabaseIn(const fs::path& backup, const fs::path& to)
{
    const std::map<std::string, std::string> files = Unzipped(FileText(backup));
    const auto db = files.find("set.sqlite");
    std::ofstream(to, std::ios::binary) << (db == files.end() ? std::string() : db->second);
    return to;
}

// A service listens on its own port, which names its cookies too.
std::vector<std::string> ServeArguments(const ClassSet& set, const fs::path& folder,
                                        const std::string& listen = "127.0.0.1:0")
{
    // Port 0 lets the system pick a free port, which the tests then read from Output(). The token
    // and the log lie in `folder`, so a second server given the same folder meets the files of the
    // first.
    return {"--set",        ToolPath(set.folder),       "--listen",     listen,
            "--token-file", ToolPath(folder / "token"), "--access-log", ToolPath(folder / "access.log")};
}

// The teacher's page with `cookie`: 200 and the teacher's table, or a sign-in.
bool TeacherSignedIn(int port, const std::string& cookie)
{
    const auto client = ClientFrom(port);
    const auto page = client->Get("/teacher", {{"Cookie", cookie}});
    // No response at all counts as signed out. The status alone does not decide: a 200 that still
    // holds the form's "token" field is the sign-in page.
    return page && page->status == 200 && page->body.find("name=\"token\"") == std::string::npos;
}

}  // namespace

TEST(Service, TheTokenFileKeepsTheTeacherSignedInAcrossARestartAndIsPrintedNowhere)
{
    const ClassSet set = MakeSet("service-token", "", 3);
    const fs::path folder = set.folder.parent_path();
    std::string cookie;
    std::string token;
    std::string listen;
    {
        ServerProcess server(ServeArguments(set, folder));
        ASSERT_TRUE(server.Started()) << server.Printed();
        // The port the system chose is kept for the next two servers. Cookies are named after the
        // port, so on another one the old cookie would go unrecognised whatever the token file
        // held.
        listen = "127.0.0.1:" + std::to_string(server.Output().port);
        token = TrimmedToken(FileText(folder / "token"));
        // Also stops the test here if the file is missing, since FileText would then give an empty
        // token.
        ASSERT_EQ(token.size(), 32U);
        struct stat info { };
        ASSERT_EQ(stat((folder / "token").c_str(), &info), 0);
        // The mask drops the file type bits of st_mode and keeps the permissions: read and write
        // for the owner, nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600U);
        const auto client = ClientFrom(server.Output().port);
        const auto signedIn = PostForm(*client, "/teacher/signin", {{"token", token}});
        ASSERT_TRUE(signedIn && signedIn->status == 303);
        cookie = CookieOf(signedIn);
        ASSERT_TRUE(TeacherSignedIn(server.Output().port, cookie));
        EXPECT_EQ(server.StopCleanly(), 0);
        server.Drain();
        EXPECT_EQ(server.Printed().find(token), std::string::npos) << server.Printed();
    }
    {
        ServerProcess again(ServeArguments(set, folder, listen));
        ASSERT_TRUE(again.Started()) << again.Printed();
        // The cookie of the first process is sent as it is, with no new sign-in, so the session
        // has to outlive the process that gave it.
        EXPECT_TRUE(TeacherSignedIn(again.Output().port, cookie)) << "a restart signed the teacher out";
        EXPECT_EQ(again.StopCleanly(), 0);
    }
    // A new token ends the sessions of the old one.
    fs::remove(folder / "token");
    ServerProcess renewed(ServeArguments(set, folder, listen));
    ASSERT_TRUE(renewed.Started()) << renewed.Printed();
    EXPECT_NE(TrimmedToken(FileText(folder / "token")), token);
    EXPECT_FALSE(TeacherSignedIn(renewed.Output().port, cookie));
}

TEST(Service, UnderAServiceManagerSighupReloadsAndTheAdminSeesHealthMetricsAndTheLog)
{
    const ClassSet set = MakeSet("service-reload", "", 3);
    const fs::path folder = set.folder.parent_path();
    // A zone of its own, three hours east, in which the log's times are said.
    ServerProcess server(ServeArguments(set, folder), 0, {"INVOCATION_ID=0123456789abcdef", "TZ=MSK-3"});
    ASSERT_TRUE(server.Started()) << server.Printed();
    const int port = server.Output().port;
    const auto studentClient = ClientFrom(port, "127.0.0.7");
    Student signedIn(*studentClient, set.key[0]);
    ASSERT_TRUE(signedIn.SignIn()) << signedIn.Failure();
    ASSERT_TRUE(signedIn.HandIn("wrong1"));
    ASSERT_TRUE(signedIn.HandIn(set.key[0].variant.password));
    // Refused by the server's HTTP layer before any route: counted and logged all the same.
    const auto tooLarge = ClientFrom(port, "127.0.0.8")
                              ->Post("/signin", std::string(20000, 'x'), "application/x-www-form-urlencoded");
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->status, 413);

    // Rotated as logrotate does: moved away, then SIGHUP.
    fs::rename(folder / "access.log", folder / "access.log.1");
    ASSERT_EQ(kill(server.Pid(), SIGHUP), 0);
    const auto admin = ClientFrom(port);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fs::exists(folder / "access.log")) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "SIGHUP did not reopen the log";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto health = admin->Get("/healthz");
    ASSERT_TRUE(health) << "SIGHUP stopped the server";
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok\n");

    // Not a student's: through a proxy of this machine, the routes are not there.
    for (const char* path : {"/healthz", "/metrics", "/backup.sqlite"}) {
        const auto proxied = admin->Get(path, {{"X-Forwarded-For", "10.0.0.5"}});
        ASSERT_TRUE(proxied);
        EXPECT_EQ(proxied->status, 404) << path;
    }

    const auto metrics = admin->Get("/metrics");
    ASSERT_TRUE(metrics && metrics->status == 200);
    std::ofstream(folder / "metrics.txt", std::ios::binary) << metrics->body;
    // Prometheus's own parser of its text format, each family's samples.
    const std::string parse = "/usr/bin/python3 -c 'import sys; from prometheus_client.parser import "
                              "text_string_to_metric_families as "
                              "p\nfor f in p(open(sys.argv[1]).read()):\n for s in f.samples: print(s.name, "
                              "sorted(s.labels.items()), s.value)' " +
        (folder / "metrics.txt").string() + " 2>&1";
    FILE* pipe = popen(parse.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string samples;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
        samples.append(buffer, got);
    }
    ASSERT_EQ(pclose(pipe), 0) << samples;
    for (const char* sample :
         {"tamrel_hand_ins_total [('result', 'wrong')] 1.0",
          "tamrel_hand_ins_total [('result', 'right')] 1.0", "tamrel_solves_total [] 1.0",
          "tamrel_requests_total [('route', '/me/answer'), ('status', '200')] 2.0",
          "tamrel_requests_total [('route', '-'), ('status', '413')] 1.0",
          "tamrel_batch_commit_seconds_count", "tamrel_open_connections [] "}) {
        EXPECT_NE(samples.find(sample), std::string::npos) << sample << " in\n" << samples;
    }

    // A line a request, across the rotation, and no secret in any.
    const std::string lines = FileText(folder / "access.log.1") + FileText(folder / "access.log");
    EXPECT_NE(lines.find("\"POST /me/answer HTTP/1.1\" 200 "), std::string::npos) << lines;
    // No Referer sent: "-", as the combined format has it, not "".
    EXPECT_NE(lines.find("\"GET /healthz HTTP/1.1\" 200 3 \"-\" \""), std::string::npos) << lines;
    EXPECT_EQ(lines.find("\"\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("127.0.0.8 - - ["), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"-\" 413 "), std::string::npos) << lines;
    const std::regex localTime(R"(\[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \+0300\])");
    EXPECT_TRUE(std::regex_search(lines, localTime)) << "no time in the server's zone in\n" << lines;
    EXPECT_EQ(lines.find(" +0000]"), std::string::npos) << lines;
    for (const std::string& secret :
         {set.key[0].variant.password, set.key[0].variant.code, std::string("tamrel_student="),
          TrimmedToken(FileText(folder / "token"))}) {
        EXPECT_EQ(lines.find(secret), std::string::npos) << secret << " in\n" << lines;
    }
    server.Drain();
    EXPECT_EQ(server.Printed().find("stopped"), std::string::npos) << server.Printed();
}

TEST(Service, ABackupTakenDuringHandInsHoldsEveryOneAnsweredBeforeItAndOpens)
{
    constexpr int STUDENTS = 5;
    constexpr int HAND_INS_EACH = 100;
    const ClassSet set = MakeSet("service-backup", "", STUDENTS);
    const fs::path folder = set.folder.parent_path();
    const fs::path note = fs::path(set.folder.string() + ".sqlite.serving");
    const std::vector<std::string> arguments = {
        "--set",  ToolPath(set.folder),    "--listen", "127.0.0.1:0", "--wrong-per-minute",
        "100000", "--requests-per-second", "100000"};
    ServerProcess server(arguments);
    ASSERT_TRUE(server.Started()) << server.Printed();
    // The server's note: its address and a secret of the run, its owner's only.
    const std::string noted = FileText(note);
    struct stat info { };
    ASSERT_EQ(stat(note.c_str(), &info), 0) << "no note beside the database";
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(noted.rfind("127.0.0.1\n" + std::to_string(server.Output().port) + "\n", 0), 0U) << noted;
    const std::string secret = TrimmedToken(noted.substr(noted.rfind('\n', noted.size() - 2) + 1));
    ASSERT_GE(secret.size(), 32U) << noted;

    // Each hands in at least this many, and on until the command is done.
    std::atomic<int> answered{0};
    std::atomic<bool> commandDone{false};
    std::vector<std::thread> students;
    for (int i = 0; i < STUDENTS; ++i) {
        students.emplace_back([&, i] {
            const auto client = ClientFrom(server.Output().port, "127.0.0." + std::to_string(20 + i));
            Student student(*client, set.key[static_cast<std::size_t>(i)]);
            if (!student.SignIn()) {
                return;
            }
            for (int n = 0; n < HAND_INS_EACH || !commandDone; ++n) {
                const auto answer = student.HandInNext("wrong-" + std::to_string(n));
                answered += answer && answer->status == 200 ? 1 : 0;
            }
        });
    }
    const auto waitFor = [&](int count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (answered < count && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return answered >= count;
    };
    ASSERT_TRUE(waitFor(STUDENTS * HAND_INS_EACH / 4)) << answered;
    const int beforeDownload = answered;
    const auto admin = ClientFrom(server.Output().port);
    const auto backup = admin->Get("/backup.sqlite", {{"X-Backup-Secret", secret}});
    // Without the note's secret, this machine's other users take no copy.
    for (const std::string& wrong : {std::string(), std::string(secret.size(), '0'), secret + "0"}) {
        const auto refused = admin->Get("/backup.sqlite", {{"X-Backup-Secret", wrong}});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403) << "secret \"" << wrong << "\"";
        EXPECT_EQ(refused->body.find("SQLite format"), std::string::npos);
    }
    ASSERT_TRUE(waitFor(STUDENTS * HAND_INS_EACH / 2)) << answered;
    // The command, while the hand-ins go on: the server's copy, checked.
    const int beforeCommand = answered;
    const fs::path live = folder / "live.zip";
    const auto [liveStatus, liveSaid] =
        RunTool("backup --set " + ToolPath(set.folder) + " --out " + ToolPath(live));
    const int duringCommand = answered - beforeCommand;
    commandDone = true;
    for (std::thread& student : students) {
        student.join();
    }
    ASSERT_GE(answered, STUDENTS * HAND_INS_EACH);
    EXPECT_GT(duringCommand, 0) << "no hand-in was answered while the command ran";
    ASSERT_EQ(liveStatus, 0) << liveSaid;
    EXPECT_NE(liveSaid.find("passed the integrity check"), std::string::npos) << liveSaid;
    const fs::path liveDb = DatabaseIn(live, folder / "live.sqlite");
    EXPECT_EQ(CountRows(liveDb, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"),
              1);
    EXPECT_GE(CountRows(liveDb, "SELECT count(*) FROM attempts"), beforeCommand);
    for (const fs::directory_entry& left : fs::directory_iterator(folder)) {
        EXPECT_EQ(left.path().filename().string().find(".part"), std::string::npos) << left.path();
    }
    ASSERT_TRUE(backup && backup->status == 200);
    const fs::path copy = folder / "backup.sqlite";
    std::ofstream(copy, std::ios::binary) << backup->body;
    EXPECT_EQ(CountRows(copy, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
    EXPECT_GE(CountRows(copy, "SELECT count(*) FROM attempts"), beforeDownload);

    // A note left by a killed server, beside the database a new one holds:
    // refused at once, saying why, and nothing written.
    ASSERT_EQ(server.Kill(), 128 + SIGKILL);
    ASSERT_EQ(FileText(note), noted) << "the killed server's note is gone";
    ServerProcess again(arguments);
    ASSERT_TRUE(again.Started()) << again.Printed();
    const std::string port = std::to_string(again.Output().port);
    // The note left, and what the command says of it.
    const std::pair<std::string, const char*> stale[] = {
        {noted, "no server answers at 127.0.0.1:"},
        {"127.0.0.1\n" + port + "\n" + secret + "\n", "(status 403)"},
    };
    for (const auto& [left, said] : stale) {
        std::ofstream(note, std::ios::binary | std::ios::trunc) << left;
        const auto started = std::chrono::steady_clock::now();
        const auto [status, printed] =
            RunTool("backup --set " + ToolPath(set.folder) + " --out " + ToolPath(folder / "stale.zip"));
        EXPECT_EQ(status, 1) << printed;
        EXPECT_NE(printed.find(said), std::string::npos) << printed;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_FALSE(fs::exists(folder / "stale.zip"));
    }

    // A clean stop takes its note away; the command then makes the copy
    // itself, of everything.
    EXPECT_EQ(again.StopCleanly(), 0);
    EXPECT_FALSE(fs::exists(note));
    const auto [status, said] =
        RunTool("backup --set " + ToolPath(set.folder) + " --out " + ToolPath(folder / "offline.zip"));
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(CountRows(DatabaseIn(folder / "offline.zip", folder / "offline.sqlite"),
                        "SELECT count(*) FROM attempts"),
              answered);
}

TEST(Service, CodeAndAddRunByRootKeepTheSetsOwnersAndTheServerTakesTheNewCode)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const ClassSet set = MakeSet("service-code", "", 2);
    const fs::path key = set.folder / "answers.csv";
    constexpr uid_t SERVICE_USER = 65534;  // nobody, as a service's user
    ASSERT_EQ(chown(key.c_str(), SERVICE_USER, SERVICE_USER), 0);
    ASSERT_EQ(chmod(key.c_str(), 0640), 0);
    ServerProcess server({"--set", ToolPath(set.folder), "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.Started()) << server.Printed();
    const auto [status, said] =
        RunTool("code --set " + ToolPath(set.folder) + " " + set.key[0].variant.number);
    ASSERT_EQ(status, 0) << said;
    struct stat info { };
    ASSERT_EQ(stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, SERVICE_USER);
    EXPECT_EQ(info.st_gid, SERVICE_USER);
    EXPECT_EQ(info.st_mode & 0777, 0640U);
    EXPECT_TRUE(server.WaitForPrinted("the key changed", std::chrono::seconds(10))) << server.Printed();

    // A student added by root: the folder and the program are the set's owner's too.
    ASSERT_EQ(chown(set.folder.c_str(), SERVICE_USER, SERVICE_USER), 0);
    const auto [added, addSaid] = RunTool("add --set " + ToolPath(set.folder) +
                                          " --name 'Новиков Олег' --template '" + ToolPath(TEMPLATE) + "'");
    ASSERT_EQ(added, 0) << addSaid;
    for (const fs::path& made : {set.folder / "03", set.folder / "03" / "Tamrel1.exe"}) {
        ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
        EXPECT_EQ(info.st_uid, SERVICE_USER) << made;
        EXPECT_EQ(info.st_gid, SERVICE_USER) << made;
    }
}
