// The set as the server holds it, the programs' zips, and the key's
// changes while it runs: read and checked off the loop, taken on it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <unordered_set>

#include "class_server.h"
#include "core/class_set.h"
#include "core/csv.h"
#include "core/plan.h"
#include "core/roster.h"
#include "system/system.h"
#include "zip_archive.h"

namespace fs = std::filesystem;
namespace net = boost::asio;

namespace {

// The stamp of a key there but unreadable: said once, until it is read again.
constexpr const char* UNREADABLE_KEY = "unreadable";

fs::path ProgramOf(const fs::path& set, const KeyRow& row)
{
    return set / row.variant.number / "Tamrel1.exe";
}

// The program's bytes, where they are the key's.
std::string CheckedProgram(const fs::path& set, const KeyRow& row)
{
    const fs::path program = ProgramOf(set, row);
    std::string bytes = ReadWholeFile(program);
    if (Sha256Hex(bytes) != row.sha256) {
        throw InputError("", Text::NotTheKeysProgram, {PathText(program), row.variant.number});
    }
    return bytes;
}

// A row whose program was checked before: the same number and SHA-256.
bool CheckedBefore(const KeyRow& row, const Variants* before)
{
    const KeyRow* was = before == nullptr ? nullptr : before->index.Find(row.variant.number);
    return was != nullptr && was->variant.number == row.variant.number && was->sha256 == row.sha256;
}

}  // namespace

SetKey LoadSet(const fs::path& set, const Variants* before, Programs programs)
{
    auto v = std::make_shared<Variants>();
    const fs::path keyPath = set / "answers.csv";
    const std::string keyBytes = ReadWholeFile(keyPath);
    v->key = ReadKey(keyBytes, PathText(keyPath));
    if (!v->key.empty()) {
        const Variant& first = v->key.front().variant;
        v->setIds = {Sha256Hex(CsvLine({first.number, first.password, std::to_string(first.mask),
                                        v->key.front().sha256, first.student, first.id})),
                     Sha256Hex(keyBytes)};
    }
    for (const KeyRow& row : v->key) {
        if (row.variant.code.empty()) {
            throw InputError(PathText(keyPath) + ": ", Text::KeyWithoutCodes);
        }
        if (programs == Programs::Checked && !CheckedBefore(row, before)) {
            (void)CheckedProgram(set, row);
        }
        v->byPassword.emplace(row.variant.password, row.variant.number);
    }
    v->index = StudentIndex(v->key);
    return v;
}

std::string ProgramsStamp(const fs::path& set, const Variants& variants)
{
    std::string files;
    for (const KeyRow& row : variants.key) {
        const fs::path program = ProgramOf(set, row);
        std::error_code error;
        const auto size = fs::file_size(program, error);
        const auto written = fs::last_write_time(program, error);
        files += CsvLine({row.variant.number, row.sha256, error ? "-" : std::to_string(size),
                          std::to_string(written.time_since_epoch().count())});
    }
    return Sha256Hex(files);
}

void CheckPrograms(const fs::path& set, const Variants& variants)
{
    for (const KeyRow& row : variants.key) {
        (void)CheckedProgram(set, row);
    }
}

// The key's hash: a file's time may not change within a second, nor its
// size with a new code.
std::string KeyStamp(const fs::path& set)
{
    try {
        return Sha256Hex(ReadWholeFile(set / "answers.csv"));
    } catch (const std::exception&) {
        return {};  // gone for a moment, or being replaced
    }
}

std::shared_ptr<const std::string> Zips::Find(const std::string& sha256) const
{
    const std::scoped_lock lock(mutex_);
    const auto found = bySha_.find(sha256);
    return found == bySha_.end() ? nullptr : found->second;
}

std::shared_ptr<const std::string> Zips::Make(const fs::path& set, const KeyRow& row)
{
    if (auto made = Find(row.sha256)) {
        return made;
    }
    auto zip = std::make_shared<const std::string>(ZipOneFile("Tamrel1.exe", CheckedProgram(set, row)));
    const std::scoped_lock lock(mutex_);
    return bySha_.emplace(row.sha256, std::move(zip)).first->second;
}

void Zips::KeepOnly(const std::vector<KeyRow>& key)
{
    std::unordered_set<std::string> named;
    for (const KeyRow& row : key) {
        named.insert(row.sha256);
    }
    const std::scoped_lock lock(mutex_);
    std::erase_if(bySha_, [&](const auto& entry) { return !named.contains(entry.first); });
}

namespace {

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
    const KeyChange change = co_await OffLoop(loop_, worker_, look);
    watching_ = false;
    TakeKey(change, Now());
    if (change.key) {
        // The zips of programs that are gone, dropped off the loop too.
        net::post(worker_, [this, key = change.key] { zips_.KeepOnly(key->key); });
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
