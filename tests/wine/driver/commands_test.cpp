// Notifications other than an update of the entry's text, and a full control.
#include "expect.h"

namespace {

struct CommandCase {
    const char* name;
    WORD id;
    WORD code;
};

// The control holds a finished entry that was put in without a notification:
// only an EN_UPDATE from the control's own ID may judge it.
TEST(OtherCommands, ShowNothingAndChangeNothing)
{
    const CommandCase cases[] = {
        {"EN_UPDATE from ID 2", 2, EN_UPDATE},
        {"EN_UPDATE from ID 0", 0, EN_UPDATE},
        {"EN_UPDATE from ID 0x0101", 0x0101, EN_UPDATE},
        {"EN_UPDATE from ID 0xFFFF", 0xFFFF, EN_UPDATE},
        {"EN_CHANGE from the control", 1, EN_CHANGE},
        {"EN_SETFOCUS from the control", 1, EN_SETFOCUS},
        {"EN_KILLFOCUS from the control", 1, EN_KILLFOCUS},
        {"EN_HSCROLL from the control", 1, EN_HSCROLL},
        {"a menu command 1", 1, 0},
        {"an accelerator 1", 1, 1},
        {"EN_ERRSPACE from ID 2", 2, EN_ERRSPACE},
        {"EN_MAXTEXT from ID 2", 2, EN_MAXTEXT},
    };
    Program program;
    ASSERT_STARTED(program);
    const std::string entry = GetSettings().password + "\r\n";
    DWORD_PTR result = 0;
    SendMessageTimeoutA(program.Entry(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(entry.c_str()), SMTO_NORMAL,
                        TIMEOUT_MS, &result);
    ASSERT_EQ(program.EntryText(), entry);
    ExpectNoBox(program, "setting the text without a notification");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PostMessageA(program.Window(), WM_COMMAND, MAKEWPARAM(c.id, c.code),
                     reinterpret_cast<LPARAM>(program.Entry()));
        ExpectNoBox(program, c.name);
        EXPECT_EQ(Printable(program.EntryText()), Printable(entry)) << "the control keeps its text";
        EXPECT_TRUE(program.Running());
    }

    // The same set-up does judge when the notification is the right one.
    PostMessageA(program.Window(), WM_COMMAND, MAKEWPARAM(1, EN_UPDATE),
                 reinterpret_cast<LPARAM>(program.Entry()));
    ExpectBoxAndDismiss(program, SUCCESS_BOX, entry);
    ExpectEmptiedAfterBox(program);
}

TEST(OutOfSpace, EachNotificationGetsOneBoxAndTheTextStays)
{
    Program program;
    ASSERT_STARTED(program);
    DWORD_PTR result = 0;
    SendMessageTimeoutA(program.Entry(), EM_SETLIMITTEXT, 3, 0, SMTO_NORMAL, TIMEOUT_MS, &result);

    // Typed for real: the fourth key finds the control full.
    ASSERT_TRUE(program.Type("abcd"));
    ExpectBoxAndDismiss(program, OUT_OF_SPACE_BOX, "abc", "out-of-space-box");
    if (testing::Test::HasFatalFailure())
        return;
    ExpectNoBox(program, "the same full control, once its box was dismissed");
    EXPECT_EQ(program.EntryText(), "abc") << "the control keeps its text";
    EXPECT_TRUE(IsWindowEnabled(program.Window()));

    // Each further insertion is one more notification and one more box.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("insertion " + std::to_string(round));
        program.SendInBackground(program.Entry(), EM_REPLACESEL, FALSE, std::string("xy"));
        ExpectBoxAndDismiss(program, OUT_OF_SPACE_BOX, "abc");
        if (testing::Test::HasFatalFailure())
            return;
        ExpectNoBox(program, "one insertion past the limit");
        EXPECT_EQ(program.EntryText(), "abc");
    }

    // The control still works once there is room again.
    SendMessageTimeoutA(program.Entry(), EM_SETLIMITTEXT, 0, 0, SMTO_NORMAL, TIMEOUT_MS, &result);
    ClearEntry(program);
    ASSERT_TRUE(program.Type(GetSettings().password));
    ASSERT_TRUE(program.PressKeys("Return"));
    ExpectBoxAndDismiss(program, SUCCESS_BOX, GetSettings().password + "\r\n");
    ExpectEmptiedAfterBox(program);
}

}  // namespace
