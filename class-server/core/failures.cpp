#include "failures.h"

#include <algorithm>

FailureWindow::FailureWindow(int limit, std::int64_t windowSeconds, std::size_t maxKeys)
    : limit_(static_cast<std::size_t>(std::max(limit, 1)))
    , window_(windowSeconds)
    , maxKeys_(maxKeys)
{
}

std::int64_t FailureWindow::WaitFor(const std::string& key, std::int64_t now) const
{
    const auto found = failures_.find(key);
    if (found == failures_.end()) {
        return 0;
    }
    const std::deque<std::int64_t>& times = found->second;
    const auto recent =
        std::count_if(times.begin(), times.end(), [&](std::int64_t at) { return at > now - window_; });
    if (static_cast<std::size_t>(recent) < limit_) {
        return 0;
    }
    // Only the last `limit_` failures are kept: the first of them ages out first.
    return std::max<std::int64_t>(1, times.front() + window_ - now);
}

void FailureWindow::Fail(const std::string& key, std::int64_t now)
{
    auto found = failures_.find(key);
    if (found == failures_.end()) {
        if (failures_.size() >= maxKeys_) {
            Forget(now);
        }
        if (failures_.size() >= maxKeys_) {
            return;
        }
        found = failures_.emplace(key, std::deque<std::int64_t>()).first;
    }
    found->second.push_back(now);
    while (found->second.size() > limit_) {
        found->second.pop_front();
    }
}

void FailureWindow::Forget(std::int64_t now)
{
    std::erase_if(failures_, [&](const auto& entry) { return entry.second.back() <= now - window_; });
}

TokenBuckets::TokenBuckets(double perSecond, double burst, std::size_t maxKeys)
    : perSecond_(std::max(perSecond, 0.001))
    , burst_(std::max(burst, 1.0))
    , maxKeys_(maxKeys)
{
}

double TokenBuckets::Filled(const Bucket& bucket, std::int64_t nowMs) const
{
    const double elapsed = static_cast<double>(std::max<std::int64_t>(0, nowMs - bucket.at)) / 1000.0;
    return std::min(burst_, bucket.tokens + elapsed * perSecond_);
}

std::int64_t TokenBuckets::Take(const std::string& key, std::int64_t nowMs)
{
    auto found = buckets_.find(key);
    if (found == buckets_.end()) {
        if (buckets_.size() >= maxKeys_) {
            Forget(nowMs);
        }
        if (buckets_.size() >= maxKeys_) {
            return 0;
        }
        found = buckets_.emplace(key, Bucket{burst_, nowMs}).first;
    }
    Bucket& bucket = found->second;
    bucket.tokens = Filled(bucket, nowMs);
    bucket.at = nowMs;
    if (bucket.tokens >= 1.0) {
        bucket.tokens -= 1.0;
        return 0;
    }
    // Whole seconds, rounded up, until the next token.
    const double wait = (1.0 - bucket.tokens) / perSecond_;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(wait + 0.999));
}

void TokenBuckets::Forget(std::int64_t nowMs)
{
    std::erase_if(buckets_, [&](const auto& entry) { return Filled(entry.second, nowMs) >= burst_; });
}
