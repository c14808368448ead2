// The grades after a lesson, as the teacher takes them away: the files the
// server leaves in the set's folder when it stops, the same bytes from
// "tamrel-class grades" with no server, late solves graded and counted
// apart, the ids a course platform can map, and a workbook that prints.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "class-set/core/class_set.h"
#include "class-set/core/key.h"
#include "server_process.h"
#include "server_support.h"

namespace fs = std::filesystem;

namespace {

// A school's list: a row counter, the record-book numbers, and e-mails that
// one student lacks.
constexpr const char* SCHOOL_LIST = "№;ФИО;Номер зачётки;E-mail\n"
                                    "1;Иванов Иван;Z-101;i@school.ru\n"
                                    "2;Петрова Анна;Z-102;\n"
                                    "3;Сидоров Пётр;Z-103;s@school.ru\n";

// The single quotes keep a path with spaces one argument in the command string given to RunTool. A
// path that itself held a single quote would end the quoting early.
std::string Quoted(const fs::path& path)
{
    return "'" + ToolPath(path) + "'";
}

// Gives the last line that is not blank, without its newline. For "a\nbc\n", end is 3 and start is
// 1, so two characters are taken from index 2: "bc". With one line only, rfind gives npos and the
// unsigned end - start wraps to end + 1, the whole line's length. Empty text, or newlines alone,
// gives an empty string.
std::string LastLine(const std::string& printed)
{
    const auto end = printed.find_last_not_of('\n');
    const auto start = printed.rfind('\n', end);
    return printed.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

// The last line that the stop printed starting with `start`; empty for none.
std::string StopLine(const std::string& printed, const std::string& start)
{
    std::string found;
    // The search begins at the line "stopped; ", so what the server printed while it served cannot
    // match. Without that line find gives npos, min turns it into the text's size, and the stream
    // is empty instead of substr throwing.
    std::istringstream lines(printed.substr(std::min(printed.find("\nstopped; "), printed.size())));
    for (std::string line; std::getline(lines, line);) {
        found = line.starts_with(start) ? line : found;
    }
    return found;
}

// Serve() makes a set and hands over to ServeAgain(), which starts the process, connects a client
// and signs the teacher in. A test that restarts the server on the same database, or makes its own
// set first, calls ServeAgain() directly. Both use ASSERT, which returns only from the helper
// itself, so a test that must not go on after a failure wraps the call in ASSERT_NO_FATAL_FAILURE.
class Grades : public testing::Test {
protected:
    void Serve(const std::string& roster, const std::vector<std::string>& more = {})
    {
        // The running test's name is part of the set's name, so two tests of this fixture do not
        // ask for the same one.
        set_ = MakeSet(std::string("grades-") + testing::UnitTest::GetInstance()->current_test_info()->name(),
                       roster);
        ServeAgain(more);
    }

    // The set made by Serve(), served again on its database.
    void ServeAgain(const std::vector<std::string>& more = {})
    {
        // Port 0 lets the system choose a free port, so the client below has to take the port from
        // the server's output.
        std::vector<std::string> arguments = {"--set", ToolPath(set_.folder), "--listen", "127.0.0.1:0"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        // The new process is started before the pointer lets go of the old one, so a server
        // already running on this database has to be stopped before this call.
        server_ = std::make_unique<ServerProcess>(arguments);
        ASSERT_TRUE(server_->Started()) << server_->Printed();
        client_ = ClientFrom(server_->Output().port);
        // The client, the token and the cookie all belong to the process just started; after a
        // restart each of them is taken anew.
        const auto signedIn = PostForm(*client_, "/teacher/signin", {{"token", server_->Output().token}});
        ASSERT_TRUE(signedIn && signedIn->status == 303);
        teacher_ = CookieOf(signedIn);
    }

    // EXPECT is used because ASSERT cannot stand in a function that returns a value. A request
    // that got no answer gives an empty string, so a later comparison fails instead of the test
    // crashing.
    std::string Download(const char* path)
    {
        const auto got = client_->Get(path, {{"Cookie", teacher_}});
        EXPECT_TRUE(got && got->status == 200) << path;
        return got ? got->body : std::string();
    }

    // The row is an index into the key and starts at 0, so Solve(2) is the student whom the grades
    // number 03. Whether the solve is late depends on the deadline in force at the moment of the
    // call.
    void Solve(std::size_t row)
    {
        Student student(*client_, set_.key[row]);
        ASSERT_TRUE(student.SignIn()) << student.Failure();
        const auto right = student.HandIn(set_.key[row].variant.password);
        ASSERT_TRUE(right && right->body.find("Верно!") != std::string::npos);
    }

    ClassSet set_;
    std::unique_ptr<ServerProcess> server_;
    // Declared after server_, so it is destroyed first, while the server's object still exists.
    std::unique_ptr<httplib::Client> client_;
    std::string teacher_;
};

// The three students end in three states: the first solves in time, the third solves once the
// deadline is past, and the second hands in one wrong answer. With --late-points 40 their grades
// are 100, 40 and 0, and every later part of the test compares against the two files downloaded in
// that state.
TEST_F(Grades, TheLessonsFilesAreLeftOnStopAndWrittenAgainFromTheDatabase)
{
    ASSERT_NO_FATAL_FAILURE(Serve(SCHOOL_LIST, {"--late-points", "40"}));
    for (std::size_t i = 0; i < set_.key.size(); ++i) {
        // The list has two columns that could serve as ids. The row counter would give "1" for the
        // first student, while the record book gives "Z-101".
        EXPECT_EQ(set_.key[i].variant.id, "Z-10" + std::to_string(i + 1)) << "the record book, not the «№»";
    }
    ASSERT_NO_FATAL_FAILURE(Solve(0));
    const std::string csrf = FormValue(client_->Get("/teacher", {{"Cookie", teacher_}})->body, "csrf");
    // A past deadline, confirmed.
    const auto asked = PostForm(*client_, "/teacher/deadline",
                                {{"until", "2020-01-01 10:00"}, {"csrf", csrf}}, {{"Cookie", teacher_}});
    // Status 200 is a page that asks again, and 303 means that the deadline was taken. The asking
    // page carries a field "past", which the second form must send back with the same date.
    ASSERT_EQ(asked->status, 200);
    ASSERT_EQ(
        PostForm(*client_, "/teacher/deadline",
                 {{"until", "2020-01-01 10:00"}, {"csrf", csrf}, {"past", FormValue(asked->body, "past")}},
                 {{"Cookie", teacher_}})
            ->status,
        303);
    // This has to come after the deadline was set: the same solve before it would be graded 100
    // and not 40.
    ASSERT_NO_FATAL_FAILURE(Solve(2));
    Student wrong(*client_, set_.key[1]);
    ASSERT_TRUE(wrong.SignIn());
    // The answer is not looked at here; the attempt shows later as "wrong" with grade 0 and one
    // attempt.
    wrong.HandIn("nope1");

    // While the server runs, the tool must refuse with exit code 1, point to the teacher's page
    // and write nothing. The check for the missing file works because the server itself writes its
    // files only when it stops.
    const auto [heldStatus, held] = RunTool("grades --set " + Quoted(set_.folder));
    EXPECT_EQ(heldStatus, 1);
    EXPECT_NE(held.find("a running server holds"), std::string::npos) << held;
    EXPECT_NE(held.find("/teacher"), std::string::npos) << "where to download them instead: " << held;
    EXPECT_FALSE(fs::exists(set_.folder / "grades.csv"));

    const std::string page = client_->Get("/teacher", {{"Cookie", teacher_}})->body;
    EXPECT_NE(page.find(">решили 2 из 3, из них 1 после срока<"), std::string::npos) << page;
    EXPECT_NE(page.find("<tr class=\"st-late solved\"><td>03</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("нет e-mail у 1 ученика: 02 Петрова Анна"), std::string::npos) << page;
    const std::string csv = Download("/teacher/grades.csv");
    const std::string workbook = Download("/teacher/grades.xlsx");
    // The time of a solve cannot be known beforehand, so 19 characters of digits, spaces, colons
    // and dashes stand for it. regex_match has to cover the whole text, so an extra row or column
    // fails too. The student without an e-mail keeps an empty field, which holds the later columns
    // in place.
    const std::regex expected(
        "\xEF\xBB\xBFnumber,student,id,result,email,grade,attempts,solved_at,late,borrowed,report,report_at\n"
        "01,Иванов Иван,Z-101,solved,i@school.ru,100,1,[0-9: -]{19},0,,none,\n"
        "02,Петрова Анна,Z-102,wrong,,0,1,,0,,none,\n"
        "03,Сидоров Пётр,Z-103,solved,s@school.ru,40,1,[0-9: -]{19},1,,none,\n");
    EXPECT_TRUE(std::regex_match(csv, expected)) << csv;

    // Nobody hands in between the downloads and this stop, so the files written now must have the
    // same bytes as the downloads.
    ASSERT_EQ(server_->StopCleanly(), 0);
    const std::string printedAtStop = server_->Printed();
    const std::string written = StopLine(printedAtStop, "grades: ");
    EXPECT_TRUE(std::regex_match(written, std::regex("grades: .*grades\\.csv, .*grades\\.xlsx")))
        << printedAtStop;
    EXPECT_EQ(StopLine(printedAtStop, "grades.xlsx "),
              "grades.xlsx is for Excel (opens with a double-click); "
              "grades.csv is for a course platform (Moodle): UTF-8, "
              "comma-separated")
        << printedAtStop;
    EXPECT_TRUE(LastLine(printedAtStop).starts_with("1 student has no e-mail: 02 Петрова Анна"))
        << "the stop's last line repeats what matters for the grades: " << printedAtStop;
    EXPECT_EQ(ReadWholeFile(set_.folder / "grades.csv"), csv) << "the file left is the page's";
    // Equal bytes also mean that the moment of writing leaves no trace in the workbook: this one
    // was made later than the download.
    EXPECT_EQ(ReadWholeFile(set_.folder / "grades.xlsx"), workbook);
    for (const auto& entry : fs::directory_iterator(set_.folder)) {
        EXPECT_NE(entry.path().extension(), ".part") << "a working file left: " << entry.path();
    }

    const fs::path out = set_.folder.parent_path();
    // These files go beside the set's folder, so that the ones left by the stop stay as they are.
    const auto [status, printed] =
        RunTool("grades --set " + Quoted(set_.folder) + " --csv " + Quoted(out / "offline.csv") + " --xlsx " +
                Quoted(out / "offline.xlsx") + " --late-points 40");
    EXPECT_EQ(status, 0) << printed;
    EXPECT_NE(printed.find("2 of 3 solved, 1 of them late"), std::string::npos) << printed;
    EXPECT_NE(printed.find("no e-mail: 02 Петрова Анна"), std::string::npos) << printed;
    EXPECT_EQ(ReadWholeFile(out / "offline.csv"), csv) << "byte for byte the server's";
    EXPECT_EQ(ReadWholeFile(out / "offline.xlsx"), workbook) << "byte for byte the server's";

    // Written again in the set's folder after the lesson, as it was served:
    // the late solve keeps serve's --late-points.
    fs::remove(set_.folder / "grades.csv");
    fs::remove(set_.folder / "grades.xlsx");
    // Both files were removed first, since the old ones would pass the comparison even if the tool
    // wrote nothing. No --late-points is given here, so the 40 can only come from what the server
    // stored.
    const auto [againStatus, again] = RunTool("grades --set " + Quoted(set_.folder));
    EXPECT_EQ(againStatus, 0) << again;
    EXPECT_EQ(ReadWholeFile(set_.folder / "grades.csv"), csv) << "graded as the lesson was served";
    // Comparing inside EXPECT_TRUE keeps the workbook's binary content out of the failure message.
    EXPECT_TRUE(ReadWholeFile(set_.folder / "grades.xlsx") == workbook) << "the workbook graded as served";

    // An option given here wins over the stored 40. Only --csv is named, so no workbook may appear
    // beside it. In the pattern, the field between "solved" and "100" is the e-mail.
    const auto [fullStatus, full] = RunTool("grades --set " + Quoted(set_.folder) + " --csv " +
                                            Quoted(out / "full.csv") + " --late-points 100");
    EXPECT_EQ(fullStatus, 0) << full;
    EXPECT_TRUE(
        std::regex_search(ReadWholeFile(out / "full.csv"), std::regex("\n03,[^\n]*,solved,[^,]*,100,")))
        << "told on its command line, the late solve has the grade it is told";
    EXPECT_FALSE(fs::exists(out / "full.xlsx"));
}

// A late solve's grade: serve's --late-points, else its --points, in the
// page's downloads, in the files the stop writes and in "tamrel-class
// grades" on that database; and grades' own --late-points, 0 too.
TEST_F(Grades, ALateSolveIsGradedAsTheCommandLinesSay)
{
    struct Case {
        const char* name;
        std::vector<std::string> serve;
        std::string grades;  // more of grades' options
        const char* late;  // the late solve's grade
    };
    // In the first case the late grade falls back to --points. In the last one the server is told
    // nothing about points, so the 0 can come only from the tool's own option.
    const Case cases[] = {
        {"serve --points 50 alone", {"--points", "50"}, "", "50"},
        {"serve --late-points 0", {"--late-points", "0"}, "", "0"},
        {"grades --late-points 0", {}, " --late-points 0", "0"},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case a set of its own, so that no case starts with the solve of
        // the one before.
        set_ = MakeSet("grades-late-" + std::to_string(++made), "ФИО\nИванов Иван\n");
        std::vector<std::string> serve = c.serve;
        // The deadline is past from the start, so the single solve is late without the teacher's
        // form.
        serve.insert(serve.end(), {"--until", "2000-01-01 09:00"});
        ASSERT_NO_FATAL_FAILURE(ServeAgain(serve));
        ASSERT_NO_FATAL_FAILURE(Solve(0));
        const std::regex graded(std::string("\n01,Иванов Иван,solved,") + c.late +
                                ",1,[0-9: -]{19},1,,none,\n");
        // When the tool has its own option, the page and the file left by the stop must not show
        // the expected grade; only the tool's output does. Otherwise all three must agree.
        const bool servedGrade = c.grades.empty();
        EXPECT_EQ(std::regex_search(Download("/teacher/grades.csv"), graded), servedGrade)
            << Download("/teacher/grades.csv");
        ASSERT_EQ(server_->StopCleanly(), 0);
        EXPECT_EQ(std::regex_search(ReadWholeFile(set_.folder / "grades.csv"), graded), servedGrade)
            << ReadWholeFile(set_.folder / "grades.csv");
        const fs::path out = set_.folder.parent_path() / "offline.csv";
        // The extra options are appended as they stand, which is why their text begins with a
        // space.
        const auto [status, printed] =
            RunTool("grades --set " + Quoted(set_.folder) + " --csv " + Quoted(out) + c.grades);
        ASSERT_EQ(status, 0) << printed;
        EXPECT_TRUE(std::regex_search(ReadWholeFile(out), graded)) << ReadWholeFile(out);
    }
}

// The workbook prints on A4 across, one page wide, the header row on each
// page, with grid lines and a title; a list without ids gives no id column.
TEST_F(Grades, TheWorkbookPrintsAsItIsAndAListWithoutIdsHasNoIdColumn)
{
    ASSERT_NO_FATAL_FAILURE(Serve("ФИО\nИванов Иван\nПетрова Анна\n", {"--until", "2099-12-31 23:59"}));
    ASSERT_EQ(server_->StopCleanly(), 0);
    const std::string csv = ReadWholeFile(set_.folder / "grades.csv");
    // Without ids and e-mails ten columns remain, A to J, and that is where the merged title
    // "A1:J1" checked below gets its width.
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "\xEF\xBB\xBFnumber,student,result,grade,attempts,solved_at,late,borrowed,report,report_at");
    EXPECT_NE(csv.find("\n01,Иванов Иван,no answer,0,0,,0,,none,\n"), std::string::npos) << csv;

    const std::string workbook = ReadWholeFile(set_.folder / "grades.xlsx");
    const auto parts = Unzipped(workbook);
    // A missing entry gives an empty string, so the checks fail with a message instead of
    // dereferencing end().
    const auto part = [&parts](const char* name) {
        const auto found = parts.find(name);
        return found == parts.end() ? std::string() : found->second;
    };
    const std::string sheet = part("xl/worksheets/sheet1.xml");
    ASSERT_FALSE(sheet.empty()) << "no sheet in the workbook";
    // A fitToHeight of 0 lets the sheet run over as many pages as it needs. Row 1 is the title and
    // row 2 the header, so the pane is split after two rows, and only row 2 is repeated in print.
    for (const char* setting : {"<pageSetUpPr fitToPage=\"1\"/>", "paperSize=\"9\"", "fitToHeight=\"0\"",
                                "orientation=\"landscape\"", "<printOptions gridLines=\"1\"/>",
                                "<mergeCell ref=\"A1:J1\"/>", "<pane ySplit=\"2\""}) {
        EXPECT_NE(sheet.find(setting), std::string::npos) << setting << " in " << sheet;
    }
    EXPECT_EQ(sheet.find("fitToWidth"), std::string::npos) << "one page wide is the default";
    const std::string book = part("xl/workbook.xml");
    EXPECT_NE(
        book.find("<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">'Оценки'!$2:$2</definedName>"),
        std::string::npos)
        << book;
    const std::string strings = part("xl/sharedStrings.xml");
    EXPECT_TRUE(std::regex_search(strings,
                                  std::regex("<t>Оценки: set, [0-9]{4}-[0-9]{2}-[0-9]{2}; срок сдачи "
                                             "2099-12-31 23:59[^<]*</t>")))
        << strings;
}

// A grade file that cannot be replaced (held open, or a folder of that
// name) is said on the console; the server still stops cleanly, the other
// file is written, and no working file is left.
TEST_F(Grades, AFileThatCannotBeReplacedIsSaidAndTheStopIsClean)
{
    ASSERT_NO_FATAL_FAILURE(Serve("ФИО\nИванов Иван\n"));
    // A folder with something in it stands where the workbook should go, so no file can be renamed
    // over it.
    fs::create_directories(set_.folder / "grades.xlsx" / "inside");
    ASSERT_EQ(server_->StopCleanly(), 0);
    const std::string refused = StopLine(server_->Printed(), "the grades were not written: ");
    EXPECT_NE(refused.find("grades.xlsx"), std::string::npos) << server_->Printed();
    // The pattern allows no comma, so the line must name the CSV alone and not claim the workbook
    // as well.
    EXPECT_TRUE(
        std::regex_match(StopLine(server_->Printed(), "grades: "), std::regex("grades: [^,]*grades\\.csv")))
        << "the other file is written and named: " << server_->Printed();
    EXPECT_TRUE(ReadWholeFile(set_.folder / "grades.csv").starts_with("\xEF\xBB\xBFnumber,student,"));
    EXPECT_FALSE(fs::exists(set_.folder / "grades.xlsx.part"));
    for (const auto& entry : fs::directory_iterator(set_.folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".part."), std::string::npos)
            << "a working file left: " << entry.path();
    }
}

// Closing the terminal stops the server as SIGTERM does: the grade files
// are left, and it ends cleanly.
TEST_F(Grades, ClosingTheTerminalLeavesTheGradeFiles)
{
    // The skip comes before Serve(), so no server is started for nothing.
    if (!WINE.empty()) {
        GTEST_SKIP() << "SIGHUP is the terminal's on POSIX";
    }
    Serve("ФИО\nИванов Иван\nПетрова Анна\n");
    Solve(1);
    // Taken while the server still runs, this is what the file left by SIGHUP is compared with.
    const std::string csv = Download("/teacher/grades.csv");
    ASSERT_EQ(server_->Stop(SIGHUP), 0) << server_->Printed();
    EXPECT_EQ(ReadWholeFile(set_.folder / "grades.csv"), csv) << server_->Printed();
    EXPECT_TRUE(
        std::regex_match(StopLine(server_->Printed(), "grades: "), std::regex("grades: .*grades\\.csv.*")))
        << server_->Printed();
}

// A stop while a class hands in, each student from an address of their
// own: the files left are what the database holds, byte for byte what
// "tamrel-class grades" writes from it afterwards; each stop comes at
// another moment of the load.
TEST_F(Grades, AStopDuringHandInsLeavesWhatTheDatabaseHolds)
{
    constexpr int STUDENTS = 12;
    constexpr int ROUNDS = 4;
    std::string roster = "ФИО\n";
    for (int i = 1; i <= STUDENTS; ++i) {
        roster += "Ученик " + std::to_string(i) + "\n";
    }
    // The limits are set far above what twelve students can send, so that the server records their
    // wrong answers instead of holding them back.
    const std::vector<std::string> unlimited = {"--wrong-per-minute", "1000000", "--requests-per-second",
                                                "10000000"};
    Serve(roster, unlimited);
    const fs::path out = set_.folder.parent_path();
    for (int round = 0; round < ROUNDS; ++round) {
        if (round > 0) {
            ServeAgain(unlimited);
        }
        std::atomic<bool> stopped = false;
        std::atomic<int> recorded = 0;
        std::vector<std::thread> students;
        for (int i = 0; i < STUDENTS; ++i) {
            // The loop's index is captured by value because it changes while the threads run. The
            // rest is captured by reference and outlives them, as they are joined within the same
            // round.
            students.emplace_back([&, i] {
                const auto client = ClientFrom(server_->Output().port, "127.0.0." + std::to_string(20 + i));
                Student student(*client, set_.key[static_cast<std::size_t>(i)]);
                if (!student.SignIn()) {
                    return;
                }
                for (int k = 0; !stopped; ++k) {
                    // A missing answer means that the server is gone, and the thread ends. Only
                    // answered hand-ins are counted.
                    const auto answer = student.HandInNext("wrong" + std::to_string(k));
                    if (!answer) {
                        return;
                    }
                    ++recorded;
                }
            });
        }
        const auto loaded = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The rounds stop after at least 60, 144, 228 and 312 answered hand-ins, unless ten
        // seconds pass first. The database is kept between rounds, so the attempts add up.
        while (recorded < STUDENTS * (5 + round * 7) && std::chrono::steady_clock::now() < loaded) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The server is stopped before the flag is set, so that hand-ins are still arriving during
        // the stop; the other order would let the load die down first.
        const int status = server_->StopCleanly();
        stopped = true;
        // The threads are joined before the status is asserted: a failed ASSERT returns, and
        // destroying a thread that is still joinable ends the whole program.
        for (std::thread& student : students) {
            student.join();
        }
        ASSERT_EQ(status, 0) << server_->Printed();
        ASSERT_GT(recorded, 0) << "no load: " << server_->Printed();
        const auto [offlineStatus, offline] =
            RunTool("grades --set " + Quoted(set_.folder) + " --csv " + Quoted(out / "offline.csv") +
                    " --xlsx " + Quoted(out / "offline.xlsx"));
        ASSERT_EQ(offlineStatus, 0) << offline;
        const std::string left = ReadWholeFile(set_.folder / "grades.csv");
        ASSERT_EQ(left, ReadWholeFile(out / "offline.csv")) << "stop " << round << " after " << recorded;
        ASSERT_TRUE(ReadWholeFile(set_.folder / "grades.xlsx") == ReadWholeFile(out / "offline.xlsx"))
            << "the workbook of stop " << round;
    }
}

}  // namespace
