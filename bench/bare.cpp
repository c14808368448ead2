// The yardstick: the least program that does Tamrel1's job (a window whose
// whole client area is a multi-line edit; Enter after the password gives the
// success box, anything else the failure box; the edit is then emptied),
// written straight, with nothing else. Its password comes from the build
// (BARE_PASSWORD_CODES), as Tamrel1's does.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

const char PASSWORD[] = {BARE_PASSWORD_CODES, '\r', '\n'};
// The verdicts' Windows-1251 bytes.
const char SUCCESS_TEXT[] = "\xCF\xCE\xC1\xC5\xC4\xC0! \xCC\xEE\xE6\xE5\xF2\xE5 \xF1\xE4\xE0\xE2\xE0\xF2\xFC "
                            "\xD0\xC0\xC1\xCE\xD2\xD3!";
const char SUCCESS_CAPTION[] = "\xD3\xC4\xC0\xD7\xC0!";
const char FAILURE_TEXT[] =
    "\xCD\xC5\xD3\xC4\xC0\xD7\xC0 (\xEF\xEE\xEF\xF0\xEE\xE1\xF3\xE9\xF2\xE5 \xE5\xF9\xE5 "
    "\xF0\xE0\xE7)!";

HWND hwndEdit;

LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        hwndEdit = CreateWindowExA(0, "edit", nullptr,
                                   WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL |
                                       ES_AUTOHSCROLL,
                                   0, 0, 0, 0, hwnd, reinterpret_cast<HMENU>(1),
                                   reinterpret_cast<const CREATESTRUCTA*>(lParam)->hInstance, nullptr);
        return 0;
    case WM_SIZE:
        MoveWindow(hwndEdit, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_SETFOCUS:
        SetFocus(hwndEdit);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == 1 && HIWORD(wParam) == EN_UPDATE) {
            char text[16];
            const int length = GetWindowTextA(hwndEdit, text, sizeof text);
            if (length > 0 && text[length - 1] == '\n') {
                const bool right =
                    length == sizeof PASSWORD && std::memcmp(text, PASSWORD, sizeof PASSWORD) == 0;
                MessageBoxA(hwnd, right ? SUCCESS_TEXT : FAILURE_TEXT, right ? SUCCESS_CAPTION : "ERROR",
                            right ? MB_ICONINFORMATION : MB_ICONERROR);
                SetWindowTextA(hwndEdit, "");
            }
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int nCmdShow)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = hInstance;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "Bare";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowA("Bare", "PassWord", WS_OVERLAPPED | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                              200, 60, nullptr, nullptr, hInstance, nullptr);
    ShowWindow(hwnd, nCmdShow);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
