// What an accept costs the event loop in the connection pool at 20,000
// connections: while the pool has room (the baseline), and under pressure,
// where each accept closes an idle connection to make room, in the shapes
// that make the choice hardest: a look at every address would cost the
// busiest the most. Usage: bench_connection_pool [ACCEPTS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "class-server/system/connection_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
using Phase = ConnectionPool::Phase;
constexpr int PLACES = 20000;
constexpr int SHARE = 128;

struct Shape {
    const char* name;
    int busyAddresses;  // each holding `busyEach` connections, reading
    int busyEach;
    int idleAddresses;  // holding the rest of `open`, idle
    int open;
    bool newcomerOwn;  // the newcomer from the first idle address, else from an address of its own
};

constexpr Shape SHAPES[] = {
    {"room: 10,000 idle of one address", 0, 0, 1, PLACES / 2, true},
    {"pressure: idle ones of one address, its own newcomer", 0, 0, 1, PLACES, true},
    {"pressure: idle ones of as many addresses, a new address", 0, 0, PLACES, PLACES, false},
    {"pressure: 18,000 busy of 6,000 addresses, the idle ones of others", 6000, 3, 2000, PLACES, false},
};

std::string AddressOf(int n)
{
    return "10." + std::to_string(n >> 16 & 255) + "." + std::to_string(n >> 8 & 255) + "." +
        std::to_string(n & 255);
}

using Places = std::deque<std::unique_ptr<ConnectionPool::Place>>;

// A place given, in `phase`, at the end of `places`; none where refused.
void Join(Places& places, std::unique_ptr<ConnectionPool::Place> place, Phase phase)
{
    if (place) {
        place->Enter(phase, Clock::time_point::max());
        places.push_back(std::move(place));
    }
}

void Measure(const Shape& shape, int accepts)
{
    ConnectionPool pool(PLACES, SHARE);
    Places busy;
    Places idle;  // the oldest first
    for (int a = 0; a < shape.busyAddresses; ++a) {
        for (int i = 0; i < shape.busyEach; ++i) {
            Join(busy, pool.Take(AddressOf(a)), Phase::Reading);
        }
    }
    const int idleCount = shape.open - shape.busyAddresses * shape.busyEach;
    for (int i = 0; i < idleCount; ++i) {
        Join(idle, pool.Take(AddressOf(shape.busyAddresses + i % shape.idleAddresses)), Phase::Waiting);
    }
    int refused = 0;
    const auto start = Clock::now();
    for (int n = 0; n < accepts; ++n) {
        const std::string address =
            shape.newcomerOwn ? AddressOf(shape.busyAddresses) : AddressOf(PLACES + n % 1000000);
        std::unique_ptr<ConnectionPool::Place> place = pool.Take(address);
        if (!place) {
            ++refused;
            continue;
        }
        // The connection closed for it ends, as its coroutine would; with
        // room, one ends anyway, so that the pool stays as it was.
        while (!idle.empty() && idle.front()->Closed()) {
            idle.pop_front();
        }
        if (pool.Open() > shape.open) {
            idle.pop_front();
        }
        Join(idle, std::move(place), Phase::Waiting);
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / accepts;
    std::printf("%-68s %7.0f ns an accept, %d refused, %d open\n", shape.name, ns, refused, pool.Open());
}

}  // namespace

int main(int argc, char** argv)
{
    const int accepts = argc > 1 ? std::atoi(argv[1]) : 200000;
    for (const Shape& shape : SHAPES) {
        Measure(shape, accepts);
    }
}
