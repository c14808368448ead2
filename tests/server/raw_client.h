// A client that speaks HTTP over a bare TCP socket, byte by byte if need be,
// from an address of its own on loopback (127.0.0.N), to see what a server
// does with clients that no library would make.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

using Milliseconds = std::chrono::milliseconds;

struct RawResponse {
    int status = 0;  // 0: none came
    std::string head;
    std::string body;
    std::string Header(const std::string& name) const;
};

class RawConnection {
public:
    RawConnection() = default;
    // Connects from `from` to 127.0.0.1:port, waiting at most `within`.
    RawConnection(const std::string& from, int port, Milliseconds within = Milliseconds(2000));
    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept;
    RawConnection& operator=(RawConnection&& other) noexcept;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Open() const { return fd_ >= 0 && !closed_; }
    int Fd() const { return fd_; }
    // False once the server has closed or reset the connection; never raises
    // SIGPIPE, and a send that cannot go on for `within` fails too.
    bool Send(std::string_view bytes, Milliseconds within = Milliseconds(10000));
    // Takes what has arrived without waiting; true if the server has closed
    // the connection (or reset it) by now.
    bool Poll();
    // Waits until the server closes the connection, at most `within`.
    bool WaitClosed(Milliseconds within);
    // Waits for one whole response (a head and its Content-Length body).
    RawResponse ReadResponse(Milliseconds within);
    // Everything received and not yet taken by ReadResponse.
    const std::string& Received() const { return received_; }
    void Close();

private:
    bool ReadSome(int waitMs);
    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

// "127.0.0.N"
std::string LoopbackAddress(int n);

// Lets the test process hold `count` descriptors at once, as far as the
// hard limit allows; returns the new soft limit.
long RaiseOpenFileLimit(long count);
