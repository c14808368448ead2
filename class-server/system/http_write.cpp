// The answers: their heads, their bodies sent in pieces within the time
// and in turns with the other long answers, and the server's own refusals.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>
#include <tuple>

#include "http_state.h"

using namespace http_detail;

namespace {

constexpr std::size_t WRITE_PIECE_BYTES = std::size_t{16} * 1024;
constexpr std::size_t HEAD_RESERVE_BYTES = 1024;

const Response BUSY{static_cast<int>(http::status::service_unavailable),
                    "text/plain; charset=utf-8",
                    "Too many connections: wait",
                    {{"Retry-After", "5"}}};

// A refusal as an answer: one of a busy server says when to come again.
Response AnswerOf(Refusal refusal)
{
    Response response{static_cast<int>(refusal.status), "text/plain; charset=utf-8", refusal.text, {}};
    if (refusal.status == http::status::service_unavailable) {
        response.headers = BUSY.headers;
    }
    return response;
}

// A field of an answer's head. A line break in a value would end the
// field and start another: none is sent.
void AddField(std::string& head, std::string_view name, std::string_view value)
{
    head += name;
    head += ": ";
    for (const char c : value) {
        head += c == '\r' || c == '\n' ? ' ' : c;
    }
    head += "\r\n";
}

// Where an answer gives a field of its own, it takes the common one's place.
bool HasField(const Response& response, std::string_view name)
{
    return std::any_of(response.headers.begin(), response.headers.end(),
                       [name](const auto& field) { return beast::iequals(field.first, name); });
}

// What is still to go of an answer, a piece at a time.
struct Outgoing {
    std::string_view head;
    std::string_view body;

    std::array<net::const_buffer, 2> Piece() const
    {
        const std::size_t fromHead = std::min(head.size(), WRITE_PIECE_BYTES);
        return {net::buffer(head.data(), fromHead),
                net::buffer(body.data(), std::min(body.size(), WRITE_PIECE_BYTES - fromHead))};
    }
    void Consume(std::size_t bytes)
    {
        const std::size_t fromHead = std::min(bytes, head.size());
        head.remove_prefix(fromHead);
        body.remove_prefix(bytes - fromHead);
    }
    bool Done() const { return head.empty() && body.empty(); }
};

}  // namespace

namespace http_detail {

std::string_view AnswerDate::Now()
{
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (now != made_) {
        made_ = now;
        text_ = Formatted(now);
    }
    return text_;
}

std::string AnswerDate::Formatted(std::chrono::sys_seconds time)
{
    static constexpr std::array<const char*, 7> DAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(time - day);
    std::array<char, 32> text{};
    const int length =
        std::snprintf(text.data(), text.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT",
                      DAYS.at(std::chrono::weekday(day).c_encoding()), static_cast<unsigned>(date.day()),
                      MONTHS.at(static_cast<unsigned>(date.month()) - 1), static_cast<int>(date.year()),
                      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                      static_cast<int>(clock.seconds().count()));
    return {text.data(), static_cast<std::size_t>(std::max(length, 0))};
}

}  // namespace http_detail

// The answer's head, as it goes out before the body.
std::string HttpServer::State::Head(const Response& response, unsigned version, bool keepAlive) const
{
    std::string head = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head.reserve(HEAD_RESERVE_BYTES);
    head += std::to_string(response.status);
    head += ' ';
    head += http::obsolete_reason(static_cast<http::status>(response.status));
    head += "\r\n";
    AddField(head, "Date", date.Now());
    for (const auto& [name, value] : common) {
        if (!HasField(response, name)) {
            AddField(head, name, value);
        }
    }
    if (!response.contentType.empty()) {
        AddField(head, "Content-Type", response.contentType);
    }
    for (const auto& [name, value] : response.headers) {
        AddField(head, name, value);
    }
    AddField(head, "Content-Length",
             std::to_string(response.source ? response.source->Size() : response.body.Bytes().size()));
    if (version >= 11 && !keepAlive) {
        AddField(head, "Connection", "close");
    } else if (version < 11 && keepAlive) {
        AddField(head, "Connection", "keep-alive");
    }
    head += "\r\n";
    return head;
}

// Sends `head` and `body` within the time, in pieces: the first at once,
// the others in turns with the other long answers.
net::awaitable<bool> HttpServer::State::Send(tcp::socket& socket, ConnectionPool::Place& place,
                                             std::string_view head, std::string_view body)
{
    place.Enter(ConnectionPool::Phase::Answering, std::chrono::steady_clock::now() + limits.write);
    Outgoing out{head, body};
    WriteTurns::Turn turn(turns, socket.get_executor());
    for (;;) {
        beast::error_code error;
        out.Consume(socket.write_some(out.Piece(), error));
        if (error == net::error::would_block) {
            turn.Drop();
            std::tie(error) = co_await socket.async_wait(tcp::socket::wait_write, AWAIT);
        }
        if (error || place.Closed()) {
            co_return false;
        }
        if (out.Done()) {
            co_return true;
        }
        if (turn.Held()) {
            co_await net::post(socket.get_executor(), net::use_awaitable);
        } else {
            co_await turn.Take();
        }
    }
}

// Sends `head` and the body that `source` reads, a piece at a time;
// false where the body ends short of its length.
net::awaitable<bool> HttpServer::State::SendFrom(tcp::socket& socket, ConnectionPool::Place& place,
                                                 std::string_view head, BodySource& source)
{
    if (!co_await Send(socket, place, head, {})) {
        co_return false;
    }
    std::uint64_t left = source.Size();
    while (left > 0) {
        const std::string_view piece = co_await source.Next(STREAM_PIECE_BYTES);
        if (piece.empty() || piece.size() > left || !co_await Send(socket, place, {}, piece)) {
            co_return false;
        }
        left -= piece.size();
    }
    co_return true;
}

// Answers the request whose body is read; true where the connection goes on.
net::awaitable<bool> HttpServer::State::Answer(tcp::socket& socket, ConnectionPool::Place& place,
                                               Request request, unsigned version, bool keepAlive,
                                               bool headOnly)
{
    place.Enter(ConnectionPool::Phase::Answering, std::chrono::steady_clock::time_point::max());
    Response response = co_await handler(std::move(request));
    // A body sent from a file holds a descriptor more while it is sent.
    std::optional<ConnectionPool::Charge> file;
    if (response.source && !headOnly && !file.emplace(place).Held()) {
        response = AnswerOf(FILES_BUSY);
        keepAlive = false;
        Report(place.Address(), response);
    }
    const std::string answerHead = Head(response, version, keepAlive);
    bool sent = false;
    if (response.source && !headOnly) {
        sent = co_await SendFrom(socket, place, answerHead, *response.source);
        response.source.reset();
    } else {
        sent =
            co_await Send(socket, place, answerHead, headOnly ? std::string_view() : response.body.Bytes());
    }
    if (sent && !headOnly && response.sent) {
        response.sent();
    }
    const bool keep = sent && keepAlive;
    co_return keep;
}

// Answers a request that is not served and closes the connection.
net::awaitable<void> HttpServer::State::Refuse(tcp::socket& socket, ConnectionPool::Place& place,
                                               Refusal refusal, unsigned version)
{
    const Response response = AnswerOf(refusal);
    Report(place.Address(), response);
    const std::string head = Head(response, version == 0 ? 11 : version, false);
    const bool sent = co_await Send(socket, place, head, response.body.Bytes());
    if (sent) {
        co_await Linger(socket, place);
    }
    co_return;
}

// Reads and drops what the client still sends, for a while.
net::awaitable<void> HttpServer::State::Linger(tcp::socket& socket, ConnectionPool::Place& place,
                                               std::size_t bytes, std::chrono::seconds time)
{
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    place.Enter(ConnectionPool::Phase::Reading, std::chrono::steady_clock::now() + time);
    std::array<char, 4096> sink{};
    for (std::size_t drained = 0; drained < bytes;) {
        const auto [error, got] = co_await socket.async_read_some(net::buffer(sink), AWAIT);
        if (error || place.Closed()) {
            break;
        }
        drained += got;
    }
}

// An answer of its own, for the administrator's counts and log.
void HttpServer::State::Report(const std::string& client, const Response& response) const
{
    if (refused) {
        Request request;
        request.peer = request.client = client;
        refused(request, response);
    }
}

// Over its count, a client hears so at once, without a session.
void HttpServer::State::Busy(tcp::socket& socket, const std::string& client) const
{
    Report(client, BUSY);
    const std::string head = Head(BUSY, 11, false);
    const std::array<net::const_buffer, 2> answer = {net::buffer(head), net::buffer(BUSY.body.Bytes())};
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
    net::write(socket, answer, ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}
