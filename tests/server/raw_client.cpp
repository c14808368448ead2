/*
 * Drives a non-blocking TCP socket with poll, so that each wait has a bound. ReadSome is the one
 * place that receives: it appends to received_ and sets closed_ when the stream ends or fails.
 * Poll, WaitClosed and ReadResponse are loops around it, and ReadResponse then cuts whole
 * responses off the front of received_. fd_ says whether a socket is held and closed_ whether the
 * peer has ended it, so bytes that came before the end can still be read from received_
 * afterwards.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait for ever". Fractions are cut off, so
// 0.9 ms left counts as 0 and ends the wait.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

}  // namespace

// Searches a lower-cased copy but cuts the value from head, which keeps its case. The leading CRLF
// in the search ties the name to the start of a line, so "Length" does not match inside
// "Content-Length". The first match wins, and a missing header gives the same empty string as an
// empty one.
std::string RawResponse::Header(const std::string& name) const
{
    std::string lowerHead = head;
    std::string lowerName = name + ":";
    const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
    std::transform(lowerHead.begin(), lowerHead.end(), lowerHead.begin(), lower);
    std::transform(lowerName.begin(), lowerName.end(), lowerName.begin(), lower);
    const auto at = lowerHead.find("\r\n" + lowerName);
    if (at == std::string::npos) {
        return {};
    }
    const auto start = head.find_first_not_of(' ', at + 2 + lowerName.size());
    const auto end = head.find("\r\n", start);
    return head.substr(start, end - start);
}

// fd_ is set only after the handshake has succeeded; on each failure the descriptor is closed and
// Open() stays false, so callers test that.
RawConnection::RawConnection(const std::string& from, int port, Milliseconds within)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    // The port is chosen at connect: a bind that chooses it searches the
    // ports in use, slow once an address holds thousands.
    const int noPort = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &noPort, sizeof noPort);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
         errno != EINPROGRESS)) {
        close(fd);
        return;
    }
    // A non-blocking connect reports EINPROGRESS and finishes later. The socket turns writable on
    // success and on failure alike, so SO_ERROR has to tell a refused connection from a made one.
    pollfd waiting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (poll(&waiting, 1, static_cast<int>(within.count())) != 1 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        close(fd);
        return;
    }
    fd_ = fd;
}

RawConnection::~RawConnection()
{
    Close();
}

RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(other.fd_)
    , closed_(other.closed_)
    , received_(std::move(other.received_))
{
    // Leaves the source without a descriptor, or both destructors would close the same one.
    other.fd_ = -1;
}

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        closed_ = other.closed_;
        received_ = std::move(other.received_);
        other.fd_ = -1;
    }
    return *this;
}

void RawConnection::Close()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool RawConnection::Send(std::string_view bytes, Milliseconds within)
{
    const auto deadline = Clock::now() + within;
    // A send may take only part of the bytes, so the view shrinks until it is empty. The deadline
    // is looked at only when the socket takes nothing.
    while (!bytes.empty() && Open()) {
        const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            closed_ = true;  // EPIPE or ECONNRESET: the server has gone
            return false;
        }
        pollfd waiting{fd_, POLLOUT, 0};
        if (MsLeft(deadline) == 0 || poll(&waiting, 1, std::min(MsLeft(deadline), 100)) < 0) {
            return false;
        }
    }
    return bytes.empty();
}

// True only when bytes were added. False may mean a timeout, an interrupted call or the end of the
// stream; closed_ tells the last apart.
bool RawConnection::ReadSome(int waitMs)
{
    if (!Open()) {
        return false;
    }
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, waitMs) != 1) {
        return false;
    }
    char buffer[16384];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) {
        received_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        closed_ = true;
    }
    return false;
}

bool RawConnection::Poll()
{
    while (ReadSome(0)) { }
    return closed_;
}

bool RawConnection::WaitClosed(Milliseconds within)
{
    const auto deadline = Clock::now() + within;
    // Reading goes on here because the end of the stream shows only after the data queued before
    // it has been taken.
    while (!closed_ && fd_ >= 0) {
        const int left = MsLeft(deadline);
        if (left == 0) {
            break;
        }
        ReadSome(std::min(left, 50));
    }
    return closed_;
}

RawResponse RawConnection::ReadResponse(Milliseconds within)
{
    const auto deadline = Clock::now() + within;
    RawResponse response;
    while (true) {
        const auto end = received_.find("\r\n\r\n");
        if (end != std::string::npos) {
            // Keeps the CRLF of the last header line, which Header needs to find where that value
            // ends.
            const std::string head = received_.substr(0, end + 2);
            response.head = head;
            const std::string length = response.Header("Content-Length");
            const std::size_t bodySize = length.empty() ? 0 : std::stoul(length);
            // Once the peer has closed, no more can come, so a body shorter than its
            // Content-Length is returned as it is. Bytes past the body stay in received_ for the
            // next call.
            if (received_.size() >= end + 4 + bodySize || closed_) {
                // In "HTTP/1.1 200 OK" the code starts at offset 9 and ends before 12.
                if (head.starts_with("HTTP/1.") && head.size() > 12) {
                    response.status = std::atoi(head.c_str() + 9);
                }
                response.body = received_.substr(end + 4, bodySize);
                received_.erase(0, std::min(received_.size(), end + 4 + bodySize));
                return response;
            }
        }
        const int left = MsLeft(deadline);
        if (closed_ || fd_ < 0 || left == 0) {
            response.head.clear();
            return response;
        }
        ReadSome(std::min(left, 50));
    }
}

std::string LoopbackAddress(int n)
{
    return "127.0.0." + std::to_string(n);
}

long RaiseOpenFileLimit(long count)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Only ever raises: with a soft limit of 1024, a hard one of 4096 and a count of 10000, it
    // asks for 4096.
    if (limit.rlim_cur < static_cast<rlim_t>(count)) {
        limit.rlim_cur = std::min(limit.rlim_max, static_cast<rlim_t>(count));
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<long>(limit.rlim_cur);
}
