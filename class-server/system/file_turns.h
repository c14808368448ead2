// The reports' files take turns on the file worker's threads by whose they
// are (a student's, or a client's): a key runs so many jobs at once at
// most, fewer than the threads, and the keys with a job waiting are served
// round the ring, one job a turn, a job being one batch of an upload's
// bytes written, or its file's check at its end. One student's costly
// files, from however many connections, leave the other threads to the
// class and wait behind each classmate's next job: they delay that student
// only. Posted from the loop or the threads; as many keys as there are
// uploads under way at most.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

class FileTurns {
public:
    // `threads` runs the jobs, `count` of them at once, `perKey` of one key's.
    FileTurns(boost::asio::any_io_executor threads, int count, int perKey)
        : threads_(std::move(threads))
        , free_(count)
        , perKey_(perKey)
    {
    }

    // `job` catches what it throws.
    void Post(const std::string& key, std::function<void()> job)
    {
        const std::scoped_lock lock(mutex_);
        Waiting& waiting = waiting_[key];
        waiting.jobs.push_back(std::move(job));
        if (waiting.running < perKey_ && waiting.jobs.size() == 1) {
            order_.push_back(key);
        }
        StartNext();
    }

private:
    struct Waiting {
        std::deque<std::function<void()>> jobs;
        int running = 0;
    };

    // Under the lock: the first job of each next key in turn, while a thread is free.
    void StartNext()
    {
        while (free_ > 0 && !order_.empty()) {
            std::string key = std::move(order_.front());
            order_.pop_front();
            Waiting& waiting = waiting_.at(key);
            std::function<void()> job = std::move(waiting.jobs.front());
            waiting.jobs.pop_front();
            --free_;
            if (++waiting.running < perKey_ && !waiting.jobs.empty()) {
                order_.push_back(key);
            }
            // A job throws nothing: it hands what it caught to the loop (see OffLoop).
            boost::asio::post(threads_, [this, key = std::move(key), job = std::move(job)] {
                job();
                Done(key);
            });
        }
    }

    void Done(const std::string& key)
    {
        const std::scoped_lock lock(mutex_);
        ++free_;
        const auto found = waiting_.find(key);
        Waiting& waiting = found->second;
        // At its bound, it was out of the round.
        if (waiting.running-- == perKey_ && !waiting.jobs.empty()) {
            order_.push_back(key);
        }
        if (waiting.running == 0 && waiting.jobs.empty()) {
            waiting_.erase(found);
        }
        StartNext();
    }

    boost::asio::any_io_executor threads_;
    std::mutex mutex_;
    int free_;
    int perKey_;
    std::unordered_map<std::string, Waiting> waiting_;
    std::deque<std::string> order_;  // each key with a job waiting and fewer than perKey_ running, once
};

// One key's place in the turns: where an upload's jobs go (see OffLoop).
struct FileTurn {
    FileTurns* turns = nullptr;
    std::string key;
};

template <class Job>
void PostTo(const FileTurn& turn, Job job)
{
    turn.turns->Post(turn.key, std::move(job));
}
