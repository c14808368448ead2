// Holds a file open as Excel does, for tests under Wine: read and write,
// others may read it but neither write, delete nor rename over it.
// Usage: hold_file PATH SECONDS
// Prints "held" once the file is open, then keeps it so for SECONDS (or
// until it is ended). Returns 1 where the file cannot be opened.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr DWORD MS_A_SECOND = 1000;

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fputs("usage: hold_file PATH SECONDS\n", stderr);
        return 2;
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open the file: error %lu\n", GetLastError());
        return 1;
    }
    std::puts("held");
    (void)std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) * MS_A_SECOND);
    CloseHandle(file);
    return 0;
}
