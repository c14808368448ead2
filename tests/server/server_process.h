// A real "tamrel-class serve" process on loopback, for the tests to talk to
// over HTTP.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

struct ServerOutput {
    std::string url;  // http://127.0.0.1:PORT/
    std::string token;  // the teacher's
    int port = 0;
};

class ServerProcess {
public:
    // Starts the tool with `arguments` after "serve" and waits (with a
    // time-out) until it prints its address, or ends.
    // With `descriptors`, it may open no more files than that (prlimit).
    // With `environment` ("NAME=value"), added to the tool's.
    explicit ServerProcess(const std::vector<std::string>& arguments, long descriptors = 0,
                           const std::vector<std::string>& environment = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool Started() const { return !output_.url.empty(); }
    const ServerOutput& Output() const { return output_; }
    pid_t Pid() const { return pid_; }
    // What it printed so far, for a failure message or a refusal; Drain()
    // first to have what it printed since the start.
    const std::string& Printed() const { return printed_; }
    // Reads what it has printed without waiting, so that a server that logs
    // never fills the pipe.
    void Drain();
    // Drains until `text` has been printed or `within` has passed.
    bool WaitForPrinted(const std::string& text, std::chrono::milliseconds within);
    // The server's resident memory in KB (VmRSS), or -1 when it cannot be read.
    long MemoryKb() const;
    // How many descriptors the server holds open, or -1 when that cannot be read.
    long OpenDescriptors() const;
    // From now on a write past `bytes` into any file fails (EFBIG) for the
    // server; it runs with SIGXFSZ ignored, so the signal does not end it.
    // Its hard limit stays as it was, so that the limit can be lifted again.
    bool LimitFileSize(std::size_t bytes) const;
    // Writes of any size again, as far as its hard limit allows.
    bool LiftFileSizeLimit() const;
    // Ends it with `signal` and waits; returns its exit status, or 128 + signal.
    int Stop(int signal);
    // SIGKILL. Under Wine, waits on until Wine too has let the process go
    // (and with it the database's locks): until Wine lists no process of the
    // tool's name, so the prefix must be the test's own. -1 if not in time.
    int Kill();
    // As Ctrl+C or a service manager stops it: SIGTERM, or SIGINT (Ctrl+C)
    // for a Windows server under Wine.
    int StopCleanly();
    // Waits for a server that refused to start; returns its exit status.
    int WaitForExit();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string printed_;
    ServerOutput output_;
};

// Set by main from the command line: the tool, and a template to stamp;
// for a Windows tool, the Wine loader that runs it.
extern std::string TOOL;
extern std::string TEMPLATE;
extern std::string WORK;
extern std::string WINE;

// A path as the tool takes it: under Wine, on the drive that maps "/".
std::string ToolPath(const std::filesystem::path& path);
// The command that runs the tool in English, quoted for a shell.
std::string ToolCommand();
