#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string_view>
#include <thread>

extern char** environ;

std::string TOOL;
std::string TEMPLATE;
std::string WORK;
std::string WINE;

namespace {

constexpr int START_TIMEOUT_MS = 20000;
constexpr auto WINE_LETS_GO_WITHIN = std::chrono::seconds(20);
// The tests read the tool's English lines, whatever the language of the
// machine that runs them: the tool's language is the first of these set.
constexpr const char* ENGLISH = "LC_ALL=C.UTF-8";

// The test's own environment, with the tool told to speak English.
std::vector<std::string> ToolEnvironment()
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with("LC_ALL=")) {
            variables.emplace_back(*variable);
        }
    }
    variables.emplace_back(ENGLISH);
    return variables;
}

}  // namespace

std::string ToolPath(const std::filesystem::path& path)
{
    return WINE.empty() ? path.string() : "Z:" + path.string();
}

std::string ToolCommand()
{
    return std::string("/usr/bin/env ") + ENGLISH + " " + (WINE.empty() ? "" : "'" + WINE + "' ") + "'" +
        TOOL + "'";
}

ServerProcess::ServerProcess(const std::vector<std::string>& arguments, long descriptors,
                             const std::vector<std::string>& environment)
{
    std::vector<std::string> all = {TOOL, "serve"};
    if (!WINE.empty()) {
        // The loader of the tool's own architecture: the process it starts
        // is the server itself, whose id a signal can reach.
        all.insert(all.begin(), WINE);
    }
    if (descriptors > 0) {
        // prlimit runs the server in its own process, with the limit hard too.
        const std::string limit = std::to_string(descriptors);
        all.insert(all.begin(), {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit, "--"});
    }
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv(all.size() + 1, nullptr);
    std::transform(all.begin(), all.end(), argv.begin(), [](std::string& a) { return a.data(); });
    std::vector<std::string> variables = ToolEnvironment();
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp(variables.size() + 1, nullptr);
    std::transform(variables.begin(), variables.end(), envp.begin(), [](std::string& v) { return v.data(); });
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // An ignored signal stays ignored in the child; a server over its file
    // size limit must see its writes fail, not be killed.
    signal(SIGXFSZ, SIG_IGN);
    const int spawned = posix_spawn(&pid_, all.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out_ = pipeFds[0];
    if (spawned != 0) {
        pid_ = -1;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_TIMEOUT_MS);
    // Whatever address it listens on, the tests reach it on loopback.
    // A token kept in a file (--token-file) is not printed.
    const std::regex address(
        R"((?:teacher's token: ([0-9a-f]+)|the teacher's token is in [^\n]*)\n(.|\n)*at http://[^\n]*:([0-9]+)/\n)");
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(out_, buffer, sizeof buffer);
        if (got <= 0) {
            return;  // it ended
        }
        printed_.append(buffer, static_cast<std::size_t>(got));
        std::smatch match;
        if (std::regex_search(printed_, match, address)) {
            output_ = {"http://127.0.0.1:" + match[3].str() + "/", match[1], std::stoi(match[3])};
            fcntl(out_, F_SETFL, O_NONBLOCK);
            return;
        }
    }
}

void ServerProcess::Drain()
{
    if (out_ < 0) {
        return;
    }
    fcntl(out_, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(out_, buffer, sizeof buffer)) > 0) {
        printed_.append(buffer, static_cast<std::size_t>(got));
    }
}

long ServerProcess::OpenDescriptors() const
{
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid_) + "/fd", error);
    if (pid_ <= 0 || error) {
        return -1;
    }
    return static_cast<long>(std::distance(entries, std::filesystem::directory_iterator()));
}

bool ServerProcess::WaitForPrinted(const std::string& text, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (true) {
        Drain();
        if (printed_.find(text) != std::string::npos) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

long ServerProcess::MemoryKb() const
{
    if (pid_ <= 0) {
        return -1;
    }
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

bool ServerProcess::LimitFileSize(std::size_t bytes) const
{
    rlimit limit{};
    if (pid_ <= 0 || prlimit(pid_, RLIMIT_FSIZE, nullptr, &limit) != 0) {
        return false;
    }
    limit.rlim_cur = std::min<rlim_t>(bytes, limit.rlim_max);
    return prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

bool ServerProcess::LiftFileSizeLimit() const
{
    return LimitFileSize(RLIM_INFINITY);
}

ServerProcess::~ServerProcess()
{
    if (pid_ > 0) {
        Stop(SIGKILL);
    }
    if (out_ >= 0) {
        close(out_);
    }
}

int ServerProcess::Stop(int signal)
{
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, signal);
    return WaitForExit();
}

int ServerProcess::StopCleanly()
{
    return Stop(WINE.empty() ? SIGTERM : SIGINT);
}

namespace {

// Wine's own list of processes (UTF-16, read here as ASCII) names none of
// this file name.
bool GoneFromWine(const std::string& name)
{
    const std::string command = "'" + WINE + "' wmic.exe process get name 2>/dev/null";
    const std::unique_ptr<FILE, int (*)(FILE*)> list(popen(command.c_str(), "r"), pclose);
    if (!list) {
        return false;
    }
    std::string text;
    for (int c = 0; (c = std::fgetc(list.get())) != EOF;) {
        if (c != 0) {
            text += static_cast<char>(c);
        }
    }
    // No list is no proof.
    return text.find("wmic.exe") != std::string::npos && text.find(name) == std::string::npos;
}

}  // namespace

int ServerProcess::Kill()
{
    const int status = Stop(SIGKILL);
    if (WINE.empty() || status != 128 + SIGKILL) {
        return status;
    }
    const std::string name = std::filesystem::path(TOOL).filename().string();
    const auto deadline = std::chrono::steady_clock::now() + WINE_LETS_GO_WITHIN;
    while (!GoneFromWine(name)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
}

int ServerProcess::WaitForExit()
{
    if (pid_ <= 0) {
        return -1;
    }
    // Bounded: a server that does not end is killed after ten seconds.
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            Drain();
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        Drain();
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return 128 + SIGKILL;
}
