// The class server over real HTTP on loopback, with a real SQLite file:
// the student's and the teacher's roads, what is refused, and how the
// server starts on a database that it must not use.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "class-server/core/access.h"
#include "class-server/system/store.h"
#include "class-server/system/zip_archive.h"
#include "class-set/core/class_set.h"
#include "class-set/core/key.h"
#include "class-set/core/plan.h"
#include "server_process.h"
#include "server_support.h"

namespace fs = std::filesystem;

namespace {

// A class list with names that HTML must not take as markup.
constexpr const char* ROSTER = "ФИО,Номер\n"
                               "<script>alert(1)</script> Иванов,s1\n"
                               "\"Петрова \"\"Аня\"\" & Co\",s2\n"
                               "Сидоров Пётр,s3\n";

// Gives each test a class set and a server process of its own, so that attempts, sessions and an
// opened scoreboard in one test cannot show in another. Set, server and client are made in that
// order, each from the one before.
class ServerTest : public testing::Test {
protected:
    // An ASSERT that fails here is fatal, and gtest then skips the test's body, so the tests may
    // use the server and the client without asking again whether the server started.
    void SetUp() override
    {
        // The running test's own name becomes the folder's name under WORK, so two tests of this
        // fixture do not share a set.
        set_ = MakeSet(testing::UnitTest::GetInstance()->current_test_info()->name(), ROSTER);
        // Port 0 lets the system choose a free port. The one it chose is known only once the
        // server has started, so the client below is made from Output().port after that check.
        server_ = std::make_unique<ServerProcess>(
            std::vector<std::string>{"--set", ToolPath(set_.folder), "--listen", "127.0.0.1:0"});
        ASSERT_TRUE(server_->Started()) << server_->Printed();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Output().port);
        client_->set_connection_timeout(5);
        client_->set_read_timeout(10);
    }

    // Signs in with the token that the server put out at its start. A 303 means success; with any
    // other status, or no answer at all, the result is an empty string, which a caller has to
    // check for itself.
    std::string TeacherCookie()
    {
        const auto result = PostForm(*client_, "/teacher/signin", {{"token", server_->Output().token}});
        return result && result->status == 303 ? CookieOf(result) : std::string();
    }

    // Members are destroyed in reverse order: the client first, then the server, then the set. The
    // Students of a test hold references to a row of set_ and to *client_, so they must not
    // outlive the fixture.
    ClassSet set_;
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<httplib::Client> client_;
};

// The program of a student's download, which holds it alone.
std::string Unzip(const std::string& archive)
{
    // A file too many or another name gives an empty string rather than an error. The callers
    // compare a hash of the result with the key's, so such an archive fails there.
    const auto files = Unzipped(archive);
    const auto program = files.find("Tamrel1.exe");
    return files.size() == 1 && program != files.end() ? program->second : std::string();
}

TEST_F(ServerTest, AStudentSignsInDownloadsAndHandsIn)
{
    // A reference, not a copy: Student keeps one to this row as well, so the key must not be
    // changed or moved while the student is in use.
    const KeyRow& row = set_.key[0];
    Student student(*client_, row);
    ASSERT_TRUE(student.SignIn());
    // A second sign-in by hand, because Student hands out its cookie but not the header's
    // attributes. HttpOnly keeps the cookie from scripts, and SameSite=Strict keeps the browser
    // from sending it with requests that other sites start.
    EXPECT_NE(PostForm(*client_, "/signin", {{"who", row.variant.id}, {"code", row.variant.code}})
                  ->get_header_value("Set-Cookie")
                  .find("; HttpOnly; SameSite=Strict"),
              std::string::npos);

    // Downloaded twice to compare the bytes: a time of packing written into the zip, for one,
    // could make the second differ from the first.
    const auto first = student.Get("/me/Tamrel1.zip");
    const auto second = student.Get("/me/Tamrel1.zip");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, second->body) << "the same bytes every time";
    EXPECT_EQ(Sha256Hex(Unzip(first->body)), row.sha256) << "the zip holds the student's own variant";
    // The expected zip is built here, by the same ZipOneFile, from the program in the set's
    // folder, so a difference in the archive itself shows even where the unpacked program is
    // right.
    EXPECT_EQ(first->body,
              ZipOneFile("Tamrel1.exe", ReadWholeFile(set_.folder / row.variant.number / "Tamrel1.exe")))
        << "the bytes that the server of this system makes";

    const auto wrong = student.HandIn("wrong");
    ASSERT_TRUE(wrong);
    EXPECT_NE(wrong->body.find("Неверно."), std::string::npos);
    // Blanks around a password do not make it wrong: two before and one after are sent here, and
    // the answer must still be the right one.
    const auto right = student.HandIn("  " + row.variant.password + " ");
    ASSERT_TRUE(right);
    EXPECT_NE(right->body.find("Верно! Пароль принят."), std::string::npos);
    // The wrong hand-in and the right one both count, which makes two.
    EXPECT_NE(right->body.find("<dd id=\"attempts\">2</dd>"), std::string::npos) << right->body;
    EXPECT_EQ(right->body.find("<dd id=\"downloaded\">ещё нет"), std::string::npos)
        << "the download is recorded";

    // The weights decide the language: here en-GB has the full weight and en 0.9 against 0.5 for
    // ru, so the page is English. In the request below ru has the full weight and en 0.5, so it is
    // Russian.
    const auto english = client_->Get("/", {{"Accept-Language", "en-GB,en;q=0.9,ru;q=0.5"}});
    EXPECT_NE(english->body.find("Student sign-in"), std::string::npos);
    EXPECT_NE(client_->Get("/", {{"Accept-Language", "ru,en;q=0.5"}})->body.find("Вход для ученика"),
              std::string::npos);
}

TEST_F(ServerTest, TheTeacherSeesWhoHasSolvedIt)
{
    // The three students of ROSTER end in three states: 02 solves it, 03 tries once and fails, and
    // 01 never signs in. The grades table below has one line for each state.
    Student solver(*client_, set_.key[1]);
    ASSERT_TRUE(solver.SignIn());
    solver.Get("/me/Tamrel1.zip");
    solver.HandIn(set_.key[1].variant.password);
    Student trier(*client_, set_.key[2]);
    ASSERT_TRUE(trier.SignIn());
    trier.HandIn("nope1");

    const std::string teacher = TeacherCookie();
    ASSERT_FALSE(teacher.empty());
    const auto table = client_->Get("/teacher", {{"Cookie", teacher}});
    // The row is looked for with its classes and its number together, so that the mark of a solved
    // row has to stand on student 02 and not on another one.
    EXPECT_NE(table->body.find("<tr class=\"st-solved solved\"><td>02</td>"), std::string::npos)
        << table->body;
    const auto csv = client_->Get("/teacher/grades.csv", {{"Cookie", teacher}});
    // The time of solving cannot be known beforehand, so it is cut out of the answer: group 2 is
    // the 19 characters of date and time in the line of 02. Where the pattern does not match,
    // regex_replace gives back the whole text, and the comparison below fails.
    const std::string solvedAt = std::regex_replace(
        csv->body, std::regex("(.|\n)*\n02,[^\n]*,100,1,([0-9: -]{19}),,none,\n(.|\n)*"), "$2");
    // The whole file is compared, from the UTF-8 byte order mark at its start. The name with
    // quotes is quoted and its quotes doubled, while the name with a tag stands as it is: a CSV
    // needs no HTML escapes.
    EXPECT_EQ(csv->body,
              "\xEF\xBB\xBFnumber,student,id,result,grade,attempts,solved_at,borrowed,report,report_at\n"
              "01,<script>alert(1)</script> Иванов,s1,no answer,0,0,,,none,\n"
              "02,\"Петрова \"\"Аня\"\" & Co\",s2,solved,100,1," +
                  solvedAt +
                  ",,none,\n"
                  "03,Сидоров Пётр,s3,wrong,0,1,,,none,\n");
    const auto workbook = client_->Get("/teacher/grades.xlsx", {{"Cookie", teacher}});
    ASSERT_TRUE(workbook);
    EXPECT_EQ(workbook->status, 200);
    EXPECT_EQ(workbook->get_header_value("Content-Disposition"), "attachment; filename=\"grades.xlsx\"");
    // These four bytes open the first entry of a zip, which is what an xlsx file is.
    EXPECT_TRUE(workbook->body.starts_with("PK\x03\x04")) << "not a workbook (a zip)";
    // Sent with the student's cookie: being signed in is not enough, the session must be the
    // teacher's.
    EXPECT_EQ(solver.Get("/teacher/grades.xlsx")->status, 403);
    const auto slips = client_->Get("/teacher/slips", {{"Cookie", teacher}});
    for (const KeyRow& row : set_.key) {
        // The slips show a code in its printed form, so the key's code goes through CodeForPrint
        // before it is looked for.
        EXPECT_NE(slips->body.find(CodeForPrint(row.variant.code)), std::string::npos)
            << "a slip for " << row.variant.number;
    }

    // The scoreboard is closed until the teacher opens it. It is asked for without a cookie both
    // here and after the opening, so what it shows is there for anyone.
    EXPECT_NE(client_->Get("/scoreboard")->body.find("Табло закрыто."), std::string::npos);
    const std::string csrf = FormValue(table->body, "csrf");
    // The teacher's cookie alone does not open the scoreboard. The form must also bring the csrf
    // value from the teacher's page, which another site's page cannot read.
    EXPECT_EQ(PostForm(*client_, "/teacher/scoreboard", {{"open", "1"}}, {{"Cookie", teacher}})->status, 403)
        << "no form token";
    EXPECT_EQ(
        PostForm(*client_, "/teacher/scoreboard", {{"open", "1"}, {"csrf", csrf}}, {{"Cookie", teacher}})
            ->status,
        303);
    const auto board = client_->Get("/scoreboard");
    EXPECT_NE(board->body.find("<div class=\"tile st-solved\"><b>02</b>"), std::string::npos) << board->body;
    for (const KeyRow& row : set_.key) {
        EXPECT_EQ(board->body.find("Сидоров"), std::string::npos)
            << "the scoreboard shows numbers, never names";
        // A student's id counts as a name here: the board may show 02 but not s2.
        EXPECT_EQ(board->body.find(row.variant.id), std::string::npos);
    }
}

TEST_F(ServerTest, NoStudentPageWithoutTheRightCode)
{
    const KeyRow& row = set_.key[0];
    struct Case {
        const char* name;
        httplib::Params form;
    };
    // Each case spoils one thing about a good sign-in. The longer code shows that the whole code
    // is compared and not its beginning, and another student's code shows that a code is good only
    // together with its own id.
    const std::vector<Case> cases = {
        {"wrong code", {{"who", row.variant.id}, {"code", "WRONGCOD"}}},
        {"another's code", {{"who", row.variant.id}, {"code", set_.key[1].variant.code}}},
        {"code with a letter more", {{"who", row.variant.id}, {"code", row.variant.code + "x"}}},
        {"empty code", {{"who", row.variant.id}, {"code", ""}}},
        {"unknown student", {{"who", "nobody"}, {"code", row.variant.code}}},
        {"no fields", {}},
        {"an SQL-looking id", {{"who", "' OR 1=1 --"}, {"code", row.variant.code}}},
    };
    for (const Case& c : cases) {
        const auto result = PostForm(*client_, "/signin", c.form);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, 403) << c.name;
        // A refusal must not set a cookie either, since a session begun here would make the status
        // meaningless.
        EXPECT_TRUE(result->get_header_value("Set-Cookie").empty()) << c.name;
    }
    // Without a session the page sends the visitor on with a 303, while the download is refused
    // outright. The client does not follow redirects unless told to, so the 303 itself is seen.
    EXPECT_EQ(client_->Get("/me")->status, 303);
    EXPECT_EQ(client_->Get("/me/Tamrel1.zip")->status, 403);
    // A cookie of the other role, its name's course suffix kept: "tamrel_teacher_…=…".
    const auto asRole = [](const std::string& cookie, const std::string& role) {
        // The search starts at index 7, behind the first underscore, and so finds the one after
        // the role. From "tamrel_teacher_ab=xx" it keeps "_ab=xx", and with the role
        // "tamrel_student" the result is "tamrel_student_ab=xx".
        return role + cookie.substr(cookie.find('_', std::string("tamrel_").size()));
    };
    const std::string teacher = TeacherCookie();
    // The value of a live teacher's session under the student's cookie name. The next request
    // swaps that value for a made-up one; further down it is sent as it is, to show that the
    // session's own role decides and not the cookie's name.
    const std::string forged = asRole(teacher, "tamrel_student");
    EXPECT_EQ(
        client_
            ->Get("/me/Tamrel1.zip", {{"Cookie", forged.substr(0, forged.find('=')) + "=0123456789abcdef"}})
            ->status,
        403);
    // Even the right password is refused when no session says whose it is.
    EXPECT_EQ(PostForm(*client_, "/me/answer", {{"password", row.variant.password}, {"nonce", "n"}})->status,
              403);
    // A teacher's session is not a student's, and the other way round.
    EXPECT_EQ(client_->Get("/me/Tamrel1.zip", {{"Cookie", forged}})->status, 403);
    Student student(*client_, row);
    ASSERT_TRUE(student.SignIn());
    EXPECT_EQ(
        client_->Get("/teacher/grades.csv", {{"Cookie", asRole(student.CookieHeader(), "tamrel_teacher")}})
            ->status,
        403);
    EXPECT_EQ(PostForm(*client_, "/teacher/signin", {{"token", "0000"}})->status, 403);
    EXPECT_EQ(client_->Get("/teacher/slips")->status, 403);
}

TEST_F(ServerTest, HandInsAreLimitedProtectedAndCountedOnce)
{
    const KeyRow& row = set_.key[0];
    Student student(*client_, row);
    ASSERT_TRUE(student.SignIn());
    const auto page = student.Get("/me");
    // The form's two values are taken out by hand, so that the requests below can spoil one of
    // them at a time and leave the other right.
    const std::string csrf = FormValue(page->body, "csrf");
    const std::string nonce = FormValue(page->body, "nonce");
    EXPECT_NE(page->body.find("Осталось сейчас: 5"), std::string::npos);

    // This hand-in and the three refused ones after it bring the right password, so only the form
    // can be the reason for the 403. None of them may count: the count below starts at one.
    EXPECT_EQ(student.HandIn(row.variant.password, "", nonce)->status, 403) << "no form token";
    std::string wrongCsrf = csrf;
    wrongCsrf[0] = wrongCsrf[0] == '0' ? '1' : '0';  // "00" + the rest is the right one in 1 of 256
    EXPECT_EQ(student.HandIn(row.variant.password, wrongCsrf, nonce)->status, 403) << "a wrong form token";
    // Token and nonce are both right here; the Origin header alone, naming another site, has the
    // form refused.
    EXPECT_EQ(student.HandIn(row.variant.password, csrf, nonce, {{"Origin", "http://evil.example"}})->status,
              403)
        << "another site's form";
    EXPECT_EQ(student.HandIn(row.variant.password, csrf, "")->status, 403) << "no nonce";

    // The same nonce goes out twice. The first use is recorded, the second is answered with a
    // notice and leaves the count at 1, so a double click costs the student no attempt.
    const auto first = student.HandIn("bad01", csrf, nonce);
    const auto again = student.HandIn("bad01", csrf, nonce);
    EXPECT_NE(again->body.find("Эта форма уже была отправлена."), std::string::npos) << "the same form twice";
    EXPECT_NE(again->body.find("<dd id=\"attempts\">1</dd>"), std::string::npos);
    // Four more wrong ones, each with the form of a fresh page. Together with bad01 they make the
    // five that the page offered at the start.
    for (int i = 2; i <= 5; ++i) {
        EXPECT_EQ(student.HandIn("bad0" + std::to_string(i))->status, 200);
    }
    // The right password this time: the limit holds it back all the same, so the answer does not
    // give away that it was right.
    const auto limited = student.HandIn(row.variant.password);
    EXPECT_EQ(limited->status, 429) << "a sixth attempt within the minute";
    std::smatch wait;
    ASSERT_TRUE(std::regex_search(limited->body, wait,
                                  std::regex("Слишком много неверных попыток: подождите ([0-9]+) с.")))
        << limited->body;
    // The wait runs from the first wrong attempt, made moments ago. If the attempts took 2
    // seconds, about 58 remain; the lower bound of 55 leaves a slow machine some room.
    EXPECT_TRUE(std::stoi(wait[1]) >= 55 && std::stoi(wait[1]) <= 60)
        << "the wait is the minute's rest: " << wait[1];
    // The attempt that was held back is not added to the five.
    EXPECT_NE(limited->body.find("<dd id=\"attempts\">5</dd>"), std::string::npos);
    const auto record =
        client_->Get("/teacher/student?number=" + row.variant.number, {{"Cookie", TeacherCookie()}});
    ASSERT_TRUE(record);
    EXPECT_NE(record->body.find("Верный пароль, задержанный лимитом"), std::string::npos)
        << "the teacher is not told that the student had it: " << record->body;
    EXPECT_EQ(record->body.find("class=\"solved\""), std::string::npos) << "a held one counted as a solve";

    // The refused page carries a form too, and Student has kept its nonce. It serves both requests
    // below, since the first is turned away for its size.
    const std::string fresh = student.NextNonce();
    const std::string big(10000, 'x');
    // Two limits are told apart: a body of over 10000 bytes is refused as a whole with 413, while
    // a field of 300 characters passes that limit and gets the answer of an ordinary attempt
    // within the minute, 429.
    EXPECT_EQ(student.HandIn(big, csrf, fresh)->status, 413) << "a request over the limit";
    EXPECT_EQ(student.HandIn(std::string(300, 'y'), csrf, fresh)->status, 429)
        << "a field over the limit is empty";
}

TEST_F(ServerTest, NothingSecretIsServedAndEveryValueIsEscaped)
{
    // The set's folder holds the key, the secret and the programs, so each is asked for by name,
    // through parent folders and with the dots and slashes percent-encoded (%2e is a dot, %2f a
    // slash). The answer is a plain 404, which does not tell whether such a file exists.
    for (const char* path :
         {"/answers.csv", "/set/answers.csv", "/../answers.csv", "/%2e%2e/answers.csv", "/01/Tamrel1.exe",
          "/me/../answers.csv", "/me/%2e%2e%2fanswers.csv", "/style.css/../x", "/teacher/../../etc/passwd",
          "/answers.secret", "/../answers.secret", "/me/%2e%2e%2fanswers.secret"}) {
        const auto result = client_->Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
    }
    Student student(*client_, set_.key[0]);
    ASSERT_TRUE(student.SignIn());
    // Collects what a signed-in student gets to read, so that the searches below run over all of
    // it at once. The teacher's page is kept apart, because the searches for passwords and codes
    // are meant for the student's pages.
    std::string seen;
    for (const char* path : {"/", "/me", "/scoreboard", "/style.css"}) {
        const auto result = student.Get(path);
        ASSERT_TRUE(result) << path;
        seen += result->body;
        EXPECT_EQ(
            result->get_header_value("Content-Security-Policy"),
            "default-src 'none'; style-src 'self'; img-src 'self'; script-src 'self'; connect-src 'self'; "
            "form-action 'self'; frame-ancestors 'none'; base-uri 'none'")
            << path;
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    }
    seen += student.HandIn("wrong")->body;
    // The whole key is searched for, not just this student's row: neither their own password and
    // code nor another's may appear.
    for (const KeyRow& row : set_.key) {
        EXPECT_EQ(seen.find(row.variant.password), std::string::npos) << "a password reached a student";
        EXPECT_EQ(seen.find(row.variant.code), std::string::npos) << "an access code reached a student";
    }
    EXPECT_EQ(seen.find("<script>"), std::string::npos);
    // The name must be there in its escaped form. Without this, a page that left the name out
    // would pass the search for the raw tag above.
    EXPECT_NE(seen.find("&lt;script&gt;alert(1)&lt;/script&gt; Иванов"), std::string::npos);
    const std::string teacher = client_->Get("/teacher", {{"Cookie", TeacherCookie()}})->body;
    EXPECT_NE(teacher.find("Петрова &quot;Аня&quot; &amp; Co"), std::string::npos);
    EXPECT_EQ(teacher.find("<script>"), std::string::npos);
    // Only the first SECRET_DIGITS characters are looked for; with whatever else the file holds
    // behind them, the search could miss a secret that did reach a page.
    const std::string secret = ReadWholeFile(set_.folder / SECRET_FILE).substr(0, SECRET_DIGITS);
    EXPECT_EQ((seen + teacher).find(secret), std::string::npos) << "the set's secret reached a page";
}

// A page names its style sheet by the sheet's own hash, which a browser
// keeps for ever: loading a page is one request. The old address and an
// outdated version still serve the sheet, kept by nobody, as is every
// other answer.
TEST_F(ServerTest, TheStyleSheetIsKeptAtTheAddressOfItsVersion)
{
    const auto page = client_->Get("/");
    ASSERT_TRUE(page && page->status == 200) << "the sign-in page";
    const std::string link = "<link rel=\"stylesheet\" href=\"";
    const std::size_t from = page->body.find(link);
    ASSERT_NE(from, std::string::npos) << page->body;
    const std::size_t start = from + link.size();
    // The address runs from behind the opening quote of href to the next quote, so it is taken
    // just as a browser would ask for it.
    const std::string url = page->body.substr(start, page->body.find('"', start) - start);
    const std::string prefix = "/style.css?v=";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    const auto sheet = client_->Get(url);
    ASSERT_TRUE(sheet && sheet->status == 200) << url;
    // The version is the first 16 hex digits of the SHA-256 of the sheet. A changed sheet thus
    // gets a new address, which is what allows the old one to be kept for a year as immutable.
    EXPECT_EQ(url.substr(prefix.size()), Sha256Hex(sheet->body).substr(0, 16))
        << "not the sheet's own version";
    // get_header_value gives the first header of that name, so a second and contradicting
    // Cache-Control would go unseen without this count.
    EXPECT_EQ(sheet->get_header_value_count("Cache-Control"), 1U);
    EXPECT_EQ(sheet->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(sheet->get_header_value("Content-Security-Policy"),
              page->get_header_value("Content-Security-Policy"));
    EXPECT_FALSE(page->get_header_value("Content-Security-Policy").empty());
    // One address has no version and the other a version of the right length that is not the
    // sheet's. Both must give the present sheet but not let it be kept, or a browser could hold on
    // to it under an address that does not change with it.
    for (const std::string path : {"/style.css", "/style.css?v=0123456789abcdef"}) {
        const auto other = client_->Get(path);
        ASSERT_TRUE(other && other->status == 200) << path;
        EXPECT_EQ(other->body, sheet->body) << path;
        EXPECT_EQ(other->get_header_value("Cache-Control"), "no-store") << path;
    }
    // These differ in status, from a page to an unknown address and a teacher's page without a
    // session, so only the header is compared.
    for (const char* path : {"/", "/scoreboard", "/join", "/nowhere", "/teacher"}) {
        const auto other = client_->Get(path);
        ASSERT_TRUE(other) << path;
        EXPECT_EQ(other->get_header_value_count("Cache-Control"), 1U) << path;
        EXPECT_EQ(other->get_header_value("Cache-Control"), "no-store") << path;
    }
}

// One database that the server must refuse: prepare makes the file at the path it is given, and
// message is a part of what the server must print about it.
struct Refusal {
    const char* name;
    std::function<void(const fs::path& db)> prepare;
    std::string message;
};

// From `from` (any 127.0.0.N): two hundred students come from two hundred
// machines, each within its own rate of requests.
std::unique_ptr<httplib::Client> ClientFor(int port, const std::string& from = "127.0.0.1")
{
    // Without keep-alive each request opens a connection of its own, so a client here does not
    // hold one open between its requests.
    auto client = ClientFrom(port, from);
    client->set_keep_alive(false);
    client->set_connection_timeout(10);
    client->set_read_timeout(30);
    return client;
}

std::string FileHash(const fs::path& path)
{
    // A missing file gets a word that no hash can equal, so a file that appears or vanishes
    // between two calls counts as a change.
    return fs::exists(path) ? Sha256Hex(ReadWholeFile(path)) : "none";
}

// For each case the old file is removed, a new one prepared and hashed, and the server started on
// it. The server must exit with 1, name the reason and leave the bytes as they were, since the
// file may be somebody else's.
TEST(ServerStart, ADatabaseItMustNotUseIsRefusedAndLeftAlone)
{
    const ClassSet set = MakeSet("refusals", ROSTER);
    const ClassSet other = MakeSet("another-set", "", 2);
    const std::vector<Refusal> cases = {
        {"not a database", [](const fs::path& db) { std::ofstream(db) << std::string(4096, 'Z'); },
         "is not a usable database"},
        {"a database whose pages are damaged",
         [](const fs::path& db) {
             sqlite3* raw = nullptr;
             sqlite3_open(db.c_str(), &raw);
             sqlite3_exec(raw, "CREATE TABLE t(x); INSERT INTO t VALUES (randomblob(100000));", nullptr,
                          nullptr, nullptr);
             sqlite3_close(raw);
             // Opened for reading and writing, which does not cut the file. With pages of 4096
             // bytes, the damage runs from offset 4106 to 7106, inside the second page, so the
             // header on the first page stays good and the fault shows only when the pages are
             // checked.
             std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(4096 + 10);
             file << std::string(3000, '\xFF');
         },
         "is not a usable database"},
        {"another schema version",
         [](const fs::path& db) {
             sqlite3* raw = nullptr;
             sqlite3_open(db.c_str(), &raw);
             // One above the server's own version, so the case stays right when SCHEMA_VERSION
             // grows.
             const std::string later = "CREATE TABLE meta(name, value); PRAGMA user_version = " +
                 std::to_string(SCHEMA_VERSION + 1);
             sqlite3_exec(raw, later.c_str(), nullptr, nullptr, nullptr);
             sqlite3_close(raw);
         },
         "has schema version " + std::to_string(SCHEMA_VERSION + 1) + "; this server uses " +
             std::to_string(SCHEMA_VERSION)},
        {"another program's tables",
         [](const fs::path& db) {
             sqlite3* raw = nullptr;
             sqlite3_open(db.c_str(), &raw);
             sqlite3_exec(raw, "CREATE TABLE accounts(x)", nullptr, nullptr, nullptr);
             sqlite3_close(raw);
         },
         "holds tables of another program"},
        {"the results of another set",
         [&other](const fs::path& db) {
             // A real server run on the other set makes the database here, so it is complete and
             // undamaged and differs only in whose results it holds.
             ServerProcess first(
                 {"--set", ToolPath(other.folder), "--listen", "127.0.0.1:0", "--db", ToolPath(db)});
             first.StopCleanly();
         },
         "holds the results of another class set"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path db = fs::path(WORK) / "refusals" / "results.sqlite";
        fs::remove(db);
        c.prepare(db);
        // Taken before the server starts, like the look for a log in the next line: both tell what
        // was there already from what the server did.
        const std::string before = FileHash(db);
        const bool logged = fs::exists(db.string() + "-wal");
        ServerProcess server(
            {"--set", ToolPath(set.folder), "--listen", "127.0.0.1:0", "--db", ToolPath(db)});
        EXPECT_FALSE(server.Started());
        EXPECT_EQ(server.WaitForExit(), 1);
        EXPECT_NE(server.Printed().find(c.message), std::string::npos) << server.Printed();
        EXPECT_EQ(FileHash(db), before) << "the file was changed";
        // Looking into a database in WAL mode makes SQLite's empty side
        // files; any other file gets none.
        EXPECT_TRUE(logged || c.message == std::string("holds the results of another class set") ||
                    !fs::exists(db.string() + "-wal"))
            << "a log was made beside it";
    }
}

// A program changed between two starts is found at the second, however
// its file was changed: the start hashes again what is not as it was.
TEST(ServerStart, AProgramChangedSinceTheLastStartIsRefused)
{
    const ClassSet set = MakeSet("changed-program", ROSTER);
    const fs::path db = fs::path(WORK) / "changed-program" / "results.sqlite";
    const std::vector<std::string> serve = {"--set", ToolPath(set.folder), "--listen", "127.0.0.1:0",
                                            "--db",  ToolPath(db)};
    {
        // The first run has to end before the program is changed, and the block also destroys its
        // process object. The second start then meets a database that already knows the program as
        // it was.
        ServerProcess first(serve);
        ASSERT_TRUE(first.Started()) << first.Printed();
        first.StopCleanly();
    }
    const fs::path program = set.folder / "02" / "Tamrel1.exe";
    std::string bytes = ReadWholeFile(program);
    // Flips one bit in the middle byte. The size stays the same, so a check by size alone would
    // miss the change.
    bytes[bytes.size() / 2] ^= 1;  // the same size
    // In another second than the old file's: the Windows server reads a
    // file's time to the second, and a set is not changed within the second
    // it was made.
    const auto second_of = [&program] {
        return std::chrono::floor<std::chrono::seconds>(fs::last_write_time(program));
    };
    const auto made = second_of();
    // Writes the same bytes again about every 100 ms until the file's time falls in another
    // second. Thirty tries make about three seconds, where one second is enough as a rule.
    for (int tries = 0; tries < 30; ++tries) {
        WriteWholeFile(program, bytes);
        if (second_of() != made) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(second_of(), made) << "the program's time never left the second it was made in";
    ServerProcess second(serve);
    EXPECT_FALSE(second.Started());
    EXPECT_EQ(second.WaitForExit(), 1);
    EXPECT_NE(second.Printed().find("is not the program that the key lists for 02"), std::string::npos)
        << second.Printed();
}

// A database as the first version of the server left it: its results are
// kept, and it is brought up to date.
TEST(ServerStart, ADatabaseOfTheFirstVersionIsTakenUp)
{
    const ClassSet set = MakeSet("first-version", ROSTER);
    const fs::path db = fs::path(WORK) / "first-version" / "results.sqlite";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    // The first version's name for a set was the hash of answers.csv. It is worked out from the
    // real file, since the server must recognise the database as this set's before it takes it up.
    const std::string setId = Sha256Hex(ReadWholeFile(set.folder / "answers.csv"));
    // The old tables are written out in full rather than made by the server's code, so they stay
    // as they were when that code moves on. They hold one right attempt of student 02 and one
    // session without a number, which is a teacher's.
    const std::string schema =
        "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE downloads(id INTEGER PRIMARY KEY, number TEXT NOT NULL, at INTEGER NOT NULL);"
        "CREATE INDEX downloads_by_student ON downloads(number, at);"
        "CREATE TABLE attempts(id INTEGER PRIMARY KEY, number TEXT NOT NULL, at INTEGER NOT NULL,"
        "  correct INTEGER NOT NULL, nonce TEXT NOT NULL UNIQUE);"
        "CREATE INDEX attempts_by_student ON attempts(number, correct, at);"
        "CREATE TABLE sessions(token_hash TEXT PRIMARY KEY, number TEXT NOT NULL, csrf TEXT NOT NULL,"
        "  created INTEGER NOT NULL);"
        "INSERT INTO meta VALUES ('set', '" +
        setId +
        "'), ('scoreboard', '0');"
        "INSERT INTO attempts(number, at, correct, nonce) VALUES ('02', 1798000000, 1, 'old-1');"
        "INSERT INTO sessions VALUES ('hash', '', 'csrf', 1798000000);"
        "PRAGMA user_version = 1;";
    ASSERT_EQ(sqlite3_exec(raw, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    ServerProcess server({"--set", set.folder.string(), "--listen", "127.0.0.1:0", "--db", db.string()});
    ASSERT_TRUE(server.Started()) << server.Printed();
    const auto client = ClientFor(server.Output().port);
    const auto teacher = PostForm(*client, "/teacher/signin", {{"token", server.Output().token}});
    ASSERT_TRUE(teacher && teacher->status == 303);
    const auto csv = client->Get("/teacher/grades.csv", {{"Cookie", CookieOf(teacher)}});
    ASSERT_TRUE(csv);
    EXPECT_NE(csv->body.find("\n02,"), std::string::npos) << csv->body;
    // The time 1798000000 falls late in December. The text looked for stops before the day's last
    // digit, so a time zone that shifts the day by one still matches.
    EXPECT_NE(csv->body.find("Co\",s2,solved,100,1,2026-12-2"), std::string::npos) << csv->body;
    EXPECT_EQ(server.StopCleanly(), 0);
    EXPECT_EQ(CountRows(db, "PRAGMA user_version"), SCHEMA_VERSION);
    // The old table has none of these three columns. The row must be there with the empty values
    // that stand for nothing known, neither lost nor doubled.
    EXPECT_EQ(CountRows(db, "SELECT count(*) FROM attempts WHERE typed = '' AND late = 0 AND borrowed = ''"),
              1);
    EXPECT_EQ(CountRows(db, "SELECT count(*) FROM sessions"), 0) << "a teacher's session outlived its server";

    // Once taken up, it is the set's under the name that survives new codes and students.
    ServerProcess again({"--set", set.folder.string(), "--listen", "127.0.0.1:0", "--db", db.string()});
    EXPECT_TRUE(again.Started()) << again.Printed();
}

TEST(ServerStart, ALockedDatabaseAndABusyPortAreRefused)
{
    const ClassSet set = MakeSet("locked", ROSTER);
    const fs::path db = fs::path(WORK) / "locked" / "results.sqlite";
    ServerProcess first({"--set", ToolPath(set.folder), "--listen", "127.0.0.1:0", "--db", ToolPath(db)});
    ASSERT_TRUE(first.Started()) << first.Printed();
    // This server also asks for port 0, so the port cannot be what stops it; the database that the
    // first one holds is the only thing they share.
    ServerProcess second({"--set", ToolPath(set.folder), "--listen", "127.0.0.1:0", "--db", ToolPath(db)});
    EXPECT_EQ(second.WaitForExit(), 1);
    EXPECT_NE(second.Printed().find("is locked: another server"), std::string::npos) << second.Printed();

    const std::string taken = "127.0.0.1:" + std::to_string(first.Output().port);
    // The other way round: the first server's port, but a database of its own, so the lock cannot
    // be the reason.
    ServerProcess third({"--set", ToolPath(set.folder), "--listen", taken, "--db", ToolPath(db) + "-other"});
    EXPECT_EQ(third.WaitForExit(), 1);
    EXPECT_NE(third.Printed().find("the port " + std::to_string(first.Output().port) + " is in use"),
              std::string::npos)
        << third.Printed();
    // A name without a port, to see that a wrong --listen is explained and not guessed at.
    ServerProcess bad({"--set", ToolPath(set.folder), "--listen", "localhost"});
    EXPECT_EQ(bad.WaitForExit(), 1);
    EXPECT_NE(bad.Printed().find("--listen wants ADDRESS:PORT"), std::string::npos) << bad.Printed();
    EXPECT_EQ(first.StopCleanly(), 0) << "SIGTERM (Ctrl+C on Windows) ends the server cleanly";
}

constexpr int STUDENTS = 200;
// The same number as an unsigned one, for sums with the size of a container.
constexpr std::size_t STUDENT_COUNT = STUDENTS;

// Each student in a thread of its own, all let go at once.
void Simultaneously(const std::function<void(int)>& student)
{
    // Threads made early wait for this flag, or the first students would be done before the last
    // had started. The threads refer to it and to `student`, which the joins below keep alive long
    // enough.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < STUDENTS; ++i) {
        threads.emplace_back([&, i] {
            while (!go) {
                std::this_thread::yield();
            }
            student(i);
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
}

TEST(ServerLoad, TwoHundredStudentsAtOnce)
{
    const ClassSet set = MakeSet("load", "", STUDENTS);
    const fs::path db = fs::path(WORK) / "load" / "results.sqlite";
    ServerProcess server({"--set", ToolPath(set.folder), "--listen", "127.0.0.1:0", "--db", ToolPath(db)});
    ASSERT_TRUE(server.Started()) << server.Printed();
    std::atomic<int> done{0};
    std::mutex mutex;
    std::vector<std::string> problems;
    // Failures are gathered under the mutex and judged after the threads have ended, so one
    // student's trouble neither stops the others nor mixes with their messages. A student who
    // fails returns early and is missing from `done`.
    Simultaneously([&](int i) {
        const KeyRow& row = set.key[static_cast<std::size_t>(i)];
        const auto client = ClientFor(server.Output().port, "127.0.0." + std::to_string(2 + i));
        Student student(*client, row);
        const auto problem = [&](const std::string& what) {
            const std::lock_guard lock(mutex);
            problems.push_back(row.variant.number + ": " + what);
        };
        if (!student.SignIn()) {
            return problem("sign-in failed: " + student.Failure());
        }
        const auto zip = student.Get("/me/Tamrel1.zip");
        if (!zip || Sha256Hex(Unzip(zip->body)) != row.sha256) {
            return problem("the download is not the student's variant");
        }
        // One wrong and one right hand-in for each student: 400 attempts in the database, 200 of
        // them correct.
        const auto wrong = student.HandIn("wrong");
        const auto right = student.HandIn(row.variant.password);
        if (!wrong || wrong->body.find("Неверно.") == std::string::npos || !right ||
            right->body.find("Верно!") == std::string::npos) {
            return problem("a hand-in was not answered as it should be");
        }
        ++done;
    });
    EXPECT_TRUE(problems.empty()) << problems.size() << " students failed, the first: " << problems.front();
    EXPECT_EQ(done, STUDENTS);
    // Stopped before the rows are counted, so the counts are of what the server left in the file.
    EXPECT_EQ(server.StopCleanly(), 0);
    EXPECT_EQ(CountRows(db, "SELECT count(*) FROM attempts"), 2 * STUDENTS);
    EXPECT_EQ(CountRows(db, "SELECT count(*) FROM attempts WHERE correct"), STUDENTS);
    // Counted by student and not by row, so the check is that nobody's download went unrecorded.
    EXPECT_EQ(CountRows(db, "SELECT count(DISTINCT number) FROM downloads"), STUDENTS);
    std::printf("load: %d students signed in, downloaded and handed in twice, all at once\n", done.load());
}

TEST(ServerLoad, KilledInTheMiddleNothingAnsweredIsLostOrDoubled)
{
    const ClassSet set = MakeSet("kill", "", STUDENTS);
    const fs::path db = fs::path(WORK) / "kill" / "results.sqlite";
    auto server = std::make_unique<ServerProcess>(std::vector<std::string>{
        "--set", ToolPath(set.folder), "--listen", "127.0.0.1:0", "--db", ToolPath(db)});
    ASSERT_TRUE(server->Started()) << server->Printed();
    // Read once before the kill, so the students' threads need not ask the process object while
    // the killer's thread ends it.
    const int port = server->Output().port;

    std::mutex mutex;
    // The nonces of the hand-ins whose answer reached the student. This is the promise to be
    // checked: what was answered must be in the database after the kill.
    std::set<std::string> answered;
    std::atomic<int> sent{0};
    std::atomic<bool> killed{false};
    std::atomic<int> killStatus{0};
    // Kills the server after 600 hand-ins, three for each student on average, while many still
    // have some to send. If the load never gets there, 2000 waits of 5 ms end the loop after some
    // ten seconds.
    std::thread killer([&] {
        // Once the load is well under way; bounded either way.
        for (int i = 0; i < 2000 && sent < STUDENTS * 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The flag is set only after the kill, so the students go on sending right up to it and
        // some requests are cut off on their way.
        killStatus = server->Kill();
        killed = true;
    });
    Simultaneously([&](int i) {
        const KeyRow& row = set.key[static_cast<std::size_t>(i)];
        const auto client = ClientFor(port, "127.0.0." + std::to_string(2 + i));  // a machine each
        Student student(*client, row);
        if (!student.SignIn()) {
            return;
        }
        // Student keeps the form of this page, which gives the loop below its first nonce.
        student.Get("/me");
        // As many as are recorded in a minute: the wrong ones the limit
        // allows, then the right one. Each answer page carries the next
        // form, with a nonce of its own.
        for (int n = 0; n <= WRONG_ATTEMPTS_PER_MINUTE && !killed && !student.NextNonce().empty(); ++n) {
            // A copy, because NextNonce returns a reference to what the answer page will
            // overwrite. Without it the next form's nonce would be noted as answered.
            const std::string nonce = student.NextNonce();
            const bool right = n == WRONG_ATTEMPTS_PER_MINUTE;
            // Counted before the request goes out, so that hand-ins which never get an answer are
            // in the number too.
            ++sent;
            const auto result =
                student.HandInNext(right ? row.variant.password : "wrong" + std::to_string(n));
            // No answer means that the connection broke. Stopping here leaves at most one hand-in
            // of each student in doubt, and the upper bound on the rows below rests on that.
            if (!result) {
                break;
            }
            // Only a page that says how the attempt came out counts as answered; a refusal or
            // another page promises no row.
            if (result->status == 200 &&
                result->body.find(right ? "Верно!" : "Неверно.") != std::string::npos) {
                const std::lock_guard lock(mutex);
                answered.insert(nonce);
            }
        }
    });
    killer.join();
    // The usual exit status of a process ended by a signal is 128 plus its number, here 128 + 9 =
    // 137. It proves that the server was cut off and did not close its database in good order.
    ASSERT_EQ(killStatus, 128 + SIGKILL) << "the killed server did not end (under Wine: Wine still lists it)";
    // With nothing answered the checks below would hold for an empty set and prove nothing.
    ASSERT_GT(answered.size(), 0U) << "no hand-in was answered before the kill";

    // The same set and the same database: the new server has to recover what the killed one left
    // behind before it can answer.
    ServerProcess again({"--set", ToolPath(set.folder), "--listen", "127.0.0.1:0", "--db", ToolPath(db)});
    ASSERT_TRUE(again.Started()) << "the server does not start again on its database: " << again.Printed();
    const auto teacher =
        PostForm(*ClientFor(again.Output().port), "/teacher/signin", {{"token", again.Output().token}});
    ASSERT_TRUE(teacher && teacher->status == 303);
    const auto csv =
        ClientFor(again.Output().port)->Get("/teacher/grades.csv", {{"Cookie", CookieOf(teacher)}});
    ASSERT_TRUE(csv);
    EXPECT_EQ(again.StopCleanly(), 0);

    const std::int64_t rows = CountRows(db, "SELECT count(*) FROM attempts");
    const std::int64_t distinct = CountRows(db, "SELECT count(DISTINCT nonce) FROM attempts");
    // Each answered nonce must have exactly one row: none means a lost hand-in, two a doubled one.
    const auto missing = std::count_if(answered.begin(), answered.end(), [&](const std::string& nonce) {
        return CountRows(db, "SELECT count(*) FROM attempts WHERE nonce = ?1", nonce) != 1;
    });
    EXPECT_EQ(missing, 0) << "answered hand-ins missing after the restart";
    EXPECT_EQ(rows, distinct) << "a hand-in is there twice";
    EXPECT_GE(rows, static_cast<std::int64_t>(answered.size()));
    // A hand-in may have been stored although its answer never arrived, at most one for each
    // student. With 700 answered, anything from 700 to 900 rows is right.
    EXPECT_LE(rows, static_cast<std::int64_t>(answered.size() + STUDENT_COUNT))
        << "more than one unanswered per student";
    // Counts the students whom the teacher's file calls solved, to compare them with the students
    // who have a correct row. Going on from at + 1 finds the next match and not the same one
    // again.
    std::size_t solved = 0;
    for (auto at = csv->body.find(",solved,"); at != std::string::npos;
         at = csv->body.find(",solved,", at + 1)) {
        ++solved;
    }
    EXPECT_EQ(static_cast<std::int64_t>(solved),
              CountRows(db, "SELECT count(DISTINCT number) FROM attempts WHERE correct"))
        << "the teacher's table and the database disagree";
    std::printf(
        "kill: %d sent, %zu answered before SIGKILL, %lld in the database after the restart, %zu missing, "
        "%lld twice\n",
        sent.load(), answered.size(), static_cast<long long>(rows), static_cast<std::size_t>(missing),
        static_cast<long long>(rows - distinct));
}

}  // namespace

// A few hundred students: while the key changes twice (a new code, an
// added student), a student's page never waits long, the programs whose
// rows stayed are the same zips, and the added one is served.
TEST(ServerScale, AChangedKeyHoldsNoRequestAndKeepsTheOtherZips)
{
    // Hides the file's own STUDENTS within this test. These students do not each connect from an
    // address of their own, so the number is not bound by the 127.0.0.N range.
    constexpr int STUDENTS = 300;
    // Far under the half second that re-zipping three hundred programs on the
    // loop held it, and far over any answer of the loop's own.
    constexpr auto BOUND = std::chrono::milliseconds(250);
    const ClassSet set = MakeSet("scale", "", STUDENTS);
    // The rate limit is raised far out of reach: the probe asks from one address every few
    // milliseconds, and at an ordinary limit its refusals would count as failures.
    ServerProcess server(
        {"--set", ToolPath(set.folder), "--listen", "127.0.0.1:0", "--requests-per-second", "100000"});
    ASSERT_TRUE(server.Started()) << server.Printed();
    const auto client = ClientFor(server.Output().port);
    // Row 5 stays as it is during both changes and row 6 gets the new code, so the two show what a
    // change does to its own row and to its neighbour.
    const KeyRow& kept = set.key[5];
    Student student(*client, kept);
    ASSERT_TRUE(student.SignIn()) << student.Failure();
    const auto before = student.Get("/me/Tamrel1.zip");
    ASSERT_TRUE(before && before->status == 200);
    ASSERT_EQ(Sha256Hex(Unzip(before->body)), kept.sha256);

    std::atomic<bool> probing = true;
    std::atomic<long long> worstMs = 0;
    std::atomic<int> failures = 0;
    // Asks for the student's page without a break while the key changes, and keeps the longest
    // wait and the number of failures. It reads the student's cookie from this thread, so the main
    // thread leaves `student` alone until the join.
    std::thread probe([&] {
        const auto from = ClientFor(server.Output().port, "127.0.0.2");
        while (probing) {
            const auto start = std::chrono::steady_clock::now();
            const auto page = from->Get("/me", {{"Cookie", student.CookieHeader()}});
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            // Reading and writing back are two steps, which is right only because this thread
            // alone writes the value; the main thread reads it after the join.
            worstMs = std::max<long long>(worstMs, took.count());
            failures += page && page->status == 200 ? 0 : 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto [codeStatus, codePrinted] =
        RunTool("code --set '" + ToolPath(set.folder) + "' " + set.key[6].variant.number);
    // The tool's success says only that the files were changed. The server's own message shows
    // that it has taken the new key in, and the wait for it is skipped when the tool failed.
    const bool coded = codeStatus == 0 && server.WaitForPrinted("1 new code", std::chrono::seconds(10));
    const auto [addStatus, addPrinted] =
        RunTool("add --set '" + ToolPath(set.folder) + "' --name 'Новиков Олег' --template '" +
                ToolPath(TEMPLATE) + "'");
    const bool added = addStatus == 0 && server.WaitForPrinted("1 student added", std::chrono::seconds(10));
    // The probe is stopped and joined before the first ASSERT below. An ASSERT leaves the function
    // at once, and destroying a thread that was not joined ends the whole program.
    probing = false;
    probe.join();
    ASSERT_TRUE(coded) << codePrinted << server.Printed();
    ASSERT_TRUE(added) << addPrinted << server.Printed();
    EXPECT_EQ(failures, 0) << "the student's page was refused while the key changed";
    EXPECT_LT(worstMs, BOUND.count()) << "the longest wait for the student's page, in ms";

    // The cookie is still that from before the two changes, so this shows both that the session
    // survived them and that the zip is the same to the byte.
    const auto after = student.Get("/me/Tamrel1.zip");
    ASSERT_TRUE(after && after->status == 200) << "the student whose row stayed is still signed in";
    EXPECT_EQ(after->body, before->body) << "the zip of a program that did not change";
    // The key is read again from the folder, because `set` still holds the rows from before the
    // new code and the added student.
    const std::vector<KeyRow> key = ReadKey(ReadWholeFile(set.folder / "answers.csv"), "answers.csv");
    ASSERT_EQ(key.size(), static_cast<std::size_t>(STUDENTS + 1));
    // The added student stands at the end of the key. Student refers to the row, so `key` has to
    // live as long as the students made from it.
    Student newcomer(*client, key.back());
    ASSERT_TRUE(newcomer.SignIn()) << newcomer.Failure();
    const auto zip = newcomer.Get("/me/Tamrel1.zip");
    ASSERT_TRUE(zip && zip->status == 200);
    EXPECT_EQ(Sha256Hex(Unzip(zip->body)), key.back().sha256) << "the added student's own program";
    // Signs in with the row as read again; the code in the old set.key[6] is the one that was
    // replaced.
    Student recoded(*client, key[6]);
    ASSERT_TRUE(recoded.SignIn()) << "the new code: " << recoded.Failure();
    const auto recodedZip = recoded.Get("/me/Tamrel1.zip");
    ASSERT_TRUE(recodedZip && recodedZip->status == 200);
    EXPECT_EQ(Sha256Hex(Unzip(recodedZip->body)), key[6].sha256) << "a new code leaves the program as it was";
}

int main(int argc, char** argv)
{
    // The paths in TOOL, TEMPLATE and WORK come from the command line, and the tests above build
    // on them, so the start is left to RunServerTests, which reads them.
    return RunServerTests(argc, argv);
}
