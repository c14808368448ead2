#include "access.h"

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
