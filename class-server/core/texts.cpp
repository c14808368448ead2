/*
 * Holds the wordings of the class server's messages, page labels and console lines as one
 * compile-time table, each entry pairing a ServerText key with a Russian text and then its English
 * one. WordingOf is the way in: it takes a key and hands the table to WordingIn, which does the
 * lookup. Nothing here picks a language or fills a placeholder, so the numbered marks leave this
 * code as they stand. The table is constant and has no state that calls could change, so calls
 * need no order.
 */
#include "texts.h"

#include <array>
#include <cstddef>

namespace {

using Entry = TextEntry<ServerText>;

// to_array: the deduction of std::array takes each entry as an argument
// of its own, more than a compiler may nest.
constexpr auto TEXTS = std::to_array<Entry>({
    Entry{ServerText::GradeFileHeld,
          "\"{0}\" открыт в другой программе (Excel?) в папке \"{1}\": оценки записаны рядом, в \"{2}\". "
          "Чтобы заменить его, закройте его в Excel и выполните {3}",
          "\"{0}\" is open in another program (Excel?) in the folder \"{1}\": the grades were written beside "
          "it, to \"{2}\". To replace it, close it in Excel and run {3}"},
    Entry{ServerText::GradeFilesRoles,
          "{0} — для Excel (открывается двойным щелчком); {1} — для платформы курса (Moodle): UTF-8, "
          "через запятую",
          "{0} is for Excel (opens with a double-click); {1} is for a course platform (Moodle): UTF-8, "
          "comma-separated"},
    Entry{ServerText::SolvedLateCount, "решили {0} из {1}, из них {2} после срока",
          "{0} of {1} solved, {2} of them late"},
    Entry{ServerText::ColumnAttempts, "Попыток", "Attempts"},
    Entry{ServerText::ColumnSolvedAt, "Когда решено", "Solved at"},
    Entry{ServerText::ColumnLate, "После срока", "Late"},
    Entry{ServerText::Yes, "да", "yes"},
    Entry{ServerText::No, "нет", "no"},
    Entry{ServerText::GradesHeading, "Оценки: {0}, {1}", "Grades: {0}, {1}"},
    Entry{ServerText::HeadingDeadline, "; срок сдачи {0}", "; deadline {0}"},
    Entry{ServerText::GradesHeld,
          "{0} держит запущенный сервер: скачайте оценки на его странице учителя (/teacher: «grades.xlsx», "
          "«grades.csv»); когда его остановят (Ctrl+C), они будут в папке {1}",
          "a running server holds {0}: download the grades from its teacher's page (/teacher: grades.xlsx, "
          "grades.csv); once it is stopped (Ctrl+C) they are in {1}"},
    Entry{
        ServerText::NoDatabase,
        "\"{0}\": базы нет — сервер ещё не раздавал этот набор (tamrel-class serve --set \"{1}\"), или "
        "укажите --db",
        "\"{0}\": no database; no server has served this set yet (tamrel-class serve --set \"{1}\"), or give "
        "--db"},
    Entry{ServerText::ServingAt, "раздаю \"{0}\" на {1}", "serving \"{0}\" at {1}"},
    Entry{ServerText::TeacherPageAt, "страница учителя: {0}", "teacher's page: {0}"},
    Entry{ServerText::TeacherTokenIs, "токен учителя: {0}", "teacher's token: {0}"},
    Entry{ServerText::TeacherTokenInFile, "токен учителя — в файле {0}", "the teacher's token is in {0}"},
    Entry{ServerText::NotATokenFile, "в файле нет токена учителя (одна строка без пробелов)",
          "the file holds no teacher's token (one line without spaces)"},
    Entry{ServerText::AccessLogNotOpened, "журнал запросов {0} не открыт: {1}",
          "the access log {0} was not opened: {1}"},
    Entry{ServerText::BackupWritten, "копия базы {0} записана в {1}", "the copy of {0} is written to {1}"},
    Entry{ServerText::BackupHeld,
          "базу {0} держит другая программа, а работающего сервера рядом с ней не записано ({1}): "
          "остановите программу, которая её держит, и повторите команду",
          "another program holds {0}, and no running server is noted beside it ({1}): stop the program "
          "that holds it and run the command again"},
    Entry{
        ServerText::BackupNoServer,
        "базу {0} держит другая программа, а сервер, записанный в {1}, не отвечает на {2}: файл остался от "
        "сервера, остановленного не по Ctrl+C; остановите программу, которая держит базу, и повторите "
        "команду",
        "another program holds {0}, and no server answers at {2}, named in {1}: the file is left by a server "
        "killed without a clean stop; stop the program that holds the database and run the command again"},
    Entry{ServerText::BackupRefused,
          "сервер на {1} отказал в копии базы {0} (ответ {2}): это не тот сервер, что записал {3}",
          "the server at {1} refused the copy of {0} (status {2}): it is not the server that wrote {3}"},
    Entry{ServerText::BackupNotWhole,
          "копия базы {0}, полученная от сервера, не прошла проверку целостности: {1} не записан",
          "the copy of {0} from the server failed the integrity check: {1} is not written"},
    Entry{ServerText::BackupWrittenServing,
          "копия базы {0} от работающего сервера записана в {1} и прошла проверку целостности",
          "the copy of {0} from its running server is written to {1} and passed the integrity check"},
    Entry{ServerText::DatabaseIs, "база: {0}", "database: {0}"},
    Entry{ServerText::StudentsOpen, "ученикам: {0}", "students: {0}"},
    Entry{ServerText::OrAlso, " (или {0})", " (or {0})"},
    Entry{
        ServerText::StudentsCannotReach,
        "ученики его не откроют: он слушает только этот компьютер; --listen 0.0.0.0:ПОРТ откроет его классу",
        "students cannot reach it: it listens on this machine only; --listen 0.0.0.0:PORT opens it to the "
        "class"},
    Entry{ServerText::StudentsCannotReachHere,
          "ученики его не откроют: он слушает только этот компьютер; чтобы открыть его классу, закройте это "
          "окно и запустите serve-class.cmd",
          "students cannot reach it: it listens on this computer only; to open it to the class, close this "
          "window and start serve-class.cmd"},
    Entry{ServerText::CtrlCStops, "Ctrl+C останавливает сервер; всё сданное уже записано в базу.",
          "Ctrl+C stops the server; every hand-in is already written to the database."},
    Entry{ServerText::ServerStopped, "остановлен; результаты в {0}", "stopped; the results are in {0}"},
    Entry{ServerText::GradesWrittenTo, "оценки: {0}", "grades: {0}"},
    Entry{ServerText::GradesNotWritten, "оценки не записаны: {0}", "the grades were not written: {0}"},
    Entry{ServerText::KeyChanged,
          "ключ изменился: новых кодов {0}, добавлено {1} {1:ученик|ученика|учеников}, всего {2}",
          "the key changed: {0} new {0:code|codes}, {1} {1:student|students} added, {2} in all"},
    Entry{ServerText::KeyOfAnotherSet,
          "ключ теперь описывает другой набор; чтобы раздавать его, перезапустите сервер (с другой --db)",
          "the key now lists another class set; restart the server (with another --db) to serve it"},
    Entry{ServerText::KeyNotTaken, "изменённый ключ не принят: {0}", "the changed key was not taken: {0}"},
    Entry{ServerText::KeyDropsStudents,
          "изменённый ключ не принят: в нём нет {0} {0:ученика|учеников|учеников} из {1} (первый — {2}); "
          "пока сервер работает, code и add только меняют коды и добавляют строки",
          "the changed key was not taken: {0} of the {1} students {0:is|are} missing (the first: {2}); "
          "while the server runs, code and add only change codes and add rows"},
    Entry{ServerText::NotRecorded,
          "не удалось записать ({0}): {1}; освободите место на диске или проверьте права на файл базы",
          "could not be recorded ({0}): {1}; free some disk space or check the database file's permissions"},
    Entry{ServerText::SessionsNotDeleted, "истёкшие сеансы не удалось удалить: {0}",
          "expired sessions could not be deleted: {0}"},
    Entry{ServerText::MoreLikeIt, " (и ещё {0} таких же)", " (and {0} more like it)"},
    Entry{ServerText::ListenWants,
          "--listen ждёт АДРЕС:ПОРТ, например 127.0.0.1:8080 или 0.0.0.0:8080, а не «{0}»",
          "--listen wants ADDRESS:PORT, for example 127.0.0.1:8080 or 0.0.0.0:8080, not '{0}'"},
    Entry{ServerText::ListenHostName,
          "--listen ждёт адрес, а не имя хоста «{0}»: 127.0.0.1 (или localhost) — только этот компьютер, "
          "0.0.0.0 — вся сеть",
          "--listen wants an address, not the host name '{0}': 127.0.0.1 (or localhost) for this machine "
          "only, 0.0.0.0 for the network"},
    Entry{ServerText::PublicUrlWants,
          "--public-url ждёт http(s)://ХОСТ[:ПОРТ][/ПУТЬ/] без запроса и #, например "
          "https://dept.example/tamrel/7b/, а не «{0}»",
          "--public-url wants http(s)://HOST[:PORT][/PATH/] without a query or #, for example "
          "https://dept.example/tamrel/7b/, not '{0}'"},
    Entry{ServerText::TrustProxyWants,
          "--trust-proxy ждёт адреса или сети через запятую, например 127.0.0.1,10.0.0.0/8, а не «{0}»",
          "--trust-proxy wants addresses or networks separated by commas, for example 127.0.0.1,10.0.0.0/8, "
          "not '{0}'"},
    Entry{ServerText::UntilWants,
          "--until ждёт дату и время по часам этого компьютера, ГГГГ-ММ-ДД ЧЧ:ММ (например 2026-12-22 "
          "14:30), а не «{0}»",
          "--until wants a local date and time, YYYY-MM-DD HH:MM (for example 2026-12-22 14:30), not '{0}'"},
    Entry{ServerText::CannotListen,
          "не удаётся слушать {0}: порт занят (другим сервером?) или адрес не этого компьютера",
          "cannot listen on {0}: the port is in use (another server?) or the address is not this machine's"},
    Entry{ServerText::PortInUse,
          "порт {0} занят (другим сервером?): остановите тот сервер или запустите с другим портом: "
          "tamrel-class serve --set \"{1}\" --listen {2}",
          "the port {0} is in use (another server?): stop that server, or start with another port: "
          "tamrel-class serve --set \"{1}\" --listen {2}"},
    Entry{ServerText::KeyWithoutCodes, "в ключе нет кодов доступа; сделайте набор заново этой версией",
          "no access codes in the key; make the set again with this version"},
    Entry{ServerText::NotTheKeysProgram, "{0} — не та программа, что указана в ключе для {1}",
          "{0} is not the program that the key lists for {1}"},
    Entry{ServerText::KeyListsNone, "в ключе нет ни одного варианта", "the key lists no variant"},
    Entry{ServerText::DatabaseLocked,
          "{0} заблокирована: её держит открытой другой сервер (или программа); сначала остановите его",
          "{0} is locked: another server (or program) has it open; stop that one first"},
    Entry{ServerText::DatabaseUnusable,
          "{0} — не годная база (повреждена или это файл другого рода); она оставлена как есть",
          "{0} is not a usable database (damaged, or another kind of file); it was left as it is"},
    Entry{ServerText::DatabaseOfAnotherProgram, "{0} хранит таблицы другой программы; она оставлена как есть",
          "{0} holds tables of another program; it was left as it is"},
    Entry{ServerText::DatabaseVersion,
          "у {0} версия схемы {1}, а этот сервер работает с {2}; она оставлена как есть",
          "{0} has schema version {1}; this server uses {2}. It was left as it is"},
    Entry{ServerText::DatabaseOfAnotherSet,
          "{0} хранит результаты другого набора (сделанного раньше этого); укажите другую --db или уберите "
          "этот файл, чтобы начать заново",
          "{0} holds the results of another class set (one made before this one); give another --db, or move "
          "that file away to start afresh"},
    Entry{ServerText::DatabaseFault, "{0}: {1}", "{0}: {1}"},
    Entry{ServerText::BadSignIn, "Неверный номер или код.", "Wrong number or code."},
    Entry{ServerText::HandedInRight, "Верно! Пароль принят.", "Right! The password is accepted."},
    Entry{ServerText::HandedInWrong,
          "Неверно. Вы ввели: «{0}». Большие и маленькие буквы различаются: A и a — разные символы.",
          "Wrong. You typed: \"{0}\". Capital and small letters differ: A and a are different characters."},
    Entry{ServerText::HandInsLimited, "Слишком много неверных попыток: подождите {0} с.",
          "Too many wrong attempts: wait {0} s."},
    Entry{ServerText::SignInsLimited, "Слишком много неверных попыток входа: подождите {0} с.",
          "Too many wrong sign-ins: wait {0} s."},
    Entry{ServerText::AlreadySolved, "Задание уже решено: эта попытка не записана.",
          "Already solved: this attempt was not recorded."},
    Entry{ServerText::StaleForm, "Эта форма устарела: отправьте пароль ещё раз.",
          "This form has expired: send the password again."},
    Entry{ServerText::FormRepeated, "Эта форма уже была отправлена.", "This form was already sent."},
    Entry{ServerText::BadToken, "Неверный токен.", "Wrong token."},
    Entry{ServerText::RequestsLimited, "Слишком много запросов: подождите {0} с.",
          "Too many requests: wait {0} s."},
    Entry{ServerText::DownloadedTimes, "скачано {0} {0:раз|раза|раз}: первый раз {1}, последний {2}",
          "downloaded {0} {0:time|times}: first {1}, last {2}"},
    Entry{ServerText::AttemptsShown, "показано {0} из {1}, новые сверху", "{0} of {1} shown, newest first"},
    Entry{ServerText::NewerAttempts, "← самые новые", "← the newest"},
    Entry{ServerText::OlderAttempts, "старше →", "older →"},
    Entry{ServerText::StateNotStarted, "не начал", "not started"},
    Entry{ServerText::StateDownloaded, "скачал", "downloaded"},
    Entry{ServerText::StateTrying, "пробует", "trying"},
    Entry{ServerText::StateStuck, "застрял", "stuck"},
    Entry{ServerText::StateSolved, "решил", "solved"},
    Entry{ServerText::StateLate, "после срока", "late"},
    Entry{ServerText::MarkSignedIn, "вошёл, не скачал", "signed in, no download"},
    Entry{ServerText::MarkWrongTries, "{0} {0:неверная|неверные|неверных}", "{0} wrong"},
    Entry{ServerText::MarkLimited, "ждёт {0} с", "waits {0} s"},
    Entry{ServerText::MarkBorrowed, "чужой пароль: {0}", "another's password: {0}"},
    Entry{ServerText::MarkLent, "его пароль сдал {0}", "their password handed in by {0}"},
    Entry{ServerText::TimeLeft, "осталось {0} мин", "{0} min left"},
    Entry{ServerText::TimeLeftUnderMinute, "осталось меньше минуты", "less than a minute left"},
    Entry{ServerText::DeadlinePassedShort, "срок прошёл в {0}", "the deadline passed at {0}"},
    Entry{ServerText::BoardLink, "Табло для проектора", "Board for the projector"},
    Entry{ServerText::DetailedTable, "Подробная таблица", "Detailed table"},
    Entry{ServerText::ColumnState, "Состояние", "State"},
    Entry{ServerText::ForThePc,
          "Программа работает на компьютере с Windows, не на телефоне. С телефона можно войти и "
          "смотреть, решено ли задание; скачайте программу на компьютере.",
          "The program runs on a Windows PC, not on a phone. A phone can sign in and see whether it is "
          "solved; download the program on the PC."},
    Entry{ServerText::UnknownPublisher,
          "Windows может сказать «Система Windows защитила ваш компьютер»: у программы нет подписи "
          "издателя. Нажмите «Подробнее», затем «Выполнить в любом случае». Пароль спрятан в самой "
          "программе: это пять символов, которые она принимает.",
          "Windows may say \"Windows protected your PC\": the program has no publisher's signature. Click "
          "\"More info\", then \"Run anyway\". The password is hidden in the program itself: the five "
          "characters that it accepts."},
    Entry{ServerText::OnLinuxOrMac, "На Linux или macOS запустите её в Wine: wine Tamrel1.exe",
          "On Linux or macOS, run it in Wine: wine Tamrel1.exe"},
    Entry{ServerText::DeadlinePassedAt,
          "Срок сдачи прошёл: {0}. Пароль ещё можно сдать, но он будет отмечен «после срока».",
          "The deadline has passed: {0}. The password is still taken, marked \"late\"."},
    Entry{ServerText::BorrowedFrom, "пароль ученика {0}", "the password of student {0}"},
    Entry{ServerText::LentHeading, "Пароль этого ученика сдали другие",
          "This student's password handed in by others"},
    Entry{ServerText::SignInFailuresHeading, "Неудачные входы", "Failed sign-ins"},
    Entry{ServerText::SignInFailuresCount, "{0} за последний час", "{0} in the last hour"},
    Entry{ServerText::ColumnAddress, "Адрес", "Address"},
    Entry{ServerText::ColumnBorrowed, "Сдал чужой пароль", "Handed in another's password"},
    Entry{ServerText::ConfirmNewCodeHeading, "Дать новый код?", "Give a new code?"},
    Entry{ServerText::ConfirmNewCode,
          "Ученик {0} получит новый код доступа. Старый код сразу перестанет работать, и все, кто вошёл "
          "с ним, выйдут. Его попытки и скачивания останутся.",
          "Student {0} gets a new access code. The old one stops working at once, and whoever signed in "
          "with it is signed out. Their attempts and downloads stay."},
    Entry{ServerText::ConfirmNewCodeYes, "Да, дать новый код", "Yes, give a new code"},
    Entry{ServerText::Cancel, "Отмена", "Cancel"},
    Entry{ServerText::GiveNewCodeLink, "Дать новый код…", "Give a new code…"},
    Entry{ServerText::DeadlineUnread,
          "Срок «{0}» не прочитан: пишите, например, 25.12.2026 14:30, 2026-12-25 14:30 "
          "или 14:30 (сегодня). Срок не изменён.",
          "The deadline \"{0}\" could not be read: write, for example, 2026-12-25 14:30, 25.12.2026 14:30 or "
          "14:30 (today). The deadline is unchanged."},
    Entry{ServerText::DeadlinePast,
          "Срок {0} уже прошёл: всё, что сдадут теперь, будет отмечено «после срока». Задать его всё равно?",
          "The deadline {0} has already passed: whatever is handed in now is marked late. Set it anyway?"},
    Entry{ServerText::DeadlinePastYes, "Да, задать прошедший срок", "Yes, set a past deadline"},
    Entry{ServerText::DeadlineForms, "ДД.ММ.ГГГГ ЧЧ:ММ, ГГГГ-ММ-ДД ЧЧ:ММ или ЧЧ:ММ",
          "YYYY-MM-DD HH:MM, DD.MM.YYYY HH:MM or HH:MM"},
    Entry{ServerText::WrongMethodHeading, "Эта страница открывается иначе",
          "This page is not opened this way"},
    Entry{ServerText::PostOnly,
          "Этот адрес принимает только форму, отправленную кнопкой со страницы; ничего не изменено.",
          "This address takes only a form sent with a page's button; nothing was changed."},
    Entry{ServerText::GetOnly, "Этот адрес открывают в браузере, форм он не принимает; ничего не изменено.",
          "This address is opened in a browser and takes no form; nothing was changed."},
    Entry{ServerText::GoBack, "Вернуться", "Go back"},
    Entry{ServerText::WallBoardLink, "Табло для проектора (без имён)", "Board for the projector (no names)"},
    Entry{ServerText::DetailedBoardLink, "Подробное табло (для вашего экрана)",
          "Detailed board (for your screen)"},
    Entry{ServerText::DetailedBoardHeading, "Подробное табло", "Detailed board"},
    Entry{ServerText::ServerUnreachable, "Сервер не отвечает с {0}; страница пробует снова каждые 20 с.",
          "The server has not answered since {0}; the page tries again every 20 s."},
    Entry{ServerText::RefreshFailed, "Страница не обновилась (ответ {0}): откройте её заново.",
          "The page was not refreshed (answer {0}): open it again."},
    Entry{ServerText::StudentSessionEnded,
          "Вы вышли: этот вход больше не действует. Войдите снова с номером и кодом.",
          "You were signed out: this sign-in is no longer valid. Sign in again with your number and code."},
    Entry{
        ServerText::StudentSessionReplaced,
        "Вы вышли: с вашим номером вошли на {0}-м устройстве, и самый старый вход, этот, закрылся. "
        "Войдите снова с номером и кодом.",
        "You were signed out: your number signed in on a device number {0}, which ends the oldest, this one. "
        "Sign in again with your number and code."},
    Entry{
        ServerText::StudentSessionNewCode,
        "Вы вышли: учитель дал вам новый код, и старый больше не действует. Войдите с новым кодом.",
        "You were signed out: the teacher gave you a new code, and the old one no longer works. Sign in with "
        "the new code."},
    Entry{
        ServerText::StudentSessionExpired,
        "Вы вышли: время входа истекло (два часа без дела или {0} ч с входа). Войдите снова с номером и "
        "кодом.",
        "You were signed out: the sign-in timed out (two idle hours, or {0} h since it). Sign in again with "
        "your number and code."},
    Entry{ServerText::TeacherSessionEnded,
          "Сеанс учителя закончился: сервер перезапущен или его токен сменился. "
          "Войдите снова с токеном из окна сервера.",
          "The teacher's session ended: the server was restarted or its token changed. "
          "Sign in again with the token from the server's window."},
    Entry{ServerText::TeacherSessionReplaced,
          "Сеанс учителя закончился: {0}-й вход учителя закрыл самый старый, этот. "
          "Войдите снова с токеном из окна сервера.",
          "The teacher's session ended: the teacher's sign-in number {0} ended the oldest, this one. "
          "Sign in again with the token from the server's window."},
    Entry{ServerText::TeacherSessionExpired,
          "Сеанс учителя закончился: время входа истекло (два часа без дела или {0} ч с входа). "
          "Войдите снова с токеном из окна сервера.",
          "The teacher's session ended: the sign-in timed out (two idle hours, or {0} h since it). "
          "Sign in again with the token from the server's window."},
    Entry{ServerText::HeldHeading, "Верный пароль, задержанный лимитом",
          "The right password, held back by the limit"},
    Entry{ServerText::HeldExplained,
          "Ученик ввёл верный пароль, когда ждал после неверных попыток: он не засчитан (лимит не говорит, "
          "верен ли пароль), ученику надо сдать его снова.",
          "The student typed the right password while waiting after wrong ones: it is not counted (the limit "
          "does not tell whether a password is right); the student must hand it in again."},
    Entry{ServerText::PrintSlip, "Листок с кодом", "Code slip"},
    Entry{ServerText::ReportHeading, "Сдать отчёт", "Hand in the report"},
    Entry{ServerText::ReportFilesLabel,
          "Файлы отчёта (до {0} {0:файла|файлов|файлов}, каждый до {1} МБ: {2})",
          "The report's files (up to {0} {0:file|files}, each up to {1} MB: {2})"},
    Entry{ServerText::ReportTextLabel, "Пояснение (необязательно)", "A note (optional)"},
    Entry{ServerText::ReportSend, "Сдать", "Hand in"},
    Entry{ServerText::ReportNewReplaces, "Новая сдача заменяет текущую; прежние сохраняются.",
          "A new hand-in replaces the current one; the earlier ones are kept."},
    Entry{ServerText::ReportsHeading, "Отчёты", "Reports"},
    Entry{ServerText::ReportsNone, "отчёт не сдан", "no report handed in"},
    Entry{ServerText::ReportCurrent, "текущий", "current"},
    Entry{ServerText::ReportEarlier, "прежний", "earlier"},
    Entry{ServerText::ReportStateNone, "нет", "none"},
    Entry{ServerText::ReportStateHandedIn, "сдан", "handed in"},
    Entry{ServerText::ReportStateLate, "после срока", "late"},
    Entry{ServerText::ReportStateAccepted, "принят", "accepted"},
    Entry{ServerText::ReportStateReturned, "на доработку", "returned for rework"},
    Entry{ServerText::ReportComment, "Комментарий преподавателя: {0}", "The teacher's comment: {0}"},
    Entry{ServerText::ReportSize, "{0} КБ", "{0} KB"},
    Entry{ServerText::ReportHandedIn, "Отчёт сдан: {0} {0:файл|файла|файлов}",
          "The report is handed in: {0} {0:file|files}"},
    Entry{ServerText::ReportTooLarge, "Файл больше {0} МБ: ничего не сохранено",
          "A file is over {0} MB: nothing was kept"},
    Entry{ServerText::ReportBadType,
          "Файл не того типа (тип узнаётся по содержимому, не по имени; можно {0}): ничего не сохранено",
          "A file is of a type not taken (the type is told by its content, not its name; taken: {0}): "
          "nothing was kept"},
    Entry{ServerText::ReportMacros,
          "Документ с макросами не принимается: макрос может запустить программу у преподавателя. "
          "Сохраните его без макросов (.docx, .odt) или в PDF: ничего не сохранено",
          "A document with macros is not taken: a macro can run a program on the teacher's computer. "
          "Save it without macros (.docx, .odt) or as PDF: nothing was kept"},
    Entry{ServerText::ReportUnchecked,
          "Документ слишком велик по числу частей, чтобы его проверить (так бывает с испорченными "
          "файлами). Сохраните его заново или в PDF: ничего не сохранено",
          "A document has too many parts to be checked (as a broken file may). Save it again or as PDF: "
          "nothing was kept"},
    Entry{ServerText::ReportTooManyFiles,
          "Не больше {0} {0:файла|файлов|файлов} за одну сдачу: ничего не сохранено",
          "At most {0} {0:file|files} a hand-in: nothing was kept"},
    Entry{ServerText::ReportNoFile, "Выберите файл отчёта", "Choose the report's file"},
    Entry{ServerText::ReportWriteFailed,
          "Сервер не смог записать файл (диск полон?): ничего не сохранено; скажите преподавателю",
          "The server could not write the file (a full disk?): nothing was kept; tell the teacher"},
    Entry{ServerText::ReportNotWritten,
          "отчёт {0} не записан в «{1}»; освободите место на диске или проверьте права на папку",
          "the report of {0} could not be written to \"{1}\"; free some disk space or check the folder's "
          "permissions"},
    Entry{ServerText::BackupHolds,
          "в копии: база, набор ({0} {0:файл|файла|файлов}), отчёты ({1} {1:файл|файла|файлов}), токен: {2}",
          "it holds the database, the set ({0} {0:file|files}), the reports ({1} {1:file|files}), the token: "
          "{2}"},
    Entry{ServerText::BackupNotWritten, "копия {0} не записана: {1}", "the backup {0} is not written: {1}"},
    Entry{ServerText::RestoreNotWhole, "{0} — не целая копия ({1}): ничего не восстановлено",
          "{0} is not a whole backup ({1}): nothing was restored"},
    Entry{ServerText::RestoreWouldOverwrite,
          "{0} уже есть: восстановление ничего не пишет поверх; укажите пустую папку",
          "{0} exists already: a restore writes over nothing; name an empty folder"},
    Entry{ServerText::RestoreDone,
          "{0} проверена и восстановлена в {1}: набор {2} рядом со своей базой и отчётами, токен: {3}\n"
          "запуск: {4}",
          "{0} is checked and restored into {1}: the set {2} beside its database and reports, the token: "
          "{3}\nstart it with: {4}"},
    Entry{ServerText::ReportMalformed,
          "Отправка оборвалась или пришла испорченной: ничего не сохранено; отправьте ещё раз",
          "The upload was cut or came broken: nothing was kept; send it again"},
    Entry{ServerText::ReportQuotaFull,
          "Место для отчётов на сервере кончилось: ничего не сохранено; скажите преподавателю",
          "The server's room for reports is used up: nothing was kept; tell the teacher"},
    Entry{ServerText::ReportUnfinished,
          "Ещё не дошли отчёты, отправленные вами или с этого компьютера: подождите {0} с, пока они "
          "дойдут, и отправьте снова; ничего не сохранено",
          "Reports sent by you or from this computer are still on their way: wait {0} s for them to "
          "arrive and send again; nothing was kept"},
    Entry{ServerText::ReportUploadsAtOnce,
          "Ваш отчёт уже отправляется {0} {0:раз|раза|раз} одновременно: дождитесь конца этих отправок и "
          "отправьте ещё раз; ничего не сохранено",
          "Your report is being sent {0} {0:time|times} at once already: wait until those end, then send "
          "again; nothing was kept"},
    Entry{ServerText::ReportUploadsFromAddress,
          "С этого адреса уже отправляются {0} {0:отчёт|отчёта|отчётов} одновременно: подождите немного и "
          "отправьте ещё раз; ничего не сохранено",
          "{0} {0:report is|reports are} being sent from this address at once already: wait a little, then "
          "send again; nothing was kept"},
    Entry{ServerText::ReportDownloadsAtOnce,
          "Ваши файлы уже скачиваются {0} {0:раз|раза|раз} одновременно: дождитесь конца этих скачиваний",
          "Your files are being downloaded {0} {0:time|times} at once already: wait until those end"},
    Entry{ServerText::ReportDownloadsFromAddress,
          "С этого адреса уже скачиваются {0} {0:файл|файла|файлов} отчётов одновременно: подождите немного",
          "{0} {0:file|files} of reports {0:is|are} being downloaded from this address at once already: "
          "wait a little"},
    Entry{ServerText::ReportShareFull,
          "Сдача не помещается в ваше место для отчётов ({0} МБ, занято {1} МБ): ничего не сохранено. "
          "Отзовите прежнюю сдачу, ещё не проверенную (кнопка «Отозвать» под ней), или попросите "
          "преподавателя",
          "The hand-in does not fit in your room for reports ({0} MB, {1} MB taken): nothing was kept. "
          "Withdraw an earlier hand-in not yet reviewed (the Withdraw button below it), or ask the teacher"},
    Entry{ServerText::ReportShareUsed, "Ваши отчёты занимают {0} МБ из {1} МБ вашего места",
          "Your reports take {0} MB of your {1} MB"},
    Entry{ServerText::ReportWithdraw, "Отозвать", "Withdraw"},
    Entry{ServerText::ReportWithdrawReviewed, "Эту сдачу преподаватель уже проверил: отозвать её нельзя",
          "The teacher has reviewed this hand-in already: it cannot be withdrawn"},
    Entry{ServerText::ReportsClosed, "Отчёт сдаётся после того, как пароль найден",
          "The report is handed in once the password is found"},
    Entry{ServerText::ColumnReport, "отчёт", "report"},
    Entry{ServerText::ColumnReportAt, "Когда сдан отчёт", "Report handed in at"},
    Entry{ServerText::TileReport, "отчёт: {0}", "report: {0}"},
    Entry{ServerText::ReportsHeld,
          "{0} держит запущенный сервер: скачайте отчёты на его странице учителя («Скачать все отчёты») "
          "или остановите его (Ctrl+C)",
          "a running server holds {0}: download the reports from its teacher's page («Скачать все отчёты») "
          "or stop it (Ctrl+C)"},
    Entry{ServerText::ReportsNotWritten, "отчёты не записаны, ничего не оставлено: {0}",
          "the reports are not written, nothing is left: {0}"},
    Entry{ServerText::ReportsWrittenTo, "отчёты ({0} файлов): {1}", "reports ({0} files): {1}"},
    Entry{ServerText::ReportsCount, "отчёты: {0} из {1}", "reports: {0} of {1}"},
    Entry{ServerText::ReportAccept, "Принять", "Accept"},
    Entry{ServerText::ReportReturn, "Вернуть на доработку", "Return for rework"},
    Entry{ServerText::ReportCommentLabel, "Комментарий", "Comment"},
    Entry{ServerText::ReportReviewed, "Отзыв сохранён", "The review is saved"},
    Entry{ServerText::ReportTypesWants,
          "--report-types: «{0}» — не список типов из pdf,docx,odt,txt,md,png,jpeg",
          "--report-types: \"{0}\" is no list of types of pdf,docx,odt,txt,md,png,jpeg"},
    Entry{ServerText::ReportsFolderIs, "отчёты: \"{0}\"", "reports: \"{0}\""},
    Entry{ServerText::ReportsEarlierFolder, "прежние", "earlier"},
    Entry{ServerText::ReportsZipLink, "Скачать все отчёты", "Download every report"},
    Entry{ServerText::ReportsZipsAtOnce,
          "Все отчёты уже скачиваются: не больше одного раза на сеанс и {0} сразу; дождитесь конца "
          "скачивания и повторите через {1} с",
          "Every report is being downloaded already: at most once a session and {0} at once; wait until "
          "a download ends and try again in {1} s"},
    Entry{ServerText::ReportsZipCut, "скачивание всех отчётов оборвано: {0}",
          "the download of every report was cut short: {0}"},
    Entry{ServerText::TermBackupLink, "Скачать резервную копию семестра", "Download the term's backup"},
    Entry{ServerText::TermBackupHolds,
          "База, набор с ключом и программами, все отчёты и суммы SHA-256: восстанавливается командой "
          "tamrel-class restore. Файла токена в ней нет: он ваш секрет, а файл можно переслать",
          "The database, the set with its key and programs, every report and their SHA-256 sums: "
          "tamrel-class restore brings it back. The token file is not in it: it is your own secret, and "
          "a file can be forwarded"},
    Entry{ServerText::TermBackupAtOnce,
          "Резервная копия семестра уже готовится или скачивается: одна сразу на сервер; дождитесь конца "
          "скачивания и повторите через {0} с",
          "The term's backup is being made or downloaded already: one at a time on the server; wait until "
          "the download ends and try again in {0} s"},
});

// Ties the table to the enum at compile time by comparing the number of entries with the numeric
// value of Count. With the enum's default numbering and Count after the texts, a new ServerText
// added without an Entry leaves TEXTS one short, and the build stops here instead of a lookup
// failing at run time. An Entry removed while its enumerator stays stops it in the same way. The
// comparison is of numbers, so give each enumerator exactly one entry when adding or merging
// texts.
static_assert(TEXTS.size() == static_cast<std::size_t>(ServerText::Count), "every text has an entry");

}  // namespace

// The wording comes back as a template. A mark such as {0} stands for an argument by its number,
// not its place, so a translation may reorder them: BackupNoServer uses {0}, {1}, {2} in Russian
// but {0}, {2}, {1} in English. Keep the numbers' meaning the same in both languages when editing.
// A mark with a list, as in {0:файл|файла|файлов}, holds the word forms that go with that number:
// three in Russian (1 файл, 2 файла, 5 файлов), two in English (1 file, 2 files).
const Wording& WordingOf(ServerText text)
{
    // TEXTS has internal linkage, so code in other source files gets at its entries through this
    // call and not by naming the table. It also has static storage: an entry lives as long as the
    // program, which is what lets a reference to a wording be returned instead of a copy. Building
    // the table inside the function as an ordinary local would leave such a reference dangling.
    return WordingIn(TEXTS, text);
}
