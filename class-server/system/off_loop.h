// Work handed from the event loop to a worker and its result awaited back
// on the loop: below the server and the reports alike.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "loop_signal.h"

// A result that another thread or coroutine gives, awaited on the loop.
// (Defined here, where the callers' analysis can see into the coroutine;
// it cannot into one of another file.)
template <class T>
class Awaited {
public:
    explicit Awaited(const boost::asio::any_io_executor& loop)
        : done_(loop)
    {
    }
    // On the loop.
    void Give(std::exception_ptr failure, std::optional<T> result)
    {
        failure_ = std::move(failure);
        result_ = std::move(result);
        done_.Raise();
    }
    boost::asio::awaitable<T> Take()
    {
        co_await done_.Wait();
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        co_return std::move(*result_);
    }

private:
    Signal done_;  // raised when the result is in
    std::optional<T> result_;
    std::exception_ptr failure_;
};

template <class Job>
void PostTo(const boost::asio::any_io_executor& worker, Job job)
{
    boost::asio::post(worker, std::move(job));
}

// Runs `work` on `worker` (an executor, or a place in turns that has a
// PostTo of its own) and goes on, on `loop`, with its result or its
// exception. `work` is a named one, kept by the caller until then: GCC 12
// destroys a temporary of a co_await's expression twice.
template <class Work, class To>
boost::asio::awaitable<std::invoke_result_t<Work>> OffLoop(const boost::asio::any_io_executor& loop,
                                                           const To& worker, Work& work)
{
    namespace net = boost::asio;
    using Result = std::invoke_result_t<Work>;
    const auto awaited = std::make_shared<Awaited<Result>>(loop);
    PostTo(worker, [awaited, &work, loop] {
        std::exception_ptr failure;
        std::optional<Result> result;
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        net::post(loop, [awaited, failure, result = std::move(result)]() mutable {
            awaited->Give(failure, std::move(result));
        });
    });
    co_return co_await awaited->Take();
}

// The worker's jobs: work that would hold the loop (reading the key,
// zips, workbooks, slips, the pages many open), run elsewhere and handed
// back to the loop. A worker of one thread runs one job after another:
// the key's file has one reader, and two backups never share their file.
class Worker {
public:
    Worker(boost::asio::any_io_executor loop, boost::asio::any_io_executor worker)
        : loop_(std::move(loop))
        , worker_(std::move(worker))
    {
    }

    const boost::asio::any_io_executor& Loop() const { return loop_; }

    // `work`'s result or its exception, back on the loop (see OffLoop).
    template <class Work>
    boost::asio::awaitable<std::invoke_result_t<Work>> Run(Work& work) const
    {
        return OffLoop(loop_, worker_, work);
    }

    // A job whose end nobody awaits.
    template <class Job>
    void Post(Job job) const
    {
        boost::asio::post(worker_, std::move(job));
    }

private:
    boost::asio::any_io_executor loop_;
    boost::asio::any_io_executor worker_;
};
