// The key the server holds, and its watch while the server runs: a new code
// or a student added changes the key. Looked at off the loop (set_key.h),
// taken on it; the old code's sessions end; the database goes on.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "console_log.h"
#include "off_loop.h"
#include "set_key.h"
#include "store.h"

// What a look at the key found, worked out off the loop.
struct KeyChange {
    std::string stamp;  // the key's hash
    SetKey key;  // none where the key is as it was or could not be taken
    std::vector<std::string> newCodes;  // the numbers whose code changed
    std::vector<std::string> missing;  // the numbers it no longer has
    std::size_t added = 0;
    std::string error;  // why it could not be taken
    bool otherSet = false;
};

// Only the loop touches it; the key it holds is never changed once made,
// so that work elsewhere may read the one it was given.
class KeyWatch {
public:
    // The zips of programs that a new key no longer names are dropped from
    // `zips`, on the worker too.
    KeyWatch(std::filesystem::path set, SetKey key, Store& store, ConsoleLog& console, Worker worker,
             Zips& zips);

    const SetKey& Held() const { return held_; }
    // The hashes of the key file held, and of the one looked at last.
    const std::string& HeldStamp() const { return heldStamp_; }
    const std::string& SeenStamp() const { return seenStamp_; }
    // How many keys were taken since the start, for the pages' cache.
    std::uint64_t Taken() const { return taken_; }
    // A look at the key, off the loop; none where one is under way.
    void Look();
    // A look awaited, whether or not one is under way: the server itself
    // has just changed the key.
    boost::asio::awaitable<void> LookNow();

private:
    void Take(const KeyChange& change, std::int64_t now);

    std::filesystem::path set_;
    SetKey held_;
    Store& store_;
    ConsoleLog& console_;
    Worker worker_;
    Zips& zips_;
    std::string heldStamp_;  // the hash of the key held
    std::string seenStamp_;  // and of the key looked at last, taken or not
    std::uint64_t taken_ = 0;
    bool looking_ = false;  // a look at the key is under way
};
