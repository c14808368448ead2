#include "access.h"

#include <openssl/crypto.h>

bool SameSecret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        // The same work as a comparison; the lengths of codes and tokens are
        // no secret.
        (void)CRYPTO_memcmp(a.data(), a.data(), a.size());
        return false;
    }
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string EscapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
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
