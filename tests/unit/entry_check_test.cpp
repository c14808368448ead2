// The rules of the entry check, for whatever password and mask the test was
// built with: TAMREL_TEST_PASSWORD_CHARACTERS (the character codes, so that
// no source or header holds the plain text) and TAMREL_TEST_MASK.
#include "check/entry_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// The list has no terminating zero, so the size of the array is exactly the number of characters.
const char PASSWORD_CHARACTERS[] = {TAMREL_TEST_PASSWORD_CHARACTERS};
// The length is passed explicitly: building the string from the bare pointer would run past the
// array in search of a zero.
const std::string PASSWORD(PASSWORD_CHARACTERS, sizeof PASSWORD_CHARACTERS);
constexpr unsigned TEST_MASK = TAMREL_TEST_MASK;

const char* Name(EntryVerdict verdict)
{
    switch (verdict) {
    case EntryVerdict::Ignore:
        return "Ignore";
    case EntryVerdict::Accepted:
        return "Accepted";
    case EntryVerdict::Rejected:
        return "Rejected";
    }
    // Reached for a value outside the three above, so that a failure message can still be printed.
    return "?";
}

// Passes the string's own size as the count, so zero bytes inside the text are judged like any
// others.
EntryVerdict Check(const std::string& text)
{
    return CheckEntryText(text.data(), static_cast<int>(text.size()));
}

// Works on its own copy, so one finished entry can serve for many altered ones. The index must be
// below the text's size.
std::string WithByte(std::string text, std::size_t i, char byte)
{
    text[i] = byte;
    return text;
}

// Goes through unsigned char so that a negative char is not sign-extended before the XOR. For
// example, 0x61 with bits 0x01 gives 0x60, and with 0x80 gives 0xE1; bits above the low byte are
// dropped.
char Flip(char c, unsigned bits)
{
    return static_cast<char>(static_cast<unsigned char>(c) ^ bits);
}

struct Case {
    std::string name;
    std::string text;
    EntryVerdict expected;
};

// Fixed cases come first, then three or four for each place in the password. Together they say
// that a text not ending in a line feed is ignored, and that one ending in it is accepted when it
// is seven bytes long and starts with the five of the password.
std::vector<Case> Cases()
{
    const std::string enter = "\r\n";
    const std::string entry = PASSWORD + enter;
    // The zero byte is added as a counted string because a literal "\0" would be taken as an empty
    // string and add nothing.
    std::vector<Case> cases = {
        {"empty text", "", EntryVerdict::Ignore},
        {"typing without Enter", "abc", EntryVerdict::Ignore},
        {"the password without Enter", PASSWORD, EntryVerdict::Ignore},
        {"the password and a carriage return only", PASSWORD + "\r", EntryVerdict::Ignore},
        {"many characters without Enter", std::string(30000, 'x'), EntryVerdict::Ignore},
        {"Enter, then more typing", entry + "abc", EntryVerdict::Ignore},
        {"a line break inside, not at the end", PASSWORD + "\n" + "x", EntryVerdict::Ignore},
        {"Enter in an empty control", enter, EntryVerdict::Rejected},
        {"a lone line feed", "\n", EntryVerdict::Rejected},
        {"the password and Enter", entry, EntryVerdict::Accepted},
        {"the password, any byte, a line feed", PASSWORD + "x\n", EntryVerdict::Accepted},
        {"the password, a zero byte, a line feed", PASSWORD + std::string(1, '\0') + "\n",
         EntryVerdict::Accepted},
        {"the password, a line feed twice", PASSWORD + "\n\n", EntryVerdict::Accepted},
        {"the password, byte 0xFF, a line feed", PASSWORD + "\xFF\n", EntryVerdict::Accepted},
        {"four characters and Enter", PASSWORD.substr(0, 4) + enter, EntryVerdict::Rejected},
        {"six characters and Enter", PASSWORD + "x" + enter, EntryVerdict::Rejected},
        {"the password doubled and Enter", PASSWORD + PASSWORD + enter, EntryVerdict::Rejected},
        {"the password and Enter twice", entry + enter, EntryVerdict::Rejected},
        {"five zero bytes and Enter", std::string(5, '\0') + enter, EntryVerdict::Rejected},
        {"the password, space, a line feed, before it", " " + PASSWORD + "\n", EntryVerdict::Rejected},
    };
    // Each case spoils one place and leaves the rest right, so a check that skips that place shows
    // up under its number, counted from 1.
    for (std::size_t i = 0; i < PASSWORD.size(); ++i) {
        const auto position = std::to_string(i + 1);
        cases.push_back({"character " + position + " one bit off",
                         WithByte(entry, i, Flip(PASSWORD[i], 0x01)), EntryVerdict::Rejected});
        // Would be let through by a comparison that looks at seven bits.
        cases.push_back({"character " + position + " with the high bit set",
                         WithByte(entry, i, Flip(PASSWORD[i], 0x80)), EntryVerdict::Rejected});
        // With this byte the entry holds the low byte of the stored code itself, which must not
        // pass for the character. The low byte of the mask must not be zero, or the text would
        // stay the right one.
        cases.push_back({"character " + position + " combined with the mask",
                         WithByte(entry, i, Flip(PASSWORD[i], TEST_MASK)), EntryVerdict::Rejected});
        // The character functions of the C library are defined for unsigned char values, not for
        // negative ones.
        const auto c = static_cast<unsigned char>(PASSWORD[i]);
        if (std::isalpha(c)) {
            const char other = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
            cases.push_back({"character " + position + " in the other case", WithByte(entry, i, other),
                             EntryVerdict::Rejected});
        }
    }
    return cases;
}

TEST(CheckEntryText, FollowsTheRulesForEachCase)
{
    for (const auto& c : Cases()) {
        const auto verdict = Check(c.text);
        EXPECT_EQ(verdict, c.expected)
            << c.name << ": got " << Name(verdict) << ", expected " << Name(c.expected);
    }
}

// The null pointer makes any read of the text fail at once. The last length is the smallest int,
// written as a subtraction because 2147483648 does not fit an int.
TEST(CheckEntryText, LengthBelowOneIsEmptyAndTheTextIsNotRead)
{
    for (const int length : {0, -1, -7, -2147483647 - 1})
        EXPECT_EQ(CheckEntryText(nullptr, length), EntryVerdict::Ignore) << "length " << length;
}

TEST(CheckEntryText, LengthIsTheCountNotTheTerminatingZero)
{
    // The control's text is handed over with a zero after it; only the
    // counted bytes are judged, whatever lies beyond them.
    const std::string text = PASSWORD + "\r\nmore";
    // Five characters and two for Enter make 7, which ends at the line feed. A count of 6 ends at
    // the carriage return and 5 at the password, so both are still unfinished typing.
    EXPECT_EQ(CheckEntryText(text.data(), 7), EntryVerdict::Accepted);
    EXPECT_EQ(CheckEntryText(text.data(), 6), EntryVerdict::Ignore);
    EXPECT_EQ(CheckEntryText(text.data(), 5), EntryVerdict::Ignore);
}

TEST(CheckEntryText, SixthByteNeverDecides)
{
    for (int byte = 0; byte < 256; ++byte) {
        // Index 5 is where the carriage return stands; the line feed after it stays, so the entry
        // counts as finished for all 256 values.
        const auto text = WithByte(PASSWORD + "\r\n", 5, static_cast<char>(byte));
        EXPECT_EQ(Check(text), EntryVerdict::Accepted) << "sixth byte " << byte;
    }
}

TEST(CheckEntryText, AnyWrongFirstCharacterRejects)
{
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == static_cast<unsigned char>(PASSWORD[0]))
            continue;
        const auto text = WithByte(PASSWORD + "\r\n", 0, static_cast<char>(byte));
        EXPECT_EQ(Check(text), EntryVerdict::Rejected) << "first byte " << byte;
    }
}

TEST(CheckEntryText, KeepsNoStateBetweenCalls)
{
    const std::string wrong = "xxxxx\r\n";
    const std::string right = PASSWORD + "\r\n";
    // The assertion stops at the first wrong verdict instead of reporting it up to a hundred
    // times.
    for (int round = 0; round < 100; ++round)
        ASSERT_EQ(Check(wrong), EntryVerdict::Rejected);
    EXPECT_EQ(Check(right), EntryVerdict::Accepted) << "no lock-out after failures";
    EXPECT_EQ(Check(wrong), EntryVerdict::Rejected) << "no unlock after a success";
}

TEST(PasswordCodes, HoldTheCharactersCombinedWithTheMaskInTheLowByte)
{
    // Must hold before the loop, which indexes the password up to PASSWORD_LENGTH.
    ASSERT_EQ(PASSWORD.size(), static_cast<std::size_t>(PASSWORD_LENGTH));
    EXPECT_EQ(PASSWORD_MASK, TEST_MASK);
    for (int i = 0; i < PASSWORD_LENGTH; ++i) {
        // The character fills the low byte alone, so the higher bits of a code are those of the
        // mask: 0x41 with a mask of 0x1234 would give 0x1275.
        const auto expected = static_cast<unsigned char>(PASSWORD[static_cast<std::size_t>(i)]) ^ TEST_MASK;
        EXPECT_EQ(PASSWORD_CODES[i], static_cast<std::int32_t>(expected)) << "entry " << i;
    }
}

}  // namespace
