// The table of texts: every text in both languages, the same arguments in
// each, and numbers with the right forms of the words they count.
#include <gtest/gtest.h>

#include "class-set/core/texts.h"
#include "tests/class/texts_check.h"

namespace {

struct PluralCase {
    long long number;
    PluralForm russian;
    PluralForm english;
};

TEST(Texts, PluralFormsOfNumbers)
{
    using enum PluralForm;
    // In Russian the last two digits decide before the last one: 21, 101 and 1001 take One, but 11
    // and 111 take Many; 22 and 1234 take Few, but 12 and 112 take Many. In English only 1 takes
    // One, and 0 is Many.
    const std::vector<PluralCase> cases = {
        {0, Many, Many},   {1, One, One},     {2, Few, Many},    {4, Few, Many},
        {5, Many, Many},   {11, Many, Many},  {12, Many, Many},  {14, Many, Many},
        {21, One, Many},   {22, Few, Many},   {25, Many, Many},  {101, One, Many},
        {111, Many, Many}, {112, Many, Many}, {1001, One, Many}, {1234, Few, Many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(PluralOf(Language::Russian, c.number), c.russian);
        EXPECT_EQ(PluralOf(Language::English, c.number), c.english);
    }
}

TEST(Texts, EveryTextIsInBothLanguagesWithTheSameArguments)
{
    // Walks the values from 0 up to Count, so a text added before Count is checked with no change
    // here. This relies on the enumerators being consecutive and Count staying last.
    for (int i = 0; i < static_cast<int>(Text::Count); ++i) {
        // The checks sit in a helper shared by all texts, so the trace gives the number of the
        // text that failed.
        SCOPED_TRACE(i);
        ExpectAlikeInBothLanguages(static_cast<Text>(i));
    }
}

struct SayCase {
    Text text;
    // Numbers are passed as strings too, so Say has to choose the form of the counted word from
    // the digits.
    std::vector<std::string> arguments;
    const char* russian;
    const char* english;
};

TEST(Texts, SaysNumbersWithTheirWords)
{
    // The verb changes along with the noun: 1 строка не проверена, 2 строки не проверены, 5 строк
    // не проверено. With 21 the languages part: singular in Russian, plural in English.
    const std::vector<SayCase> cases = {
        {Text::RowsNotGraded,
         {"1", "in.csv"},
         "1 строка файла in.csv не проверена",
         "1 row of in.csv was not graded"},
        {Text::RowsNotGraded,
         {"2", "in.csv"},
         "2 строки файла in.csv не проверены",
         "2 rows of in.csv were not graded"},
        {Text::RowsNotGraded,
         {"5", "in.csv"},
         "5 строк файла in.csv не проверено",
         "5 rows of in.csv were not graded"},
        {Text::RowsNotGraded, {"11", "a"}, "11 строк файла a не проверено", "11 rows of a were not graded"},
        {Text::RowsNotGraded, {"21", "a"}, "21 строка файла a не проверена", "21 rows of a were not graded"},
        {Text::FieldCount, {"3", "2"}, "3 поля, а в строке заголовков 2", "3 fields, but the header has 2"},
        {Text::NotInRange,
         {"0", "1", "9999"},
         "значение 0 вне пределов [от 1 до 9999]",
         "Value 0 not in range [1 to 9999]"},
        {Text::SolvedCount, {"7", "30"}, "решили 7 из 30", "7 of 30 solved"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Say(Language::Russian, c.text, c.arguments), c.russian);
        EXPECT_EQ(Say(Language::English, c.text, c.arguments), c.english);
    }
    // The place in the file stands before the text unchanged in both languages; only the text
    // after it is translated.
    const Notice notice{"list.csv:3: ", Text::IdEmpty, {"Иванов"}};
    EXPECT_EQ(notice.In(Language::Russian), "list.csv:3: у ученика Иванов пустой номер");
    EXPECT_EQ(notice.In(Language::English), "list.csv:3: the id of Иванов is empty");
}

}  // namespace
