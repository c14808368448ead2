// The HTTP layer's state, and what its three files share: http_server.cpp
// (a connection's life, the public calls), http_read.cpp (heads, bodies,
// whom a request is from) and http_write.cpp (the answers). Included by
// those alone: nothing of it is the server's interface (http.h is).
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connection_pool.h"
#include "http.h"
#include "request_turns.h"
#include "write_turns.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace http_detail {

constexpr auto AWAIT = net::as_tuple(net::use_awaitable);
// After a refusal the rest of what the client sends is read and dropped for
// a while, so that the answer reaches it before the connection closes.
constexpr std::size_t DRAIN_BYTES = std::size_t{64} * 1024;
constexpr std::chrono::seconds DRAIN_TIME{1};
// Long answers that put a piece out in one turn of the loop.
constexpr int WRITE_TURNS = 32;
// A streamed body is read, and an answer's source sent, a piece of this
// size at a time.
constexpr std::size_t STREAM_PIECE_BYTES = std::size_t{64} * 1024;

// An answer of the server's own to a request that is not served.
struct Refusal {
    http::status status;
    const char* text;
};
constexpr Refusal BAD_REQUEST{http::status::bad_request, "Bad request"};
constexpr Refusal URI_TOO_LONG{http::status::uri_too_long, "URI too long"};
constexpr Refusal HEAD_TOO_LARGE{http::status::request_header_fields_too_large, "Request head too large"};
constexpr Refusal BODY_TOO_LARGE{http::status::payload_too_large, "Request too large"};
constexpr Refusal UNKNOWN_CODING{http::status::not_implemented, "Transfer coding not implemented"};
// The descriptors are near their end: a file more is not opened.
constexpr Refusal FILES_BUSY{http::status::service_unavailable, "Too many files open: wait"};

// How a streamed body's reading ended: `Ended` whole by its own framing,
// the rest of it not read.
enum class Streamed { Whole, Ended, Refused, TooLarge, Malformed, Gone };

// The Date of an answer in RFC 9110's IMF-fixdate, "Sun, 06 Nov 1994
// 08:49:37 GMT": made once a second, not for every answer.
class AnswerDate {
public:
    std::string_view Now();

private:
    static std::string Formatted(std::chrono::sys_seconds time);

    std::chrono::sys_seconds made_{};
    std::string text_;
};

// The networks whose connections say whom they forward: a proxy's
// address, or a network of them ("10.0.0.0/8", "::1").
class TrustedProxies {
public:
    // False where an entry is no address or network.
    bool Take(std::string_view list);
    bool Contain(const net::ip::address& address) const;
    bool Empty() const { return networks_.empty(); }

private:
    // IPv4 as IPv6 maps it, so that one kind of network holds both.
    static net::ip::address_v6 AsV6(const net::ip::address& address);
    static std::optional<net::ip::network_v6> NetworkOf(const std::string& entry);

    std::vector<net::ip::network_v6> networks_;
};

// An IPv4 address that came over IPv6 is itself.
net::ip::address Unmapped(const net::ip::address& address);
// Whom the limits count a client at `address` as, on the server's `local` one.
std::string ClientText(const net::ip::address& address, const net::ip::address& local);
// The refusal of a head that `buffer` holds over the limit.
Refusal HeadRefusal(const beast::flat_buffer& buffer);

}  // namespace http_detail

// Everything here is touched on the loop's thread alone, and before Run()
// by the public calls that set it up.
struct HttpServer::State {
    // A connection between its requests is this alone and a wait for its
    // next bytes: no coroutine, no buffer is kept for it until a request
    // comes, so that thousands of idle ones cost little. The pool's sweep
    // closes it when its time is up, whatever it does. The buffer, the
    // parser, the request and the answer are taken when a request comes and
    // given back after its answer. Its place goes back to the pool when it
    // is dropped: by Serve when the connection ends, or by the wait for its
    // next bytes when that fails or the pool has closed it.
    struct Connection {
        Connection(tcp::socket s, std::unique_ptr<ConnectionPool::Place> p, const net::ip::address& from)
            : socket(std::move(s))
            , place(std::move(p))
            , peer(from)
        {
        }

        tcp::socket socket;
        std::unique_ptr<ConnectionPool::Place> place;
        net::ip::address peer;
        std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
        // The whole head within the time, however slowly it trickles.
        std::chrono::steady_clock::time_point until;
        int served = 0;
        // Bytes of the next requests, come with the last: they take their
        // turn as a newcomer's would.
        std::string pending;
    };

    // Members are destroyed in the reverse of this order: what holds
    // sockets and places goes before the loop, and the loop before the pool.
    HttpLimits limits;
    Handler handler;
    std::function<std::optional<Streaming>(const Request& head)> streams;
    std::vector<std::pair<std::string, std::string>> common;
    ConnectionPool pool;
    http_detail::TrustedProxies trusted;
    std::function<void(const Request&, const Response&)> refused;
    WriteTurns turns{http_detail::WRITE_TURNS};
    mutable http_detail::AnswerDate date;
    // Destroyed before the pool: sessions still waiting give their places back.
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    // Taken from the start, so that a stop that comes before Run() (just
    // after the address is printed) waits for it and still ends cleanly.
    net::signal_set stops{io, SIGINT, SIGTERM};
    // The connections whose next request has come, waiting for their turn.
    // Destroyed before the loop and the pool, whose sockets and places they hold.
    RequestTurns<std::unique_ptr<Connection>> ready;
    // True while one StartInTurns is on its way, which starts every
    // connection of `ready` before it ends; Ready starts one only where
    // none is.
    bool starting = false;

    State(const HttpLimits& l, Handler h, std::vector<std::pair<std::string, std::string>> c);

    // A connection's life (http_server.cpp).
    net::awaitable<void> Accept();
    void Open(tcp::socket socket, std::unique_ptr<ConnectionPool::Place> place, const net::ip::address& peer);
    void AwaitRequest(std::unique_ptr<Connection> connection);
    void Ready(std::unique_ptr<Connection> connection);
    net::awaitable<void> StartInTurns();
    net::awaitable<void> Serve(std::unique_ptr<Connection> connection);

    // A request's head and body (http_read.cpp).
    net::awaitable<std::size_t> ReadHead(tcp::socket& socket, beast::flat_buffer& buffer,
                                         ConnectionPool::Place& place,
                                         std::chrono::steady_clock::time_point until,
                                         beast::error_code& error) const;
    net::awaitable<bool> Exchange(tcp::socket& socket, beast::flat_buffer& buffer, std::size_t headBytes,
                                  ConnectionPool::Place& place, const net::ip::address& peer, bool mayKeep);
    net::awaitable<bool> ExchangeStreamed(tcp::socket& socket, beast::flat_buffer& buffer,
                                          http::request_parser<http::string_body>& head,
                                          ConnectionPool::Place& place, Request request,
                                          const Streaming& streaming, bool mayKeep);
    net::awaitable<http_detail::Streamed> ReadStreamed(tcp::socket& socket, beast::flat_buffer& buffer,
                                                       http::request_parser<http::buffer_body>& parser,
                                                       ConnectionPool::Place& place,
                                                       const Streaming& streaming) const;

    // The answers (http_write.cpp).
    std::string Head(const Response& response, unsigned version, bool keepAlive) const;
    net::awaitable<bool> Send(tcp::socket& socket, ConnectionPool::Place& place, std::string_view head,
                              std::string_view body);
    net::awaitable<bool> SendFrom(tcp::socket& socket, ConnectionPool::Place& place, std::string_view head,
                                  BodySource& source);
    net::awaitable<bool> Answer(tcp::socket& socket, ConnectionPool::Place& place, Request request,
                                unsigned version, bool keepAlive, bool headOnly);
    net::awaitable<void> Refuse(tcp::socket& socket, ConnectionPool::Place& place,
                                http_detail::Refusal refusal, unsigned version);
    static net::awaitable<void> Linger(tcp::socket& socket, ConnectionPool::Place& place,
                                       std::size_t bytes = http_detail::DRAIN_BYTES,
                                       std::chrono::seconds time = http_detail::DRAIN_TIME);
    void Report(const std::string& client, const Response& response) const;
    void Busy(tcp::socket& socket, const std::string& client) const;
};
