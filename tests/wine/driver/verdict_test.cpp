// The road of one attempt, typed for real and, where exact bytes matter,
// inserted into the control.
#include <cctype>

#include "expect.h"

namespace {

// Checks which box, if any, the program shows for a given text, and that the control is empty
// after a box and untouched without one. Typed cases send real keys and confirm the control's text
// before Enter; inserted cases put exact bytes in with one message. Within a test the attempts
// share one program, so each must leave the control empty or have it cleared before the next. The
// expected verdicts derive from the password in the settings, so the tables hold no password of
// their own.
const std::string& Password()
{
    return GetSettings().password;
}

std::string WithFirstCharacterChanged()
{
    std::string text = Password();
    // Any first character but 'x' becomes 'x', and 'x' becomes 'y', so the text always differs and
    // keeps its length. The password must not be empty.
    text[0] = text[0] == 'x' ? 'y' : 'x';
    return text;
}

// The password with its first letter in the other case; empty if it has
// no letter.
std::string OtherCase()
{
    std::string text = Password();
    for (char& c : text) {
        // The character functions take only unsigned char values or EOF; a byte such as 0xC0 could
        // be negative as a plain char.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalpha(byte)) {
            c = static_cast<char>(std::isupper(byte) ? std::tolower(byte) : std::toupper(byte));
            // Stops at the first letter: "1aB" gives "1AB".
            return text;
        }
    }
    return "";
}

struct TypedCase {
    const char* name;
    std::string typed;  // then Enter
    const ExpectedBox* box;
    const char* screenshot;
};

// One program for the whole table: every attempt starts from the control
// that the previous box left empty.
TEST(TypedEntry, EachAttemptGetsItsBoxAndAnEmptyControl)
{
    // The case names count on a password of five characters: substr(0, 4) drops the last and
    // adding "x" makes a sixth. The password comes again at the end to show that failures do not
    // spoil a later success.
    std::vector<TypedCase> cases = {
        {"the password", Password(), &SUCCESS_BOX, "success-box"},
        {"Enter in an empty control", "", &FAILURE_BOX, ""},
        {"a wrong first character", WithFirstCharacterChanged(), &FAILURE_BOX, "failure-box"},
        {"four characters", Password().substr(0, 4), &FAILURE_BOX, ""},
        {"six characters", Password() + "x", &FAILURE_BOX, ""},
        {"the password again, after failures", Password(), &SUCCESS_BOX, ""},
    };
    if (!OtherCase().empty())
        cases.push_back({"a letter in the other case", OtherCase(), &FAILURE_BOX, ""});

    Program program;
    ASSERT_STARTED(program);
    EXPECT_TRUE(SaveScreenshot(program.Window(), "window"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("typed: ") + c.name + " " + Printable(c.typed) + ", then Enter");
        if (!c.typed.empty()) {
            ASSERT_TRUE(program.Type(c.typed)) << "could not type into the window";
            // Waiting here separates keys that never arrived from a wrong verdict, and keeps Enter
            // from being pressed on half a text.
            ASSERT_TRUE(WaitUntil([&] { return program.EntryText() == c.typed; }))
                << "the typed keys did not reach the control; it holds " << Printable(program.EntryText());
        }
        ASSERT_TRUE(program.PressKeys("Return"));
        ExpectBoxAndDismiss(program, *c.box, c.typed + "\r\n", c.screenshot);
        // A fatal failure inside a helper ends only that helper. The test has to stop itself, or
        // it would type on with a box possibly still up.
        if (testing::Test::HasFatalFailure())
            return;
        ExpectEmptiedAfterBox(program);
    }
}

TEST(TypedEntry, TypingWithoutEnterShowsNothing)
{
    Program program;
    ASSERT_STARTED(program);
    std::string typed;
    // Each piece is added to what is already there, so the second round checks the password
    // followed by "abc".
    for (const std::string& more : {Password(), std::string("abc"), std::string(" more words")}) {
        typed += more;
        ASSERT_TRUE(program.Type(more));
        ASSERT_TRUE(WaitUntil([&] { return program.EntryText() == typed; }))
            << "expected the control to hold " << Printable(typed) << ", it holds "
            << Printable(program.EntryText());
        ExpectNoBox(program, "typing " + Printable(typed) + " without Enter");
    }
    EXPECT_EQ(program.EntryText(), typed) << "the control keeps what was typed";
}

struct InsertedCase {
    const char* name;
    std::string inserted;  // in one EM_REPLACESEL
    const ExpectedBox* box;  // nullptr: nothing is shown
};

// Texts that typing cannot make (a lone line feed, any sixth byte), put into
// the control in one insertion, which notifies just as typing does.
TEST(InsertedEntry, ExactBytesGetTheirVerdict)
{
    // The table expects a verdict only when the text ends in a line feed. Success takes the
    // password, exactly one more byte of any value, then the line feed; with Enter, that byte is
    // the carriage return. The password and "\n" alone is thus one byte short, and the password
    // entered twice is too long.
    const std::vector<InsertedCase> cases = {
        {"the password, any byte and a line feed", Password() + "x\n", &SUCCESS_BOX},
        {"the password and two line feeds", Password() + "\n\n", &SUCCESS_BOX},
        {"the password, a Cyrillic letter and a line feed", Password() + "\xC0\n", &SUCCESS_BOX},
        {"the password and a line feed only", Password() + "\n", &FAILURE_BOX},
        {"a lone line feed", "\n", &FAILURE_BOX},
        {"the password, Enter and more characters", Password() + "\r\nabc", nullptr},
        {"the password without Enter", Password(), nullptr},
        {"a line break that is not last", "ab\r\ncd", nullptr},
        {"the password twice, each with Enter", Password() + "\r\n" + Password() + "\r\n", &FAILURE_BOX},
    };
    Program program;
    ASSERT_STARTED(program);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("inserted: ") + c.name + " " + Printable(c.inserted));
        // Cases without a box leave their text in the control, and the next insertion would be
        // added to it.
        ClearEntry(program);
        program.SendInBackground(program.Entry(), EM_REPLACESEL, FALSE, c.inserted);
        if (c.box == nullptr) {
            // The text must have arrived first; otherwise the check for no box could pass before
            // the program had seen the insertion.
            ASSERT_TRUE(WaitUntil([&] { return program.EntryText() == c.inserted; }))
                << "the control holds " << Printable(program.EntryText());
            ExpectNoBox(program, std::string("inserting ") + c.name);
            EXPECT_EQ(Printable(program.EntryText()), Printable(c.inserted)) << "the control keeps its text";
            continue;
        }
        ExpectBoxAndDismiss(program, *c.box, c.inserted);
        if (testing::Test::HasFatalFailure())
            return;
        ExpectEmptiedAfterBox(program);
    }
}

// One program of a class set: its own password, typed, opens it; another
// program's does not.
TEST(Variant, AcceptsItsOwnPasswordAndRejectsAnother)
{
    const std::string& other = GetSettings().otherPassword;
    if (other.empty())
        GTEST_SKIP() << "TAMREL_OTHER_PASSWORD_CODES is not set";
    // With equal passwords every round would count as its own, and no rejection would be tested.
    ASSERT_NE(other, Password());
    Program program;
    ASSERT_STARTED(program);
    // Its own password comes on both sides of the other one, so the last round shows that a
    // rejection does not stop it from being accepted.
    for (const auto* c : {&Password(), &other, &Password()}) {
        const bool own = *c == Password();
        SCOPED_TRACE(own ? "its own password" : "another program's password");
        ASSERT_TRUE(program.Type(*c));
        ASSERT_TRUE(WaitUntil([&] { return program.EntryText() == *c; }));
        ASSERT_TRUE(program.PressKeys("Return"));
        ExpectBoxAndDismiss(program, own ? SUCCESS_BOX : FAILURE_BOX, *c + "\r\n");
        // Stops on non-fatal failures too, since each round relies on the one before having gone
        // right.
        if (testing::Test::HasFailure())
            return;
        ExpectEmptiedAfterBox(program);
        if (testing::Test::HasFailure())
            return;
    }
}

}  // namespace
