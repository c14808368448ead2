#include "access.h"

#include <algorithm>
#include <iterator>
#include <utility>

bool SameSecret(std::string_view a, std::string_view b)
{
    // Strings of other lengths still cost a whole comparison; the lengths of
    // codes and tokens are no secret.
    const std::string_view other = a.size() == b.size() ? b : a;
    // Volatile, so that no compiler stops at the first difference.
    volatile unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference = static_cast<unsigned char>(
            difference | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(other[i])));
    }
    return difference == 0;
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
    constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < SMALLEST[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return length;
}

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
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80) {
        --end;
    }
    return end;
}

}  // namespace

std::string CutText(std::string_view text, std::size_t maxBytes)
{
    const std::size_t end = CutAt(text, maxBytes);
    return std::string(text.substr(0, end)) + (end < text.size() ? CUT_MARK : "");
}

std::string VisibleText(std::string_view text, std::size_t maxBytes)
{
    const std::string_view kept = text.substr(0, CutAt(text, maxBytes));
    const bool cut = kept.size() < text.size();
    std::string out;
    out.reserve(kept.size());
    for (std::size_t at = 0; at < kept.size();) {
        char32_t c = 0;
        const std::size_t length = Decode(kept.substr(at), c);
        if (length == 0) {
            out += "⟨0x" + Hex(static_cast<unsigned char>(kept[at]), 2) + "⟩";
            ++at;
            continue;
        }
        if (Invisible(c)) {
            out += "⟨U+" + Hex(c, c > 0xFFFF ? 5 : 4) + "⟩";
        } else {
            out += kept.substr(at, length);
        }
        at += length;
    }
    return cut ? out + CUT_MARK : out;
}

std::string EscapeHtml(std::string_view text)
{
    const std::string visible = VisibleText(text, text.size());
    std::string out;
    out.reserve(visible.size());
    for (const char c : visible) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}
