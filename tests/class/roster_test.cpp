// Class lists as teachers have them, and the lists that must be refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "class-set/core/roster.h"

// GoogleTest finds it by the type's namespace.
void PrintTo(const Student& s, std::ostream* out)
{
    *out << "{" << s.name << ", " << s.id << ", " << s.email << "}";
}

using namespace std::string_literals;

namespace {

struct GoodRoster {
    const char* name;
    // A std::string rather than a C string, because the UTF-16 cases hold NUL bytes. Those cases
    // give their length (30 and 26 bytes), since construction from a plain literal would stop at
    // the first NUL.
    std::string bytes;
    // Left as {} when the columns are to be found by their headers. In the case with Кто and Шифр
    // the names given must win, even though the list also has a column headed Имя.
    RosterColumns columns;
    std::vector<Student> students;
};

TEST(Roster, ReadsTheListsThatSpreadsheetsSave)
{
    // In the UTF-16 literals the cell 7 follows a NUL written as \000. An octal escape takes at
    // most three digits, so "\0007" is a NUL and then the character 7, while "\07" would be one
    // control character and shift the rest of the file by a byte.
    const std::vector<GoodRoster> cases = {
        {"UTF-8 with a mark, commas, CR LF",
         "\xEF\xBB\xBF"
         "ФИО,Номер\r\nИванов Иван,101\r\nЁлкина Алёна,102\r\n",
         {},
         {{"Иванов Иван", "101"}, {"Ёлкина Алёна", "102"}}},
        {"Windows-1251 with semicolons (Excel in a Russian locale)",
         "\xD4\xC8\xCE;\xCD\xEE\xEC\xE5\xF0\n\xA8\xEB\xEA\xE8\xED\xE0 \xC0\xEB\xB8\xED\xE0;7\n",
         {},
         {{"Ёлкина Алёна", "7"}}},
        // Excel's «Текст Юникод»: UTF-16 with its mark, tabs between the cells.
        {"UTF-16 LE with a mark and tabs",
         std::string("\xFF\xFE\x24\x04\x18\x04\x1E\x04\t\0I\0D\0\r\0\n\0\x01\x04\x3B\x04\t\0007\0\r\0\n\0",
                     30),
         {},
         {{"Ёл", "7"}}},
        {"UTF-16 BE with a mark and tabs",
         std::string("\xFE\xFF\x04\x24\x04\x18\x04\x1E\0\t\0I\0D\0\n\x04\x01\x04\x3B\0\t\0007\0\n", 26),
         {},
         {{"Ёл", "7"}}},
        {"English headers, no id, other columns ignored",
         "Group,Name,Mark\n101,Anna Smith,5\n101,Bob Lee,4\n",
         {},
         {{"Anna Smith", ""}, {"Bob Lee", ""}}},
        {"headers in other case and with spaces", " фио ;ID\nПетров;1\n", {}, {{"Петров", "1"}}},
        {"quoted names with commas and quotes",
         "Студент,id\n\"Петров, Пётр\",1\n\"Иван \"\"Ваня\"\" Ку\",2\n",
         {},
         {{"Петров, Пётр", "1"}, {"Иван \"Ваня\" Ку", "2"}}},
        {"family and given names apart", "Фамилия;Имя;Номер\nИванов;Иван;5\n", {}, {{"Иванов Иван", "5"}}},
        {"columns named by the user", "Кто;Шифр;Имя\nСидоров;A-1;x\n", {"Кто", "Шифр"}, {{"Сидоров", "A-1"}}},
        {"empty rows that a spreadsheet adds are skipped", "ФИО;Номер\nА Б;1\n;\n\n", {}, {{"А Б", "1"}}},
        {"family, given name and patronymic apart, in Windows-1251 with e-mails",
         "\xD4\xE0\xEC\xE8\xEB\xE8\xFF;\xC8\xEC\xFF;\xCE\xF2\xF7\xE5\xF1\xF2\xE2\xEE;E-mail\r\n"
         "\xA8\xEB\xEA\xE8\xED\xE0;\xC0\xEB\xB8\xED\xE0;\xC8\xE2\xE0\xED\xEE\xE2\xED\xE0;a@school.ru\r\n",
         {},
         {{"Ёлкина Алёна Ивановна", "", "a@school.ru"}}},
    };
    for (const auto& c : cases) {
        // All cases share one assertion, so without the trace a failure would not tell which list
        // it came from.
        SCOPED_TRACE(c.name);
        // Comparing whole vectors checks the number of students, their order and their fields at
        // once, so a skipped empty row or a header taken for a student fails here too.
        EXPECT_EQ(ReadRoster(c.bytes, "list.csv", c.columns), c.students);
    }
}

struct BadRoster {
    const char* name;
    std::string bytes;
    RosterColumns columns;
    // A fragment looked for anywhere in the error's text, not the whole of it. Some cases pin the
    // start with file and line, others only the tail that names the encoding.
    std::string message;
};

// Ids that are numbers, but no other student's: their own, or past the class.
TEST(Roster, TakesIdsThatAreNoOtherStudentsNumber)
{
    // A student's variant number is the place in the list. With three students, id 1 of the first
    // is that student's own number, and 4 is nobody's, as the numbers end at 3. Were the 4 a 3, it
    // would belong to the student after, and the list would be refused.
    const std::vector<Student> students = ReadRoster("ФИО,Логин\nА,1\nБ,4\nВ,x\n", "list.csv", {});
    // Fatal on purpose: the indexing below would run past the end of a shorter list.
    ASSERT_EQ(students.size(), 3U);
    EXPECT_EQ(students[0].id, "1");
    EXPECT_EQ(students[1].id, "4");
}

TEST(Roster, RefusesWithTheFileAndTheLine)
{
    const std::vector<BadRoster> cases = {
        {"an empty file", "", {}, "list.csv: the file is empty"},
        {"a header only", "ФИО;Номер\r\n", {}, "list.csv: no students"},
        {"no name column", "Группа;Номер\n1;2\n", {}, "list.csv:1: no column of names"},
        {"no name column, named with the encoding read",
         "\xCA\xEB\xE0\xF1\xF1;\xCA\xEE\xE4\n1;2\n",  // «Класс;Код» in Windows-1251
         {},
         "or say which with --name-column. The file was read as Windows-1251"},
        {"a UTF-16 list without the column",
         "\xFF\xFEN\0o\0\t\0I\0D\0\n\0"
         "1\0\t\0"
         "2\0\n\0"s,
         {},
         "The file was read as UTF-16 LE"},
        {"a UTF-8 list without the column", "\xEF\xBB\xBFNo;ID\n1;2\n", {}, "The file was read as UTF-8"},
        {"an empty name", "ФИО,Номер\nА,1\n  ,2\n", {}, "list.csv:3: the name is empty"},
        {"an empty id", "ФИО,Номер\nА,1\nБ,\n", {}, "list.csv:3: the id of Б is empty"},
        {"a repeated id", "ФИО,Номер\nА,1\nБ,2\nВ,1\n", {}, "list.csv:4: the id '1' is already on line 2"},
        {"a repeated name without ids",
         "Name\nAnn\nBob\nAnn\n",
         {},
         "list.csv:4: the name 'Ann' is already on line 2; to tell them apart, add a column of ids (ID) or "
         "of "
         "patronymics (Отчество)"},
        {"an id that a spreadsheet takes for a formula",
         "ФИО;ID\nА;=1+2\n",
         {},
         "list.csv:2: the id '=1+2' of А would be read as a formula"},
        {"an id with a formula after a comma",
         "ФИО;ID\nА;\"7,@x\"\n",
         {},
         "list.csv:2: the id '7,@x' of А would be read as a formula"},
        {"too many fields", "ФИО,Номер\nА,1\nБ,2,3\n", {}, "list.csv:3: 3 fields, but the header has 2"},
        {"too few fields", "ФИО;Номер;Группа\nА;1\n", {}, "list.csv:2: 2 fields, but the header has 3"},
        {"an unclosed quote", "ФИО,Номер\n\"А,1\n", {}, "list.csv:2: a quoted field is not closed"},
        {"a named column that is not there",
         "ФИО,Номер\nА,1\n",
         {"Кто", ""},
         "no column named 'Кто' (given by --name-column); the file was read as UTF-8"},
        {"an id that is another student's number",
         "ФИО,Логин\nА,2\nБ,1\n",
         {},
         "list.csv:2: the id '2' of А is the variant number of the student on line 3"},
        {"an id that is another's number as typed with zeros",
         "ФИО;Логин\nА;x\nБ;001\n",
         {},
         "list.csv:3: the id '001' of Б is the variant number of the student on line 2"},
        {"a NUL in a name",
         "ФИО,Логин\nА,a\nБ\0в,b\n"s,
         {},
         "list.csv:3: field «ФИО» holds the control character ⟨U+0000⟩"},
        {"an escape in an id",
         "ФИО,Логин\nА,a\x1B[2J\n",
         {},
         "list.csv:2: field «Логин» holds the control character ⟨U+001B⟩"},
        {"a C1 control in an e-mail",
         "ФИО,Логин,Email\nА,a,\xC2\x9B@x\n",
         {},
         "list.csv:2: field «Email» holds the control character ⟨U+009B⟩"},
        {"a line number after a quoted line break",
         "ФИО,Номер\n\"А\nБ\",1\n,2\n",
         {},
         "list.csv:4: the name is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The result is dropped, as only the exception matters. An exception of another type
            // than InputError is not caught here: it leaves the loop, and the cases after it do
            // not run.
            ReadRoster(c.bytes, "list.csv", c.columns);
            // Reached only when ReadRoster returns, that is, when it took a list it must refuse.
            // ADD_FAILURE is not fatal, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const InputError& error) {
            // The full message is printed on a mismatch, since the failed comparison itself shows
            // only two positions.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace

namespace {

struct HeaderCase {
    const char* header;
    const char* row;
    Student student;
};

// One row under each header that schools' lists use.
TEST(Roster, ReadsTheHeadersOfSchoolLists)
{
    // The name is put together as family, given name, patronymic, whatever the order of the
    // columns: Имя;Отчество;Фамилия with Иван;Петрович;Иванов still gives Иванов Иван Петрович.
    // Cells are trimmed, an empty patronymic leaves no space at the end (Smith John), and an
    // e-mail of one space counts as none. An empty e-mail is thus accepted, unlike an empty name
    // or id.
    const std::vector<HeaderCase> cases = {
        {"Фамилия Имя Отчество;Номер", "Иванов Иван Петрович;1", {"Иванов Иван Петрович", "1"}},
        {"ФИО полностью;№", "Иванов Иван Петрович;2", {"Иванов Иван Петрович", "2"}},
        {"Ф. И. О.", "Иванов Иван Петрович", {"Иванов Иван Петрович", ""}},
        {"фамилия имя отчество", "Иванов Иван Петрович", {"Иванов Иван Петрович", ""}},
        {"Фамилия;Имя;Отчество", "Иванов;Иван;Петрович", {"Иванов Иван Петрович", ""}},
        {"Имя;Отчество;Фамилия", "Иван;Петрович;Иванов", {"Иванов Иван Петрович", ""}},
        {"Фамилия;Имя;Отчество", "Smith;John;", {"Smith John", ""}},
        {"Фамилия;Имя", " Иванов ; Иван ", {"Иванов Иван", ""}},
        {"ФИО;E-mail", "Иванов Иван;i@school.ru", {"Иванов Иван", "", "i@school.ru"}},
        {"ФИО;Электронная почта", "Иванов Иван;i@school.ru", {"Иванов Иван", "", "i@school.ru"}},
        {"ФИО;ПОЧТА", "Иванов Иван;i@school.ru", {"Иванов Иван", "", "i@school.ru"}},
        {"ФИО;email", "Иванов Иван;i@school.ru", {"Иванов Иван", "", "i@school.ru"}},
        {"ФИО;EMAIL;Номер", "Иванов Иван; ;7", {"Иванов Иван", "7", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const std::vector<Student> students =
            ReadRoster(std::string(c.header) + "\n" + c.row + "\n", "list.csv", {});
        // Guards students[0] below. Being fatal, it ends the whole test, so the headers after a
        // failing one are not tried.
        ASSERT_EQ(students.size(), 1U);
        EXPECT_EQ(students[0], c.student);
    }
}

TEST(Roster, NamesAWorkbookThatIsNotCsv)
{
    // Both byte strings hold NULs, so each is built with its length, 8 and 10. The first gets its
    // readable tail by appending to a std::string, which keeps the NULs already in it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("PK\x03\x04\x14\x00\x06\x00", 8) + "[Content_Types].xml xl/workbook.xml", "(.xlsx)"},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00", 10), "(.xls)"},
    };
    for (const auto& [bytes, kind] : cases) {
        SCOPED_TRACE(kind);
        try {
            // Both cases pass the same file name, list.xlsx, yet the second must be reported as
            // .xls. The kind therefore has to come from the bytes and not from the extension.
            ReadRoster(bytes, "list.xlsx", {});
            ADD_FAILURE() << "accepted";
        } catch (const InputError& error) {
            // The error carries its message in both languages: In gives the one asked for, while
            // what() is checked below for the English words.
            const std::string russian = error.message.In(Language::Russian);
            EXPECT_NE(russian.find("list.xlsx: это книга Excel " + kind), std::string::npos) << russian;
            EXPECT_NE(russian.find("CSV (разделители — точки с запятой)"), std::string::npos) << russian;
            EXPECT_NE(std::string(error.what()).find("File → Save As"), std::string::npos) << error.what();
        }
    }
}

}  // namespace

namespace {

struct IdCase {
    const char* list;
    std::vector<std::string> ids;
    // The header of the column taken, spelled as in the list.
    const char* idColumn;
};

// A row counter gives way to an id of the student's own, which a course
// platform can map; a counter alone is still the id.
TEST(Roster, TakesTheStudentsOwnIdOverARowCounter)
{
    // For Номер and ID the values decide. In the list where ID holds 1, 2 and Табельный номер
    // holds T-3, T-4, ID merely counts the rows and gives way. Where Номер holds 5, 8 and ID holds
    // 1, 2, it is Номер that is kept. When both count the rows, ID is taken.
    const std::vector<IdCase> cases = {
        {"№;ФИО;Номер зачётки\n1;А;Z-7\n2;Б;Z-9\n", {"Z-7", "Z-9"}, "Номер зачётки"},
        {"№ п/п;ФИО;Студенческий билет\n1;А;0451\n2;Б;0452\n", {"0451", "0452"}, "Студенческий билет"},
        {"Номер;ФИО;Логин\n1;А;ivanov\n2;Б;petrova\n", {"ivanov", "petrova"}, "Логин"},
        {"ФИО;ID;Номер\nА;1;1\nБ;2;2\n", {"1", "2"}, "ID"},
        {"ФИО;ID;Табельный номер\nА;1;T-3\nБ;2;T-4\n", {"T-3", "T-4"}, "Табельный номер"},
        {"Номер;ФИО;ID\n5;А;1\n8;Б;2\n", {"5", "8"}, "Номер"},
        {"№;ФИО\n1;А\n2;Б\n", {"1", "2"}, "№"},
        // Named a counter, «№» is one whatever it holds: rows left out of the list.
        {"№;ФИО;Номер зачётки\n1;А;Z-7\n2;Б;Z-9\n5;В;Z-11\n", {"Z-7", "Z-9", "Z-11"}, "Номер зачётки"},
        {"ФИО;Номер зачетки\nА;77\nБ;78\n", {"77", "78"}, "Номер зачетки"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const Roster roster = ReadClassList(c.list, "list.csv", {});
        // Sized beforehand because std::transform writes through ids.begin() and does not make the
        // vector grow.
        std::vector<std::string> ids(roster.students.size());
        std::transform(roster.students.begin(), roster.students.end(), ids.begin(),
                       [](const Student& s) { return s.id; });
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(roster.idColumn, c.idColumn);
    }
}

TEST(Roster, NamesTheColumnsItTook)
{
    // The patronymic cell is empty here, but its column is still named: nameColumns tells which
    // headers were used, not which cells were filled. The № column is the only candidate for an
    // id, so it is taken although it counts rows.
    const Roster apart =
        ReadClassList("№;Фамилия;Имя;Отчество;Почта\n1;Ёлкина;Алёна;;a@s.ru\n", "list.csv", {});
    EXPECT_EQ(apart.nameColumns, "Фамилия + Имя + Отчество");
    EXPECT_EQ(apart.idColumn, "№");
    EXPECT_EQ(apart.emailColumn, "Почта");
    // A list without ids or e-mails is no error; the names of the missing columns are empty
    // strings.
    const Roster plain = ReadClassList("Name\nAnn\n", "list.csv", {});
    EXPECT_EQ(plain.nameColumns, "Name");
    EXPECT_EQ(plain.idColumn, "");
    EXPECT_EQ(plain.emailColumn, "");
}

}  // namespace
