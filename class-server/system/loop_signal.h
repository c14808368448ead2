// Something that happens once on the loop (a result is in, a batch is
// committed, a page is made), awaited by any number of the loop's
// coroutines: each wakes when it happens, or when its own time runs out.
// Only the loop touches it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>
#include <vector>

// Defined here, where the callers' analysis can see into the coroutine.
class Signal {
public:
    using Clock = boost::asio::steady_timer::clock_type;

    explicit Signal(boost::asio::any_io_executor loop)
        : loop_(std::move(loop))
    {
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    bool Happened() const { return happened_; }

    // Wakes every waiter; a wait after it does not wait.
    void Raise()
    {
        happened_ = true;
        for (boost::asio::steady_timer* waiter : waiters_) {
            waiter->cancel();
        }
        waiters_.clear();
    }

    // Until it happens.
    boost::asio::awaitable<void> Wait()
    {
        (void)co_await WaitUntil(Clock::time_point::max());
        co_return;
    }

    // False where `limit` ran out first. The signal is kept alive by the
    // waiter until then: a waiter whose time ran out takes itself off it.
    boost::asio::awaitable<bool> WaitFor(Clock::duration limit) { return WaitUntil(Clock::now() + limit); }

private:
    // Each waiter sleeps on a timer of its own, which Raise cuts short.
    boost::asio::awaitable<bool> WaitUntil(Clock::time_point until)
    {
        if (happened_) {
            co_return true;
        }
        boost::asio::steady_timer wake(loop_, until);
        waiters_.push_back(&wake);
        const auto [cut] = co_await wake.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (!cut) {
            std::erase(waiters_, &wake);
        }
        co_return static_cast<bool>(cut);
    }

    boost::asio::any_io_executor loop_;
    std::vector<boost::asio::steady_timer*> waiters_;
    bool happened_ = false;
};
