// Pages that many open at once (the scoreboard, the way to join, the
// teacher's table): each made once for what it shows, and again only when
// that has changed or it is a second old, so that a thousand phones
// opening it cost one page, not a thousand.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class PageCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto MAX_AGE = std::chrono::seconds(1);
    // Pages by name (the page, its language, whose it is): a few dozen.
    static constexpr std::size_t MAX_PAGES = 64;

    struct Found {
        // Made from `version` or later; none where what it shows changed since.
        std::shared_ptr<const std::string> page;
        // To be made again: it is missing, out of date or a second old.
        bool remake = true;
    };

    // `version` counts the changes of what the pages show.
    Found Get(const std::string& name, std::uint64_t version, Clock::time_point now) const
    {
        const auto found = pages_.find(name);
        if (found == pages_.end() || found->second.version < version) {
            return {};
        }
        return {found->second.page, now - found->second.made >= MAX_AGE};
    }

    // A page made at `made` from what was there at `version`.
    void Put(const std::string& name, std::uint64_t version, Clock::time_point made,
             std::shared_ptr<const std::string> page)
    {
        if (!pages_.contains(name) && pages_.size() >= MAX_PAGES) {
            pages_.clear();
        }
        Page& kept = pages_[name];
        if (version >= kept.version) {
            kept = {version, made, std::move(page)};
        }
    }

private:
    struct Page {
        std::uint64_t version = 0;
        Clock::time_point made;
        std::shared_ptr<const std::string> page;
    };
    std::unordered_map<std::string, Page> pages_;
};
