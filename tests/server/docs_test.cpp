// The figures the docs give for the server's limits and the tool's
// defaults, against the constants the code takes them from (the same that
// `tamrel-class serve --help` prints): a changed limit fails here until
// the page that tells it is changed too.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "class-server/core/access.h"
#include "class-server/core/pages.h"
#include "class-server/core/reports.h"
#include "class-server/system/http.h"
#include "class-server/system/server.h"
#include "class-set/core/grade_table.h"
#include "class-set/core/plan.h"

namespace {

// A page of the tree with its runs of white space as one space, so that a
// text may be found across the page's line breaks.
std::string Page(const std::string& name)
{
    // The path starts at TAMREL_SOURCE_DIR, so the pages are found whatever directory the test is
    // run from. A page that can't be opened isn't reported here: the read yields an empty string,
    // and the search in the calling test then fails with the page's name or the missing text.
    std::ifstream in(std::string(TAMREL_SOURCE_DIR) + "/" + name, std::ios::binary);
    // Stream-buffer iterators take every byte as it stands, where formatted extraction with >>
    // would skip the white space that keeps words apart. Being UTF-8 or not makes no difference,
    // as the text is compared byte by byte.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Carriage returns, line feeds, tabs and indents all fall under \s, so "idle\r\n  hours"
    // becomes "idle hours" and matches on either kind of line ending. Expected texts must
    // therefore hold single spaces and no line breaks. Markup such as backquotes and table bars is
    // kept, so they have to repeat it exactly.
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

// `pattern` with each "{}" in turn replaced by the next of `values`.
std::string With(std::string pattern, const std::vector<long long>& values)
{
    // The order of the values is the order of the placeholders: "{} of {}" with 3 and 5 becomes "3
    // of {}", then "3 of 5".
    for (const long long value : values) {
        // Digits hold no braces, so each search from the start lands on the next unfilled
        // placeholder. There must be no more values than placeholders: with none left, find gives
        // npos and replace throws std::out_of_range, which fails the test. With too few values a
        // literal "{}" stays in the sentence.
        pattern.replace(pattern.find("{}"), 2, std::to_string(value));
    }
    return pattern;
}

// No figure is parsed out of the pages. Each sentence is built from the constants and then looked
// for whole, so a reworded page fails just as a changed limit does, and the pattern here has to
// follow the new wording. A figure told on several pages or in both languages has a row for each,
// since one correct page says nothing about another.
TEST(DocsFigures, EachLimitAndDefaultIsTheCodes)
{
    // Default-constructed on purpose: the members' initial values are the limits being compared.
    const HttpLimits http;
    // Likewise the option defaults, such as reportMb and points, which the pages quote as "by
    // default".
    const ServeOptions serve;
    // The size in bytes of the largest report upload: every file at its full size, plus the rest
    // of the form. The cast to std::size_t comes before the multiplications by 1024, so the
    // product isn't computed in int, which a few GB would overflow. The result goes back to long
    // long because the braced value lists below refuse a narrowing conversion.
    const long long reportBody = static_cast<long long>(
        MAX_REPORT_FILES * std::size_t(serve.reportMb) * 1024 * 1024 + REPORT_FORM_BYTES);
    // The page is a path from the source root, as Page() expects; the text is the finished
    // sentence, with its figures already filled in.
    struct Case {
        const char* page;
        std::string text;
    };
    // Units are converted to those of the sentence, and integer arithmetic drops remainders: 5400
    // s divided by 3600 would be told as 1 hour. A shift by 20 turns bytes into whole MB, rounding
    // down. The row in docs/admin.md that gives the size of files and form together adds (1 << 20)
    // - 1 first and so rounds up: for, say, 30 MB of files and a 64 KB form it expects 31, where
    // the plain shift gives 30. The casts on size_t members are needed because the braced lists
    // reject narrowing from values not known at compile time.
    const Case cases[] = {
        {"docs/security.md",
         With("cut {} s after connecting, however slowly it trickles; a body, {} s",
              {http.firstHead.count(), http.body.count()})},
        {"docs/security.md", With("closed {} s after the last answer", {http.idle.count()})},
        {"docs/security.md",
         With("ends after {} requests or {} s", {http.keepAliveRequests, http.keepAliveTime.count()})},
        {"docs/security.md",
         With("An address holding {} (`--max-connections-per-address`)", {serve.maxConnectionsPerAddress})},
        {"docs/security.md",
         With("{} a second each (`--requests-per-second`) after a burst of {}",
              {serve.requestsPerSecond, serve.requestsPerSecond * REQUEST_BURST_SECONDS})},
        {"docs/security.md",
         With("a head over {} KB or over {} fields; a body over {} KB",
              {static_cast<long long>(http.headBytes / 1024), static_cast<long long>(http.headFields),
               static_cast<long long>(http.bodyBytes / 1024)})},
        {"docs/security.md",
         With("wrong codes for one student | {} a minute from one address",
              {WRONG_SIGN_INS_PER_ACCOUNT_AND_ADDRESS})},
        {"docs/security.md",
         With("| {} a minute (a class of 30 behind one address mistyping stays below)",
              {WRONG_SIGN_INS_PER_ADDRESS})},
        {"docs/security.md",
         With("ids that name nobody count apart ({} a minute)", {UNKNOWN_IDS_PER_ADDRESS})},
        {"docs/security.md",
         With("wrong teacher's tokens | {} a minute from one address",
              {WRONG_SIGN_INS_PER_ACCOUNT_AND_ADDRESS})},
        {"docs/security.md",
         With("from one address | {} a minute (each makes a session)",
              {RIGHT_SIGN_INS_PER_ACCOUNT_AND_ADDRESS})},
        {"docs/security.md",
         With("{} sessions a student at most, the oldest dropped; each ends after {} hours, or {} "
              "idle hours",
              {SESSIONS_PER_STUDENT, SESSION_LIFETIME_SECONDS / 3600, SESSION_IDLE_SECONDS / 3600})},
        {"docs/security.md", With("at sign-out ({} at most, the oldest dropped)", {TEACHER_SESSIONS})},
        {"docs/security.md", With("shows the newest {} hand-ins", {ATTEMPTS_PER_PAGE})},
        {"docs/security.md", With("fields are limited to {} bytes", {MAX_FIELD_BYTES})},
        {"docs/security.md",
         With("A student's report is the one body larger than {} KB",
              {static_cast<long long>(http.bodyBytes / 1024)})},
        {"docs/security.md",
         With(
             "No read waits over {} s for its bytes (as nginx's `client_body_timeout`); a body that "
             "brings less than {} KB a second over the last {} s of its reading",
             {http.bodyGap.count(), static_cast<long long>(http.paceBytes / 1024), http.paceWindow.count()})},
        {"docs/security.md",
         With("the whole must come within {} s plus 1 s for every 64 KB declared", {http.body.count()})},
        {"docs/security.md",
         With("of its student's part, {} whole bodies (of {} files of `--report-mb` and the form: {} MB by "
              "default)",
              {UNFINISHED_BODIES_PER_STUDENT, MAX_REPORT_FILES,
               (reportBody * UNFINISHED_BODIES_PER_STUDENT) >> 20})},
        {"docs/security.md",
         With("shares), {} whole bodies ({} MB). Past either",
              {UNFINISHED_BODIES_PER_CLIENT, (reportBody * UNFINISHED_BODIES_PER_CLIENT) >> 20})},
        {"docs/security.md",
         With("with `429`, `Retry-After: {}` and «Ещё не дошли отчёты, отправленные вами или "
              "с этого компьютера: подождите {} с",
              {UNFINISHED_RETRY_SECONDS, UNFINISHED_RETRY_SECONDS})},
        {"docs/security.md",
         With("at most {} (`LimitNOFILE=` of the service), less {} kept for the database",
              {MAX_DESCRIPTORS, RESERVED_DESCRIPTORS})},
        {"docs/security.md",
         With("{} uploads of one signed-in student and {} of one client",
              {REPORT_UPLOADS_PER_STUDENT, REPORT_UPLOADS_PER_CLIENT})},
        {"docs/security.md",
         With("{} downloads of a student's own files and {} of one client",
              {REPORT_DOWNLOADS_PER_STUDENT, REPORT_DOWNLOADS_PER_CLIENT})},
        {"docs/security.md", With("`429` with `Retry-After: {}`", {REPORTS_AT_ONCE_WAIT_SECONDS})},
        {"docs/admin.md",
         With(
             "The unit sets `LimitNOFILE={}`, the most the server takes: its connection pool is that less {}",
             {MAX_DESCRIPTORS, RESERVED_DESCRIPTORS})},
        {"scripts/package-files/linux/tamrel-class@.service", With("LimitNOFILE={}", {MAX_DESCRIPTORS})},
        {"docs/security.md",
         With("{} at once at most and one a teacher's session: the next is answered 429 with `Retry-After: "
              "{}`",
              {static_cast<long long>(REPORTS_ZIPS_AT_ONCE), REPORTS_ZIP_RETRY_SECONDS})},
        {"docs/security.md",
         With("One at a time on the server: the next is answered 429 with `Retry-After: {}`",
              {TERM_BACKUP_RETRY_SECONDS})},
        {"docs/teacher.ru.md",
         With("следующая получает «Резервная копия семестра уже готовится или скачивается…» — повторите "
              "через {} с",
              {TERM_BACKUP_RETRY_SECONDS})},
        {"docs/teacher.en.md",
         With("made or downloaded already) — try again in {} s", {TERM_BACKUP_RETRY_SECONDS})},
        {"docs/admin.md",
         With("a head or body within {} s, an answer within {} s",
              {http.firstHead.count(), http.write.count()})},
        {"docs/admin.md",
         With("({} files of `--report-mb` {} MB and the form, so {} MB",
              {MAX_REPORT_FILES, serve.reportMb, (reportBody + (1 << 20) - 1) >> 20})},
        {"docs/teacher.en.md",
         With("(wrong hand-ins a student may make in a minute, {})", {serve.wrongPerMinute})},
        {"docs/teacher.en.md", With("at most {} wrong ones a minute", {WRONG_ATTEMPTS_PER_MINUTE})},
        {"docs/teacher.en.md", With("(or `--count N`, 1 to {};", {MAX_VARIANTS})},
        {"docs/teacher.en.md", With("give a late solve N instead (0 to {})", {MAX_POINTS})},
        {"docs/teacher.en.md",
         With("at most `--report-mb` MB each and {} files a hand-in", {MAX_REPORT_FILES})},
        {"docs/teacher.en.md", With("`--reports-gb` ({} by default", {std::llround(serve.reportsGb)})},
        {"docs/teacher.en.md",
         With("at least {} files of `--report-mb` ({} MB)",
              {REPORT_SHARE_FLOOR_FILES, static_cast<long long>(REPORT_SHARE_FLOOR_FILES) * serve.reportMb})},
        {"docs/teacher.ru.md",
         With("не меньше {} файлов по `--report-mb` ({} МБ)",
              {REPORT_SHARE_FLOOR_FILES, static_cast<long long>(REPORT_SHARE_FLOOR_FILES) * serve.reportMb})},
        {"docs/security.md",
         With("but at least {} files of `--report-mb` ({} MB by default)",
              {REPORT_SHARE_FLOOR_FILES, static_cast<long long>(REPORT_SHARE_FLOOR_FILES) * serve.reportMb})},
        {"docs/teacher.en.md", With("a number: {} for solved", {DEFAULT_POINTS})},
        {"docs/teacher.en.md",
         With("(whose maximum grade is the `--points`, {} by default)", {serve.points})},
        {"docs/teacher.en.md", With("({} wrong hand-ins, or held back", {STUCK_AFTER_WRONG})},
        {"docs/teacher.ru.md", With("не больше `--report-mb` МБ каждый и {} файлов", {MAX_REPORT_FILES})},
        {"docs/teacher.en.md",
         With("A student sends at most {} hand-ins at once, and one address (a room behind one router) {}",
              {REPORT_UPLOADS_PER_STUDENT, REPORT_UPLOADS_PER_CLIENT})},
        {"docs/teacher.ru.md",
         With("Одновременно ученик отправляет не больше {} сдач, а один адрес (класс за одним роутером) — не "
              "больше {}",
              {REPORT_UPLOADS_PER_STUDENT, REPORT_UPLOADS_PER_CLIENT})},
        {"docs/teacher.ru.md", With("документ больше чем из {} частей", {MAX_DOCUMENT_ENTRIES})},
        {"docs/teacher.en.md", With("document of more than {} parts", {MAX_DOCUMENT_ENTRIES})},
        {"docs/security.md",
         With("must claim at most {} entries in at most {} KB",
              {MAX_DOCUMENT_ENTRIES, MAX_DOCUMENT_DIRECTORY_BYTES / 1024})},
        {"docs/security.md", With("`[Content_Types].xml` ({} KB at most", {MAX_CONTENT_TYPES_BYTES / 1024})},
        {"docs/teacher.ru.md",
         With("Сразу скачиваются не больше {} архивов и один на сеанс учителя: следующий получает ответ «Все "
              "отчёты уже скачиваются…» — повторите через {} с",
              {static_cast<long long>(REPORTS_ZIPS_AT_ONCE), REPORTS_ZIP_RETRY_SECONDS})},
        {"docs/teacher.en.md",
         With("At most {} download at once, and one a teacher's session: the next is told «Все отчёты уже "
              "скачиваются…» (every report is being downloaded already) — try again in {} s",
              {static_cast<long long>(REPORTS_ZIPS_AT_ONCE), REPORTS_ZIP_RETRY_SECONDS})},
        {"docs/teacher.ru.md", With("(`grade` — {} за решённое", {DEFAULT_POINTS})},
        {"docs/teacher.ru.md", With("(максимум — `--points`, по умолчанию {})", {serve.points})},
        {"docs/teacher.ru.md", With("«{} неверных»", {STUCK_AFTER_WRONG})},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT lets the loop go on, so one run lists every sentence that is
        // out of date.
        EXPECT_NE(Page(c.page).find(c.text), std::string::npos) << c.page << " does not say: " << c.text;
    }
}

// The guessing times of docs/security.md, from the code's length and
// alphabet and the sign-in limits: each figure within 3% of what they give.
TEST(DocsFigures, TheArithmeticOfGuessingIsTheLimits)
{
    // The sign-in limits count guesses per minute, so guesses divided by a limit are minutes; this
    // constant, 525,960, turns them into years.
    const double minutesAYear = 365.25 * 24 * 60;
    // The number of possible codes, alphabet size to the power of the length. With the 30^9 of the
    // page it is about 1.97 × 10^13; one more character would multiply it by 30 and move every
    // figure for codes.
    const double codes = std::pow(double(ACCESS_CODE_ALPHABET.size()), ACCESS_CODE_LENGTH);
    // Written out here and not derived from a constant, unlike the codes, so it must be kept in
    // step with the token by hand. No 64-bit integer could hold it, while a double represents a
    // power of two exactly.
    const double tokens = std::pow(2.0, 128);
    // One limit serves both the students' codes and the teacher's tokens, as the rows for wrong
    // sign-ins in the test above also show. As a double it keeps the divisions below from
    // truncating.
    const double perStudent = WRONG_SIGN_INS_PER_ACCOUNT_AND_ADDRESS;
    // The number of addresses guessing at once; each has its own allowance, so the rate is
    // multiplied by it.
    const double rooms = 250;
    const double lesson = 90;
    // Any of these codes would be a hit, which shortens the search.
    const int students = 30;
    // The figure in said is the one in text, retyped as a number, so the two have to be changed
    // together.
    struct Case {
        const char* text;
        double said;
        double computed;
    };
    // A search for one secret finds it on average after half the possibilities, hence the division
    // by 2. For one code at 10 guesses a minute: 1.97 × 10^13 / 2 / 10 / 525,960 is about 1.87
    // million years. The lesson's chance isn't halved, as it counts guesses made: 10 × 250 × 90 =
    // 225,000 of them, or 1 in about 87.5 million.
    const Case cases[] = {
        {"One student's code is one of 30^9 (about 2^44)", 44, std::log2(codes)},
        {"half of them take 30^9 / 2 / 10 minutes, 1.9 million years", 1.9e6,
         codes / 2 / perStudent / minutesAYear},
        {"from 250 addresses (all the room's, and more), 7,500 years", 7500,
         codes / 2 / perStudent / rooms / minutesAYear},
        {"the chance in a lesson of 90 minutes is 1 in 87 million", 87e6,
         codes / (perStudent * rooms * lesson)},
        // The first of 30 found in a random order of all codes: (codes + 1) / 31 guesses on average.
        {"Any of 30 codes at the address's 100 a minute: 12,000 years", 12000,
         codes / (students + 1) / WRONG_SIGN_INS_PER_ADDRESS / minutesAYear},
        {"(2^128) at 10 a minute: 3.2 × 10^31 years from one address", 3.2e31,
         tokens / 2 / perStudent / minutesAYear},
        {"1.3 × 10^29 from 250", 1.3e29, tokens / 2 / perStudent / rooms / minutesAYear},
    };
    const std::string page = Page("docs/security.md");
    for (const Case& c : cases) {
        EXPECT_NE(page.find(c.text), std::string::npos) << "docs/security.md does not say: " << c.text;
        // A ratio is compared because the figures run from 44 to 10^31, where no absolute
        // tolerance would suit them all. The 3% leaves room for the page's rounding: 1.87 against
        // the stated 1.9 million gives 0.985 and passes, while a doubled sign-in limit would give
        // about 0.49 and fail.
        EXPECT_NEAR(c.computed / c.said, 1.0, 0.03) << c.text << ": the limits give " << c.computed;
    }
}

}  // namespace
