// The passwords of a set, the answer key, and grading against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

#include <set>
#include <tuple>

#include "class-set/core/csv.h"
#include "class-set/core/grade.h"
#include "class-set/core/grade_table.h"
#include "class-set/core/key.h"

namespace {

// Pins literal values, because a change in how passwords are derived could still give five valid
// characters and a mask in range, and so pass the tests of properties below.
TEST(Plan, ASeedMeansTheSameSetAsBefore)
{
    // Made with --seed 7 since the passwords come from HMAC-SHA-256, and
    // computed apart from the tool with Python's hashlib and hmac.
    EXPECT_EQ(SecretOfSeed(7), "543c6612950d83d15be516df4483b9a75ec4c6b83c1582da24a58da432b1dd81");
    const std::vector<Variant> plan = PlanVariants(SecretOfSeed(7), 3);
    ASSERT_EQ(plan.size(), 3U);
    EXPECT_EQ(plan[0].password, "eexE8");
    EXPECT_EQ(plan[0].mask, 104);
    EXPECT_EQ(plan[1].password, "2JAwf");
    EXPECT_EQ(plan[1].mask, 100);
    EXPECT_EQ(plan[2].password, "de6Z3");
    EXPECT_EQ(plan[2].mask, 113);
}

// A repeated password collapses in the set, so a set smaller than the plan means that two variants
// share one.
std::set<std::string> Passwords(const std::vector<Variant>& plan)
{
    std::set<std::string> passwords;
    for (const Variant& v : plan) {
        passwords.insert(v.password);
    }
    return passwords;
}

TEST(Plan, PasswordsAreDistinctEasyAndMasksAreBytes)
{
    // The largest plan, so that uniqueness is tried where repeats are likeliest. It holds 9999
    // variants, which is why the first number below is padded to four digits.
    const std::vector<Variant> plan = PlanVariants(SecretOfSeed(123456789), MAX_VARIANTS);
    for (const Variant& v : plan) {
        ASSERT_EQ(v.password.size(), 5U);
        EXPECT_EQ(v.password.find_first_not_of(PASSWORD_ALPHABET), std::string::npos) << v.password;
        EXPECT_TRUE(v.mask >= 1 && v.mask <= 255) << v.mask;
    }
    EXPECT_EQ(Passwords(plan).size(), plan.size());
    EXPECT_EQ(plan.front().number, "0001");
    EXPECT_EQ(plan.back().number, "9999");
    // Both seeds are fixed, so this comparison gives the same outcome on every run.
    EXPECT_NE(PlanVariants(SecretOfSeed(8), 3)[0].password, PlanVariants(SecretOfSeed(7), 3)[0].password);
}

// A plan of 9999 has about 9999^2 / 2 = 50 million pairs against 57^5 = 602 million passwords, or
// 0.083 repeats expected. Some eleven seeds in twelve would therefore never reach the redraw, and
// the seed must be one that does.
TEST(Plan, ADrawnRepeatIsDrawnAgain)
{
    // Seed 14 draws variant 4109's password a second time for variant 4454,
    // which draws again from its own stream.
    const std::vector<Variant> plan = PlanVariants(SecretOfSeed(14), MAX_VARIANTS);
    const std::set<std::string> passwords = Passwords(plan);
    EXPECT_EQ(passwords.size(), plan.size());
    // Indexes are one below the variant numbers: 4108 is variant 4109, which keeps the password it
    // drew first, and 4453 is variant 4454, which had to give way.
    EXPECT_EQ(plan[4108].password, "oLjvc");
    EXPECT_EQ(plan[4453].password, "2ui7R");
    EXPECT_EQ(plan[4453].mask, 22);
}

// A student added later gets what the plan of one more would have given:
// the secret and the number are all that a password and mask come from.
TEST(Plan, AnAddedStudentIsDrawnFromTheSecretAndTheNumber)
{
    // A fresh secret on each run, so the test compares two ways of drawing with each other and not
    // with literals.
    const std::string secret = FreshSecret();
    const std::vector<Variant> plan = PlanVariants(secret, 31);
    // Leaves out the last variant, which gives the class of 30 as it stood before the new student
    // came.
    const std::set<std::string> first30 = Passwords({plan.begin(), plan.end() - 1});
    const auto taken = [&](const std::string& password) { return first30.contains(password); };
    // The number passed is one-based, so 31 must match plan[30]. The predicate is how DrawVariant
    // learns which passwords are in use; a plan and a later addition agree only if both refuse the
    // same ones.
    const VariantDraw added = DrawVariant(secret, 31, taken);
    EXPECT_EQ(added.password, plan[30].password);
    EXPECT_EQ(added.mask, plan[30].mask);
    EXPECT_FALSE(first30.contains(added.password));
    // Were its first password taken, the next of its stream is drawn.
    const VariantDraw again =
        DrawVariant(secret, 31, [&](const std::string& p) { return taken(p) || p == added.password; });
    EXPECT_NE(again.password, added.password);
    EXPECT_FALSE(first30.contains(again.password));
}

TEST(Plan, SecretsAre256BitsOfHexadecimal)
{
    // A secret is 64 hexadecimal digits of 4 bits each, which makes the 256 bits.
    const std::string secret = FreshSecret();
    EXPECT_TRUE(IsSecret(secret)) << secret;
    EXPECT_NE(FreshSecret(), secret);
    EXPECT_TRUE(IsSecret(SecretOfSeed(MAX_SEED)));
    // One digit short, one too many, capitals instead of small letters, a letter past f, and
    // nothing at all: each breaks the format in one way, so a check that forgets a single rule is
    // caught.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                   std::string(63, 'a') + "g", std::string()}) {
        EXPECT_FALSE(IsSecret(bad)) << bad;
    }
}

// Two sets of the largest size made without a seed. A password is one of
// 57^5 = 601,692,057, so the chance that the two share one in the same
// position is below 9999 / 57^5 = 1.7e-5, and that they share more than
// four at all about (9999^2 / 57^5)^5 / 5! = 1e-6. Masks are one of 255:
// 9999 / 255 = 39.2 alike in the same position, with a deviation of 6.2,
// so 38 from it is six deviations.
TEST(Plan, SetsMadeWithoutASeedAreIndependent)
{
    const std::vector<Variant> first = PlanVariants(FreshSecret(), MAX_VARIANTS);
    const std::vector<Variant> second = PlanVariants(FreshSecret(), MAX_VARIANTS);
    int samePassword = 0;
    int sameMask = 0;
    // Compares position by position, where the two plans hold the same variant number. Output that
    // depended on the number more than on the secret would show here as many equal pairs.
    for (std::size_t i = 0; i < first.size(); ++i) {
        samePassword += first[i].password == second[i].password ? 1 : 0;
        sameMask += first[i].mask == second[i].mask ? 1 : 0;
    }
    EXPECT_EQ(samePassword, 0);
    // Accepts 1 to 77 equal masks. The lower end matters as well: no equal mask at all would be as
    // suspicious as too many.
    EXPECT_LE(std::abs(sameMask - 39), 38) << sameMask;
    std::vector<std::string> shared;
    const std::set<std::string> a = Passwords(first);
    const std::set<std::string> b = Passwords(second);
    // Finds passwords shared at any position, which the loop above cannot see. The algorithm needs
    // both ranges sorted, as std::set keeps them.
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
    EXPECT_LE(shared.size(), 4U);
}

// Every character and every mask equally likely: a chi-squared test over
// ten sets of 9999 (499,950 characters, 99,990 masks). With 56 and 254
// degrees of freedom, 56 + 6 sqrt(112) and 254 + 6 sqrt(508) lie beyond
// chance (p < 1e-6); a byte folded onto 57 letters without rejection adds
// about 6,200 to the characters' and a byte folded onto 1..255 about 390
// to the masks'.
TEST(Plan, CharactersAndMasksAreEquallyLikely)
{
    // One counter for each possible value, starting at zero. The number of counters also sets the
    // degrees of freedom used in the limits below, 57 - 1 = 56 and 255 - 1 = 254, so a change of
    // alphabet means new limits.
    std::vector<double> characters(PASSWORD_ALPHABET.size());
    std::vector<double> masks(255);
    for (int set = 0; set < 10; ++set) {
        for (const Variant& v : PlanVariants(FreshSecret(), MAX_VARIANTS)) {
            for (const char c : v.password) {
                // The position in the alphabet is the index of the counter. This relies on
                // passwords holding no other character, which
                // PasswordsAreDistinctEasyAndMasksAreBytes checks.
                characters[PASSWORD_ALPHABET.find(c)] += 1;
            }
            // Masks run from 1 to 255 and the counters from 0 to 254, hence the shift by one.
            masks[static_cast<std::size_t>(v.mask - 1)] += 1;
        }
    }
    // Sums (count - expected)^2 / expected over the counters, where expected is an even share:
    // 499,950 / 57 = 8771 for a character and 99,990 / 255 = 392 for a mask. The initial value has
    // to be 0.0, since std::accumulate sums in the type of that argument and an int would drop the
    // fractions.
    const auto chiSquared = [](const std::vector<double>& counts) {
        const double total = std::accumulate(counts.begin(), counts.end(), 0.0);
        const double expected = total / static_cast<double>(counts.size());
        return std::accumulate(counts.begin(), counts.end(), 0.0, [&](double sum, double count) {
            return sum + (count - expected) * (count - expected) / expected;
        });
    };
    // The limits come to 119.5 for characters and 389.2 for masks.
    EXPECT_LT(chiSquared(characters), 56 + 6 * std::sqrt(112.0));
    EXPECT_LT(chiSquared(masks), 254 + 6 * std::sqrt(508.0));
}

// Gives 0, 1, 2 and so on in place of random numbers. The count is static and is not reset between
// calls, so a second code made from it would not start at the first character again.
std::uint32_t Counter()
{
    static std::uint32_t next = 0;
    return next++;
}

// Returns the highest value three times and then 5 for good. A generator that rejects the high
// values gives nine times the character at index 5; one that folded them would begin with three
// characters taken from UINT32_MAX. The call count is static, so only the first code made from it
// meets the high values.
std::uint32_t AlwaysHigh()
{
    static std::uint32_t calls = 0;
    return ++calls <= 3 ? UINT32_MAX : 5;  // the top of the range is rejected, not folded onto the alphabet
}

// The length and the alphabet are tied by the 40-bit check: with nine characters the alphabet
// needs at least 22, as 9 * log2(22) = 40.1 while 21 give 39.5.
TEST(Plan, AccessCodesAreNineCapitalsAndDigitsThatDoNotLookAlike)
{
    const std::string code = MakeAccessCode(Counter);
    // Nine draws of 0 to 8 must select the first nine characters in order, so a small value is
    // used directly as an index.
    EXPECT_EQ(code, std::string(ACCESS_CODE_ALPHABET.substr(0, 9)));
    EXPECT_EQ(MakeAccessCode(AlwaysHigh), std::string(9, ACCESS_CODE_ALPHABET[5]));
    // At least 40 bits, and nothing to mistake on paper.
    EXPECT_GE(9 * std::log2(static_cast<double>(ACCESS_CODE_ALPHABET.size())), 40.0);
    for (const char alike : std::string_view("01OILU")) {
        EXPECT_EQ(ACCESS_CODE_ALPHABET.find(alike), std::string_view::npos) << alike;
    }
}

// The width follows the count and not the number itself, but is at least two: 1 of 5 is "01",
// while 7 of 120 is "007".
TEST(Plan, NumbersHaveTheDigitsThatTheCountNeeds)
{
    EXPECT_EQ(VariantNumber(1, 5), "01");
    EXPECT_EQ(VariantNumber(30, 30), "30");
    EXPECT_EQ(VariantNumber(7, 120), "007");
    EXPECT_EQ(VariantNumber(120, 120), "120");
}

// The fields are number, password, mask, student, id, code and e-mail, with the hash outside the
// inner braces; in the file the hash comes fourth instead. The second student has a comma in the
// name, which forces quotes, and no e-mail, which leaves a last cell empty.
std::vector<KeyRow> SampleKey()
{
    return {{{"01", "Ab3de", 7, "Иванов Иван", "s-1", "c0de0001", "ivanov@school.ru"}, "aa"},
            {{"02", "xY9zz", 200, "Петров, Пётр", "s-2", "c0de0002", ""}, "bb"},
            {{"03", "Qq2Qq", 1, "Сидорова Анна", "s-3", "c0de0003", "sidorova@school.ru"}, "cc"}};
}

// A key made before ids that are numbers were refused: what is typed as a
// number is that number's student, never the one whose id it is.
TEST(Grade, TakesANumberBeforeAnIdThatIsIt)
{
    // The ids of the first two students are each other's numbers: 01 has id "2" and 02 has id "1".
    // A search that tried ids first would swap them.
    const std::vector<KeyRow> key = {{{"01", "Ab3de", 7, "А", "2", "c0de0001", ""}, "aa"},
                                     {{"02", "xY9zz", 200, "Б", "1", "c0de0002", ""}, "bb"},
                                     {{"03", "Qq2Qq", 1, "В", "s-3", "c0de0003", ""}, "cc"}};
    const StudentIndex index(key);
    // Spaces around and leading zeros do not count, so " 002 " is number 2. An id is tried when no
    // number fits, as with "s-3". The results are compared as addresses of rows in key, with
    // nullptr for an unknown or empty entry.
    const std::vector<std::pair<std::string, const KeyRow*>> cases = {
        {"2", &key[1]},   {"02", &key[1]}, {" 002 ", &key[1]}, {"1", &key[0]},
        {"s-3", &key[2]}, {"3", &key[2]},  {"4", nullptr},     {"", nullptr},
    };
    // The plain search and the index are two ways to the same answer and have to agree on every
    // case.
    for (const auto& [typed, student] : cases) {
        EXPECT_EQ(FindStudent(key, typed), student) << typed;
        EXPECT_EQ(index.Find(typed), student) << typed;
    }
}

TEST(Key, ReadsWhatItWrites)
{
    const std::vector<KeyRow> key = SampleKey();
    const std::string text = FormatKey(key);
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBFnumber,password,mask,sha256,student,id,code,email\n")) << text;
    const std::vector<KeyRow> read = ReadKey(text, "answers.csv");
    // Stops the test here if rows are lost, since the loop below indexes both lists by the size of
    // the first.
    ASSERT_EQ(read.size(), key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        EXPECT_EQ(read[i].variant.student, key[i].variant.student);
        EXPECT_EQ(read[i].variant.password, key[i].variant.password);
        EXPECT_EQ(read[i].variant.mask, key[i].variant.mask);
        EXPECT_EQ(read[i].sha256, key[i].sha256);
        EXPECT_EQ(read[i].variant.code, key[i].variant.code);
        EXPECT_EQ(read[i].variant.email, key[i].variant.email);
    }
    // Keys written before access codes, or e-mails, were added still read.
    EXPECT_EQ(
        ReadKey("number,password,mask,sha256,student,id\n01,Ab3de,7,aa,A,1\n", "old.csv")[0].variant.code,
        "");
    // Columns are found by their header, so a missing one gives an empty field and not an error.
    const std::vector<KeyRow> withoutEmail =
        ReadKey("number,password,mask,sha256,student,id,code\n01,Ab3de,7,aa,A,1,c0de0001\n", "old.csv");
    EXPECT_EQ(withoutEmail[0].variant.code, "c0de0001");
    EXPECT_EQ(withoutEmail[0].variant.email, "");
    // This is a class list, which lacks the columns a key must have, so it is refused and not read
    // as an empty key.
    EXPECT_THROW(ReadKey("ФИО,Номер\nА,1\n", "x.csv"), InputError);
}

// Names are whatever the class list held; a password may be any printable
// ASCII and start with a sign too, as a build's own password may.
std::vector<KeyRow> FormulaKey()
{
    // Between them the fields start with each of = + - @, tab and carriage return. "'+abc" and
    // "'=SUM(1)" start with the apostrophe that also serves as the guard, so reading back must
    // take off only the one that was added. "5-5", "a=b" and "Ab-3=" have signs further in and
    // need no guard.
    return {{{"01", "-a+b1", 7, "=HYPERLINK(\"http://x\",\"y\")", "+1+1", "c0de0001", ""}, "aa"},
            {{"02", "=1+2x", 8, "@SUM(1)", "-2+3", "c0de0002", ""}, "bb"},
            {{"03", "'+abc", 9, "'=SUM(1)", "\t4", "c0de0003", ""}, "cc"},
            {{"04", "@@@@@", 10, "\rЩукин", "5-5", "c0de0004", ""}, "dd"},
            {{"05", "Ab-3=", 11, "Римский-Корсаков", "a=b", "c0de0005", "=1@x.ru"}, "ee"}};
}

TEST(Key, WritesNoFormulaAndReadsBackEveryField)
{
    const std::vector<KeyRow> key = FormulaKey();
    const std::string text = FormatKey(key);
    // Reads the text with the bare CSV parser, which leaves guards in place, to see the cells as a
    // spreadsheet would. ReadKey further down takes the guards off again.
    for (const CsvRow& row : ParseCsv(text, ',')) {
        for (const std::string& cell : row.fields) {
            EXPECT_TRUE(cell.empty() || std::string_view("=+-@\t\r").find(cell[0]) == std::string_view::npos)
                << cell;
        }
    }
    const std::vector<KeyRow> read = ReadKey(text, "answers.csv");
    ASSERT_EQ(read.size(), key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        const Variant& want = key[i].variant;
        const Variant& got = read[i].variant;
        EXPECT_EQ(
            std::tie(got.number, got.password, got.mask, got.student, got.id, got.code, got.email),
            std::tie(want.number, want.password, want.mask, want.student, want.id, want.code, want.email));
        EXPECT_EQ(read[i].sha256, key[i].sha256);
    }
}

// Gives the same points for solving in time and late, so lateness cannot affect these tables. The
// language changes only the words shown to people: the CSV headers and results stay English.
std::string GradesCsv(const GradeReport& report, int points)
{
    return GradeTableCsv(MakeGradeTable(GradeEntries(report), {points, points}, Language::Russian));
}

TEST(Grade, ComparesTheKeysOwnPasswordNotTheGuardedCell)
{
    // The key goes through its file first, so its passwords have had guards added and taken off
    // before anything is compared.
    const std::vector<KeyRow> key = ReadKey(FormatKey(FormulaKey()), "answers.csv");
    // Row 02 hands in the guarded form '=1+2x while the password is =1+2x, so it is wrong. Row 03
    // is solved because the apostrophe in '+abc belongs to the password itself. Student 05 has no
    // row, which gives "no answer".
    const GradeReport report =
        Grade(key, "number,password\n01,-a+b1\n02,'=1+2x\n03,'+abc\n04,@@@@@\n", "in.csv");
    ASSERT_EQ(report.rows.size(), 5U);
    EXPECT_EQ(report.rows[0].result, GradeResult::Solved);
    EXPECT_EQ(report.rows[1].result, GradeResult::Wrong);
    EXPECT_EQ(report.rows[2].result, GradeResult::Solved);
    EXPECT_EQ(report.rows[3].result, GradeResult::Solved);
    EXPECT_EQ(GradesCsv(report, DEFAULT_POINTS),
              "\xEF\xBB\xBFnumber,student,id,result,email,grade\n"
              "01,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",'+1+1,solved,,100\n"
              "02,'@SUM(1),'-2+3,wrong,,0\n"
              "03,''=SUM(1),\"'\t4\",solved,,100\n"
              "04,\"'\rЩукин\",5-5,solved,,100\n"
              "05,Римский-Корсаков,a=b,no answer,'=1@x.ru,0\n");
}

TEST(Grade, SolvedWrongOrNoAnswer)
{
    const std::vector<KeyRow> key = SampleKey();
    const GradeReport report = Grade(key,
                                     "id;password\n"
                                     "s-1;  Ab3de \n"  // spaces around are dropped
                                     "2;xy9zz\n"  // case matters; "2" is variant 02
                                     "s-9;Qq2Qq\n"  // nobody
                                     "s-2;wrong\n",
                                     "in.csv");
    ASSERT_EQ(report.rows.size(), 3U);
    EXPECT_EQ(report.rows[0].result, GradeResult::Solved);
    EXPECT_EQ(report.rows[1].result, GradeResult::Wrong);
    EXPECT_EQ(report.rows[2].result, GradeResult::NoAnswer);
    ASSERT_EQ(report.unmatched.size(), 1U);
    EXPECT_EQ(report.unmatched[0].In(Language::English),
              "in.csv:4: no student with id or number 's-9' in the key");
    EXPECT_EQ(report.unmatched[0].In(Language::Russian), "in.csv:4: в ключе нет ученика с номером «s-9»");

    const std::string csv = GradesCsv(report, 5);
    EXPECT_EQ(csv,
              "\xEF\xBB\xBFnumber,student,id,result,email,grade\n"
              "01,Иванов Иван,s-1,solved,ivanov@school.ru,5\n02,\"Петров, Пётр\",s-2,wrong,,0\n"
              "03,Сидорова Анна,s-3,no answer,sidorova@school.ru,0\n");
    // The table of grades must not give away any password of the key, solved or not.
    for (const KeyRow& row : key) {
        EXPECT_EQ(csv.find(row.variant.password), std::string::npos);
    }
}

TEST(Grade, ASolvedStudentStaysSolvedAndInnerSpacesCount)
{
    // The later wrong password for 01 does not undo the right one before it. "Qq2 Qq" differs from
    // Qq2Qq by its inner space alone and is wrong.
    const GradeReport report = Grade(SampleKey(), "Номер,Пароль\n01,Ab3de\n01,later\n03,Qq2 Qq\n", "in.csv");
    EXPECT_EQ(report.rows[0].result, GradeResult::Solved);
    EXPECT_EQ(report.rows[2].result, GradeResult::Wrong);
    EXPECT_TRUE(report.unmatched.empty());
}

TEST(Grade, AnEmptyPasswordCellIsNoAnswerAndLeavesAnEarlierOne)
{
    // Three histories: s-1 has only an empty cell, s-2 a wrong answer and then spaces, s-3 the
    // right answer and then an empty cell. The blank rows still belong to known students, so none
    // is reported as unmatched.
    const GradeReport report =
        Grade(SampleKey(), "id;password\ns-1;\ns-2;wrong\ns-2;  \ns-3;Qq2Qq\ns-3;\n", "in.csv");
    EXPECT_EQ(report.rows[0].result, GradeResult::NoAnswer);
    EXPECT_EQ(report.rows[1].result, GradeResult::Wrong);
    EXPECT_EQ(report.rows[2].result, GradeResult::Solved);
    EXPECT_TRUE(report.unmatched.empty());
}

TEST(Grade, OnlySpacesAroundAPasswordAreDropped)
{
    // TrimSpaces drops tabs as well, so it could not take the place of this function: a tab stays
    // part of the password.
    EXPECT_EQ(HandedInPassword("  Ab3de "), "Ab3de");
    EXPECT_EQ(HandedInPassword("\tAb3de"), "\tAb3de");
    EXPECT_EQ(HandedInPassword("Ab 3de"), "Ab 3de");
    EXPECT_EQ(HandedInPassword("   "), "");
    // The same rule seen through Grade: the tab after Ab3de survives the reading of the file and
    // makes the answer wrong.
    const GradeReport report = Grade(SampleKey(), "id,password\ns-1,Ab3de\t\n", "in.csv");
    EXPECT_EQ(report.rows[0].result, GradeResult::Wrong);
}

TEST(Grade, RefusesSubmissionsWithoutTheColumns)
{
    EXPECT_THROW(Grade(SampleKey(), "who,what\n1,x\n", "in.csv"), InputError);
    // An empty text has no header at all and is refused in the same way, not graded as a class
    // without answers.
    EXPECT_THROW(Grade(SampleKey(), "", "in.csv"), InputError);
}

}  // namespace

namespace {

// Only the first student takes the given e-mail, so an empty argument makes a class where nobody
// has one. The late flag is left out and so is false.
std::vector<GradeEntry> TwoEntries(std::string email)
{
    return {{"01", "Иванов Иван", "s-1", std::move(email), GradeResult::Solved},
            {"02", "Ёлкина Алёна", "s-2", "", GradeResult::Wrong}};
}

TEST(GradeTable, ColumnsForPlatformsAndWordsForPeople)
{
    const GradeTable withEmail = MakeGradeTable(TwoEntries("i@school.ru"), {10, 10}, Language::Russian);
    ASSERT_EQ(withEmail.columns.size(), 6U);
    // The e-mail column stands between the result and the grade. Without it the grade moves from
    // index 5 to 4, so a fixed index holds only for this table.
    EXPECT_EQ(withEmail.columns[4].name, "email");
    EXPECT_EQ(withEmail.columns[5].kind, ColumnKind::Number);
    // The first row holds the headings, so the student at index i is in row i + 1.
    const std::vector<std::vector<std::string>> shown = GradeTableShown(withEmail);
    EXPECT_EQ(shown[0], (std::vector<std::string>{"Номер", "Ученик", "ID", "Результат", "E-mail", "Оценка"}));
    EXPECT_EQ(shown[1],
              (std::vector<std::string>{"01", "Иванов Иван", "s-1", "решено", "i@school.ru", "10"}));
    EXPECT_EQ(shown[2][3], "неверно");
    EXPECT_EQ(GradeTableShown(MakeGradeTable(TwoEntries(""), {10, 10}, Language::English))[0],
              (std::vector<std::string>{"Number", "Student", "ID", "Result", "Grade"}));
}

TEST(GradeTable, TakesTheServersOwnColumns)
{
    GradeTable table = MakeGradeTable(TwoEntries(""), {}, Language::Russian);
    // A column has one name for the CSV file and another for people, and its cells follow the
    // order of the entries.
    AddGradeColumn(table, {"attempts", "Попытки", ColumnKind::Number}, {GradeCell("3"), GradeCell("1")});
    // One cell for two students: the missing one is written as an empty cell, hence the comma that
    // ends the second row below. GradeCell("no", "нет") likewise holds the value for the file and
    // the word to show.
    AddGradeColumn(table, {"late", "Опоздание", ColumnKind::Text}, {GradeCell("no", "нет")});
    EXPECT_EQ(GradeTableCsv(table),
              "\xEF\xBB\xBFnumber,student,id,result,grade,attempts,late\n"
              "01,Иванов Иван,s-1,solved,100,3,no\n"
              "02,Ёлкина Алёна,s-2,wrong,0,1,\n");
    EXPECT_EQ(GradeTableShown(table)[1].back(), "нет");
}

}  // namespace

namespace {

// A column that nobody has is left out, as a course platform stops at its
// first empty id; one that some lack names them.
TEST(GradeTable, LeavesOutWhatNobodyHasAndNamesWhoLacksWhatOthersHave)
{
    // Nobody has an id or an e-mail, so both columns go and there is nothing to report as missing.
    const std::vector<GradeEntry> noIds = {{"01", "Иванов Иван", "", "", GradeResult::Solved},
                                           {"02", "Ёлкина Алёна", "", "", GradeResult::NoAnswer}};
    EXPECT_EQ(
        GradeTableCsv(MakeGradeTable(noIds, {}, Language::Russian)),
        "\xEF\xBB\xBFnumber,student,result,grade\n01,Иванов Иван,solved,100\n02,Ёлкина Алёна,no answer,0\n");
    EXPECT_TRUE(MissingIdentities(noIds).empty());

    // Student 02 lacks the id, and 02 and 03 lack the e-mail, so there is one notice for each
    // column, the id first. The two also try the singular and the plural wording.
    const std::vector<GradeEntry> some = {{"01", "Иванов Иван", "s-1", "i@school.ru", GradeResult::Solved},
                                          {"02", "Ёлкина Алёна", "", "", GradeResult::Wrong},
                                          {"03", "Щукин Пётр", "s-3", "", GradeResult::NoAnswer}};
    const std::vector<Notice> missing = MissingIdentities(some);
    ASSERT_EQ(missing.size(), 2U);
    EXPECT_TRUE(missing[0].In(Language::English).starts_with("1 student has no id: 02 Ёлкина Алёна; do"))
        << missing[0].In(Language::English);
    EXPECT_TRUE(missing[1]
                    .In(Language::Russian)
                    .starts_with("нет e-mail у 2 учеников: 02 Ёлкина Алёна, 03 Щукин Пётр; не"))
        << missing[1].In(Language::Russian);
}

struct LateCase {
    GradePoints points;
    bool late;
    const char* grade;
};

TEST(GradeTable, ALateSolveHasItsOwnGrade)
{
    // Without points given, a late solve earns the full 100. With {100, 60} it earns 60 if late
    // and 100 if not, and with {5, 0} nothing, though it still counts as solved.
    const std::vector<LateCase> cases = {
        {{}, true, "100"}, {{100, 60}, true, "60"}, {{100, 60}, false, "100"}, {{5, 0}, true, "0"}};
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.grade);
        const GradeTable table = MakeGradeTable({{"01", "Иванов Иван", "", "", GradeResult::Solved, c.late},
                                                 {"02", "Ёлкина Алёна", "", "", GradeResult::Wrong, c.late}},
                                                c.points, Language::Russian);
        // The rows of the table have no heading row, unlike those of GradeTableShown, and the
        // grade is last as long as no column has been added.
        EXPECT_EQ(table.rows[0].back().value, c.grade);
        EXPECT_EQ(table.rows[1].back().value, "0") << "a wrong answer is late for nothing";
        // Both entries are given the same late flag, but the table keeps it only for the solved
        // one.
        EXPECT_EQ(table.late, (std::vector<bool>{c.late, false}));
    }
}

}  // namespace
