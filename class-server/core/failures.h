// Failures counted over a sliding window for each key (a client address,
// an account tried from one address): past the limit a key waits until its
// oldest failure in the window has aged out, and no longer, so the right
// answer is never kept out for more than the wait it was told. And a token
// bucket for each client address: the requests it may send in a burst and
// a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

class FailureWindow {
public:
    // At most `maxKeys` keys are remembered; past that, a new key's failures
    // are not counted until old ones have aged out.
    FailureWindow(int limit, std::int64_t windowSeconds, std::size_t maxKeys);

    // Seconds until `key` may try again; 0 when it may now.
    std::int64_t WaitFor(const std::string& key, std::int64_t now) const;
    void Fail(const std::string& key, std::int64_t now);
    // Drops what has aged out.
    void Forget(std::int64_t now);
    std::size_t Keys() const { return failures_.size(); }

private:
    std::size_t limit_;
    std::int64_t window_;
    std::size_t maxKeys_;
    std::unordered_map<std::string, std::deque<std::int64_t>> failures_;
};

// Requests a second for each key, with a burst: a key that has spent its
// burst waits for the bucket to fill again, one request at a time.
class TokenBuckets {
public:
    // Times are in milliseconds. Past `maxKeys` keys, those whose buckets
    // are full again are forgotten; while none is, a new key is let through.
    TokenBuckets(double perSecond, double burst, std::size_t maxKeys);

    // Takes one request; 0 where it may be sent now, or else the seconds
    // until one may be.
    std::int64_t Take(const std::string& key, std::int64_t nowMs);
    // Drops the keys whose buckets are full again.
    void Forget(std::int64_t nowMs);
    std::size_t Keys() const { return buckets_.size(); }

private:
    struct Bucket {
        double tokens = 0;
        std::int64_t at = 0;
    };
    double Filled(const Bucket& bucket, std::int64_t nowMs) const;

    double perSecond_;
    double burst_;
    std::size_t maxKeys_;
    std::unordered_map<std::string, Bucket> buckets_;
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
