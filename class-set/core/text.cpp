#include "text.h"

#include <algorithm>

#include "csv.h"

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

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
    return 0;
}

}  // namespace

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

std::string DecodeSpreadsheetText(std::string_view bytes)
{
    if (bytes.starts_with(UTF8_BOM)) {
        bytes.remove_prefix(UTF8_BOM.size());
    }
    return IsUtf8(bytes) ? std::string(bytes) : Cp1251ToUtf8(bytes);
}

std::string HexOf(std::string_view bytes)
{
    static constexpr std::string_view HEX = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += HEX[byte >> 4];
        hex += HEX[byte & 0xFU];
    }
    return hex;
}

std::string TrimSpaces(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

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
            out += "\xD1";
            out += static_cast<char>(next - 0x20);
            ++i;
        } else if (c == 0xD0 && next == 0x81) {  // Ё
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
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0U;
        if (c < 0x20 || c == 0x7F) {
            out += REPLACEMENT_CHARACTER;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F
            out += REPLACEMENT_CHARACTER;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::size_t DisplayWidth(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

namespace {

std::string WrapLine(std::string_view line, std::size_t columns)
{
    const std::string_view indent = line.substr(0, std::min(line.find_first_not_of(' '), line.size()));
    std::string out(indent);
    std::size_t width = indent.size();
    bool wordOnLine = false;
    std::string_view gap;
    for (std::size_t at = indent.size(); at < line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view word = line.substr(at, end - at);
        if (wordOnLine && width + gap.size() + DisplayWidth(word) > columns) {
            out += '\n';
            out += indent;
            width = indent.size();
            gap = {};
        }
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
