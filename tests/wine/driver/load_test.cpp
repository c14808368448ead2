// Load and faults: many attempts, large texts, messages while a box is up,
// and an idle program.
#include <windows.h>

#include <psapi.h>

#include <iostream>

#include <cstring>

#include "expect.h"

namespace {

// Runs the program through repeated attempts, very large texts, messages sent under an open box
// and an idle spell, and checks that its answers, memory and processor time stay within bounds.
// Every test starts a program of its own, so no text or box carries over between tests. Insertions
// go through a second thread while the test thread waits for the box, dismisses it and then looks
// at the control, in that order. The soak and idle tests share one routine for an attempt and read
// the process counters from outside, before and after the work.
SIZE_T PrivateMemory(HANDLE process)
{
    // Wine reports PrivateUsage of another process as 0; PagefileUsage is its
    // resident anonymous memory.
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(process, &counters, sizeof counters);
    return counters.PagefileUsage;
}

// One attempt put in by insertion: waits for its box, checks the caption,
// dismisses it and waits for the emptied control.
bool Attempt(Program& program, const std::string& entry, const ExpectedBox& expected, std::string& problem)
{
    // Sent from this thread, the message could block until the box is dismissed, and the code
    // below that dismisses it would never run.
    program.SendInBackground(program.Entry(), EM_REPLACESEL, FALSE, entry);
    BoxSeen box;
    if (!program.WaitForBox(box)) {
        problem = "no box for " + Printable(entry);
        return false;
    }
    // A mismatch returns with the box still up, so the caller must stop there, as the ASSERT_TRUE
    // around each call does.
    if (Narrow(box.caption) != expected.caption) {
        problem = "caption \"" + Narrow(box.caption) + "\" for " + Printable(entry) + ", expected \"" +
            expected.caption + "\"";
        return false;
    }
    // The text is polled because the control may be emptied a moment after the box closes. Text
    // left behind would join the next insertion and change its verdict.
    if (!program.Dismiss(box) || !WaitUntil([&] { return program.EntryText().empty(); })) {
        problem = "the control was not emptied after " + Printable(entry);
        return false;
    }
    return true;
}

constexpr int SOAK_ATTEMPTS = 500;
constexpr int WARM_UP_ATTEMPTS = 20;
// Spread over 500 attempts this allows about 524 bytes each, so a steady leak of 1 KB an attempt
// goes over it.
constexpr SIZE_T SOAK_GROWTH_LIMIT = 256 * 1024;  // bytes
// An average of 480 ms an attempt.
constexpr ULONGLONG SOAK_TIME_LIMIT_MS = 240000;

TEST(Load, FiveHundredAttemptsLeakNothing)
{
    Program program;
    ASSERT_STARTED(program);
    const std::string password = GetSettings().password;
    // The callers expect SUCCESS_BOX exactly when i % 4 is 0, so the order of the cases and that
    // test must change together. Every branch returns std::string, since a lambda with several
    // returns must deduce one type; hence the explicit conversion in case 1.
    const auto entryFor = [&](int i) {
        switch (i % 4) {
        case 0:
            return password + "\r\n";
        case 1:
            return std::string("\r\n");
        case 2:
            // Four right characters and a letter that varies: i = 2 adds 'c', i = 30 adds 'e', as
            // 30 % 26 is 4.
            return password.substr(0, 4) + static_cast<char>('a' + i % 26) + "\r\n";
        default:
            return std::to_string(i) + "\r\n";
        }
    };
    std::string problem;
    // Wine itself grows over a program's first boxes: measure after them.
    for (int i = 0; i < WARM_UP_ATTEMPTS; ++i)
        ASSERT_TRUE(Attempt(program, entryFor(i), i % 4 == 0 ? SUCCESS_BOX : FAILURE_BOX, problem))
            << "warm-up attempt " << i << ": " << problem;
    const SIZE_T before = PrivateMemory(program.Process());
    const ULONGLONG start = GetTickCount64();
    for (int i = 0; i < SOAK_ATTEMPTS; ++i) {
        // Checked before each attempt, so a slow run stops with the number of attempts completed.
        ASSERT_LT(GetTickCount64() - start, SOAK_TIME_LIMIT_MS)
            << "only " << i << " attempts in the time allowed";
        ASSERT_TRUE(Attempt(program, entryFor(i), i % 4 == 0 ? SUCCESS_BOX : FAILURE_BOX, problem))
            << "attempt " << i << ": " << problem;
    }
    const ULONGLONG elapsed = GetTickCount64() - start;
    const SIZE_T after = PrivateMemory(program.Process());
    EXPECT_TRUE(program.Running()) << "the program must not have crashed";
    // The limit is added to the first reading because SIZE_T is unsigned: if memory shrank, after
    // - before would wrap round to a huge number and fail.
    EXPECT_LE(after, before + SOAK_GROWTH_LIMIT) << "private memory grew from " << before << " to " << after;
    std::cout << "soak: " << SOAK_ATTEMPTS << " attempts (" << SOAK_ATTEMPTS / 4 << " accepted) in "
              << elapsed << " ms; private memory " << before / 1024 << " KB before, " << after / 1024
              << " KB after\n";
}

// Letters run from a to z and start again, so a dropped or shifted piece shows up in a comparison.
// The length counts the letters only; the ending comes on top.
std::string Text(size_t length, const char* end)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += static_cast<char>('a' + i % 26);
    return text + end;
}

// The insertion is 61440 letters and an Enter, about twice what the control takes, so the Enter at
// its end is cut off.
TEST(Load, SixtyKilobytesAtTheDefaultLimitAreCutAndReported)
{
    Program program;
    ASSERT_STARTED(program);
    const std::string text = Text(60 * 1024, "\r\n");
    program.SendInBackground(program.Entry(), EM_REPLACESEL, FALSE, text);
    BoxSeen box;
    ASSERT_TRUE(program.WaitForBox(box)) << "a full control must be reported";
    EXPECT_EQ(Narrow(box.text), OUT_OF_SPACE_BOX.text);
    ASSERT_TRUE(program.Dismiss(box));
    // What fitted stays, and it does not end with Enter: nothing more is shown.
    ASSERT_TRUE(WaitUntil([&] { return !program.EntryText().empty(); }));
    ExpectNoBox(program, "the cut text");
    const std::string kept = program.EntryText();
    // The last letter kept has index 29999, and 29999 % 26 is 21, so the text ends in 'v' and not
    // in a line feed.
    EXPECT_EQ(kept.size(), 30000u) << "the edit control's default limit";
    EXPECT_EQ(kept, text.substr(0, kept.size()));
    EXPECT_TRUE(program.Running());
}

TEST(Load, PastingSixtyKilobytesWithRoomForThemIsOneAttempt)
{
    Program program;
    ASSERT_STARTED(program);
    DWORD_PTR result = 0;
    // The limit must rise above the 61442 characters pasted, or the control would cut them as in
    // the test before.
    SendMessageTimeoutA(program.Entry(), EM_SETLIMITTEXT, 200000, 0, SMTO_NORMAL, TIMEOUT_MS, &result);
    const std::string text = Text(60 * 1024, "\r\n");
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // The clipboard takes movable memory only, and CF_TEXT ends at a zero byte, hence one byte
    // more than the text.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    ASSERT_NE(memory, nullptr);
    std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    // From here the system owns the memory, so it must not be freed here.
    ASSERT_NE(SetClipboardData(CF_TEXT, memory), nullptr);
    // The control has to open the clipboard itself to paste, which it cannot do while this process
    // holds it open.
    CloseClipboard();

    // Posted, not sent, so that this thread is free to deal with the box that the paste brings up.
    PostMessageA(program.Entry(), WM_PASTE, 0, 0);
    ExpectBoxAndDismiss(program, FAILURE_BOX, text);
    ExpectEmptiedAfterBox(program);
    EXPECT_TRUE(program.Running());
}

TEST(Load, MessagesWhileABoxIsUpShowNoSecondBox)
{
    Program program;
    ASSERT_STARTED(program);
    const std::string entry = GetSettings().password + "\r\n";
    program.SendInBackground(program.Entry(), EM_REPLACESEL, FALSE, entry);
    BoxSeen box;
    ASSERT_TRUE(program.WaitForBox(box));

    struct Message {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    const LPARAM entryHandle = reinterpret_cast<LPARAM>(program.Entry());
    // In WM_COMMAND the low word of wParam is the control's ID and the high word the notification,
    // so MAKEWPARAM(2, EN_UPDATE) differs from the others by its ID. The WM_SIZE here only claims
    // 120 by 30; the window itself keeps its size.
    const Message messages[] = {
        {"WM_SIZE", WM_SIZE, SIZE_RESTORED, MAKELPARAM(120, 30)},
        {"WM_SETFOCUS", WM_SETFOCUS, 0, 0},
        {"WM_KILLFOCUS", WM_KILLFOCUS, 0, 0},
        {"WM_ACTIVATE", WM_ACTIVATE, WA_ACTIVE, 0},
        {"WM_COMMAND from another ID", WM_COMMAND, MAKEWPARAM(2, EN_UPDATE), entryHandle},
        {"WM_COMMAND EN_CHANGE", WM_COMMAND, MAKEWPARAM(1, EN_CHANGE), entryHandle},
        {"WM_COMMAND EN_SETFOCUS", WM_COMMAND, MAKEWPARAM(1, EN_SETFOCUS), entryHandle},
        {"WM_PAINT", WM_PAINT, 0, 0},
    };
    for (const auto& m : messages) {
        SCOPED_TRACE(m.name);
        DWORD_PTR result = 0;
        // The timeout turns a program that stops answering into a failure instead of a hung test.
        EXPECT_TRUE(SendMessageTimeoutA(program.Window(), m.message, m.wParam, m.lParam, SMTO_NORMAL,
                                        TIMEOUT_MS, &result))
            << "no answer";
        ASSERT_TRUE(program.Running()) << "the program crashed";
        EXPECT_EQ(program.Boxes().size(), 1u) << "a second box";
    }
    // A real change of size while the box is up.
    SetWindowPos(program.Window(), nullptr, 0, 0, 260, 90, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Makes sure the resize has been handled before the boxes are counted.
    ASSERT_TRUE(program.RoundTrip());
    EXPECT_EQ(program.Boxes().size(), 1u) << "a second box after resizing";

    ASSERT_TRUE(program.Dismiss(box));
    ExpectEmptiedAfterBox(program);
    RECT client{};
    RECT entryRect{};
    GetClientRect(program.Window(), &client);
    GetWindowRect(program.Entry(), &entryRect);
    // A client rectangle starts at 0, 0, so its right and bottom are its size. The control's
    // rectangle is in screen coordinates and needs the subtraction.
    EXPECT_EQ(entryRect.right - entryRect.left, client.right) << "the control follows the new size";
    EXPECT_EQ(entryRect.bottom - entryRect.top, client.bottom);
}

// Adds kernel and user time, in units of 100 ns. The high half is widened before the shift, since
// shifting a 32-bit value by 32 is undefined.
ULONGLONG CpuTime(HANDLE process)
{
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    GetProcessTimes(process, &creation, &exit, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return ticks(kernel) + ticks(user);
}

TEST(Load, AnIdleProgramUsesNoProcessorTime)
{
    Program program;
    ASSERT_STARTED(program);
    // Lets the program finish its start-up messages, so their cost is not counted as idle time.
    ASSERT_TRUE(program.RoundTrip());
    const ULONGLONG before = CpuTime(program.Process());
    Sleep(3000);  // the span measured, not a wait for anything
    const ULONGLONG after = CpuTime(program.Process());
    // 10000 units of 100 ns make 1 ms, so the 30 ms allowed are 300000 units, 1% of the span.
    const ULONGLONG usedMs = (after - before) / 10000;
    EXPECT_LE(usedMs, 30u) << "the message loop must block; the program used " << usedMs << " ms in 3 s";
    std::cout << "idle: " << usedMs << " ms of processor time in 3 s\n";

    // The counter does move when the program works.
    std::string problem;
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(Attempt(program, "\r\n", FAILURE_BOX, problem)) << problem;
    // Without this, a counter stuck at zero would pass the idle check above.
    EXPECT_GT(CpuTime(program.Process()), after) << "the processor time read is not the program's";
}

}  // namespace
