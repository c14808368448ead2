// A connection's life on the loop: accepted into the pool, waiting for its
// next request without a coroutine, taking its turn by address, served;
// and the HttpServer calls that set the loop up and run it.
#include "http_state.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <memory>
#include <optional>

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace std::chrono_literals;
using namespace http_detail;

namespace {

// Requests started in one turn of the loop; between turns the loop takes
// in what has come, so another client waits a round of addresses at most.
constexpr int STARTS_A_TURN = 16;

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
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, MAX_DESCRIPTORS);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
        (void)getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, MAX_DESCRIPTORS));
}
#endif

bool SameNetworkOf64(const net::ip::address_v6& a, const net::ip::address& b)
{
    if (!b.is_v6()) {
        return false;
    }
    const auto first = a.to_bytes();
    const auto second = b.to_v6().to_bytes();
    return std::equal(first.begin(), first.begin() + 8, second.begin());
}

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

namespace http_detail {

net::ip::address Unmapped(const net::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    }
    return address;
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

}  // namespace http_detail

HttpServer::State::State(const HttpLimits& l, Handler h, std::vector<std::pair<std::string, std::string>> c)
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

net::awaitable<void> HttpServer::State::Accept()
{
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(AWAIT);
        if (error) {
            if (!acceptor.is_open()) {
                co_return;
            }
            // Out of descriptors beside the pool's count: the heaviest
            // client's oldest connection makes room; where none may, a
            // wait for connections to end rather than a spin.
            const bool outOfDescriptors = error == net::error::no_descriptors ||
                error == boost::system::errc::too_many_files_open_in_system;
            if (!outOfDescriptors || !pool.Shed()) {
                net::steady_timer pause(io, 50ms);
                co_await pause.async_wait(AWAIT);
            }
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

void HttpServer::State::Open(tcp::socket socket, std::unique_ptr<ConnectionPool::Place> place,
                             const net::ip::address& peer)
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

void HttpServer::State::AwaitRequest(std::unique_ptr<Connection> connection)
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

// Ready, StartInTurns and Serve call each other only through the loop (a
// coroutine spawned runs later): a connection goes round its turns, never
// down the stack.
// NOLINTNEXTLINE(misc-no-recursion)
void HttpServer::State::Ready(std::unique_ptr<Connection> connection)
{
    const std::string address = connection->place->Address();
    ready.Add(address, std::move(connection));
    if (!starting) {
        starting = true;
        net::co_spawn(io, StartInTurns(), net::detached);
    }
}

// NOLINTNEXTLINE(misc-no-recursion)
net::awaitable<void> HttpServer::State::StartInTurns()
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

// Serves the request that has come; the connection then waits for its
// next, or, where the next came with it, takes its turn again.
// cppcheck-suppress passedByValue ; a coroutine keeps its own copies
// NOLINTNEXTLINE(misc-no-recursion)
net::awaitable<void> HttpServer::State::Serve(std::unique_ptr<Connection> connection)
{
    Connection& c = *connection;
    beast::flat_buffer buffer(limits.headBytes + limits.bodyBytes + 1024);
    if (!c.pending.empty()) {
        buffer.commit(net::buffer_copy(buffer.prepare(c.pending.size()), net::buffer(c.pending)));
        std::string().swap(c.pending);
    }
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
        beast::error_code ignored;
        c.socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
    }
    c.until = std::chrono::steady_clock::now() + limits.idle;
    if (buffer.size() == 0) {
        AwaitRequest(std::move(connection));
    } else {
        const auto next = buffer.data();
        c.pending.assign(static_cast<const char*>(next.data()), next.size());
        c.place->Enter(ConnectionPool::Phase::Waiting, c.until);
        Ready(std::move(connection));
    }
}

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
    return state_->pool.Connections();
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
