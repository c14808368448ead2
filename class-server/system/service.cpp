/*
 * Detects a start by systemd from the environment, passes state lines on to it on builds other
 * than Windows, and keeps the teacher's token in a one-line file, made when it is missing.
 */
#include "service.h"

#ifndef _WIN32
#include <systemd/sd-daemon.h>
#endif

#include <cstdlib>

#include "class-set/core/class_set.h"
#include "class-set/core/csv.h"
#include "class-set/core/text.h"
#include "class_server.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t TOKEN_BYTES = 16;
constexpr std::size_t MAX_TOKEN_FILE_BYTES = 1024;

}  // namespace

bool UnderServiceManager()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
    return std::getenv("NOTIFY_SOCKET") != nullptr || std::getenv("INVOCATION_ID") != nullptr;
}

// The 0 leaves NOTIFY_SOCKET in the environment, so that later states can still be sent.
void TellServiceManager([[maybe_unused]] const char* state)
{
#ifndef _WIN32
    (void)sd_notify(0, state);
#endif
}

std::string TokenFromFile(const fs::path& file)
{
    std::error_code error;
    if (!fs::exists(file, error)) {
        std::string token = RandomToken(TOKEN_BYTES);
        WriteWholeFile(file, token + "\n", true);
        return token;
    }
    const std::string bytes = ReadWholeFile(file);
    // One line; its end, CR LF too, is not the token's.
    std::string token = TrimSpaces(bytes.substr(0, bytes.find_first_of("\r\n")));
    // An empty first line, a file over 1024 bytes, or a blank inside the line, as in "abc def", is
    // refused.
    if (token.empty() || bytes.size() > MAX_TOKEN_FILE_BYTES ||
        token.find_first_of(" \t\r\n") != std::string::npos) {
        throw InputError(PathText(file) + ": ", ServerText::NotATokenFile);
    }
    return token;
}
