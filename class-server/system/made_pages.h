// The pages that many open at once (the scoreboard, the way to join, the
// teacher's table and boards), made on the worker from what the loop
// gathers for them and kept a second (page_cache.h), so that a thousand
// phones opening one cost one page, and none holds the loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "class-server/core/page_cache.h"
#include "key_watch.h"
#include "loop_signal.h"
#include "off_loop.h"
#include "store.h"

// Only the loop touches it; the worker runs the makers the loop hands it.
// Defined here, where the callers' analysis can see into the coroutines.
class MadePages {
public:
    // Makes a page off the loop, from what the loop gathered for it.
    using Maker = std::function<std::string()>;

    MadePages(Worker worker, const Store& store, const KeyWatch& key)
        : worker_(std::move(worker))
        , store_(store)
        , key_(key)
    {
    }

    // The page under `name` as it was made less than a second ago, where
    // nothing it shows has changed since; otherwise made again off the loop
    // from what `gather` takes, the page of a second ago served meanwhile
    // where nothing it shows has changed.
    boost::asio::awaitable<std::shared_ptr<const std::string>> Page(std::string name,
                                                                    const std::function<Maker()>& gather)
    {
        const std::uint64_t version = Version();
        for (int made = 0;; ++made) {
            const PageCache::Found found = pages_.Get(name, version, PageCache::Clock::now());
            if (found.remake && !making_.contains(name)) {
                Maker make = gather();
                making_.emplace(name, std::make_shared<Signal>(worker_.Loop()));
                boost::asio::co_spawn(worker_.Loop(), Make(name, Version(), std::move(make)),
                                      boost::asio::detached);
            }
            if (found.page) {
                co_return found.page;
            }
            if (made == 2) {
                break;
            }
            const bool waited = co_await Made(name);
            if (!waited) {
                break;
            }
        }
        // Only where the page could not be made twice over (out of memory, say),
        // or the worker is held up (a key of thousands read again, say).
        co_return std::make_shared<const std::string>(gather()());
    }

private:
    // How long a request waits for a page being made before it makes it itself.
    static constexpr auto PAGE_WAIT = std::chrono::seconds(5);

    boost::asio::awaitable<void> Make(std::string name, std::uint64_t version, Maker make)
    {
        const auto started = PageCache::Clock::now();
        try {
            std::string page = co_await worker_.Run(make);
            pages_.Put(name, version, started, std::make_shared<const std::string>(std::move(page)));
        } catch (const std::exception&) {
            // Those who wait try again.
        }
        making_.extract(name).mapped()->Raise();
    }

    // Waits for the page under `name` being made: false where it took too long.
    boost::asio::awaitable<bool> Made(const std::string& name)
    {
        const std::shared_ptr<Signal> made = making_.at(name);
        co_return co_await made->WaitFor(PAGE_WAIT);
    }

    // What any page shows changes only with a write or a new key.
    std::uint64_t Version() const { return store_.Changes() + key_.Taken(); }

    Worker worker_;
    const Store& store_;
    const KeyWatch& key_;
    PageCache pages_;
    // The pages being made, by name, each with the signal that it is made;
    // a name is here from the moment its page is handed to the worker until
    // the page is in the cache (or could not be made).
    std::unordered_map<std::string, std::shared_ptr<Signal>> making_;
};
