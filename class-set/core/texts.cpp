/*
 * Turns a message's id and its arguments into a finished Russian or English sentence. A constant
 * table holds both wordings side by side; TextOf picks one by language, and Say copies it out,
 * handing what stands between braces to Placeholder, which gives either an argument or the word
 * form that PluralOf finds fitting for the argument's number. Both wordings index the same
 * argument list, so a translation may reorder or repeat the numbers but must keep their meaning. A
 * Notice holds its wording and arguments unrendered, so the language can be chosen as late as the
 * call of In. Nothing here changes after start-up, so the functions need no order of calls.
 */
#include "texts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

namespace {

using Entry = TextEntry<Text>;

// to_array: the deduction of std::array takes each entry as an argument
// of its own, more than a compiler may nest.
constexpr auto TEXTS = std::to_array<Entry>({
    Entry{Text::Verbatim, "{0}", "{0}"},
    Entry{Text::FileMissing, "{0}: нет такого файла; проверьте имя и папку",
          "{0}: no such file; check its name and folder"},
    Entry{Text::FileIsFolder, "{0} — папка, а нужен файл", "{0} is a folder, not a file"},
    Entry{Text::FileDenied, "{0}: файл не читается; проверьте права на него",
          "{0}: cannot read the file; check that you may read it"},
    Entry{Text::CannotWrite, "{0}: не удаётся записать файл; проверьте место на диске и права на папку",
          "{0}: cannot write the file; check the free space and that the folder may be written"},
    // The system's faults in the table's words, {1} the system's number: the
    // library's own message is English whatever the system's language.
    Entry{Text::FileSystemFault, "{0}: системная ошибка {1}; проверьте место на диске и права на папку",
          "{0}: system error {1}; check the free space and the folder's permissions"},
    Entry{Text::FaultDenied,
          "{0}: доступ запрещён (ошибка {1}): файл открыт в другой программе или нет прав на эту папку",
          "{0}: access denied (error {1}): the file is open in another program, or this folder may not be "
          "written"},
    Entry{Text::FaultNoSpace, "{0}: на диске нет места (ошибка {1}); освободите место и повторите",
          "{0}: no space left on the disk (error {1}); free some space and try again"},
    Entry{Text::FaultReadOnly, "{0}: диск только для чтения (ошибка {1}); возьмите другую папку",
          "{0}: the disk is read-only (error {1}); use another folder"},
    Entry{Text::FaultMissing, "{0}: нет такого файла или папки (ошибка {1})",
          "{0}: no such file or folder (error {1})"},
    Entry{Text::FileHeld,
          "\"{0}\" открыт в другой программе (Excel?), и заменить его нельзя: закройте его там и повторите",
          "\"{0}\" is open in another program (Excel?) and cannot be replaced: close it there and try again"},
    Entry{Text::ListNotSet,
          "\"{0}\" — файл, а не папка набора; похоже, это список класса. Сделайте по нему набор: "
          "tamrel-class make --roster \"{0}\" --out \"{1}\" и перетащите на serve.cmd папку \"{1}\"",
          "\"{0}\" is a file, not a set's folder; it looks like a class list. Make a set from it: "
          "tamrel-class make --roster \"{0}\" --out \"{1}\", then drop the folder \"{1}\" onto serve.cmd"},
    Entry{Text::IdLooksLikeFormula,
          "номер «{0}» ученика {1} Excel и платформа курса прочтут как формулу (он начинается с =, +, -, @ "
          "или в нём такое после , или ;): исправьте его в списке, например уберите этот знак",
          "the id '{0}' of {1} would be read as a formula by a spreadsheet and a course platform (it starts "
          "with =, +, -, @, or has one after , or ;): correct it in the list, say without that sign"},
    Entry{Text::NoSetFolder,
          "\"{0}\": такой папки нет; набор делает tamrel-class make --roster \"СПИСОК.csv\" --out \"{0}\"",
          "\"{0}\": no such folder; a set is made by tamrel-class make --roster \"LIST.csv\" --out \"{0}\""},
    Entry{Text::NotASet,
          "\"{0}\" — не набор: в ней другие файлы и нет ключа answers.csv; набор делается в новую папку: "
          "tamrel-class make --roster \"СПИСОК.csv\" --out \"НОВАЯ ПАПКА\"",
          "\"{0}\" is not a class set: it holds other files and no answers.csv; a set is made into a new "
          "folder: "
          "tamrel-class make --roster \"LIST.csv\" --out \"NEW FOLDER\""},
    Entry{Text::EmptyNotASet,
          "\"{0}\" — пустая папка, а не набор; набор в неё делает tamrel-class make --roster \"СПИСОК.csv\" "
          "--out \"{0}\"",
          "\"{0}\" is an empty folder, not a class set; make one in it with tamrel-class make --roster "
          "\"LIST.csv\" --out \"{0}\""},
    Entry{
        Text::SetWithoutKey,
        "\"{0}\" — набор без ключа: в ней папки учеников, а answers.csv нет; верните в эту папку "
        "answers.csv, "
        "сделанный вместе с ней",
        "\"{0}\" is a class set without its key: it holds the students' folders but no answers.csv; put the "
        "answers.csv made with it back into this folder"},
    Entry{Text::ChosenOfSets,
          "рядом с tamrel-class несколько наборов ({0}); раздаю первый по имени, \"{1}\". Чтобы раздать "
          "другой, перетащите его папку на serve.cmd",
          "there are several class sets beside tamrel-class ({0}); serving the first by name, \"{1}\". To "
          "serve another, drop its folder onto serve.cmd"},
    Entry{Text::NoSetBeside,
          "рядом с tamrel-class (в \"{0}\") нет набора, папки с ключом answers.csv. Сначала сделайте набор: "
          "откройте командную строку в этой папке (в проводнике введите cmd в строке адреса), выполните "
          "tamrel-class make --roster \"СПИСОК.csv\" --out \"набор\" и снова запустите serve.cmd. Если "
          "serve.cmd открыт из окна архива, сначала распакуйте весь архив.",
          "there is no class set (a folder with its key answers.csv) beside tamrel-class (in \"{0}\"). Make "
          "one "
          "first: open a console in this folder (type cmd in Explorer's address bar), run tamrel-class make "
          "--roster \"LIST.csv\" --out \"set\", then start serve.cmd again. If serve.cmd was opened inside "
          "the zip's window, unpack the whole zip first."},
    Entry{Text::NoSetBesideTool,
          "рядом с tamrel-class (в \"{0}\") нет набора, папки с ключом answers.csv: укажите набор, "
          "tamrel-class serve --set \"НАБОР\", или сначала сделайте его: tamrel-class make --roster "
          "\"СПИСОК.csv\" --out \"набор\"",
          "there is no class set (a folder with its key answers.csv) beside tamrel-class (in \"{0}\"): name "
          "one, tamrel-class serve --set \"SET\", or make one first: tamrel-class make --roster \"LIST.csv\" "
          "--out \"set\""},
    Entry{Text::SpreadsheetNotCsv,
          "это книга Excel ({0}), а не CSV: откройте её в Excel, «Файл → Сохранить как → CSV (разделители — "
          "точки с запятой)» и укажите сохранённый файл",
          "an Excel workbook ({0}), not CSV: open it in Excel, File → Save As → «CSV (разделители — точки с "
          "запятой)» (CSV, semicolon delimited), and give the saved file"},
    Entry{Text::QuoteNotClosed, "кавычки поля не закрыты", "a quoted field is not closed"},
    Entry{Text::FieldCount, "{0} {0:поле|поля|полей}, а в строке заголовков {1}",
          "{0} {0:field|fields}, but the header has {1}"},
    Entry{Text::NoNamedColumn, "нет столбца «{0}» (указан в {1}); файл прочитан как {2}",
          "no column named '{0}' (given by {1}); the file was read as {2}"},
    Entry{
        Text::NoNameColumn,
        "нет столбца имён: в строке заголовков нужен один из {0} (или Фамилия, Имя и, если есть, Отчество); "
        "другой столбец укажите в --name-column. Файл прочитан как {1}",
        "no column of names: the header should name one of {0} (or Фамилия, Имя and, if any, Отчество), or "
        "say which with --name-column. The file was read as {1}"},
    Entry{Text::ListEmpty, "файл пуст; нужна строка заголовков и по строке на ученика",
          "the file is empty; it needs a header row and a row for each student"},
    Entry{Text::NameEmpty, "пустое имя", "the name is empty"},
    Entry{Text::IdEmpty, "у ученика {0} пустой номер", "the id of {0} is empty"},
    Entry{Text::IdRepeated, "номер «{0}» уже есть в строке {1}", "the id '{0}' is already on line {1}"},
    Entry{
        Text::IdIsNumberOfLine,
        "номер «{0}» ученика {1} — это номер варианта ученика из строки {2}: набрав его на сервере, ученик "
        "войдёт как другой; укажите в --id-column столбец, где номера не совпадают с номерами вариантов "
        "(1, 2, … или 01, 02, …), или уберите из списка столбец этих номеров",
        "the id '{0}' of {1} is the variant number of the student on line {2}: typing it at the server, a "
        "student would sign in as the other; give --id-column a column whose ids are no variant numbers (1, "
        "2, … or 01, 02, …), or remove that column from the list"},
    Entry{Text::ControlInCell,
          "в поле {0} управляющий символ {1}: файл, похоже, повреждён или сохранён не как CSV; исправьте "
          "строку в таблице и сохраните её снова как CSV",
          "field {0} holds the control character {1}: the file looks damaged or not saved as CSV; correct "
          "the row in the spreadsheet and save it as CSV again"},
    Entry{Text::NameRepeated,
          "имя «{0}» уже есть в строке {1}; чтобы различить учеников, добавьте в список столбец номеров (ID) "
          "или отчество (столбец «Отчество»)",
          "the name '{0}' is already on line {1}; to tell them apart, add a column of ids (ID) or of "
          "patronymics (Отчество) to the list"},
    Entry{Text::NoStudents, "нет учеников: в файле только строка заголовков",
          "no students: the file has a header row only"},
    Entry{Text::TooManyStudents, "{0} {0:ученик|ученика|учеников}, а в наборе не больше {1}",
          "{0} {0:student|students}; a set holds at most {1}"},
    Entry{Text::NotAKey, "это не ключ: он начинается с number,password,mask,sha256",
          "not an answer key: it should start with number,password,mask,sha256"},
    Entry{Text::NotAKeyRow, "это не строка ключа", "not a row of an answer key"},
    Entry{Text::NotASecret, "это не секрет набора: в файле должны быть 64 шестнадцатеричные цифры",
          "not a set's secret: the file should hold 64 hexadecimal digits"},
    Entry{Text::LayoutNoLine, "нет строки «{0}»", "no '{0}' line"},
    Entry{Text::LayoutNotNumber, "«{0}» — не число: {1}", "'{0}' is not a number: {1}"},
    Entry{Text::NotALayout, "это не схема шаблона (она начинается с «{0}»)",
          "not a template layout (it should start with '{0}')"},
    Entry{Text::TemplateVersion,
          "шаблон версии {0}, а программа версии {1}; возьмите Tamrel1.exe, пришедший с ней",
          "a template of version {0}, but this tool is version {1}; use the Tamrel1.exe that came with it"},
    Entry{Text::TemplateChanged,
          "не тот Tamrel1.exe {0} ({1}), что описан в его схеме: другой размер или SHA-256",
          "not the Tamrel1.exe {0} ({1}) that its layout file describes: its size or SHA-256 differs"},
    Entry{Text::LayoutOutside, "места из схемы лежат за пределами файла",
          "the layout's places lie outside the file"},
    Entry{Text::CodesNotOnce, "коды пароля найдены не ровно один раз на своём месте",
          "the password codes are not found exactly once, at their place"},
    Entry{Text::ChecksumMisplaced, "контрольная сумма программы не там, где говорит схема",
          "the program's checksum is not where the layout says"},
    Entry{
        Text::NoTemplate,
        "нет шаблона Tamrel1.exe для {0}: искали {1}; соберите его (scripts/variants собирает сам, или cmake "
        "--preset program-{0} && cmake --build --preset program-{0}) или укажите --template",
        "no template Tamrel1.exe for {0}: looked for {1}; build it (scripts/variants does, or cmake --preset "
        "program-{0} && cmake --build --preset program-{0}) or give one with --template"},
    Entry{Text::NoTemplateUnpacked,
          "нет шаблона Tamrel1.exe для {0}: нет {1}; распакуйте весь архив и запускайте tamrel-class из "
          "распакованной папки, где рядом с ним папки x64 и x86",
          "no template Tamrel1.exe for {0}: there is no {1}; unpack the whole zip and run tamrel-class from "
          "the "
          "unpacked folder, with the folders x64 and x86 beside it"},
    Entry{
        Text::NoStamp,
        "есть {0}, но нет {1} — его файла разметки, без которого варианты не сделать; соберите шаблон заново "
        "или укажите --template",
        "{0} is there but not {1}, its stamp file, without which no variant can be made; build the template "
        "again or give one with --template"},
    Entry{Text::NoStampUnpacked,
          "есть {0}, но нет {1} — его файла разметки из того же архива; распакуйте весь архив заново",
          "{0} is there but not {1}, its stamp file from the same zip; unpack the whole zip again"},
    Entry{Text::TemplateIncomplete, "нужны оба файла: {0} и {1} (шаблон указывается в --template)",
          "{0} and {1} must both exist (give the template with --template)"},
    Entry{Text::TemplateArch, "шаблон для {0}, а не для {1}", "a template for {0}, not {1}"},
    Entry{Text::NotAFolder, "{0} — не папка", "{0} is not a folder"},
    Entry{Text::SetAlreadyThere,
          "\"{0}\" уже хранит набор; выберите другую --out или добавьте --force, чтобы заменить его",
          "\"{0}\" already holds a class set; choose another --out, or add --force to replace it"},
    Entry{
        Text::KeylessSetThere,
        "\"{0}\" — набор без ключа: в ней папки учеников, а answers.csv нет; верните в неё её answers.csv, "
        "или выберите другую --out, или добавьте --force, чтобы заменить этот набор",
        "\"{0}\" is a class set without its key: it holds the students' folders but no answers.csv; put its "
        "answers.csv back, choose another --out, or add --force to replace that set"},
    Entry{Text::FolderNotEmpty, "в \"{0}\" есть другие файлы; набор кладётся в новую или пустую папку",
          "\"{0}\" holds other files; a class set goes into a new or empty folder"},
    Entry{Text::SetMade, "{0} {0:вариант|варианта|вариантов} для {1} в {2}\nключ: {3}",
          "{0} {0:variant|variants} for {1} in {2}\nanswer key: {3}"},
    Entry{Text::SetMadeFromSeed,
          "{0} {0:вариант|варианта|вариантов} для {1} (из --seed {2}) в {3}\nключ: {4}",
          "{0} {0:variant|variants} for {1} (seed {2}) in {3}\nanswer key: {4}"},
    Entry{Text::SeedGivesAway,
          "внимание: набор сделан из --seed {0}; кто решит один его вариант, тот найдёт это число и пароли "
          "всех остальных. Такой набор — для показа и проверок; для урока делайте набор без --seed",
          "warning: the set is made from --seed {0}; whoever solves one of its variants can find the seed "
          "and every other password. Such a set is for demonstrations and tests; for a lesson make one "
          "without --seed"},
    Entry{Text::SubmissionsEmpty, "файл пуст; нужна строка заголовков",
          "the file is empty; it needs a header row"},
    Entry{Text::NoWhoColumn, "нет столбца того, кто сдал: в строке заголовков нужен один из {0}",
          "no column for who handed in: the header should name one of {0}"},
    Entry{Text::NoPasswordColumn, "нет столбца пароля: в строке заголовков нужен один из {0}",
          "no column for the password: the header should name one of {0}"},
    Entry{Text::NoSuchStudent, "в ключе нет ученика с номером «{0}»",
          "no student with id or number '{0}' in the key"},
    Entry{Text::SolvedCount, "решили {0} из {1}", "{0} of {1} solved"},
    Entry{
        Text::SomeWithoutId,
        "нет номера (id) у {0} {0:ученика|учеников|учеников}: {1}; не сопоставляйте оценки на платформе "
        "курса "
        "по id — их оценки достанутся другим",
        "{0} {0:student has|students have} no id: {1}; do not map the grades on a course platform by id, or "
        "theirs go to others"},
    Entry{
        Text::SomeWithoutEmail,
        "нет e-mail у {0} {0:ученика|учеников|учеников}: {1}; не сопоставляйте оценки на платформе курса по "
        "e-mail — их оценки достанутся другим",
        "{0} {0:student has|students have} no e-mail: {1}; do not map the grades on a course platform by "
        "e-mail, or theirs go to others"},
    Entry{Text::ListColumns, "из списка: имена — {0}; номера (id) — {1}; e-mail — {2}",
          "from the list: names from {0}; ids from {1}; e-mails from {2}"},
    Entry{Text::NoListColumn, "(нет столбца)", "(no column)"},
    Entry{Text::RowsNotGraded, "{0} {0:строка|строки|строк} файла {1} не {0:проверена|проверены|проверено}",
          "{0} {0:row|rows} of {1} {0:was|were} not graded"},
    Entry{Text::NotAVariant, "{0}: не вариант этого набора", "{0}: not a variant of this set"},
    Entry{Text::VariantOf, "{0}: вариант {1}", "{0}: variant {1}"},
    Entry{Text::IdOf, "(номер {0})", "(id {0})"},
    Entry{Text::ResultSolved, "решено", "solved"},
    Entry{Text::ResultWrong, "неверно", "wrong"},
    Entry{Text::ResultNoAnswer, "нет ответа", "no answer"},
    Entry{Text::ColumnNumber, "Номер", "Number"},
    Entry{Text::ColumnStudent, "Ученик", "Student"},
    Entry{Text::ColumnId, "ID", "ID"},
    Entry{Text::ColumnEmail, "E-mail", "E-mail"},
    Entry{Text::ColumnResult, "Результат", "Result"},
    Entry{Text::ColumnGrade, "Оценка", "Grade"},
    Entry{Text::GradeSheet, "Оценки", "Grades"},
    Entry{Text::NoXlsx, "--xlsx: в этой сборке нет записи книг Excel; запишите --csv и откройте его в Excel",
          "--xlsx: this build cannot write Excel workbooks; write --csv and open that in Excel"},
    // {1}: libxlsxwriter's number for the fault; its words are English.
    Entry{Text::WorkbookFault, "{0}: книга Excel не записана (ошибка {1}); проверьте место на диске",
          "{0}: the Excel workbook was not written (error {1}); check the free space"},
    Entry{Text::About, "Наборы Tamrel1.exe, у каждого свой пароль; проверка ответов; чей файл прислали",
          "Class sets of Tamrel1.exe, each with its own password; grading; identifying handed-in programs"},
    Entry{Text::Intro,
          "tamrel-class {0}: наборы Tamrel1.exe для класса, у каждого ученика свой пароль.\n"
          "  tamrel-class make --roster \"Группа 101.csv\" --out набор    набор по списку класса\n"
          "  tamrel-class make --count 30 --out набор                  или на 30 вариантов\n"
          "  tamrel-class grade набор ответы.csv --xlsx итоги.xlsx     проверка сданных паролей\n"
          "  tamrel-class identify набор Tamrel1.exe                   чей файл прислали\n"
          "{1}Подробнее: tamrel-class --help и tamrel-class КОМАНДА --help\n",
          "tamrel-class {0}: class sets of Tamrel1.exe, each student's with a password of its own.\n"
          "  tamrel-class make --roster \"Group 101.csv\" --out set     a set from a class list\n"
          "  tamrel-class make --count 30 --out set                  or of 30 variants\n"
          "  tamrel-class grade set answers.csv --xlsx grades.xlsx   grade the handed-in passwords\n"
          "  tamrel-class identify set Tamrel1.exe                   whose file is this\n"
          "{1}More: tamrel-class --help and tamrel-class COMMAND --help\n"},
    Entry{Text::ConsoleIntro,
          "Это программа для командной строки: откройте в этой папке командную строку (в проводнике введите "
          "cmd в строке адреса) и введите команды выше, или запустите serve.cmd.\n",
          "This is a program for a console: open one in this folder (type cmd in Explorer's address bar) and "
          "type the commands above, or start serve.cmd.\n"},
    Entry{Text::PressAKey, "Нажмите любую клавишу, чтобы закрыть окно.\n",
          "Press any key to close this window.\n"},
    Entry{Text::HelpFlag, "Показать эту справку", "Print this help and exit"},
    Entry{Text::VersionFlag, "Показать версию", "Print the version and exit"},
    Entry{Text::MakeCommand, "Сделать набор: по Tamrel1.exe на ученика и ключ answers.csv",
          "Make a class set: one Tamrel1.exe per student, and answers.csv"},
    Entry{Text::CountOption, "Число вариантов (от 1 до 9999)", "Number of variants (1 to 9999)"},
    Entry{Text::RosterOption, "Список класса (CSV со строкой заголовков)",
          "A class list (CSV with a header row)"},
    Entry{Text::NameColumnOption, "Столбец имён в списке, по заголовку",
          "The roster's column of names, by its header"},
    Entry{Text::IdColumnOption, "Столбец номеров в списке, по заголовку",
          "The roster's column of ids, by its header"},
    Entry{Text::SeedOption,
          "С тем же seed получается тот же набор (до 18 цифр); только для показа: кто решит один вариант, "
          "найдёт остальные",
          "The same seed makes the same set (up to 18 digits); for demonstrations only: whoever solves one "
          "variant can find the others"},
    Entry{Text::ArchOption, "x64 или x86", "x64 or x86"},
    Entry{Text::TemplateOption, "Tamrel1.exe, из которого делать варианты (его .stamp рядом)",
          "The Tamrel1.exe to stamp (its .stamp file beside it)"},
    Entry{Text::OutOption, "Папка набора", "The folder of the set"},
    Entry{Text::ForceOption, "Заменить набор, который уже есть в этой папке",
          "Replace the set already in that folder"},
    Entry{Text::GradeCommand, "Проверить сданные пароли по ключу",
          "Grade the handed-in passwords against the answer key"},
    Entry{Text::KeyArgument, "answers.csv набора (или папка набора)",
          "answers.csv of the set (or the set's folder)"},
    Entry{Text::SubmissionsArgument, "CSV: столбец номеров и столбец паролей",
          "CSV: a column of ids or numbers, one of passwords"},
    Entry{Text::CsvOption, "Записать оценки в CSV-файл (для Moodle и других)",
          "Also write the grades to this CSV file (for Moodle and the like)"},
    Entry{Text::XlsxOption, "Записать оценки в книгу Excel (.xlsx)",
          "Also write the grades to an Excel workbook (.xlsx)"},
    Entry{Text::PointsOption, "Оценка за решённое (за остальное 0)",
          "The grade of a solved task (0 otherwise)"},
    Entry{Text::LatePointsOption,
          "Оценка за решённое после срока (по умолчанию та же, что за решённое в срок)",
          "The grade of a late solve (by default the same as of one in time)"},
    Entry{Text::GradesPointsOption, "Оценка за решённое (по умолчанию та, с которой был запущен сервер)",
          "The grade of a solved task (by default the one the server was started with)"},
    Entry{Text::GradesLatePointsOption,
          "Оценка за решённое после срока (по умолчанию та, с которой был запущен сервер)",
          "The grade of a late solve (by default the one the server was started with)"},
    Entry{Text::GradesCommand,
          "Записать оценки из базы сервера (grades.csv, grades.xlsx), такие же, как на странице учителя",
          "Write the grades from the server's database (grades.csv, grades.xlsx), as the teacher's page "
          "gives them"},
    Entry{Text::GradesCsvOption, "Записать CSV сюда (без --csv и --xlsx оба файла пишутся в папку набора)",
          "Write the CSV here (with neither --csv nor --xlsx, both go into the set's folder)"},
    Entry{Text::GradesXlsxOption, "Записать книгу Excel сюда", "Write the Excel workbook here"},
    Entry{Text::IdentifyCommand, "Сказать, какой вариант набора каждая программа",
          "Say which variant of the set each program is"},
    Entry{Text::ProgramsArgument, "Сданные программы", "Handed-in programs"},
    Entry{Text::ServeCommand, "Раздать набор классу: ученики скачивают программы и сдают пароли",
          "Serve a class set: students fetch their programs and hand in"},
    Entry{Text::SetOption, "Папка набора (сделанного make)", "The folder of the set (made by make)"},
    Entry{Text::ServeSetOption,
          "Папка набора; без неё — первая по имени папка рядом с tamrel-class, где есть answers.csv",
          "The folder of the set; without it, the first folder by name beside tamrel-class that holds "
          "answers.csv"},
    Entry{Text::ListenOption, "АДРЕС:ПОРТ; 0.0.0.0:ПОРТ открывает его для сети",
          "ADDRESS:PORT; 0.0.0.0:PORT opens it to the network"},
    Entry{Text::DbOption, "База результатов (по умолчанию рядом с набором, НАБОР.sqlite)",
          "The results database (default: beside the set, SET.sqlite)"},
    Entry{Text::ConnectionsOption,
          "Сколько соединений может открыть один адрес (класс за одним адресом делит их)",
          "Open connections a client address may have (a class behind one address shares it)"},
    Entry{Text::UntilOption,
          "Срок сдачи, «ГГГГ-ММ-ДД ЧЧ:ММ» по часам этого компьютера: позже сданное помечается",
          "The deadline, \"YYYY-MM-DD HH:MM\" in this machine's time: later hand-ins are marked late"},
    Entry{Text::WrongPerMinuteOption, "Сколько неверных паролей ученик может сдать за минуту",
          "Wrong passwords a student may hand in in any minute"},
    Entry{Text::RequestsOption,
          "Сколько запросов в секунду может прислать один сеанс или, без входа, один адрес (и в {0} раз "
          "больше разом)",
          "Requests a second a session, or a client address without one, may send (and {0} times as many at "
          "once)"},
    Entry{Text::WindowOption,
          "Для serve.cmd: заголовок окна, подсказка про serve-class.cmd, клавиша перед закрытием окна",
          "For serve.cmd: the window's title, a hint at serve-class.cmd, a key before the window closes"},
    Entry{Text::PublicUrlOption,
          "Адрес, который дают ученикам, за HTTPS-прокси: https://ХОСТ[:ПОРТ][/ПУТЬ/]; только с него "
          "принимаются формы",
          "The address the students are given, behind an HTTPS proxy: https://HOST[:PORT][/PATH/]; forms are "
          "taken from it alone"},
    Entry{Text::TrustProxyOption,
          "Прокси (АДРЕС[/БИТЫ][,…]), чьим X-Forwarded-For и Forwarded верить: ограничения падают на ученика "
          "за ним",
          "Proxies (ADDRESS[/BITS][,…]) whose X-Forwarded-For and Forwarded are believed: the limits fall on "
          "the student behind them"},
    Entry{
        Text::TokenFileOption,
        "Файл токена учителя: читается при запуске, а если его нет, создаётся (права 600); токен тогда не "
        "печатается, и вход учителя переживает перезапуск",
        "The teacher's token's file: read at the start, or made (mode 600) where it is missing; the token is "
        "then not printed, and the teacher's sign-in outlives a restart"},
    Entry{Text::AccessLogOption,
          "Журнал запросов в формате combined (- для стандартного вывода); открывается заново по SIGUSR1 и, "
          "под systemd, по SIGHUP",
          "The access log in the combined format (- for standard output); opened again on SIGUSR1 and, under "
          "systemd, on SIGHUP"},
    Entry{Text::BackupCommand,
          "Копия семестра одним файлом zip: согласованная копия базы (пока сервер работает — от него, не "
          "останавливая сдачу), набор, отчёты и токен, с суммами SHA-256",
          "The term's backup in one zip: a consistent copy of the database (while its server runs: from it, "
          "hand-ins going on), the set, the reports and the token, with their SHA-256 sums"},
    Entry{Text::BackupOutOption, "Куда записать копию", "Where to write the copy"},
    Entry{Text::BackupTokenFileOption,
          "Файл токена учителя, сохраняемый в копии (вход учителя переживёт "
          "восстановление)",
          "The teacher's token's file, kept in the backup (the teacher stays signed in after the restore)"},
    Entry{Text::RestoreCommand,
          "Восстановить копию семестра в пустую папку (суммы проверяются, ничто не пишется поверх)",
          "Restore a term's backup into an empty folder (its sums checked, nothing written over)"},
    Entry{Text::RestoreFileOption, "Файл копии", "The backup's file"},
    Entry{Text::RestoreToOption, "Папка, куда восстановить", "The folder to restore into"},
    Entry{Text::WindowTitle, "Сервер класса Tamrel1 — не закрывайте это окно до конца урока",
          "Tamrel1 class server — do not close this window until the lesson is over"},
    Entry{Text::CannotKeepOwner,
          "{0}: не удаётся сохранить владельца и права файла; запустите команду от имени его владельца или "
          "root",
          "{0}: cannot keep the file's owner and mode; run the command as its owner or as root"},
    Entry{Text::CodeCommand, "Дать ученику новый код доступа (старый перестаёт работать)",
          "Give one student a new access code (the old one stops working)"},
    Entry{Text::AddCommand, "Добавить в набор ученика: своя программа и свой код",
          "Add one student to a set: a program and a code of their own"},
    Entry{Text::NumberArgument, "Номер или ID ученика", "The student's number or id"},
    Entry{Text::NameOption, "Имя ученика", "The student's name"},
    Entry{Text::IdOption, "ID ученика, если в наборе есть ID", "The student's id, where the set has ids"},
    Entry{Text::EmailOption, "Электронная почта ученика", "The student's e-mail"},
    Entry{Text::NewCodeGiven,
          "новый код доступа для {0}: {1}\nстарый больше не работает; запущенный сервер примет новый через "
          "несколько секунд",
          "new access code for {0}: {1}\nthe old one no longer signs in; a running server takes the new one "
          "within a few seconds"},
    Entry{
        Text::StudentAdded,
        "добавлен {0}: {1}\nкод доступа: {2}\nзапущенный сервер примет нового ученика через несколько секунд",
        "added {0}: {1}\naccess code: {2}\na running server takes the new student within a few seconds"},
    Entry{Text::NoStudentNumbered, "нет ученика с номером или ID «{0}»",
          "no student with number or id '{0}'"},
    Entry{Text::AlreadyInSet, "«{0}» уже есть в наборе, под номером {1}", "'{0}' is already there, as {1}"},
    Entry{Text::IdIsNumberOf,
          "номер «{0}» — это номер варианта {1} ({2}): набрав его на сервере, ученик войдёт как {1}; "
          "укажите в --id номер, не совпадающий с номером ни одного варианта",
          "the id '{0}' is the variant number {1} ({2}): typing it at the server, a student would sign in as "
          "{1}; give --id an id that is no variant's number"},
    Entry{Text::NoSuchFile, "нет такого файла: {0} (искали в папке {1})",
          "no such file: {0} (looked in the folder {1})"},
    Entry{Text::FolderClosed,
          "{0}: папка {1} закрыта для этого пользователя; положите файл туда, где он может его прочесть",
          "{0}: the folder {1} is closed to this user; put the file where this user may read it"},
    Entry{Text::NotInRange, "значение {0} вне пределов [от {1} до {2}]",
          "Value {0} not in range [{1} to {2}]"},
    Entry{Text::NotOneOf, "{0} — не из {1}", "{0} not in {1}"},
    Entry{Text::IsRequired, "нужно указать {0}", "{0} is required"},
    Entry{Text::OneOfRequired, "нужно указать --count или --roster", "--count or --roster is required"},
    Entry{Text::NotExpected, "лишнее в командной строке: {0}", "not expected: {0}"},
    Entry{Text::Excludes, "{0} и {1} вместе не указываются", "{0} excludes {1}"},
    Entry{Text::Requires, "{0} указывается только вместе с {1}", "{0} requires {1}"},
    Entry{Text::ValueMissing, "{0}: нет значения", "{0}: the value is missing"},
    Entry{Text::NotConvertible, "{0}: «{1}» не подходит", "{0}: cannot take '{1}'"},
    Entry{Text::NeedsCommand, "нужна команда, одна из: {0}", "a command is needed, one of: {0}"},
    Entry{Text::UnknownCommand, "нет команды «{0}»; команда — одна из: {1}",
          "there is no command '{0}'; a command is one of: {1}"},
    Entry{Text::UnknownOption, "нет параметра {0}", "there is no option {0}"},
    Entry{Text::NotANumber, "{0} — не целое число", "{0} is not a whole number"},
    Entry{Text::LabelUsage, "Запуск", "Usage"},
    Entry{Text::LabelOptionsWord, "ПАРАМЕТРЫ", "OPTIONS"},
    Entry{Text::LabelCommandWord, "КОМАНДА", "SUBCOMMAND"},
    Entry{Text::LabelCommandsWord, "КОМАНДЫ", "SUBCOMMANDS"},
    Entry{Text::LabelPositionals, "Аргументы", "Positionals"},
    Entry{Text::LabelOptions, "Параметры", "Options"},
    Entry{Text::LabelCommands, "Команды", "Subcommands"},
    Entry{Text::LabelRequired, "ОБЯЗАТЕЛЬНО", "REQUIRED"},
    Entry{Text::LabelExcludes, "Исключает", "Excludes"},
    Entry{Text::LabelNeeds, "Требует", "Needs"},
    Entry{Text::LabelText, "ТЕКСТ", "TEXT"},
    Entry{Text::LabelNumber, "ЧИСЛО", "INT"},
    // The names of the arguments, as help and refusals name them.
    Entry{Text::ArgumentKey, "КЛЮЧ", "KEY"},
    Entry{Text::ArgumentSubmissions, "СДАННОЕ", "SUBMISSIONS"},
    Entry{Text::ArgumentPrograms, "ПРОГРАММЫ", "EXE"},
    Entry{Text::ArgumentNumber, "НОМЕР", "NUMBER"},
    Entry{Text::ArgumentSet, "НАБОР", "SET"},
    Entry{Text::CommandLineFault, "ошибка в командной строке: {0}", "the command line is wrong: {0}"},
    Entry{Text::SeeHelp, "Подробнее: tamrel-class{0} --help", "More: tamrel-class{0} --help"},
    Entry{
        Text::FlagsOfTheCourse,
        "Флаги курса — TAMREL_LISTEN и TAMREL_OPTIONS в {0}; TAMREL_OPTIONS делится на слова по пробелам, "
        "кавычки в нём не читаются: время пишется без пробела, 2027-05-20T18:00",
        "The course's flags are TAMREL_LISTEN and TAMREL_OPTIONS in {0}; TAMREL_OPTIONS is cut into words at "
        "every space and its quotes are not read: write a time without a space, 2027-05-20T18:00"},
    Entry{Text::ReportPointsOption, "Баллы за принятый отчёт, к оценке за решённое (по умолчанию 0)",
          "Points added for an accepted report (0 by default)"},
    Entry{Text::GradesReportPointsOption,
          "Баллы за принятый отчёт (по умолчанию те, с которыми был запущен сервер)",
          "Points added for an accepted report (by default those the server was started with)"},
    Entry{Text::ReportsCommand,
          "Записать все отчёты из базы сервера по папкам учеников, как «Скачать все отчёты»",
          "Write every report from the server's database in a folder per student, as «Скачать все отчёты»"},
    Entry{Text::ReportsOutOption, "Папка, которую создать (её ещё не должно быть)",
          "The folder to make (it must not exist yet)"},
    Entry{Text::ReportTypesOption,
          "типы файлов отчёта через запятую (из pdf,docx,odt,txt,md,png,jpeg); тип узнаётся по содержимому",
          "the report's file types, by commas (of pdf,docx,odt,txt,md,png,jpeg); a type is told by its "
          "content"},
    Entry{Text::ReportMbOption, "наибольший размер одного файла отчёта, МБ",
          "the largest file of a report, in MB"},
    Entry{Text::ReportsGbOption, "место для всех отчётов набора, ГБ",
          "the room for all the set's reports, in GB"},
    Entry{Text::ReportMbPerStudentOption,
          "место для отчётов одного ученика, МБ (по умолчанию место набора, делённое на класс, но не меньше "
          "{0} файлов по --report-mb)",
          "the room for one student's reports, in MB (by default the set's room divided by the class, but "
          "at least {0} files of --report-mb)"},
    Entry{Text::ReportsBeforeSolveOption, "принимать отчёт и до того, как пароль найден",
          "take a report before the password is found too"},
});

// std::to_array takes its length from the entries written above, which gives this comparison its
// meaning: with a length written by hand, forgotten entries would be filled in as empty ones and
// the sizes would still agree. An id added to the enumeration before Count without a wording here
// therefore stops the build. The test counts entries and does not look at the ids in them, so a
// new entry must carry its own id and not that of the line it was copied from.
static_assert(TEXTS.size() == static_cast<std::size_t>(Text::Count), "every text has an entry");

// Splits the part of a placeholder after its colon at each bar, keeping the order, because the
// caller uses the plural form as an index into the result. A text with n bars gives n + 1 forms,
// so the result is never empty: even an empty text gives one empty form, and the caller's size() -
// 1 cannot wrap around. The forms are views into `choices` and must not outlive the pattern it was
// cut from.
std::vector<std::string_view> Forms(std::string_view choices)
{
    std::vector<std::string_view> forms;
    // The loop has no condition of its own, and its one way out is the return after the last form.
    // It must end, since each turn either returns or moves `start` past a bar that was found, and
    // so nearer to the end of the text.
    for (std::size_t start = 0;;) {
        // For "row|rows" the first search starts at 0 and finds the bar at 3; the second starts at
        // 4 and finds none, which marks "rows" as the last form.
        const std::size_t bar = choices.find('|', start);
        // For the last form `bar` is npos, and npos - start is a huge unsigned count; substr
        // shortens it to what is left of the text, so the last form needs no case of its own.
        // `start` can be equal to the text's size, when the text ends in a bar, but not greater:
        // substr takes that position and gives an empty form, where a greater one would throw.
        forms.push_back(choices.substr(start, bar - start));
        // Tested only after the form is stored: leaving before push_back would lose the last form,
        // or the only one where there is no bar.
        if (bar == std::string_view::npos) {
            return forms;
        }
        // Steps over the bar itself. Without the + 1 the next search would find the same bar
        // again, and the loop would add empty forms without end.
        start = bar + 1;
    }
}

// Reads the number at the start of an argument, for choosing a word form and not for printing: the
// digits shown to the reader come from the argument's own text. "31" gives 31, "-5" gives -5 and
// "12 of 30" gives 12, as reading stops at the first character that does not belong to the number.
// A text that starts with anything else, a space or a plus sign included, gives 0. The locale
// plays no part, so a digit-grouping space would end the number.
long long NumberIn(std::string_view text)
{
    // This zero is also the answer for an empty argument, a word, or a number too large for long
    // long: from_chars leaves the variable as it was when it fails. Zero takes the Many form in
    // both languages, so such an argument still gets a word and no exception is thrown.
    long long number = 0;
    // The pair of pointers bounds the reading, which matters because a string_view need not end in
    // a null character, as the C conversion functions require. The error code is not looked at,
    // since the value set above already stands for failure.
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

// Gives the text that replaces one placeholder; `inside` is what stands between the braces,
// without them. It has two shapes: "0" gives argument 0 as it is, and
// "0:вариант|варианта|вариантов" gives only the word that agrees with argument 0 read as a number.
// With the argument "3" in Russian, the colon is at 1, the index is 0, PluralOf(3) is Few, and the
// result is "варианта". The number itself is not part of that result, which is why the table
// writes "{0} {0:...}" where both are wanted.
std::string Placeholder(Language language, std::string_view inside, const std::vector<std::string>& arguments)
{
    // The first colon is the one that separates the number from the forms, so a later colon is
    // plain text of a form. A bar cannot be used that way, as Forms cuts at each one.
    const std::size_t colon = inside.find(':');
    // Stays 0 where no digits come first, so an empty pair of braces, or one that begins with the
    // colon, speaks of the first argument.
    std::size_t index = 0;
    // Without a colon `colon` is npos, and adding that to the pointer would put the end of the
    // range outside the text; std::min brings it back to the end of `inside`. For "0:row|rows" the
    // range is the single character "0", and for "12" it is both digits, so indexes of more than
    // one digit work too.
    std::from_chars(inside.data(), inside.data() + std::min(colon, inside.size()), index);
    // An index past the end of the arguments gives empty text instead of a read out of bounds, so
    // a caller that passes too few gets a sentence with a gap. The two branches are an existing
    // string and a temporary, so the whole expression is a temporary copy; binding it to a const
    // reference keeps it alive to the end of the function. It is therefore no alias of the element
    // in `arguments`.
    const std::string& argument = index < arguments.size() ? arguments[index] : std::string();
    // With no colon the argument goes in unchanged, whatever it holds: a name, a path, a number,
    // or a piece of text the caller has already put into words. Only the other shape treats it as
    // a number.
    if (colon == std::string_view::npos) {
        return argument;
    }
    // The text after the colon is everything up to the closing brace, with its spaces: "student
    // has|students have" gives two forms of two words each. The views point into the caller's
    // pattern, which stays in place for the whole call.
    const std::vector<std::string_view> forms = Forms(inside.substr(colon + 1));
    // The cast makes the plural form a position in the list, so the enumerators' values and the
    // order of the forms in the table are bound together: one, few, many. Changing either alone
    // would put wrong endings into the Russian sentences that carry a count, with nothing failing
    // to compile.
    const auto form = static_cast<std::size_t>(PluralOf(language, NumberIn(argument)));
    // A pattern may give fewer forms than PluralForm has values: an index past the end takes the
    // last form. English wordings rely on this, as they list two: for "student|students" and the
    // argument "5", Many falls on "students" although no third form is there. A pattern with a
    // single form gets it for every number. The explicit std::string copies the characters,
    // because the list of views is gone when the function returns.
    return std::string(forms[std::min(form, forms.size() - 1)]);
}

}  // namespace

// Tells which form of a counted word goes with a number. English has two outcomes, One and Many;
// Russian has three, decided by the last digit, with the numbers ending in 11 to 14 set apart. The
// Russian rules are the ones that run for whatever is not English, whereas TextOf falls back to
// English for whatever is not Russian, so a third language would need a branch in both functions.
PluralForm PluralOf(Language language, long long number)
{
    // The sign is dropped first because % keeps the sign of the left side in C++: -21 % 10 is -1,
    // which would match none of the tests below, while 21 % 10 is 1. With it -1 and 1 take the
    // same form in both languages.
    const long long n = number < 0 ? -number : number;
    if (language == Language::English) {
        // Only 1 itself is singular in English, whatever the last digit: 0, 11 and 21 all take the
        // plural, as in "21 students". Few is never returned here, so an English wording has no
        // use for a middle form.
        return n == 1 ? PluralForm::One : PluralForm::Many;
    }
    // Numbers ending in 1 take the singular in Russian, so 1, 21 and 101 give "ученик". Those
    // ending in 11 do not: 111 % 10 is 1, but 111 % 100 is 11, so it goes on to the last return
    // and gives "учеников".
    if (n % 10 == 1 && n % 100 != 11) {
        return PluralForm::One;
    }
    // Numbers ending in 2, 3 or 4 take the middle form unless they end in 12, 13 or 14. For 22 the
    // last digit is 2 and 22 % 100 is above 14, so it is Few, "варианта"; for 112 the last digit
    // is 2 as well, but 112 % 100 is 12, which neither half of the bracket admits, so it ends as
    // Many, "вариантов".
    if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) {
        return PluralForm::Few;
    }
    // What is left in Russian: numbers ending in 0 or in 5 to 9, and those ending in 11 to 14.
    // Zero is among them, so an empty count reads "0 вариантов".
    return PluralForm::Many;
}

// Gives the entry with both languages, so that a caller can keep the wording and choose the
// language later. The table has static storage and is constant, so a reference into it stays good
// for the life of the program and may be read from several threads at once.
const Wording& WordingOf(Text text)
{
    return WordingIn(TEXTS, text);
}

// Gives the bare pattern with its placeholders still in it; a text that takes arguments has to go
// through Say before anyone reads it. Called directly it suits the fixed words, such as column
// headings and the labels of the help. The result is a view and no copy, so the wording behind
// `text` has to outlive it, as the literals of the table above do.
std::string_view TextOf(TextRef text, Language language)
{
    // Russian is asked for by name and anything else gets English, so every value of `language`
    // leads to a text.
    return language == Language::Russian ? text.Of().russian : text.Of().english;
}

// Builds the sentence in one pass over the pattern. With the arguments "31" and "30", "{0}
// {0:student|students}; a set holds at most {1}" becomes "31 students; a set holds at most 30";
// the Russian wording of the same entry takes "ученик", since 31 ends in 1 and not in 11.
// Arguments that the pattern does not mention are passed over silently, and one it mentions twice
// is put in twice.
std::string Say(Language language, TextRef text, const std::vector<std::string>& arguments)
{
    // `language` is used twice in this function, here for the pattern and below for the word
    // forms, and it must be the same one: the forms listed in a Russian pattern are in the order
    // of the Russian rules.
    const std::string_view pattern = TextOf(text, language);
    std::string out;
    // The walk goes by bytes, not characters, and still leaves Cyrillic intact: in UTF-8 every
    // byte of a character outside ASCII has its high bit set, so none of them can be taken for a
    // brace.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // The closing brace is looked for only from an opening one. The first one found ends the
        // placeholder, so placeholders do not nest and a form cannot contain a closing brace.
        // There is no escape either: an opening brace with a closing one anywhere after it is read
        // as a placeholder, so a wording that must show braces has to receive them in an argument.
        const std::size_t close = pattern[i] == '{' ? pattern.find('}', i) : std::string_view::npos;
        // npos covers two cases at once: an ordinary byte, for which no search was made, and an
        // opening brace that is never closed. Both are copied as they stand, so an unclosed brace
        // shows up in the sentence and does not swallow the rest of it.
        if (close == std::string_view::npos) {
            out += pattern[i];
            continue;
        }
        // The start and the length leave both braces out. In "{0} {0:row|rows}" the second
        // placeholder opens at 4 and closes at 15, so the piece starts at 5, is 10 long and reads
        // "0:row|rows". What comes back goes straight to the output and is not scanned again, so a
        // student's name or a path that contains "{1}" is printed as it is and cannot pull in
        // another argument.
        out += Placeholder(language, pattern.substr(i + 1, close - i - 1), arguments);
        // Moves to the closing brace, and the loop's own ++i then steps past it. Without this the
        // inside of the placeholder would be copied after its value: "{0}" with the argument "7"
        // would give "70}".
        i = close;
    }
    return out;
}

// Renders the notice in the language asked for. It is const and changes nothing in the notice, so
// the same one can be put into Russian for one reader and into English for another.
std::string Notice::In(Language language) const
{
    // `place` goes in front exactly as it is, the same in both languages and without a look at its
    // braces, since only the text passes through Say. No separator is added, so `place` has to
    // bring its own colon and space, or be empty where the notice belongs to no particular place.
    return place + Say(language, text, arguments);
}
