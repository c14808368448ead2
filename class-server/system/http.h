// The HTTP layer of the class server: one event loop on one thread serves
// every connection, each request within deadlines and size limits, in a
// pool of connections that no client can fill (connection_pool.h). Handlers see plain requests and
// answer plain responses, as coroutines on that loop (so that an answer can
// wait for its commit); nothing of the HTTP library leaks past this file.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Request {
    std::string method;
    std::string path;  // the target without its query
    std::string query;  // what follows the '?', if anything
    std::string host;
    std::string origin;
    std::string fetchSite;  // Sec-Fetch-Site
    std::string cookie;
    std::string acceptLanguage;
    std::string userAgent;
    std::string referer;
    std::string backupSecret;  // X-Backup-Secret: of tamrel-class backup, see live_backup.h
    bool forwarded = false;  // Forwarded or X-Forwarded-For: it came through a proxy
    unsigned version = 11;  // HTTP/1.1
    std::string body;
    std::string peer;  // the client's address, as the teacher is shown it
    std::string client;  // whom the limits count: see ClientOf
    std::string contentType;
    std::optional<std::uint64_t> contentLength;  // none for a chunked body
    // A body streamed to a sink of the handler's (see HttpServer::Stream),
    // which holds what it took; `bodyTooLarge` where it was over the limit.
    std::shared_ptr<class BodySink> streamed;
    bool bodyTooLarge = false;
};

// What takes a body a piece at a time as it arrives, instead of whole in
// memory: a piece at most as large as the server's buffer of a connection.
class BodySink {
public:
    virtual ~BodySink() = default;
    // False where the body is refused: no more is read, and the request is
    // answered with what was taken, on a connection that then ends.
    virtual boost::asio::awaitable<bool> Take(std::string_view piece) = 0;
    // True once the body is whole by its own framing (a multipart body's
    // closing delimiter): the rest is not waited for, and the request is
    // answered on a connection that then ends.
    virtual bool Whole() const { return false; }
    // The body was cut (its client went, stalled or crawled), and no
    // handler will see it: what was taken is let go, off the loop.
    virtual boost::asio::awaitable<void> Cut() { co_return; }
};

struct Streaming {
    std::size_t limit = 0;  // of the body's bytes
    std::shared_ptr<BodySink> sink;
    // Refused before a byte is read: the handler says why, from the sink.
    bool refused = false;
    // Kept until the request is answered and done with (a count of the
    // uploads at once, given back when it is dropped).
    std::shared_ptr<const void> held;
};

// An answer's bytes: its own, or the same bytes as many answers send (a
// zip, a page of the cache), sent from where they are, not copied.
// Made from either implicitly, as the answers' literals are written.
class Body {
public:
    Body() = default;
    // cppcheck-suppress noExplicitConstructor
    Body(std::string bytes)
        : own_(std::move(bytes))
    {
    }
    // cppcheck-suppress noExplicitConstructor
    Body(const char* bytes)
        : own_(bytes)
    {
    }
    // cppcheck-suppress noExplicitConstructor
    Body(std::shared_ptr<const std::string> shared)
        : shared_(std::move(shared))
    {
    }
    const std::string& Bytes() const { return shared_ ? *shared_ : own_; }

private:
    std::string own_;
    std::shared_ptr<const std::string> shared_;
};

// An answer's body read a piece at a time from where it lies (a file on
// the disk), instead of held whole.
class BodySource {
public:
    virtual ~BodySource() = default;
    virtual std::uint64_t Size() const = 0;
    // The next piece, at most `most` bytes, valid until the next call;
    // empty at the end, or where it cannot be read (the answer is then cut).
    virtual boost::asio::awaitable<std::string_view> Next(std::size_t most) = 0;
};

struct Response {
    int status = 200;
    std::string contentType;
    Body body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Called on the loop once the last byte of the body is written (never
    // for a HEAD, nor for an answer cut short), for what counts only then.
    std::function<void()> sent = nullptr;
    std::shared_ptr<BodySource> source = nullptr;  // where set, the body instead
};

// The descriptors the server takes at most (the service's LimitNOFILE=),
// and those of them kept back from the pool: the database and its
// journal, the logs, the key's reads, the workers' files, the listening
// socket and a newcomer's accept.
inline constexpr int MAX_DESCRIPTORS = 65536;
inline constexpr int RESERVED_DESCRIPTORS = 64;

struct HttpLimits {
    std::chrono::seconds firstHead{10};  // from connecting until the first head is in
    std::chrono::seconds idle{5};  // after an answer, until the next head is in
    std::chrono::seconds body{10};
    // A streamed body: no read waits longer than `bodyGap` for its bytes,
    // and over the last `paceWindow` of its reading it brings `paceBytes`
    // a second at least.
    std::chrono::seconds bodyGap{5};
    std::chrono::seconds paceWindow{5};
    std::size_t paceBytes = std::size_t{16} * 1024;
    std::chrono::seconds write{30};
    std::size_t headBytes = std::size_t{8} * 1024;
    std::size_t headFields = 100;
    std::size_t bodyBytes = std::size_t{8} * 1024;
    // What an address may hold while the pool is under pressure; more while it has room.
    int connectionsPerAddress = 128;
    // A kept-alive connection ends after so many requests, or so long.
    int keepAliveRequests = 1000;
    std::chrono::seconds keepAliveTime{30};
};

// The client that the limits count `address` as, where the connection came
// to the server's own address `local`: an IPv4 address; an IPv6 address of
// the server's own network of 64 bits (the room's) or a link-local one, by
// itself; any other IPv6 address as its network of 64 bits, which one
// machine may be given whole ("2001:db8:1:2::/64"). Empty where `address`
// is none.
std::string ClientOf(const std::string& address, const std::string& local);

class HttpServer {
public:
    using Handler = std::function<boost::asio::awaitable<Response>(Request)>;
    // Every answer also carries these headers, but where it gives one of
    // the same name itself.
    HttpServer(const HttpLimits& limits, Handler handler,
               std::vector<std::pair<std::string, std::string>> common);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Takes the client from X-Forwarded-For or Forwarded on connections
    // from these peers only ("10.0.0.1,192.168.0.0/16,::1"): false where
    // an entry is no address or network.
    bool TrustProxies(const std::string& list);
    // Binds and listens, alone on the port; returns the port (for port 0,
    // the one given). Throws std::runtime_error where it cannot.
    int Listen(const std::string& address, int port);
    // Asked with each request's head (its body not yet read): a sink to
    // stream the body to, within a limit of its own, or none to read it
    // whole within the common limit. A streamed body must come within the
    // body's time and a minimum rate over the whole of it, and over the
    // last seconds of its reading at the pace of the limits, each read
    // within the gap.
    void Stream(std::function<std::optional<Streaming>(const Request& head)> streams);
    // Calls `tick` every `period` on the loop, for housekeeping.
    void Every(std::chrono::seconds period, std::function<void()> tick);
    // The loop, for work of the handlers' own.
    boost::asio::any_io_executor Executor();
    // Serves until SIGINT or SIGTERM (or SIGHUP, the terminal closing).
    void Run();
    // Calls `reload` on the loop at each SIGUSR1 and, with `hangUpToo` (under
    // a service manager, where SIGHUP means reload), at each SIGHUP, which
    // then no longer stops it. Nothing on Windows.
    void OnReload(bool hangUpToo, std::function<void()> reload);
    // Calls `refused` on the loop with each answer of the server's own that
    // no handler made (a bad request, a head too large, a full pool), its
    // request holding only the client.
    void OnRefused(std::function<void(const Request&, const Response&)> refused);
    // The connections the pool holds now.
    int OpenConnections() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
