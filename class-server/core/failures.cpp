/*
 * Limits what a key may do in two ways, both on RecentKeys: FailureWindow keeps the times of a
 * key's latest failures, TokenBuckets a token count that is refilled by calculation when the key
 * is used. Both answer 0 for "now" or whole seconds to wait. The caller supplies the time, in
 * seconds to the first and milliseconds to the second.
 */
#include "failures.h"

#include <algorithm>

FailureWindow::FailureWindow(int limit, std::int64_t windowSeconds, std::size_t maxKeys)
    : limit_(static_cast<std::size_t>(std::max(limit, 1)))
    , window_(windowSeconds)
    , failures_(maxKeys)
{
}

std::int64_t FailureWindow::WaitFor(const std::string& key, std::int64_t now) const
{
    // Find, unlike Use, leaves the order alone; Forget relies on that order following the last
    // failures.
    const std::deque<std::int64_t>* times = failures_.Find(key);
    if (times == nullptr) {
        return 0;
    }
    const auto recent =
        std::count_if(times->begin(), times->end(), [&](std::int64_t at) { return at > now - window_; });
    // With a limit of 5, a window of 60 and failures at 0, 10, 20, 30 and 40, the wait at 50 is 0
    // + 60 - 50 = 10 seconds.
    if (static_cast<std::size_t>(recent) < limit_) {
        return 0;
    }
    // Only the last `limit_` failures are kept: the first of them ages out first.
    return std::max<std::int64_t>(1, times->front() + window_ - now);
}

void FailureWindow::Fail(const std::string& key, std::int64_t now)
{
    std::deque<std::int64_t>& times = failures_.Use(key, {});
    times.push_back(now);
    while (times.size() > limit_) {
        times.pop_front();
    }
}

void FailureWindow::Forget(std::int64_t now)
{
    // The least recently used key is the one whose last failure is the oldest.
    while (failures_.Size() > 0 && failures_.Oldest().back() <= now - window_) {
        failures_.DropOldest();
    }
}

TokenBuckets::TokenBuckets(double perSecond, double burst, std::size_t maxKeys)
    : perSecond_(std::max(perSecond, 0.001))
    , burst_(std::max(burst, 1.0))
    , buckets_(maxKeys)
{
}

double TokenBuckets::Filled(const Bucket& bucket, std::int64_t nowMs) const
{
    // A clock that steps back adds no tokens and takes none away.
    const double elapsed = static_cast<double>(std::max<std::int64_t>(0, nowMs - bucket.at)) / 1000.0;
    return std::min(burst_, bucket.tokens + elapsed * perSecond_);
}

std::int64_t TokenBuckets::Take(const std::string& key, std::int64_t nowMs)
{
    Bucket& bucket = buckets_.Use(key, Bucket{burst_, nowMs});
    bucket.tokens = Filled(bucket, nowMs);
    bucket.at = nowMs;
    if (bucket.tokens >= 1.0) {
        bucket.tokens -= 1.0;
        return 0;
    }
    // Whole seconds, rounded up, until the next token.
    const double wait = (1.0 - bucket.tokens) / perSecond_;
    // At 0.5 tokens a second, a bucket holding 0.25 needs 1.5 seconds; 2.499 is cut to 2.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(wait + 0.999));
}

void TokenBuckets::Forget(std::int64_t nowMs)
{
    // A full bucket equals the fresh one Take would create, so dropping it changes no answer.
    while (buckets_.Size() > 0 && Filled(buckets_.Oldest(), nowMs) >= burst_) {
        buckets_.DropOldest();
    }
}
