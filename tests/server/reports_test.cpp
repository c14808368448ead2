// The students' reports over real HTTP, with real files on the disk: the
// road of a hand-in and its review, and the uploads a student of a
// security course would try: too large, too many, a type that lies, names
// that are paths, another student's file, a slow upload, a full disk, a
// kill in the middle, and a class uploading at once.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "class-server/core/reports.h"
#include "class-set/core/class_set.h"
#include "class-set/core/text.h"
#include "raw_client.h"
#include "server_process.h"
#include "server_support.h"
#include "zip_readers.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::seconds;

// Delimiter of the multipart bodies built below. It must not occur inside a part's bytes, or the
// part would seem to end there; the fillers the tests use, such as long runs of 'x', cannot form
// it.
constexpr const char* BOUNDARY = "----tamrelReportBoundary7MA4YWxk";
// 77 bytes that begin with the PDF signature. Tests that need a bigger file append filler to the
// end, so the beginning still reads as a PDF.
const std::string PDF = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
// The eight bytes of the PNG signature and 64 bytes of filler. That is enough to be taken as a
// .png, though there is no image in it.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x01');

struct Part {
    std::string name;
    std::string fileName;  // empty: a plain field
    std::string bytes;
    // False for a form field such as csrf or text: the part then carries neither a file name nor a
    // type. True with an empty fileName is another case, a file input in which nothing was chosen.
    bool file = true;
};

// Joins the parts into one body, each opened by "--" and the boundary. With `closed` false the
// last delimiter is left out, so the parts are whole but the body never says that it ends. Names
// go into the quoted header as they are, without escaping, so a test name must hold no double
// quote.
std::string MultipartBody(const std::vector<Part>& parts, bool closed = true)
{
    std::string body;
    for (const Part& part : parts) {
        body +=
            std::string("--") + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
        // Every file is declared a PDF, whatever it is: the PNG, the .exe and the text files too.
        // What the tests expect of a file therefore cannot follow from the declared type.
        if (part.file) {
            body += "; filename=\"" + part.fileName + "\"\r\nContent-Type: application/pdf";
        }
        body += "\r\n\r\n" + part.bytes + "\r\n";
    }
    if (closed) {
        body += std::string("--") + BOUNDARY + "--\r\n";
    }
    return body;
}

std::string ContentType()
{
    return std::string("multipart/form-data; boundary=") + BOUNDARY;
}

// Text for failure messages. A Result without a response must not be dereferenced, so the
// transport error is told instead; a page is cut at 300 bytes to keep the test's output readable.
std::string Describe(const httplib::Result& result)
{
    if (!result) {
        return "no answer (" + httplib::to_string(result.error()) + ")";
    }
    return "status " + std::to_string(result->status) + ": " + result->body.substr(0, 300);
}

// The files in the reports' folder, by name.
std::vector<std::string> FilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    // With an error code the iterator becomes the end iterator if the folder cannot be opened, so
    // a missing folder reads as an empty one instead of throwing.
    std::error_code ignored;
    std::transform(fs::directory_iterator(folder, ignored), fs::directory_iterator(),
                   std::back_inserter(names),
                   [](const fs::directory_entry& entry) { return entry.path().filename().string(); });
    // The order of a directory's entries is unspecified; sorting makes the lists comparable from
    // run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// The files under `folder`, by their paths in it, as a zip names them.
std::map<std::string, std::string> FilesUnder(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            // The relative path with forward slashes is the form of a zip's entry names, so this
            // map can be compared directly with what Unzipped gives.
            files.emplace(entry.path().lexically_relative(folder).generic_string(),
                          ReadWholeFile(entry.path()));
        }
    }
    return files;
}

// Waits until `done` holds, at most `within`.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds within)
{
    const auto until = Clock::now() + within;
    // `done` is asked before the clock is, so it runs at least once and a condition that already
    // holds costs no sleep. A slow `done` or the 50 ms sleep can carry the wait a little past
    // `within`.
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A server of its own for each test; its students solve before they hand in.
class Reports : public testing::Test {
protected:
    void SetUp() override
    {
        RaiseOpenFileLimit(4096);
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = std::string(info->test_suite_name()) + "." + info->name();
        set_ = Roster().empty() ? MakeSet(name, "", Students()) : MakeSet(name, Roster());
        db_ = set_.folder.parent_path() / "results.sqlite";
        reports_ = set_.folder.parent_path() / "results.reports";
        const mode_t umaskBefore = umask(022);
        Start();
        umask(umaskBefore);
    }

    virtual int Students() const { return 3; }
    // The class list, where the students have names: none unless told.
    virtual std::string Roster() const { return {}; }
    // Extra server arguments of a derived fixture. Start() adds them after the common ones, and
    // does so again when a test restarts the server.
    virtual std::vector<std::string> Extra() const { return {}; }

    void Start()
    {
        std::vector<std::string> arguments = {
            "--set",      set_.folder.string(),    "--listen", "127.0.0.1:0", "--db",
            db_.string(), "--requests-per-second", "1000"};
        const std::vector<std::string> extra = Extra();
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        server_ = std::make_unique<ServerProcess>(arguments, Descriptors());
        ASSERT_TRUE(server_->Started()) << server_->Printed();
    }

    // The descriptors the server may open (prlimit); 0: as many as it likes.
    virtual long Descriptors() const { return 0; }

    // Read anew at each call, since a restarted server has a new port. Clients made before the
    // restart still point at the old one, and their students must sign in again.
    int Port() const { return server_->Output().port; }
    // Counts from 0, while the students' numbers count from 1: Row(0) is student "01". An index
    // outside the set throws instead of reading past the key.
    const KeyRow& Row(int i) const { return set_.key.at(static_cast<std::size_t>(i)); }
    std::unique_ptr<httplib::Client> From(int n) const { return ClientFrom(Port(), LoopbackAddress(n)); }

    // Student `i`, signed in from an address of their own, solved unless told.
    struct Signed {
        // Held by pointer, so that moving a Signed, as into a vector, leaves the client at the
        // address its Student was built with. Being declared first, it is also destroyed last.
        std::unique_ptr<httplib::Client> client;
        std::unique_ptr<Student> student;
        std::string csrf;
    };
    Signed SignIn(int i, bool solve = true) { return SignInAt(Port(), i, solve); }
    // The same on the server at `port`.
    Signed SignInAt(int port, int i, bool solve = true) const
    {
        Signed s{ClientFrom(port, LoopbackAddress(10 + i)), nullptr, {}};
        s.student = std::make_unique<Student>(*s.client, Row(i));
        EXPECT_TRUE(s.student->SignIn()) << s.student->Failure();
        if (solve) {
            const auto right = s.student->HandIn(Row(i).variant.password);
            EXPECT_TRUE(right && right->status == 200) << Describe(right);
        }
        const auto page = s.student->Get("/me");
        s.csrf = page ? FormValue(page->body, "csrf") : std::string();
        return s;
    }

    // Posts a hand-in as the page's form does: the token first, then the files, then the text if
    // there is one. A test that needs a body without a token or without its end has to build it by
    // hand, because this one adds both.
    static httplib::Result Upload(const Signed& s, const std::vector<Part>& files,
                                  const std::string& text = "")
    {
        std::vector<Part> parts = {{"csrf", "", s.csrf, false}};
        parts.insert(parts.end(), files.begin(), files.end());
        if (!text.empty()) {
            parts.push_back({"text", "", text, false});
        }
        return s.client->Post("/me/report", {{"Cookie", s.student->CookieHeader()}}, MultipartBody(parts),
                              ContentType());
    }

    // The head of a hand-in sent over a bare socket, declaring `length` bytes of body.
    std::string UploadHead(const Signed& s, std::size_t length) const
    {
        return "POST /me/report HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) +
            "\r\nCookie: " + s.student->CookieHeader() + "\r\nContent-Type: " + ContentType() +
            "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    }

    // A hand-in of `s`'s from 127.0.0.n.
    httplib::Result UploadFrom(int n, const Signed& s, const std::vector<Part>& files) const
    {
        std::vector<Part> parts = {{"csrf", "", s.csrf, false}};
        parts.insert(parts.end(), files.begin(), files.end());
        return From(n)->Post("/me/report", {{"Cookie", s.student->CookieHeader()}}, MultipartBody(parts),
                             ContentType());
    }

    std::string TeacherCookie() { return TeacherCookieOf(*server_); }
    static std::string TeacherCookieOf(const ServerProcess& server)
    {
        const auto result = PostForm(*ClientFrom(server.Output().port, LoopbackAddress(2)), "/teacher/signin",
                                     {{"token", server.Output().token}});
        return result && result->status == 303 ? CookieOf(result) : std::string();
    }

    // The teacher reviews student `i`'s current report.
    void Review(const std::string& teacher, int i, const char* status)
    {
        const std::string number = Row(i).variant.number;
        // The page is read for each review because it holds both the token and the id of the
        // report that is current now. The address and the form name the student by number, not by
        // index.
        const auto page = From(2)->Get("/teacher/student?number=" + number, {{"Cookie", teacher}});
        ASSERT_TRUE(page && page->status == 200) << Describe(page);
        const auto reviewed = PostForm(*From(2), "/teacher/report",
                                       {{"csrf", FormValue(page->body, "csrf")},
                                        {"number", number},
                                        {"report", FormValue(page->body, "report")},
                                        {"status", status}},
                                       {{"Cookie", teacher}});
        ASSERT_TRUE(reviewed && reviewed->status == 303) << Describe(reviewed);
    }

    // The server holds its database alone: it stops before the rows are counted.
    std::int64_t ReportRows()
    {
        // The stop is for good: nothing after this call can talk to the server unless Start() is
        // called. A second call finds no server and just counts again.
        if (server_) {
            EXPECT_EQ(server_->Stop(SIGTERM), 0);
            server_.reset();
        }
        return CountRows(db_, "SELECT count(*) FROM reports");
    }

    ClassSet set_;
    fs::path db_;
    fs::path reports_;
    std::unique_ptr<ServerProcess> server_;
};

// The ids of the files a page links to, in order.
std::vector<std::string> FileLinks(const std::string& page)
{
    std::vector<std::string> ids;
    // Must outlive the iterators, which keep a pointer to it; a temporary regex would dangle.
    const std::regex link("href=\"/report\\?file=([0-9]+)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it) {
        ids.push_back((*it)[1].str());
    }
    return ids;
}

// One report goes through its whole life, and later steps rest on earlier ones: the first hand-in
// is returned, the second accepted, and the zip, the index and the offline folders must then show
// both. The offline tool is tried before and after the server's stop, so the order of the last
// part matters.
TEST_F(Reports, AReportIsHandedInReviewedAndHandedInAgain)
{
    Signed s = SignIn(0);
    const auto sent = Upload(s, {{"file", "отчёт.pdf", PDF}}, "Нашёл в отладчике");
    ASSERT_TRUE(sent && sent->status == 303) << Describe(sent);
    EXPECT_EQ(sent->get_header_value("Location"), "/me");
    const auto me = s.student->Get("/me");
    ASSERT_TRUE(me && me->status == 200) << Describe(me);
    EXPECT_NE(me->body.find("отчёт.pdf"), std::string::npos) << me->body;
    EXPECT_NE(me->body.find(">сдан<"), std::string::npos) << me->body;
    EXPECT_NE(me->body.find("Нашёл в отладчике"), std::string::npos);
    const std::vector<std::string> links = FileLinks(me->body);
    ASSERT_EQ(links.size(), 1U) << me->body;

    // On the disk under a name of the server's own, the owner's only.
    struct stat status { };
    ASSERT_EQ(stat(reports_.c_str(), &status), 0) << reports_;
    // The mask drops the file type bits and leaves the permissions alone.
    EXPECT_EQ(status.st_mode & 0777U, 0700U) << std::oct << (status.st_mode & 0777U);
    const std::vector<std::string> stored = FilesIn(reports_);
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_TRUE(std::regex_match(stored.front(), std::regex("[0-9a-f]{32}"))) << stored.front();
    ASSERT_EQ(stat((reports_ / stored.front()).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777U, 0600U) << std::oct << (status.st_mode & 0777U);

    const std::string path = "/report?file=" + links.front();
    const auto own = s.student->Get(path);
    ASSERT_TRUE(own && own->status == 200) << Describe(own);
    EXPECT_EQ(own->body, PDF);
    EXPECT_EQ(own->get_header_value("Content-Type"), "application/octet-stream");
    // As the client library reads it: the value's percent-encoding undone.
    EXPECT_EQ(own->get_header_value("Content-Disposition"),
              "attachment; filename=\"__________.pdf\"; filename*=UTF-8''отчёт.pdf");
    EXPECT_EQ(own->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(own->get_header_value("Content-Security-Policy"), "sandbox");

    // Another student's file is as unknown as none; nobody's is shown to no one.
    Signed other = SignIn(1, false);
    const auto borrowed = other.student->Get(path);
    ASSERT_TRUE(borrowed);
    EXPECT_EQ(borrowed->status, 404) << Describe(borrowed);
    const auto anonymous = From(3)->Get(path);
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 403) << Describe(anonymous);
    EXPECT_NE(anonymous->body, PDF);

    // The teacher: the column, the count, the file, and a review.
    const std::string teacher = TeacherCookie();
    ASSERT_FALSE(teacher.empty());
    const auto table = From(2)->Get("/teacher", {{"Cookie", teacher}});
    ASSERT_TRUE(table && table->status == 200) << Describe(table);
    // One student of the three has handed in; the count is of students, not of files.
    EXPECT_NE(table->body.find("отчёты: 1 из 3"), std::string::npos) << table->body;
    EXPECT_NE(table->body.find("report-state st-trying\">сдан<"), std::string::npos);
    const auto theirs = From(2)->Get(path, {{"Cookie", teacher}});
    ASSERT_TRUE(theirs && theirs->status == 200) << Describe(theirs);
    EXPECT_EQ(theirs->body, PDF);
    const auto attempts =
        From(2)->Get("/teacher/student?number=" + Row(0).variant.number, {{"Cookie", teacher}});
    ASSERT_TRUE(attempts && attempts->status == 200) << Describe(attempts);
    const std::string teacherCsrf = FormValue(attempts->body, "csrf");
    // The review form names the report it is about, so the id is read from the page and not
    // assumed.
    const std::string report = FormValue(attempts->body, "report");
    ASSERT_FALSE(report.empty()) << attempts->body;
    const auto returned = PostForm(*From(2), "/teacher/report",
                                   {{"csrf", teacherCsrf},
                                    {"number", Row(0).variant.number},
                                    {"report", report},
                                    {"status", "return"},
                                    {"comment", "Нет скриншота"}},
                                   {{"Cookie", teacher}});
    ASSERT_TRUE(returned && returned->status == 303) << Describe(returned);
    const auto told = s.student->Get("/me");
    ASSERT_TRUE(told);
    EXPECT_NE(told->body.find("на доработку"), std::string::npos) << told->body;
    EXPECT_NE(told->body.find("Нет скриншота"), std::string::npos);
    // Without the teacher's form token nothing changes.
    const auto forged = PostForm(
        *From(2), "/teacher/report",
        {{"number", Row(0).variant.number}, {"report", report}, {"status", "accept"}}, {{"Cookie", teacher}});
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 403);

    // Again, with two files: the new hand-in is the current one, the first kept.
    const auto again = Upload(s, {{"file", "report.pdf", PDF}, {"file", "screen.png", PNG}});
    ASSERT_TRUE(again && again->status == 303) << Describe(again);
    const auto second = s.student->Get("/me");
    ASSERT_TRUE(second);
    // Two files of the new hand-in and one of the old. The page lists the newer hand-in first,
    // which the next check shows and which other tests rely on when they take the first link as
    // the latest file.
    EXPECT_EQ(FileLinks(second->body).size(), 3U) << second->body;
    EXPECT_LT(second->body.find("screen.png"), second->body.find("отчёт.pdf"));
    // The page is read again because the current report is now another one, with another id. The
    // token from the first reading still serves, as the teacher's session is the same.
    const auto later =
        From(2)->Get("/teacher/student?number=" + Row(0).variant.number, {{"Cookie", teacher}});
    ASSERT_TRUE(later);
    const auto accepted = PostForm(*From(2), "/teacher/report",
                                   {{"csrf", teacherCsrf},
                                    {"number", Row(0).variant.number},
                                    {"report", FormValue(later->body, "report")},
                                    {"status", "accept"}},
                                   {{"Cookie", teacher}});
    ASSERT_TRUE(accepted && accepted->status == 303) << Describe(accepted);
    const auto done = From(2)->Get("/teacher", {{"Cookie", teacher}});
    ASSERT_TRUE(done);
    EXPECT_NE(done->body.find("report-state st-solved\">принят<"), std::string::npos) << done->body;
    // Every report in one zip: a folder a student, the earlier hand-in in a folder of its own.
    const auto zip = From(2)->Get("/teacher/reports.zip", {{"Cookie", teacher}});
    ASSERT_TRUE(zip && zip->status == 200) << Describe(zip);
    EXPECT_EQ(zip->get_header_value("Content-Type"), "application/zip");
    const auto unzipped = Unzipped(zip->body);
    std::vector<std::string> names;
    std::string earlier;
    for (const auto& [name, bytes] : unzipped) {
        names.push_back(name);
        // Keeps the one name under the folder of earlier hand-ins. The folder between that and the
        // file is not foretold here, so the path is found by its beginning and then checked by its
        // end.
        earlier = name.starts_with("01/прежние/") ? name : earlier;
    }
    // The index, the two files of the current hand-in and the one of the earlier: 1 + 2 + 1.
    EXPECT_EQ(unzipped.size(), 4U) << testing::PrintToString(names);
    EXPECT_EQ(unzipped.count("01/report.pdf"), 1U) << testing::PrintToString(names);
    // Counting before at() turns a missing entry into a failed comparison with an empty string,
    // where at() alone would throw and end the test.
    EXPECT_EQ(unzipped.count("01/screen.png") == 1 ? unzipped.at("01/screen.png") : "", PNG);
    EXPECT_TRUE(earlier.ends_with("/отчёт.pdf")) << testing::PrintToString(names);
    EXPECT_EQ(unzipped.count(earlier) == 1 ? unzipped.at(earlier) : "", PDF);
    const std::string index = unzipped.count("reports.csv") == 1 ? unzipped.at("reports.csv") : "";
    // This set has no class list, so the field after the number is empty.
    EXPECT_NE(index.find("01,,"), std::string::npos) << index;
    EXPECT_NE(index.find(",returned,Нет скриншота,отчёт.pdf,"), std::string::npos) << index;
    EXPECT_NE(index.find(",accepted,,screen.png,"), std::string::npos) << index;
    const auto refused = From(3)->Get("/teacher/reports.zip", {{"Cookie", s.student->CookieHeader()}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << "a student asked for every report";
    // The server's temporary zip may outlast the client's last byte by a moment, hence the wait:
    // in the end just the three handed-in files may be there.
    EXPECT_TRUE(WaitFor([this] { return FilesIn(reports_).size() == 3; }, std::chrono::milliseconds(2000)))
        << "the zip is left on the disk: " << testing::PrintToString(FilesIn(reports_));

    // The same folders offline, once the server has stopped; none while it serves.
    const fs::path out = set_.folder.parent_path() / "все отчёты";
    const std::string offline = "reports --set '" + ToolPath(set_.folder) + "' --db '" + ToolPath(db_) +
        "' --out '" + ToolPath(out) + "'";
    // The server still runs here, so the tool must fail and must not make the folder. ReportRows()
    // below stops the server, and the same command then succeeds.
    const auto [heldStatus, held] = RunTool(offline);
    EXPECT_EQ(heldStatus, 1) << held;
    EXPECT_NE(held.find("a running server holds"), std::string::npos) << held;
    EXPECT_FALSE(fs::exists(out));

    EXPECT_EQ(ReportRows(), 2);
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM report_files"), 3);
    EXPECT_EQ(FilesIn(reports_).size(), 3U);

    const auto [writtenStatus, printed] = RunTool(offline);
    ASSERT_EQ(writtenStatus, 0) << printed;
    const std::map<std::string, std::string> written = FilesUnder(out);
    EXPECT_EQ(written, unzipped) << "the zip's folders, files and index";
    // The tool must also leave no half-written folder beside the finished one.
    for (const auto& entry : fs::directory_iterator(set_.folder.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("все отчёты.part")) << entry.path();
    }
    const auto [rewrittenStatus, rewritten] = RunTool(offline);
    EXPECT_EQ(rewrittenStatus, 1) << "a folder that exists is not written over: " << rewritten;
    EXPECT_NE(rewritten.find("exists already"), std::string::npos) << rewritten;
    EXPECT_EQ(written.size(), 4U);
}

// Every bad upload is refused with the page's own words, and keeps nothing.
TEST_F(Reports, BadUploadsAreRefusedAndKeepNothing)
{
    Signed s = SignIn(0);
    // The length is given because the header holds NUL bytes, at the first of which a plain C
    // string would end. The same holds for the text with a NUL below.
    const std::string exe = std::string("MZ\x90\0\3\0\0\0", 8) + std::string(200, '\0');
    std::string zip;  // a zip that is no document
    zip = std::string("PK\3\4", 4) + std::string(100, 'z');
    const std::string textWithNul = std::string("line\0more", 9);
    struct Case {
        const char* what;
        std::vector<Part> files;
        int status;
        const char* says;
    };
    // In the fifth case the good file comes first, so the empty folder afterwards shows that a
    // file already received is taken back with the bad one. The bytes C0 AF are an overlong form
    // of "/", and FF occurs nowhere in UTF-8. Six files are one more than the five allowed, which
    // is a matter of size, 413, and not of type, 415.
    const std::vector<Case> cases = {
        {"an .exe named .pdf", {{"file", "report.pdf", exe}}, 415, "не того типа"},
        {"a zip named .docx", {{"file", "report.docx", zip}}, 415, "не того типа"},
        {"text with a NUL", {{"file", "report.txt", textWithNul}}, 415, "не того типа"},
        {"text that is no UTF-8", {{"file", "report.txt", "\xC0\xAF\xFF"}}, 415, "не того типа"},
        {"a good file beside a bad one",
         {{"file", "a.pdf", PDF}, {"file", "b.pdf", exe}},
         415,
         "не того типа"},
        {"six files", std::vector<Part>(6, Part{"file", "a.pdf", PDF}), 413, "Не больше 5 файлов"},
    };
    for (const Case& c : cases) {
        const auto result = Upload(s, c.files);
        ASSERT_TRUE(result) << c.what << ": " << Describe(result);
        EXPECT_EQ(result->status, c.status) << c.what << ": " << Describe(result);
        EXPECT_NE(result->body.find(c.says), std::string::npos)
            << c.what << ": " << result->body.substr(0, 2000);
        EXPECT_NE(result->body.find("ничего не сохранено"), std::string::npos) << c.what;
        EXPECT_TRUE(FilesIn(reports_).empty()) << c.what << ": " << FilesIn(reports_).front();
        s = SignIn(0, false);  // a refusal mid-body ends the connection
    }
    // What a browser sends when the form is submitted with no file chosen: a part with an empty
    // name and no bytes.
    const auto none = Upload(s, {{"file", "", ""}});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 400) << Describe(none);
    EXPECT_NE(none->body.find("Выберите файл"), std::string::npos);
    // A body cut before its closing delimiter; one without the form's token;
    // one of a student who has not solved it.
    const std::string cut = MultipartBody({{"csrf", "", s.csrf, false}, {"file", "a.pdf", PDF}}, false);
    const auto broken =
        s.client->Post("/me/report", {{"Cookie", s.student->CookieHeader()}}, cut, ContentType());
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 400) << Describe(broken);
    const auto tokenless = s.client->Post("/me/report", {{"Cookie", s.student->CookieHeader()}},
                                          MultipartBody({{"file", "a.pdf", PDF}}), ContentType());
    ASSERT_TRUE(tokenless);
    EXPECT_EQ(tokenless->status, 403) << Describe(tokenless);
    // Has a valid session and token, so the refusal can come only from the task being unsolved;
    // their page does not offer the form either.
    Signed unsolved = SignIn(1, false);
    const auto early = Upload(unsolved, {{"file", "a.pdf", PDF}});
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 403) << Describe(early);
    const auto unsolvedPage = unsolved.student->Get("/me");
    ASSERT_TRUE(unsolvedPage);
    EXPECT_EQ(unsolvedPage->body.find("report-form"), std::string::npos);
    // Stops the server, so the count comes last; the folder is looked at once more after the stop.
    EXPECT_EQ(ReportRows(), 0);
    EXPECT_TRUE(FilesIn(reports_).empty());
}

// The client's name is for display only: the stored name is the server's,
// and the shown one holds no path, control or invisible character.
TEST_F(Reports, NamesAreNeverPaths)
{
    Signed s = SignIn(0);
    struct Case {
        std::string sent;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"../../../evil.pdf", "evil.pdf"},
        {"..\\..\\windows\\evil.pdf", "evil.pdf"},
        {std::string("a\0b.pdf", 7), "ab.pdf"},
        {"\u202Efdp.exe", "fdp.exe.pdf"},
        {"\u200Bhidden\u2066.pdf", "hidden.pdf"},
        {"...", "report.pdf"},
        {std::string(300, 'n') + ".pdf", std::string(116, 'n') + ".pdf"},
    };
    for (const Case& c : cases) {
        const auto sent = Upload(s, {{"file", c.sent, PDF}});
        ASSERT_TRUE(sent && sent->status == 303) << Describe(sent);
        const auto me = s.student->Get("/me");
        ASSERT_TRUE(me);
        const auto links = FileLinks(me->body);
        ASSERT_FALSE(links.empty());
        const auto file = s.student->Get("/report?file=" + links.front());
        ASSERT_TRUE(file && file->status == 200) << Describe(file);
        const std::string disposition = file->get_header_value("Content-Disposition");
        EXPECT_EQ(disposition.find('/'), std::string::npos) << disposition;
        EXPECT_EQ(disposition.find('\\'), std::string::npos) << disposition;
        const std::string link = "download>" + c.shown + "</a>";
        EXPECT_NE(me->body.find(link), std::string::npos) << "sent " << c.sent << ", looked for " << link;
        EXPECT_EQ(me->body.find("\u202E"), std::string::npos);
    }
    for (const std::string& name : FilesIn(reports_)) {
        EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{32}"))) << name;
    }
    EXPECT_EQ(FilesIn(reports_).size(), cases.size());
    EXPECT_FALSE(fs::exists(set_.folder.parent_path() / "evil.pdf"));
    EXPECT_FALSE(fs::exists(reports_.parent_path().parent_path() / "evil.pdf"));
}

// A body trickled in is cut within the body's time, the others served meanwhile,
// and what it had written goes.
TEST_F(Reports, ASlowUploadIsCutAndOthersAreServed)
{
    Signed s = SignIn(0);
    Signed other = SignIn(1);
    const std::string body = MultipartBody(
        {{"csrf", "", s.csrf, false}, {"file", "slow.pdf", PDF + std::string(256 * 1024, 'x')}});
    RawConnection slow(LoopbackAddress(40), Port());
    ASSERT_TRUE(slow.Open());
    const std::string head = "POST /me/report HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) +
        "\r\nCookie: " + s.student->CookieHeader() + "\r\nContent-Type: " + ContentType() +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // Half of the body, over 128 KB, holds the token and the beginning of the file. The wait below
    // then shows that the file is written as it arrives and not after the whole body has come.
    ASSERT_TRUE(slow.Send(head + body.substr(0, body.size() / 2)));
    ASSERT_TRUE(WaitFor([this] { return !FilesIn(reports_).empty(); }, std::chrono::milliseconds(3000)))
        << "no file is written as the body comes";
    const auto start = Clock::now();
    double worst = 0;
    std::size_t sent = body.size() / 2;
    // One byte every half second keeps the connection from ever looking idle, so a limit on
    // silence would not end it; only a limit on the whole body does. The loop gives up after 20 s,
    // and the check below asks for the cut within 13 s.
    while (!slow.Poll() && Clock::now() - start < Seconds(20)) {
        // The last byte is held back, so the upload can never complete by itself while the loop
        // runs.
        if (sent + 1 < body.size()) {
            slow.Send(body.substr(sent++, 1));
        }
        const auto asked = Clock::now();
        const auto page = other.student->Get("/me");
        ASSERT_TRUE(page && page->status == 200) << Describe(page);
        // The longest wait of the other student, not the average: a single stall of the server
        // must show.
        worst = std::max(worst, std::chrono::duration<double>(Clock::now() - asked).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double cut = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(slow.Poll()) << "a trickled upload is still open after " << cut << " s";
    EXPECT_LT(cut, 13.0);
    EXPECT_LT(worst, 0.5) << "another student waited " << worst << " s";
    EXPECT_TRUE(WaitFor([this] { return FilesIn(reports_).empty(); }, std::chrono::milliseconds(2000)))
        << FilesIn(reports_).front();
    EXPECT_EQ(ReportRows(), 0);
}

TEST_F(Reports, AFullDiskKeepsNothing)
{
    Signed s = SignIn(0);
    // A limit on the size of the server's files makes a write fail partway, as a full disk does:
    // the file of a little over 512 KB meets the 256 KB limit about halfway.
    ASSERT_TRUE(server_->LimitFileSize(256 * 1024));
    const auto refused = Upload(s, {{"file", "big.pdf", PDF + std::string(512 * 1024, 'x')}});
    ASSERT_TRUE(refused) << Describe(refused);
    EXPECT_EQ(refused->status, 503) << Describe(refused);
    EXPECT_NE(refused->body.find("ничего не сохранено"), std::string::npos) << refused->body.substr(0, 2000);
    EXPECT_TRUE(FilesIn(reports_).empty()) << FilesIn(reports_).front();
    ASSERT_TRUE(server_->LiftFileSizeLimit());
    // The refusal may have ended the connection in mid-body, so the second try uses a new one. The
    // same file is then taken, which shows that the failed write did no lasting harm to the
    // server.
    s = SignIn(0, false);
    const auto taken = Upload(s, {{"file", "big.pdf", PDF + std::string(512 * 1024, 'x')}});
    ASSERT_TRUE(taken && taken->status == 303) << Describe(taken);
    EXPECT_EQ(ReportRows(), 1);
}

// SIGKILL gives the server no chance to clean up, so the half-written file can only be removed by
// the next start. The folder is therefore checked after Start(), while the database, free once the
// process is dead, is counted before it.
TEST_F(Reports, AKillInTheMiddleLeavesNothing)
{
    Signed s = SignIn(0);
    const std::string body =
        MultipartBody({{"csrf", "", s.csrf, false}, {"file", "big.pdf", PDF + std::string(4 << 20, 'x')}});
    RawConnection upload(LoopbackAddress(41), Port());
    const std::string head = "POST /me/report HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) +
        "\r\nCookie: " + s.student->CookieHeader() + "\r\nContent-Type: " + ContentType() +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // About 2 MB of a 4 MB file. The wait that follows makes sure the kill falls while a file is
    // on the disk, since otherwise the test would prove nothing.
    ASSERT_TRUE(upload.Send(head + body.substr(0, body.size() / 2)));
    ASSERT_TRUE(WaitFor([this] { return !FilesIn(reports_).empty(); }, std::chrono::milliseconds(3000)));
    server_->Stop(SIGKILL);
    upload.Close();
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM reports"), 0);
    // A new port and a new process: the old session's client is of no use, and the student signs
    // in again below. That they solved the task is still known from the database.
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(FilesIn(reports_).empty()) << FilesIn(reports_).front();
    s = SignIn(0, false);
    const auto taken = Upload(s, {{"file", "a.pdf", PDF}});
    ASSERT_TRUE(taken && taken->status == 303) << Describe(taken);
}

// Reports of 1 MB at most, for the refusals' case of size.
class SmallReports : public Reports {
protected:
    std::vector<std::string> Extra() const override { return {"--report-mb", "1"}; }
};

// A class uploads at once: every hand-in is kept whole, the loop answers
// the others quickly, and the server holds no upload in memory.
class ClassUploads : public Reports {
protected:
    int Students() const override { return 30; }
};

TEST_F(ClassUploads, ThirtyStudentsAndTheUploadsAtOnceOfOneAreAllKept)
{
    constexpr std::size_t MEGABYTES = 20;
    std::vector<Signed> students;
    for (int i = 0; i < Students(); ++i) {
        students.push_back(SignIn(i));
    }
    const std::string file = PDF + std::string(MEGABYTES * 1024 * 1024 - PDF.size() - 1024, 'x');
    const long idle = server_->MemoryKb();
    std::atomic<long> peak{idle};
    std::atomic<bool> uploading{true};
    std::thread watch([&] {
        while (uploading) {
            peak = std::max(peak.load(), server_->MemoryKb());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::atomic<int> kept{0};
    std::vector<std::thread> uploads;
    for (int i = 0; i < Students(); ++i) {
        uploads.emplace_back([&, i] {
            const auto result = Upload(students[static_cast<std::size_t>(i)], {{"file", "r.pdf", file}});
            kept += result && result->status == 303 ? 1 : 0;
        });
    }
    // And more from one student's session, on connections of their own:
    // with that student's own, as many at once as a student may.
    constexpr int SAME = REPORT_UPLOADS_PER_STUDENT - 1;
    std::vector<std::unique_ptr<httplib::Client>> same;
    for (int i = 0; i < SAME; ++i) {
        same.push_back(From(100 + i));
    }
    for (int i = 0; i < SAME; ++i) {
        uploads.emplace_back([&, i] {
            const auto result = same[static_cast<std::size_t>(i)]->Post(
                "/me/report", {{"Cookie", students[0].student->CookieHeader()}},
                MultipartBody({{"csrf", "", students[0].csrf, false}, {"file", "f.pdf", PDF}}),
                ContentType());
            kept += result && result->status == 303 ? 1 : 0;
        });
    }
    // Another session of a student, asking for their page meanwhile.
    double worst = 0;
    Signed asker = SignIn(Students() - 1, false);
    while (kept < Students() + SAME && worst < 5) {
        const auto asked = Clock::now();
        const auto page = asker.student->Get("/me");
        ASSERT_TRUE(page && page->status == 200) << Describe(page);
        worst = std::max(worst, std::chrono::duration<double>(Clock::now() - asked).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (std::thread& upload : uploads) {
        upload.join();
    }
    uploading = false;
    watch.join();
    EXPECT_EQ(kept.load(), Students() + SAME);
    EXPECT_EQ(ReportRows(), Students() + SAME);
    EXPECT_EQ(FilesIn(reports_).size(), static_cast<std::size_t>(Students() + SAME));
    std::printf(
        "resident memory: %ld KB idle, %ld KB at most during %d uploads of %zu MB; worst wait %.3f s\n", idle,
        peak.load(), Students(), MEGABYTES, worst);
    EXPECT_LT(peak - idle, 16L * 1024) << "the server holds what is uploaded";
    EXPECT_LT(worst, 0.5);
}

TEST_F(SmallReports, AFileOverTheLimitIsRefusedAsItComes)
{
    Signed s = SignIn(0);
    // Three times the limit, with an honest Content-Length.
    const auto result = Upload(s, {{"file", "big.pdf", PDF + std::string(3 * 1024 * 1024, 'x')}});
    ASSERT_TRUE(result) << Describe(result);
    EXPECT_EQ(result->status, 413) << Describe(result);
    EXPECT_NE(result->body.find("больше 1 МБ: ничего не сохранено"), std::string::npos);
    // Declared over the whole limit: refused before a byte of the body is read.
    s = SignIn(0, false);
    RawConnection declared(LoopbackAddress(42), Port());
    // Only the header is sent, declaring a thousand million bytes. A server that waited for the
    // body would give no answer within the 3 s below.
    ASSERT_TRUE(declared.Send("POST /me/report HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) +
                              "\r\nCookie: " + s.student->CookieHeader() + "\r\nContent-Type: " +
                              ContentType() + "\r\nContent-Length: 1000000000\r\n\r\n"));
    const RawResponse answer = declared.ReadResponse(Milliseconds(3000));
    EXPECT_EQ(answer.status, 413) << answer.head;
    EXPECT_NE(answer.body.find("ничего не сохранено"), std::string::npos) << answer.body.substr(0, 2000);
    EXPECT_TRUE(FilesIn(reports_).empty());
    EXPECT_EQ(ReportRows(), 0);
}

// A set's room for reports of a thousandth of a gigabyte, about 1 MB.
class QuotaReports : public Reports {
protected:
    // 1073741 bytes after the integer division, which rounds down.
    static constexpr std::int64_t ROOM = 1024 * 1024 * 1024 / 1000;
    int Students() const override { return 12; }
    std::vector<std::string> Extra() const override { return {"--reports-gb", "0.001"}; }

    std::int64_t KeptBytes() const
    {
        const std::vector<std::string> names = FilesIn(reports_);
        // The 64-bit zero sets the type of the sum; a plain 0 would make it add up in int.
        return std::accumulate(names.begin(), names.end(), std::int64_t{0},
                               [this](std::int64_t sum, const std::string& name) {
                                   return sum + static_cast<std::int64_t>(fs::file_size(reports_ / name));
                               });
    }
};

// Twelve uploads at once that together would take four times the room:
// the room is taken as their bytes come, so that together they never pass
// it, and a refused one leaves nothing and gives its room back.
TEST_F(QuotaReports, UploadsAtOnceNeverPassTheRoomTogether)
{
    // 77 + 307200 = 307277 bytes. Three files take 921831 and fit into the 1073741 of the room; a
    // fourth would make 1229108 and does not.
    const std::string file = PDF + std::string(300 * 1024, 'x');
    const auto fileBytes = static_cast<std::int64_t>(file.size());
    std::vector<Signed> students;
    for (int i = 0; i < Students(); ++i) {
        students.push_back(SignIn(i));
    }
    // Sized before the threads start. Each thread writes its own element and the results are read
    // after the joins, so no lock is needed.
    std::vector<int> statuses(students.size());
    std::vector<std::string> bodies(students.size());
    std::atomic<bool> go{false};
    std::vector<std::thread> uploads;
    for (std::size_t i = 0; i < students.size(); ++i) {
        uploads.emplace_back([&, i] {
            // Holds every thread back until all have been created, so that the uploads really
            // compete for the room instead of running one after another.
            while (!go) {
                std::this_thread::yield();
            }
            const auto result = Upload(students[i], {{"file", "r.pdf", file}});
            // No answer becomes 0, which fails the check for 507 below and shows the transport
            // error from `bodies`.
            statuses[i] = result ? result->status : 0;
            bodies[i] = result ? result->body : Describe(result);
        });
    }
    go = true;
    for (std::thread& upload : uploads) {
        upload.join();
    }
    const char* refusal = "Место для отчётов на сервере кончилось: ничего не сохранено";
    std::vector<int> refused;
    for (std::size_t i = 0; i < students.size(); ++i) {
        if (statuses[i] != 303) {
            EXPECT_EQ(statuses[i], 507) << "student " << i << ": " << bodies[i].substr(0, 300);
            EXPECT_NE(bodies[i].find(refusal), std::string::npos) << bodies[i];
            refused.push_back(static_cast<int>(i));
        }
    }
    const auto kept = static_cast<std::int64_t>(students.size() - refused.size());
    // How many get in depends on timing: uploads that run together may each take a part of the
    // room and so shut one another out. From one to three is right; none at all would mean that
    // they all blocked each other.
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept * fileBytes, ROOM) << kept << " uploads at once kept";
    EXPECT_EQ(FilesIn(reports_).size(), static_cast<std::size_t>(kept)) << "a refused upload left a file";
    EXPECT_LE(KeptBytes(), ROOM);
    // What the refused ones had taken is given back: one after another,
    // they fill the room exactly as far as whole files go.
    std::int64_t after = kept;
    // The refused students try again in turn, now with nobody beside them. With one kept at first,
    // the next two get 303 and the one after them 507, which ends the loop. With three kept, the
    // very first must get 507. Room not given back by a refusal would show here as a 507 that
    // comes too early.
    for (const int i : refused) {
        const Signed again = SignIn(i, false);
        const auto result = Upload(again, {{"file", "r.pdf", file}});
        ASSERT_TRUE(result) << Describe(result);
        const bool fits = (after + 1) * fileBytes <= ROOM;
        EXPECT_EQ(result->status, fits ? 303 : 507) << "with " << after << " kept: " << Describe(result);
        after += result->status == 303 ? 1 : 0;
        if (!fits) {
            break;
        }
    }
    // 1073741 / 307277 is 3 in whole files, however many got in during the rush.
    EXPECT_EQ(after, ROOM / fileBytes);
    EXPECT_EQ(FilesIn(reports_).size(), static_cast<std::size_t>(after));
    EXPECT_LE(KeptBytes(), ROOM);
    EXPECT_EQ(ReportRows(), after);
    // The sizes noted in the database must respect the room too, not just the files on the disk.
    EXPECT_LE(CountRows(db_, "SELECT sum(bytes) FROM report_files"), ROOM);
}

// Reports of 1 MB at most in a room of about 1 MB, for bodies that hold
// it while they dawdle.
class RoomReports : public Reports {
protected:
    static constexpr std::size_t ROOM = 1024 * 1024 * 1024 / 1000;
    std::vector<std::string> Extra() const override { return {"--reports-gb", "0.001", "--report-mb", "1"}; }

    static std::string PdfOf(std::size_t bytes) { return PDF + std::string(bytes - PDF.size(), 'x'); }

    // The files being written, whose names start with a dot.
    std::size_t Unfinished() const
    {
        const std::vector<std::string> names = FilesIn(reports_);
        return static_cast<std::size_t>(std::count_if(
            names.begin(), names.end(), [](const std::string& name) { return name[0] == '.'; }));
    }
};

// A body whose closing delimiter has come is whole, whatever it declared:
// answered at once, its files kept, and the connection closed after a
// little of the epilogue is dropped, so that the room is not held while it
// dawdles and a classmate's report fills what is left of it.
TEST_F(RoomReports, AnEpilogueIsNoReasonToWait)
{
    Signed s = SignIn(0);
    Signed other = SignIn(1);
    constexpr std::size_t MINE = 500 * 1024;
    const std::string body = MultipartBody({{"csrf", "", s.csrf, false}, {"file", "a.pdf", PdfOf(MINE)}});
    constexpr std::size_t EPILOGUE = 64 * 1024;
    RawConnection dawdler(LoopbackAddress(40), Port());
    ASSERT_TRUE(dawdler.Send(UploadHead(s, body.size() + 10 * EPILOGUE) + body));
    const auto sent = Clock::now();
    ASSERT_TRUE(dawdler.Send(std::string(EPILOGUE, 'e')));
    const RawResponse answer = dawdler.ReadResponse(Milliseconds(5000));
    const double answered = std::chrono::duration<double>(Clock::now() - sent).count();
    ASSERT_EQ(answer.status, 303) << "after " << answered << " s: " << answer.head;
    std::printf("a body whose epilogue dawdles: answered after %.3f s\n", answered);
    EXPECT_LT(answered, 2.0);
    EXPECT_TRUE(dawdler.WaitClosed(Milliseconds(3000))) << "the connection waits for the epilogue";
    EXPECT_EQ(Unfinished(), 0U);
    EXPECT_EQ(FilesIn(reports_).size(), 1U);
    const auto classmate = Upload(other, {{"file", "b.pdf", PdfOf(ROOM - MINE - 4096)}});
    EXPECT_TRUE(classmate && classmate->status == 303) << Describe(classmate);
    EXPECT_EQ(ReportRows(), 2);
}

// A body that stops mid-file is cut within the time between two reads
// (5 s, and the pool's sweep of a second), and what it wrote gives its
// room back: a classmate's report as large as the room is then kept.
TEST_F(RoomReports, ABodyThatStallsIsCutWithinTheGap)
{
    Signed s = SignIn(0);
    Signed other = SignIn(1);
    const std::string body =
        MultipartBody({{"csrf", "", s.csrf, false}, {"file", "a.pdf", PdfOf(600 * 1024)}});
    RawConnection stalled(LoopbackAddress(40), Port());
    ASSERT_TRUE(stalled.Send(UploadHead(s, body.size()) + body.substr(0, body.size() / 2)));
    const auto sent = Clock::now();
    ASSERT_TRUE(WaitFor([this] { return Unfinished() == 1; }, Milliseconds(3000))) << "no file is written";
    EXPECT_TRUE(stalled.WaitClosed(Milliseconds(12000)));
    const double cut = std::chrono::duration<double>(Clock::now() - sent).count();
    std::printf("a body stalled mid-file: cut after %.1f s\n", cut);
    EXPECT_LT(cut, 7.5) << "a stalled body is open for " << cut << " s";
    EXPECT_TRUE(WaitFor([this] { return FilesIn(reports_).empty(); }, Milliseconds(2000)));
    const std::string half = PdfOf((ROOM - 8192) / 2);
    const auto classmate = Upload(other, {{"file", "b.pdf", half}, {"file", "c.pdf", half}});
    EXPECT_TRUE(classmate && classmate->status == 303) << Describe(classmate);
    EXPECT_EQ(ReportRows(), 1);
}

// A body that keeps coming, but slower than the floor over the last 5 s of
// its reading, is cut within a few seconds, long before the window its
// declared length gives (10 s and 1 s for each 64 KB, 42 s here), and
// keeps nothing: a byte a second, and 8 KB a second (a whole piece of 64 KB
// within every 10 s).
TEST_F(RoomReports, ACrawlingBodyIsCutLongBeforeItsWindow)
{
    struct Case {
        const char* what;
        std::size_t bytes;  // each second
    };
    const Case cases[] = {{"a byte a second", 1}, {"8 KB a second", 8 * 1024}};
    int n = 0;
    for (const Case& c : cases) {
        Signed s = SignIn(n);
        const std::string body = MultipartBody(
            {{"csrf", "", s.csrf, false}, {"file", "a.pdf", PdfOf(1000 * 1024)}, {"text", "", "", false}});
        RawConnection crawler(LoopbackAddress(40 + n++), Port());
        std::size_t sent = 100 * 1024;
        ASSERT_TRUE(crawler.Send(UploadHead(s, body.size()) + body.substr(0, sent))) << c.what;
        const auto start = Clock::now();
        while (crawler.Open() && !crawler.Poll() && Clock::now() - start < Seconds(20)) {
            crawler.Send(body.substr(sent, c.bytes));
            sent += c.bytes;
            std::this_thread::sleep_for(Milliseconds(1000));
        }
        const double cut = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%s: cut after %.1f s\n", c.what, cut);
        EXPECT_LT(cut, 9.0) << c.what << ": cut after " << cut << " s";
        EXPECT_TRUE(WaitFor([this] { return FilesIn(reports_).empty(); }, Milliseconds(2000))) << c.what;
    }
    EXPECT_EQ(ReportRows(), 0);
}

// Bodies still coming hold what they declared, of their student's part
// (two whole bodies) and their client's (ten): past it, a new hand-in of
// theirs is refused unread, with 429, Retry-After and why, while a
// classmate from another address hands in; once one of them ends, its
// part is given back.
class UnfinishedReports : public SmallReports {
protected:
    int Students() const override { return 8; }
};

TEST_F(UnfinishedReports, BodiesOnTheirWayAreBoundedByStudentAndByClient)
{
    constexpr int CLIENT = 60;
    const std::size_t limit = 5 * 1024 * 1024 + 64 * 1024;  // 5 files of 1 MB and the form
    std::vector<Signed> students;
    for (int i = 0; i < Students(); ++i) {
        students.push_back(SignIn(i));
    }
    // Five students behind one address, two hand-ins on their way each.
    std::vector<RawConnection> held;
    for (std::size_t i = 0; i < 10; ++i) {
        const Signed& s = students[i / 2];
        const std::string first = MultipartBody({{"csrf", "", s.csrf, false}}, false) + "--" + BOUNDARY +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n\r\n" + PDF +
            std::string(100 * 1024, 'x');
        held.emplace_back(LoopbackAddress(CLIENT), Port());
        ASSERT_TRUE(held.back().Send(UploadHead(s, limit) + first)) << i;
    }
    ASSERT_TRUE(WaitFor([this] { return FilesIn(reports_).size() == 10; }, Milliseconds(3000)))
        << FilesIn(reports_).size() << " files on their way";
    // Kept coming, faster than the floor, until told.
    std::atomic<bool> feeding{true};
    std::atomic<bool> endFirst{false};
    std::thread feeder([&] {
        while (feeding) {
            for (std::size_t i = 0; i < held.size(); ++i) {
                if (i == 0 && endFirst) {
                    held[0].Close();
                } else {
                    held[i].Send(std::string(8 * 1024, 'x'), Milliseconds(1000));
                }
            }
            std::this_thread::sleep_for(Milliseconds(200));
        }
    });
    const std::vector<Part> small = {{"file", "r.pdf", PDF}};
    struct Case {
        const char* what;
        int student;
        int from;
        int status;
    };
    const Case cases[] = {
        {"another student behind the same address", 5, CLIENT, 429},
        {"a student with two on their way, from another address", 0, CLIENT + 2, 429},
        {"a classmate from another address", 6, CLIENT + 1, 303},
    };
    for (const Case& c : cases) {
        const auto result = UploadFrom(c.from, students[static_cast<std::size_t>(c.student)], small);
        ASSERT_TRUE(result) << c.what << ": " << Describe(result);
        EXPECT_EQ(result->status, c.status) << c.what << ": " << Describe(result);
        if (c.status == 429) {
            EXPECT_EQ(result->get_header_value("Retry-After"), "10") << c.what;
            EXPECT_NE(result->body.find("Ещё не дошли отчёты, отправленные вами или с этого компьютера: "
                                        "подождите 10 с"),
                      std::string::npos)
                << c.what << ": " << result->body.substr(0, 2000);
        }
    }
    endFirst = true;
    int status = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            const auto again = UploadFrom(CLIENT + 2, students[0], small);
            status = again ? again->status : 0;
            return status == 303;
        },
        Milliseconds(3000)))
        << "one of the student's ended, and still " << status;
    feeding = false;
    feeder.join();
    held.clear();
    EXPECT_EQ(ReportRows(), 2);
}

// A server that may open 160 descriptors (its pool: 96 of them): what one
// client, or twenty, would hold at once in uploads and unread downloads
// takes them all, unless each file counts as what it holds.
class HeldReports : public Reports {
protected:
    static constexpr long DESCRIPTORS = 160;
    int Students() const override { return 24; }
    long Descriptors() const override { return DESCRIPTORS; }

    std::size_t TemporaryFiles() const
    {
        const std::vector<std::string> names = FilesIn(reports_);
        return static_cast<std::size_t>(std::count_if(
            names.begin(), names.end(), [](const std::string& name) { return name.starts_with(".part-"); }));
    }

    // An upload whose file part's head and first bytes are sent: its
    // temporary file is open, and the rest never comes.
    RawConnection SlowUpload(const Signed& s, int from) const
    {
        const std::string body = MultipartBody(
            {{"csrf", "", s.csrf, false}, {"file", "slow.pdf", PDF + std::string(512 * 1024, 'x')}});
        RawConnection upload(LoopbackAddress(from), Port());
        EXPECT_TRUE(upload.Send(
            "POST /me/report HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) +
            "\r\nCookie: " + s.student->CookieHeader() + "\r\nContent-Type: " + ContentType() +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 100 * 1024)));
        return upload;
    }

    // A download of the student's own file by a client that never reads.
    RawConnection UnreadDownload(const Signed& s, const std::string& file, int from) const
    {
        RawConnection download(LoopbackAddress(from), Port());
        const int small = 2048;
        EXPECT_EQ(setsockopt(download.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        EXPECT_TRUE(download.Send("GET /report?file=" + file +
                                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) +
                                  "\r\nCookie: " + s.student->CookieHeader() + "\r\n\r\n"));
        return download;
    }

    // The classmate from an address of their own: signed in, a 100 KB
    // report handed in and their page, each within a second; and the key
    // watch reads the key still: a student added is taken.
    void ExpectTheClassServed(const std::string& what, int added)
    {
        const auto start = Clock::now();
        Signed classmate = SignIn(Students() - 1, added == 1);
        const double signedIn = std::chrono::duration<double>(Clock::now() - start).count();
        ASSERT_FALSE(classmate.csrf.empty()) << what << ": the classmate could not sign in";
        EXPECT_LT(signedIn, 1.0) << what << ": the classmate's sign-in took " << signedIn << " s";
        const auto handing = Clock::now();
        const auto report = Upload(classmate, {{"file", "r.pdf", PDF + std::string(100 * 1024, 'x')}});
        const double handedIn = std::chrono::duration<double>(Clock::now() - handing).count();
        ASSERT_TRUE(report) << what << ": " << Describe(report);
        EXPECT_EQ(report->status, 303) << what << ": " << Describe(report);
        EXPECT_LT(handedIn, 1.0) << what << ": the classmate's hand-in took " << handedIn << " s";
        const auto asked = Clock::now();
        const auto page = classmate.student->Get("/me");
        EXPECT_TRUE(page && page->status == 200) << what << ": " << Describe(page);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 1.0) << what;
        const std::string name = "Новиков Олег " + std::to_string(added);
        const auto [status, printed] = RunTool("add --set '" + ToolPath(set_.folder) + "' --name '" + name +
                                               "' --template '" + ToolPath(TEMPLATE) + "'");
        ASSERT_EQ(status, 0) << printed;
        const auto taken = [this, added] {
            server_->Drain();
            const std::string& all = server_->Printed();
            int times = 0;
            for (auto at = all.find("the key changed"); at != std::string::npos;
                 at = all.find("the key changed", at + 1)) {
                ++times;
            }
            return times >= added;
        };
        EXPECT_TRUE(WaitFor(taken, std::chrono::milliseconds(6000)))
            << what << ": the key with " << name << " was not taken:\n"
            << server_->Printed();
        EXPECT_EQ(server_->Printed().find("cannot read"), std::string::npos) << what << ":\n"
                                                                             << server_->Printed();
        EXPECT_LE(server_->OpenDescriptors(), DESCRIPTORS - 32)
            << what << ": the reserve of descriptors is taken";
    }
};

// From one client, uploads and unread downloads up to their bounds and past
// them; from twenty, each within its bounds, more than the descriptors: the
// ones past a bound are refused at once with 429 and why; the pool counts
// each file, so that a classmate is served and the key still read.
TEST_F(HeldReports, UploadsAndUnreadDownloadsLeaveTheClassServed)
{
    std::vector<Signed> students;
    for (int i = 0; i + 1 < Students(); ++i) {
        students.push_back(SignIn(i));
    }
    // The owner's own report, to download: more than the sockets' buffers hold.
    const auto own = Upload(students[0], {{"file", "big.pdf", PDF + std::string(6 << 20, 'x')}});
    ASSERT_TRUE(own && own->status == 303) << Describe(own);
    const std::vector<std::string> links = FileLinks(students[0].student->Get("/me")->body);
    ASSERT_FALSE(links.empty());
    struct Case {
        const char* name;
        int clients;  // from 127.0.0.60 on
        int students;  // each from every client
        int uploads;  // each student's from each client
        int downloads;  // the owner's from each client
        int held;  // what must be held then, at most
        const char* refusal;  // of the ones past a bound, where any is
    };
    const std::vector<Case> cases = {
        {"one client's uploads", 1, 16, 5, 0, REPORT_UPLOADS_PER_CLIENT,
         "С этого адреса уже отправляются 16 отчётов одновременно"},
        {"one client's unread downloads", 1, 0, 0, 70, REPORT_DOWNLOADS_PER_STUDENT,
         "Ваши файлы уже скачиваются 4 раза одновременно"},
        {"twenty clients' uploads, each within its bounds", 20, 1, REPORT_UPLOADS_PER_STUDENT, 0, 80,
         nullptr},
    };
    int added = 0;
    for (const Case& c : cases) {
        const long memoryBefore = server_->MemoryKb();
        std::vector<RawConnection> held;
        for (int client = 0; client < c.clients; ++client) {
            for (int student = 0; student < c.students; ++student) {
                const Signed& s = students[static_cast<std::size_t>((client + student) % (Students() - 1))];
                for (int i = 0; i < c.uploads; ++i) {
                    held.push_back(SlowUpload(s, 60 + client));
                }
            }
            for (int i = 0; i < c.downloads; ++i) {
                held.push_back(UnreadDownload(students[0], links.front(), 60 + client));
            }
        }
        // Time for the refusals to come and the files to be opened.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::size_t open = 0;
        for (RawConnection& connection : held) {
            connection.Poll();
            const std::string& answer = connection.Received();
            // Refused: past a bound, or (503) past the descriptors; either says when to come again.
            if (answer.starts_with("HTTP/1.1 429") || answer.starts_with("HTTP/1.1 503")) {
                EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << c.name << ": " << answer;
            }
            if (answer.starts_with("HTTP/1.1 429")) {
                if (c.refusal != nullptr && answer.find("уже отправляется 4 раза") == std::string::npos) {
                    EXPECT_NE(answer.find(c.refusal), std::string::npos) << c.name << ": " << answer;
                }
            } else if (!answer.starts_with("HTTP/1.1 503")) {
                EXPECT_FALSE(answer.starts_with("HTTP/1.1 4") || answer.starts_with("HTTP/1.1 5"))
                    << c.name << ": " << answer.substr(0, 300);
                open += connection.Poll() ? 0U : 1U;
            }
        }
        std::printf("%s: %zu of %zu held, %zu temporary files, %ld descriptors, %ld KB more memory\n", c.name,
                    open, held.size(), TemporaryFiles(), server_->OpenDescriptors(),
                    server_->MemoryKb() - memoryBefore);
        EXPECT_LE(open, static_cast<std::size_t>(c.held)) << c.name;
        EXPECT_GT(open, 0u) << c.name;
        ExpectTheClassServed(c.name, ++added);
        held.clear();
        ASSERT_TRUE(WaitFor([this] { return TemporaryFiles() == 0; }, std::chrono::milliseconds(5000)))
            << c.name << ": temporary files left";
    }
    // The administrator counts them apart from other requests' limits.
    const auto metrics = ClientFrom(Port())->Get("/metrics");
    ASSERT_TRUE(metrics && metrics->status == 200) << Describe(metrics);
    const std::string limited = "tamrel_limited_total{kind=\"reports\"} ";
    EXPECT_NE(metrics->body.find(limited), std::string::npos) << metrics->body;
    EXPECT_EQ(metrics->body.find(limited + "0\n"), std::string::npos) << metrics->body;
}

// Documents are refused here once checked: a student's costly ones keep
// nothing and take no room of theirs, however many are sent.
class TurnsReports : public Reports {
protected:
    std::vector<std::string> Extra() const override { return {"--report-types", "pdf,odt"}; }
};

// A .docx of `entries` empty entries besides its own two, about 90 bytes
// and two microseconds each for its check to open: a document costly to
// check, made by libzip in `folder`.
std::string DocumentOfEntries(const fs::path& folder, int entries)
{
    const fs::path path = folder / "entries.docx";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return {};
    }
    static const std::string XML = "<?xml version=\"1.0\"?><x/>";
    auto add = [archive](const std::string& name, const std::string& bytes) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (zip_file_add(archive, name.c_str(), source, 0) < 0) {
            zip_source_free(source);
        }
    };
    add("[Content_Types].xml", XML);
    add("word/document.xml", XML);
    for (int i = 0; i < entries; ++i) {
        add("w/" + std::to_string(i), "");
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return {};
    }
    return ReadWholeFile(path);
}

// One student posts documents as costly to check as one may be (entries up
// to the bound) from as many connections as a student may use at once, one
// after another on each; a classmate hands in three 1 MB reports meanwhile.
// The uploads take turns by student on the file worker: the classmate's
// pieces never wait behind the costly student's queue, and all three are
// answered before many of the costly student's documents are (first come,
// first served, the classmate's pieces wait behind every one queued).
TEST_F(TurnsReports, ACostlyStudentDelaysOnlyThemselves)
{
    constexpr int CONNECTIONS = REPORT_UPLOADS_PER_STUDENT;
    constexpr int MOST_UPLOADS = 40;  // each connection's, whatever happens
    constexpr int HAND_INS = 3;  // the classmate's, one after another
    const std::string document =
        DocumentOfEntries(set_.folder.parent_path(), static_cast<int>(MAX_DOCUMENT_ENTRIES) - 2);
    ASSERT_GT(document.size(), std::size_t{300'000});
    Signed costly = SignIn(0);
    Signed classmate = SignIn(1);
    const std::string body = MultipartBody({{"csrf", "", costly.csrf, false}, {"file", "r.docx", document}});
    std::atomic<int> answered{0};
    std::atomic<bool> stop{false};
    std::mutex seen;
    std::set<int> statuses;
    std::vector<std::thread> connections;
    for (int c = 0; c < CONNECTIONS; ++c) {
        connections.emplace_back([&] {
            const auto client = From(20);
            client->set_read_timeout(Seconds(60));
            for (int i = 0; i < MOST_UPLOADS && !stop; ++i) {
                const auto result = client->Post("/me/report", {{"Cookie", costly.student->CookieHeader()}},
                                                 body, ContentType());
                const std::scoped_lock lock(seen);
                statuses.insert(result ? result->status : 0);
                ++answered;
            }
        });
    }
    const bool hot = WaitFor([&] { return answered >= CONNECTIONS; }, std::chrono::milliseconds(60000));
    const int before = answered;
    const auto started = Clock::now();
    std::vector<std::string> handedIn;
    for (int i = 0; i < HAND_INS && hot; ++i) {
        const auto result = Upload(classmate, {{"file", "r.pdf", PDF + std::string(1024 * 1024, 'x')}});
        handedIn.push_back(Describe(result).substr(0, 10));
    }
    std::printf("the classmate's %d hand-ins: %.3f s, while %d costly documents were answered\n", HAND_INS,
                std::chrono::duration<double>(Clock::now() - started).count(), answered - before);
    const int during = answered - before;
    stop = true;
    for (std::thread& connection : connections) {
        connection.join();
    }
    ASSERT_TRUE(hot) << "the costly uploads were not answered: " << answered;
    EXPECT_EQ(handedIn, std::vector<std::string>(HAND_INS, "status 303"));
    EXPECT_LE(during, 8) << "the classmate waited while " << during << " costly documents were answered";
    EXPECT_EQ(statuses, std::set<int>{415}) << "every costly document is refused, once checked";
    EXPECT_TRUE(WaitFor([this] { return FilesIn(reports_).size() == std::size_t{HAND_INS}; },
                        std::chrono::milliseconds(5000)))
        << FilesIn(reports_).size() << " files kept";
    EXPECT_EQ(ReportRows(), HAND_INS);
}

// An accepted report is worth 10 points more (--report-points).
class PointedReports : public Reports {
protected:
    std::vector<std::string> Extra() const override { return {"--report-points", "10"}; }
};

// The report's state and time in every grade file, and its points where
// accepted: the page's download, the stop's files and "tamrel-class
// grades"; its state on the teacher's detailed board, never on the wall's.
TEST_F(PointedReports, TheGradesAndTheTeachersBoardSayTheReport)
{
    const Signed accepted = SignIn(0);
    ASSERT_TRUE(Upload(accepted, {{"file", "a.pdf", PDF}})) << "student 01";
    const Signed handedIn = SignIn(1);
    const auto sent = Upload(handedIn, {{"file", "b.pdf", PDF}});
    ASSERT_TRUE(sent && sent->status == 303) << Describe(sent);
    const std::string teacher = TeacherCookie();
    ASSERT_FALSE(teacher.empty());
    ASSERT_NO_FATAL_FAILURE(Review(teacher, 0, "accept"));

    const auto detailed = From(2)->Get("/teacher/board/detailed", {{"Cookie", teacher}});
    ASSERT_TRUE(detailed && detailed->status == 200) << Describe(detailed);
    EXPECT_NE(detailed->body.find("<span class=\"report\">отчёт: принят</span>"), std::string::npos)
        << detailed->body;
    EXPECT_NE(detailed->body.find("<span class=\"report\">отчёт: сдан</span>"), std::string::npos);
    const auto wall = From(2)->Get("/teacher/board", {{"Cookie", teacher}});
    ASSERT_TRUE(wall && wall->status == 200) << Describe(wall);
    EXPECT_NE(wall->body.find("отчёты: 2 из 3"), std::string::npos) << "a count is no one's" << wall->body;
    for (const char* word : {"class=\"report\"", "отчёт: ", "принят"}) {
        EXPECT_EQ(wall->body.find(word), std::string::npos) << word << " on the wall:\n" << wall->body;
    }

    const auto csv = From(2)->Get("/teacher/grades.csv", {{"Cookie", teacher}});
    ASSERT_TRUE(csv && csv->status == 200) << Describe(csv);
    const std::regex graded(
        "\xEF\xBB\xBFnumber,student,result,grade,attempts,solved_at,borrowed,report,report_at\n"
        "01,[^,\n]*,solved,110,1,[0-9: -]{19},,accepted,[0-9: -]{19}\n"
        "02,[^,\n]*,solved,100,1,[0-9: -]{19},,handed_in,[0-9: -]{19}\n"
        "03,[^,\n]*,no answer,0,0,,,none,\n");
    EXPECT_TRUE(std::regex_match(csv->body, graded)) << csv->body;

    ASSERT_EQ(server_->StopCleanly(), 0) << server_->Printed();
    server_.reset();
    EXPECT_EQ(ReadWholeFile(set_.folder.parent_path() / "results.grades.csv"), csv->body)
        << "the stop's file is the page's, named for its database";
    const fs::path out = set_.folder.parent_path() / "offline.csv";
    const std::string offline = "grades --set '" + ToolPath(set_.folder) + "' --db '" + ToolPath(db_) +
        "' --csv '" + ToolPath(out) + "'";
    const auto [writtenStatus, printed] = RunTool(offline);
    ASSERT_EQ(writtenStatus, 0) << printed;
    EXPECT_EQ(ReadWholeFile(out), csv->body) << "graded as the lesson was served";
    const auto [noPointsStatus, noPoints] = RunTool(offline + " --report-points 0");
    ASSERT_EQ(noPointsStatus, 0) << noPoints;
    EXPECT_TRUE(std::regex_search(ReadWholeFile(out), std::regex("\n01,[^,\n]*,solved,100,[^\n]*,accepted,")))
        << ReadWholeFile(out);
}

// A careless teacher's class list, and file names that are no names on
// Windows, where the teacher unpacks the zip or runs the offline tool.
class NamedReports : public Reports {
protected:
    int Students() const override { return 5; }
    std::string Roster() const override
    {
        std::string longName;
        for (int i = 0; i < 100; ++i) {
            longName += "Щ";
        }
        // A header line and five names, as many as Students() says. They hold a path, a device's
        // name, quotes with a colon and a final dot, a backslash with a final space, and one of
        // 100 letters, which is 200 bytes in UTF-8.
        return "ФИО\n../../evil\nCON\n\"Иванов: \"\"Ваня\"\" Иван.\"\nПетров\\Пётр \n" + longName + "\n";
    }
};

// Why Windows would refuse `part` of a path as a file's or folder's name, or empty.
std::string WindowsRefuses(const std::string& part)
{
    static const std::regex device("(con|prn|aux|nul|conin\\$|conout\\$|(com|lpt)([0-9]|¹|²|³)) *(\\..*)?",
                                   std::regex::icase);
    if (part.empty() || part.size() > 255) {
        return "its length";
    }
    if (part.find_first_of("<>:\"|?*\\") != std::string::npos || part.find("\u202E") != std::string::npos) {
        return "a forbidden character";
    }
    if (part.back() == '.' || part.back() == ' ') {
        return "its end";
    }
    return std::regex_match(part, device) ? "a device's name" : "";
}

// Whatever the students and the class list name, every report reaches the
// zip and the offline folders under a path Windows takes, none the same as
// another's or as a folder's in any case.
TEST_F(NamedReports, EveryPathOfTheZipIsOneWindowsTakes)
{
    const Signed first = SignIn(0);
    const auto old = Upload(first, {{"file", "old.txt", "the first try\n"}});
    ASSERT_TRUE(old && old->status == 303) << Describe(old);
    const std::vector<std::vector<Part>> handIns = {
        {{"file", "прежние", "notes\n"},
         {"file", "Case.pdf", PDF},
         {"file", "case.PDF", PDF},
         {"file", "aux.pdf", PDF}},
        {{"file", "con", PDF}},
        {{"file", "a:b?.pdf", PDF}},
        {{"file", "..\\..\\x.pdf ", PDF}},
        {{"file", "\u202Efdp.exe", PDF}},
    };
    for (std::size_t i = 0; i < handIns.size(); ++i) {
        const Signed s = i == 0 ? SignIn(0, false) : SignIn(static_cast<int>(i));
        const auto sent = Upload(s, handIns[i]);
        ASSERT_TRUE(sent && sent->status == 303) << i << ": " << Describe(sent);
    }
    const std::string teacher = TeacherCookie();
    ASSERT_FALSE(teacher.empty());
    const auto zip = From(2)->Get("/teacher/reports.zip", {{"Cookie", teacher}});
    ASSERT_TRUE(zip && zip->status == 200) << Describe(zip);
    const auto unzipped = Unzipped(zip->body);
    std::set<std::string> files;
    std::set<std::string> folders;
    for (const auto& [path, bytes] : unzipped) {
        EXPECT_TRUE(files.insert(NameKey(path)).second) << path << " twice in the zip";
        for (std::size_t from = 0, slash = 0; from <= path.size(); from = slash + 1) {
            slash = std::min(path.find('/', from), path.size());
            const std::string part = path.substr(from, slash - from);
            EXPECT_EQ(WindowsRefuses(part), "") << part << " in " << path;
            if (slash < path.size()) {
                folders.insert(NameKey(path.substr(0, slash)));
            }
        }
    }
    for (const std::string& folder : folders) {
        EXPECT_EQ(files.count(folder), 0U) << folder << " is a file and a folder";
    }
    const std::string listed = testing::PrintToString(files);
    EXPECT_EQ(unzipped.size(), 10U) << listed;
    EXPECT_EQ(unzipped.count("01 .._.._evil/прежние.txt"), 1U) << listed;
    EXPECT_EQ(unzipped.count("02 CON/_con.pdf"), 1U) << listed;

    EXPECT_EQ(ReportRows(), 6);
    const fs::path out = set_.folder.parent_path() / "все отчёты";
    const auto [status, printed] = RunTool("reports --set '" + ToolPath(set_.folder) + "' --db '" +
                                           ToolPath(db_) + "' --out '" + ToolPath(out) + "'");
    ASSERT_EQ(status, 0) << printed;
    const std::map<std::string, std::string> written = FilesUnder(out);
    EXPECT_EQ(written, unzipped) << "the zip's folders, files and index";
}

// Every path under `folder`, for what a start left behind.
std::vector<std::string> PathsUnder(const fs::path& folder)
{
    std::vector<std::string> paths;
    // Folders are listed as well as files, so an empty reports' folder would be noticed. Only
    // paths are compared, not contents.
    std::transform(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator(),
                   std::back_inserter(paths), [&folder](const fs::directory_entry& entry) {
                       return fs::relative(entry.path(), folder).string();
                   });
    std::sort(paths.begin(), paths.end());
    return paths;
}

// One path on each line, so that a failed comparison prints the difference line by line.
std::string Listed(const std::vector<std::string>& paths)
{
    std::string listed;
    for (const std::string& path : paths) {
        listed += path + "\n";
    }
    return listed;
}

// A start that is refused makes no reports' folder: the set's folder and
// what is beside it are as they were.
TEST(ReportsStart, AStartThatFailsLeavesTheSetsFolderAsItWas)
{
    const ClassSet set = MakeSet("failed-start", "", 3);
    const ClassSet other = MakeSet("failed-start-other", "", 3);
    const fs::path held = other.folder.parent_path() / "results.sqlite";
    // This server stays up through the whole test, as the one that holds both the port and the
    // database the refused starts ask for.
    ServerProcess holder(
        {"--set", ToolPath(other.folder), "--listen", "127.0.0.1:0", "--db", ToolPath(held)});
    ASSERT_TRUE(holder.Started()) << holder.Printed();
    const std::string taken = "127.0.0.1:" + std::to_string(holder.Output().port);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a port taken", {"--listen", taken}, "is in use"},
        {"a database another server holds", {"--listen", "127.0.0.1:0", "--db", ToolPath(held)}, "locked"},
        {"a deadline that is no time", {"--listen", "127.0.0.1:0", "--until", "tomorrow"}, "--until"},
        {"a type of report unknown", {"--listen", "127.0.0.1:0", "--report-types", "exe"}, "--report-types"},
    };
    const fs::path beside = set.folder.parent_path();
    // Taken before the first refused start and compared after each one, so a leftover is blamed on
    // the case that made it.
    const std::vector<std::string> before = PathsUnder(beside);
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--set", ToolPath(set.folder)};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Each start fails for its one reason and must exit by itself with status 1, so nothing
        // has to be stopped here.
        ServerProcess refused(arguments);
        EXPECT_EQ(refused.WaitForExit(), 1) << c.what << ": " << refused.Printed();
        EXPECT_NE(refused.Printed().find(c.says), std::string::npos) << c.what << ": " << refused.Printed();
        EXPECT_EQ(Listed(PathsUnder(beside)), Listed(before)) << c.what;
    }
    // A start that serves makes it, and the start after keeps it.
    ServerProcess served({"--set", ToolPath(set.folder), "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(served.Started()) << served.Printed();
    fs::path reports = set.folder;
    reports += ".reports";
    EXPECT_TRUE(fs::is_directory(reports));
    // Stopped before the next start, so that the only thing in that start's way is the port held
    // by the other server.
    EXPECT_EQ(served.StopCleanly(), 0) << served.Printed();
    ServerProcess portTaken({"--set", ToolPath(set.folder), "--listen", taken});
    EXPECT_EQ(portTaken.WaitForExit(), 1) << portTaken.Printed();
    EXPECT_TRUE(fs::is_directory(reports)) << "a failed start removed a folder it had not made";
    EXPECT_EQ(holder.StopCleanly(), 0);
}

// A zip made with libzip from `entries` (name, bytes), stored, as a word
// processor would write a document; `also` empty entries more.
std::string ZipOf(const fs::path& at, const std::vector<std::pair<std::string, std::string>>& entries,
                  std::size_t also = 0)
{
    int error = 0;
    zip_t* archive = zip_open(at.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr) << at;
    if (archive == nullptr) {
        return {};
    }
    auto add = [archive](const std::string& name, const std::string& bytes) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        EXPECT_GE(index, 0) << name << ": " << zip_strerror(archive);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    };
    for (const auto& [name, bytes] : entries) {
        add(name, bytes);
    }
    const std::string none;
    for (std::size_t i = 0; i < also; ++i) {
        add("word/media/image" + std::to_string(i) + ".png", none);
    }
    EXPECT_EQ(zip_close(archive), 0) << zip_strerror(archive);
    std::string bytes = ReadWholeFile(at);
    fs::remove(at);
    return bytes;
}

const std::string CONTENT_TYPES =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/)"
    R"(content-types"><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-)"
    R"(officedocument.wordprocessingml.document.main+xml"/></Types>)";
const std::string MACRO_CONTENT_TYPES =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/)"
    R"(content-types"><Override PartName="/word/document.xml" )"
    R"(ContentType="application/vnd.ms-word.document.macroEnabled.main+xml"/></Types>)";
const std::string DOCUMENT_XML = R"(<w:document xmlns:w="http://schemas.openxmlformats.org/)"
                                 R"(wordprocessingml/2006/main"><w:body/></w:document>)";

// The name a page links a file by, as the page shows it.
bool Links(const std::string& page, const std::string& name)
{
    return page.find("download>" + name + "</a>") != std::string::npos;
}

// A file's name ends in its type's extension, whatever the student called
// it: the student's page, the download, the teacher's zip and the offline
// folders say the same, and no name there runs as a program on Windows.
TEST_F(Reports, AKeptFilesNameSaysWhatItIs)
{
    const fs::path made = set_.folder.parent_path() / "made.zip";
    const std::string docx =
        ZipOf(made, {{"[Content_Types].xml", CONTENT_TYPES}, {"word/document.xml", DOCUMENT_XML}});
    std::string cyrillic;
    std::string kept;
    for (int i = 0; i < 70; ++i) {
        cyrillic += "ё";
        kept += i < 58 ? "ё" : "";
    }
    struct Sent {
        std::string sent;
        std::string bytes;
        std::string kept;
    };
    const std::vector<std::vector<Sent>> handIns = {
        {{"run.js", "var shell = new ActiveXObject('WScript.Shell'); shell.Run('calc');\n", "run.js.txt"},
         {"run.bat", "@echo off\r\ncalc.exe\r\n", "run.bat.txt"},
         {"app.hta", "<script>new ActiveXObject('WScript.Shell').Run('calc')</script>\n", "app.hta.txt"},
         {"link.url", "[InternetShortcut]\r\nURL=file:///C:/Windows/System32/calc.exe\r\n", "link.url.txt"},
         {"page.html", "<html><body onload=\"alert(1)\"></body></html>\n", "page.html.txt"}},
        {{"pic.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>\n", "pic.svg.txt"},
         {"report.exe", PDF, "report.exe.pdf"},
         {"отчёт", docx, "отчёт.docx"},
         {"COM¹.pdf", PDF, "_COM¹.pdf"},
         {"AUX" + std::string(117, ' ') + "x.pdf", PDF, "_AUX.pdf"}},
        {{cyrillic + ".pdf", PDF, kept + ".pdf"},
         {"CONIN$.txt", "a text\n", "_CONIN$.txt"},
         {"LPT².txt", "a text\n", "_LPT².txt"},
         {"screen.pdf", PNG, "screen.pdf.png"}},
    };
    std::set<std::string> expected;
    for (std::size_t i = 0; i < handIns.size(); ++i) {
        Signed s = SignIn(static_cast<int>(i));
        std::vector<Part> parts;
        std::transform(handIns[i].begin(), handIns[i].end(), std::back_inserter(parts), [](const Sent& file) {
            return Part{"file", file.sent, file.bytes};
        });
        const auto sent = Upload(s, parts);
        ASSERT_TRUE(sent && sent->status == 303) << i << ": " << Describe(sent);
        const auto me = s.student->Get("/me");
        ASSERT_TRUE(me);
        const std::vector<std::string> links = FileLinks(me->body);
        ASSERT_EQ(links.size(), handIns[i].size()) << me->body;
        for (std::size_t f = 0; f < links.size(); ++f) {
            const Sent& file = handIns[i][f];
            EXPECT_TRUE(Links(me->body, file.kept)) << "sent " << file.sent << ", looked for " << file.kept;
            const auto download = s.student->Get("/report?file=" + links[f]);
            ASSERT_TRUE(download && download->status == 200) << Describe(download);
            EXPECT_EQ(download->body, file.bytes) << file.sent;
            // As the client library reads it: the value's percent-encoding undone.
            const std::string disposition = download->get_header_value("Content-Disposition");
            EXPECT_TRUE(disposition.ends_with("filename*=UTF-8''" + file.kept)) << disposition;
            expected.insert(Row(static_cast<int>(i)).variant.number + "/" + file.kept);
        }
    }
    const std::string teacher = TeacherCookie();
    ASSERT_FALSE(teacher.empty());
    const auto zip = From(2)->Get("/teacher/reports.zip", {{"Cookie", teacher}});
    ASSERT_TRUE(zip && zip->status == 200) << Describe(zip);
    const auto unzipped = Unzipped(zip->body);
    std::set<std::string> paths;
    static const std::regex taken(R"(.*\.(pdf|docx|odt|txt|png|jpg|jpeg|csv))", std::regex::icase);
    for (const auto& [path, bytes] : unzipped) {
        EXPECT_TRUE(std::regex_match(path, taken)) << path << " may run on Windows";
        EXPECT_EQ(WindowsRefuses(path.substr(path.find('/') + 1)), "") << path;
        paths.insert(path);
    }
    expected.insert("reports.csv");
    EXPECT_EQ(paths, expected);

    EXPECT_EQ(ReportRows(), 3);
    const fs::path out = set_.folder.parent_path() / "отчёты";
    const auto [status, printed] = RunTool("reports --set '" + ToolPath(set_.folder) + "' --db '" +
                                           ToolPath(db_) + "' --out '" + ToolPath(out) + "'");
    ASSERT_EQ(status, 0) << printed;
    EXPECT_EQ(FilesUnder(out), unzipped) << "the offline folders are the zip's";
}

// A document that can hold a program, or whose directory is too large to
// check at once, is refused saying why, and keeps nothing; a real one of
// thousands of pictures is taken.
TEST_F(Reports, AMacroEnabledOrOverlargeDocumentIsRefusedSayingWhy)
{
    const fs::path made = set_.folder.parent_path() / "made.zip";
    const std::vector<std::pair<std::string, std::string>> docx = {{"[Content_Types].xml", CONTENT_TYPES},
                                                                   {"word/document.xml", DOCUMENT_XML}};
    auto with = [&docx](std::vector<std::pair<std::string, std::string>> more) {
        more.insert(more.begin(), docx.begin(), docx.end());
        return more;
    };
    const std::string odtType = "application/vnd.oasis.opendocument.text";
    struct Case {
        const char* what;
        std::string sent;
        std::string bytes;
        int status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a DOCX with a macro project", "macro.docm", ZipOf(made, with({{"word/vbaProject.bin", "VBA"}})),
         415, "с макросами"},
        {"its project in capitals, named .docx", "report.docx",
         ZipOf(made, with({{"WORD/VBAPROJECT.BIN", "VBA"}})), 415, "с макросами"},
        {"a DOCX whose types say macro-enabled", "report.docx",
         ZipOf(made, {{"[Content_Types].xml", MACRO_CONTENT_TYPES}, {"word/document.xml", DOCUMENT_XML}}),
         415, "с макросами"},
        {"an ODT with Basic scripts", "report.odt",
         ZipOf(made,
               {{"mimetype", odtType},
                {"content.xml", "<office:document-content/>"},
                {"Basic/Standard/Module1.xml", "Sub Main\nShell(\"calc\")\nEnd Sub"}}),
         415, "с макросами"},
        {"a DOCX of 50,000 entries", "many.docx", ZipOf(made, docx, 50000), 413, "по числу частей"},
    };
    Signed s = SignIn(0);
    for (const Case& c : cases) {
        const auto started = Clock::now();
        const auto result = Upload(s, {{"file", c.sent, c.bytes}});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        ASSERT_TRUE(result) << c.what << ": " << Describe(result);
        EXPECT_EQ(result->status, c.status) << c.what << ": " << Describe(result);
        EXPECT_NE(result->body.find(c.says), std::string::npos)
            << c.what << ": " << result->body.substr(0, 2000);
        EXPECT_NE(result->body.find("ничего не сохранено"), std::string::npos) << c.what;
        EXPECT_TRUE(FilesIn(reports_).empty()) << c.what;
        testing::Test::RecordProperty(c.sent, std::to_string(took.count()) + " ms");
        s = SignIn(0, false);  // a refusal mid-body may end the connection
    }
    const auto many = Upload(s, {{"file", "pictures", ZipOf(made, docx, MAX_DOCUMENT_ENTRIES - 2)}});
    ASSERT_TRUE(many && many->status == 303) << Describe(many);
    const auto me = s.student->Get("/me");
    ASSERT_TRUE(me);
    EXPECT_TRUE(Links(me->body, "pictures.docx")) << me->body;
    EXPECT_EQ(FilesIn(reports_).size(), 1U);
}

// Names that are one on Windows (by case, in any script) or on macOS (by
// Unicode's normal form) are two in the teacher's zip and the offline
// folders; the student's page shows each in its composed form.
TEST_F(Reports, NamesThatAreOneOnWindowsAreTwoInTheZip)
{
    const std::vector<std::string> sent = {"\u00C9.pdf", "\u00E9.pdf", "e\u0301.pdf", "\u0407.txt",
                                           "\u0457.txt"};
    Signed s = SignIn(0);
    std::vector<Part> parts;
    std::transform(sent.begin(), sent.end(), std::back_inserter(parts), [](const std::string& name) {
        return Part{"file", name, name.ends_with(".pdf") ? PDF : "a text\n"};
    });
    const auto handedIn = Upload(s, parts);
    ASSERT_TRUE(handedIn && handedIn->status == 303) << Describe(handedIn);
    const auto me = s.student->Get("/me");
    ASSERT_TRUE(me);
    EXPECT_EQ(me->body.find("e\u0301"), std::string::npos) << "a decomposed name is shown as it came";
    EXPECT_TRUE(Links(me->body, "\u00E9.pdf")) << me->body;
    EXPECT_TRUE(Links(me->body, "\u0407.txt")) << me->body;

    const std::string teacher = TeacherCookie();
    ASSERT_FALSE(teacher.empty());
    const auto zip = From(2)->Get("/teacher/reports.zip", {{"Cookie", teacher}});
    ASSERT_TRUE(zip && zip->status == 200) << Describe(zip);
    const auto unzipped = Unzipped(zip->body);
    std::set<std::string> keys;
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : unzipped) {
        paths.push_back(path);
        EXPECT_TRUE(keys.insert(NameKey(path)).second) << path << " is another's name on Windows or macOS";
    }
    EXPECT_EQ(unzipped.size(), sent.size() + 1) << testing::PrintToString(paths);

    EXPECT_EQ(ReportRows(), 1);
    const fs::path out = set_.folder.parent_path() / "offline";
    const auto [status, printed] = RunTool("reports --set '" + ToolPath(set_.folder) + "' --db '" +
                                           ToolPath(db_) + "' --out '" + ToolPath(out) + "'");
    ASSERT_EQ(status, 0) << printed;
    EXPECT_EQ(FilesUnder(out), unzipped) << "the offline folders are the zip's";
}

// A room of about 10 MB for three students and files of 1 MB at most: a
// share of the room divided by the class, 3.4 MB each.
class SharedReports : public Reports {
protected:
    static constexpr std::int64_t SHARE = std::int64_t{1024} * 1024 * 1024 / 100 / 3;
    std::vector<std::string> Extra() const override { return {"--report-mb", "1", "--reports-gb", "0.01"}; }

    // A file of 900 KB: three fit in a share, a fourth does not.
    static std::string LargeFile() { return PDF + std::string(900 * 1024 - PDF.size(), 'x'); }
    static std::string SmallFile() { return PDF + std::string(100 * 1024 - PDF.size(), 's'); }

    // Student `i` hands in large files until refused, at most `most`: the
    // hand-ins kept, and the refusal (signed in again after it, as a refusal
    // mid-body ends the connection).
    struct Filled {
        int kept = 0;
        int status = 0;
        std::string body;
    };
    Filled Fill(Signed& s, int i, int most = 20)
    {
        Filled filled;
        while (filled.kept < most) {
            const auto sent = Upload(s, {{"file", "big.pdf", LargeFile()}});
            if (!sent || sent->status != 303) {
                filled.status = sent ? sent->status : 0;
                filled.body = sent ? sent->body : Describe(sent);
                s = SignIn(i, false);
                break;
            }
            ++filled.kept;
        }
        return filled;
    }

    // Withdraws the hand-in `report` with the form `fields` (the token and id as told).
    httplib::Result Withdraw(const Signed& s, const httplib::Params& fields)
    {
        return PostForm(*s.client, "/me/report/withdraw", fields, {{"Cookie", s.student->CookieHeader()}});
    }
    httplib::Result Withdraw(const Signed& s, const std::string& report)
    {
        return Withdraw(s, {{"csrf", s.csrf}, {"report", report}});
    }

    // The hand-ins a page shows, and those it offers to withdraw, by id.
    static std::vector<std::string> Shown(const std::string& page, const char* pattern)
    {
        std::vector<std::string> ids;
        const std::regex id(pattern);
        for (auto it = std::sregex_iterator(page.begin(), page.end(), id); it != std::sregex_iterator();
             ++it) {
            ids.push_back((*it)[1].str());
        }
        return ids;
    }
    static std::vector<std::string> HandIns(const std::string& page)
    {
        return Shown(page, "data-report=\"([0-9]+)\"");
    }
    static std::vector<std::string> Withdrawable(const std::string& page)
    {
        return Shown(
            page,
            "action=\"/me/report/withdraw\" class=\"withdraw\">\\s*<input type=\"hidden\" "
            "name=\"csrf\" value=\"[^\"]*\">\\s*<input type=\"hidden\" name=\"report\" value=\"([0-9]+)\"");
    }
    std::string MePage(Signed& s)
    {
        const auto me = s.student->Get("/me");
        EXPECT_TRUE(me && me->status == 200) << Describe(me);
        return me ? me->body : std::string();
    }

    static constexpr const char* SHARE_FULL =
        "Сдача не помещается в ваше место для отчётов (3,4 МБ, занято 2,6 МБ)";
    static constexpr const char* ROOM_FULL = "Место для отчётов на сервере кончилось";
};

// One student handing in until their share is used up: a classmate's
// 100 KB reports, from another machine, are taken all the while and after;
// the one who filled it is told so, and what to do.
TEST_F(SharedReports, AStudentFillingTheirShareLeavesTheClassItsRoom)
{
    Signed filler = SignIn(0);
    Signed classmate = SignIn(1);
    std::atomic<bool> filling{true};
    Filled filled;
    std::thread fill([&] {
        filled = Fill(filler, 0);
        filling = false;
    });
    std::vector<int> statuses;
    while (filling || statuses.empty()) {
        if (statuses.size() < 10) {
            const auto sent = Upload(classmate, {{"file", "small.pdf", SmallFile()}});
            statuses.push_back(sent ? sent->status : 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fill.join();
    const auto after = Upload(classmate, {{"file", "small.pdf", SmallFile()}});
    ASSERT_TRUE(after) << Describe(after);
    EXPECT_EQ(after->status, 303) << "a classmate refused for another's bytes: " << Describe(after);
    EXPECT_EQ(statuses, std::vector<int>(statuses.size(), 303)) << testing::PrintToString(statuses);

    EXPECT_EQ(filled.kept, 3) << "a share of " << SHARE << " bytes";
    EXPECT_EQ(filled.status, 413) << filled.body.substr(0, 300);
    EXPECT_NE(filled.body.find(SHARE_FULL), std::string::npos) << filled.body.substr(0, 3000);
    EXPECT_NE(filled.body.find("ничего не сохранено. Отзовите прежнюю сдачу, ещё не проверенную"),
              std::string::npos);
    EXPECT_NE(filled.body.find("или попросите преподавателя"), std::string::npos);
    EXPECT_EQ(filled.body.find(ROOM_FULL), std::string::npos) << "the share's refusal is not the room's";
    EXPECT_NE(MePage(filler).find("Ваши отчёты занимают 2,6 МБ из 3,4 МБ вашего места"), std::string::npos);
    // In English too, for a browser that asks for it.
    const auto english = filler.client->Post(
        "/me/report", {{"Cookie", filler.student->CookieHeader()}, {"Accept-Language", "en"}},
        MultipartBody({{"csrf", "", filler.csrf, false}, {"file", "big.pdf", LargeFile()}}), ContentType());
    ASSERT_TRUE(english) << Describe(english);
    EXPECT_EQ(english->status, 413);
    EXPECT_NE(english->body.find("The hand-in does not fit in your room for reports (3.4 MB, 2.6 MB taken): "
                                 "nothing was kept. Withdraw an earlier hand-in not yet reviewed"),
              std::string::npos)
        << english->body.substr(0, 3000);
    const std::size_t classmates = statuses.size() + 1;
    EXPECT_EQ(FilesIn(reports_).size(), 3 + classmates) << "a refused upload left a file";
    EXPECT_EQ(ReportRows(), static_cast<std::int64_t>(3 + classmates));
}

// A hand-in withdrawn by its student is gone from the page, the folder,
// the database and the teacher's zip, and its room is theirs again; one the
// teacher has reviewed, another's, or one asked without the form's token
// stays.
TEST_F(SharedReports, AWithdrawnHandInGivesItsRoomBack)
{
    Signed filler = SignIn(0);
    Signed classmate = SignIn(1);
    ASSERT_EQ(Fill(filler, 0).kept, 3);
    const auto theirs = Upload(classmate, {{"file", "theirs.pdf", SmallFile()}});
    ASSERT_TRUE(theirs && theirs->status == 303) << Describe(theirs);
    const std::string theirId = HandIns(MePage(classmate)).at(0);
    const std::string teacher = TeacherCookie();
    ASSERT_FALSE(teacher.empty());
    ASSERT_NO_FATAL_FAILURE(Review(teacher, 0, "accept"));

    const std::string page = MePage(filler);
    const std::vector<std::string> handIns = HandIns(page);
    ASSERT_EQ(handIns.size(), 3U) << page;
    EXPECT_EQ(Withdrawable(page), std::vector<std::string>(handIns.begin() + 1, handIns.end()))
        << "only those not reviewed offer a withdrawal:\n"
        << page;
    const std::vector<std::string> before = FilesIn(reports_);

    struct Refused {
        const char* what;
        httplib::Params form;
        int status;
    };
    const std::string reviewed = handIns.front();
    std::vector<Refused> cases = {
        {"reviewed", {{"csrf", filler.csrf}, {"report", reviewed}}, 409},
        {"without the form's token", {{"report", handIns.back()}}, 403},
        {"with another token", {{"csrf", classmate.csrf}, {"report", handIns.back()}}, 403},
        {"no id", {{"csrf", filler.csrf}}, 404},
    };
    const auto hex = [](const std::string& id) {
        std::ostringstream out;
        out << std::hex << std::stoll(id);
        return out.str();
    };
    const std::vector<std::string> spellings = {theirId,
                                                "0" + theirId,
                                                "+" + theirId,
                                                " " + theirId,
                                                theirId + " ",
                                                theirId + "abc",
                                                theirId + ".0",
                                                "0x" + hex(theirId),
                                                "-" + theirId,
                                                theirId + std::string(1, '\0'),
                                                theirId + "," + handIns.back(),
                                                "99999999999999999999",
                                                "1e1"};
    std::transform(spellings.begin(), spellings.end(), std::back_inserter(cases), [&](const std::string& id) {
        return Refused{"another's", {{"csrf", filler.csrf}, {"report", id}}, 404};
    });
    for (const Refused& c : cases) {
        const auto result = Withdraw(filler, c.form);
        ASSERT_TRUE(result) << c.what << ": " << Describe(result);
        EXPECT_EQ(result->status, c.status)
            << c.what << " " << testing::PrintToString(c.form) << ": " << Describe(result);
        EXPECT_EQ(FilesIn(reports_), before) << c.what;
    }
    const auto told = Withdraw(filler, reviewed);
    ASSERT_TRUE(told);
    EXPECT_NE(told->body.find("Эту сдачу преподаватель уже проверил: отозвать её нельзя"), std::string::npos)
        << told->body.substr(0, 3000);
    EXPECT_EQ(HandIns(MePage(classmate)), std::vector<std::string>{theirId});
    EXPECT_EQ(HandIns(MePage(filler)), handIns);

    // The oldest withdrawn: post/redirect/get, and it is gone everywhere.
    const std::string oldest = handIns.back();
    const auto withdrawn = Withdraw(filler, oldest);
    ASSERT_TRUE(withdrawn && withdrawn->status == 303) << Describe(withdrawn);
    EXPECT_EQ(withdrawn->get_header_value("Location"), "/me");
    const std::string left = MePage(filler);
    EXPECT_EQ(HandIns(left), std::vector<std::string>(handIns.begin(), handIns.end() - 1)) << left;
    EXPECT_NE(left.find("Ваши отчёты занимают 1,8 МБ из 3,4 МБ"), std::string::npos) << left;
    EXPECT_EQ(FilesIn(reports_).size(), before.size() - 1) << "the withdrawn file is left on the disk";
    const auto again = Withdraw(filler, oldest);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404) << Describe(again);
    const auto zip = From(2)->Get("/teacher/reports.zip", {{"Cookie", teacher}});
    ASSERT_TRUE(zip && zip->status == 200) << Describe(zip);
    const auto unzipped = Unzipped(zip->body);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : unzipped) {
        names.push_back(name);
    }
    EXPECT_EQ(unzipped.size(), 4U) << "two of the filler's, the classmate's, the index: "
                                   << testing::PrintToString(names);
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("01/"); }),
        2)
        << testing::PrintToString(names);

    // Its room is the filler's again, for one more.
    const auto refilled = Upload(filler, {{"file", "big.pdf", LargeFile()}});
    ASSERT_TRUE(refilled && refilled->status == 303) << Describe(refilled);
    filler = SignIn(0, false);
    const auto full = Upload(filler, {{"file", "big.pdf", LargeFile()}});
    ASSERT_TRUE(full) << Describe(full);
    EXPECT_EQ(full->status, 413) << Describe(full);
    EXPECT_EQ(ReportRows(), 4);
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM report_files"), 4);
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM reports WHERE id = ?1", oldest), 0);
}

// The teacher's review and the student's withdrawal of one hand-in at
// once: one of them wins, whole, and the other is told so.
TEST_F(SharedReports, AReviewAndAWithdrawalAtOnceNeverBothWin)
{
    Signed s = SignIn(0);
    const std::string teacher = TeacherCookie();
    ASSERT_FALSE(teacher.empty());
    const std::string number = Row(0).variant.number;
    int reviews = 0;
    for (int round = 0; round < 12; ++round) {
        const auto sent = Upload(s, {{"file", "r.pdf", PDF}});
        ASSERT_TRUE(sent && sent->status == 303) << Describe(sent);
        const auto attempts = From(2)->Get("/teacher/student?number=" + number, {{"Cookie", teacher}});
        ASSERT_TRUE(attempts && attempts->status == 200) << Describe(attempts);
        const std::string teacherCsrf = FormValue(attempts->body, "csrf");
        const std::string id = FormValue(attempts->body, "report");
        ASSERT_EQ(HandIns(MePage(s)).at(0), id);
        int review = 0;
        int withdrawal = 0;
        std::atomic<int> ready{0};
        std::thread teacherThread([&] {
            const auto client = From(2);
            ++ready;
            while (ready < 2) {
                std::this_thread::yield();
            }
            const auto result =
                PostForm(*client, "/teacher/report",
                         {{"csrf", teacherCsrf}, {"number", number}, {"report", id}, {"status", "accept"}},
                         {{"Cookie", teacher}});
            review = result ? result->status : 0;
        });
        ++ready;
        while (ready < 2) {
            std::this_thread::yield();
        }
        const auto result = Withdraw(s, id);
        withdrawal = result ? result->status : 0;
        teacherThread.join();
        const std::vector<std::string> shown = HandIns(MePage(s));
        const bool kept = std::find(shown.begin(), shown.end(), id) != shown.end();
        if (review == 303) {
            ++reviews;
            EXPECT_EQ(withdrawal, 409) << "round " << round;
            EXPECT_TRUE(kept) << "round " << round << ": a reviewed hand-in withdrawn";
        } else {
            EXPECT_EQ(review, 404) << "round " << round;
            EXPECT_EQ(withdrawal, 303) << "round " << round;
            EXPECT_FALSE(kept) << "round " << round;
        }
    }
    std::printf("the review won %d of 12 rounds, the withdrawal the others\n", reviews);
    EXPECT_EQ(ReportRows(), reviews);
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM reports WHERE status = 1"), reviews);
    EXPECT_EQ(FilesIn(reports_).size(), static_cast<std::size_t>(reviews));
}

// The share is counted again at a start from what the database keeps: the
// kept hand-ins count, the withdrawn ones do not.
TEST_F(SharedReports, TheShareSurvivesARestart)
{
    Signed filler = SignIn(0);
    ASSERT_EQ(Fill(filler, 0).kept, 3);
    const std::string oldest = HandIns(MePage(filler)).back();
    const auto withdrawn = Withdraw(filler, oldest);
    ASSERT_TRUE(withdrawn && withdrawn->status == 303) << Describe(withdrawn);
    ASSERT_EQ(server_->StopCleanly(), 0) << server_->Printed();
    ASSERT_NO_FATAL_FAILURE(Start());
    filler = SignIn(0, false);
    const Filled filled = Fill(filler, 0);
    EXPECT_EQ(filled.kept, 1) << "two kept of three, one withdrawn";
    EXPECT_EQ(filled.status, 413) << filled.body.substr(0, 300);
    EXPECT_NE(filled.body.find(SHARE_FULL), std::string::npos) << filled.body.substr(0, 3000);
    const Signed classmate = SignIn(1);
    const auto sent = Upload(classmate, {{"file", "small.pdf", SmallFile()}});
    ASSERT_TRUE(sent) << Describe(sent);
    EXPECT_EQ(sent->status, 303) << Describe(sent);
}

// A share the teacher gives: 1 MB a student, whatever the class.
class GivenShareReports : public SharedReports {
protected:
    std::vector<std::string> Extra() const override
    {
        return {"--report-mb", "1", "--reports-gb", "0.01", "--report-mb-per-student", "1"};
    }
};

TEST_F(GivenShareReports, TheTeachersShareIsEachStudents)
{
    for (int i = 0; i < 2; ++i) {
        Signed s = SignIn(i);
        const Filled filled = Fill(s, i);
        EXPECT_EQ(filled.kept, 1) << "student " << i;
        EXPECT_EQ(filled.status, 413) << filled.body.substr(0, 300);
        EXPECT_NE(filled.body.find("Сдача не помещается в ваше место для отчётов (1,0 МБ, занято 0,9 МБ)"),
                  std::string::npos)
            << filled.body.substr(0, 3000);
    }
}

// A report's file gone from the disk (removed by hand): the zip is cut
// where it comes, short of the length it said, and the console says which.
TEST_F(Reports, AFileGoneFromTheDiskCutsTheZipAndTheConsoleSaysWhich)
{
    const Signed s = SignIn(0);
    const auto sent = Upload(s, {{"file", "a.pdf", PDF}, {"file", "b.pdf", PDF}});
    ASSERT_TRUE(sent && sent->status == 303) << Describe(sent);
    const std::vector<std::string> stored = FilesIn(reports_);
    ASSERT_EQ(stored.size(), 2U);
    fs::remove(reports_ / stored.front());
    RawConnection teacher(LoopbackAddress(2), Port());
    ASSERT_TRUE(teacher.Send("GET /teacher/reports.zip HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(Port()) + "\r\nCookie: " + TeacherCookie() + "\r\n\r\n"));
    ASSERT_TRUE(teacher.WaitClosed(Milliseconds(5000))) << teacher.Received().substr(0, 300);
    const std::string& received = teacher.Received();
    ASSERT_NE(received.find("HTTP/1.1 200 "), std::string::npos) << received.substr(0, 300);
    const std::size_t body = received.find("\r\n\r\n") + 4;
    const std::regex length("\r\nContent-Length: ([0-9]+)\r\n", std::regex::icase);
    std::smatch said;
    ASSERT_TRUE(std::regex_search(received, said, length)) << received.substr(0, 300);
    EXPECT_LT(received.size() - body, std::stoul(said[1].str())) << "a zip cut short";
    EXPECT_TRUE(server_->WaitForPrinted("the download of every report was cut short: ", Milliseconds(2000)))
        << server_->Printed();
    EXPECT_NE(server_->Printed().find(stored.front() + ": cannot be read"), std::string::npos)
        << server_->Printed();
}

// A class of 30 whose reports make a zip of 1.2 GB, handed in over HTTP.
class ClassZip : public Reports {
protected:
    static constexpr int FILES = 5;
    static constexpr std::size_t MEGABYTES = 8;
    int Students() const override { return 30; }

    // Every student hands in FILES files of MEGABYTES, six at a time.
    void HandInAll()
    {
        const std::string file = PDF + std::string(MEGABYTES * 1024 * 1024 - PDF.size(), 'x');
        std::vector<Part> parts;
        for (int f = 0; f < FILES; ++f) {
            parts.push_back({"file", "r" + std::to_string(f) + ".pdf", file});
        }
        std::vector<Signed> students;
        for (int i = 0; i < Students(); ++i) {
            students.push_back(SignIn(i));
        }
        std::atomic<int> next{0};
        std::atomic<int> kept{0};
        std::vector<std::thread> uploads;
        for (int t = 0; t < 6; ++t) {
            uploads.emplace_back([&] {
                for (int i = next++; i < Students(); i = next++) {
                    const auto sent = Upload(students[static_cast<std::size_t>(i)], parts);
                    kept += sent && sent->status == 303 ? 1 : 0;
                }
            });
        }
        for (std::thread& upload : uploads) {
            upload.join();
        }
        ASSERT_EQ(kept.load(), Students());
        ASSERT_EQ(FilesIn(reports_).size(), static_cast<std::size_t>(Students() * FILES));
    }

    // Gigabytes: gone once the test has looked.
    void TearDown() override
    {
        server_.reset();
        for (const fs::path& large :
             {reports_, set_.folder.parent_path() / "reports.zip", set_.folder.parent_path() / "offline"}) {
            fs::remove_all(large);
        }
    }
};

// A download read at a rate, as a slow client reads it, until stopped.
class SlowReader {
public:
    SlowReader(int port, int from, const std::string& cookie, double bytesPerSecond,
               const std::string& path = "/teacher/reports.zip")
        : connection_(LoopbackAddress(from), port)
    {
        connection_.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nCookie: " + cookie + "\r\n\r\n");
        thread_ = std::thread([this, bytesPerSecond] { Read(bytesPerSecond); });
    }
    ~SlowReader() { Stop(); }
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;

    // The answer's head, once it has come (within `within`), or what came.
    std::string Head(Milliseconds within = Milliseconds(10000))
    {
        WaitFor([this] { return Seen().find("\r\n\r\n") != std::string::npos; }, within);
        const std::string seen = Seen();
        return seen.substr(0, seen.find("\r\n\r\n"));
    }
    std::uint64_t Bytes() const { return bytes_; }
    // Closes the connection: the server sees the client gone.
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        connection_.Close();
    }

private:
    std::string Seen()
    {
        const std::scoped_lock lock(mutex_);
        return first_;
    }
    void Read(double bytesPerSecond)
    {
        const auto started = Clock::now();
        std::vector<char> buffer(16 * 1024);
        while (!stop_) {
            const double allowed =
                bytesPerSecond * std::chrono::duration<double>(Clock::now() - started).count();
            const ssize_t got = static_cast<double>(bytes_) < allowed
                ? recv(connection_.Fd(), buffer.data(), buffer.size(), MSG_DONTWAIT)
                : -1;
            if (got == 0) {
                return;
            }
            if (got < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const std::scoped_lock lock(mutex_);
            first_.append(buffer.data(),
                          std::min<std::size_t>(static_cast<std::size_t>(got),
                                                4096 - std::min<std::size_t>(first_.size(), 4096)));
            bytes_ += static_cast<std::uint64_t>(got);
        }
    }

    RawConnection connection_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> bytes_{0};
    std::mutex mutex_;
    std::string first_;  // the answer's first bytes
};

double SecondsSince(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The zip's first byte within a second whatever the class holds: it is
// made as it is sent, so that nothing but the reports is in their folder
// meanwhile and a classmate's page is answered at once; its length is said
// first; every reader takes it, with the offline folders' paths and index.
TEST_F(ClassZip, TheZipStartsAtOnceAndIsMadeAsItIsSent)
{
    ASSERT_NO_FATAL_FAILURE(HandInAll());
    const std::vector<std::string> stored = FilesIn(reports_);
    const std::string teacher = TeacherCookie();
    ASSERT_FALSE(teacher.empty());
    std::atomic<bool> downloading{true};
    std::atomic<double> worst{0};
    Signed asker = SignIn(0, false);
    std::thread asking([&] {
        while (downloading) {
            const auto asked = Clock::now();
            const auto page = asker.student->Get("/me");
            worst = std::max(worst.load(), page && page->status == 200 ? SecondsSince(asked) : 99.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const fs::path zip = set_.folder.parent_path() / "reports.zip";
    std::ofstream out(zip, std::ios::binary);
    double first = -1;
    std::uint64_t received = 0;
    std::uint64_t nextLook = 0;
    std::string length;
    std::set<std::string> strangers;
    const auto asked = Clock::now();
    const auto result = From(2)->Get(
        "/teacher/reports.zip", {{"Cookie", teacher}},
        [&length](const httplib::Response& head) {
            length = head.get_header_value("Content-Length");
            return true;
        },
        [&](const char* data, std::size_t bytes) {
            first = first < 0 ? SecondsSince(asked) : first;
            out.write(data, static_cast<std::streamsize>(bytes));
            received += bytes;
            if (received >= nextLook) {
                for (const std::string& name : FilesIn(reports_)) {
                    if (!std::binary_search(stored.begin(), stored.end(), name)) {
                        strangers.insert(name);
                    }
                }
                nextLook += std::uint64_t{16} * 1024 * 1024;
            }
            return true;
        });
    const double all = SecondsSince(asked);
    downloading = false;
    asking.join();
    out.close();
    ASSERT_TRUE(result) << Describe(result);
    ASSERT_EQ(result->status, 200) << Describe(result);
    std::printf("a zip of %llu MB: its first byte after %.3f s, the last after %.1f s; a classmate's /me "
                "waited %.3f s at most\n",
                static_cast<unsigned long long>(received >> 20), first, all, worst.load());
    EXPECT_LT(first, 1.0) << "the zip's first byte";
    EXPECT_TRUE(strangers.empty()) << "beside the reports while the zip was sent: "
                                   << testing::PrintToString(strangers);
    EXPECT_EQ(length, std::to_string(received)) << "its length, said first";
    EXPECT_LT(worst, 0.1);

    const std::vector<ZipListed> listed = ListedByLibzip(zip, 1 << 20);
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(Students() * FILES + 1)) << "libzip refused it";
    const auto [tested, said] = TestedByUnzip(zip);
    EXPECT_TRUE(tested) << said.substr(0, 2000);
    const auto [read, printed] = ListedByPython(zip);
    EXPECT_TRUE(read) << printed.substr(0, 2000);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), Students() * FILES + 1) << printed;
    std::map<std::string, std::uint64_t> zipped;
    for (const ZipListed& entry : listed) {
        zipped.emplace(entry.name, entry.size);
    }
    EXPECT_EQ(zipped.count(Row(29).variant.number + "/r4.pdf"), 1U) << testing::PrintToString(zipped);

    fs::remove(zip);
    EXPECT_EQ(ReportRows(), Students());
    const fs::path folders = set_.folder.parent_path() / "offline";
    const auto [status, tool] = RunTool("reports --set '" + ToolPath(set_.folder) + "' --db '" +
                                        ToolPath(db_) + "' --out '" + ToolPath(folders) + "'");
    ASSERT_EQ(status, 0) << tool;
    std::map<std::string, std::uint64_t> written;
    for (const auto& entry : fs::recursive_directory_iterator(folders)) {
        if (entry.is_regular_file()) {
            written.emplace(entry.path().lexically_relative(folders).generic_string(), entry.file_size());
        }
    }
    EXPECT_EQ(zipped, written) << "the offline folders' paths and sizes";
    EXPECT_EQ(listed.back().name, "reports.csv");
    EXPECT_EQ(listed.back().bytes, ReadWholeFile(folders / "reports.csv"));
}

// Two zips sent at once to slow readers, from two teacher's sessions: a
// third at once, or a second of one session, is refused with why and when
// to try again; the class is served meanwhile, pages and hand-ins alike;
// once one ends, another may start.
TEST_F(ClassZip, TwoZipsToSlowReadersLeaveTheClassServedAndAThirdWaits)
{
    ASSERT_NO_FATAL_FAILURE(HandInAll());
    const std::string first = TeacherCookie();
    const std::string second = TeacherCookie();
    const std::string third = TeacherCookie();
    ASSERT_FALSE(first.empty() || second.empty() || third.empty());
    constexpr double RATE = 4.0 * 1024 * 1024;
    SlowReader one(Port(), 50, first, RATE);
    SlowReader two(Port(), 51, second, RATE);
    ASSERT_NE(one.Head().find(" 200 "), std::string::npos) << one.Head();
    ASSERT_NE(two.Head().find(" 200 "), std::string::npos) << two.Head();

    struct Case {
        const char* what;
        const std::string& cookie;
        const char* language;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a third", third, "ru", "Все отчёты уже скачиваются: не больше одного раза на сеанс и 2 сразу"},
        {"a second of one session", first, "ru", "дождитесь конца скачивания и повторите через 30 с"},
        {"a third, in English", third, "en",
         "Every report is being downloaded already: at most once a session and 2 at once"},
    };
    for (const Case& c : cases) {
        const auto refused =
            From(3)->Get("/teacher/reports.zip", {{"Cookie", c.cookie}, {"Accept-Language", c.language}});
        ASSERT_TRUE(refused) << c.what << ": " << Describe(refused);
        EXPECT_EQ(refused->status, 429) << c.what << ": " << Describe(refused);
        EXPECT_EQ(refused->get_header_value("Retry-After"), "30") << c.what;
        EXPECT_NE(refused->body.find(c.says), std::string::npos)
            << c.what << ": " << refused->body.substr(0, 300);
    }

    Signed classmate = SignIn(1, false);
    double worst = 0;
    for (int i = 0; i < 20; ++i) {
        const auto asked = Clock::now();
        const auto page = classmate.student->Get("/me");
        ASSERT_TRUE(page && page->status == 200) << Describe(page);
        worst = std::max(worst, SecondsSince(asked));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto handedIn = Clock::now();
    const auto sent = Upload(classmate, {{"file", "late.pdf", PDF + std::string(1024 * 1024, 'y')}});
    const double handIn = SecondsSince(handedIn);
    ASSERT_TRUE(sent && sent->status == 303) << Describe(sent);
    std::printf(
        "two zips at once, read at %.0f MB/s each: /me waited %.3f s at most, a 1 MB hand-in %.3f s\n",
        RATE / 1024 / 1024, worst, handIn);
    EXPECT_LT(worst, 0.1);
    EXPECT_LT(handIn, 1.0);
    EXPECT_GT(one.Bytes(), std::uint64_t{1} << 20) << "the zips are being sent";
    EXPECT_GT(two.Bytes(), std::uint64_t{1} << 20);

    one.Stop();
    EXPECT_TRUE(WaitFor(
        [&] {
            SlowReader another(Port(), 52, third, RATE);
            return another.Head().find(" 200 ") != std::string::npos;
        },
        std::chrono::milliseconds(3000)))
        << "a zip ended, and the next was still refused";
}

// Two servers of one set, each with a database of its own: the fixture's
// (results.sqlite) and others started beside it.
class ReportsOwners : public Reports {
protected:
    std::unique_ptr<ServerProcess> ServeOn(const fs::path& db) const
    {
        std::vector<std::string> arguments = {"--set",       ToolPath(set_.folder),   "--listen",
                                              "127.0.0.1:0", "--requests-per-second", "1000"};
        if (!db.empty()) {
            arguments.insert(arguments.end(), {"--db", ToolPath(db)});
        }
        auto server = std::make_unique<ServerProcess>(arguments);
        EXPECT_TRUE(server->Started()) << server->Printed();
        return server;
    }

    // Student `i` hands in `bytes` on `server`: the link to the file.
    std::string HandInAt(const ServerProcess& server, int i, const std::string& bytes) const
    {
        const Signed s = SignInAt(server.Output().port, i);
        const auto sent = Upload(s, {{"file", "report.pdf", bytes}});
        EXPECT_TRUE(sent && sent->status == 303) << Describe(sent);
        const auto me = s.student->Get("/me");
        const std::vector<std::string> links = me ? FileLinks(me->body) : std::vector<std::string>();
        return links.empty() ? std::string() : "/report?file=" + links.front();
    }

    // The file at `link` as the teacher of `server` gets it, or what came instead.
    static std::string Fetched(const ServerProcess& server, const std::string& link)
    {
        const auto got = ClientFrom(server.Output().port, LoopbackAddress(2))
                             ->Get(link, {{"Cookie", TeacherCookieOf(server)}});
        return got && got->status == 200 ? got->body : Describe(got);
    }

    fs::path Beside(const char* name) const { return set_.folder.parent_path() / name; }
};

const std::string FIRST_REPORT = PDF + "% the first database's\n";
const std::string SECOND_REPORT = PDF + "% the second database's\n";

// A second server of the set, started while the first serves or before it,
// deletes nothing of the first's, and writes its own grade files; a start
// removes its own unfinished files and nothing that another may name.
TEST_F(ReportsOwners, TwoDatabasesOfOneSetKeepTheirOwnReportsAndGrades)
{
    const std::string first = HandInAt(*server_, 0, FIRST_REPORT);
    ASSERT_FALSE(first.empty());
    const fs::path secondDb = Beside("rehearsal.sqlite");
    std::unique_ptr<ServerProcess> second = ServeOn(secondDb);
    ASSERT_TRUE(second->Started());
    const std::string theirs = HandInAt(*second, 1, SECOND_REPORT);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(Fetched(*server_, first), FIRST_REPORT) << "after the second's start";
    EXPECT_EQ(Fetched(*second, theirs), SECOND_REPORT);
    EXPECT_EQ(FilesIn(reports_).size(), 1U) << testing::PrintToString(FilesIn(reports_));
    const fs::path secondReports = Beside("rehearsal.reports");
    EXPECT_EQ(FilesIn(secondReports).size(), 1U) << testing::PrintToString(FilesIn(secondReports));

    ASSERT_EQ(second->StopCleanly(), 0) << second->Printed();
    ASSERT_EQ(server_->StopCleanly(), 0) << server_->Printed();
    const std::string firstGrades = ReadWholeFile(Beside("results.grades.csv"));
    const std::string secondGrades = ReadWholeFile(Beside("rehearsal.grades.csv"));
    EXPECT_TRUE(std::regex_search(firstGrades, std::regex("\n01,[^\n]*,handed_in,[^\n]*\n02,[^\n]*,none,")))
        << firstGrades;
    EXPECT_TRUE(std::regex_search(secondGrades, std::regex("\n01,[^\n]*,none,[^\n]*\n02,[^\n]*,handed_in,")))
        << secondGrades;
    EXPECT_FALSE(fs::exists(set_.folder / "grades.csv")) << "the set's own database never served";

    // What a kill left: this database's unfinished file goes at its start,
    // the other's and a file no start made stay.
    WriteWholeFile(reports_ / ".part-killed", "half");
    WriteWholeFile(reports_ / "notes.txt", "the administrator's");
    second = ServeOn(secondDb);
    ASSERT_TRUE(second->Started());
    EXPECT_EQ(Fetched(*second, theirs), SECOND_REPORT);
    EXPECT_TRUE(fs::exists(reports_ / ".part-killed")) << "the second's start removed the first's";
    WriteWholeFile(secondReports / ".part-killed", "half");
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Fetched(*server_, first), FIRST_REPORT) << "started after the second";
    EXPECT_EQ(Fetched(*second, theirs), SECOND_REPORT) << "after the first's start";
    const std::vector<std::string> left = FilesIn(reports_);
    EXPECT_EQ(std::count(left.begin(), left.end(), ".part-killed"), 0) << testing::PrintToString(left);
    EXPECT_EQ(std::count(left.begin(), left.end(), "notes.txt"), 1) << testing::PrintToString(left);
    EXPECT_TRUE(fs::exists(secondReports / ".part-killed")) << "the first's start removed the second's";
    EXPECT_EQ(second->StopCleanly(), 0) << second->Printed();
}

// The layout of the version before, every database's reports in DIR.reports
// beside the set: the set's own database keeps it, and another one takes
// the files it names into a folder of its own; neither loses a file.
TEST_F(ReportsOwners, TheEarlierLayoutIsTakenOverWithoutALoss)
{
    const std::string first = HandInAt(*server_, 0, FIRST_REPORT);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(server_->StopCleanly(), 0) << server_->Printed();
    server_.reset();
    const fs::path earlier = Beside((set_.folder.filename().string() + ".reports").c_str());
    fs::create_directories(earlier);
    for (const std::string& name : FilesIn(reports_)) {
        fs::rename(reports_ / name, earlier / name);
    }
    fs::remove(reports_);

    // The set's own database first: it serves from the folder and removes none of the other's.
    std::unique_ptr<ServerProcess> own = ServeOn({});
    ASSERT_TRUE(own->Started());
    const std::string owns = HandInAt(*own, 1, SECOND_REPORT);
    ASSERT_FALSE(owns.empty());
    EXPECT_EQ(FilesIn(earlier).size(), 2U) << testing::PrintToString(FilesIn(earlier));
    ASSERT_EQ(own->StopCleanly(), 0) << own->Printed();
    EXPECT_TRUE(
        std::regex_search(ReadWholeFile(set_.folder / "grades.csv"), std::regex("\n02,[^\n]*,handed_in,")))
        << "the own database's grades stay in the set's folder";

    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Fetched(*server_, first), FIRST_REPORT) << "taken over from " << earlier;
    EXPECT_EQ(FilesIn(reports_).size(), 1U) << testing::PrintToString(FilesIn(reports_));
    own = ServeOn({});
    ASSERT_TRUE(own->Started());
    EXPECT_EQ(Fetched(*own, owns), SECOND_REPORT);
    EXPECT_EQ(FilesIn(earlier).size(), 1U) << testing::PrintToString(FilesIn(earlier));
    EXPECT_EQ(own->StopCleanly(), 0) << own->Printed();
}

// The term kept in one file: a backup taken while students hand in and
// upload, restored into an empty folder and served as the restore says.
class TermBackup : public PointedReports {
protected:
    std::vector<std::string> Extra() const override
    {
        return {"--token-file", ToolPath(Token()), "--reports-before-solve", "--wrong-per-minute", "100000"};
    }
    fs::path Token() const { return set_.folder.parent_path() / "token"; }

    // Students 1 and 2 hand in and upload a report again and again, 40
    // times each at least and on until stopped.
    class HandingIn {
    public:
        explicit HandingIn(TermBackup& test)
        {
            for (int i = 1; i <= 2; ++i) {
                students_.emplace_back([this, &test, i] {
                    const Signed s = test.SignInAt(test.Port(), i, false);
                    for (int n = 0; n < 40 || !stop_; ++n) {
                        const auto answer = s.student->HandInNext("wrong-" + std::to_string(n));
                        answered_ += answer && answer->status == 200 ? 1 : 0;
                        const std::string bytes =
                            PDF + "% " + std::to_string(i) + "-" + std::to_string(n) + "\n";
                        const auto report = test.Upload(s, {{"file", "r.pdf", bytes}});
                        if (report && report->status == 303) {
                            const std::scoped_lock lock(mutex_);
                            uploaded_.push_back(bytes);
                        }
                    }
                });
            }
        }
        ~HandingIn() { Stop(); }
        HandingIn(const HandingIn&) = delete;
        HandingIn& operator=(const HandingIn&) = delete;

        int Answered() const { return answered_; }
        // Each report answered, as sent.
        std::vector<std::string> Uploaded()
        {
            const std::scoped_lock lock(mutex_);
            return uploaded_;
        }
        void Stop()
        {
            stop_ = true;
            for (std::thread& student : students_) {
                if (student.joinable()) {
                    student.join();
                }
            }
        }

    private:
        std::atomic<bool> stop_{false};
        std::atomic<int> answered_{0};
        std::mutex mutex_;
        std::vector<std::string> uploaded_;
        std::vector<std::thread> students_;
    };
};

TEST_F(TermBackup, ABackupTakenDuringHandInsAndUploadsIsRestoredWholeAndServed)
{
    const std::string token = ReadWholeFile(Token());
    const auto signedIn =
        PostForm(*From(2), "/teacher/signin", {{"token", token.substr(0, token.find('\n'))}});
    const std::string teacher = signedIn && signedIn->status == 303 ? CookieOf(signedIn) : std::string();
    ASSERT_FALSE(teacher.empty());
    const Signed reviewed = SignIn(0);
    const auto sent = Upload(reviewed, {{"file", "first.pdf", FIRST_REPORT}});
    ASSERT_TRUE(sent && sent->status == 303) << Describe(sent);
    ASSERT_NO_FATAL_FAILURE(Review(teacher, 0, "return"));

    // Two students hand in and upload until the backup is taken, and on.
    HandingIn handing(*this);
    if (!WaitFor([&] { return handing.Answered() >= 20; }, std::chrono::milliseconds(20000))) {
        handing.Stop();
        FAIL() << "hand-ins answered: " << handing.Answered();
    }
    const int handedInBefore = handing.Answered();
    const std::vector<std::string> before = handing.Uploaded();
    const fs::path backup = set_.folder.parent_path() / "term.zip";
    const int uploadedBefore = static_cast<int>(before.size());
    const auto [status, said] =
        RunTool("backup --set '" + ToolPath(set_.folder) + "' --db '" + ToolPath(db_) + "' --token-file '" +
                ToolPath(Token()) + "' --out '" + ToolPath(backup) + "'");
    const int duringCommand = handing.Answered() - handedInBefore;
    const int uploadedDuring = static_cast<int>(handing.Uploaded().size()) - uploadedBefore;
    handing.Stop();
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(said.find("passed the integrity check"), std::string::npos) << said;
    EXPECT_GT(duringCommand + uploadedDuring, 0) << "nothing was answered while the backup was taken";
    ASSERT_GE(before.size(), 5U);

    // Damaged by one byte anywhere, it is refused and nothing is written.
    const std::string whole = ReadWholeFile(backup);
    for (const std::size_t at :
         {whole.size() / 5, whole.size() / 2, whole.size() * 4 / 5, whole.size() - 30}) {
        std::string damaged = whole;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        const fs::path copy = set_.folder.parent_path() / "damaged.zip";
        WriteWholeFile(copy, damaged);
        const fs::path into = set_.folder.parent_path() / "damaged";
        const auto [refused, told] =
            RunTool("restore '" + ToolPath(copy) + "' --to '" + ToolPath(into) + "'");
        EXPECT_EQ(refused, 1) << "a byte at " << at << " of " << whole.size() << ": " << told;
        EXPECT_NE(told.find("is not a whole backup"), std::string::npos) << told;
        EXPECT_FALSE(fs::exists(into)) << "a byte at " << at;
    }

    const fs::path to = set_.folder.parent_path() / "восстановлено";
    const auto [restored, printed] =
        RunTool("restore '" + ToolPath(backup) + "' --to '" + ToolPath(to) + "'");
    ASSERT_EQ(restored, 0) << printed;
    const std::string command = "tamrel-class serve --set \"" + (to / "set").string() + "\" --token-file \"" +
        (to / "token").string() + "\"";
    EXPECT_NE(printed.find(command), std::string::npos) << printed;
    const auto [again, refusedAgain] =
        RunTool("restore '" + ToolPath(backup) + "' --to '" + ToolPath(to) + "'");
    EXPECT_EQ(again, 1) << "written over: " << refusedAgain;
    EXPECT_NE(refusedAgain.find("exists already"), std::string::npos) << refusedAgain;
    EXPECT_GE(CountRows(to / "set.sqlite", "SELECT count(*) FROM attempts"), handedInBefore);

    // Served as it says: every report answered before the backup, byte for
    // byte, the review, and the teacher and the student still signed in.
    ServerProcess served(
        {"--set", ToolPath(to / "set"), "--listen", "127.0.0.1:0", "--token-file", ToolPath(to / "token")});
    ASSERT_TRUE(served.Started()) << served.Printed();
    const int port = served.Output().port;
    const auto table = ClientFrom(port, LoopbackAddress(2))->Get("/teacher", {{"Cookie", teacher}});
    ASSERT_TRUE(table && table->status == 200) << Describe(table);
    EXPECT_EQ(table->body.find("name=\"token\""), std::string::npos) << "the teacher was signed out";
    const auto zip = ClientFrom(port, LoopbackAddress(2))->Get("/teacher/reports.zip", {{"Cookie", teacher}});
    ASSERT_TRUE(zip && zip->status == 200) << Describe(zip);
    std::set<std::string> kept;
    for (const auto& [name, bytes] : Unzipped(zip->body)) {
        kept.insert(bytes);
    }
    EXPECT_EQ(kept.count(FIRST_REPORT), 1U);
    for (const std::string& bytes : before) {
        EXPECT_EQ(kept.count(bytes), 1U) << bytes;
    }
    const auto me =
        ClientFrom(port, LoopbackAddress(10))->Get("/me", {{"Cookie", reviewed.student->CookieHeader()}});
    ASSERT_TRUE(me && me->status == 200) << Describe(me);
    EXPECT_NE(me->body.find("на доработку"), std::string::npos) << me->body;
    EXPECT_EQ(served.StopCleanly(), 0) << served.Printed();
}

// A term's reports, written into the database while no server holds it:
// `students` students of `handIns` hand-ins of `files` files each, whose
// files the disk never had.
void FillTerm(const fs::path& db, int students, int handIns, int files)
{
    const int reports = students * handIns;
    const std::string sql = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(reports - 1) +
        ") INSERT INTO reports(id, number, at, late, text) "
        "SELECT i + 1, 'term-' || (i / " +
        std::to_string(handIns) +
        "), 1700000000 + i, 0, '' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(reports * files - 1) +
        ") INSERT INTO report_files(report, name, stored, bytes, type) "
        "SELECT i / " +
        std::to_string(files) + " + 1, 'r' || i || '.pdf', 'term-file-' || i, 100, 'pdf' FROM n;";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* error = nullptr;
    const int done = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error);
    const std::string said = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(raw);
    ASSERT_EQ(done, SQLITE_OK) << said;
}

// The zip's listing of a large term is read, sorted and let go off the
// loop: a classmate's page is answered all the while, never held for long.
TEST_F(Reports, AClassmateIsAnsweredWhileTheZipOfALargeTermIsListed)
{
    constexpr int FILES = 300000;
    EXPECT_EQ(server_->Stop(SIGTERM), 0);
    server_.reset();
    ASSERT_NO_FATAL_FAILURE(FillTerm(db_, 20000, 3, 5));
    ASSERT_EQ(CountRows(db_, "SELECT count(*) FROM report_files"), FILES);
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string teacher = TeacherCookie();
    ASSERT_FALSE(teacher.empty());
    Signed asker = SignIn(0, false);
    std::atomic<bool> listing{true};
    double worst = 0;
    int answered = 0;
    const auto asked = Clock::now();
    std::thread zip([&] {
        // Cut at its first file, which the disk never had: the listing is the cost.
        From(2)->Get("/teacher/reports.zip", {{"Cookie", teacher}});
        listing = false;
    });
    while (listing) {
        const auto sent = Clock::now();
        const auto page = asker.student->Get("/me");
        if (!page || page->status != 200) {
            listing = false;
            zip.join();
            FAIL() << "a classmate's /me: " << Describe(page);
        }
        worst = std::max(worst, SecondsSince(sent));
        answered += listing ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    zip.join();
    std::printf("the zip of a term of %d files listed and cut after %.3f s; a classmate's /me answered %d "
                "times meanwhile, waiting %.3f s at most\n",
                FILES, SecondsSince(asked), answered, worst);
    EXPECT_LT(worst, 0.1) << "a classmate's /me held while the term was read";
}

// The term's backup downloaded by the teacher from the running server while
// students hand in: the file tamrel-class backup writes, but for the token;
// one at a time, for a teacher's session only, and nothing of it is left on
// the disk once it is sent.
TEST_F(TermBackup, TheTeacherDownloadsTheTermWhileStudentsHandInAndItIsRestoredWhole)
{
    const std::string token = ReadWholeFile(Token());
    const auto signedIn =
        PostForm(*From(2), "/teacher/signin", {{"token", token.substr(0, token.find('\n'))}});
    const std::string teacher = signedIn && signedIn->status == 303 ? CookieOf(signedIn) : std::string();
    ASSERT_FALSE(teacher.empty());
    // Larger than what the sockets between hold: a reader that stops holds it.
    std::string large = PDF;
    std::uint32_t noise = 42;
    while (large.size() < std::size_t{16} * 1024 * 1024) {
        noise = noise * 1664525U + 1013904223U;
        large += static_cast<char>(' ' + (noise >> 24U) % 90U);
    }
    large += "\n";
    const Signed owner = SignIn(0);
    const auto sent = Upload(owner, {{"file", "large.pdf", large}});
    ASSERT_TRUE(sent && sent->status == 303) << Describe(sent);

    HandingIn handing(*this);
    if (!WaitFor([&] { return handing.Answered() >= 20; }, std::chrono::milliseconds(20000))) {
        handing.Stop();
        FAIL() << "hand-ins answered: " << handing.Answered();
    }

    // One at a time for the whole server; a student's cookie, or none, is
    // asked to sign in as the teacher.
    auto held = std::make_unique<SlowReader>(Port(), 50, teacher, 64.0 * 1024, "/teacher/backup.zip");
    const std::string head = held->Head();
    if (head.find(" 200 ") == std::string::npos) {
        handing.Stop();
        FAIL() << head;
    }
    struct Refusal {
        const char* what;
        std::string cookie;
        const char* language;
        int status;
        const char* says;
    };
    const std::vector<Refusal> refusals = {
        {"a second at once", teacher, "ru", 429,
         "Резервная копия семестра уже готовится или скачивается: одна сразу на сервер"},
        {"a second at once, in English", teacher, "en", 429,
         "The term's backup is being made or downloaded already: one at a time on the server"},
        {"a student's cookie", owner.student->CookieHeader(), "ru", 403, "name=\"token\""},
        {"no cookie", "", "ru", 403, "name=\"token\""},
    };
    for (const Refusal& r : refusals) {
        const auto refused =
            From(3)->Get("/teacher/backup.zip", {{"Cookie", r.cookie}, {"Accept-Language", r.language}});
        ASSERT_TRUE(refused) << r.what << ": " << Describe(refused);
        EXPECT_EQ(refused->status, r.status) << r.what << ": " << Describe(refused);
        EXPECT_EQ(refused->body.find("PK"), std::string::npos) << r.what;
        EXPECT_NE(refused->body.find(r.says), std::string::npos)
            << r.what << ": " << refused->body.substr(0, 300);
        if (r.status == 429) {
            EXPECT_EQ(refused->get_header_value("Retry-After"), "30") << r.what;
        }
    }
    held.reset();

    // Once the held one is gone, the teacher's download, while the students go on.
    const int handedInBefore = handing.Answered();
    const std::vector<std::string> before = handing.Uploaded();
    int status = 0;
    std::string type;
    std::string body;
    WaitFor(
        [&] {
            const auto zip = From(2)->Get("/teacher/backup.zip", {{"Cookie", teacher}});
            status = zip ? zip->status : 0;
            type = zip ? zip->get_header_value("Content-Type") : Describe(zip);
            body = zip ? zip->body : std::string();
            return status != 429;
        },
        std::chrono::milliseconds(10000));
    const int during = handing.Answered() - handedInBefore;
    handing.Stop();
    ASSERT_EQ(status, 200) << type << ": " << body.substr(0, 300);
    EXPECT_EQ(type, "application/zip");
    EXPECT_GT(during, 0) << "nothing was answered while the backup was sent";
    ASSERT_GE(before.size(), 5U);
    const std::map<std::string, std::string> entries = Unzipped(body);
    EXPECT_EQ(entries.count("token"), 0U) << "the teacher's token was sent";
    EXPECT_EQ(entries.count("set/answers.csv"), 1U);
    EXPECT_EQ(entries.count("set.sqlite"), 1U);
    EXPECT_EQ(entries.count("MANIFEST.sha256"), 1U);

    // Nothing it was made of is left beside the database, the set or the reports.
    const fs::path folder = set_.folder.parent_path();
    const auto leftovers = [&] {
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find("backup") != std::string::npos || name.find(".part") != std::string::npos) {
                left.push_back(entry.path().string());
            }
        }
        return left;
    };
    WaitFor([&] { return leftovers().empty(); }, std::chrono::milliseconds(5000));
    EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());

    const fs::path downloaded = folder / "downloaded.zip";
    WriteWholeFile(downloaded, body);
    const fs::path to = folder / "восстановлено";
    const auto [restored, printed] =
        RunTool("restore '" + ToolPath(downloaded) + "' --to '" + ToolPath(to) + "'");
    ASSERT_EQ(restored, 0) << printed;
    EXPECT_FALSE(fs::exists(to / "token"));
    EXPECT_GE(CountRows(to / "set.sqlite", "SELECT count(*) FROM attempts"), handedInBefore);
    ServerProcess served(
        {"--set", ToolPath(to / "set"), "--listen", "127.0.0.1:0", "--token-file", ToolPath(Token())});
    ASSERT_TRUE(served.Started()) << served.Printed();
    const int port = served.Output().port;
    const auto again = PostForm(*ClientFrom(port, LoopbackAddress(2)), "/teacher/signin",
                                {{"token", token.substr(0, token.find('\n'))}});
    const std::string restoredTeacher = again && again->status == 303 ? CookieOf(again) : std::string();
    ASSERT_FALSE(restoredTeacher.empty()) << Describe(again);
    const auto reports =
        ClientFrom(port, LoopbackAddress(2))->Get("/teacher/reports.zip", {{"Cookie", restoredTeacher}});
    ASSERT_TRUE(reports && reports->status == 200) << Describe(reports);
    std::multiset<std::string> kept;
    for (const auto& [name, bytes] : Unzipped(reports->body)) {
        kept.insert(bytes);
    }
    EXPECT_EQ(kept.count(large), 1U) << "the large report";
    for (const std::string& bytes : before) {
        EXPECT_EQ(kept.count(bytes), 1U) << bytes;
    }
    EXPECT_EQ(served.StopCleanly(), 0) << served.Printed();
}

}  // namespace

// By default SIGPIPE would end the whole test program at such a write. Ignored, the write fails
// with an error instead, and the test can go on to read the refusal.
int main(int argc, char** argv)
{
    // A refusal may end a connection while the client still sends.
    signal(SIGPIPE, SIG_IGN);
    return RunServerTests(argc, argv);
}
