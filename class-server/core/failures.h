// Failures counted over a sliding window for each key (a student, a client
// address): past the limit a key waits until its oldest failure in the
// window has aged out, and no longer, so the right answer is never kept out
// for more than the wait it was told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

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
