/*
 * Decides what a handed-in report is and what its file may be called. A list of type names becomes
 * report types, a file's first bytes become a signature, and a zip's tail and entry names are
 * checked for size and macros. Both naming functions take the same path: CleanedName strips the
 * path and bad characters, then SafeName cuts the rest to length and keeps it off device names.
 * AttachmentOf then writes a name into a download header. No state is kept between calls.
 */
#include "reports.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "class-set/core/text.h"

namespace {

// Counted in UTF-8 bytes with the extension included, so a name in Cyrillic, two bytes a letter,
// gets about 60 letters.
constexpr std::size_t MAX_NAME_BYTES = 120;

struct TypeName {
    const char* name;
    ReportType type;  // cppcheck-suppress unusedStructMember ; read through find_if
};
// In lower case, because ReportTypesOf folds a name before it looks here. Two names may share a
// type, as txt and md do.
constexpr std::array<TypeName, 8> TYPE_NAMES = {{{"pdf", ReportType::Pdf},
                                                 {"docx", ReportType::Docx},
                                                 {"odt", ReportType::Odt},
                                                 {"txt", ReportType::Text},
                                                 {"md", ReportType::Text},
                                                 {"png", ReportType::Png},
                                                 {"jpeg", ReportType::Jpeg},
                                                 {"jpg", ReportType::Jpeg}}};

struct Magic {
    std::string_view bytes;
    Signature signature;  // cppcheck-suppress unusedStructMember ; read through find_if
};
// A zip signature does not tell docx from odt, since both are zip archives.
constexpr std::array<Magic, 4> MAGICS = {{{"%PDF-", Signature::Pdf},
                                          {"PK\x03\x04", Signature::Zip},
                                          {"\x89PNG\r\n\x1a\n", Signature::Png},
                                          {"\xFF\xD8\xFF", Signature::Jpeg}}};

// Characters no Windows file name may hold: a report's name becomes one in
// the teacher's zip and in the offline folders.
constexpr std::string_view WINDOWS_FORBIDDEN = "<>:\"|?*";
// Names that Windows takes for a device whatever their extension: these,
// and COM or LPT with one digit, superscripts included.
constexpr std::array<std::string_view, 6> DEVICE_NAMES = {"con", "prn", "aux", "nul", "conin$", "conout$"};
constexpr std::array<std::string_view, 2> NUMBERED_DEVICES = {"com", "lpt"};
// Compared as strings, not single chars: a superscript takes two bytes in UTF-8, and NameKey does
// not turn it into a plain digit.
constexpr std::array<std::string_view, 13> DEVICE_DIGITS = {"0", "1", "2", "3", "4", "5", "6",
                                                            "7", "8", "9", "¹", "²", "³"};

// The extensions a type's file may end in, the first the one it is given.
using Extensions = std::array<std::string_view, 2>;
struct TypeExtensions {
    ReportType type;
    Extensions extensions;  // cppcheck-suppress unusedStructMember ; read through find_if
};
// ReportFileName uses the row it finds without a check, so each type needs one. Where a type has a
// single extension the second stays empty, and the search there must skip it, as every name ends
// in an empty string.
constexpr std::array<TypeExtensions, 6> EXTENSIONS = {{{ReportType::Pdf, {".pdf"}},
                                                       {ReportType::Docx, {".docx"}},
                                                       {ReportType::Odt, {".odt"}},
                                                       {ReportType::Text, {".txt"}},
                                                       {ReportType::Png, {".png"}},
                                                       {ReportType::Jpeg, {".jpg", ".jpeg"}}}};

// The zip's end of central directory record, and the zip64 locator that
// would stand before it.
constexpr std::string_view END_RECORD = "PK\5\6";
constexpr std::size_t END_RECORD_BYTES = 22;
constexpr std::string_view ZIP64_LOCATOR = "PK\6\7";
// The locator ends where the end record starts, so it is looked for exactly this far before it.
constexpr std::size_t ZIP64_LOCATOR_BYTES = 20;
constexpr std::array<std::string_view, 2> MACRO_FOLDERS = {"basic/", "scripts/"};
constexpr std::string_view MACRO_PROJECT = "vbaproject.bin";

// Only the part before the first dot counts: "COM1.tar.gz" gives "com1", split into "com" and "1",
// and is a device. "com10" leaves "10", which is no listed digit, and is not.
bool IsDeviceName(std::string_view name)
{
    const std::string stem = NameKey(TrimSpaces(name.substr(0, name.find('.'))));
    if (std::find(DEVICE_NAMES.begin(), DEVICE_NAMES.end(), stem) != DEVICE_NAMES.end()) {
        return true;
    }
    const std::string_view prefix = std::string_view(stem).substr(0, 3);
    const std::string_view digit = std::string_view(stem).substr(prefix.size());
    return std::find(NUMBERED_DEVICES.begin(), NUMBERED_DEVICES.end(), prefix) != NUMBERED_DEVICES.end() &&
        std::find(DEVICE_DIGITS.begin(), DEVICE_DIGITS.end(), digit) != DEVICE_DIGITS.end();
}

// Unicode's composed form, its case folded where `fold`.
std::string Normalized(std::string_view utf8, bool fold)
{
    utf8proc_uint8_t* mapped = nullptr;
    const int options = UTF8PROC_STABLE | UTF8PROC_COMPOSE | (fold ? UTF8PROC_CASEFOLD : 0);
    const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                                                 static_cast<utf8proc_ssize_t>(utf8.size()), &mapped,
                                                 static_cast<utf8proc_option_t>(options));
    // Text that utf8proc refuses, such as broken UTF-8, comes back unchanged. The result is copied
    // before the free, since the library allocates the buffer and leaves it to the caller.
    std::string out = length < 0
        ? std::string(utf8)
        : std::string(reinterpret_cast<char*>(mapped), static_cast<std::size_t>(length));
    std::free(mapped);
    return out;
}

void TrimTrailingDotsAndSpaces(std::string& name)
{
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) {
        name.pop_back();
    }
}

// `stem` + `extension` as Windows takes it: cut, then made safe.
std::string SafeName(std::string stem, std::string_view extension)
{
    // Windows drops the dots and spaces that end a name, or its stem.
    TrimTrailingDotsAndSpaces(stem);
    // The extension must be shorter than the limit, or this unsigned subtraction wraps. ".docx"
    // leaves 115 bytes for the stem.
    const std::size_t room = MAX_NAME_BYTES - extension.size();
    if (stem.size() > room) {
        stem = CutText(stem, room);
        stem.resize(stem.size() - std::string_view(CUT_MARK).size());
        // The cut may have laid bare a new dot or space at the end.
        TrimTrailingDotsAndSpaces(stem);
    }
    if (stem.empty()) {
        stem = "report";
    }
    std::string name = stem + std::string(extension);
    // Tested on the finished name, as an extension does not stop "con.pdf" from being a device; it
    // becomes "_con.pdf".
    return IsDeviceName(name) ? "_" + name : name;
}

// The last part of a path, cleaned of what Windows refuses but its end.
std::string CleanedName(std::string_view sent)
{
    // Either slash ends a folder, whatever system sent the name: "C:\work\a.pdf" gives "a.pdf". A
    // name that ends in a slash gives an empty one, which SafeName calls "report".
    const auto slash = sent.find_last_of("/\\");
    std::string name =
        Normalized(WithoutInvisible(slash == std::string_view::npos ? sent : sent.substr(slash + 1)), false);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return WINDOWS_FORBIDDEN.find(c) != std::string_view::npos; },
        '_');
    // A name of dots and spaces alone finds nothing, and the minimum then erases it whole.
    name.erase(0, std::min(name.find_first_not_of(". "), name.size()));
    TrimTrailingDotsAndSpaces(name);
    return name;
}

// Changes no byte but A to Z and keeps the length, so ReportFileName can use a length matched in
// the lowered copy to cut the original.
std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

// The caller makes sure that `at` + `count` lies within `bytes`, and `count` is at most 4. The
// bytes 34 12 give 0x1234: the last is read first and shifted up. The cast stops a byte above 0x7F
// from being sign-extended.
std::uint32_t LittleEndian(std::string_view bytes, std::size_t at, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) {
        value = (value << 8U) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

bool IsPlainAscii(char c)
{
    return c > 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%' && c != ';';
}

}  // namespace

// Types keep the order of their first mention, without repeats: "jpg, pdf, jpeg" gives Jpeg, Pdf.
// One unknown name refuses the whole list, and so does an empty one between commas; a comma at the
// very end is let pass.
std::optional<std::vector<ReportType>> ReportTypesOf(std::string_view names)
{
    std::vector<ReportType> types;
    while (!names.empty()) {
        const auto comma = names.find(',');
        const std::string name = FoldCase(TrimSpaces(names.substr(0, comma)));
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        const auto found = std::find_if(TYPE_NAMES.begin(), TYPE_NAMES.end(),
                                        [&name](const TypeName& known) { return name == known.name; });
        if (found == TYPE_NAMES.end()) {
            return std::nullopt;
        }
        if (std::find(types.begin(), types.end(), found->type) == types.end()) {
            types.push_back(found->type);
        }
    }
    if (types.empty()) {
        return std::nullopt;
    }
    return types;
}

const char* ReportTypeName(ReportType type)
{
    // In the order of ReportType's values, which index it; a value beyond the end throws.
    static constexpr std::array<const char*, 6> NAMES = {"pdf", "docx", "odt", "txt", "png", "jpeg"};
    return NAMES.at(static_cast<std::size_t>(type));
}

Signature SignatureOf(std::string_view first)
{
    const auto found = std::find_if(MAGICS.begin(), MAGICS.end(),
                                    [first](const Magic& magic) { return first.starts_with(magic.bytes); });
    return found == MAGICS.end() ? Signature::None : found->signature;
}

std::string WindowsName(std::string_view sent)
{
    // With no extension set apart, the whole name counts as the stem, so a cut for length takes
    // the extension too.
    return SafeName(CleanedName(sent), "");
}

// An extension that fits the type stays as typed, "Scan.JPEG" for a Jpeg; otherwise the type's
// first one is added after what is there, so "notes.md" as Text becomes "notes.md.txt".
std::string ReportFileName(std::string_view sent, ReportType type)
{
    std::string stem = CleanedName(sent);
    const auto& extensions =
        std::find_if(EXTENSIONS.begin(), EXTENSIONS.end(), [type](const TypeExtensions& known) {
            return known.type == type;
        })->extensions;
    const std::string lower = AsciiLower(stem);
    const auto own = std::find_if(extensions.begin(), extensions.end(), [&lower](std::string_view extension) {
        return !extension.empty() && lower.size() > extension.size() && lower.ends_with(extension);
    });
    const std::size_t kept = own == extensions.end() ? 0 : own->size();
    // Copied out before the next line cuts it off the stem.
    const std::string extension =
        kept == 0 ? std::string(extensions.front()) : stem.substr(stem.size() - kept);
    stem.resize(stem.size() - kept);
    return SafeName(std::move(stem), extension);
}

std::string NameKey(std::string_view name)
{
    return Normalized(name, true);
}

// Checks every end record signature in the tail, from the last back, because a zip's comment may
// hold the same bytes and readers may differ on which they take. One over the limits is enough for
// false; a tail with none gives true.
bool ZipDirectoryIsBounded(std::string_view tail)
{
    for (std::size_t at = tail.rfind(END_RECORD); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : tail.rfind(END_RECORD, at - 1)) {
        // Too near the end to be a whole record; this also keeps the reads below within the tail.
        if (tail.size() - at < END_RECORD_BYTES) {
            continue;
        }
        // The record's fields: entries on this disk at 8, entries in all at 10, the directory's
        // size in bytes at 12.
        const std::uint32_t onDisk = LittleEndian(tail, at + 8, 2);
        const std::uint32_t entries = LittleEndian(tail, at + 10, 2);
        const std::uint32_t bytes = LittleEndian(tail, at + 12, 4);
        const bool zip64 = at >= ZIP64_LOCATOR_BYTES &&
            tail.substr(at - ZIP64_LOCATOR_BYTES, ZIP64_LOCATOR.size()) == ZIP64_LOCATOR;
        if (zip64 || onDisk > MAX_DOCUMENT_ENTRIES || entries > MAX_DOCUMENT_ENTRIES ||
            bytes > MAX_DOCUMENT_DIRECTORY_BYTES) {
            return false;
        }
    }
    return true;
}

// The project file counts in any folder, as in "word/vbaProject.bin", but the macro folders only
// at the archive's root.
bool IsMacroPart(std::string_view entry)
{
    const std::string name = AsciiLower(entry);
    return name.ends_with(MACRO_PROJECT) ||
        std::any_of(MACRO_FOLDERS.begin(), MACRO_FOLDERS.end(),
                    [&name](std::string_view folder) { return name.starts_with(folder); });
}

bool NamesMacros(std::string_view contentTypes)
{
    return AsciiLower(contentTypes).find("macroenabled") != std::string::npos;
}

// Gives the name twice: a plain one for old clients, with "_" for each byte that is not allowed,
// and a percent-encoded UTF-8 one. "ё 1" becomes "__ 1" and "%D1%91%201".
std::string AttachmentOf(std::string_view name)
{
    std::string ascii;
    std::string encoded;
    for (const char c : name) {
        ascii += IsPlainAscii(c) || c == ' ' ? c : '_';
        // An apostrophe separates the parts of the encoded form and an asterisk is not allowed
        // bare in it, so both are encoded here though the quoted form keeps them.
        if (IsPlainAscii(c) && c != '\'' && c != '*') {
            encoded += c;
        } else {
            // Room for the percent sign, two digits and the closing zero.
            std::array<char, 4> hex{};
            (void)std::snprintf(hex.data(), hex.size(), "%%%02X", static_cast<unsigned char>(c));
            encoded += hex.data();
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}
