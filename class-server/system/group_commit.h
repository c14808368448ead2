// The writes of every request that the loop answers at the same moment go
// into one transaction, committed once they have all been handled; each of
// their answers waits for that commit, and none says "recorded" before it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>

#include <cassert>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "loop_signal.h"
#include "store.h"

// Only the loop touches it. Defined here, where the callers' analysis can
// see into the coroutine.
class GroupCommit {
public:
    GroupCommit(boost::asio::any_io_executor loop, Store& store)
        : loop_(std::move(loop))
        , store_(store)
    {
    }

    // Told of each batch's commit: how long it took, and why it failed
    // (empty where it did not).
    using Observer = std::function<void(std::chrono::duration<double> took, const std::string& error)>;
    void Observe(Observer observer) { observer_ = std::move(observer); }

    // After a request's writes: back once the batch they went into is
    // committed. Throws StoreError where the batch could not be written.
    boost::asio::awaitable<void> Wait()
    {
        namespace net = boost::asio;
        // The batch is open until the loop comes to its commit, behind
        // whatever the loop already had to do: every request handled until
        // then joins it.
        if (!next_) {
            next_ = std::make_shared<Batch>(loop_);
            net::post(loop_, [this, batch = next_] { Finish(*batch); });
        }
        const std::shared_ptr<Batch> batch = next_;
        co_await batch->done.Wait();
        // A batch is answered only after its commit.
        assert(batch->done.Happened());
        if (!batch->error.empty()) {
            throw StoreError(batch->error);
        }
        co_return;
    }

private:
    struct Batch {
        explicit Batch(const boost::asio::any_io_executor& loop)
            : done(loop)
        {
        }
        Signal done;  // raised when the commit is over
        std::string error;
    };

    void Finish(Batch& batch)
    {
        // Closed: a write from here on goes into the next batch.
        next_.reset();
        const auto started = std::chrono::steady_clock::now();
        try {
            store_.Commit();
        } catch (const StoreError& failure) {
            batch.error = failure.what();
        }
        if (observer_) {
            observer_(std::chrono::steady_clock::now() - started, batch.error);
        }
        batch.done.Raise();
    }

    boost::asio::any_io_executor loop_;
    Store& store_;
    std::shared_ptr<Batch> next_;  // the open batch, none between batches
    Observer observer_;
};
