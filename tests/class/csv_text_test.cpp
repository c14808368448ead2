// Reading spreadsheet files: CSV fields and rows, and the text encodings.
#include <gtest/gtest.h>

#include "class-set/core/csv.h"
#include "class-set/core/grade_table.h"
#include "class-set/core/key.h"
#include "class-set/core/roster.h"
#include "class-set/core/text.h"

namespace {

struct CsvCase {
    const char* name;
    std::string text;
    char separator;
    std::vector<std::vector<std::string>> rows;
    std::vector<int> lines;
};

TEST(Csv, SplitsFieldsAndRowsAsSpreadsheetsWriteThem)
{
    const std::vector<CsvCase> cases = {
        {"LF", "a,b\nc,d\n", ',', {{"a", "b"}, {"c", "d"}}, {1, 2}},
        {"CR LF, no line end at the end", "a,b\r\nc,d", ',', {{"a", "b"}, {"c", "d"}}, {1, 2}},
        {"semicolons", "a;b,c\n", ';', {{"a", "b,c"}}, {1}},
        {"quoted separator and quotes",
         "\"Ivanov, I.\",\"say \"\"hi\"\"\"\n",
         ',',
         {{"Ivanov, I.", "say \"hi\""}},
         {1}},
        {"line break inside quotes",
         "\"two\nlines\",x\ny,z\n",
         ',',
         {{"two\nlines", "x"}, {"y", "z"}},
         {1, 3}},
        {"empty fields kept", "a,,c\n", ',', {{"a", "", "c"}}, {1}},
        {"blank and empty rows skipped", "a\n\n;;\r\nb\n", ';', {{"a"}, {"b"}}, {1, 4}},
        {"a quote inside a field is kept", "ab\"c,d\n", ',', {{"ab\"c", "d"}}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CsvRow> rows = ParseCsv(c.text, c.separator);
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].fields, c.rows[i]);
            EXPECT_EQ(rows[i].line, c.lines[i]);
        }
    }
}

TEST(Csv, AnUnclosedQuoteIsAnErrorAtItsRow)
{
    try {
        ParseCsv("a,b\n\"open,c\nd\n", ',');
        FAIL() << "no error";
    } catch (const CsvError& error) {
        EXPECT_EQ(error.line, 2);
    }
}

TEST(Csv, GuessesTheSeparatorFromTheHeader)
{
    EXPECT_EQ(GuessCsvSeparator("ФИО;Номер\nИванов, Иван;1\n"), ';');
    EXPECT_EQ(GuessCsvSeparator("name,id\n"), ',');
    EXPECT_EQ(GuessCsvSeparator("\"a;b;c\",d\n"), ',');
    EXPECT_EQ(GuessCsvSeparator("ФИО\tНомер\tГруппа\nИванов, Иван;1\t2\t3\n"), '\t');
    EXPECT_EQ(GuessCsvSeparator("a,b\tc,d\n"), ',');
}

TEST(Csv, WritesWhatItReads)
{
    const std::vector<std::string> fields = {"plain", "with, comma", "with \"quote\"", "two\nlines", ""};
    const std::vector<CsvRow> rows = ParseCsv(CsvLine(fields), ',');
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].fields, fields);
    EXPECT_EQ(CsvLine({"a", "b"}), "a,b\n");
}

struct GuardCase {
    std::string value;
    std::string written;
};

// Whatever a name or a password holds, no cell of a written file starts a
// formula, and the reader gets the value back exactly.
TEST(Csv, GuardsCellsThatASpreadsheetWouldTakeForFormulas)
{
    const std::vector<GuardCase> cases = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(1)", "'@SUM(1)"},
        {"\tИванов", "\"'\tИванов\""},
        {"\rИванов", "\"'\rИванов\""},
        {"-Ab3d", "'-Ab3d"},
        {"'=SUM(1)", "''=SUM(1)"},
        {"''+1", "'''+1"},
        {"'Ab3d", "'Ab3d"},
        {"'", "'"},
        {"Римский-Корсаков", "Римский-Корсаков"},
        {"a=b+c", "a=b+c"},
        {"x@y.z", "x@y.z"},
        {"7-2", "7-2"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CsvField(c.value), c.written);
        const std::vector<CsvRow> rows = ParseCsv(CsvLine({c.value, "x"}), ',');
        ASSERT_EQ(rows.size(), 1U);
        const std::string& cell = rows[0].fields[0];
        EXPECT_TRUE(cell.empty() || std::string_view("=+-@\t\r").find(cell[0]) == std::string_view::npos);
        EXPECT_EQ(UnguardedCsvField(cell), c.value);
    }
}

// Names as a student of a security course would give them, each a formula
// for a reader that splits at some separator.
const std::vector<std::string> HOSTILE_NAMES = {
    "Петров;=cmd|' /C calc'!A0",
    "Петров,=cmd|' /C calc'!A0",
    "Петров\t=1+1",
    "Петров;\"=1+1\"",
    "Петров; +7 900",
    "Петров\n@SUM(1)",
    "Петров;;-1",
    "Петров,@x;=y\t+z",
    "Петров;'-x",
    "Петров;'",
    "\";=1",
    "=HYPERLINK(\"http://x\",\"y\")",
    "-Петров",
    "''+1",
    "Римский-Корсаков; Иван",
    "a=b+c, x@y.z; 7-2",
};

// The cells of `text` as a reader that drops quotes and spaces at a cell's
// start sees them, split at `separator` and at line breaks, quotes heeded
// or not.
std::vector<std::string> CellsOf(std::string_view text, char separator)
{
    std::vector<std::string> cells;
    std::string cell;
    for (const char c : text) {
        if (c == separator || c == '\n' || c == '\r') {
            cells.push_back(std::exchange(cell, {}));
        } else {
            cell += c;
        }
    }
    cells.push_back(cell);
    for (const CsvRow& row : ParseCsv(text, separator)) {
        cells.insert(cells.end(), row.fields.begin(), row.fields.end());
    }
    for (std::string& each : cells) {
        each.erase(0, each.find_first_not_of("\" "));
    }
    return cells;
}

// No cell of `file`, however it is split, starts a formula.
void ExpectNoFormula(const std::string& file)
{
    const std::string_view text = std::string_view(file).substr(UTF8_BOM.size());
    for (const char separator : {',', ';', '\t'}) {
        for (const std::string& cell : CellsOf(text, separator)) {
            EXPECT_TRUE(cell.empty() || std::string_view("=+-@\t\r").find(cell[0]) == std::string_view::npos)
                << "split at '" << separator << "': " << cell << "\nin " << file;
        }
    }
}

// The key and the grades as the tool and the server write them, with
// such names and ids: no spreadsheet runs a cell of them, and the tool reads
// the names back as they were, from the key and from grades.csv taken for a
// class list, as from a class list of its own writing.
TEST(Csv, NoCellOfAWrittenFileStartsAFormulaWhateverItIsSplitAt)
{
    std::vector<KeyRow> key;
    std::vector<GradeEntry> entries;
    std::string list = std::string(UTF8_BOM) + CsvLine({"ФИО", "Логин"});
    // The same names with ids that no reader takes for a formula: a class
    // list refuses an id that is one (below).
    std::vector<GradeEntry> plainEntries;
    std::string plainList = list;
    for (std::size_t i = 0; i < HOSTILE_NAMES.size(); ++i) {
        const std::string number = (i < 9 ? "0" : "") + std::to_string(i + 1);
        const std::string& name = HOSTILE_NAMES[i];
        const std::string id = HOSTILE_NAMES[HOSTILE_NAMES.size() - 1 - i] + number;
        key.push_back({{number, "Ab3d" + std::to_string(i % 10), 0, name, id, "code", name}, "-=" + name});
        entries.push_back({number, name, id, name, GradeResult::Solved, false});
        list += CsvLine({name, id});
        plainEntries.push_back({number, name, "id" + number, name, GradeResult::Solved, false});
        plainList += CsvLine({name, "id" + number});
    }
    const std::string plainGrades = GradeTableCsv(MakeGradeTable(plainEntries, {}, Language::Russian));
    const std::string keyFile = FormatKey(key);
    const std::string grades = GradeTableCsv(MakeGradeTable(entries, {}, Language::Russian));
    for (const std::string* file : {&keyFile, &grades, &std::as_const(list)}) {
        ExpectNoFormula(*file);
    }

    const std::vector<KeyRow> read = ReadKey(keyFile, "answers.csv");
    ASSERT_EQ(read.size(), key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        EXPECT_EQ(read[i].variant.student, key[i].variant.student);
        EXPECT_EQ(read[i].variant.id, key[i].variant.id);
        EXPECT_EQ(read[i].variant.email, key[i].variant.email);
        EXPECT_EQ(read[i].sha256, key[i].sha256);
    }
    try {
        ReadRoster(list, "list.csv", {});
        ADD_FAILURE() << "a list of ids that are formulas was taken: " << list;
    } catch (const InputError& refused) {
        EXPECT_EQ(refused.message.text, Text::IdLooksLikeFormula) << refused.what();
    }
    for (const std::string* file : {&plainGrades, &std::as_const(plainList)}) {
        const std::vector<Student> students = ReadRoster(*file, "list.csv", {});
        ASSERT_EQ(students.size(), entries.size()) << *file;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(students[i].name, entries[i].student) << *file;
        }
    }
}

// A key of an older tool guarded a field at its start only: it reads as it did.
TEST(Csv, AKeyOfAnOlderToolReadsAsItDid)
{
    const std::string older = "number,password,mask,sha256,student,id,code,email\n"
                              "1,Ab3d1,0,ff,'=SUM(1),Петров;=x,c,\"a,-b\"\n";
    const std::vector<KeyRow> read = ReadKey(older, "answers.csv");
    ASSERT_EQ(read.size(), 1U);
    EXPECT_EQ(read[0].variant.student, "=SUM(1)");
    EXPECT_EQ(read[0].variant.id, "Петров;=x");
    EXPECT_EQ(read[0].variant.email, "a,-b");
}

TEST(Text, DecodesUtf8WithOrWithoutMarkAndWindows1251)
{
    const std::string name = "Ёжиков Пётр";  // UTF-8
    EXPECT_EQ(DecodeSpreadsheetText(name), name);
    EXPECT_EQ(DecodeSpreadsheetText("\xEF\xBB\xBF" + name), name);
    EXPECT_EQ(DecodeSpreadsheetText("\xA8\xE6\xE8\xEA\xEE\xE2 \xCF\xB8\xF2\xF0"), name);
    EXPECT_EQ(DecodeSpreadsheetText("plain ASCII"), "plain ASCII");
}

TEST(Text, DecodesUtf16WithItsMark)
{
    using namespace std::string_literals;
    // "Ё😀" and a lone surrogate, then an odd last byte: each kept or marked.
    EXPECT_EQ(DecodeSpreadsheetText("\xFF\xFE\x01\x04\x3D\xD8\x00\xDE"s), "Ё😀");
    EXPECT_EQ(DecodeSpreadsheetText("\xFE\xFF\x04\x01\xD8\x3D\xDE\x00"s), "Ё😀");
    EXPECT_EQ(DecodeSpreadsheetText("\xFF\xFE"
                                    "A\0\x00\xDC\x42"s),
              "A\uFFFD\uFFFD");
    EXPECT_EQ(DecodeSpreadsheetText("\xFF\xFE"s), "");
}

TEST(Text, TellsUtf8FromOtherBytes)
{
    EXPECT_TRUE(IsUtf8("Ёё €"));
    EXPECT_FALSE(IsUtf8("\xC0\xE0"));  // "Аа" in Windows-1251
    EXPECT_FALSE(IsUtf8("\xD0"));  // cut short
    EXPECT_FALSE(IsUtf8("\xC0\x80"));  // an overlong zero
}

TEST(Text, FoldsTheCaseOfRussianAndAsciiHeaders)
{
    EXPECT_EQ(FoldCase("ФИО"), "фио");
    EXPECT_EQ(FoldCase("СТУДЕНТ Ёж"), "студент ёж");
    EXPECT_EQ(FoldCase("Full NAME"), "full name");
    EXPECT_EQ(TrimSpaces("  a b \t"), "a b");
    EXPECT_EQ(HexOf("\x01\xAB"), "01ab");
}

TEST(Text, ShowsControlCharactersOnATerminalAsMarks)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Иванов Иван", "Иванов Иван"},
        {"\x1B[31mRed", "⟨U+001B⟩[31mRed"},
        {"two\nlines\r", "two⟨U+000A⟩lines⟨U+000D⟩"},
        {"tab\there", "tab⟨U+0009⟩here"},
        {std::string("nul\0x", 5), "nul⟨U+0000⟩x"},
        {"del\x7F", "del⟨U+007F⟩"},
        {"\xC2\x9B"
         "2J",
         "⟨U+009B⟩2J"},  // C1's CSI
        {"\xC2\x85", "⟨U+0085⟩"},  // C1's next line
        {"\xE2\x80\xAE"
         "evil.exe",
         "⟨U+202E⟩evil.exe"},  // the line turned around
        {"\xFF", "⟨0xFF⟩"},
        {"\xC2\xA0\xC2\xAB\xC2\xBB", "\xC2\xA0\xC2\xAB\xC2\xBB"},  // a no-break space and quotes stay
        {"=HYPERLINK(\"x\")", "=HYPERLINK(\"x\")"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(TerminalText(text), shown) << text;
    }
}

}  // namespace

TEST(Text, WrapsLinesBetweenWordsCountingCharactersNotBytes)
{
    struct Case {
        std::string text;
        std::size_t columns;
        std::string wrapped;
    };
    const std::vector<Case> cases = {
        {"short line", 20, "short line"},
        {"one two three", 7, "one two\nthree"},
        {"one two three", 8, "one two\nthree"},
        // 10 Cyrillic letters are 20 bytes: they fit in 10 columns.
        {"Щукин Пётр Эмиров", 10, "Щукин Пётр\nЭмиров"},
        {"  indented words here", 10, "  indented\n  words\n  here"},
        {"a http://192.168.100.200:8080/ b", 10, "a\nhttp://192.168.100.200:8080/\nb"},
        {"first line\nsecond line\n", 6, "first\nline\nsecond\nline\n"},
        {"cmd    aligned", 20, "cmd    aligned"},
        {"cmd    aligned", 8, "cmd\naligned"},
        {"", 5, ""},
    };
    EXPECT_EQ(DisplayWidth("Ёж ab"), 5U);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WrapLines(c.text, c.columns), c.wrapped);
    }
}
