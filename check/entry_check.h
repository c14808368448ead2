// The entry check: judges the text of the entry control and names the
// message box that answers it. Platform-free: no Windows header here.
#pragma once

#include <cstdint>

enum class EntryVerdict { Ignore, Accepted, Rejected };

inline constexpr int PASSWORD_LENGTH = 5;

// Each code holds one password character, combined by exclusive-or with
// PASSWORD_MASK, in its low byte. Both are generated from the build settings
// in a unit of their own, so the compiler cannot fold them back into the
// plain characters here.
extern const std::int32_t PASSWORD_CODES[PASSWORD_LENGTH];
extern const std::uint8_t PASSWORD_MASK;

// `text` points at `length` bytes; a length below 1 means an empty text and
// the pointer is then not read.
EntryVerdict CheckEntryText(const char* text, int length);

// The values of MB_OK | MB_ICONINFORMATION and MB_OK | MB_ICONERROR.
inline constexpr unsigned int BOX_STYLE_INFORMATION = 0x40;
inline constexpr unsigned int BOX_STYLE_ERROR = 0x10;

// Texts are Windows-1251 bytes, ready for MessageBoxA.
struct VerdictBox {
    const char* text;
    const char* caption;
    unsigned int style;
};

// The box for Accepted or Rejected; nullptr for Ignore, which has none.
const VerdictBox* FindVerdictBox(EntryVerdict verdict);
