// Failures counted over a sliding window for each key (a client address,
// an account tried from one address): past the limit a key waits until its
// oldest failure in the window has aged out, and no longer, so the right
// answer is never kept out for more than the wait it was told. And a token
// bucket for each client address: the requests it may send in a burst and
// a second.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

// At most a number of keys with a value each, the one used least recently
// first to go: a new key always finds room, in constant time.
template <typename Value>
class RecentKeys {
public:
    explicit RecentKeys(std::size_t maxKeys)
        : maxKeys_(std::max<std::size_t>(maxKeys, 1))
    {
    }

    const Value* Find(const std::string& key) const
    {
        const auto found = index_.find(key);
        return found == index_.end() ? nullptr : &found->second->second;
    }
    // The key's value, made the most recently used; a new key starts from
    // `fresh`, in the place of the least recently used one when all are taken.
    Value& Use(const std::string& key, const Value& fresh)
    {
        const auto found = index_.find(key);
        if (found != index_.end()) {
            order_.splice(order_.begin(), order_, found->second);
            return found->second->second;
        }
        if (order_.size() >= maxKeys_) {
            DropOldest();
        }
        order_.emplace_front(key, fresh);
        index_.emplace(key, order_.begin());
        return order_.front().second;
    }
    // The value of the key used least recently; only where there is one.
    const Value& Oldest() const { return order_.back().second; }
    void DropOldest()
    {
        index_.erase(order_.back().first);
        order_.pop_back();
    }
    std::size_t Size() const { return order_.size(); }

private:
    using Order = std::list<std::pair<std::string, Value>>;
    std::size_t maxKeys_;
    Order order_;  // the most recently used first
    std::unordered_map<std::string, typename Order::iterator> index_;
};

class FailureWindow {
public:
    // At most `maxKeys` keys are remembered; past that, a new key takes the
    // place of the one whose last failure is the oldest.
    FailureWindow(int limit, std::int64_t windowSeconds, std::size_t maxKeys);

    // Seconds until `key` may try again; 0 when it may now.
    std::int64_t WaitFor(const std::string& key, std::int64_t now) const;
    void Fail(const std::string& key, std::int64_t now);
    // Drops what has aged out, oldest first: each key at most once.
    void Forget(std::int64_t now);
    std::size_t Keys() const { return failures_.Size(); }

private:
    std::size_t limit_;
    std::int64_t window_;
    RecentKeys<std::deque<std::int64_t>> failures_;
};

// Requests a second for each key, with a burst: a key that has spent its
// burst waits for the bucket to fill again, one request at a time.
class TokenBuckets {
public:
    // Times are in milliseconds. Past `maxKeys` keys, a new key takes the
    // place of the one that took a request least recently.
    TokenBuckets(double perSecond, double burst, std::size_t maxKeys);

    // Takes one request; 0 where it may be sent now, or else the seconds
    // until one may be.
    std::int64_t Take(const std::string& key, std::int64_t nowMs);
    // Drops the keys whose buckets are full again, from the one used least
    // recently up to the first that is not.
    void Forget(std::int64_t nowMs);
    std::size_t Keys() const { return buckets_.Size(); }

private:
    struct Bucket {
        double tokens = 0;
        std::int64_t at = 0;
    };
    double Filled(const Bucket& bucket, std::int64_t nowMs) const;

    double perSecond_;
    double burst_;
    RecentKeys<Bucket> buckets_;
};

// A student's wrong sign-ins, for the teacher's pages: however many came,
// the count, the last, and when and from where the latest few came.
inline constexpr std::size_t SIGN_IN_FAILURES_KEPT = 50;
inline constexpr std::int64_t SIGN_IN_FAILURES_SHOWN_SECONDS = 3600;
struct SignInFailures {
    std::int64_t count = 0;
    std::int64_t lastAt = 0;
    std::string lastAddress;
    std::deque<std::pair<std::int64_t, std::string>> recent;  // oldest first
};
using SignInFailuresByStudent = std::map<std::string, SignInFailures>;  // by number
