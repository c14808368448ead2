#include "expect.h"

#include <iostream>
#include <set>

namespace {

// What each kind of box said the first time it came up in this run, for
// the log: the texts as the user reads them.
void ReportFirstSight(const ExpectedBox& expected, const BoxSeen& box)
{
    static std::set<std::string> reported;
    if (!reported.insert(expected.name).second)
        return;
    std::cout << "seen: " << expected.name << ": caption \"" << Narrow(box.caption) << "\", text \""
              << Narrow(box.text) << "\"\n";
}

}  // namespace

void ExpectBoxAndDismiss(const Program& program, const ExpectedBox& expected,
                         const std::string& entryDuringBox, const std::string& screenshot)
{
    BoxSeen box;
    ASSERT_TRUE(program.WaitForBox(box)) << "no message box appeared; expected " << expected.name
                                         << "; the control holds " << Printable(program.EntryText());
    ReportFirstSight(expected, box);
    EXPECT_EQ(Narrow(box.caption), expected.caption) << "caption of " << expected.name;
    EXPECT_EQ(Narrow(box.text), expected.text) << "text of " << expected.name;
    EXPECT_EQ(box.owner, program.Window()) << expected.name << " must be owned by the main window";
    EXPECT_FALSE(IsWindowEnabled(program.Window()))
        << "the main window must be disabled while " << expected.name << " is up";
    EXPECT_EQ(Printable(program.EntryText()), Printable(entryDuringBox))
        << "the control keeps the entry while " << expected.name << " is up";
    ASSERT_NE(box.icon, nullptr) << expected.name << " shows no icon";
    // The box may not be painted yet: wait until its icon is one of the
    // standard ones, then say which.
    std::string iconDetail;
    int icon = 0;
    WaitUntil([&] { return (icon = IdentifyIcon(box.icon, iconDetail)) != 0; });
    EXPECT_EQ(icon, expected.icon) << "icon of " << expected.name << ": " << iconDetail;
    ASSERT_TRUE(program.RoundTrip());
    EXPECT_EQ(program.Boxes().size(), 1u) << "exactly one box at a time";
    if (!screenshot.empty()) {
        EXPECT_TRUE(SaveScreenshot(box.hwnd, screenshot)) << "screenshot " << screenshot;
    }
    ASSERT_TRUE(program.Dismiss(box)) << expected.name << " did not go away when its OK was pressed";
}

void ExpectEmptiedAfterBox(const Program& program)
{
    // A second box would keep the control full: say so at once, not after
    // the wait.
    EXPECT_TRUE(WaitUntil([&] { return program.EntryText().empty() || !program.Boxes().empty(); }))
        << "the control must be empty after the box; it holds " << Printable(program.EntryText());
    const auto boxes = program.Boxes();
    for (const auto& box : boxes) {
        ADD_FAILURE() << "another box came up after the verdict's box: \"" << Narrow(box.caption) << "\": \""
                      << Narrow(box.text) << "\"";
        program.Dismiss(box);
    }
    if (!boxes.empty())
        return;
    EXPECT_TRUE(IsWindowEnabled(program.Window())) << "the main window must be enabled again";
}

void ExpectNoBox(const Program& program, const std::string& what)
{
    // A box is created inside the handling of the message that caused it, so
    // once the program has answered a later message it would already exist.
    ASSERT_TRUE(program.RoundTrip()) << "the program does not answer after " << what;
    const auto boxes = program.Boxes();
    EXPECT_TRUE(boxes.empty()) << what << " must show nothing, but a box came up: \""
                               << (boxes.empty() ? "" : Narrow(boxes.front().text)) << "\"";
    for (const auto& box : boxes)
        program.Dismiss(box);
}

void ClearEntry(const Program& program)
{
    DWORD_PTR result = 0;
    SendMessageTimeoutA(program.Entry(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""), SMTO_NORMAL, TIMEOUT_MS,
                        &result);
    ASSERT_EQ(program.EntryText(), "");
}
