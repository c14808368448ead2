// The main window and its entry control, as the user finds them.
#include <algorithm>

#include "expect.h"

namespace {

// The rectangle is the outer one, frame and caption included, in screen coordinates. Its right and
// bottom lie one past the last pixel, so callers subtract 1 to touch the edge itself.
RECT WindowRect(HWND hwnd)
{
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    return rect;
}

// Every hit-test code found on the window's outline and its caption.
std::vector<LRESULT> HitCodes(HWND hwnd)
{
    const RECT r = WindowRect(hwnd);
    std::vector<LRESULT> codes;
    // Keeps one copy of each code, so the result is a small set in order of first discovery rather
    // than one entry per probed pixel.
    auto add = [&](int x, int y) {
        const LRESULT code = HitTest(hwnd, x, y);
        if (std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    };
    // Three rows are probed pixel by pixel: the top edge, the caption and the bottom edge. For a
    // window 200 wide and 60 high that makes 600 probes here and 120 more in the loop over the
    // sides.
    for (int x = r.left; x < r.right; ++x) {
        add(x, r.top);
        // Steps over the frame and then half the caption height, because the buttons and the icon
        // sit inside the caption and the outline alone may not touch them. With a frame of 4 and a
        // caption of 18, the row is 13 pixels below the top.
        add(x, r.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2);
        add(x, r.bottom - 1);
    }
    for (int y = r.top; y < r.bottom; ++y) {
        add(r.left, y);
        add(r.right - 1, y);
    }
    return codes;
}

bool Has(const std::vector<LRESULT>& codes, LRESULT code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

TEST(Window, ClassTitleAndSize)
{
    Program program;
    ASSERT_STARTED(program);
    EXPECT_EQ(ClassName(program.Window()), "Tamrel1");
    EXPECT_EQ(Narrow(WindowText(program.Window())), "PassWord");
    const RECT r = WindowRect(program.Window());
    EXPECT_EQ(r.right - r.left, 200) << "outer width";
    EXPECT_EQ(r.bottom - r.top, 60) << "outer height";
    EXPECT_EQ(GetWindow(program.Window(), GW_OWNER), nullptr);
    EXPECT_EQ(GetMenu(program.Window()), nullptr) << "no menu bar";
}

TEST(Window, CloseButtonButNoMinimiseOrMaximiseAndAFixedFrame)
{
    Program program;
    ASSERT_STARTED(program);
    const auto style = static_cast<DWORD>(GetWindowLongA(program.Window(), GWL_STYLE));
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared. A
    // plain non-zero test would also pass for a window with a border and no title bar.
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION)) << "a title bar";
    EXPECT_NE(style & WS_SYSMENU, 0u) << "a system menu and its close button";
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u) << "no minimise or maximise button";
    EXPECT_EQ(style & WS_THICKFRAME, 0u) << "no sizing frame";

    // What the mouse finds along the outline and across the caption.
    const auto codes = HitCodes(program.Window());
    EXPECT_TRUE(Has(codes, HTCLOSE)) << "a close button";
    EXPECT_TRUE(Has(codes, HTSYSMENU)) << "the system menu's icon";
    EXPECT_FALSE(Has(codes, HTMINBUTTON)) << "a minimise button";
    EXPECT_FALSE(Has(codes, HTMAXBUTTON)) << "a maximise button";
    // The eight sizing codes, four sides and four corners, are consecutive numbers from HTLEFT to
    // HTBOTTOMRIGHT. HTBORDER, the code for a frame that cannot be sized, lies just outside the
    // range and is allowed.
    for (LRESULT code = HTLEFT; code <= HTBOTTOMRIGHT; ++code)
        EXPECT_FALSE(Has(codes, code)) << "a sizing border, hit-test code " << code;
}

TEST(Window, DraggingTheCornerDoesNotResize)
{
    Program program;
    ASSERT_STARTED(program);
    const RECT before = WindowRect(program.Window());
    const std::string x = std::to_string(before.right - 1);
    const std::string y = std::to_string(before.bottom - 1);
    // One xdotool call carries the whole drag: go to the last pixel of the corner, press, move 60
    // right and 40 down, release. A window that followed the mouse would end up near 260 by 100.
    ASSERT_EQ(RunUnix({"xdotool", "mousemove", "--sync", x, y, "mousedown", "1", "mousemove_relative",
                       "--sync", "60", "40", "mouseup", "1"}),
              0);
    ASSERT_TRUE(program.RoundTrip());
    const RECT after = WindowRect(program.Window());
    EXPECT_EQ(after.right - after.left, 200);
    EXPECT_EQ(after.bottom - after.top, 60);
}

TEST(Window, OneEditChildCoveringTheClientArea)
{
    Program program;
    ASSERT_STARTED(program);
    const auto children = ChildWindows(program.Window());
    ASSERT_EQ(children.size(), 1u) << "exactly one child window";
    HWND entry = children.front();
    EXPECT_EQ(ClassName(entry), "Edit");
    EXPECT_EQ(GetDlgCtrlID(entry), 1);
    // The edit control keeps WS_BORDER out of its style bits and draws the
    // border itself: check the other bits here and the border on screen.
    const auto style = static_cast<DWORD>(GetWindowLongA(entry, GWL_STYLE));
    // The bit is masked out of both sides, so the expected value becomes 0x500000C4 and the check
    // holds whether or not WS_BORDER is reported.
    EXPECT_EQ(style & ~static_cast<DWORD>(WS_BORDER), 0x508000C4u & ~static_cast<DWORD>(WS_BORDER))
        << std::hex << "style 0x" << style;
    EXPECT_EQ(style & (WS_HSCROLL | WS_VSCROLL), 0u) << "no scroll bars";
    EXPECT_EQ(GetWindowLongA(entry, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);

    RECT client{};
    GetClientRect(program.Window(), &client);
    // A client rectangle starts at 0,0 in its own coordinates, while the entry's rectangle is in
    // screen coordinates. The client origin must be converted before the two can be compared, and
    // client.right and client.bottom serve directly as width and height.
    POINT origin = {0, 0};
    ClientToScreen(program.Window(), &origin);
    const RECT e = WindowRect(entry);
    EXPECT_EQ(e.left, origin.x);
    EXPECT_EQ(e.top, origin.y);
    EXPECT_EQ(e.right - e.left, client.right) << "the control's width is the client area's";
    EXPECT_EQ(e.bottom - e.top, client.bottom) << "the control's height is the client area's";

    ASSERT_TRUE(program.RoundTrip());
    // Once painted: a white text area inside a border of another colour.
    COLORREF corner = 0;
    COLORREF inside = 0;
    // The result of the wait is not checked here. Both variables keep the last sample, so after a
    // timeout the two expectations below fail and show the colours that were seen.
    WaitUntil([&] {
        corner = ScreenPixel(e.left, e.top);
        inside = ScreenPixel(e.left + (e.right - e.left) / 2, e.top + (e.bottom - e.top) / 2);
        return inside == RGB(255, 255, 255) && corner != inside;
    });
    EXPECT_EQ(inside, RGB(255, 255, 255)) << "a white text area";
    EXPECT_NE(corner, inside) << "a border drawn round the control";
}

TEST(Window, FocusIsInTheEntryAfterStart)
{
    Program program;
    ASSERT_STARTED(program);
    EXPECT_TRUE(WaitUntil([&] { return program.FocusedWindow() == program.Entry(); }))
        << "the keyboard focus is on window " << program.FocusedWindow() << ", not the control "
        << program.Entry();
}

TEST(Window, FocusReturnsToTheEntryWhenActivatedAgain)
{
    Program first;
    ASSERT_STARTED(first);
    Program second;
    ASSERT_STARTED(second);
    // The second program must really be in front first. Otherwise the later wait for the first
    // window could succeed at once without any switch having taken place.
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == second.Window(); }))
        << "the second program did not come to the front";

    // Both may open at the same place: move the second one below the first
    // (a fixed place may be where the first one is), then switch back as a
    // user would, with a click on the first one's title.
    RECT firstRect{};
    GetWindowRect(first.Window(), &firstRect);
    // SWP_NOSIZE makes the two zeros ignored, and SWP_NOZORDER does the same for the null window.
    // If the first window's bottom is at 160, the second one goes to 180, leaving the first one's
    // title uncovered.
    SetWindowPos(second.Window(), nullptr, firstRect.left, firstRect.bottom + 20, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(second.RoundTrip());
    // A click that a loaded Wine lets pass is clicked again, as a user would.
    bool active = false;
    // Another click is sent only while the first window is still not in front, so the loop stops
    // at the first click that works.
    for (int click = 0; click < 3 && !active; ++click) {
        ASSERT_TRUE(first.ClickCaption());
        active = WaitUntil([&] { return GetForegroundWindow() == first.Window(); }, 3000);
    }
    ASSERT_TRUE(active) << "the first window did not become active again after three clicks on its title";
    EXPECT_TRUE(WaitUntil([&] { return first.FocusedWindow() == first.Entry(); }))
        << "the focus must go on to the control; it is on window " << first.FocusedWindow();
    ASSERT_TRUE(first.Type("ok"));
    EXPECT_TRUE(WaitUntil([&] { return first.EntryText() == "ok"; }))
        << "typing after switching back must reach the control; it holds " << Printable(first.EntryText());
    // Shows that the typed text went to the first program alone.
    EXPECT_EQ(second.EntryText(), "");
}

// One way of starting the program and the state expected afterwards. A minimised window still
// counts as visible to IsWindowVisible, so both minimised rows expect true for both flags.
struct ShowCase {
    const char* name;
    WORD showCommand;
    bool visible;
    bool minimised;
};

TEST(Window, HonoursTheShowCommand)
{
    const ShowCase cases[] = {
        {"normal", SW_SHOWNORMAL, true, false},
        {"minimised", SW_SHOWMINIMIZED, true, true},
        {"minimised, not active", SW_SHOWMINNOACTIVE, true, true},
        {"hidden", SW_HIDE, false, false},
    };
    // Each case gets its own Program, destroyed before the next one starts. A failed ASSERT leaves
    // the whole test, so later cases do not run then.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program("", c.showCommand);
        ASSERT_STARTED(program);
        ASSERT_TRUE(program.RoundTrip());
        EXPECT_EQ(IsWindowVisible(program.Window()) != 0, c.visible) << "visible";
        EXPECT_EQ(IsIconic(program.Window()) != 0, c.minimised) << "minimised";
    }
}

TEST(Window, CommandLineArgumentsChangeNothing)
{
    for (const char* arguments : {"/?", "--password abc extra", "\"quoted words\" -x"}) {
        SCOPED_TRACE(arguments);
        Program program(arguments);
        ASSERT_STARTED(program);
        EXPECT_EQ(Narrow(WindowText(program.Window())), "PassWord");
        const RECT r = WindowRect(program.Window());
        EXPECT_EQ(r.right - r.left, 200);
        EXPECT_EQ(r.bottom - r.top, 60);
        // The message is sent in the background so that the test can go on to meet the box while
        // the send may still be waiting for its answer.
        program.SendInBackground(program.Entry(), EM_REPLACESEL, FALSE, GetSettings().password + "\r\n");
        ExpectBoxAndDismiss(program, SUCCESS_BOX, GetSettings().password + "\r\n");
        // A fatal failure inside a called function ends only that function. Without this check the
        // loop would carry on with a box that may still be open.
        if (testing::Test::HasFatalFailure())
            return;
        ExpectEmptiedAfterBox(program);
        PostMessageA(program.Window(), WM_CLOSE, 0, 0);
        // Starts at a value other than the expected 0, so a wait that never fills it in cannot
        // pass for a clean exit.
        DWORD exitCode = 1;
        EXPECT_TRUE(program.WaitForExit(exitCode));
        EXPECT_EQ(exitCode, 0u);
    }
}

}  // namespace
