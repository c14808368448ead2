#include "http.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/authority_view.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <vector>

#include "connection_pool.h"
#include "live_backup.h"
#include "request_turns.h"
#include "write_turns.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

std::string_view TrimmedValue(std::string_view value)
{
    const auto first = value.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view()
                                           : value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

constexpr auto AWAIT = net::as_tuple(net::use_awaitable);
// After a refusal the rest of what the client sends is read and dropped for
// a while, so that the answer reaches it before the connection closes.
constexpr std::size_t DRAIN_BYTES = std::size_t{64} * 1024;
constexpr std::chrono::seconds DRAIN_TIME = 1s;
constexpr std::size_t WRITE_PIECE_BYTES = std::size_t{16} * 1024;
// Long answers that put a piece out in one turn of the loop.
constexpr int WRITE_TURNS = 32;
// Descriptors kept back from connections: the database, its log, the console.
constexpr int RESERVED_DESCRIPTORS = 64;

struct Refusal {
    http::status status;
    const char* text;
};
constexpr Refusal BAD_REQUEST{http::status::bad_request, "Bad request"};
constexpr Refusal URI_TOO_LONG{http::status::uri_too_long, "URI too long"};
constexpr Refusal HEAD_TOO_LARGE{http::status::request_header_fields_too_large, "Request head too large"};
constexpr Refusal BODY_TOO_LARGE{http::status::payload_too_large, "Request too large"};
constexpr Refusal UNKNOWN_CODING{http::status::not_implemented, "Transfer coding not implemented"};

constexpr std::size_t HEAD_RESERVE_BYTES = 1024;
// A head is read a piece of this size at a time: most are a few hundred
// bytes, and the buffer grows only for a larger one.
constexpr std::size_t HEAD_PIECE_BYTES = 1024;
// Requests started in one turn of the loop; between turns the loop takes
// in what has come, so another client waits a round of addresses at most.
constexpr int STARTS_A_TURN = 16;
// A streamed body is read a piece of this size at a time, and must come at
// this rate at least, besides the body's own time.
constexpr std::size_t STREAM_PIECE_BYTES = std::size_t{64} * 1024;
constexpr std::size_t STREAM_MIN_BYTES_A_SECOND = std::size_t{64} * 1024;
constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";

// Empty lines that may come before a request line (RFC 9112 §2.2); more is no request.
constexpr int EMPTY_LINES = 8;

const Response BUSY{static_cast<int>(http::status::service_unavailable),
                    "text/plain; charset=utf-8",
                    "Too many connections: wait",
                    {{"Retry-After", "5"}}};

// The Date of an answer in RFC 9110's IMF-fixdate, "Sun, 06 Nov 1994
// 08:49:37 GMT": made once a second, not for every answer.
class AnswerDate {
public:
    std::string_view Now()
    {
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        if (now != made_) {
            made_ = now;
            text_ = Formatted(now);
        }
        return text_;
    }

private:
    static std::string Formatted(std::chrono::sys_seconds time)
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

    std::chrono::sys_seconds made_{};
    std::string text_;
};

#ifdef _WIN32
int DescriptorLimit()
{
    return 8192;
}
#else
// As many descriptors as the system lets this process have, up to a bound.
int DescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
        (void)getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
}
#endif

// An IPv4 address that came over IPv6 is itself.
net::ip::address Unmapped(const net::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    }
    return address;
}

bool SameNetworkOf64(const net::ip::address_v6& a, const net::ip::address& b)
{
    if (!b.is_v6()) {
        return false;
    }
    const auto first = a.to_bytes();
    const auto second = b.to_v6().to_bytes();
    return std::equal(first.begin(), first.begin() + 8, second.begin());
}

// The room's machines share the server's network of 64 bits, each with
// an address of its own; a machine beyond it may hold its network whole.
std::string ClientText(const net::ip::address& address, const net::ip::address& local)
{
    const net::ip::address peer = Unmapped(address);
    if (peer.is_v4()) {
        return peer.to_string();
    }
    const net::ip::address_v6 v6 = peer.to_v6();
    if (v6.is_loopback() || v6.is_link_local() || SameNetworkOf64(v6, local)) {
        return v6.to_string();
    }
    net::ip::address_v6::bytes_type bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return net::ip::address_v6(bytes).to_string() + "/64";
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

std::string_view Seen(const beast::flat_buffer& buffer)
{
    const auto data = buffer.data();
    return {static_cast<const char*>(data.data()), data.size()};
}

// What RFC 9112 refuses in a head that the parser takes: a line folded
// onto the next, a Host missing (HTTP/1.1) or given twice.
bool Folded(std::string_view head)
{
    return head.find("\n ") != std::string_view::npos || head.find("\n\t") != std::string_view::npos;
}

bool HostIsOne(const http::request<http::string_body>& head)
{
    const auto [first, last] = head.equal_range(http::field::host);
    const auto hosts = std::distance(first, last);
    return hosts == 1 || (hosts == 0 && head.version() < 11);
}

// A Host is host[:port] and nothing else (RFC 9112 §3.2, RFC 3986 §3.2):
// no space, path, user or any other character that an authority has not.
bool HostIsWellFormed(const http::request<http::string_body>& head)
{
    const auto found = head.find(http::field::host);
    if (found == head.end()) {
        return true;
    }
    const auto authority = boost::urls::parse_authority(found->value());
    return authority && !authority->has_userinfo();
}

// HTTP/1.x with x over 1, which the parser refuses, is read as HTTP/1.1
// (RFC 9112 §2.3); another major version stays refused.
void ReadAsHttp11(std::span<char> head)
{
    const std::string_view text(head.data(), head.size());
    const auto lineEnd = text.find("\r\n");
    constexpr std::string_view ONE = "HTTP/1.";
    if (lineEnd == std::string_view::npos || lineEnd < ONE.size() + 1) {
        return;
    }
    const std::size_t minor = lineEnd - 1;
    if (text.substr(minor - ONE.size(), ONE.size()) == ONE && text[minor] > '1' && text[minor] <= '9') {
        head[minor] = '1';
    }
}

// A body that broke its framing (a chunk size that is no number, say) is
// answered; one whose client went away or whose time ran out is not.
bool BodyIsMalformed(const beast::error_code& error)
{
    return error.category() == http::make_error_code(http::error::bad_chunk).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message;
}

// Drops the empty lines before a request line; false where there are
// more than a client may send.
bool DropEmptyLines(beast::flat_buffer& buffer, int& dropped)
{
    while (Seen(buffer).starts_with("\r\n")) {
        if (++dropped > EMPTY_LINES) {
            return false;
        }
        buffer.consume(2);
    }
    return true;
}

// A line of the head ended by LF alone, from `from` on: refused at once
// rather than waited on until the time runs out.
bool HasBareLineFeed(std::string_view head, std::size_t from)
{
    for (auto at = head.find('\n', from); at != std::string_view::npos; at = head.find('\n', at + 1)) {
        if (at == 0 || head[at - 1] != '\r') {
            return true;
        }
    }
    return false;
}

// An HTTP/1.0 request has no transfer codings: one that names any may be
// framed otherwise by whatever stands in front of the server.
bool CodingFitsVersion(const http::request<http::string_body>& head)
{
    return head.version() >= 11 || head.find(http::field::transfer_encoding) == head.end();
}

// The one transfer coding a request may have is chunked, alone.
bool CodingIsKnown(const http::request<http::string_body>& head)
{
    const auto [first, last] = head.equal_range(http::field::transfer_encoding);
    const auto codings = std::distance(first, last);
    return codings == 0 || (codings == 1 && beast::iequals(TrimmedValue(first->value()), "chunked"));
}

// A head cut at the limit is a long URL where its first line never ended.
Refusal HeadRefusal(const beast::flat_buffer& buffer)
{
    return Seen(buffer).find("\r\n") == std::string_view::npos ? URI_TOO_LONG : HEAD_TOO_LARGE;
}

std::string HeaderOf(const http::request<http::string_body>& message, http::field field)
{
    const auto found = message.find(field);
    return found == message.end() ? std::string() : std::string(found->value());
}

// The parts of `text` between the `separator`s.
std::vector<std::string_view> Parts(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// The networks whose connections say whom they forward: a proxy's
// address, or a network of them ("10.0.0.0/8", "::1").
class TrustedProxies {
public:
    // False where an entry is no address or network.
    bool Take(std::string_view list)
    {
        std::vector<net::ip::network_v6> networks;
        if (TrimmedValue(list).empty()) {
            networks_.clear();
            return true;
        }
        for (const std::string_view part : Parts(list, ',')) {
            const std::string entry(TrimmedValue(part));
            const auto network = NetworkOf(entry);
            if (!network) {
                return false;
            }
            networks.push_back(*network);
        }
        networks_ = std::move(networks);
        return true;
    }
    bool Contain(const net::ip::address& address) const
    {
        const net::ip::address_v6 v6 = AsV6(address);
        return std::any_of(networks_.begin(), networks_.end(), [&v6](const net::ip::network_v6& network) {
            return net::ip::network_v6(v6, network.prefix_length()).canonical() == network;
        });
    }
    bool Empty() const { return networks_.empty(); }

private:
    // IPv4 as IPv6 maps it, so that one kind of network holds both.
    static net::ip::address_v6 AsV6(const net::ip::address& address)
    {
        return address.is_v4() ? net::ip::make_address_v6(net::ip::v4_mapped, address.to_v4())
                               : address.to_v6();
    }
    static std::optional<net::ip::network_v6> NetworkOf(const std::string& entry)
    {
        const auto slash = entry.find('/');
        beast::error_code error;
        const net::ip::address address = net::ip::make_address(entry.substr(0, slash), error);
        if (error) {
            return std::nullopt;
        }
        const int most = address.is_v4() ? 32 : 128;
        int bits = most;
        if (slash != std::string::npos) {
            const char* first = entry.data() + slash + 1;
            const char* last = entry.data() + entry.size();
            const auto [end, failure] = std::from_chars(first, last, bits);
            if (failure != std::errc() || end != last || first == last || bits < 0 || bits > most) {
                return std::nullopt;
            }
        }
        const int mapped = address.is_v4() ? 96 : 0;
        return net::ip::network_v6(AsV6(Unmapped(address)), static_cast<unsigned short>(bits + mapped))
            .canonical();
    }

    std::vector<net::ip::network_v6> networks_;
};

// An address as a forwarding header gives it: "192.0.2.7", "2001:db8::1",
// and in Forwarded's for= also quoted, "[2001:db8::1]:4711" or "192.0.2.7:4711".
std::optional<net::ip::address> ForwardedAddress(std::string_view text)
{
    text = TrimmedValue(text);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
            return std::nullopt;
        }
        text = text.substr(1, close - 1);
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        text = text.substr(0, text.find(':'));
    }
    beast::error_code error;
    const net::ip::address address = net::ip::make_address(std::string(text), error);
    return error ? std::nullopt : std::optional(Unmapped(address));
}

// The addresses one kind of forwarding header lists, the nearest proxy's
// last; false where an element of one is none.
bool ForwardedChain(const http::request<http::string_body>& message, std::string_view field,
                    std::vector<net::ip::address>& chain)
{
    const bool forwarded = beast::iequals(field, "Forwarded");
    const auto [first, last] = message.equal_range(field);
    for (auto header = first; header != last; ++header) {
        for (std::string_view text : Parts(header->value(), ',')) {
            if (forwarded) {
                // for=… among the element's pairs; an element without one names no client.
                std::optional<std::string_view> value;
                for (const std::string_view pair : Parts(text, ';')) {
                    const std::string_view named = TrimmedValue(pair);
                    if (named.size() > 4 && beast::iequals(named.substr(0, 4), "for=")) {
                        value = named.substr(4);
                    }
                }
                if (!value) {
                    continue;
                }
                text = *value;
            }
            const auto address = ForwardedAddress(text);
            if (!address) {
                return false;
            }
            chain.push_back(*address);
        }
    }
    return true;
}

// Whom a trusted proxy forwards: the right-most address of X-Forwarded-For
// (or, without one, of Forwarded) that is not itself a trusted proxy, the
// left-most where all are, the peer itself where neither header is; none
// where a header is malformed.
std::optional<net::ip::address> ForwardedClient(const http::request<http::string_body>& message,
                                                const net::ip::address& peer, const TrustedProxies& trusted)
{
    std::vector<net::ip::address> chain;
    const std::string_view field =
        message.find("X-Forwarded-For") != message.end() ? "X-Forwarded-For" : "Forwarded";
    if (!ForwardedChain(message, field, chain)) {
        return std::nullopt;
    }
    if (chain.empty()) {
        return peer;
    }
    const auto client =
        std::find_if(chain.rbegin(), chain.rend(),
                     [&trusted](const net::ip::address& address) { return !trusted.Contain(address); });
    return client == chain.rend() ? chain.front() : *client;
}

struct Target {
    std::string path;
    std::string query;
    std::string host;
};

// The target in origin form (/path?query), or in absolute form
// (http://host:port/path?query), whose host then stands for the Host
// field; none where it is neither.
std::optional<Target> TargetOf(const http::request<http::string_body>& message)
{
    const std::string_view target = message.target();
    if (target.starts_with('/')) {
        const auto question = target.find('?');
        return Target{std::string(target.substr(0, question)),
                      question == std::string_view::npos ? std::string()
                                                         : std::string(target.substr(question + 1)),
                      HeaderOf(message, http::field::host)};
    }
    const auto uri = boost::urls::parse_absolute_uri(target);
    if (!uri || uri->scheme_id() != boost::urls::scheme::http || uri->has_userinfo() ||
        uri->encoded_host().empty()) {
        return std::nullopt;
    }
    const std::string_view path = uri->encoded_path();
    return Target{path.empty() ? std::string("/") : std::string(path), std::string(uri->encoded_query()),
                  std::string(uri->encoded_host_and_port())};
}

// HEAD is answered as GET is, and only the answer's head is sent.
Request RequestOf(http::request<http::string_body>& message, Target target, const net::ip::address& peer,
                  const std::string& client)
{
    Request request;
    request.method =
        message.method() == http::verb::head ? std::string("GET") : std::string(message.method_string());
    request.path = std::move(target.path);
    request.query = std::move(target.query);
    request.host = std::move(target.host);
    request.origin = HeaderOf(message, http::field::origin);
    const auto site = message.find("Sec-Fetch-Site");
    request.fetchSite = site == message.end() ? std::string() : std::string(site->value());
    request.cookie = HeaderOf(message, http::field::cookie);
    request.acceptLanguage = HeaderOf(message, http::field::accept_language);
    request.userAgent = HeaderOf(message, http::field::user_agent);
    request.referer = HeaderOf(message, http::field::referer);
    const auto secret = message.find(BACKUP_SECRET_HEADER);
    request.backupSecret = secret == message.end() ? std::string() : std::string(secret->value());
    request.forwarded = message.find(http::field::forwarded) != message.end() ||
        message.find("X-Forwarded-For") != message.end();
    request.version = message.version();
    request.contentType = HeaderOf(message, http::field::content_type);
    request.peer = peer.to_string();
    request.client = client;
    return request;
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

// How a streamed body's reading ended.
enum class Streamed { Whole, Refused, TooLarge, Malformed, Gone };

struct HttpServer::State {
    HttpLimits limits;
    Handler handler;
    std::function<std::optional<Streaming>(const Request& head)> streams;
    std::vector<std::pair<std::string, std::string>> common;
    ConnectionPool pool;
    TrustedProxies trusted;
    std::function<void(const Request&, const Response&)> refused;
    WriteTurns turns{WRITE_TURNS};
    mutable AnswerDate date;
    // Destroyed before the pool: sessions still waiting give their places back.
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    // Taken from the start, so that a stop that comes before Run() (just
    // after the address is printed) waits for it and still ends cleanly.
    net::signal_set stops{io, SIGINT, SIGTERM};

    State(const HttpLimits& l, Handler h, std::vector<std::pair<std::string, std::string>> c)
        : limits(l)
        , handler(std::move(h))
        , common(std::move(c))
        , pool(std::max(64, DescriptorLimit() - RESERVED_DESCRIPTORS), l.connectionsPerAddress)
    {
#ifdef _WIN32
        // Ctrl+Break, and the console's close (raised as Ctrl+Break), stop it
        // too; unheard, the C library's default would end the process.
        stops.add(SIGBREAK);
#else
        // The terminal closed: stopped as by SIGTERM, so that the grade
        // files are still written.
        stops.add(SIGHUP);
#endif
    }

    // The answer's head, as it goes out before the body.
    std::string Head(const Response& response, unsigned version, bool keepAlive) const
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
    net::awaitable<bool> Send(tcp::socket& socket, ConnectionPool::Place& place, std::string_view head,
                              std::string_view body)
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
    net::awaitable<bool> SendFrom(tcp::socket& socket, ConnectionPool::Place& place, std::string_view head,
                                  BodySource& source)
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

    // Answers a request that is not served and closes the connection.
    net::awaitable<void> Refuse(tcp::socket& socket, ConnectionPool::Place& place, Refusal refusal,
                                unsigned version)
    {
        const Response response{
            static_cast<int>(refusal.status), "text/plain; charset=utf-8", refusal.text, {}};
        Report(place.Address(), response);
        const std::string head = Head(response, version == 0 ? 11 : version, false);
        const bool sent = co_await Send(socket, place, head, response.body.Bytes());
        if (sent) {
            co_await Linger(socket, place);
        }
        co_return;
    }

    // Reads and drops what the client still sends, for a while.
    static net::awaitable<void> Linger(tcp::socket& socket, ConnectionPool::Place& place,
                                       std::size_t bytes = DRAIN_BYTES,
                                       std::chrono::seconds time = DRAIN_TIME)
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

    // Reads until the buffer holds a whole head; returns its length, or 0
    // where the connection failed or the head is over the limit (`error`
    // says which). Reading, the connection may still be closed to make
    // room for another, or by the sweep past `until`.
    net::awaitable<std::size_t> ReadHead(tcp::socket& socket, beast::flat_buffer& buffer,
                                         ConnectionPool::Place& place,
                                         std::chrono::steady_clock::time_point until,
                                         beast::error_code& error) const
    {
        int emptyLines = 0;
        for (std::size_t searched = 0;;) {
            const int dropped = emptyLines;
            if (!DropEmptyLines(buffer, emptyLines)) {
                error = http::error::bad_line_ending;  // refused as a head of bad lines
                co_return 0;
            }
            searched = emptyLines == dropped ? searched : 0;
            const std::string_view seen = Seen(buffer);
            const auto end = seen.find("\r\n\r\n", searched);
            if (HasBareLineFeed(end == std::string_view::npos ? seen : seen.substr(0, end + 4), searched)) {
                error = http::error::bad_line_ending;
                co_return 0;
            }
            if (end != std::string_view::npos && end + 4 <= limits.headBytes) {
                co_return end + 4;
            }
            if (end != std::string_view::npos || seen.size() > limits.headBytes) {
                error = http::error::header_limit;
                co_return 0;
            }
            searched = seen.size() < 3 ? 0 : seen.size() - 3;
            place.Enter(ConnectionPool::Phase::Reading, until);
            const std::size_t room = std::min(limits.headBytes + 1 - seen.size(), HEAD_PIECE_BYTES);
            // What has arrived is read at once: the loop's next turn may be
            // a thousand other answers' pieces away.
            beast::error_code readError;
            std::size_t got = socket.read_some(buffer.prepare(room), readError);
            if (readError == net::error::would_block) {
                std::tie(readError, got) = co_await socket.async_read_some(buffer.prepare(room), AWAIT);
            }
            if (readError || place.Closed()) {
                error = readError ? readError : net::error::operation_aborted;
                co_return 0;
            }
            buffer.commit(got);
        }
    }

    // A connection between its requests is this alone and a wait for its
    // next bytes: no coroutine, no buffer is kept for it until a request
    // comes, so that thousands of idle ones cost little. The pool's sweep
    // closes it when its time is up, whatever it does. The buffer, the
    // parser, the request and the answer are taken when a request comes and
    // given back after its answer.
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
    };
    // Destroyed before the loop and the pool, whose sockets and places they hold.
    RequestTurns<std::unique_ptr<Connection>> ready;
    bool starting = false;  // StartInTurns is on its way

    void Open(tcp::socket socket, std::unique_ptr<ConnectionPool::Place> place, const net::ip::address& peer)
    {
        auto connection = std::make_unique<Connection>(std::move(socket), std::move(place), peer);
        connection->until = connection->opened + limits.firstHead;
        Connection& opened = *connection;
        opened.place->OnClose([&opened] {
            beast::error_code ignored;
            opened.socket.close(ignored);
        });
        AwaitRequest(std::move(connection));
    }

    void AwaitRequest(std::unique_ptr<Connection> connection)
    {
        Connection& waiting = *connection;
        waiting.place->Enter(ConnectionPool::Phase::Waiting, waiting.until);
        waiting.socket.async_wait(
            tcp::socket::wait_read,
            [this, connection = std::move(connection)](const beast::error_code& error) mutable {
                if (error || connection->place->Closed()) {
                    return;
                }
                Ready(std::move(connection));
            });
    }

    void Ready(std::unique_ptr<Connection> connection)
    {
        const std::string address = connection->place->Address();
        ready.Add(address, std::move(connection));
        if (!starting) {
            starting = true;
            net::co_spawn(io, StartInTurns(), net::detached);
        }
    }

    net::awaitable<void> StartInTurns()
    {
        while (!ready.Empty()) {
            for (int started = 0; started < STARTS_A_TURN;) {
                std::optional<std::unique_ptr<Connection>> next = ready.Next();
                if (!next) {
                    break;
                }
                if ((*next)->place->Closed()) {
                    continue;
                }
                auto executor = (*next)->socket.get_executor();
                net::co_spawn(executor, Serve(std::move(*next)), net::detached);
                ++started;
            }
            // Behind those started and what the loop takes in meanwhile.
            co_await net::post(io, net::use_awaitable);
        }
        starting = false;
    }

    // Serves the requests that have come, one after another while more are
    // in, then waits again for the next.
    // cppcheck-suppress passedByValue ; a coroutine keeps its own copies
    net::awaitable<void> Serve(std::unique_ptr<Connection> connection)
    {
        Connection& c = *connection;
        beast::flat_buffer buffer(limits.headBytes + limits.bodyBytes + 1024);
        for (;;) {
            ++c.served;
            c.place->Enter(ConnectionPool::Phase::Waiting, c.until);
            beast::error_code headError;
            const std::size_t headBytes = co_await ReadHead(c.socket, buffer, *c.place, c.until, headError);
            if (headError == http::error::header_limit) {
                co_return co_await Refuse(c.socket, *c.place, HeadRefusal(buffer), 11);
            }
            if (headError == http::error::bad_line_ending) {
                co_return co_await Refuse(c.socket, *c.place, BAD_REQUEST, 11);
            }
            if (headError) {
                co_return;
            }
            // A kept-alive connection ends after so many requests or so long,
            // as its last answer says.
            const bool mayKeep = c.served < limits.keepAliveRequests &&
                std::chrono::steady_clock::now() - c.opened < limits.keepAliveTime;
            const bool keep = co_await Exchange(c.socket, buffer, headBytes, *c.place, c.peer, mayKeep);
            if (!keep) {
                break;
            }
            c.until = std::chrono::steady_clock::now() + limits.idle;
            if (buffer.size() == 0) {
                AwaitRequest(std::move(connection));
                co_return;
            }
        }
        beast::error_code ignored;
        c.socket.shutdown(tcp::socket::shutdown_send, ignored);
    }

    // Reads the rest of the request whose head is in `buffer`, and answers
    // it; false where the connection is to end.
    net::awaitable<bool> Exchange(tcp::socket& socket, beast::flat_buffer& buffer, std::size_t headBytes,
                                  ConnectionPool::Place& place, const net::ip::address& peer, bool mayKeep)
    {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.headBytes));
        // The body's limit is known once the head is read: a streamed body has one of its own.
        parser.body_limit(boost::none);
        beast::error_code headError;
        const auto bytes = buffer.data();
        ReadAsHttp11({static_cast<char*>(bytes.data()), headBytes});
        const std::string_view head = Seen(buffer).substr(0, headBytes);
        const bool folded = Folded(head);
        parser.put(net::buffer(head.data(), head.size()), headError);
        buffer.consume(headBytes);
        std::optional<Target> target;
        if (!headError && parser.is_header_done() && !folded && HostIsOne(parser.get()) &&
            HostIsWellFormed(parser.get()) && CodingFitsVersion(parser.get())) {
            target = TargetOf(parser.get());
        }
        if (!target) {
            co_await Refuse(socket, place, BAD_REQUEST, 11);
            co_return false;
        }
        const auto& message = parser.get();
        const unsigned version = message.version();
        // Behind a trusted proxy, the limits fall on whom it forwards.
        std::optional<net::ip::address> client = peer;
        if (trusted.Contain(peer)) {
            client = ForwardedClient(message, peer, trusted);
        }
        if (!client) {
            co_await Refuse(socket, place, BAD_REQUEST, version);
            co_return false;
        }
        if (!CodingIsKnown(message)) {
            co_await Refuse(socket, place, UNKNOWN_CODING, version);
            co_return false;
        }
        if (static_cast<std::size_t>(std::distance(message.begin(), message.end())) > limits.headFields) {
            co_await Refuse(socket, place, HEAD_TOO_LARGE, version);
            co_return false;
        }
        beast::error_code noLocal;
        const std::string counted =
            *client == peer ? place.Address() : ClientText(*client, socket.local_endpoint(noLocal).address());
        Request request = RequestOf(parser.get(), std::move(*target), *client, counted);
        std::optional<Streaming> streaming = streams ? streams(request) : std::nullopt;
        if (streaming) {
            co_return co_await ExchangeStreamed(socket, buffer, parser, place, std::move(request), *streaming,
                                                mayKeep);
        }
        parser.body_limit(limits.bodyBytes);
        if (parser.content_length() && *parser.content_length() > limits.bodyBytes) {
            co_await Refuse(socket, place, BODY_TOO_LARGE, version);
            co_return false;
        }
        if (!parser.is_done()) {
            // An HTTP/1.0 client is sent no interim answer: it would not know one.
            if (version >= 11 && beast::iequals(HeaderOf(message, http::field::expect), "100-continue")) {
                const bool sent = co_await Send(socket, place, CONTINUE, {});
                if (!sent) {
                    co_return false;
                }
            }
            place.Enter(ConnectionPool::Phase::Reading, std::chrono::steady_clock::now() + limits.body);
            const auto [bodyError, bodyBytes] = co_await http::async_read(socket, buffer, parser, AWAIT);
            if (bodyError == http::error::body_limit) {
                co_await Refuse(socket, place, BODY_TOO_LARGE, version);
                co_return false;
            }
            if (BodyIsMalformed(bodyError) && !place.Closed()) {
                co_await Refuse(socket, place, BAD_REQUEST, version);
                co_return false;
            }
            if (bodyError || place.Closed()) {
                co_return false;
            }
        }
        const bool keepAlive = parser.get().keep_alive() && mayKeep;
        const bool headOnly = parser.get().method() == http::verb::head;
        request.body = std::move(parser.get().body());
        // Nothing more has come: the buffer is given back while the answer
        // is made, so a burst of requests waiting on the worker holds none.
        if (buffer.size() == 0) {
            buffer.shrink_to_fit();
        }
        co_return co_await Answer(socket, place, std::move(request), version, keepAlive, headOnly);
    }

    // Answers the request whose body is read; true where the connection goes on.
    net::awaitable<bool> Answer(tcp::socket& socket, ConnectionPool::Place& place, Request request,
                                unsigned version, bool keepAlive, bool headOnly)
    {
        place.Enter(ConnectionPool::Phase::Answering, std::chrono::steady_clock::time_point::max());
        const Response response = co_await handler(std::move(request));
        const std::string answerHead = Head(response, version, keepAlive);
        bool sent = false;
        if (response.source && !headOnly) {
            sent = co_await SendFrom(socket, place, answerHead, *response.source);
        } else {
            sent = co_await Send(socket, place, answerHead,
                                 headOnly ? std::string_view() : response.body.Bytes());
        }
        if (sent && !headOnly && response.sent) {
            response.sent();
        }
        const bool keep = sent && keepAlive;
        co_return keep;
    }

    // A body that goes to the handler's sink as it comes. One refused or cut
    // is answered all the same, and the connection ends after the answer.
    net::awaitable<bool> ExchangeStreamed(tcp::socket& socket, beast::flat_buffer& buffer,
                                          http::request_parser<http::string_body>& head,
                                          ConnectionPool::Place& place, Request request,
                                          const Streaming& streaming, bool mayKeep)
    {
        const unsigned version = head.get().version();
        const bool declaredTooLarge = head.content_length() && *head.content_length() > streaming.limit;
        const bool expectsContinue =
            version >= 11 && beast::iequals(HeaderOf(head.get(), http::field::expect), "100-continue");
        http::request_parser<http::buffer_body> parser(std::move(head));
        parser.body_limit(streaming.limit);
        Streamed read = declaredTooLarge ? Streamed::TooLarge : Streamed::Whole;
        if (read == Streamed::Whole && !parser.is_done()) {
            if (expectsContinue && !co_await Send(socket, place, CONTINUE, {})) {
                co_return false;
            }
            read = co_await ReadStreamed(socket, buffer, parser, place, streaming);
        }
        if (read == Streamed::Gone) {
            co_return false;
        }
        if (read == Streamed::Malformed) {
            co_await Refuse(socket, place, BAD_REQUEST, version);
            co_return false;
        }
        request.streamed = streaming.sink;
        request.bodyTooLarge = read == Streamed::TooLarge;
        const bool whole = read == Streamed::Whole;
        const bool keep = co_await Answer(socket, place, std::move(request), version,
                                          whole && parser.get().keep_alive() && mayKeep, false);
        // A client that sends its whole body before it reads (as most do)
        // hears the refusal once the rest of it, as long as allowed, is dropped.
        if (!whole) {
            co_await Linger(socket, place, streaming.limit, limits.body);
        }
        co_return keep;
    }

    net::awaitable<Streamed> ReadStreamed(tcp::socket& socket, beast::flat_buffer& buffer,
                                          http::request_parser<http::buffer_body>& parser,
                                          ConnectionPool::Place& place, const Streaming& streaming) const
    {
        const auto declared = parser.content_length().value_or(streaming.limit);
        const auto until = std::chrono::steady_clock::now() + limits.body +
            std::chrono::seconds(declared / STREAM_MIN_BYTES_A_SECOND);
        std::vector<char> piece(STREAM_PIECE_BYTES);
        while (!parser.is_done()) {
            place.Enter(ConnectionPool::Phase::Reading,
                        std::min(until, std::chrono::steady_clock::now() + limits.body));
            auto& body = parser.get().body();
            body.data = piece.data();
            body.size = piece.size();
            body.more = true;
            auto [error, ignored] = co_await http::async_read(socket, buffer, parser, AWAIT);
            if (error == http::error::need_buffer) {
                error = {};
            }
            if (error == http::error::body_limit) {
                co_return Streamed::TooLarge;
            }
            if (BodyIsMalformed(error) && !place.Closed()) {
                co_return Streamed::Malformed;
            }
            if (error || place.Closed()) {
                co_return Streamed::Gone;
            }
            const std::size_t got = piece.size() - parser.get().body().size;
            // Written while the sink takes it: the time to read is not spent.
            place.Enter(ConnectionPool::Phase::Answering, std::chrono::steady_clock::now() + limits.write);
            if (got > 0 && !co_await streaming.sink->Take({piece.data(), got})) {
                co_return Streamed::Refused;
            }
            if (place.Closed()) {
                co_return Streamed::Gone;
            }
        }
        co_return Streamed::Whole;
    }

    // An answer of its own, for the administrator's counts and log.
    void Report(const std::string& client, const Response& response) const
    {
        if (refused) {
            Request request;
            request.peer = request.client = client;
            refused(request, response);
        }
    }

    // Over its count, a client hears so at once, without a session.
    void Busy(auto& socket, const std::string& client) const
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

    net::awaitable<void> Accept()
    {
        for (;;) {
            auto [error, socket] = co_await acceptor.async_accept(AWAIT);
            if (error) {
                if (!acceptor.is_open()) {
                    co_return;
                }
                // Out of descriptors, say: wait for connections to end rather than spin.
                net::steady_timer pause(io, 50ms);
                co_await pause.async_wait(AWAIT);
                continue;
            }
            beast::error_code ignored;
            const tcp::endpoint remote = socket.remote_endpoint(ignored);
            const tcp::endpoint local = ignored ? tcp::endpoint() : socket.local_endpoint(ignored);
            if (ignored) {
                continue;
            }
            // A trusted proxy's connections are its clients', not its own share.
            const std::string client = ClientText(remote.address(), local.address());
            std::unique_ptr<ConnectionPool::Place> place =
                pool.Take(client, trusted.Contain(Unmapped(remote.address())));
            if (!place) {
                Busy(socket, client);
                continue;
            }
            // An answer goes out in pieces: without this, Nagle's algorithm
            // and delayed acknowledgements hold its last one back.
            socket.set_option(tcp::no_delay(true), ignored);
            socket.non_blocking(true, ignored);
            Open(std::move(socket), std::move(place), Unmapped(remote.address()));
        }
    }
};

namespace {

// Each signal of the set calls `reload`, until the loop ends.
void WaitForReload(const std::shared_ptr<net::signal_set>& reloads,
                   const std::shared_ptr<std::function<void()>>& reload)
{
    reloads->async_wait([reloads, reload](const beast::error_code& error, int /*signal*/) {
        if (!error) {
            (*reload)();
            WaitForReload(reloads, reload);
        }
    });
}

}  // namespace

std::string ClientOf(const std::string& address, const std::string& local)
{
    beast::error_code error;
    const net::ip::address ip = net::ip::make_address(address, error);
    if (error) {
        return {};
    }
    const net::ip::address own = net::ip::make_address(local, error);
    return ClientText(ip, error ? net::ip::address() : own);
}

HttpServer::HttpServer(const HttpLimits& limits, Handler handler,
                       std::vector<std::pair<std::string, std::string>> common)
    : state_(std::make_unique<State>(limits, std::move(handler), std::move(common)))
{
}

HttpServer::~HttpServer() = default;

bool HttpServer::TrustProxies(const std::string& list)
{
    return state_->trusted.Take(list);
}

int HttpServer::Listen(const std::string& address, int port)
{
    beast::error_code error;
    const net::ip::address ip = net::ip::make_address(address, error);
    if (error) {
        return -1;
    }
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    tcp::acceptor& acceptor = state_->acceptor;
    acceptor.open(endpoint.protocol(), error);
#ifdef _WIN32
    // Windows lets a second server take a port that is shared; this one is not.
    using exclusive = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(exclusive(true), error);
#else
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(net::socket_base::max_listen_connections, error);
    }
    if (error) {
        acceptor.close(error);
        return -1;
    }
    return acceptor.local_endpoint().port();
}

void HttpServer::Stream(std::function<std::optional<Streaming>(const Request& head)> streams)
{
    state_->streams = std::move(streams);
}

void HttpServer::Every(std::chrono::seconds period, std::function<void()> tick)
{
    net::co_spawn(
        state_->io,
        [this, period, tick = std::move(tick)]() -> net::awaitable<void> {
            net::steady_timer timer(state_->io);
            for (;;) {
                timer.expires_after(period);
                if (const auto [error] = co_await timer.async_wait(AWAIT); error) {
                    co_return;
                }
                tick();
            }
        },
        net::detached);
}

void HttpServer::OnReload([[maybe_unused]] bool hangUpToo, [[maybe_unused]] std::function<void()> reload)
{
#ifndef _WIN32
    State& s = *state_;
    // Taken now, as the stops are: a signal before Run() waits for it.
    auto reloads = std::make_shared<net::signal_set>(s.io, SIGUSR1);
    if (hangUpToo) {
        s.stops.remove(SIGHUP);
        reloads->add(SIGHUP);
    }
    WaitForReload(reloads, std::make_shared<std::function<void()>>(std::move(reload)));
#endif
}

void HttpServer::OnRefused(std::function<void(const Request&, const Response&)> refused)
{
    state_->refused = std::move(refused);
}

int HttpServer::OpenConnections() const
{
    return state_->pool.Open();
}

boost::asio::any_io_executor HttpServer::Executor()
{
    return state_->io.get_executor();
}

void HttpServer::Run()
{
    State& s = *state_;
    Every(1s, [&s] { s.pool.CloseLate(std::chrono::steady_clock::now()); });
    net::co_spawn(s.io, s.Accept(), net::detached);
    s.stops.async_wait([&s](const beast::error_code&, int) {
        beast::error_code ignored;
        s.acceptor.close(ignored);
        s.io.stop();
    });
    s.io.run();
}
