// The key's changes while the server runs: read and checked off the loop
// (set_key.h), taken on it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "class-set/core/class_set.h"
#include "class-set/core/csv.h"
#include "class-set/core/plan.h"
#include "class-set/core/roster.h"
#include "class-set/system/system.h"
#include "class_server.h"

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

void ClassServer::WatchKey()
{
    if (watching_) {
        return;
    }
    watching_ = true;
    net::co_spawn(loop_, TakeChangedKey(), net::detached);
}

net::awaitable<void> ClassServer::TakeChangedKey()
{
    auto look = [set = set_, seen = seenKeyStamp_, held = keyStamp_, before = variants_] {
        return LookAtKey(set, seen, held, before);
    };
    const KeyChange change = co_await worker_.Run(look);
    watching_ = false;
    TakeKey(change, Now());
    if (change.key) {
        // The zips of programs that are gone, dropped off the loop too.
        worker_.Post([this, key = change.key] { zips_.KeepOnly(key->key); });
    }
    co_return;
}

void ClassServer::TakeKey(const KeyChange& change, std::int64_t now)
{
    if (change.stamp.empty() || change.stamp == seenKeyStamp_) {
        return;
    }
    // Each key is said once, however long it stays; the one held, come
    // back after a refused one, is no change at all.
    seenKeyStamp_ = change.stamp;
    if (change.stamp == keyStamp_) {
        return;
    }
    if (change.otherSet) {
        Log(now, Text::KeyOfAnotherSet, {});
        return;
    }
    if (!change.missing.empty()) {
        Log(now, Text::KeyDropsStudents,
            {std::to_string(change.missing.size()), std::to_string(variants_->key.size()),
             change.missing.front()});
        return;
    }
    if (!change.key) {
        // Half-written by hand, say: the server goes on with the key it has.
        Log(now, Text::KeyNotTaken, {change.error});
        return;
    }
    for (const std::string& number : change.newCodes) {
        store_.DropSessionsOf(number);
    }
    store_.Commit();
    keyStamp_ = change.stamp;
    variants_ = change.key;
    ++keys_;
    LogLine("info", now,
            Say(language_, Text::KeyChanged,
                {std::to_string(change.newCodes.size()), std::to_string(change.added),
                 std::to_string(variants_->key.size())}));
}
