// The tool on Windows: the console as UTF-16, the code-page functions and
// CNG for hashing and random bytes.
#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <conio.h>
#include <csignal>
#include <stdexcept>

#include "class-set/core/class_set.h"
#include "class-set/core/csv.h"
#include "class-set/core/text.h"
#include "system.h"

namespace {

std::wstring Widen(std::string_view text, UINT codePage)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
    return wide;
}

}  // namespace

std::string Utf8FromWide(std::wstring_view wide)
{
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

namespace {

constexpr std::size_t CONSOLE_COLUMNS = 79;

void Print(DWORD which, std::string_view utf8)
{
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    DWORD written = 0;
    CONSOLE_SCREEN_BUFFER_INFO console{};
    if (GetConsoleMode(handle, &mode)) {
        // A character in the last column moves the cursor on by itself.
        const std::size_t columns = GetConsoleScreenBufferInfo(handle, &console) && console.dwSize.X > 20
            ? static_cast<std::size_t>(console.dwSize.X) - 1
            : CONSOLE_COLUMNS;
        const std::wstring wide = Widen(WrapLines(utf8, columns), CP_UTF8);
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
}

}  // namespace

void PrintOut(std::string_view utf8)
{
    Print(STD_OUTPUT_HANDLE, utf8);
}

void PrintError(std::string_view utf8)
{
    Print(STD_ERROR_HANDLE, utf8);
}

// Windows has no journal that reads levels.
void PrintErrorAt(Severity /*severity*/, std::string_view utf8)
{
    PrintError(utf8);
}

std::filesystem::path ProgramFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

Language SystemLanguage()
{
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_RUSSIAN ? Language::Russian : Language::English;
}

bool StartedInOwnConsole()
{
    std::array<DWORD, 2> processes{};
    return GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
}

void WaitForKey()
{
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
        (void)_getch();
    }
}

void TitleConsole(std::string_view utf8)
{
    SetConsoleTitleW(Widen(utf8, CP_UTF8).c_str());
}

namespace {

// Windows ends the process a few seconds after the event, whatever the
// handler does.
constexpr DWORD CLOSE_WAIT_MS = 10000;
HANDLE stopHandled = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
        return FALSE;  // Ctrl+C and Ctrl+Break reach the C library's signals
    }
    (void)std::raise(SIGBREAK);
    // cppcheck-suppress unreachableCode ; raise() returns once the handler has run
    WaitForSingleObject(stopHandled, CLOSE_WAIT_MS);
    return TRUE;
}

}  // namespace

void StopOnConsoleClose()
{
    stopHandled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void StopHandled()
{
    if (stopHandled != nullptr) {
        SetEvent(stopHandled);
    }
}

void RunBehindOthers()
{
    (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}

std::string Cp1251ToUtf8(std::string_view bytes)
{
    return Utf8FromWide(Widen(bytes, 1251));
}

namespace {

// An algorithm's provider, opened once: every request hashes its session
// cookie, and opening it costs more than hashing a cookie. Its handle is
// shared by the threads that hash.
class Sha256Provider {
public:
    explicit Sha256Provider(ULONG flags)
    {
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, flags))) {
            handle_ = nullptr;
        }
    }
    ~Sha256Provider()
    {
        if (handle_ != nullptr) {
            BCryptCloseAlgorithmProvider(handle_, 0);
        }
    }
    Sha256Provider(const Sha256Provider&) = delete;
    Sha256Provider& operator=(const Sha256Provider&) = delete;
    BCRYPT_ALG_HANDLE Handle() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

PUCHAR Bytes(std::string_view bytes)
{
    return reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
}

// The hash functions of Windows Vista and later (BCryptHash and the
// pseudo-handles came only with Windows 10); `key` for an HMAC provider.
std::string Digest(const Sha256Provider& provider, std::string_view key, std::string_view bytes)
{
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::array<UCHAR, 32> digest{};
    bool done = provider.Handle() != nullptr &&
        BCRYPT_SUCCESS(BCryptCreateHash(provider.Handle(), &hash, nullptr, 0,
                                        key.empty() ? nullptr : Bytes(key), static_cast<ULONG>(key.size()),
                                        0)) &&
        BCRYPT_SUCCESS(BCryptHashData(hash, Bytes(bytes), static_cast<ULONG>(bytes.size()), 0)) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    if (!done) {
        throw std::runtime_error("SHA-256 failed");
    }
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace

std::string Sha256Hex(std::string_view bytes)
{
    static const Sha256Provider provider(0);
    return HexOf(Digest(provider, {}, bytes));
}

std::string HmacSha256(std::string_view key, std::string_view message)
{
    static const Sha256Provider provider(BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return Digest(provider, key, message);
}

std::string SystemRandomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, Bytes(bytes), static_cast<ULONG>(count),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        throw std::runtime_error("the system's random source failed");
    }
    return bytes;
}

bool SyncFile(const std::filesystem::path& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool flushed = FlushFileBuffers(file) != 0;
    return CloseHandle(file) != 0 && flushed;
}

bool MakePrivateFile(const std::filesystem::path& path)
{
    // The folder's permissions are the file's.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file != INVALID_HANDLE_VALUE && CloseHandle(file) != 0;
}

bool IsHeldFault(std::error_code code)
{
    if (code.category() == std::system_category() &&
        (code.value() == ERROR_ACCESS_DENIED || code.value() == ERROR_SHARING_VIOLATION ||
         code.value() == ERROR_LOCK_VIOLATION)) {
        return true;
    }
    return code == std::errc::permission_denied || code == std::errc::device_or_resource_busy;
}

bool KeepOwner(const std::filesystem::path& /*from*/, const std::filesystem::path& /*to*/)
{
    return true;  // a file made in a folder takes the folder's permissions
}

namespace {

// A lock file being deleted by its last holder refuses to be opened until
// it is gone: a few milliseconds, waited for at most this many times.
constexpr int DELETING_TRIES = 1000;
constexpr DWORD DELETING_WAIT_MS = 10;

// The lock file opened, locked and not being deleted; or INVALID_HANDLE_VALUE.
HANDLE LockedFile(const std::filesystem::path& path)
{
    for (int tries = 0; tries < DELETING_TRIES; ++tries) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_ACCESS_DENIED) {
                return INVALID_HANDLE_VALUE;
            }
            Sleep(DELETING_WAIT_MS);
            continue;
        }
        OVERLAPPED whole{};
        FILE_STANDARD_INFO info{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) == 0 ||
            GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) == 0) {
            CloseHandle(file);
            return INVALID_HANDLE_VALUE;
        }
        if (info.DeletePending == FALSE) {
            return file;
        }
        CloseHandle(file);
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path)
    : path_(path)
    , handle_(reinterpret_cast<std::intptr_t>(LockedFile(path_)))
{
    if (reinterpret_cast<HANDLE>(handle_) == INVALID_HANDLE_VALUE) {
        throw InputError("", Text::CannotWrite, {PathText(path)});
    }
}

FileLock::~FileLock()
{
    auto* const file = reinterpret_cast<HANDLE>(handle_);
    FILE_DISPOSITION_INFO deleted{TRUE};
    (void)SetFileInformationByHandle(file, FileDispositionInfo, &deleted, sizeof deleted);
    CloseHandle(file);  // which lets the lock go, and the file
}
