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
