/*
 * Starts the program under test as a process of its own, acts on it as a user would and reads back
 * what it shows. LoadSettings has to succeed first, because the Program constructor takes the path
 * from the shared settings. Keys and clicks go through xdotool, started by RunUnix on the Unix
 * side of Wine, while texts and states are read with window messages that give up after a timeout.
 * Nearly all waiting is polling through WaitUntil. Message boxes are found by class and owner, and
 * their icons are recognised by comparing screen pixels with freshly drawn standard icons.
 */
#include "harness.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Filled by LoadSettings and handed out read-only by GetSettings; until then its texts are empty.
Settings settings;

// Wine's own exports, looked up at run time so the driver also links
// against the plain mingw-w64 libraries.
using SpawnvpFunction = long(__cdecl*)(char* const argv[], int wait);
using DosFileNameFunction = WCHAR*(__cdecl*)(const char* unixName);

template <typename Function>
Function WineExport(const char* module, const char* name)
{
    // The step through void* keeps the compiler from warning about a cast between unrelated
    // function types. A missing export gives null, which the callers test for before they call.
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(module), name)));
}

// An unset variable and an empty one look the same to the callers.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Where the export is missing or the conversion fails, the path is returned unchanged, so a path
// already in DOS form still works.
std::string DosPath(const std::string& unixPath)
{
    const auto toDos = WineExport<DosFileNameFunction>("kernel32.dll", "wine_get_dos_file_name");
    if (toDos == nullptr)
        return unixPath;
    WCHAR* dos = toDos(unixPath.c_str());
    if (dos == nullptr)
        return unixPath;
    std::string path = Narrow(dos);
    // Wine allocates the returned name on the process heap, and the caller has to free it there.
    HeapFree(GetProcessHeap(), 0, dos);
    return path;
}

}  // namespace

const Settings& GetSettings()
{
    return settings;
}

namespace {

// "114,55,75" -> the bytes 114, 55, 75.
bool ParseCodes(const char* name, std::string& out, std::string& error)
{
    const std::string codes = Environment(name);
    out.clear();
    // In "114,55" strtol stops at the comma with 114, and p moves on to the 5. An empty list skips
    // the loop and succeeds with no bytes; the caller decides whether that is allowed.
    for (const char* p = codes.c_str(); *p != '\0';) {
        char* end = nullptr;
        const long code = std::strtol(p, &end, 10);
        // end == p means that no digit was read, and any character but a comma or the end after
        // the number is refused: "300" fails on its range and "55;75" on the semicolon.
        if (end == p || code < 1 || code > 255 || (*end != ',' && *end != '\0')) {
            error = std::string(name) + " is not a list of byte values: " + codes;
            return false;
        }
        out += static_cast<char>(code);
        p = *end == ',' ? end + 1 : end;
    }
    return true;
}

}  // namespace

// Returns false with the reason in `error`. Settings read before the failure stay filled in, so
// they should not be used after a false.
bool LoadSettings(std::string& error)
{
    const std::string program = Environment("TAMREL_PROGRAM");
    settings.screenshotDir = Environment("TAMREL_SCREENSHOTS");
    if (!ParseCodes("TAMREL_PASSWORD_CODES", settings.password, error) ||
        !ParseCodes("TAMREL_OTHER_PASSWORD_CODES", settings.otherPassword, error))
        return false;
    // Only the main password is required; the other one may be left empty.
    if (program.empty() || settings.password.empty()) {
        error = "TAMREL_PROGRAM and TAMREL_PASSWORD_CODES must be set";
        return false;
    }
    // A test of another Windows must not pass on the Russian code page.
    const std::string codePage = Environment("TAMREL_SYSTEM_CODE_PAGE");
    // Compared as text, so the variable must hold the plain decimal number, such as 1251. Left
    // empty, it switches the check off.
    if (!codePage.empty() && codePage != std::to_string(GetACP())) {
        error = "the system's ANSI code page is " + std::to_string(GetACP()) + ", not " + codePage +
            " as the locale under test has it";
        return false;
    }
    settings.program = DosPath(program);
    // Found here, a wrong path gives one clear message instead of a failed start in each test.
    if (GetFileAttributesA(settings.program.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = "no program at " + settings.program;
        return false;
    }
    return true;
}

// The condition is tested before the clock, so even a timeout of 0 gives it one try. It may run
// many times, and callers use that to leave the last value found in a variable they captured.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount64() > deadline)
            return false;
        // Keep this thread's own queue served while waiting.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(5);
    }
}

std::string Narrow(const std::wstring& text)
{
    // The first call measures and the second converts. The length is given explicitly, so no
    // terminating zero is counted in the size.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

namespace {

// WM_GETTEXT through the ANSI or the Unicode entry point, as Char says.
template <typename Char>
std::basic_string<Char> GetText(HWND hwnd)
{
    // The entry point decides the encoding: the A function delivers bytes in the ANSI code page,
    // the W function UTF-16.
    const auto send = [&](UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result) {
        if constexpr (sizeof(Char) == 1)
            return SendMessageTimeoutA(hwnd, message, wParam, lParam, SMTO_NORMAL, TIMEOUT_MS, result);
        else
            return SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_NORMAL, TIMEOUT_MS, result);
    };
    DWORD_PTR length = 0;
    if (!send(WM_GETTEXTLENGTH, 0, 0, &length)) {
        // Not an empty text: a program that does not answer must not look emptied.
        const char marker[] = "<no answer>";
        return std::basic_string<Char>(marker, marker + sizeof marker - 1);
    }
    // One more than the length, because WM_GETTEXT counts the terminating zero in the buffer size
    // it is given.
    std::basic_string<Char> text(length + 1, Char{});
    DWORD_PTR copied = 0;
    send(WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), &copied);
    // The reported length may be larger than the text, so the number actually copied decides. That
    // number leaves out the zero.
    text.resize(copied);
    return text;
}

}  // namespace

std::wstring WindowText(HWND hwnd)
{
    return GetText<wchar_t>(hwnd);
}

std::string WindowTextBytes(HWND hwnd)
{
    return GetText<char>(hwnd);
}

LRESULT HitTest(HWND hwnd, int x, int y)
{
    // Stays 0, which is HTNOWHERE, when the window does not answer, so a silent window matches
    // neither a caption nor a button. The coordinates are those of the screen.
    DWORD_PTR result = 0;
    SendMessageTimeoutA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_NORMAL, TIMEOUT_MS, &result);
    return static_cast<LRESULT>(result);
}

std::string ClassName(HWND hwnd)
{
    // Starts empty so that a failed call, as for a window that has just gone, gives a name that
    // matches nothing.
    char name[256] = "";
    GetClassNameA(hwnd, name, sizeof name);
    return name;
}

// Makes invisible differences show in failure messages: the three bytes of "a\r\n" come out as
// a"\r\n" spelled in escapes between quotes, and the byte 0xCF as \xCF.
std::string Printable(const std::string& bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (code < 0x20 || code >= 0x7F) {
            static const char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[code >> 4];
            out += digits[code & 0xF];
        } else
            out += c;
    }
    return out + "\"";
}

namespace {

BOOL CALLBACK AddWindow(HWND hwnd, LPARAM list)
{
    // `list` is the address of the caller's vector, which outlives the enumeration because that
    // ends before the call returns.
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
    // FALSE would end the enumeration at the first window.
    return TRUE;
}

std::vector<HWND> TopLevelWindows()
{
    std::vector<HWND> windows;
    EnumWindows(AddWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

}  // namespace

// EnumChildWindows also goes down into the children's own children, so the list is not limited to
// direct ones.
std::vector<HWND> ChildWindows(HWND parent)
{
    std::vector<HWND> children;
    EnumChildWindows(parent, AddWindow, reinterpret_cast<LPARAM>(&children));
    return children;
}

namespace {

// The process ID keeps windows of the same class in other processes out, and the class keeps out
// other windows of this process. Null means not yet, and the constructor asks again.
HWND FindMainWindow(DWORD processId)
{
    for (HWND hwnd : TopLevelWindows()) {
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == processId && ClassName(hwnd) == "Tamrel1")
            return hwnd;
    }
    return nullptr;
}

}  // namespace

// Does not throw: a failed start leaves its reason in startError_, which a test must look at
// before it uses the object. entry_ is set last, once both windows exist.
Program::Program(const std::string& arguments, WORD showCommand)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Without this flag Windows ignores wShowWindow.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = showCommand;
    // The quotes keep a path with spaces together as the first argument.
    std::string commandLine = "\"" + GetSettings().program + "\"";
    if (!arguments.empty())
        commandLine += " " + arguments;
    if (!CreateProcessA(GetSettings().program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process_)) {
        startError_ = "CreateProcess failed with error " + std::to_string(GetLastError());
        return;
    }
    // The main window can be found during its WM_CREATE, before the entry
    // control exists: wait for both, then for the first idle moment.
    if (!WaitUntil([&] { return (window_ = FindMainWindow(process_.dwProcessId)) != nullptr; })) {
        startError_ = "no window of class Tamrel1 appeared";
        return;
    }
    HWND entry = nullptr;
    // The assignment inside the condition keeps the handle that ended the wait.
    if (!WaitUntil([&] { return (entry = FindWindowExA(window_, nullptr, "Edit", nullptr)) != nullptr; })) {
        startError_ = "the main window got no edit control";
        // Cleared so that a program without its control does not keep a main window here.
        window_ = nullptr;
        return;
    }
    WaitForInputIdle(process_.hProcess, TIMEOUT_MS);
    entry_ = entry;
}

// The order matters. A sender thread may be blocked in SendMessage to the program's window, and
// ending the process is what releases it; joining first could wait out the full timeout. The
// handles are closed last because the steps before use them. Nothing is done when CreateProcess
// failed.
Program::~Program()
{
    if (process_.hProcess != nullptr) {
        if (Running()) {
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, TIMEOUT_MS);
        }
        JoinSenders();
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
}

bool Program::Running() const
{
    // A timeout of 0 asks without waiting: the process handle is signalled once the process has
    // ended.
    return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
}

bool Program::WaitForExit(DWORD& exitCode, DWORD timeoutMs) const
{
    // The exit code is read after the end, since a running process would report STILL_ACTIVE
    // instead.
    if (WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return false;
    return GetExitCodeProcess(process_.hProcess, &exitCode) != 0;
}

// GetFocus would tell only about the calling thread, so the program's main thread is asked by its
// ID.
HWND Program::FocusedWindow() const
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(process_.dwThreadId, &info))
        return nullptr;
    return info.hwndFocus;
}

// WM_NULL does nothing in the window, so a reply shows just that the program is handling messages.
// False means that none came within TIMEOUT_MS.
bool Program::RoundTrip() const
{
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_NORMAL, TIMEOUT_MS, &result) != 0;
}

bool Program::HoldsKeyboardFocus() const
{
    // Both are needed: the window can be in front while the focus is on something other than the
    // entry.
    return GetForegroundWindow() == window_ && FocusedWindow() == entry_;
}

// X key events reach a Wine window only while the X focus is on its own X
// window, which nothing keeps there on a display without a window manager:
// put it there before every key action, and check that Windows agrees.
// When the window is not active, a click on its title bar makes it so, as
// it would for a user.
bool Program::FocusForKeys()
{
    const auto xid = reinterpret_cast<ULONG_PTR>(GetPropA(window_, "__wine_x11_whole_window"));
    if (xid == 0)
        return false;
    // Each try waits up to half a second for the focus to settle, so twenty tries spend at most
    // about ten seconds in this wait.
    for (int attempt = 0; attempt < 20; ++attempt) {
        RoundTrip();
        if (GetForegroundWindow() != window_)
            ClickCaption();
        RunUnix({"xdotool", "windowfocus", std::to_string(xid)});
        if (WaitUntil([&] { return HoldsKeyboardFocus(); }, 500))
            return true;
    }
    return false;
}

// Looks along the middle of the title bar, from 30 pixels inside the left edge in steps of 5, for
// a point that counts as caption. WindowFromPoint rules out places covered by another window,
// which would get the click instead.
bool Program::ClickCaption()
{
    RECT r{};
    GetWindowRect(window_, &r);
    const int y = r.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
    for (int x = r.left + 30; x < r.right - 30; x += 5) {
        if (HitTest(window_, x, y) == HTCAPTION && WindowFromPoint(POINT{x, y}) == window_)
            return Click(x, y);
    }
    return false;
}

// One character at a time, the focus checked before each: under load Wine
// can move the X focus between two keys of one xdotool call, and the next
// key then goes nowhere.
bool Program::Type(const std::string& text)
{
    // With nothing to type, the call still brings the focus to the entry and reports whether that
    // worked.
    if (text.empty())
        return FocusForKeys();
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at + 1;
        // Continuation bytes have the form 10xxxxxx. For "Я", the bytes D0 AF, the loop takes the
        // second one along, so xdotool gets a whole character; a plain "a" goes alone. The "--"
        // below keeps a typed dash from being read as an option.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U)
            ++end;  // the rest of a UTF-8 character
        if (!FocusForKeys() || RunUnix({"xdotool", "type", "--", text.substr(at, end - at)}) != 0)
            return false;
        at = end;
    }
    return true;
}

bool Program::PressKeys(const std::string& keys)
{
    return FocusForKeys() && RunUnix({"xdotool", "key", "--delay", "15", keys}) == 0;
}

// Takes screen coordinates. With --sync xdotool waits until the pointer has moved, so the click
// does not land at the old place.
bool Program::Click(int x, int y)
{
    return RunUnix({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}) ==
        0;
}

namespace {

// Carries one message to its thread, with a copy of the text that stays valid for as long as the
// receiver may read it.
struct Send {
    HWND target;
    UINT message;
    WPARAM wParam;
    std::string text;
};

DWORD WINAPI SendThread(void* data)
{
    // The thread owns the data from here and frees it when it returns.
    std::unique_ptr<Send> send(static_cast<Send*>(data));
    // Blocks until the window has handled the message. If that opens a message box, it lasts until
    // the box is dismissed, so the test's own thread must not make this call.
    SendMessageA(send->target, send->message, send->wParam, reinterpret_cast<LPARAM>(send->text.c_str()));
    return 0;
}

}  // namespace

void Program::SendInBackground(HWND target, UINT message, WPARAM wParam, const std::string& text)
{
    ForgetFinishedSenders();
    // Freed by SendThread, not here.
    auto* send = new Send{target, message, wParam, text};
    senders_.push_back(CreateThread(nullptr, 0, SendThread, send, 0, nullptr));
}

// Drops the threads that have ended and closes their handles; those still waiting for a reply stay
// in the list.
void Program::ForgetFinishedSenders()
{
    std::erase_if(senders_, [](HANDLE thread) {
        if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0)
            return false;
        CloseHandle(thread);
        return true;
    });
}

void Program::JoinSenders()
{
    // The wait has a limit, so a stuck thread cannot hang the test run. Closing a handle does not
    // stop its thread.
    for (HANDLE thread : senders_) {
        WaitForSingleObject(thread, TIMEOUT_MS);
        CloseHandle(thread);
    }
    senders_.clear();
}

// Takes a fresh look at the screen on each call. A box counts when it has the dialog class,
// belongs to this main window and is visible, so dialogs of other programs are left out.
std::vector<BoxSeen> Program::Boxes() const
{
    std::vector<BoxSeen> boxes;
    for (HWND hwnd : TopLevelWindows()) {
        if (ClassName(hwnd) != "#32770" || GetWindow(hwnd, GW_OWNER) != window_ || !IsWindowVisible(hwnd))
            continue;
        BoxSeen box;
        box.hwnd = hwnd;
        box.owner = GetWindow(hwnd, GW_OWNER);
        box.caption = WindowText(hwnd);
        // Controls are told apart by class and style: their IDs differ
        // between Windows and Wine.
        for (HWND child : ChildWindows(hwnd)) {
            if (ClassName(child) != "Static")
                continue;
            const auto style = static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE));
            // The kind of a static control is a number in the low style bits, not a flag, so it
            // has to be masked out and compared whole. Of the others, the first with a text gives
            // the message.
            if ((style & SS_TYPEMASK) == SS_ICON)
                box.icon = child;
            else if (box.text.empty())
                box.text = WindowText(child);
        }
        boxes.push_back(box);
    }
    return boxes;
}

// On a timeout `box` is left as it was. When several boxes are up, the first one listed is
// returned.
bool Program::WaitForBox(BoxSeen& box) const
{
    std::vector<BoxSeen> boxes;
    if (!WaitUntil([&] { return !(boxes = Boxes()).empty(); }))
        return false;
    box = boxes.front();
    return true;
}

bool Program::Dismiss(const BoxSeen& box) const
{
    HWND ok = GetDlgItem(box.hwnd, IDOK);
    // Posted rather than sent, so this thread does not have to wait for the box's handling of it.
    PostMessageA(box.hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    // The window's disappearance alone does not show that the program has gone on, so it must also
    // answer a message.
    return WaitUntil([&] { return !IsWindow(box.hwnd); }) && RoundTrip();
}

// Returns the command's exit status, which callers compare with 0, or -1 where Wine's export is
// missing.
int RunUnix(const std::vector<std::string>& argv)
{
    static const auto spawnvp = WineExport<SpawnvpFunction>("ntdll.dll", "__wine_unix_spawnvp");
    if (spawnvp == nullptr)
        return -1;
    // The call wants writable strings and a null pointer after the last. The copies must live
    // until it returns, and the extra element gives the null: two arguments make three pointers.
    std::vector<std::string> copies = argv;
    std::vector<char*> pointers(copies.size() + 1, nullptr);
    std::transform(copies.begin(), copies.end(), pointers.begin(),
                   [](std::string& arg) { return arg.data(); });
    return static_cast<int>(spawnvp(pointers.data(), 1));
}

bool SaveScreenshot(HWND hwnd, const std::string& name)
{
    // Without a directory no screenshots are wanted, so that counts as success and does not fail
    // the test.
    if (GetSettings().screenshotDir.empty())
        return true;
    const auto xid = reinterpret_cast<ULONG_PTR>(GetPropA(hwnd, "__wine_x11_whole_window"));
    if (xid == 0)
        return false;
    DWORD processId = 0;
    GetWindowThreadProcessId(hwnd, &processId);
    // If the process cannot be opened, the picture is taken without waiting.
    if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, processId)) {
        WaitForInputIdle(process, TIMEOUT_MS);  // painted
        CloseHandle(process);
    }
    const std::string path = GetSettings().screenshotDir + "/" + name + ".png";
    return RunUnix({"import", "-window", std::to_string(xid), path}) == 0;
}

namespace {

// Draws into a bitmap of the screen's format and reads its pixels back.
std::vector<COLORREF> Pixels(int width, int height, const std::function<void(HDC memory, HDC screen)>& draw)
{
    std::vector<COLORREF> pixels;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    // Made from the screen's context: one compatible with the new memory context would be
    // monochrome.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    draw(memory, screen);
    // Row by row, so the pixel (x, y) stands at y * width + x, and two pictures of one size can be
    // compared element by element.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(GetPixel(memory, x, y));
    // A bitmap must not be deleted while it is selected into a context, so the old one goes back
    // first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// The screen's pixels in a rectangle.
std::vector<COLORREF> ScreenPixels(const RECT& rect)
{
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    return Pixels(width, height, [&](HDC memory, HDC screen) {
        BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    });
}

// A standard icon as the static control draws it, on the given background.
std::vector<COLORREF> DrawnIcon(LPCSTR id, int width, int height, COLORREF background)
{
    return Pixels(width, height, [&](HDC memory, HDC) {
        // The icon's transparent parts let the background show, so it must have the box's colour
        // to match the screen.
        HBRUSH brush = CreateSolidBrush(background);
        const RECT all = {0, 0, width, height};
        FillRect(memory, &all, brush);
        DeleteObject(brush);
        DrawIconEx(memory, 0, 0, LoadIconA(nullptr, id), GetSystemMetrics(SM_CXICON),
                   GetSystemMetrics(SM_CYICON), 0, nullptr, DI_NORMAL);
    });
}

int Differences(const std::vector<COLORREF>& a, const std::vector<COLORREF>& b)
{
    int count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int dr = std::abs(GetRValue(a[i]) - GetRValue(b[i]));
        const int dg = std::abs(GetGValue(a[i]) - GetGValue(b[i]));
        const int db = std::abs(GetBValue(a[i]) - GetBValue(b[i]));
        // Allows small colour deviations: a pixel off by 8 in each channel sums to 24 and still
        // counts as equal, while 25 counts as different.
        if (dr + dg + db > 24)
            ++count;
    }
    return count;
}

}  // namespace

COLORREF ScreenPixel(int x, int y)
{
    const RECT one = {x, y, x + 1, y + 1};
    return ScreenPixels(one).front();
}

// Returns the resource number of the standard icon that the control shows, or 0 when none is close
// enough. `detail` gets the count for each candidate, so a failed test can say how near they were.
int IdentifyIcon(HWND iconControl, std::string& detail)
{
    RECT rect;
    GetWindowRect(iconControl, &rect);
    const int width = GetSystemMetrics(SM_CXICON);
    const int height = GetSystemMetrics(SM_CYICON);
    // The size is that of a standard icon, not of the control, so both pictures have the same
    // number of pixels.
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;
    const std::vector<COLORREF> shown = ScreenPixels(rect);
    // The box's own background, just left of the icon.
    const COLORREF background = ScreenPixel(rect.left - 1, rect.top);

    static const struct {
        int id;
        const char* name;
    } icons[] = {{32516, "information"},
                 {32513, "error"},
                 {32515, "warning"},
                 {32514, "question"},
                 {32512, "application"}};
    int best = 0;
    // Starts at the number of pixels, so an icon that differs everywhere is not chosen. At 32 by
    // 32 that is 1024, and the limit at the end is 1024 / 50 = 20 differing pixels; 21 already
    // gives 0.
    int bestDifferences = width * height;
    detail.clear();
    for (const auto& icon : icons) {
        const int differences =
            Differences(shown, DrawnIcon(MAKEINTRESOURCEA(icon.id), width, height, background));
        detail += std::string(icon.name) + ": " + std::to_string(differences) + " pixels differ; ";
        if (differences < bestDifferences) {
            bestDifferences = differences;
            best = icon.id;
        }
    }
    // A match must be close to exact, not merely the least bad.
    return bestDifferences <= width * height / 50 ? best : 0;
}
