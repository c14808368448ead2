// A lesson with the class server, as the teacher and the class live it: the
// address on the slips, a lost code and a late student while it serves, a
// deadline, what each attempt typed, the solved page, and local times.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>

#include "class-set/core/class_set.h"
#include "class-set/core/key.h"
#include "server_process.h"
#include "server_support.h"

namespace fs = std::filesystem;

namespace {

// The second column becomes the students' ids, and they sign in with these: s1 is row 0 of the key
// and number 01 on the teacher's pages.
constexpr const char* ROSTER = "ФИО,Номер\n"
                               "Иванов Иван,s1\n"
                               "Петрова Анна,s2\n"
                               "Сидоров Пётр,s3\n";

// The code as the tool printed it ("... code ...: ABC DEF GHJ").
std::string PrintedCode(const std::string& printed)
{
    // Between "code" and the colon neither a colon nor a newline may stand, so the match stays on
    // one line. The code itself is three groups of three characters, kept with their spaces. Text
    // without such a line gives an empty string.
    std::smatch match;
    const std::regex code(R"(code[^:\n]*: ([2-9A-Z]{3} [2-9A-Z]{3} [2-9A-Z]{3})\n)");
    return std::regex_search(printed, match, code) ? match[1].str() : std::string();
}

// The local address that this machine would use for the network beyond it,
// as its routing table says (no packet is sent); empty without one.
std::string RoutedAddress()
{
    // Connecting a datagram socket sends nothing; it only makes the system choose a route and,
    // with it, a local address, which getsockname then reads. The far address is one reserved for
    // documentation, and the port does not matter.
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in far{};
    far.sin_family = AF_INET;
    far.sin_port = htons(9);
    inet_pton(AF_INET, "192.0.2.1", &far.sin_addr);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // getsockname is asked only after connect succeeded. On a machine without a route, or if the
    // socket could not be made, connect fails and the result is empty.
    const bool routed = connect(sock, reinterpret_cast<sockaddr*>(&far), sizeof far) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&local), &size) == 0;
    close(sock);
    char text[INET_ADDRSTRLEN] = {};
    return routed && inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr ? text : "";
}

// Whether `address` is one of this machine's: only then can a socket be bound to it.
bool IsThisMachines(const std::string& address)
{
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // The port stays 0 from the initialisation, so the system picks a free one and a port in use
    // cannot make bind fail. Text that is not an IPv4 address fails in inet_pton and gives false.
    const bool ours = inet_pton(AF_INET, address.c_str(), &at.sin_addr) == 1 &&
        bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    close(sock);
    return ours;
}

// Each test makes its own set from ROSTER and serves it through Serve(). The teacher is not signed
// in there: tests call TeacherCookie() when they need a session, and a second call gives a session
// different from the first, which the test of new codes relies on.
class Lesson : public testing::Test {
protected:
    // By default the server listens on loopback only, at a port that the system chooses. Other
    // options, such as a deadline, are appended after these.
    void Serve(const std::vector<std::string>& more = {}, const std::string& listen = "127.0.0.1:0")
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        set_ = MakeSet(std::string("lesson-") + info->name(), ROSTER);
        std::vector<std::string> arguments = {"--set", ToolPath(set_.folder), "--listen", listen};
        arguments.insert(arguments.end(), more.begin(), more.end());
        server_ = std::make_unique<ServerProcess>(arguments);
        ASSERT_TRUE(server_->Started()) << server_->Printed();
        client_ = ClientFrom(server_->Output().port);
    }

    // An empty string stands for a failed sign-in, so a caller can assert on it before using it as
    // a cookie.
    std::string TeacherCookie()
    {
        const auto result = PostForm(*client_, "/teacher/signin", {{"token", server_->Output().token}});
        return result && result->status == 303 ? CookieOf(result) : std::string();
    }

    // The raw answer is returned, so that tests can tell 303, signed in, from 403, refused, and
    // read the refusal's page.
    httplib::Result SignIn(const std::string& who, const std::string& code)
    {
        return PostForm(*client_, "/signin", {{"who", who}, {"code", code}});
    }

    // Once the server says it has taken the changed key (within a few
    // seconds), `code` signs `who` in. Guessing meanwhile would count as
    // wrong codes.
    bool SignsInSoon(const std::string& who, const std::string& code, int changes)
    {
        // Counts how often the server has reported a changed key since it started, so `changes` is
        // a running total and not the number since the last call. A test that makes its third
        // change passes 3; passing 1 would be satisfied by the first report.
        const auto taken = [&] {
            std::size_t seen = 0;
            for (auto at = server_->Printed().find("the key changed"); at != std::string::npos;
                 at = server_->Printed().find("the key changed", at + 1)) {
                ++seen;
            }
            return static_cast<int>(seen) >= changes;
        };
        // Waits at most 100 times 100 milliseconds, about ten seconds. Drain() is called in each
        // pass because the count is read from the output collected so far.
        for (int i = 0; i < 100 && !taken(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            server_->Drain();
        }
        // The sign-in is tried once only. If the report never came, the result is false even when
        // the code works.
        const auto result = SignIn(who, code);
        return taken() && result && result->status == 303;
    }

    // These are the rows as the set was made. They do not follow codes or students changed later,
    // so a test that needs the new state reads answers.csv again.
    const KeyRow& Row(std::size_t i) const { return set_.key[i]; }

    ClassSet set_;
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(Lesson, OnTheClassroomNetworkTheSlipsGiveThisMachinesAddress)
{
    // Used only to decide whether the test can run. The address on the slips may be that of
    // another interface, so it is not compared with this one.
    const std::string routed = RoutedAddress();
    if (routed.empty()) {
        GTEST_SKIP() << "this machine is on no network beyond itself";
    }
    ASSERT_NO_FATAL_FAILURE(Serve({}, "0.0.0.0:0"));
    const std::string port = std::to_string(server_->Output().port);
    std::smatch match;
    const std::string& printed = server_->Printed();
    // The line must be followed by an empty one. The port in the pattern is the one the server
    // really got, since it was asked for port 0.
    ASSERT_TRUE(
        std::regex_search(printed, match, std::regex("^students: http://([0-9.]+):" + port + "/.*\n\n")))
        << "the students' address first, set apart: " << printed;
    const std::string address = match[1];
    EXPECT_TRUE(IsThisMachines(address)) << address << " is not an address of this machine";
    // A socket can be bound to loopback and to the wildcard address as well, so the check before
    // this one would let both pass, though no student could open either.
    EXPECT_FALSE(address.starts_with("127.") || address == "0.0.0.0") << address;

    const std::string url = "http://" + address + ":" + port + "/";
    const std::string teacher = TeacherCookie();
    ASSERT_FALSE(teacher.empty());
    // Opened by the teacher on this machine's loopback, the slips still give the class address.
    const auto slips = client_->Get("/teacher/slips", {{"Cookie", teacher}});
    ASSERT_TRUE(slips);
    EXPECT_NE(slips->body.find(url), std::string::npos) << slips->body;
    EXPECT_NE(slips->body.find("src=\"/qr.svg\""), std::string::npos);
    // No cookie is sent here: the picture, the join page, the icons and the script are all open to
    // a browser that has not signed in.
    const auto qr = client_->Get("/qr.svg");
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->status, 200);
    EXPECT_EQ(qr->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_TRUE(qr->body.starts_with("<svg")) << qr->body.substr(0, 100);
    const auto join = client_->Get("/join");
    ASSERT_TRUE(join);
    EXPECT_NE(join->body.find(url), std::string::npos);
    // Only where script does not run: a reader could not stop a meta refresh.
    EXPECT_NE(join->body.find("<noscript><meta http-equiv=\"refresh\" content=\"20\"></noscript>"),
              std::string::npos);
    // The pages' icon, at the address the page names and at the one a browser asks by itself.
    EXPECT_NE(join->body.find("<link rel=\"icon\" href=\"/favicon.svg\""), std::string::npos);
    for (const char* icon : {"/favicon.svg", "/favicon.ico"}) {
        const auto got = client_->Get(icon);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, 200) << icon;
        EXPECT_EQ(got->get_header_value("Content-Type"), "image/svg+xml") << icon;
        EXPECT_TRUE(got->body.starts_with("<svg")) << icon;
    }
    // The one script is the server's own file; none inline.
    const std::string policy = join->get_header_value("Content-Security-Policy");
    // The semicolon right after 'self' makes sure that no further source follows it in the script
    // rule.
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    EXPECT_EQ(join->body.find("<script>"), std::string::npos);
    // The script's file must carry the same policy as the page that loads it.
    const auto script = client_->Get("/refresh.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(script->get_header_value("Content-Security-Policy"), policy);
}

TEST_F(Lesson, OnLoopbackOnlyThePagesSayThatStudentsCannotReachIt)
{
    // Serve() without arguments listens on loopback, where only this machine can connect. The
    // console has to say so first and name the option that changes it, and the slips name it too.
    ASSERT_NO_FATAL_FAILURE(Serve());
    EXPECT_TRUE(server_->Printed().starts_with("students cannot reach it")) << server_->Printed();
    EXPECT_NE(server_->Printed().find("; --listen 0.0.0.0:PORT opens it"), std::string::npos)
        << server_->Printed();
    const auto slips = client_->Get("/teacher/slips", {{"Cookie", TeacherCookie()}});
    ASSERT_TRUE(slips);
    EXPECT_NE(slips->body.find("--listen 0.0.0.0:"), std::string::npos) << slips->body;
    EXPECT_EQ(client_->Get("/qr.svg")->status, 404) << "no code of an address nobody can open";
}

// The key changes three times under one running server: a code from the tool, a code from the
// teacher's page, and a student added by the tool. After each change the test checks both that the
// new code works and that what it replaced does not.
TEST_F(Lesson, ANewCodeAndAnAddedStudentSignInWhileItServes)
{
    ASSERT_NO_FATAL_FAILURE(Serve());
    const std::string oldCode = Row(0).variant.code;
    const auto before = SignIn("s1", oldCode);
    ASSERT_TRUE(before && before->status == 303);
    // This session is opened with the old code before the change, to show below that a new code
    // ends it as well.
    const std::string oldSession = CookieOf(before);

    // The tool is a process of its own and writes to the set's folder, so the server has to notice
    // the change by itself. That is why the next sign-in goes through SignsInSoon().
    const auto [codeStatus, codePrinted] = RunTool("code --set '" + ToolPath(set_.folder) + "' s1");
    ASSERT_EQ(codeStatus, 0) << codePrinted;
    const std::string newCode = PrintedCode(codePrinted);
    ASSERT_FALSE(newCode.empty()) << codePrinted;
    EXPECT_TRUE(SignsInSoon("s1", newCode, 1)) << "the new code does not sign in; the server printed:\n"
                                               << (server_->Drain(), server_->Printed());
    // Checked only once the new code has been taken, since until then the old one would still be
    // accepted.
    EXPECT_EQ(SignIn("s1", oldCode)->status, 403) << "the old code still signs in";
    const auto ended = client_->Get("/me", {{"Cookie", oldSession}});
    EXPECT_EQ(ended->body.find("id=\"attempts\""), std::string::npos) << "the old code's session goes on";
    EXPECT_NE(ended->body.find("учитель дал вам новый код"), std::string::npos) << ended->body;
    EXPECT_EQ(ended->body.find("устройств"), std::string::npos) << "one reason, not a list: " << ended->body;

    // The same from the teacher's page, confirmed on a page of its own: taken at once.
    const std::string teacher = TeacherCookie();
    const auto attempts = client_->Get("/teacher/student?number=02", {{"Cookie", teacher}});
    ASSERT_TRUE(attempts);
    EXPECT_EQ(attempts->body.find("action=\"/teacher/code\""), std::string::npos)
        << "a new code in one click";
    // Opening this page changes nothing; it only holds the form and its token. The code is made by
    // the form sent next.
    const auto confirm = client_->Get("/teacher/code?number=02", {{"Cookie", teacher}});
    ASSERT_TRUE(confirm && confirm->status == 200);
    const auto given =
        PostForm(*client_, "/teacher/code", {{"number", "02"}, {"csrf", FormValue(confirm->body, "csrf")}},
                 {{"Cookie", teacher}});
    ASSERT_TRUE(given);
    // Post/redirect/get: the code is on the student's page, which a reload shows again.
    ASSERT_EQ(given->status, 303) << given->body;
    const std::string location = given->get_header_value("Location");
    EXPECT_EQ(location, "/teacher/student?number=02");
    // Takes the code from the student's page, or gives an empty string when the page shows none,
    // which is what the check with another session expects.
    const auto codeOf = [](const std::string& page) {
        std::smatch shown;
        return std::regex_search(page, shown,
                                 std::regex(R"(<code>([2-9A-Z]{3} [2-9A-Z]{3} [2-9A-Z]{3})</code>)"))
            ? shown[1].str()
            : std::string();
    };
    const std::string code = codeOf(client_->Get(location, {{"Cookie", teacher}})->body);
    ASSERT_FALSE(code.empty());
    for (int reload = 0; reload < 2; ++reload) {
        EXPECT_EQ(codeOf(client_->Get(location, {{"Cookie", teacher}})->body), code)
            << "a reload shows the same code, and makes none";
    }
    // TeacherCookie() signs in again here, so this is a different session from the one that asked
    // for the code.
    EXPECT_EQ(codeOf(client_->Get(location, {{"Cookie", TeacherCookie()}})->body), "")
        << "another session of the teacher was not given it";
    EXPECT_EQ(server_->Printed().find(code), std::string::npos) << "the code in the console";
    // There is no waiting here, unlike after the tool: the server made this change itself and must
    // know the code at once.
    EXPECT_EQ(SignIn("s2", code)->status, 303) << "the code from the teacher's page";
    EXPECT_EQ(SignIn("s2", Row(1).variant.code)->status, 403);
    EXPECT_EQ(PostForm(*client_, "/teacher/code", {{"number", "02"}}, {{"Cookie", teacher}})->status, 403)
        << "no form token";

    const auto [addStatus, addPrinted] =
        RunTool("add --set '" + ToolPath(set_.folder) + "' --name 'Новиков Олег' --id s4 --template '" +
                ToolPath(TEMPLATE) + "'");
    ASSERT_EQ(addStatus, 0) << addPrinted;
    const std::string addedCode = PrintedCode(addPrinted);
    ASSERT_FALSE(addedCode.empty()) << addPrinted;
    // The total is 3 because the tool's code and the teacher's page have each been reported before
    // this.
    ASSERT_TRUE(SignsInSoon("s4", addedCode, 3)) << (server_->Drain(), server_->Printed());
    // Read from the disk because set_ still holds the three rows from before the changes.
    const std::vector<KeyRow> key = ReadKey(ReadWholeFile(set_.folder / "answers.csv"), "answers.csv");
    ASSERT_EQ(key.size(), 4U);
    EXPECT_EQ(key[3].variant.number, "04");
    EXPECT_EQ(key[3].variant.student, "Новиков Олег");
    // Of these two rows only s2, at index 1, was given a new code, so equality is expected for
    // index 2 alone. The programs' hashes stay the same for both, as a new code does not touch the
    // program.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(key[i].variant.code == Row(i).variant.code, i != 1) << "which codes changed";
        EXPECT_EQ(key[i].sha256, Row(i).sha256) << "another student's program changed";
    }
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(key[3].variant.password, key[i].variant.password);
    }
    Student added(*client_, key[3]);
    ASSERT_TRUE(added.SignIn()) << added.Failure();
    const auto zip = added.Get("/me/Tamrel1.zip");
    ASSERT_TRUE(zip && zip->status == 200);
    // The hash in the key must be that of the program in the new student's folder, so that the key
    // and the files agree after the addition.
    EXPECT_EQ(Sha256Hex(ReadWholeFile(set_.folder / "04" / "Tamrel1.exe")), key[3].sha256);
    EXPECT_NE(added.HandIn(key[3].variant.password)->body.find("Верно!"), std::string::npos);
    EXPECT_EQ(server_->StopCleanly(), 0) << "the database went on through both changes";

    // The refusals say what is wrong.
    EXPECT_NE(RunTool("code --set '" + ToolPath(set_.folder) + "' nobody").second.find("no student"),
              std::string::npos);
    // The id s2 belongs to the second student, so adding it again is refused and the message says
    // why.
    EXPECT_NE(RunTool("add --set '" + ToolPath(set_.folder) + "' --name X --id s2 --template '" +
                      ToolPath(TEMPLATE) + "'")
                  .second.find("already there"),
              std::string::npos);
}

TEST_F(Lesson, AHandInAfterTheDeadlineIsRecordedAndMarkedLate)
{
    // The deadline is past before anyone signs in, so the first solve is late. Such a date is
    // taken from the command line without the confirmation that the page asks for.
    ASSERT_NO_FATAL_FAILURE(Serve({"--until", "2000-01-01 09:00"}));
    Student student(*client_, Row(1));
    ASSERT_TRUE(student.SignIn());
    const auto right = student.HandIn(Row(1).variant.password);
    ASSERT_TRUE(right);
    EXPECT_NE(right->body.find("Верно!"), std::string::npos) << right->body;
    EXPECT_NE(right->body.find("(после срока)"), std::string::npos) << right->body;
    const std::string teacher = TeacherCookie();
    const auto table = client_->Get("/teacher", {{"Cookie", teacher}});
    EXPECT_NE(table->body.find("(после срока)"), std::string::npos) << table->body;
    const auto attempts = client_->Get("/teacher/student?number=02", {{"Cookie", teacher}});
    EXPECT_NE(attempts->body.find("верно, после срока"), std::string::npos) << attempts->body;

    const auto board =
        PostForm(*client_, "/teacher/scoreboard", {{"open", "1"}, {"csrf", FormValue(table->body, "csrf")}},
                 {{"Cookie", teacher}});
    ASSERT_TRUE(board && board->status == 303);
    // Read without a cookie: once the teacher has opened the scoreboard, it is shown to anyone.
    const std::string scoreboard = client_->Get("/scoreboard")->body;
    EXPECT_TRUE(std::regex_search(scoreboard, std::regex("id=\"countdown\">срок прошёл в \\d\\d:\\d\\d<")))
        << scoreboard;

    const std::string csrf = FormValue(table->body, "csrf");
    // The status tells what became of the date: 303 means taken, 200 asks for confirmation of a
    // past one, and 400 means that it could not be read. The form token comes from the page loaded
    // earlier and serves for every form of this session.
    const auto set = [&](const std::string& until) {
        return PostForm(*client_, "/teacher/deadline", {{"until", until}, {"csrf", csrf}},
                        {{"Cookie", teacher}});
    };
    EXPECT_EQ(set("2099-12-31 23:59")->status, 303);
    EXPECT_NE(client_->Get("/teacher", {{"Cookie", teacher}})->body.find("2099-12-31 23:59"),
              std::string::npos);
    // Refused beside the field, in the page's language, what was typed kept.
    for (const char* unread : {"31.12.2099", "2026-12-25 25:00", "завтра"}) {
        // The three texts fail in different ways: a date without a time, an hour that does not
        // exist, and a word. None of them may change the deadline set before, which is checked
        // after the loop.
        const auto refused = set(unread);
        EXPECT_EQ(refused->status, 400) << unread;
        EXPECT_NE(
            refused->body.find("id=\"deadline-refused\">Срок «" + std::string(unread) + "» не прочитан"),
            std::string::npos)
            << refused->body;
        EXPECT_NE(refused->body.find("value=\"" + std::string(unread) + "\""), std::string::npos)
            << refused->body;
        EXPECT_NE(refused->body.find("data-refresh=\"/teacher\""), std::string::npos)
            << "a refresh of the refused page asks the table, not the form";
    }
    EXPECT_NE(client_->Get("/teacher", {{"Cookie", teacher}})->body.find("2099-12-31 23:59"),
              std::string::npos)
        << "the deadline is unchanged";
    // The day-first form is accepted when it has a time, and the page then shows it as 2099-12-25
    // 14:30.
    EXPECT_EQ(set("25.12.2099 14:30")->status, 303) << "as a Russian teacher writes a date";
    EXPECT_NE(client_->Get("/teacher", {{"Cookie", teacher}})->body.find("2099-12-25 14:30"),
              std::string::npos);
    // A past one is taken once confirmed, and only as it was confirmed.
    const auto asked = set("2000-01-01 09:00");
    EXPECT_EQ(asked->status, 200);
    EXPECT_NE(asked->body.find("уже прошёл"), std::string::npos) << asked->body;
    const std::string past = FormValue(asked->body, "past");
    // Sends back the value that the server gave when it asked about 09:00. With 09:01 that value
    // does not fit, so the server asks again and the deadline stays; with 09:00 it is taken.
    const auto confirmed = [&](const std::string& until) {
        return PostForm(*client_, "/teacher/deadline", {{"until", until}, {"csrf", csrf}, {"past", past}},
                        {{"Cookie", teacher}});
    };
    EXPECT_EQ(confirmed("2000-01-01 09:01")->status, 200) << "another past deadline is asked again";
    EXPECT_NE(client_->Get("/teacher", {{"Cookie", teacher}})->body.find("2099-12-25 14:30"),
              std::string::npos);
    EXPECT_EQ(confirmed("2000-01-01 09:00")->status, 303);
    EXPECT_NE(client_->Get("/teacher", {{"Cookie", teacher}})->body.find("2000-01-01 09:00"),
              std::string::npos);
    EXPECT_EQ(PostForm(*client_, "/teacher/deadline", {{"until", ""}}, {{"Cookie", teacher}})->status, 403)
        << "no form token";
    // An empty field with a valid token removes the deadline, and the page then says that none is
    // set.
    EXPECT_EQ(set("")->status, 303);
    EXPECT_NE(client_->Get("/teacher", {{"Cookie", teacher}})->body.find("<span id=\"deadline\">не задан"),
              std::string::npos);
    // A form's address opened in the browser (a refresh of a refused form's
    // page did so), or a page's sent a form: the page's own words, a way back.
    struct Wrong {
        const char* method;
        const char* path;
        const char* allow;
        const char* says;
        const char* back;
    };
    for (const Wrong& w : {Wrong{"GET", "/teacher/deadline", "POST", "принимает только форму", "/teacher"},
                           Wrong{"GET", "/me/answer", "POST", "принимает только форму", "/"},
                           Wrong{"POST", "/teacher", "GET, HEAD", "форм он не принимает", "/teacher"}}) {
        // The method is turned into a std::string because comparing two char pointers would
        // compare addresses and not the text.
        const auto answer = std::string(w.method) == "GET"
            ? client_->Get(w.path, {{"Cookie", teacher}})
            : PostForm(*client_, w.path, {}, {{"Cookie", teacher}});
        ASSERT_TRUE(answer) << w.path;
        EXPECT_EQ(answer->status, 405) << w.path;
        EXPECT_EQ(answer->get_header_value("Allow"), w.allow) << w.path;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8") << w.path;
        EXPECT_NE(answer->body.find(w.says), std::string::npos) << answer->body;
        EXPECT_NE(answer->body.find(std::string("<a href=\"") + w.back + "\" id=\"back\">Вернуться</a>"),
                  std::string::npos)
            << answer->body;
    }
    // This second server gets a database of its own, as the first still runs on the set's. Its
    // exit then comes from the unreadable date and not from a database in use.
    ServerProcess bad({"--set", ToolPath(set_.folder), "--listen", "127.0.0.1:0", "--db",
                       ToolPath(set_.folder.parent_path() / "other.sqlite"), "--until", "tomorrow"});
    EXPECT_EQ(bad.WaitForExit(), 1);
    EXPECT_NE(bad.Printed().find("--until wants a local date and time, YYYY-MM-DD HH:MM"), std::string::npos)
        << bad.Printed();
}

TEST_F(Lesson, TheTeacherSeesWhatEachAttemptTypedAndNobodyElseDoes)
{
    ASSERT_NO_FATAL_FAILURE(Serve());
    Student student(*client_, Row(0));
    ASSERT_TRUE(student.SignIn());
    // The answer is not used; the request is made so that the teacher's page has one download to
    // count.
    student.Get("/me/Tamrel1.zip");
    student.HandIn("<b>x</b>");
    // The two leading spaces are dropped before the answer is compared and stored: it counts as
    // right, and the page shows the password directly after the tag.
    student.HandIn("  " + Row(0).variant.password);
    const auto page = client_->Get("/teacher/student?number=01", {{"Cookie", TeacherCookie()}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<code>&lt;b&gt;x&lt;/b&gt;</code></td><td>неверно"), std::string::npos)
        << page->body;
    EXPECT_NE(page->body.find("<code>" + Row(0).variant.password + "</code></td><td>верно"),
              std::string::npos);
    EXPECT_NE(page->body.find("<p id=\"downloads\">скачано 1 раз: первый раз "), std::string::npos)
        << "the download is counted: " << page->body;
    // A student's session and no session at all are both refused with 403. Only the teacher learns
    // that number 99 does not exist, through 404.
    EXPECT_EQ(student.Get("/teacher/student?number=01")->status, 403) << "a student sees it";
    EXPECT_EQ(client_->Get("/teacher/student?number=01")->status, 403);
    EXPECT_EQ(client_->Get("/teacher/student?number=99", {{"Cookie", TeacherCookie()}})->status, 404);
}

TEST_F(Lesson, ASolvedPageSaysSoAndTakesNoMoreAttempts)
{
    ASSERT_NO_FATAL_FAILURE(Serve());
    Student student(*client_, Row(2));
    ASSERT_TRUE(student.SignIn());
    const auto first = student.Get("/me");
    EXPECT_NE(first->body.find("Что делать: 1) скачайте свою программу"), std::string::npos);
    // Kept from the page as it was before the solve, because the solved page has no form to take a
    // nonce from.
    const std::string spare = FormValue(first->body, "nonce");
    const auto solved = student.HandIn(Row(2).variant.password);
    ASSERT_NE(solved->body.find("Верно!"), std::string::npos);
    const auto reload = student.Get("/me");
    EXPECT_NE(reload->body.find("<p class=\"done\" id=\"done\">Решено: "), std::string::npos) << reload->body;
    EXPECT_EQ(reload->body.find("action=\"/me/answer\""), std::string::npos) << "the form is still there";
    // This acts as a second tab left open from before the solve. The server has to turn the answer
    // away by the state of the task and leave the count at 1.
    const auto later = student.HandIn("wrong", FormValue(first->body, "csrf"), spare);
    ASSERT_TRUE(later);
    EXPECT_NE(later->body.find("Задание уже решено"), std::string::npos) << later->body;
    EXPECT_NE(later->body.find("<dd id=\"attempts\">1</dd>"), std::string::npos) << "a later try was counted";
}

// A password handed in by another student marks its lender on the
// teacher's table and the detailed board, and still does after a restart
// on the same database.
TEST_F(Lesson, ALenderIsMarkedOnTheTableAndTheBoardAfterARestart)
{
    ASSERT_NO_FATAL_FAILURE(Serve());
    Student borrower(*client_, Row(0));
    ASSERT_TRUE(borrower.SignIn()) << borrower.Failure();
    // Row 0 hands in the password of row 1, so row 1 is the lender and its mark names number 01 as
    // the one who handed it in.
    ASSERT_TRUE(borrower.HandIn(Row(1).variant.password));
    const std::string lent = "его пароль сдал " + Row(0).variant.number;
    for (const char* when : {"while serving", "after a restart"}) {
        if (std::string(when) != "while serving") {
            // The first server has to be gone before the next one opens the same database. The
            // client is then made anew, since the port is chosen again.
            ASSERT_EQ(server_->StopCleanly(), 0);
            server_ = std::make_unique<ServerProcess>(
                std::vector<std::string>{"--set", ToolPath(set_.folder), "--listen", "127.0.0.1:0"});
            ASSERT_TRUE(server_->Started()) << server_->Printed();
            client_ = ClientFrom(server_->Output().port);
        }
        // Signed in inside the loop, so that after the restart the session is one of the new
        // server.
        const std::string teacher = TeacherCookie();
        ASSERT_FALSE(teacher.empty()) << when;
        for (const char* path : {"/teacher", "/teacher/board/detailed"}) {
            const auto page = client_->Get(path, {{"Cookie", teacher}});
            ASSERT_TRUE(page && page->status == 200) << when << " " << path;
            EXPECT_NE(page->body.find(lent), std::string::npos) << when << " " << path << ": " << page->body;
        }
    }
}

TEST_F(Lesson, CodesAreTakenInAnyCaseWithSpacesAndTheIdStaysInItsBox)
{
    ASSERT_NO_FATAL_FAILURE(Serve());
    const std::string& code = Row(0).variant.code;
    std::string typed;
    // A space goes before every third character except the first, and letters become small:
    // ABCDEFGHJ is typed as "abc def ghj". Digits stay as they are.
    for (std::size_t i = 0; i < code.size(); ++i) {
        typed += (i % 3 == 0 && i > 0 ? " " : "") + std::string(1, static_cast<char>(std::tolower(code[i])));
    }
    // The id is sent with a space on both sides, which the server has to drop as it does those
    // inside the code.
    EXPECT_EQ(SignIn(" s1 ", typed)->status, 303) << typed;
    const auto failed = SignIn("s2", "WRONG CODE");
    EXPECT_EQ(failed->status, 403);
    EXPECT_NE(failed->body.find("name=\"who\" type=\"text\" value=\"s2\""), std::string::npos)
        << failed->body;
}

TEST_F(Lesson, TimesAreInTheServersZoneWithItsName)
{
    // The variable is set before Serve() because the server inherits its environment when it
    // starts, and removed afterwards for this process. In this notation the sign is reversed:
    // MSK-3 is three hours ahead of UTC.
    setenv("TZ", "MSK-3", 1);
    ASSERT_NO_FATAL_FAILURE(Serve());
    unsetenv("TZ");
    Student student(*client_, Row(0));
    ASSERT_TRUE(student.SignIn());
    student.Get("/me/Tamrel1.zip");
    const auto page = student.Get("/me");
    std::smatch match;
    // The zone may be given by its name or as an offset, since both tell the student which time is
    // meant.
    ASSERT_TRUE(std::regex_search(page->body, match,
                                  std::regex(R"(<dd id="downloaded">([0-9: -]+) (MSK|UTC\+03:00)</dd>)")))
        << page->body;
    // Moscow's time (UTC+3) of now, to the minute.
    std::tm shown{};
    // Five fields must be read, down to the minute; seconds, if shown, are left out.
    ASSERT_EQ(std::sscanf(match[1].str().c_str(), "%d-%d-%d %d:%d", &shown.tm_year, &shown.tm_mon,
                          &shown.tm_mday, &shown.tm_hour, &shown.tm_min),
              5);
    // std::tm counts years from 1900 and months from 0, while the page shows them as people write
    // them.
    shown.tm_year -= 1900;
    shown.tm_mon -= 1;
    // timegm reads the fields as UTC, so three hours are taken off: 15:20 on the page is 12:20
    // UTC. mktime would bring in this machine's own zone.
    const std::time_t utc = timegm(&shown) - 3 * 3600;
    // Dropping the seconds can cost almost a minute and the test itself takes some time, so two
    // minutes are allowed. A wrong zone would be off by far more.
    EXPECT_LT(std::abs(std::difftime(utc, std::time(nullptr))), 120.0)
        << match[1] << " is not Moscow's time now";
}

}  // namespace
