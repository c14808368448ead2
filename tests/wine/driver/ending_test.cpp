// Every way a user closes the window ends the program with status 0.
#include "expect.h"

namespace {

// A point of the window's close button, found by asking the window itself.
bool FindCloseButton(HWND hwnd, POINT& point)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    for (int y = r.top; y < r.top + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME); ++y) {
        for (int x = r.right - 1; x > r.left; --x) {
            if (HitTest(hwnd, x, y) == HTCLOSE) {
                // Aim at the middle of the button, not its edge.
                point = {x - 4, y + 4};
                return true;
            }
        }
    }
    return false;
}

enum class Closing { CloseButton, AltF4, SystemMenu, CloseMessage };

struct EndCase {
    const char* name;
    Closing closing;
};

TEST(Ending, EachWayOfClosingEndsWithStatusZero)
{
    const EndCase cases[] = {
        {"a click on the close button", Closing::CloseButton},
        {"Alt+F4", Closing::AltF4},
        {"Close on the system menu", Closing::SystemMenu},
        {"WM_CLOSE", Closing::CloseMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        ASSERT_STARTED(program);
        switch (c.closing) {
        case Closing::CloseButton: {
            POINT button{};
            ASSERT_TRUE(FindCloseButton(program.Window(), button)) << "no close button found";
            ASSERT_TRUE(program.Click(button.x, button.y));
            break;
        }
        case Closing::AltF4:
            ASSERT_TRUE(program.PressKeys("alt+F4"));
            break;
        case Closing::SystemMenu:
            // What choosing Close on the system menu sends.
            PostMessageA(program.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        case Closing::CloseMessage:
            PostMessageA(program.Window(), WM_CLOSE, 0, 0);
            break;
        }
        DWORD exitCode = 1;
        ASSERT_TRUE(program.WaitForExit(exitCode)) << "the program did not end";
        EXPECT_EQ(exitCode, 0u) << "exit status";
        EXPECT_FALSE(IsWindow(program.Window())) << "the window is gone";
    }
}

}  // namespace
