// The students' reports over real HTTP, with real files on the disk: the
// road of a hand-in and its review, and the uploads a student of a
// security course would try: too large, too many, a type that lies, names
// that are paths, another student's file, a slow upload, a full disk, a
// kill in the middle, and a class uploading at once.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <regex>
#include <set>
#include <thread>

#include "class-set/core/class_set.h"
#include "class-set/core/text.h"
#include "raw_client.h"
#include "server_process.h"
#include "server_support.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::seconds;

constexpr const char* BOUNDARY = "----tamrelReportBoundary7MA4YWxk";
const std::string PDF = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x01');

struct Part {
    std::string name;
    std::string fileName;  // empty: a plain field
    std::string bytes;
    bool file = true;
};

std::string MultipartBody(const std::vector<Part>& parts, bool closed = true)
{
    std::string body;
    for (const Part& part : parts) {
        body +=
            std::string("--") + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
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
    std::error_code ignored;
    std::transform(fs::directory_iterator(folder, ignored), fs::directory_iterator(),
                   std::back_inserter(names),
                   [](const fs::directory_entry& entry) { return entry.path().filename().string(); });
    std::sort(names.begin(), names.end());
    return names;
}

// The files under `folder`, by their paths in it, as a zip names them.
std::map<std::string, std::string> FilesUnder(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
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
        reports_ = set_.folder;
        reports_ += ".reports";
        const mode_t umaskBefore = umask(022);
        Start();
        umask(umaskBefore);
    }

    virtual int Students() const { return 3; }
    // The class list, where the students have names: none unless told.
    virtual std::string Roster() const { return {}; }
    virtual std::vector<std::string> Extra() const { return {}; }

    void Start()
    {
        std::vector<std::string> arguments = {
            "--set",      set_.folder.string(),    "--listen", "127.0.0.1:0", "--db",
            db_.string(), "--requests-per-second", "1000"};
        const std::vector<std::string> extra = Extra();
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        server_ = std::make_unique<ServerProcess>(arguments);
        ASSERT_TRUE(server_->Started()) << server_->Printed();
    }

    int Port() const { return server_->Output().port; }
    const KeyRow& Row(int i) const { return set_.key.at(static_cast<std::size_t>(i)); }
    std::unique_ptr<httplib::Client> From(int n) const { return ClientFrom(Port(), LoopbackAddress(n)); }

    // Student `i`, signed in from an address of their own, solved unless told.
    struct Signed {
        std::unique_ptr<httplib::Client> client;
        std::unique_ptr<Student> student;
        std::string csrf;
    };
    Signed SignIn(int i, bool solve = true)
    {
        Signed s{From(10 + i), nullptr, {}};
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

    std::string TeacherCookie()
    {
        const auto result = PostForm(*From(2), "/teacher/signin", {{"token", server_->Output().token}});
        return result && result->status == 303 ? CookieOf(result) : std::string();
    }

    // The server holds its database alone: it stops before the rows are counted.
    std::int64_t ReportRows()
    {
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
    const std::regex link("href=\"/report\\?file=([0-9]+)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it) {
        ids.push_back((*it)[1].str());
    }
    return ids;
}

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
    EXPECT_NE(table->body.find("отчёты: 1 из 3"), std::string::npos) << table->body;
    EXPECT_NE(table->body.find("report-state st-trying\">сдан<"), std::string::npos);
    const auto theirs = From(2)->Get(path, {{"Cookie", teacher}});
    ASSERT_TRUE(theirs && theirs->status == 200) << Describe(theirs);
    EXPECT_EQ(theirs->body, PDF);
    const auto attempts =
        From(2)->Get("/teacher/student?number=" + Row(0).variant.number, {{"Cookie", teacher}});
    ASSERT_TRUE(attempts && attempts->status == 200) << Describe(attempts);
    const std::string teacherCsrf = FormValue(attempts->body, "csrf");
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
    EXPECT_EQ(FileLinks(second->body).size(), 3U) << second->body;
    EXPECT_LT(second->body.find("screen.png"), second->body.find("отчёт.pdf"));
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
        earlier = name.starts_with("01/прежние/") ? name : earlier;
    }
    EXPECT_EQ(unzipped.size(), 4U) << testing::PrintToString(names);
    EXPECT_EQ(unzipped.count("01/report.pdf"), 1U) << testing::PrintToString(names);
    EXPECT_EQ(unzipped.count("01/screen.png") == 1 ? unzipped.at("01/screen.png") : "", PNG);
    EXPECT_TRUE(earlier.ends_with("/отчёт.pdf")) << testing::PrintToString(names);
    EXPECT_EQ(unzipped.count(earlier) == 1 ? unzipped.at(earlier) : "", PDF);
    const std::string index = unzipped.count("reports.csv") == 1 ? unzipped.at("reports.csv") : "";
    EXPECT_NE(index.find("01,,"), std::string::npos) << index;
    EXPECT_NE(index.find(",returned,Нет скриншота,отчёт.pdf,"), std::string::npos) << index;
    EXPECT_NE(index.find(",accepted,,screen.png,"), std::string::npos) << index;
    const auto refused = From(3)->Get("/teacher/reports.zip", {{"Cookie", s.student->CookieHeader()}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << "a student asked for every report";
    EXPECT_TRUE(WaitFor([this] { return FilesIn(reports_).size() == 3; }, std::chrono::milliseconds(2000)))
        << "the zip is left on the disk: " << testing::PrintToString(FilesIn(reports_));

    // The same folders offline, once the server has stopped; none while it serves.
    const fs::path out = set_.folder.parent_path() / "все отчёты";
    const std::string offline = "reports --set '" + ToolPath(set_.folder) + "' --db '" + ToolPath(db_) +
        "' --out '" + ToolPath(out) + "'";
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
    Signed unsolved = SignIn(1, false);
    const auto early = Upload(unsolved, {{"file", "a.pdf", PDF}});
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 403) << Describe(early);
    const auto unsolvedPage = unsolved.student->Get("/me");
    ASSERT_TRUE(unsolvedPage);
    EXPECT_EQ(unsolvedPage->body.find("report-form"), std::string::npos);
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
        {"\u202Efdp.exe", "fdp.exe"},
        {"\u200Bhidden\u2066.pdf", "hidden.pdf"},
        {"...", "report"},
        {std::string(300, 'n') + ".pdf", std::string(120, 'n')},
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
    ASSERT_TRUE(slow.Send(head + body.substr(0, body.size() / 2)));
    ASSERT_TRUE(WaitFor([this] { return !FilesIn(reports_).empty(); }, std::chrono::milliseconds(3000)))
        << "no file is written as the body comes";
    const auto start = Clock::now();
    double worst = 0;
    std::size_t sent = body.size() / 2;
    while (!slow.Poll() && Clock::now() - start < Seconds(20)) {
        if (sent + 1 < body.size()) {
            slow.Send(body.substr(sent++, 1));
        }
        const auto asked = Clock::now();
        const auto page = other.student->Get("/me");
        ASSERT_TRUE(page && page->status == 200) << Describe(page);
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
    ASSERT_TRUE(server_->LimitFileSize(256 * 1024));
    const auto refused = Upload(s, {{"file", "big.pdf", PDF + std::string(512 * 1024, 'x')}});
    ASSERT_TRUE(refused) << Describe(refused);
    EXPECT_EQ(refused->status, 503) << Describe(refused);
    EXPECT_NE(refused->body.find("ничего не сохранено"), std::string::npos) << refused->body.substr(0, 2000);
    EXPECT_TRUE(FilesIn(reports_).empty()) << FilesIn(reports_).front();
    ASSERT_TRUE(server_->LiftFileSizeLimit());
    s = SignIn(0, false);
    const auto taken = Upload(s, {{"file", "big.pdf", PDF + std::string(512 * 1024, 'x')}});
    ASSERT_TRUE(taken && taken->status == 303) << Describe(taken);
    EXPECT_EQ(ReportRows(), 1);
}

TEST_F(Reports, AKillInTheMiddleLeavesNothing)
{
    Signed s = SignIn(0);
    const std::string body =
        MultipartBody({{"csrf", "", s.csrf, false}, {"file", "big.pdf", PDF + std::string(4 << 20, 'x')}});
    RawConnection upload(LoopbackAddress(41), Port());
    const std::string head = "POST /me/report HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) +
        "\r\nCookie: " + s.student->CookieHeader() + "\r\nContent-Type: " + ContentType() +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    ASSERT_TRUE(upload.Send(head + body.substr(0, body.size() / 2)));
    ASSERT_TRUE(WaitFor([this] { return !FilesIn(reports_).empty(); }, std::chrono::milliseconds(3000)));
    server_->Stop(SIGKILL);
    upload.Close();
    EXPECT_EQ(CountRows(db_, "SELECT count(*) FROM reports"), 0);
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

TEST_F(ClassUploads, ThirtyStudentsAndFiveUploadsOfOneAreAllKept)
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
    // And five at once from one student's session, on connections of its own.
    std::vector<std::unique_ptr<httplib::Client>> same;
    for (int i = 0; i < 5; ++i) {
        same.push_back(From(100 + i));
    }
    for (int i = 0; i < 5; ++i) {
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
    while (kept < Students() + 5 && worst < 5) {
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
    EXPECT_EQ(kept.load(), Students() + 5);
    EXPECT_EQ(ReportRows(), Students() + 5);
    EXPECT_EQ(FilesIn(reports_).size(), static_cast<std::size_t>(Students() + 5));
    std::printf(
        "resident memory: %ld KB idle, %ld KB at most during %d uploads of %zu MB; worst wait %.3f s\n", idle,
        peak.load(), Students(), MEGABYTES, worst);
    EXPECT_LT(peak - idle, 16L * 1024) << "the server holds what is uploaded";
    EXPECT_LT(worst, 0.5);
}

TEST_F(SmallReports, AFileOverTheLimitIsRefusedAsItComes)
{
    Signed s = SignIn(0);
    const auto result = Upload(s, {{"file", "big.pdf", PDF + std::string(3 * 1024 * 1024, 'x')}});
    ASSERT_TRUE(result) << Describe(result);
    EXPECT_EQ(result->status, 413) << Describe(result);
    EXPECT_NE(result->body.find("больше 1 МБ: ничего не сохранено"), std::string::npos);
    // Declared over the whole limit: refused before a byte of the body is read.
    s = SignIn(0, false);
    RawConnection declared(LoopbackAddress(42), Port());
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
    static constexpr std::int64_t ROOM = 1024 * 1024 * 1024 / 1000;
    int Students() const override { return 12; }
    std::vector<std::string> Extra() const override { return {"--reports-gb", "0.001"}; }

    std::int64_t KeptBytes() const
    {
        const std::vector<std::string> names = FilesIn(reports_);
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
    const std::string file = PDF + std::string(300 * 1024, 'x');
    const auto fileBytes = static_cast<std::int64_t>(file.size());
    std::vector<Signed> students;
    for (int i = 0; i < Students(); ++i) {
        students.push_back(SignIn(i));
    }
    std::vector<int> statuses(students.size());
    std::vector<std::string> bodies(students.size());
    std::atomic<bool> go{false};
    std::vector<std::thread> uploads;
    for (std::size_t i = 0; i < students.size(); ++i) {
        uploads.emplace_back([&, i] {
            while (!go) {
                std::this_thread::yield();
            }
            const auto result = Upload(students[i], {{"file", "r.pdf", file}});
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
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept * fileBytes, ROOM) << kept << " uploads at once kept";
    EXPECT_EQ(FilesIn(reports_).size(), static_cast<std::size_t>(kept)) << "a refused upload left a file";
    EXPECT_LE(KeptBytes(), ROOM);
    // What the refused ones had taken is given back: one after another,
    // they fill the room exactly as far as whole files go.
    std::int64_t after = kept;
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
    EXPECT_EQ(after, ROOM / fileBytes);
    EXPECT_EQ(FilesIn(reports_).size(), static_cast<std::size_t>(after));
    EXPECT_LE(KeptBytes(), ROOM);
    EXPECT_EQ(ReportRows(), after);
    EXPECT_LE(CountRows(db_, "SELECT sum(bytes) FROM report_files"), ROOM);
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

// One student posts costly documents from twelve connections at once, one
// after another on each; a classmate hands in three 1 MB reports meanwhile.
// The uploads take turns by student on the file worker: the classmate's
// pieces never wait behind the costly student's queue, and all three are
// answered before the costly student's third document is (first come,
// first served, ten of them were).
TEST_F(TurnsReports, ACostlyStudentDelaysOnlyThemselves)
{
    constexpr int CONNECTIONS = 12;
    constexpr int MOST_UPLOADS = 40;  // each connection's, whatever happens
    constexpr int HAND_INS = 3;  // the classmate's, one after another
    const std::string document = DocumentOfEntries(set_.folder.parent_path(), 60000);
    ASSERT_GT(document.size(), std::size_t{3'000'000});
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
    EXPECT_LE(during, 2) << "the classmate waited while " << during << " costly documents were answered";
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

    // The teacher reviews student `i`'s current report.
    void Review(const std::string& teacher, int i, const char* status)
    {
        const std::string number = Row(i).variant.number;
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
    EXPECT_EQ(ReadWholeFile(set_.folder / "grades.csv"), csv->body) << "the stop's file is the page's";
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
        return "ФИО\n../../evil\nCON\n\"Иванов: \"\"Ваня\"\" Иван.\"\nПетров\\Пётр \n" + longName + "\n";
    }
};

// Why Windows would refuse `part` of a path as a file's or folder's name, or empty.
std::string WindowsRefuses(const std::string& part)
{
    static const std::regex device("(con|prn|aux|nul|com[1-9]|lpt[1-9]) *(\\..*)?", std::regex::icase);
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
        EXPECT_TRUE(files.insert(FoldCase(path)).second) << path << " twice in the zip";
        for (std::size_t from = 0, slash = 0; from <= path.size(); from = slash + 1) {
            slash = std::min(path.find('/', from), path.size());
            const std::string part = path.substr(from, slash - from);
            EXPECT_EQ(WindowsRefuses(part), "") << part << " in " << path;
            if (slash < path.size()) {
                folders.insert(FoldCase(path.substr(0, slash)));
            }
        }
    }
    for (const std::string& folder : folders) {
        EXPECT_EQ(files.count(folder), 0U) << folder << " is a file and a folder";
    }
    const std::string listed = testing::PrintToString(files);
    EXPECT_EQ(unzipped.size(), 10U) << listed;
    EXPECT_EQ(unzipped.count("01 .._.._evil/2 прежние"), 1U) << listed;
    EXPECT_EQ(unzipped.count("02 CON/_con"), 1U) << listed;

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
    std::transform(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator(),
                   std::back_inserter(paths), [&folder](const fs::directory_entry& entry) {
                       return fs::relative(entry.path(), folder).string();
                   });
    std::sort(paths.begin(), paths.end());
    return paths;
}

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
    const std::vector<std::string> before = PathsUnder(beside);
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--set", ToolPath(set.folder)};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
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
    EXPECT_EQ(served.StopCleanly(), 0) << served.Printed();
    ServerProcess portTaken({"--set", ToolPath(set.folder), "--listen", taken});
    EXPECT_EQ(portTaken.WaitForExit(), 1) << portTaken.Printed();
    EXPECT_TRUE(fs::is_directory(reports)) << "a failed start removed a folder it had not made";
    EXPECT_EQ(holder.StopCleanly(), 0);
}

}  // namespace

int main(int argc, char** argv)
{
    // A refusal may end a connection while the client still sends.
    signal(SIGPIPE, SIG_IGN);
    return RunServerTests(argc, argv);
}
