// The tool on Linux: the system's console, iconv and OpenSSL.
#include <fcntl.h>
#include <iconv.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "class-set/core/class_set.h"
#include "class-set/core/csv.h"
#include "class-set/core/text.h"
#include "system.h"

void PrintOut(std::string_view utf8)
{
    if (std::fwrite(utf8.data(), 1, utf8.size(), stdout) != utf8.size()) {
        throw std::runtime_error("cannot write the output");
    }
}

void PrintError(std::string_view utf8)
{
    // Where even the error output fails, there is nobody left to tell.
    (void)std::fflush(stdout);
    (void)std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

namespace {

// systemd sets JOURNAL_STREAM to "DEVICE:INODE" of the stream it gave the
// service; a child whose standard error went elsewhere inherits the
// variable, so the stream itself must be that one.
bool ErrorsToJournal()
{
    static const bool journal = [] {
        const char* named = std::getenv("JOURNAL_STREAM");
        struct stat stream { };
        if (named == nullptr || fstat(STDERR_FILENO, &stream) != 0) {
            return false;
        }
        const std::string own = std::to_string(static_cast<unsigned long long>(stream.st_dev)) + ":" +
            std::to_string(stream.st_ino);
        return own == named;
    }();
    return journal;
}

}  // namespace

void PrintErrorAt(Severity severity, std::string_view utf8)
{
    if (!ErrorsToJournal()) {
        PrintError(utf8);
        return;
    }
    // Built a piece at a time: GCC 12 warns wrongly of "<" + a string at -O3.
    std::string prefix = "<";
    prefix += std::to_string(static_cast<int>(severity));
    prefix += '>';
    std::string leveled;
    std::size_t start = 0;
    while (start < utf8.size()) {
        const std::size_t end = std::min(utf8.find('\n', start), utf8.size() - 1);
        leveled += prefix;
        leveled += utf8.substr(start, end - start + 1);
        start = end + 1;
    }
    PrintError(leveled);
}

std::filesystem::path ProgramFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

Language SystemLanguage()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value =
            std::getenv(variable);  // NOLINT(concurrency-mt-unsafe): read before any thread starts
        if (value != nullptr && *value != '\0') {
            return std::string_view(value).starts_with("ru") ? Language::Russian : Language::English;
        }
    }
    return Language::English;
}

bool StartedInOwnConsole()
{
    return false;
}

void WaitForKey()
{
}

void TitleConsole(std::string_view /*utf8*/)
{
}

void StopOnConsoleClose()
{
}

void StopHandled()
{
}

void RunBehindOthers()
{
    // A thread's own nice value: on Linux, each thread has one.
    constexpr int LOWEST = 19;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), LOWEST);
}

std::string Cp1251ToUtf8(std::string_view bytes)
{
    const std::unique_ptr<void, int (*)(iconv_t)> converter(iconv_open("UTF-8", "WINDOWS-1251"), iconv_close);
    if (converter.get() == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv has no WINDOWS-1251");
    }
    std::string in(bytes);
    std::string out(bytes.size() * 3, '\0');  // each byte becomes at most three
    char* inNext = in.data();
    char* outNext = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    if (iconv(converter.get(), &inNext, &inLeft, &outNext, &outLeft) == static_cast<std::size_t>(-1)) {
        // 0x98 is the one byte that Windows-1251 leaves undefined.
        throw std::runtime_error("the text is neither UTF-8 nor Windows-1251");
    }
    out.resize(out.size() - outLeft);
    return out;
}

namespace {

// The digest and the MAC are fetched from their provider once: every
// request hashes its session cookie, and a fetch costs more than hashing a
// cookie.
const EVP_MD* Sha256()
{
    static const std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                                                   EVP_MD_free);
    return sha256.get();
}

// A thread's HMAC-SHA-256, its digest set once: a new key each time does
// not fetch the digest again.
EVP_MAC_CTX* Hmac()
{
    static const std::unique_ptr<EVP_MAC, void (*)(EVP_MAC*)> hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr),
                                                                   EVP_MAC_free);
    thread_local const std::unique_ptr<EVP_MAC_CTX, void (*)(EVP_MAC_CTX*)> context(
        [] {
            EVP_MAC_CTX* made = hmac == nullptr ? nullptr : EVP_MAC_CTX_new(hmac.get());
            std::array<char, 7> digest{"SHA256"};
            const std::array<OSSL_PARAM, 2> parameters{
                OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest.data(), 0),
                OSSL_PARAM_construct_end()};
            if (made != nullptr && EVP_MAC_CTX_set_params(made, parameters.data()) != 1) {
                EVP_MAC_CTX_free(made);
                made = nullptr;
            }
            return made;
        }(),
        EVP_MAC_CTX_free);
    return context.get();
}

}  // namespace

std::string Sha256Hex(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (Sha256() == nullptr ||
        EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, Sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return HexOf({reinterpret_cast<const char*>(digest.data()), length});
}

std::string HmacSha256(std::string_view key, std::string_view message)
{
    EVP_MAC_CTX* const mac = Hmac();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    std::size_t length = 0;
    if (mac == nullptr ||
        EVP_MAC_init(mac, reinterpret_cast<const unsigned char*>(key.data()), key.size(), nullptr) != 1 ||
        EVP_MAC_update(mac, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        EVP_MAC_final(mac, digest.data(), &length, digest.size()) != 1) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return {reinterpret_cast<const char*>(digest.data()), length};
}

std::string SystemRandomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("the system's random source failed");
    }
    return bytes;
}

bool SyncFile(const std::filesystem::path& path)
{
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (file < 0) {
        return false;
    }
    const bool synced = fsync(file) == 0;
    return close(file) == 0 && synced;
}

bool MakePrivateFile(const std::filesystem::path& path)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    return file >= 0 && close(file) == 0;
}

bool IsHeldFault(std::error_code code)
{
    return code == std::errc::permission_denied || code == std::errc::device_or_resource_busy;
}

bool KeepOwner(const std::filesystem::path& from, const std::filesystem::path& to)
{
    struct stat owner { };
    if (stat(from.c_str(), &owner) != 0) {
        return false;
    }
    struct stat now { };
    if (stat(to.c_str(), &now) == 0 && now.st_uid == owner.st_uid && now.st_gid == owner.st_gid) {
        return true;
    }
    return chown(to.c_str(), owner.st_uid, owner.st_gid) == 0;
}

namespace {

enum class Locking { Held, Deleted, Failed };

// The lock of the file open as `handle`, and whether that file is still the
// one at `path` (its last holder may have deleted it meanwhile).
Locking LockAtPath(int handle, const std::filesystem::path& path)
{
    while (flock(handle, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return Locking::Failed;
        }
    }
    struct stat held { };
    struct stat named { };
    const bool same = fstat(handle, &held) == 0 && stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    return same ? Locking::Held : Locking::Deleted;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path)
    : path_(path)
    , handle_(-1)
{
    for (;;) {
        handle_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                       0600);  // NOLINT(cppcoreguidelines-pro-type-vararg)
        if (handle_ < 0) {
            throw InputError("", Text::CannotWrite, {PathText(path)});
        }
        // Made by root in a service's set: the service's own, so that its server can take it too.
        (void)KeepOwner(path.parent_path(), path);
        const Locking locking = LockAtPath(static_cast<int>(handle_), path);
        if (locking == Locking::Held) {
            return;
        }
        close(static_cast<int>(handle_));
        if (locking == Locking::Failed) {
            throw InputError("", Text::CannotWrite, {PathText(path)});
        }
    }
}

FileLock::~FileLock()
{
    unlink(path_.c_str());
    close(static_cast<int>(handle_));  // which lets the lock go
}
