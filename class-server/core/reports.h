// The students' reports: the types a report may be, known by its bytes and
// never by its name; the name a client gave, cleaned for display; and how
// a download names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The hand-ins of a student that a page shows, newest first.
inline constexpr std::size_t REPORTS_SHOWN = 20;
// A hand-in's files, at most.
inline constexpr std::size_t MAX_REPORT_FILES = 5;
// A student's share of the reports' room, by default, is at least this
// many files of the largest size.
inline constexpr std::size_t REPORT_SHARE_FLOOR_FILES = 3;
// A hand-in's note, at most.
inline constexpr std::size_t MAX_REPORT_TEXT_BYTES = 8192;
// The teacher's zips of every report sent at once, at most, and one a
// session; past them, the answer says to try again in so many seconds.
inline constexpr std::size_t REPORTS_ZIPS_AT_ONCE = 2;
inline constexpr std::int64_t REPORTS_ZIP_RETRY_SECONDS = 30;
// The teacher's backup of the term, one at a time on the server: each reads
// the whole term from the disk.
inline constexpr std::int64_t TERM_BACKUP_RETRY_SECONDS = 30;
// Besides the files, a multipart body's own bytes: the boundaries, the
// parts' heads, the form's token and note.
inline constexpr std::size_t REPORT_FORM_BYTES = std::size_t{64} * 1024;
// The bytes that hand-ins still coming may hold at once, in whole bodies of
// a hand-in (its files at their largest and the form): of one student, and
// of one client (an address, which a class behind it may share); a hand-in
// past either is refused before its body is read, to be sent again after
// so many seconds.
inline constexpr std::int64_t UNFINISHED_BODIES_PER_STUDENT = 2;
inline constexpr std::int64_t UNFINISHED_BODIES_PER_CLIENT = 10;
inline constexpr std::int64_t UNFINISHED_RETRY_SECONDS = 10;
// Uploads of reports under way at once, and downloads of report files:
// of one signed-in student, and of one client (a room behind one address
// shares its bound). Each holds a descriptor besides its connection.
inline constexpr int REPORT_UPLOADS_PER_STUDENT = 4;
inline constexpr int REPORT_UPLOADS_PER_CLIENT = 16;
inline constexpr int REPORT_DOWNLOADS_PER_STUDENT = 4;
inline constexpr int REPORT_DOWNLOADS_PER_CLIENT = 16;
// The wait that one refused for those bounds is told.
inline constexpr int REPORTS_AT_ONCE_WAIT_SECONDS = 10;

enum class ReportType { Pdf, Docx, Odt, Text, Png, Jpeg };

// "pdf,docx,odt,txt,md,png,jpeg" (the default): txt and md are both text;
// none where a name is unknown.
std::optional<std::vector<ReportType>> ReportTypesOf(std::string_view names);
inline constexpr const char* DEFAULT_REPORT_TYPES = "pdf,docx,odt,txt,md,png,jpeg";
const char* ReportTypeName(ReportType type);

// What a file's first bytes say it is: a zip may be a DOCX or an ODT,
// which only its parts tell (ReportZip); none for anything else, text
// included, which is told by all its bytes.
enum class Signature { None, Pdf, Zip, Png, Jpeg };
inline constexpr std::size_t SIGNATURE_BYTES = 8;
Signature SignatureOf(std::string_view first);

// A name as Windows takes it for a file or a folder: the last part of any
// path, without control, direction or invisible characters, bytes that are
// no UTF-8 and leading dots, in Unicode's composed form (NFC: one name, one
// spelling), at most 120 bytes, cut first and made safe after: its
// forbidden characters become "_", trailing dots and spaces go, and a
// device's name (CON, COM1, COM¹, CONIN$, … before the first dot, in any
// case) gets a leading "_"; "report" where nothing is left.
std::string WindowsName(std::string_view sent);

// A report file's name as the student's page, the download, the teacher's
// zip and the offline folders show it: WindowsName of what the client sent,
// ending in the extension of the type its bytes are. A name ending in
// another (run.js, a text) keeps it before the type's: run.js.txt opens as
// the text it is. The stem is cut to leave the extension its room.
std::string ReportFileName(std::string_view sent, ReportType type);

// The key under which Windows or macOS take two names for one: full case
// folding of every script and the composed form (É.pdf, é.pdf and
// e+U+0301.pdf are one).
std::string NameKey(std::string_view name);

// Content-Disposition of a download: an attachment, named by RFC 6266's
// filename* and, for older clients, an ASCII filename beside it.
std::string AttachmentOf(std::string_view name);

// A document is a zip: before any library reads its directory, the records
// at its end (in its last ZIP_TAIL_BYTES) say how large that directory is.
// A document of more entries or directory bytes than these, or one that
// needs zip64, is refused before it is opened: a directory of 225,000
// entries takes libzip 0.4 s and 70 MB to read.
inline constexpr std::size_t ZIP_TAIL_BYTES = 22 + 65535;
inline constexpr std::size_t MAX_DOCUMENT_ENTRIES = 5000;
inline constexpr std::size_t MAX_DOCUMENT_DIRECTORY_BYTES = std::size_t{1024} * 1024;
// Whether every end record that `tail` (a zip's last bytes) holds claims a
// directory within those bounds (true where it holds none: then no library
// opens it).
bool ZipDirectoryIsBounded(std::string_view tail);
// A document's [Content_Types].xml is read up to this many bytes; a larger
// one is refused as too large to check.
inline constexpr std::size_t MAX_CONTENT_TYPES_BYTES = std::size_t{64} * 1024;
// Whether a document's part can hold a program: a DOCX's vbaProject.bin (in
// any folder, in any case: OOXML's names tell no case), an ODT's Basic/
// and Scripts/ folders.
bool IsMacroPart(std::string_view entry);
// Whether a DOCX's [Content_Types].xml names a macro-enabled document.
bool NamesMacros(std::string_view contentTypes);

// A report's state as the teacher sets it.
enum class ReportStatus { HandedIn = 0, Accepted = 1, Returned = 2 };

struct ReportFile {
    std::int64_t id = 0;
    std::string name;  // as shown
    std::int64_t bytes = 0;
    std::string type;  // "pdf", as found by content
};

// One hand-in of a report: its files and text, and the teacher's review.
struct Report {
    std::int64_t id = 0;
    std::int64_t at = 0;
    bool late = false;
    std::string text;
    ReportStatus status = ReportStatus::HandedIn;
    std::string comment;
    std::vector<ReportFile> files;
};
