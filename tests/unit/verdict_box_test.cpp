// The verdict boxes: their texts must be the Windows-1251 bytes that an
// independent converter (the C library's iconv) makes of the Russian.
#include "check/entry_check.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

namespace {

// Failures come back as marker texts, which differ from the box's bytes and so fail the comparison
// with a readable reason.
std::string ToWindows1251(const std::string& utf8)
{
    iconv_t cd = iconv_open("WINDOWS-1251", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr): iconv's own error value
        return "<iconv has no WINDOWS-1251>";
    std::string in = utf8;
    // Windows-1251 takes one byte a character and UTF-8 at least one, so the input's size is
    // always enough room.
    std::string out(in.size() + 1, '\0');
    char* inp = in.data();
    char* outp = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    const auto result = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    // Input left over means a partial conversion, which must not be compared as if it were whole.
    if (result == static_cast<std::size_t>(-1) || inLeft != 0)
        return "<iconv failed>";
    // iconv lowers outLeft by what it wrote, so the difference is the length of the result.
    out.resize(out.size() - outLeft);
    return out;
}

// Makes a mismatch readable whatever the terminal's encoding: the byte 0xCF becomes "CF ".
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char byte : bytes) {
        // Without the cast a byte from 0x80 up could be negative, and the shift would give an
        // index outside the digits.
        const auto c = static_cast<unsigned char>(byte);
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
        hex += ' ';
    }
    return hex;
}

struct ExpectedBox {
    EntryVerdict verdict;
    const char* text;  // UTF-8
    const char* caption;  // UTF-8
    unsigned int style;
    std::size_t letters;  // characters in the text, one byte each
};

// The letter counts are written out by hand, so they check the box without relying on the
// converter: "УДАЧА!" would count as 6, though it takes 11 bytes in UTF-8.
const ExpectedBox BOXES[] = {
    {EntryVerdict::Accepted, "ПОБЕДА! Можете сдавать РАБОТУ!", "УДАЧА!", 0x40, 30},
    {EntryVerdict::Rejected, "НЕУДАЧА (попробуйте еще раз)!", "ERROR", 0x10, 29},
};

TEST(VerdictBox, TextCaptionAndStyleForEachVerdict)
{
    for (const auto& expected : BOXES) {
        const VerdictBox* box = FindVerdictBox(expected.verdict);
        // Stops here on null, since the lines below read through the pointer.
        ASSERT_NE(box, nullptr) << expected.text;
        const std::string text = box->text;
        const std::string caption = box->caption;
        EXPECT_EQ(Hex(text), Hex(ToWindows1251(expected.text))) << expected.text;
        EXPECT_EQ(Hex(caption), Hex(ToWindows1251(expected.caption))) << expected.caption;
        EXPECT_EQ(text.size(), expected.letters) << "one byte a letter: " << expected.text;
        EXPECT_EQ(box->style, expected.style) << expected.text;
    }
}

TEST(VerdictBox, IgnoreHasNone)
{
    EXPECT_EQ(FindVerdictBox(EntryVerdict::Ignore), nullptr);
}

}  // namespace
