/*
 * Decodes spreadsheet text into UTF-8 and prepares UTF-8 for comparing, wrapping and showing.
 * DecodeSpreadsheetText and SpreadsheetEncoding choose the encoding by the same tests, one to
 * convert the bytes and the other to name the choice in messages, so a change to one needs the
 * same change in the other. VisibleText and WithoutInvisible both walk the text with Decode and
 * judge each character with Invisible; the first marks what the second drops. The functions share
 * no changing state and can be called in any order.
 */
#include "text.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

int Utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    // What is left cannot start a character: 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1
    // would only begin overlong forms, and a lead above 0xF4 would pass U+10FFFF.
    return 0;
}

}  // namespace

// Tells UTF-8 from Windows-1251 by the pattern of lead and continuation bytes. «Да» in
// Windows-1251 is C4 E0: C4 announces two bytes, but E0 is no continuation, so the answer is
// false. Empty and plain ASCII texts pass.
bool IsUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const int length = Utf8SequenceLength(static_cast<unsigned char>(bytes[i]));
        if (length == 0 || i + static_cast<std::size_t>(length) > bytes.size()) {
            return false;
        }
        for (int k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += static_cast<std::size_t>(length);
    }
    return true;
}

namespace {

constexpr std::string_view UTF16LE_BOM = "\xFF\xFE";
constexpr std::string_view UTF16BE_BOM = "\xFE\xFF";
constexpr char32_t REPLACEMENT = 0xFFFD;

// Each continuation byte carries six bits and the lead byte the rest: U+0416 becomes D0 96.
// Surrogates are not refused here, so the caller has to replace them first.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 after its mark, as Excel saves «Текст Юникод»; a unit that pairs
// with none, or an odd last byte, becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian)
{
    const auto unit = [&](std::size_t at) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t c = unit(i);
        // A high surrogate counts only with a low one right after it, and the bound is tested
        // before that unit is read. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
            unit(i + 2) < 0xE000) {
            AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
            // Skips the low half, which the loop would otherwise meet again as a lone surrogate.
            i += 2;
        } else {
            AppendUtf8(out, c >= 0xD800 && c < 0xE000 ? REPLACEMENT : c);
        }
    }
    if (i < bytes.size()) {
        AppendUtf8(out, REPLACEMENT);
    }
    return out;
}

}  // namespace

std::string DecodeSpreadsheetText(std::string_view bytes)
{
    if (bytes.starts_with(UTF16LE_BOM) || bytes.starts_with(UTF16BE_BOM)) {
        return Utf16ToUtf8(bytes.substr(2), bytes.starts_with(UTF16BE_BOM));
    }
    // The mark is taken off so that it does not remain as an unseen first character of the text.
    if (bytes.starts_with(UTF8_BOM)) {
        bytes.remove_prefix(UTF8_BOM.size());
    }
    // Windows-1251 has no mark of its own, so it is what remains when the bytes are not UTF-8.
    return IsUtf8(bytes) ? std::string(bytes) : Cp1251ToUtf8(bytes);
}

// The result points to a string literal, so the caller may keep it without owning it.
const char* SpreadsheetEncoding(std::string_view bytes)
{
    if (bytes.starts_with(UTF16LE_BOM)) {
        return "UTF-16 LE";
    }
    if (bytes.starts_with(UTF16BE_BOM)) {
        return "UTF-16 BE";
    }
    return IsUtf8(bytes.starts_with(UTF8_BOM) ? bytes.substr(UTF8_BOM.size()) : bytes) ? "UTF-8"
                                                                                       : "Windows-1251";
}

std::string HexOf(std::string_view bytes)
{
    static constexpr std::string_view HEX = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // As a plain char, a byte from 0x80 up could be negative and index outside HEX.
        const auto byte = static_cast<unsigned char>(c);
        hex += HEX[byte >> 4];
        hex += HEX[byte & 0xFU];
    }
    return hex;
}

// Only spaces and tabs go; line breaks at the ends stay. A text of nothing else gives an empty
// string.
std::string TrimSpaces(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Lowers Latin A to Z and the Russian capitals and copies other bytes as they are, so the result
// has as many bytes as the input.
std::string FoldCase(std::string_view utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0U;
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + ('a' - 'A'));
        } else if (c == 0xD0 && next >= 0x90 && next <= 0x9F) {  // А..П
            out += "\xD0";
            out += static_cast<char>(next + 0x20);
            ++i;
        } else if (c == 0xD0 && next >= 0xA0 && next <= 0xAF) {  // Р..Я
            // The small letters from р on lie under the lead byte D1, so both bytes change: Я, D0
            // AF, becomes D1 8F.
            out += "\xD1";
            out += static_cast<char>(next - 0x20);
            ++i;
        } else if (c == 0xD0 && next == 0x81) {  // Ё
            // Ё lies outside the run А to Я in Unicode, so neither range above catches it.
            out += "\xD1\x91";
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string TerminalText(std::string_view utf8)
{
    // The text's own size as the limit means that nothing is cut and characters are only marked.
    return VisibleText(utf8, utf8.size());
}

// Makes numbers comparable whatever their leading zeros: "007" gives "7" and "000" gives "0".
// Anything but digits, or no text, gives an empty string, which no number does.
std::string NumberKey(std::string_view text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return {};
    }
    const auto first = text.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(text.substr(first));
}

// Counts the bytes that are not continuations, which is one for each character: «Ёж» is four bytes
// and gives 2. A wide or combining character counts as one too.
std::size_t DisplayWidth(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

namespace {

// Fills each line with as many words as fit and repeats the indent on the lines it adds. A word
// longer than `columns` is not split.
std::string WrapLine(std::string_view line, std::size_t columns)
{
    // In a line of spaces alone the search finds nothing, and min turns that into the line's size:
    // all of it is indent and the loop does not run.
    const std::string_view indent = line.substr(0, std::min(line.find_first_not_of(' '), line.size()));
    std::string out(indent);
    std::size_t width = indent.size();
    bool wordOnLine = false;
    std::string_view gap;
    for (std::size_t at = indent.size(); at < line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view word = line.substr(at, end - at);
        // With 10 columns, "  aaaa bbbb" has width 6 after the first word, and 6 + 1 + 4 is 11, so
        // the second word moves down. `wordOnLine` prevents a break before a line's first word,
        // which would leave a line of indent only.
        if (wordOnLine && width + gap.size() + DisplayWidth(word) > columns) {
            out += '\n';
            out += indent;
            width = indent.size();
            gap = {};
        }
        // The gap is written only with the word after it, so spaces at a break or at the end of
        // the line are dropped, while those between words on one line keep their number.
        out += gap;
        out += word;
        width += gap.size() + DisplayWidth(word);
        wordOnLine = true;
        at = std::min(line.find_first_not_of(' ', end), line.size());
        gap = line.substr(end, at - end);
    }
    return out;
}

}  // namespace

// Existing line breaks stay, and each line is wrapped by itself with its own indent.
std::string WrapLines(std::string_view utf8, std::size_t columns)
{
    std::string out;
    for (std::size_t start = 0; start <= utf8.size();) {
        const std::size_t end = std::min(utf8.find('\n', start), utf8.size());
        out += WrapLine(utf8.substr(start, end - start), columns);
        if (end == utf8.size()) {
            break;
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

namespace {

// Characters that show nothing, or turn the text around them: controls of
// direction, joiners, spaces of no width, selectors, fillers, tags.
constexpr std::pair<char32_t, char32_t> INVISIBLE[] = {
    {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C},   {0x115F, 0x1160},
    {0x17B4, 0x17B5}, {0x180B, 0x180F}, {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x206F}, {0x3164, 0x3164}, {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

// Tabs and line breaks fall under 0x20, so they count as invisible here; a caller that wants to
// keep them has to deal with them first.
bool Invisible(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        return true;
    }
    return std::any_of(std::begin(INVISIBLE), std::end(INVISIBLE),
                       [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// The length of the UTF-8 character at the front of `text` and its code
// point; 0 where the bytes are not one (overlong, a surrogate, cut off).
std::size_t Decode(std::string_view text, char32_t& c)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The first byte is read without a test, so `text` must not be empty. `c` may have changed
    // even where the result is 0.
    const unsigned char first = byte(0);
    std::size_t length = 1;
    if (first < 0x80) {
        c = first;
        return 1;
    }
    if ((first & 0xE0U) == 0xC0) {
        length = 2;
        c = first & 0x1FU;
    } else if ((first & 0xF0U) == 0xE0) {
        length = 3;
        c = first & 0x0FU;
    } else if ((first & 0xF8U) == 0xF0) {
        length = 4;
        c = first & 0x07U;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80) {
            return 0;
        }
        c = (c << 6U) | (byte(i) & 0x3FU);
    }
    // Indexed by length, the smallest code point that needs that many bytes. C0 AF decodes to
    // 0x2F, below the 0x80 for two bytes, and is refused as overlong.
    constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < SMALLEST[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Fills from the right and pads with zeros, so 0xAD in four digits is "00AD". Digits beyond the
// width are lost, so the caller has to ask for enough.
std::string Hex(unsigned value, int digits)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4U) {
        out[static_cast<std::size_t>(i)] = DIGITS[value & 0xFU];
    }
    return out;
}

// Where a text cut at `maxBytes` ends: back to the first byte of a character.
std::size_t CutAt(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) {
        return text.size();
    }
    std::size_t end = maxBytes;
    // `text[end]` is the first byte left out; if it is a continuation, its character began earlier
    // and goes whole. «Ёж» cut at 3 ends at 2.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80) {
        --end;
    }
    return end;
}

}  // namespace

std::string CutText(std::string_view text, std::size_t maxBytes)
{
    const std::size_t end = CutAt(text, maxBytes);
    // The mark comes on top of `maxBytes`, so a cut result can be longer than the limit.
    return std::string(text.substr(0, end)) + (end < text.size() ? CUT_MARK : "");
}

std::string VisibleText(std::string_view text, std::size_t maxBytes)
{
    // The limit counts bytes of the input, not of the result, which the marks can make longer.
    // Cutting between characters keeps half of one from being shown as a bad byte.
    const std::string_view kept = text.substr(0, CutAt(text, maxBytes));
    const bool cut = kept.size() < text.size();
    std::string out;
    out.reserve(kept.size());
    for (std::size_t at = 0; at < kept.size();) {
        char32_t c = 0;
        const std::size_t length = Decode(kept.substr(at), c);
        if (length == 0) {
            // Only one byte is marked before decoding starts again at the next, so a valid
            // character after a broken one is still shown.
            out += "⟨0x" + Hex(static_cast<unsigned char>(kept[at]), 2) + "⟩";
            ++at;
            continue;
        }
        if (Invisible(c)) {
            // Five digits are enough above U+FFFF, as the last range in INVISIBLE ends at U+E0FFF.
            out += "⟨U+" + Hex(c, c > 0xFFFF ? 5 : 4) + "⟩";
        } else {
            out += kept.substr(at, length);
        }
        at += length;
    }
    return cut ? out + CUT_MARK : out;
}

std::string WithoutInvisible(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t length = Decode(text.substr(at), c);
        // Bytes that do not decode are dropped along with the invisible characters.
        if (length != 0 && !Invisible(c)) {
            out += text.substr(at, length);
        }
        // Decode gives 0 for a bad byte, and without a step of at least one the loop would not
        // end.
        at += std::max<std::size_t>(length, 1);
    }
    return out;
}
