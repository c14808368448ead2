// Tamrel1: a window that asks for a password. The whole client area is a
// multi-line edit control; Enter ends an entry, a message box gives the
// verdict, and the control is emptied for the next try.
#include <windows.h>

#include <cstdlib>

#include "check/entry_check.h"

namespace {

constexpr int ID_ENTRY = 1;

constexpr char APP_NAME[] = "Tamrel1";
constexpr char WINDOW_TITLE[] = "PassWord";
constexpr int WINDOW_WIDTH = 200;
constexpr int WINDOW_HEIGHT = 60;

constexpr char EDIT_CLASS[] = "edit";
constexpr DWORD ENTRY_STYLE =
    WS_CHILD | WS_VISIBLE | WS_BORDER | ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL;
constexpr char EMPTY_TEXT[] = "";
constexpr char OUT_OF_SPACE_TEXT[] = "Edit control out of space.";

static_assert(ENTRY_STYLE == 0x508000C4);
static_assert(BOX_STYLE_INFORMATION == (MB_OK | MB_ICONINFORMATION));
static_assert(BOX_STYLE_ERROR == (MB_OK | MB_ICONERROR));

HWND hwndEntry;

void OnCreate(HWND hwnd, const CREATESTRUCTA* create)
{
    hwndEntry =
        CreateWindowExA(0, EDIT_CLASS, nullptr, ENTRY_STYLE, 0, 0, 0, 0, hwnd,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_ENTRY)), create->hInstance, nullptr);
}

// One attempt: judge the control's whole text; a finished entry gets its
// verdict's box, and then the control is emptied. The buffer belongs to this
// call alone, because the box's message loop and the emptying both re-enter
// the window procedure.
void OnEntryUpdate(HWND hwnd)
{
    const int length = GetWindowTextLengthA(hwndEntry);
    if (length < 1)
        return;
    auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr)
        return;  // without memory this update goes unjudged; the next one tries again
    // The length above is an upper bound; judge only what was copied.
    const int copied = GetWindowTextA(hwndEntry, text, length + 1);
    const VerdictBox* box = FindVerdictBox(CheckEntryText(text, copied));
    if (box != nullptr) {
        MessageBoxA(hwnd, box->text, box->caption, box->style);
        SetWindowTextA(hwndEntry, EMPTY_TEXT);
    }
    std::free(text);
}

void OnCommand(HWND hwnd, WPARAM wParam)
{
    if (LOWORD(wParam) != ID_ENTRY)
        return;
    switch (HIWORD(wParam)) {
    case EN_UPDATE:
        OnEntryUpdate(hwnd);
        break;
    case EN_ERRSPACE:
    case EN_MAXTEXT:
        MessageBoxA(hwnd, OUT_OF_SPACE_TEXT, APP_NAME, MB_OK | MB_ICONERROR);
        break;
    }
}

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        OnCreate(hwnd, reinterpret_cast<const CREATESTRUCTA*>(lParam));
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        MoveWindow(hwndEntry, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_SETFOCUS:
        SetFocus(hwndEntry);
        return 0;
    case WM_COMMAND:
        OnCommand(hwnd, wParam);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int nCmdShow)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWindowProc;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = APP_NAME;
    wc.hIconSm = LoadIconA(nullptr, IDI_APPLICATION);
    RegisterClassExA(&wc);

    HWND hwnd =
        CreateWindowExA(0, APP_NAME, WINDOW_TITLE, WS_OVERLAPPED | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                        WINDOW_WIDTH, WINDOW_HEIGHT, nullptr, nullptr, hInstance, nullptr);
    ShowWindow(hwnd, nCmdShow);
    UpdateWindow(hwnd);

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
