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
// A hand-in's note, at most.
inline constexpr std::size_t MAX_REPORT_TEXT_BYTES = 8192;
// The teacher's zips of every report sent at once, at most, and one a
// session; past them, the answer says to try again in so many seconds.
inline constexpr std::size_t REPORTS_ZIPS_AT_ONCE = 2;
inline constexpr std::int64_t REPORTS_ZIP_RETRY_SECONDS = 30;
// Besides the files, a multipart body's own bytes: the boundaries, the
// parts' heads, the form's token and note.
inline constexpr std::size_t REPORT_FORM_BYTES = std::size_t{64} * 1024;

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

// A file's name as the student's page and the download show it: the last
// part of any path, without control, direction or invisible characters,
// bytes that are no UTF-8 and leading dots, at most 120 bytes; "report"
// where nothing is left. A name Windows refuses (its forbidden characters,
// a device's name such as CON.pdf) is made one it takes.
std::string ReportFileName(std::string_view sent);

// Content-Disposition of a download: an attachment, named by RFC 6266's
// filename* and, for older clients, an ASCII filename beside it.
std::string AttachmentOf(std::string_view name);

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
