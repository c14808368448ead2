#include "entry_check.h"

#include "cp1251.h"

namespace {

// Five password characters, carriage return and line feed.
constexpr int ENTRY_LENGTH = PASSWORD_LENGTH + 2;

constexpr auto ACCEPTED_TEXT = ToCp1251(u8"ПОБЕДА! Можете сдавать РАБОТУ!");
constexpr auto ACCEPTED_CAPTION = ToCp1251(u8"УДАЧА!");
constexpr auto REJECTED_TEXT = ToCp1251(u8"НЕУДАЧА (попробуйте еще раз)!");

constexpr VerdictBox ACCEPTED_BOX = {ACCEPTED_TEXT.bytes, ACCEPTED_CAPTION.bytes, BOX_STYLE_INFORMATION};
constexpr VerdictBox REJECTED_BOX = {REJECTED_TEXT.bytes, "ERROR", BOX_STYLE_ERROR};

}  // namespace

EntryVerdict CheckEntryText(const char* text, int length)
{
    if (length < 1)
        return EntryVerdict::Ignore;
    // Only a text that ends in a line feed is a finished entry.
    if (text[length - 1] != '\n')
        return EntryVerdict::Ignore;
    if (length != ENTRY_LENGTH)
        return EntryVerdict::Rejected;
    // One plain character at a time, kept no longer than its comparison.
    for (int i = 0; i < PASSWORD_LENGTH; ++i) {
        const auto expected = static_cast<unsigned char>((PASSWORD_CODES[i] & 0xFF) ^ PASSWORD_MASK);
        if (static_cast<unsigned char>(text[i]) != expected)
            return EntryVerdict::Rejected;
    }
    return EntryVerdict::Accepted;
}

const VerdictBox* FindVerdictBox(EntryVerdict verdict)
{
    switch (verdict) {
    case EntryVerdict::Accepted:
        return &ACCEPTED_BOX;
    case EntryVerdict::Rejected:
        return &REJECTED_BOX;
    case EntryVerdict::Ignore:
        break;
    }
    return nullptr;
}
