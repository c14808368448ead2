#include "key_watch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "class-set/core/class_set.h"
#include "class-set/core/csv.h"
#include "class-set/core/plan.h"
#include "class-set/core/roster.h"
#include "class-set/system/system.h"
#include "server_clock.h"

namespace fs = std::filesystem;
namespace net = boost::asio;

namespace {

// The stamp of a key there but unreadable: said once, until it is read again.
constexpr const char* UNREADABLE_KEY = "unreadable";

// Off the loop: the key as it is now, against the one the server has
// (`held`) and the one it looked at last (`seen`, where that was refused).
KeyChange LookAtKey(const fs::path& set, const std::string& seen, const std::string& held,
                    const SetKey& before)
{
    KeyChange change;
    change.stamp = KeyStamp(set);
    if (change.stamp.empty()) {
        // Being replaced, or there but no longer readable (another owner, say).
        std::error_code error;
        if (fs::exists(set / "answers.csv", error)) {
            try {
                (void)ReadWholeFile(set / "answers.csv");
            } catch (const std::runtime_error& refused) {
                change.stamp = UNREADABLE_KEY;
                change.error = refused.what();
            }
        }
        return change;
    }
    if (change.stamp == seen || change.stamp == held) {
        return change;
    }
    try {
        SetKey key = LoadSet(set, before.get());
        if (key->setIds.empty() || key->setIds.front() != before->setIds.front()) {
            change.otherSet = true;
            return change;
        }
        // In a running set rows are only added or given new codes: a key
        // without some of its students is cut or half-synced, not a class.
        for (const KeyRow& row : before->key) {
            if (key->index.Find(row.variant.number) == nullptr) {
                change.missing.push_back(row.variant.number);
            }
        }
        if (!change.missing.empty()) {
            return change;
        }
        for (const KeyRow& row : key->key) {
            const KeyRow* was = before->index.Find(row.variant.number);
            if (was != nullptr && was->variant.code != row.variant.code) {
                change.newCodes.push_back(row.variant.number);
            }
        }
        change.added = key->key.size() - std::min(key->key.size(), before->key.size());
        change.key = std::move(key);
    } catch (const std::runtime_error& error) {
        change.error = error.what();
    }
    return change;
}

}  // namespace

KeyWatch::KeyWatch(fs::path set, SetKey key, Store& store, ConsoleLog& console, Worker worker, Zips& zips)
    : set_(std::move(set))
    , held_(std::move(key))
    , store_(store)
    , console_(console)
    , worker_(std::move(worker))
    , zips_(zips)
    , heldStamp_(KeyStamp(set_))
    , seenStamp_(heldStamp_)
{
}

void KeyWatch::Look()
{
    if (looking_) {
        return;
    }
    looking_ = true;
    net::co_spawn(worker_.Loop(), LookNow(), net::detached);
}

net::awaitable<void> KeyWatch::LookNow()
{
    auto look = [set = set_, seen = seenStamp_, held = heldStamp_, before = held_] {
        return LookAtKey(set, seen, held, before);
    };
    const KeyChange change = co_await worker_.Run(look);
    looking_ = false;
    Take(change, Now());
    if (change.key) {
        // The zips of programs that are gone, dropped off the loop too.
        worker_.Post([&zips = zips_, key = change.key] { zips.KeepOnly(key->key); });
    }
    co_return;
}

void KeyWatch::Take(const KeyChange& change, std::int64_t now)
{
    if (change.stamp.empty() || change.stamp == seenStamp_) {
        return;
    }
    // Each key is said once, however long it stays; the one held, come
    // back after a refused one, is no change at all.
    seenStamp_ = change.stamp;
    if (change.stamp == heldStamp_) {
        return;
    }
    if (change.otherSet) {
        console_.Error(now, ServerText::KeyOfAnotherSet, {});
        return;
    }
    if (!change.missing.empty()) {
        console_.Error(now, ServerText::KeyDropsStudents,
                       {std::to_string(change.missing.size()), std::to_string(held_->key.size()),
                        change.missing.front()});
        return;
    }
    if (!change.key) {
        // Half-written by hand, say: the server goes on with the key it has.
        console_.Error(now, ServerText::KeyNotTaken, {change.error});
        return;
    }
    for (const std::string& number : change.newCodes) {
        store_.DropSessionsOf(number);
    }
    store_.Commit();
    heldStamp_ = change.stamp;
    held_ = change.key;
    ++taken_;
    LogLine("info", now,
            Say(console_.Speaks(), ServerText::KeyChanged,
                {std::to_string(change.newCodes.size()), std::to_string(change.added),
                 std::to_string(held_->key.size())}));
}
