// The class server's platform-free rules: secrets, escaping, language,
// time, and how failures hold a key back; and the archive of a variant.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "class-server/core/access.h"
#include "class-server/core/failures.h"
#include "class-server/core/page_cache.h"
#include "class-server/core/pages.h"
#include "class-server/system/zip_archive.h"
#include "class-set/core/plan.h"

namespace {

// SameSecret is held to full equality in both directions: two empty strings match, while an empty
// one against "a" does not.
TEST(Access, SecretsMatchOnlyWhenEveryByteAndTheLengthDo)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The near misses differ just at the end, by the case of the last letter or by one letter more
    // on either side. A comparison that ignored case, or that stopped at the end of the shorter
    // string, would let them through.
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
    // The explicit length of 3 carries the NUL and the byte after it into the view. A comparison
    // that stopped at the NUL would see "a" twice and call them the same.
    EXPECT_FALSE(SameSecret(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

// Failures at the given seconds, then what WaitFor says at `at`.
TEST(Failures, AKeyWaitsUntilItsOldestFailureInTheWindowAgesOut)
{
    // `failures` and `at` are in seconds on a clock the test makes up, so no case depends on real
    // time; `wait` is how many seconds from `at` the key is still held back.
    struct Case {
        const char* name;
        std::vector<std::int64_t> failures;
        std::int64_t at;
        std::int64_t wait;
    };
    // With a limit of 3 in 60 s, failures at 100, 110 and 120 hold the key until 100 + 60 = 160:
    // 40 s from 120, 1 s from 159, none at 160, when the oldest stops counting. With five failures
    // the newest three decide, so at 130 the wait is 100 + 60 - 130 = 30.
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
        // A new window for each case, since failures left from the case before would count against
        // the same key "k".
        FailureWindow window(3, 60, 100);
        for (const std::int64_t at : c.failures) {
            window.Fail("k", at);
        }
        EXPECT_EQ(window.WaitFor("k", c.at), c.wait) << c.name;
        EXPECT_EQ(window.WaitFor("other", c.at), 0) << c.name << ": another key is not held back";
    }
}

TEST(Failures, PastItsBoundANewKeyTakesThePlaceOfTheLeastRecentOne)
{
    // One failure is enough to hold a key for 60 s, and two keys are kept at once. The second
    // failure of "a", at 6, puts it ahead of "b", failed at 5, so "c" takes the place of "b".
    FailureWindow window(1, 60, 2);
    window.Fail("a", 0);
    window.Fail("b", 5);
    window.Fail("a", 6);
    window.Fail("c", 10);
    EXPECT_EQ(window.Keys(), 2U);
    EXPECT_EQ(window.WaitFor("c", 10), 60) << "past the bound, a new key still counts";
    EXPECT_EQ(window.WaitFor("b", 10), 0) << "the key failed least recently is forgotten";
    // Counted from the newest failure: 6 + 60 - 10 = 56. Had the one at 0 still decided, the wait
    // would be 50.
    EXPECT_EQ(window.WaitFor("a", 10), 56) << "a key failed again lately is kept";
    // "d" pushes out "a", last failed at 6, and not "c", failed at 10, although "a" was the key
    // asked about last. Asking WaitFor does not make a key recent; failing does.
    window.Fail("d", 11);
    EXPECT_EQ(window.WaitFor("a", 11), 0);
    EXPECT_EQ(window.WaitFor("c", 11), 59);
    EXPECT_EQ(window.WaitFor("d", 11), 60);
    // "c" failed at 10 and ages out at exactly 70; "d" failed at 11 and has one second left.
    // Forget drops the keys whose failures no longer count, so the count falls without a new key
    // coming in.
    window.Forget(70);
    EXPECT_EQ(window.Keys(), 1U) << "c has aged out, d has not";
    window.Forget(200);
    EXPECT_EQ(window.Keys(), 0U);
}

TEST(Access, EscapesEveryCharacterThatHtmlReads)
{
    // The ampersand of an entity already in the text is escaped as well, so "&amp;" becomes
    // "&amp;amp;" and the browser shows what was typed. The ampersands that the escapes themselves
    // bring in must not be escaped a second time.
    EXPECT_EQ(EscapeHtml("<a href=\"x\" onclick='y'>&amp;</a>"),
              "&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
    // Letters outside ASCII pass unchanged; they need no entity.
    EXPECT_EQ(EscapeHtml("Ёлкина Алёна"), "Ёлкина Алёна");
}

// A page kept is served for what it was made from and anything older; it
// is to be made again when it is a second old (and served meanwhile), and
// not served at all once what it shows has changed since.
TEST(PageCache, APageServesItsVersionAndOlderAndAgesIntoARemake)
{
    using namespace std::chrono_literals;
    // A fixed point on the cache's clock in place of the present time, so that ages such as 999 ms
    // and 1000 ms are exact however slowly the test runs.
    const PageCache::Clock::time_point made{10s};
    PageCache cache;
    cache.Put("scoreboard:ru", 5, made, std::make_shared<const std::string>("five"));
    // `version` is the one the caller needs at least, and `after` is the page's age when it is
    // asked for.
    struct Case {
        const char* name;
        std::uint64_t version;
        PageCache::Clock::duration after;
        const char* page;  // nullptr: none
        bool remake;
    };
    // The kept page has version 5. Asked for 4 or 5 it is served, and from 1000 ms on it is served
    // with `remake` set. Asked for 6 it is too old to show, and another name has no page; both
    // give null and ask for a make.
    const Case cases[] = {
        {"scoreboard:ru", 5, 0ms, "five", false},   {"scoreboard:ru", 4, 999ms, "five", false},
        {"scoreboard:ru", 5, 1000ms, "five", true}, {"scoreboard:ru", 6, 0ms, nullptr, true},
        {"scoreboard:en", 5, 0ms, nullptr, true},
    };
    for (const Case& c : cases) {
        const PageCache::Found found = cache.Get(c.name, c.version, made + c.after);
        // A missing page is compared as "(none)", so that a null pointer is not dereferenced and a
        // mismatch prints readable text.
        EXPECT_EQ(found.page ? *found.page : std::string("(none)"), c.page ? c.page : "(none)")
            << c.name << " at version " << c.version;
        EXPECT_EQ(found.remake, c.remake) << c.name << " at version " << c.version;
    }
    // A make that started before another and ends after it leaves the newer page.
    cache.Put("scoreboard:ru", 7, made + 2s, std::make_shared<const std::string>("seven"));
    // Version 6 arrives after 7, as when a slow make finishes last. Put must leave 7 in place:
    // otherwise a request for version 7 would find nothing it may be served.
    cache.Put("scoreboard:ru", 6, made + 1s, std::make_shared<const std::string>("six"));
    EXPECT_EQ(*cache.Get("scoreboard:ru", 7, made + 2s).page, "seven");
}

// A page whose text changes with time alone (the minutes left) is made again
// at the same version, and that page is the one served.
TEST(PageCache, APageMadeAgainAtTheSameVersionReplacesTheOldOne)
{
    using namespace std::chrono_literals;
    // The version stays 5 throughout and just the clock moves, so the age of the page is the sole
    // reason for a remake here.
    const PageCache::Clock::time_point made{10s};
    PageCache cache;
    cache.Put("board:wall", 5, made, std::make_shared<const std::string>("60 minutes left"));
    ASSERT_TRUE(cache.Get("board:wall", 5, made + 60s).remake);
    // Put has to accept a page of an equal version. If it took higher versions alone, the old text
    // would stay and each later request would be told to remake it again.
    cache.Put("board:wall", 5, made + 60s, std::make_shared<const std::string>("59 minutes left"));
    const PageCache::Found found = cache.Get("board:wall", 5, made + 60s);
    // An assertion that ends the test, because the next line dereferences the page.
    ASSERT_TRUE(found.page);
    EXPECT_EQ(*found.page, "59 minutes left");
    EXPECT_FALSE(found.remake) << "the page just made is a second old";
}

TEST(Pages, RussianUnlessEnglishIsAskedForFirst)
{
    // With no header, or with neither language in it, Russian is the answer. A language the server
    // does not speak is passed over, so "de,en;q=0.5" gives English and "de-DE,de;q=0.9" falls
    // back to Russian. A region does not matter: "en-US" counts as English.
    EXPECT_EQ(ChooseLanguage(""), Language::Russian);
    EXPECT_EQ(ChooseLanguage("ru-RU,ru;q=0.9,en;q=0.8"), Language::Russian);
    EXPECT_EQ(ChooseLanguage("en-US,en;q=0.9,ru;q=0.5"), Language::English);
    EXPECT_EQ(ChooseLanguage("de-DE,de;q=0.9"), Language::Russian);
    EXPECT_EQ(ChooseLanguage("de,en;q=0.5"), Language::English);
}

// The zone for one test: a POSIX rule, which needs no time-zone files.
class InZone {
public:
    // TZ belongs to the whole process, so the zone holds for everything run during the object's
    // life. The C library takes up the changed variable at tzset.
    explicit InZone(const char* zone)
    {
        const char* before = std::getenv("TZ");
        // The old value is copied before setenv, which may overwrite or free the text that getenv
        // pointed to. An unset TZ is kept as nullopt, apart from an empty one, because the two can
        // mean different zones.
        before_ = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~InZone()
    {
        // Puts back what the constructor found, removing the variable if there was none. Nested
        // objects are destroyed in reverse order, so each one returns to the zone of the one
        // around it.
        if (before_) {
            setenv("TZ", before_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // A copy would restore the zone a second time, at the end of its own life and perhaps under
    // another object still in use.
    InZone(const InZone&) = delete;
    InZone& operator=(const InZone&) = delete;

private:
    std::optional<std::string> before_;
};

TEST(Pages, TimesAreInTheMachinesZoneAndSayWhichOne)
{
    {
        // In a POSIX rule the sign is the reverse of the usual one: "MSK-3" is three hours ahead
        // of UTC. The same instant is therefore 04:26 here and 07:26 in Moscow below.
        const InZone utc("UTC0");
        EXPECT_EQ(FormatTime(0), "1970-01-01 00:00 UTC");
        EXPECT_EQ(FormatTime(1798000000), "2026-12-23 04:26 UTC");
    }
    // Declared outside a block because the parsing checks further down need this zone too. The
    // inner `unnamed` hands it back when its block ends.
    const InZone moscow("MSK-3");
    EXPECT_EQ(FormatTime(1798000000), "2026-12-23 07:26 MSK");
    {
        // A zone without a short name is named by its offset.
        const InZone unnamed("<+0530>-5:30");
        EXPECT_EQ(FormatTime(1798000000), "2026-12-23 09:56 UTC+05:30");
    }
    // As teachers type it, and as the browser's picker sends it; a time alone is today's.
    const std::int64_t now = 1798000000;
    struct Typed {
        const char* text;
        std::int64_t at;
    };
    for (const Typed& typed : {Typed{"2026-12-23 07:26", now - 40}, Typed{" 2026-12-23 07:26 ", now - 40},
                               Typed{"2026-12-23T07:26", now - 40}, Typed{"2026-12-23 07:26:40", now},
                               Typed{"23.12.2026 07:26", now - 40}, Typed{"23.12.2026, 7:26:40", now},
                               Typed{"3.1.2027 00:00", 1798923600}, Typed{"07:26:40", now},
                               Typed{"7:26", now - 40}, Typed{"23:59", 1798059540}}) {
        EXPECT_EQ(ParseLocalTime(typed.text, now), typed.at) << typed.text;
    }
    // Zero is the answer for what cannot be read. A date that does not exist is refused and not
    // carried over, as mktime would turn 30 February into 2 March. A date without a time, a
    // two-digit year, text after the time and an hour of 24 are refused as well.
    for (const char* wrong : {"", "2026-12-23", "2026-12-23 7:2x", "2026-02-30 10:00", "2026-13-01 10:00",
                              "2026-12-23 24:00", "2026-12-23 10:00 extra", "tomorrow", "завтра",
                              "2026-12-25 25:00", "25.12.2026", "31.02.2026 10:00", "10:60", "10:00:60",
                              "25.12.26 14:30", "0000000000000000000000000000002026-12-23 07:26"}) {
        EXPECT_EQ(ParseLocalTime(wrong, now), 0) << wrong;
    }
}

TEST(Pages, CodesArePrintedInGroupsAndTakenAsTyped)
{
    // The printed form has to survive being typed back: "ABC DEF GHJ" loses its spaces in
    // NormalizedCode and is the stored code again. Hyphens and tabs are dropped too, and small
    // letters are raised.
    EXPECT_EQ(CodeForPrint("ABCDEFGHJ"), "ABC DEF GHJ");
    EXPECT_EQ(NormalizedCode("abc def-ghj"), "ABCDEFGHJ");
    EXPECT_EQ(NormalizedCode(" ABC\tDEF GHJ "), "ABCDEFGHJ");
}

TEST(Pages, TheScoreboardNamesNobody)
{
    // The second student has 9 attempts and no solution, enough for the teacher's board to say
    // "застрял", as it does at 8 in the next test. The open pages must say "пробует" instead.
    const std::vector<StudentState> rows = {{"01", "Иванов <Ваня>", "s1", "", 0, 2, 1798000000},
                                            {"02", "Петрова", "s2", "", 1, 9, 0}};
    const InZone utc("UTC0");
    const ClassAddress address{"http://192.168.1.10:8080/", {}, false, "0.0.0.0:8080"};
    const std::string wall = BoardPage(Language::Russian, rows, address, 0, 1798000000, Board::Wall);
    for (const std::string& open :
         {ScoreboardPage(Language::Russian, rows, true, address, 0, 1798000000), wall}) {
        EXPECT_NE(
            open.find("<div class=\"tile st-solved\"><b>01</b><span class=\"state\">решил</span></div>"),
            std::string::npos)
            << open;
        EXPECT_NE(open.find("<b>02</b><span class=\"state\">пробует</span>"), std::string::npos)
            << "the room sees no one as stuck: " << open;
        EXPECT_NE(open.find("http://192.168.1.10:8080/"), std::string::npos);
        // Besides the names, what would single a student out is looked for: the id, the word for
        // being stuck, the count of wrong answers and the link to the teacher's page about one
        // student.
        for (const char* hidden : {"Иванов", "Петрова", "s1", "застрял", "неверных", "/teacher/student"}) {
            EXPECT_EQ(open.find(hidden), std::string::npos) << hidden;
        }
    }
    EXPECT_NE(wall.find("<a href=\"/teacher\">"), std::string::npos) << "the wall's way back to the table";
    // With the third argument false the public page leaves the tiles out, even for rows it was
    // given.
    EXPECT_EQ(ScoreboardPage(Language::Russian, rows, false, address, 0, 1798000000).find("<b>01</b>"),
              std::string::npos);
}

// Each state by its word and its colour, and what marks a student for the
// teacher, on the board as in the table.
TEST(Pages, TheBoardShowsEveryStateAndWhoIsStuck)
{
    // `mark` is the full text for the table and, unless `tileMark` is set, for the tile too. An
    // empty mark means that the element or the "; " before it must be absent.
    struct Case {
        StudentState state;
        RoomState room;
        const char* word;
        const char* mark;
        const char* tileMark = nullptr;  // where a tile says it shorter: the number, not the name
    };
    // Stuck has two roads here: 8 attempts without a solution, or a wait still running, as with 41
    // s after just 2 attempts. A solution outweighs a missing download, as in row 11, and a
    // borrowed or lent password adds a mark without changing the state.
    const Case cases[] = {
        {{"01", "А", "", "", 0, 0, 0}, RoomState::NotStarted, "не начал", ""},
        {{"02", "Б", "", "", 0, 0, 0, false, true}, RoomState::NotStarted, "не начал", "вошёл, не скачал"},
        {{"03", "В", "", "", 100, 0, 0, false, true}, RoomState::Downloaded, "скачал", ""},
        {{"04", "Г", "", "", 100, 3, 0}, RoomState::Trying, "пробует", ""},
        {{"05", "Д", "", "", 100, 8, 0}, RoomState::Stuck, "застрял", "8 неверных"},
        {{"06", "Е", "", "", 100, 2, 0, false, true, 41}, RoomState::Stuck, "застрял", "ждёт 41 с"},
        {{"07", "Ж", "", "", 100, 2, 500}, RoomState::Solved, "решил", ""},
        {{"08", "З", "", "", 100, 1, 900, true}, RoomState::Late, "после срока", ""},
        {{"09", "И", "", "", 100, 1, 0, false, true, 0, "10 — К"},
         RoomState::Trying,
         "пробует",
         "чужой пароль: 10 — К",
         "чужой пароль: 10"},
        {{"10", "К", "", "", 100, 1, 500, false, true, 0, "", "09 — И"},
         RoomState::Solved,
         "решил",
         "его пароль сдал 09 — И",
         "его пароль сдал 09"},
        {{"11", "Л", "", "", 0, 1, 500, false, true}, RoomState::Solved, "решил", ""},
    };
    std::vector<StudentState> rows;
    for (const Case& c : cases) {
        EXPECT_EQ(RoomStateOf(c.state), c.room) << c.state.number;
        rows.push_back(c.state);
    }
    const ClassAddress address{"http://192.168.1.10:8080/", {}, false, "0.0.0.0:8080"};
    const std::string board = BoardPage(Language::Russian, rows, address, 0, 0, Board::Detailed);
    const std::string table = TeacherPage(Language::Russian, rows, "csrf", false, address, 0);
    for (const Case& c : cases) {
        // The tile is matched whole, from its link to the closing tag, so a mark where none is due
        // fails the test as surely as one that is missing.
        const std::string tile = "href=\"/teacher/student?number=" + c.state.number + "\"><b>" +
            c.state.number + "</b><span class=\"name\">" + c.state.student + "</span><span class=\"state\">" +
            c.word + "</span>" +
            (*c.mark != '\0'
                 ? std::string("<span class=\"mark\">") + (c.tileMark ? c.tileMark : c.mark) + "</span>"
                 : "") +
            "</a>";
        EXPECT_NE(board.find(tile), std::string::npos) << tile << "\n" << board;
        const std::string cell = std::string("<td class=\"state\">") + c.word +
            (*c.mark != '\0' ? std::string("; ") + c.mark : "") + "</td>";
        EXPECT_NE(table.find(cell), std::string::npos) << cell;
    }
    // The deadline given to BoardPage above is 0, which stands for none.
    EXPECT_EQ(board.find("countdown"), std::string::npos) << "no countdown without a deadline";
}

// Where the teacher types, the page is not reloaded: its live part is
// fetched again by the server's one script, the forms outside it; a
// refused deadline's page (the answer to a POST) asks the table's address.
TEST(Pages, TheTeachersPagesRefreshTheirLivePartOnly)
{
    const std::vector<StudentState> rows(1, StudentState{"01", "", "", "", 0, 0, 0});
    const ClassAddress address{"http://192.168.1.10:8080/", {}, false, "0.0.0.0:8080"};
    // The last argument is a refused deadline: the text as typed and the reason. The checks below
    // expect that text back in the field, marked invalid, so the teacher can correct it without
    // typing it anew.
    const std::string table =
        TeacherPage(Language::Russian, rows, "csrf", false, address, 0, {"завтра", "не прочитан", 0});
    const std::size_t live = table.find("<div id=\"live\" data-live>");
    const std::size_t form = table.find("<form method=\"post\" action=\"/teacher/deadline\"");
    ASSERT_NE(live, std::string::npos) << table;
    // The live part must have closed before the form begins. Were the form inside, a refresh would
    // replace the field and lose what was being typed.
    EXPECT_LT(table.find("</table></div>", live), form) << "the form outside the live part";
    // The timed reload sits in noscript, so it acts just where scripts are off. Beside a running
    // script it would reload the whole page, forms included.
    EXPECT_NE(table.find("<noscript><meta http-equiv=\"refresh\" content=\"20\"></noscript><script "
                         "src=\"/refresh.js\" defer></script>"),
              std::string::npos)
        << table;
    EXPECT_EQ(table.find("<script>"), std::string::npos) << "no inline script";
    EXPECT_NE(table.find("data-refresh=\"/teacher\""), std::string::npos);
    EXPECT_NE(table.find("value=\"завтра\" aria-invalid=\"true\""), std::string::npos) << table;
    EXPECT_NE(table.find("id=\"refresh-status\" role=\"status\" data-unreachable=\"Сервер не отвечает с {};"),
              std::string::npos);
    // The script finds the live part by this attribute, the one the page carries on its "live"
    // element. Renaming it in one place alone would stop the refresh.
    EXPECT_NE(RefreshScript().find("[data-live]"), std::string::npos);
}

// On this machine only, the teacher's page says how to open it to the
// class: an option on a command line, another file where serve.cmd started it.
TEST(Pages, OnLoopbackTheAdviceNamesTheStepThatOpensTheServer)
{
    const std::vector<StudentState> rows(1, StudentState{"01", "", "", "", 0, 0, 0});
    for (const Language language : {Language::Russian, Language::English}) {
        ClassAddress address{"", {}, true, "127.0.0.1:8080"};
        std::string page = TeacherPage(language, rows, "csrf", false, address, 0);
        EXPECT_NE(page.find("--listen 0.0.0.0:"), std::string::npos) << page;
        EXPECT_EQ(page.find("serve-class.cmd"), std::string::npos) << page;
        // The same address is then rendered as for a server in a window started by the command
        // file. Each advice must exclude the other, so both pages are searched for the text they
        // should not have.
        address.window = true;
        page = TeacherPage(language, rows, "csrf", false, address, 0);
        EXPECT_NE(page.find("127.0.0.1:8080"), std::string::npos) << page;
        EXPECT_NE(page.find("serve-class.cmd"), std::string::npos) << page;
        EXPECT_EQ(page.find("--listen"), std::string::npos) << page;
    }
}

// The grid that the viewport sizes: as many tiles as students, in columns
// and rows that hold them all; the time left to the minute.
TEST(Pages, TheBoardsGridHoldsTheClassAndCountsDown)
{
    const ClassAddress address{"http://192.168.1.10:8080/", {}, false, "0.0.0.0:8080"};
    // The room's boards in a square area, for the type a 4:3 screen allows;
    // the detailed one in a 3:2 one, for names.
    struct Grid {
        std::size_t students;
        Board board;
        const char* classes;
    };
    // The numbers fit this rule: columns are the square root of the students times the area's
    // ratio, rounded up, and rows are the students over the columns, rounded up. For 30 in a
    // square that is 6 by 5, for 31 it is 6 by 6; for 100 in 3:2, the root of 150 gives 13 and
    // then 8 rows.
    for (const Grid& g :
         {Grid{1, Board::Public, "c1 r1"}, Grid{30, Board::Public, "c6 r5"}, Grid{31, Board::Wall, "c6 r6"},
          Grid{100, Board::Wall, "c10 r10"}, Grid{400, Board::Public, "c16 r16"},
          Grid{1, Board::Detailed, "c2 r1 detailed"}, Grid{30, Board::Detailed, "c7 r5 detailed"},
          Grid{100, Board::Detailed, "c13 r8 detailed"}}) {
        const std::vector<StudentState> rows(g.students, StudentState{"7", "", "", "", 0, 0, 0});
        const std::string board = BoardPage(Language::Russian, rows, address, 0, 0, g.board);
        EXPECT_NE(board.find(std::string("class=\"tiles ") + g.classes + "\""), std::string::npos)
            << g.students << " students";
    }
    // `seconds` is the time left, negative once the deadline is past. Minutes are rounded down, so
    // 12:59 left is still "12 мин", and at exactly 0 the board already says that the time is over.
    struct Left {
        std::int64_t seconds;
        const char* said;
    };
    const std::vector<StudentState> one = {{"01", "", "", "", 0, 0, 0}};
    for (const Left& l :
         {Left{12 * 60, "осталось 12 мин"}, Left{12 * 60 + 59, "осталось 12 мин"},
          Left{59, "осталось меньше минуты"}, Left{0, "срок прошёл в "}, Left{-5, "срок прошёл в "}}) {
        const std::string board =
            BoardPage(Language::Russian, one, address, 1798000000, 1798000000 - l.seconds, Board::Wall);
        // Once it is over, the text ends with the deadline's hour and minute, cut from characters
        // 11 to 15 of "YYYY-MM-DD HH:MM". Taking them from FormatTime keeps the check right in
        // whatever zone the test runs.
        const std::string at = l.seconds > 0 ? "" : FormatTime(1798000000).substr(11, 5);
        EXPECT_NE(board.find(std::string("id=\"countdown\">") + l.said + at + "<"), std::string::npos)
            << l.seconds;
    }
    // The board above names c13 for 100 students with names; without a rule for that class in the
    // style sheet the tiles would not form columns.
    EXPECT_NE(StyleSheet().find(".c13{grid-template-columns:repeat(13,"), std::string::npos);
}

// A wrong answer looks other than a right one and repeats what was typed,
// escaped; after the deadline the page says so, with seconds, before the form.
TEST(Pages, TheStudentsPageSaysWhatWasTypedAndWhenTheDeadlinePassed)
{
    const InZone utc("UTC0");
    const StudentState s{"01", "Иванов", "s1", "", 0, 1, 0};
    // The last two values are the deadline and the present, equal here. The notice must not show
    // yet: it begins with the second after, which `closed` below stands for.
    const HandInState open{5, 4, 0, 1798000000, 1798000000};
    // The typed text holds a tag on purpose. It has to arrive in the page escaped exactly once, in
    // a message with the role "alert", while the right answer gets "status".
    const std::string wrong =
        StudentPage(Language::Russian, s, "c", "n",
                    {Say(Language::Russian, ServerText::HandedInWrong, {"<b>csh2G"}), Tone::Wrong}, open);
    EXPECT_NE(
        wrong.find("<p class=\"message wrong\" role=\"alert\">Неверно. Вы ввели: «&lt;b&gt;csh2G». Большие и "
                   "маленькие буквы различаются"),
        std::string::npos)
        << wrong;
    const std::string right =
        StudentPage(Language::Russian, s, "c", "n",
                    {Say(Language::Russian, ServerText::HandedInRight), Tone::Right}, open);
    EXPECT_NE(right.find("<p class=\"message right\" role=\"status\">"), std::string::npos);
    EXPECT_EQ(wrong.find("Срок сдачи прошёл"), std::string::npos) << "not before the deadline has passed";
    EXPECT_NE(wrong.find("Windows"), std::string::npos);
    EXPECT_NE(wrong.find("«Подробнее», затем «Выполнить в любом случае»"), std::string::npos);
    EXPECT_NE(wrong.find("wine Tamrel1.exe"), std::string::npos);

    const HandInState closed{5, 4, 0, 1798000000, 1798000001};
    const std::string late = StudentPage(Language::Russian, s, "c", "n", {}, closed);
    const auto notice = late.find("Срок сдачи прошёл: 2026-12-23 04:26:40 UTC.");
    ASSERT_NE(notice, std::string::npos) << late;
    EXPECT_LT(notice, late.find("action=\"/me/answer\"")) << "the notice comes before the form";
    // Solved five seconds past the deadline and flagged late; the page still gives the time of the
    // solution, to the second.
    const StudentState solvedLate{"01", "Иванов", "s1", "", 0, 1, 1798000005, true};
    EXPECT_NE(StudentPage(Language::Russian, solvedLate, "c", "n", {}, closed)
                  .find("Решено: 2026-12-23 04:26:45 UTC"),
              std::string::npos);
}

// A new code takes a page of its own to confirm; the attempts page links to
// it last, says whose password a hand-in was, and shows seconds.
TEST(Pages, TheAttemptsPageShowsBorrowedPasswordsAndANewCodeIsConfirmed)
{
    const InZone utc("UTC0");
    // The instants run one second apart from the base, which is 04:26:40 UTC, so each expected
    // time, such as 04:26:41 for the first attempt, points to one entry of the record.
    StudentRecord record;
    record.state = {"01", "Иванов", "s1", "", 1798000000, 2, 0, false, true, 0, "02 — Петрова"};
    record.attempts = {{1798000001, "AbCdE", false, false, "02 — Петрова"},
                       {1798000002, "x<y", false, false}};
    record.lentTo = {{1798000003, "03 — Сидоров"}};
    record.signInFailures = {{1798000004, "127.0.0.7"}};
    // The count is larger than the list, which has one failure. The page must print this number,
    // "3 за последний час", and not the length of the list.
    record.signInFailuresCount = 3;
    const std::string page = AttemptsPage(Language::Russian, record);
    for (const char* shown : {"<th>Результат</th>",
                              "<td>2026-12-23 04:26:41 UTC</td><td><code>AbCdE</code></td><td>"
                              "неверно: пароль ученика 02 — Петрова</td>",
                              "<code>x&lt;y</code>", "Пароль этого ученика сдали другие",
                              "<td>2026-12-23 04:26:43 UTC</td><td>03 — Сидоров</td>", "3 за последний час",
                              "<td>127.0.0.7</td>", "href=\"/teacher/slips?number=01\""}) {
        EXPECT_NE(page.find(shown), std::string::npos) << shown << "\n" << page;
    }
    EXPECT_EQ(page.find("<button"), std::string::npos) << "no button acts at once on this page";
    EXPECT_GT(page.find("href=\"/teacher/code?number=01\""), page.find("id=\"downloads\""));
    const std::string confirm = ConfirmNewCodePage(Language::Russian, record.state, "tok");
    // The token handed to ConfirmNewCodePage has to be in the form as a hidden field. The new code
    // is asked for by a POST from this page, and the way out is a plain link back to the student.
    EXPECT_NE(
        confirm.find("<form method=\"post\" action=\"/teacher/code\"><input type=\"hidden\" name=\"csrf\" "
                     "value=\"tok\">"),
        std::string::npos)
        << confirm;
    EXPECT_NE(confirm.find("href=\"/teacher/student?number=01\">Отмена"), std::string::npos);
}

// What the server's grades add to the tool's: attempts, when, late where
// a deadline was set, and the report's state and time, an accepted one's
// points added to the grade; a spreadsheet takes none of it as a formula.
TEST(Pages, TheGradesSayAttemptsWhenLateAndTheReport)
{
    const InZone utc("UTC0");
    // The first name starts with "=", which a spreadsheet would run as a formula, so an apostrophe
    // goes before it and its quotes are doubled for CSV. In the second row "=" stands inside the
    // borrowed text, not at its start, and is left alone.
    std::vector<StudentState> rows = {
        {"01", "=HYPERLINK(\"x\")", "s1", "a@school.ru", 0, 2, 1798000000, true},
        {"02", "Петрова", "s2", "", 1, 1, 0, false, true, 0, "01 — =HYPERLINK"},
        {"03", "Сидоров", "s3", "", 0, 0, 0}};
    rows[0].report = ReportMark::Accepted;
    rows[0].reportAt = 1798000100;
    rows[1].report = ReportMark::Returned;
    rows[1].reportAt = 1798000200;
    // The three numbers are the points for a solution in time, for a late one and for an accepted
    // report. The first student gets 40 + 5 = 45; the second has no solution and a returned
    // report, so 0. The leading bytes are the UTF-8 byte-order mark, by which spreadsheets
    // recognise the encoding.
    EXPECT_EQ(GradeTableCsv(GradesOf(rows, {Language::English, 1798000000, {100, 40, 5}})),
              "\xEF\xBB\xBFnumber,student,id,result,email,grade,attempts,solved_at,late,borrowed,report,"
              "report_at\n"
              "01,\"'=HYPERLINK(\"\"x\"\")\",s1,solved,a@school.ru,45,2,2026-12-23 04:26:40,1,,accepted,"
              "2026-12-23 04:28:20\n"
              "02,Петрова,s2,wrong,,0,1,,0,01 — =HYPERLINK,returned,2026-12-23 04:30:00\n"
              "03,Сидоров,s3,no answer,,0,0,,0,,none,\n")
        << "the accepted report's points beside the late solve's; none for one returned";
    // With neither a deadline nor points given, "late" drops out of the twelve columns and those
    // after it move up by one, so the borrowed password is at 8. The first row's late flag then
    // costs nothing: the grade is 100.
    const GradeTable russian = GradesOf(rows, {Language::Russian});
    ASSERT_EQ(russian.columns.size(), 11U) << "no late column without a deadline";
    EXPECT_EQ(russian.columns[8].title, "Сдал чужой пароль");
    EXPECT_EQ(russian.columns[6].title, "Попыток");
    EXPECT_EQ(russian.columns[9].title, "отчёт");
    EXPECT_EQ(russian.columns[10].title, "Когда сдан отчёт");
    EXPECT_EQ(russian.rows[0][3].Shown(), "решено");
    EXPECT_EQ(russian.rows[0][5].Shown(), "100") << "no report points unless the lesson gives them";
    EXPECT_EQ(russian.rows[0][9].Shown(), "принят");
    EXPECT_EQ(russian.rows[1][9].Shown(), "на доработку");
    EXPECT_EQ(russian.rows[2][9].Shown(), "нет");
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
        // Bytes 10 to 13 of a zip's local header hold the time and then the date, low byte first,
        // hence 00 00 21 28. The date 0x2821 is year 20 after 1980, month 1, day 1. The length of
        // 4 is needed because the text begins with a NUL.
        EXPECT_EQ(archive.substr(10, 4), std::string("\x00\x00\x21\x28", 4)) << zone;
        // The first zone's archive becomes the standard for the others, compared byte for byte,
        // which covers the central header and the packed data as well.
        if (first.empty()) {
            first = archive;
        }
        EXPECT_EQ(archive, first) << zone;
    }
    unsetenv("TZ");
    tzset();
}

}  // namespace
