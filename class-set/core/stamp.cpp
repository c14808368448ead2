/*
 * Turns a template program into one student's copy by overwriting a few bytes at recorded offsets.
 * ReadStampLayout parses those offsets from text, CheckTemplate proves that they fit the template
 * at hand, and StampProgram writes the codes, the mask and a new checksum into a copy.
 * StampProgram tests nothing itself, so CheckTemplate has to pass first with the same program and
 * layout. PeChecksum serves both steps: it confirms the recorded checksum offset, then gives the
 * value for the changed copy.
 */
#include "stamp.h"

#include <charconv>
#include <map>
#include <sstream>

namespace {

constexpr std::string_view LAYOUT_FORMAT = "tamrel1-stamp 1";
constexpr std::size_t CODE_COUNT = 5;
constexpr std::size_t CODE_SIZE = 4;  // each code is a 32-bit little-endian integer

std::string Field(const std::map<std::string, std::string>& fields, const std::string& key,
                  const std::string& label)
{
    const auto found = fields.find(key);
    if (found == fields.end()) {
        throw InputError(label + ": ", Text::LayoutNoLine, {key});
    }
    return found->second;
}

// The whole value must be decimal digits: from_chars stops at the first other character, so "12x"
// fails the test on `end`, while an empty, signed or too large value fails through `error`.
std::size_t ParseOffset(const std::map<std::string, std::string>& fields, const std::string& key,
                        const std::string& label)
{
    const std::string text = Field(fields, key, label);
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw InputError(label + ": ", Text::LayoutNotNumber, {key, text});
    }
    return value;
}

std::string Codes(std::string_view password, int mask)
{
    std::string codes(CODE_COUNT * CODE_SIZE, '\0');
    for (std::size_t i = 0; i < CODE_COUNT; ++i) {
        // Only the low byte of each code is set and the other three stay zero, which makes it a
        // little-endian integer: 'A' (0x41) with mask 0x5A gives 1B 00 00 00. The password needs
        // at least five bytes, as the index is not checked.
        codes[i * CODE_SIZE] = static_cast<char>(static_cast<unsigned char>(password[i]) ^ mask);
    }
    return codes;
}

std::uint32_t ReadLittleEndian32(std::string_view bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Without the cast through unsigned char, a byte from 0x80 up could be sign-extended and
        // set the bits above its own.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    }
    return value;
}

void WriteLittleEndian32(std::string& bytes, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFFU);
    }
}

}  // namespace

// The sum of the file's 16-bit words with the carries folded back in, plus
// the file's length.
std::uint32_t PeChecksum(std::string_view program, std::size_t checksumOffset)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < program.size(); i += 2) {
        // The field's own bytes are left out, so the result is the same whatever the field holds.
        // The loop moves two bytes at a time, so the offset has to be even, which CheckTemplate
        // requires.
        if (i >= checksumOffset && i < checksumOffset + 4) {
            continue;
        }
        std::uint64_t word = static_cast<unsigned char>(program[i]);
        if (i + 1 < program.size()) {
            word |= static_cast<std::uint64_t>(static_cast<unsigned char>(program[i + 1])) << 8;
        }
        sum += word;
        // Folding at each step keeps the sum within 16 bits: 0xFFFF plus 2 is 0x10001, which
        // becomes 2.
        sum = (sum & 0xFFFFU) + (sum >> 16);
    }
    sum = (sum & 0xFFFFU) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + program.size());
}

StampLayout ReadStampLayout(std::string_view text, const std::string& label)
{
    std::istringstream lines{std::string(text)};
    std::string line;
    if (!std::getline(lines, line) || line != LAYOUT_FORMAT) {
        throw InputError(FilePlace(label, 1), Text::NotALayout, {std::string(LAYOUT_FORMAT)});
    }
    std::map<std::string, std::string> fields;
    while (std::getline(lines, line)) {
        // The key ends at the first space, so a value may contain spaces. A line without a space
        // is skipped, and the last of several lines with the same key wins.
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            fields[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    StampLayout layout;
    layout.version = Field(fields, "version", label);
    layout.arch = Field(fields, "arch", label);
    layout.sha256 = Field(fields, "sha256", label);
    layout.size = ParseOffset(fields, "size", label);
    layout.codesOffset = ParseOffset(fields, "codes", label);
    layout.maskOffset = ParseOffset(fields, "mask", label);
    layout.checksumOffset = ParseOffset(fields, "checksum", label);
    return layout;
}

void CheckTemplate(std::string_view program, std::string_view sha256, const StampLayout& layout,
                   std::string_view version, const std::string& label)
{
    // The version is compared first, so that a template of another version is reported as that and
    // not as a changed file.
    if (layout.version != version) {
        throw InputError(label + ": ", Text::TemplateVersion, {layout.version, std::string(version)});
    }
    if (program.size() != layout.size || sha256 != layout.sha256) {
        throw InputError(label + ": ", Text::TemplateChanged, {layout.version, layout.arch});
    }
    const std::size_t codesSize = CODE_COUNT * CODE_SIZE;
    // These bounds come before the reads below and cover the later writes: 20 bytes of codes, one
    // of mask, four of checksum.
    if (layout.codesOffset + codesSize > program.size() || layout.maskOffset >= program.size() ||
        layout.checksumOffset % 2 != 0 || layout.checksumOffset + 4 > program.size()) {
        throw InputError(label + ": ", Text::LayoutOutside);
    }
    const std::string_view codes = program.substr(layout.codesOffset, codesSize);
    const std::size_t first = program.find(codes);
    // The second search starts one byte after the first match, so that even an overlapping copy of
    // the codes is found.
    if (first != layout.codesOffset || program.find(codes, first + 1) != std::string_view::npos) {
        throw InputError(label + ": ", Text::CodesNotOnce);
    }
    if (PeChecksum(program, layout.checksumOffset) != ReadLittleEndian32(program, layout.checksumOffset)) {
        throw InputError(label + ": ", Text::ChecksumMisplaced);
    }
}

std::string StampProgram(std::string_view program, const StampLayout& layout, std::string_view password,
                         int mask)
{
    std::string stamped(program);
    stamped.replace(layout.codesOffset, CODE_COUNT * CODE_SIZE, Codes(password, mask));
    stamped[layout.maskOffset] = static_cast<char>(mask);
    // The checksum comes last because it covers the codes and the mask written above.
    WriteLittleEndian32(stamped, layout.checksumOffset, PeChecksum(stamped, layout.checksumOffset));
    return stamped;
}
