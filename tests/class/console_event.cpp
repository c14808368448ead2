// Stops a console program as a Windows user would, for tests under Wine:
// Ctrl+C or Ctrl+Break in its console, or its console window closed.
// Usage: console_event c|break|close OUT READY COMMAND_LINE
//        console_event canary MARKER  (started by "close" itself)
// Starts COMMAND_LINE in a console of its own making, with its output in the
// file OUT, waits until OUT holds READY, delivers the event and waits for the
// program to end. Closing the console ends this program too, so "close" also
// starts a canary beside the program: a process whose handler writes MARKER
// when the console's close reaches it, which tells a caller whether the
// system delivered the event at all. Returns the program's exit status;
// NOT_DELIVERED when the system refused the event; FAILED when a step failed.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr DWORD START_MS = 60000;  // a first start under Wine can be slow
constexpr DWORD END_MS = 15000;
constexpr DWORD CANARY_MS = 60000;
constexpr DWORD POLL_MS = 50;
constexpr int NOT_DELIVERED = 77;
constexpr int FAILED = 100;

std::wstring canaryMarker;

std::string Narrow(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), size, nullptr, nullptr);
    bytes.resize(bytes.size() - 1);
    return bytes;
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs)
{
    const ULONGLONG until = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() > until) {
            return false;
        }
        Sleep(POLL_MS);
    }
    return true;
}

std::string FileText(const std::wstring& path)
{
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::string text;
    std::string buffer(4096, '\0');
    DWORD got = 0;
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
        text.append(buffer, 0, got);
    }
    CloseHandle(file);
    return text;
}

int Say(int status, const std::string& what)
{
    std::printf("console_event: %s\n", what.c_str());
    (void)std::fflush(stdout);
    return status;
}

BOOL WINAPI OnCanaryEvent(DWORD event)
{
    if (event == CTRL_CLOSE_EVENT) {
        HANDLE marker =
            CreateFileW(canaryMarker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(marker);
    }
    return TRUE;
}

int Canary(const std::wstring& marker)
{
    canaryMarker = marker;
    SetConsoleCtrlHandler(OnCanaryEvent, TRUE);
    Sleep(CANARY_MS);
    return 0;
}

bool Start(std::wstring commandLine, DWORD flags, HANDLE output, PROCESS_INFORMATION& process)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (output != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, output != nullptr, flags, nullptr,
                          nullptr, &startup, &process) != 0;
}

// Sends Ctrl+C or Ctrl+Break as the console does when the keys are pressed:
// Ctrl+C to every process of the console (this one ignores it), Ctrl+Break
// to the program's group.
bool Press(DWORD event, DWORD group)
{
    if (event == CTRL_C_EVENT) {
        SetConsoleCtrlHandler(nullptr, TRUE);
        group = 0;
    }
    return GenerateConsoleCtrlEvent(event, group) != 0;
}

int Deliver(const std::wstring& event, const std::wstring& out, const std::string& ready,
            const std::wstring& commandLine)
{
    const bool close = event == L"close";
    const DWORD key = event == L"c" ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    // A console of this program's own, with a window: the one that is closed,
    // or in which Ctrl+Break is pressed.
    FreeConsole();
    if (!AllocConsole() || GetConsoleWindow() == nullptr) {
        return Say(FAILED, "no console window could be made (error " + std::to_string(GetLastError()) + ")");
    }
    if (close) {
        PROCESS_INFORMATION canary{};
        if (!Start(L"console_event.exe canary \"" + out + L".canary\"", 0, nullptr, canary)) {
            return Say(FAILED, "cannot start the canary");
        }
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE output = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                CREATE_ALWAYS, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        return Say(FAILED, "cannot open the output file");
    }
    PROCESS_INFORMATION process{};
    if (!Start(commandLine, key == CTRL_BREAK_EVENT && !close ? CREATE_NEW_PROCESS_GROUP : 0, output,
               process)) {
        return Say(FAILED, "cannot start the program");
    }
    CloseHandle(output);
    const auto ended = [&process] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; };
    if (!WaitUntil([&] { return ended() || FileText(out).find(ready) != std::string::npos; }, START_MS) ||
        ended()) {
        TerminateProcess(process.hProcess, FAILED);
        return Say(FAILED, "the program did not get ready; it wrote:\n" + FileText(out));
    }
    if (close) {
        Say(0, "closing the console window");
        PostMessageW(GetConsoleWindow(), WM_CLOSE, 0, 0);
    } else if (!Press(key, process.dwProcessId)) {
        const DWORD error = GetLastError();
        TerminateProcess(process.hProcess, FAILED);
        return Say(NOT_DELIVERED,
                   "the system refused GenerateConsoleCtrlEvent(" + Narrow(event) + ") (error " +
                       std::to_string(error) + ")");
    } else {
        Say(0, "sent " + Narrow(event) + " to the console of process " + std::to_string(process.dwProcessId));
    }
    if (!WaitUntil(ended, END_MS)) {
        TerminateProcess(process.hProcess, FAILED);
        return Say(FAILED, "the program did not end within " + std::to_string(END_MS) + " ms");
    }
    DWORD status = FAILED;
    GetExitCodeProcess(process.hProcess, &status);
    return Say(static_cast<int>(status), "the program ended with status " + std::to_string(status));
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring event = argc > 1 ? argv[1] : L"";
    if (event == L"canary" && argc == 3) {
        return Canary(argv[2]);
    }
    if ((event != L"c" && event != L"break" && event != L"close") || argc != 5) {
        return Say(FAILED, "usage: console_event c|break|close OUT READY COMMAND_LINE");
    }
    return Deliver(event, argv[2], Narrow(argv[3]), argv[4]);
}
