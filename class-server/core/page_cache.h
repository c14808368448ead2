// Pages that many open at once (the scoreboard, the way to join, the
// teacher's table): each made once for what it shows, and again only when
// that has changed or it is a second old, so that a thousand phones
// opening it cost one page, not a thousand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

class PageCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto MAX_AGE = std::chrono::seconds(1);
    // Pages by name (the page, its language, whose it is): a few dozen.
    static constexpr std::size_t MAX_PAGES = 64;

    // The page as made for `version` (of what it shows) less than a second
    // before `now`; made by `make` otherwise.
    std::shared_ptr<const std::string> Get(const std::string& name, std::uint64_t version,
                                           Clock::time_point now, const std::function<std::string()>& make)
    {
        const auto found = pages_.find(name);
        if (found != pages_.end() && found->second.version == version && now - found->second.made < MAX_AGE) {
            return found->second.page;
        }
        if (found == pages_.end() && pages_.size() >= MAX_PAGES) {
            pages_.clear();
        }
        Page& page = pages_[name];
        page = {version, now, std::make_shared<const std::string>(make())};
        return page.page;
    }

private:
    struct Page {
        std::uint64_t version = 0;
        Clock::time_point made;
        std::shared_ptr<const std::string> page;
    };
    std::unordered_map<std::string, Page> pages_;
};
