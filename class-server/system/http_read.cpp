// A request's head and body as they come: read, checked for what RFC 9112
// refuses, and made a plain Request of the client that a trusted proxy
// forwards.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/authority_view.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <charconv>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "http_state.h"
#include "live_backup.h"

using namespace http_detail;

namespace {

std::string_view TrimmedValue(std::string_view value)
{
    const auto first = value.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view()
                                           : value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

// A head is read a piece of this size at a time: most are a few hundred
// bytes, and the buffer grows only for a larger one.
constexpr std::size_t HEAD_PIECE_BYTES = 1024;
// A streamed body must come at this rate at least over the whole of it,
// besides the body's own time (and its pace over its last seconds, BodyPace).
constexpr std::size_t STREAM_MIN_BYTES_A_SECOND = std::size_t{64} * 1024;
constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";

// Empty lines that may come before a request line (RFC 9112 §2.2); more is no request.
constexpr int EMPTY_LINES = 8;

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

// The bytes of a streamed body over its last seconds of reading, a second
// a slot: the time its sink takes them is the server's, not the client's.
class BodyPace {
public:
    BodyPace(std::chrono::seconds window, std::size_t bytesASecond)
        : slots_(static_cast<std::size_t>(std::max<std::int64_t>(window.count(), 2)))
        , floor_(bytesASecond * (slots_.size() - 1))
    {
    }

    // `bytes` read in a wait of `spent`; false where, past the first
    // window, the last one (its whole seconds) brought less than its floor.
    bool Read(std::chrono::steady_clock::duration spent, std::size_t bytes)
    {
        read_ += spent;
        const auto second = std::chrono::duration_cast<std::chrono::seconds>(read_).count();
        const auto slots = static_cast<std::int64_t>(slots_.size());
        for (std::int64_t gone = std::max(second_ + 1, second - slots + 1); gone <= second; ++gone) {
            slots_[static_cast<std::size_t>(gone % slots)] = 0;
        }
        second_ = second;
        slots_[static_cast<std::size_t>(second % slots)] += bytes;
        return second < slots || std::accumulate(slots_.begin(), slots_.end(), std::size_t{0}) >= floor_;
    }

private:
    std::chrono::steady_clock::duration read_{};
    std::vector<std::size_t> slots_;
    std::size_t floor_;
    std::int64_t second_ = 0;
};

}  // namespace

namespace http_detail {

// A head cut at the limit is a long URL where its first line never ended.
Refusal HeadRefusal(const beast::flat_buffer& buffer)
{
    return Seen(buffer).find("\r\n") == std::string_view::npos ? URI_TOO_LONG : HEAD_TOO_LARGE;
}

bool TrustedProxies::Take(std::string_view list)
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

bool TrustedProxies::Contain(const net::ip::address& address) const
{
    const net::ip::address_v6 v6 = AsV6(address);
    return std::any_of(networks_.begin(), networks_.end(), [&v6](const net::ip::network_v6& network) {
        return net::ip::network_v6(v6, network.prefix_length()).canonical() == network;
    });
}

net::ip::address_v6 TrustedProxies::AsV6(const net::ip::address& address)
{
    return address.is_v4() ? net::ip::make_address_v6(net::ip::v4_mapped, address.to_v4()) : address.to_v6();
}

std::optional<net::ip::network_v6> TrustedProxies::NetworkOf(const std::string& entry)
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

}  // namespace http_detail

// Reads until the buffer holds a whole head; returns its length, or 0
// where the connection failed or the head is over the limit (`error`
// says which). Reading, the connection may still be closed to make
// room for another, or by the sweep past `until`.
net::awaitable<std::size_t> HttpServer::State::ReadHead(tcp::socket& socket, beast::flat_buffer& buffer,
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

// Reads the rest of the request whose head is in `buffer`, and answers
// it; false where the connection is to end.
net::awaitable<bool> HttpServer::State::Exchange(tcp::socket& socket, beast::flat_buffer& buffer,
                                                 std::size_t headBytes, ConnectionPool::Place& place,
                                                 const net::ip::address& peer, bool mayKeep)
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
    if (parser.content_length()) {
        request.contentLength = *parser.content_length();
    }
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

// A body that goes to the handler's sink as it comes. One refused, or
// whole by its own framing before its declared end, is answered all the
// same, and the connection ends after the answer; one cut is not, and its
// sink lets go of what it took.
net::awaitable<bool> HttpServer::State::ExchangeStreamed(tcp::socket& socket, beast::flat_buffer& buffer,
                                                         http::request_parser<http::string_body>& head,
                                                         ConnectionPool::Place& place, Request request,
                                                         const Streaming& streaming, bool mayKeep)
{
    const unsigned version = head.get().version();
    const bool declaredTooLarge = head.content_length() && *head.content_length() > streaming.limit;
    const bool expectsContinue =
        version >= 11 && beast::iequals(HeaderOf(head.get(), http::field::expect), "100-continue");
    Streamed read = declaredTooLarge ? Streamed::TooLarge
        : streaming.refused          ? Streamed::Refused
                                     : Streamed::Whole;
    // A body that is read may hold a file till the answer: a descriptor more.
    place.Enter(ConnectionPool::Phase::Answering, std::chrono::steady_clock::now() + limits.write);
    std::optional<ConnectionPool::Charge> file;
    if (read == Streamed::Whole && !file.emplace(place).Held()) {
        co_await Refuse(socket, place, FILES_BUSY, version);
        co_return false;
    }
    http::request_parser<http::buffer_body> parser(std::move(head));
    parser.body_limit(streaming.limit);
    if (read == Streamed::Whole && !parser.is_done()) {
        if (expectsContinue && !co_await Send(socket, place, CONTINUE, {})) {
            co_await streaming.sink->Cut();
            co_return false;
        }
        // Each read takes what the buffer has room for, at least 512 bytes:
        // the room a head left would read a body a kilobyte at a time.
        buffer.reserve(buffer.max_size());
        read = co_await ReadStreamed(socket, buffer, parser, place, streaming);
    }
    if (read == Streamed::Gone || read == Streamed::Malformed) {
        co_await streaming.sink->Cut();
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
    // Answered, the sink has kept or dropped its files.
    file.reset();
    // A client that sends its whole body before it reads (as most do)
    // hears the refusal once the rest of it, as long as allowed, is dropped.
    // After a body whole by its framing, what more comes says nothing: a
    // little is dropped, for the answer to reach the client before the close.
    if (read == Streamed::Ended) {
        co_await Linger(socket, place);
    } else if (!whole) {
        co_await Linger(socket, place, std::max(streaming.limit, DRAIN_BYTES), limits.body);
    }
    co_return keep;
}

// Reads the body a piece at a time, each what has come up to its size,
// each read within the gap, and hands each on to the sink.
net::awaitable<Streamed> HttpServer::State::ReadStreamed(tcp::socket& socket, beast::flat_buffer& buffer,
                                                         http::request_parser<http::buffer_body>& parser,
                                                         ConnectionPool::Place& place,
                                                         const Streaming& streaming) const
{
    using Clock = std::chrono::steady_clock;
    const auto declared = parser.content_length().value_or(streaming.limit);
    const auto until =
        Clock::now() + limits.body + std::chrono::seconds(declared / STREAM_MIN_BYTES_A_SECOND);
    BodyPace pace(limits.paceWindow, limits.paceBytes);
    std::vector<char> piece(STREAM_PIECE_BYTES);
    while (!parser.is_done()) {
        auto& body = parser.get().body();
        body.data = piece.data();
        body.size = piece.size();
        body.more = true;
        std::size_t got = 0;
        for (bool waiting = false; !parser.is_done() && got < piece.size() && !waiting;) {
            const auto asked = Clock::now();
            place.Enter(ConnectionPool::Phase::Reading, std::min(until, asked + limits.bodyGap));
            auto [error, ignored] = co_await http::async_read_some(socket, buffer, parser, AWAIT);
            if (error == http::error::need_buffer) {
                error = {};
            }
            if (error == http::error::body_limit) {
                co_return Streamed::TooLarge;
            }
            if (BodyIsMalformed(error) && !place.Closed()) {
                co_return Streamed::Malformed;
            }
            const std::size_t now = piece.size() - parser.get().body().size;
            if (error || place.Closed() || !pace.Read(Clock::now() - asked, now - got)) {
                co_return Streamed::Gone;
            }
            got = now;
            // What has come goes on at once, rather than wait for a whole piece.
            beast::error_code noCount;
            waiting = buffer.size() == 0 && socket.available(noCount) == 0;
        }
        // Written while the sink takes it: the time to read is not spent.
        place.Enter(ConnectionPool::Phase::Answering, Clock::now() + limits.write);
        if (got > 0 && !co_await streaming.sink->Take({piece.data(), got})) {
            co_return Streamed::Refused;
        }
        if (place.Closed()) {
            co_return Streamed::Gone;
        }
        if (streaming.sink->Whole() && !parser.is_done()) {
            co_return Streamed::Ended;
        }
    }
    co_return Streamed::Whole;
}
