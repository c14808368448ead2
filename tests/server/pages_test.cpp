// The class server's platform-free rules: secrets, escaping, language, time.
#include <gtest/gtest.h>

#include "core/access.h"
#include "core/pages.h"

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

TEST(Pages, TimesAreUtc)
{
    EXPECT_EQ(FormatTime(0), "1970-01-01 00:00 UTC");
    EXPECT_EQ(FormatTime(1798000000), "2026-12-23 04:26 UTC");
}

TEST(Pages, TheScoreboardNamesNobody)
{
    const std::vector<StudentState> rows = {{"01", "Иванов <Ваня>", "s1", 0, 2, 1798000000},
                                            {"02", "Петрова", "s2", 1, 0, 0}};
    const std::string open = ScoreboardPage(Language::Russian, rows, true);
    EXPECT_NE(open.find("<td>01</td><td>2026-12-23 04:26 UTC</td>"), std::string::npos) << open;
    EXPECT_EQ(open.find("Иванов"), std::string::npos);
    EXPECT_EQ(open.find("s1"), std::string::npos);
    EXPECT_EQ(ScoreboardPage(Language::Russian, rows, false).find("<td>01</td>"), std::string::npos);
    EXPECT_EQ(GradesCsv(rows),
              "number,student,id,result\n01,Иванов <Ваня>,s1,solved\n02,Петрова,s2,no answer\n");
}

}  // namespace
