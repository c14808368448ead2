// Compile-time conversion of UTF-8 literals to Windows-1251, so that the
// Russian texts read as Russian in the source and reach MessageBoxA as the
// single-byte code page expects, whatever the compiler's execution charset.
#pragma once

#include <cstddef>

template <std::size_t N>
struct Cp1251Text {
    char bytes[N]{};  // never longer than its UTF-8 source; zero-padded
};

// Deliberately not constexpr: reaching it makes the conversion ill-formed,
// so a character outside the code page stops the build.
void CharacterNotInWindows1251();

template <std::size_t N>
consteval Cp1251Text<N> ToCp1251(const char8_t (&utf8)[N])
{
    Cp1251Text<N> out{};
    std::size_t o = 0;
    for (std::size_t i = 0; i + 1 < N;) {
        const unsigned lead = utf8[i];
        if (lead < 0x80) {
            out.bytes[o++] = static_cast<char>(lead);
            i += 1;
            continue;
        }
        if ((lead & 0xE0) != 0xC0 || i + 2 >= N)
            CharacterNotInWindows1251();
        const unsigned cp = ((lead & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
        unsigned byte = 0;
        if (cp >= 0x410 && cp <= 0x44F)  // А..я
            byte = cp - 0x410 + 0xC0;
        else if (cp == 0x401)  // Ё
            byte = 0xA8;
        else if (cp == 0x451)  // ё
            byte = 0xB8;
        else
            CharacterNotInWindows1251();
        out.bytes[o++] = static_cast<char>(byte);
        i += 2;
    }
    return out;
}
