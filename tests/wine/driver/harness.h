// Drives Tamrel1.exe from outside, as a user would: starts it, finds its
// windows, types into it through the X server, reads its message boxes.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// What the run was given (environment variables set by CTest).
struct Settings {
    std::string program;  // TAMREL_PROGRAM: the Tamrel1.exe under test
    std::string password;  // TAMREL_PASSWORD_CODES: its password, as character codes
    std::string otherPassword;  // TAMREL_OTHER_PASSWORD_CODES: another program's, if given
    std::string screenshotDir;  // TAMREL_SCREENSHOTS: a Unix folder for PNGs
};
const Settings& GetSettings();
bool LoadSettings(std::string& error);

// Generous: on a slow spell a box's round trip under Wine can take 400 ms.
constexpr DWORD TIMEOUT_MS = 10000;

// Polls until `condition` holds or `timeoutMs` passes; says whether it held.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = TIMEOUT_MS);

std::string Narrow(const std::wstring& text);
std::wstring WindowText(HWND hwnd);  // WM_GETTEXT, so it works across processes
std::string WindowTextBytes(HWND hwnd);  // the same, as the ANSI bytes of the control
std::string ClassName(HWND hwnd);
LRESULT HitTest(HWND hwnd, int x, int y);  // what the mouse would find at a screen point
std::string Printable(const std::string& bytes);  // escapes CR, LF and other bytes
std::vector<HWND> ChildWindows(HWND parent);

// A message box that is up: its window, caption, text and icon.
struct BoxSeen {
    HWND hwnd = nullptr;
    HWND owner = nullptr;
    std::wstring caption;
    std::wstring text;
    HWND icon = nullptr;
};

class Program {
public:
    explicit Program(const std::string& arguments = "", WORD showCommand = SW_SHOWNORMAL);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return window_ != nullptr && entry_ != nullptr; }
    const std::string& StartError() const { return startError_; }
    HWND Window() const { return window_; }
    HWND Entry() const { return entry_; }
    HANDLE Process() const { return process_.hProcess; }

    // The text of the entry control, as its bytes.
    std::string EntryText() const { return WindowTextBytes(entry_); }
    HWND FocusedWindow() const;

    // Returns once the program has handled every message sent before.
    bool RoundTrip() const;

    // Real key presses through the X server (xdotool), into the window once
    // it holds the keyboard focus.
    bool Type(const std::string& text);
    bool PressKeys(const std::string& keys);  // an xdotool key name: "Return", "alt+F4"
    bool Click(int x, int y);  // screen coordinates
    bool ClickCaption();  // a visible point of the title bar

    // Sends a message from a second thread, because the program's handler
    // may not return until its box is dismissed.
    void SendInBackground(HWND target, UINT message, WPARAM wParam, const std::string& text);

    // The boxes owned by the main window that are up now.
    std::vector<BoxSeen> Boxes() const;
    // Waits for exactly one box; fails the test with what was seen if none comes.
    bool WaitForBox(BoxSeen& box) const;
    bool Dismiss(const BoxSeen& box) const;

    bool WaitForExit(DWORD& exitCode, DWORD timeoutMs = TIMEOUT_MS) const;
    bool Running() const;

private:
    bool HoldsKeyboardFocus() const;
    bool FocusForKeys();
    void JoinSenders();
    void ForgetFinishedSenders();

    PROCESS_INFORMATION process_{};
    HWND window_ = nullptr;
    HWND entry_ = nullptr;
    std::string startError_;
    std::vector<HANDLE> senders_;
};

// Runs a Unix program from inside Wine and waits for it; returns its status.
int RunUnix(const std::vector<std::string>& argv);

// Saves a PNG of a window (frame included) under TAMREL_SCREENSHOTS.
bool SaveScreenshot(HWND hwnd, const std::string& name);

COLORREF ScreenPixel(int x, int y);

// Which standard icon the static control shows: compares its pixels on the
// screen with each icon drawn here. Returns IDI_INFORMATION, IDI_ERROR, ...
// as the icon's resource number, or 0 if none matches.
int IdentifyIcon(HWND iconControl, std::string& detail);
