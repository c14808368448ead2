/*
 * Matches configured type names and leading file bytes against small fixed tables, and makes a
 * client's file name fit for display, for Windows and for a download header. The functions share
 * no changing state. ReportFileName does its cleaning in a fixed order, since later steps rely on
 * earlier ones; AttachmentOf then only encodes a name and does not shorten or rename it.
 */
#include "reports.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "class-set/core/text.h"

namespace {

constexpr std::size_t MAX_NAME_BYTES = 120;

struct TypeName {
    const char* name;
    ReportType type;  // cppcheck-suppress unusedStructMember ; read through find_if
};
// Several names may map to one type, so "txt,md" yields Text once.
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
// The longest entry is PNG's 8 bytes, so SIGNATURE_BYTES must grow with any longer one.
constexpr std::array<Magic, 4> MAGICS = {{{"%PDF-", Signature::Pdf},
                                          {"PK\x03\x04", Signature::Zip},
                                          {"\x89PNG\r\n\x1a\n", Signature::Png},
                                          {"\xFF\xD8\xFF", Signature::Jpeg}}};

// Characters no Windows file name may hold: a report's name becomes one in
// the teacher's zip and in the offline folders.
constexpr std::string_view WINDOWS_FORBIDDEN = "<>:\"|?*";
// Names that Windows takes for a device whatever their extension.
constexpr std::array<std::string_view, 22> DEVICE_NAMES = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

// Only the part before the first dot counts, in any case: "CON.tar.pdf" gives "con" and matches.
bool IsDeviceName(std::string_view name)
{
    const std::string stem = FoldCase(TrimSpaces(name.substr(0, name.find('.'))));
    return std::find(DEVICE_NAMES.begin(), DEVICE_NAMES.end(), stem) != DEVICE_NAMES.end();
}

// Leaves out the quote and backslash, which would end or escape a quoted filename, and the percent
// sign, which starts an escape in filename*.
bool IsPlainAscii(char c)
{
    return c > 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%' && c != ';';
}

}  // namespace

// Keeps the order of first appearance. An empty name between commas is refused like an unknown
// one, but a trailing comma passes, because nothing is left to loop over.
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
    // Indexed by the enum's value, so the order must follow ReportType.
    static constexpr std::array<const char*, 6> NAMES = {"pdf", "docx", "odt", "txt", "png", "jpeg"};
    return NAMES.at(static_cast<std::size_t>(type));
}

Signature SignatureOf(std::string_view first)
{
    const auto found = std::find_if(MAGICS.begin(), MAGICS.end(),
                                    [first](const Magic& magic) { return first.starts_with(magic.bytes); });
    return found == MAGICS.end() ? Signature::None : found->signature;
}

std::string ReportFileName(std::string_view sent)
{
    // Either slash separates, whatever system the client runs: "C:\work\a.pdf" becomes "a.pdf".
    const auto slash = sent.find_last_of("/\\");
    std::string name = WithoutInvisible(slash == std::string_view::npos ? sent : sent.substr(slash + 1));
    std::replace_if(
        name.begin(), name.end(), [](char c) { return WINDOWS_FORBIDDEN.find(c) != std::string_view::npos; },
        '_');
    // A name of only dots and spaces finds npos, which min turns into erasing it whole. This comes
    // before the device check so that ".con" is caught as "con".
    name.erase(0, std::min(name.find_first_not_of(". "), name.size()));
    if (IsDeviceName(name)) {
        name = "_" + name;
    }
    // Cut after the underscore is added, so that the limit covers it too.
    name = CutText(name, MAX_NAME_BYTES);
    if (name.size() > MAX_NAME_BYTES) {
        name.resize(name.size() - std::string_view(CUT_MARK).size());
    }
    // Windows drops trailing dots and spaces; trimming comes last because the cut may leave new
    // ones at the end.
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) {
        name.pop_back();
    }
    return name.empty() ? std::string("report") : name;
}

std::string AttachmentOf(std::string_view name)
{
    std::string ascii;
    std::string encoded;
    for (const char c : name) {
        // Works byte by byte: a two-byte letter such as "Щ" becomes "__" here and "%D0%A9" in the
        // encoded form.
        ascii += IsPlainAscii(c) || c == ' ' ? c : '_';
        // The apostrophe delimits the charset and language in filename*, so inside the name it
        // must be escaped.
        if (IsPlainAscii(c) && c != '\'' && c != '*') {
            encoded += c;
        } else {
            // Room for the percent sign, two digits and the terminator; the unsigned cast keeps a
            // negative char from widening to eight digits.
            std::array<char, 4> hex{};
            (void)std::snprintf(hex.data(), hex.size(), "%%%02X", static_cast<unsigned char>(c));
            encoded += hex.data();
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}
