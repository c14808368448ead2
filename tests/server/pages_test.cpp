// The class server's platform-free rules: secrets, escaping, language,
// time, and how failures hold a key back; and the archive of a variant.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/access.h"
#include "core/failures.h"
#include "core/pages.h"
#include "core/plan.h"
#include "system/zip_archive.h"

namespace {

TEST(Access, SecretsMatchOnlyWhenEveryByteAndTheLengthDo)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Ab3dE9xk", "Ab3dE9xk", true},
        {"Ab3dE9xk", "Ab3dE9xK", false},
        {"Ab3dE9xk", "Ab3dE9x", false},
        {"Ab3dE9x", "Ab3dE9xk", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameSecret(c.a, c.b), c.same) << c.a << " / " << c.b;
    }
    EXPECT_FALSE(SameSecret(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

// Failures at the given seconds, then what WaitFor says at `at`.
TEST(Failures, AKeyWaitsUntilItsOldestFailureInTheWindowAgesOut)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> failures;
        std::int64_t at;
        std::int64_t wait;
    };
    const Case cases[] = {
        {"none", {}, 100, 0},
        {"below the limit", {100, 101}, 102, 0},
        {"at the limit", {100, 110, 120}, 120, 40},
        {"the oldest has aged out", {100, 110, 120}, 160, 0},
        {"one second before it ages out", {100, 110, 120}, 159, 1},
        {"only the newest count", {0, 5, 100, 110, 120}, 130, 30},
        {"older than the window", {0, 1, 2}, 61, 0},
    };
    for (const Case& c : cases) {
        FailureWindow window(3, 60, 100);
        for (const std::int64_t at : c.failures) {
            window.Fail("k", at);
        }
        EXPECT_EQ(window.WaitFor("k", c.at), c.wait) << c.name;
        EXPECT_EQ(window.WaitFor("other", c.at), 0) << c.name << ": another key is not held back";
    }
}

TEST(Failures, RemembersABoundedNumberOfKeys)
{
    FailureWindow window(1, 60, 2);
    window.Fail("a", 0);
    window.Fail("b", 0);
    window.Fail("c", 10);
    EXPECT_EQ(window.Keys(), 2U);
    EXPECT_EQ(window.WaitFor("c", 10), 0) << "past the bound, a new key is not counted";
    EXPECT_EQ(window.WaitFor("a", 10), 50) << "the keys that are remembered still wait";
    window.Fail("c", 61);
    EXPECT_EQ(window.WaitFor("c", 61), 60) << "once the old keys have aged out, a new one counts";
    window.Forget(200);
    EXPECT_EQ(window.Keys(), 0U);
}

TEST(Access, EscapesEveryCharacterThatHtmlReads)
{
    EXPECT_EQ(EscapeHtml("<a href=\"x\" onclick='y'>&amp;</a>"),
              "&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
    EXPECT_EQ(EscapeHtml("Ёлкина Алёна"), "Ёлкина Алёна");
}

TEST(Pages, RussianUnlessEnglishIsAskedForFirst)
{
    EXPECT_EQ(ChooseLanguage(""), Language::Russian);
    EXPECT_EQ(ChooseLanguage("ru-RU,ru;q=0.9,en;q=0.8"), Language::Russian);
    EXPECT_EQ(ChooseLanguage("en-US,en;q=0.9,ru;q=0.5"), Language::English);
    EXPECT_EQ(ChooseLanguage("de-DE,de;q=0.9"), Language::Russian);
    EXPECT_EQ(ChooseLanguage("de,en;q=0.5"), Language::English);
}

// The zone for one test: a POSIX rule, which needs no time-zone files.
class InZone {
public:
    explicit InZone(const char* zone)
    {
        const char* before = std::getenv("TZ");
        before_ = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~InZone()
    {
        if (before_) {
            setenv("TZ", before_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    InZone(const InZone&) = delete;
    InZone& operator=(const InZone&) = delete;

private:
    std::optional<std::string> before_;
};

TEST(Pages, TimesAreInTheMachinesZoneAndSayWhichOne)
{
    {
        const InZone utc("UTC0");
        EXPECT_EQ(FormatTime(0), "1970-01-01 00:00 UTC");
        EXPECT_EQ(FormatTime(1798000000), "2026-12-23 04:26 UTC");
    }
    const InZone moscow("MSK-3");
    EXPECT_EQ(FormatTime(1798000000), "2026-12-23 07:26 MSK");
    {
        // A zone without a short name is named by its offset.
        const InZone unnamed("<+0530>-5:30");
        EXPECT_EQ(FormatTime(1798000000), "2026-12-23 09:56 UTC+05:30");
    }
    EXPECT_EQ(ParseLocalTime("2026-12-23 07:26"), 1798000000 - 40);
    EXPECT_EQ(ParseLocalTime(" 2026-12-23 07:26 "), 1798000000 - 40);
    for (const char* wrong : {"", "2026-12-23", "2026-12-23 7:2x", "2026-02-30 10:00", "2026-13-01 10:00",
                              "2026-12-23 24:00", "2026-12-23 10:00 extra", "tomorrow"}) {
        EXPECT_EQ(ParseLocalTime(wrong), 0) << wrong;
    }
}

TEST(Pages, CodesArePrintedInGroupsAndTakenAsTyped)
{
    EXPECT_EQ(CodeForPrint("ABCDEFGHJ"), "ABC DEF GHJ");
    EXPECT_EQ(NormalizedCode("abc def-ghj"), "ABCDEFGHJ");
    EXPECT_EQ(NormalizedCode(" ABC\tDEF GHJ "), "ABCDEFGHJ");
}

TEST(Pages, TheScoreboardNamesNobody)
{
    const std::vector<StudentState> rows = {{"01", "Иванов <Ваня>", "s1", "", 0, 2, 1798000000},
                                            {"02", "Петрова", "s2", "", 1, 0, 0}};
    const InZone utc("UTC0");
    const std::string open = ScoreboardPage(Language::Russian, rows, true, 0, 1798000000);
    EXPECT_NE(open.find("<td>01</td><td>2026-12-23 04:26 UTC</td>"), std::string::npos) << open;
    EXPECT_EQ(open.find("Иванов"), std::string::npos);
    EXPECT_EQ(open.find("s1"), std::string::npos);
    EXPECT_EQ(ScoreboardPage(Language::Russian, rows, false, 0, 1798000000).find("<td>01</td>"),
              std::string::npos);
}

// What the server's grades add to the tool's: attempts, when, and late
// where a deadline was set; a spreadsheet takes none of it as a formula.
TEST(Pages, TheGradesSayAttemptsWhenAndLate)
{
    const InZone utc("UTC0");
    const std::vector<StudentState> rows = {
        {"01", "=HYPERLINK(\"x\")", "s1", "a@school.ru", 0, 2, 1798000000, true},
        {"02", "Петрова", "s2", "", 1, 1, 0}};
    EXPECT_EQ(GradeTableCsv(GradesOf(rows, Language::English, true)),
              "\xEF\xBB\xBFnumber,student,id,result,email,grade,attempts,solved_at,late\n"
              "01,\"'=HYPERLINK(\"\"x\"\")\",s1,solved,a@school.ru,100,2,2026-12-23 04:26,1\n"
              "02,Петрова,s2,wrong,,0,1,,0\n");
    const GradeTable russian = GradesOf(rows, Language::Russian, false);
    ASSERT_EQ(russian.columns.size(), 8U) << "no late column without a deadline";
    EXPECT_EQ(russian.columns[6].title, "Попыток");
    EXPECT_EQ(russian.rows[0][3].Shown(), "решено");
}

// The zip records 2000-01-01 00:00 (DOS time 0x0000, date 0x2821) in its
// local and central headers, in Moscow as in UTC.
TEST(Archive, TheSameBytesInEveryTimeZone)
{
    const std::string program(5000, 'M');
    std::string first;
    for (const char* zone : {"UTC0", "MSK-3", "PST8PDT"}) {
        setenv("TZ", zone, 1);
        tzset();
        const std::string archive = ZipOneFile("Tamrel1.exe", program);
        EXPECT_EQ(archive.substr(10, 4), std::string("\x00\x00\x21\x28", 4)) << zone;
        if (first.empty()) {
            first = archive;
        }
        EXPECT_EQ(archive, first) << zone;
    }
    unsetenv("TZ");
    tzset();
}

}  // namespace
