// The set as the server holds it, and the key's changes while it runs.
#include <algorithm>

#include "class_server.h"
#include "core/class_set.h"
#include "core/csv.h"
#include "core/plan.h"
#include "core/roster.h"
#include "system/system.h"
#include "zip_archive.h"

namespace fs = std::filesystem;

Variants LoadSet(const fs::path& set)
{
    Variants v;
    const fs::path keyPath = set / "answers.csv";
    const std::string keyBytes = ReadWholeFile(keyPath);
    v.key = ReadKey(keyBytes, PathText(keyPath));
    if (!v.key.empty()) {
        const Variant& first = v.key.front().variant;
        v.setIds = {Sha256Hex(CsvLine({first.number, first.password, std::to_string(first.mask),
                                       v.key.front().sha256, first.student, first.id})),
                    Sha256Hex(keyBytes)};
    }
    for (const KeyRow& row : v.key) {
        if (row.variant.code.empty()) {
            throw InputError(PathText(keyPath) + ": ", Text::KeyWithoutCodes);
        }
        const fs::path program = set / row.variant.number / "Tamrel1.exe";
        const std::string bytes = ReadWholeFile(program);
        if (Sha256Hex(bytes) != row.sha256) {
            throw InputError("", Text::NotTheKeysProgram, {PathText(program), row.variant.number});
        }
        v.zips[row.variant.number] = ZipOneFile("Tamrel1.exe", bytes);
        v.byPassword.emplace(row.variant.password, row.variant.number);
    }
    return v;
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

void ClassServer::TakeChangedKey()
{
    const std::int64_t now = Now();
    const std::string stamp = KeyStamp(set_);
    if (stamp.empty() || stamp == keyStamp_) {
        return;
    }
    keyStamp_ = stamp;
    try {
        Variants changed = LoadSet(set_);
        if (changed.setIds.empty() || changed.setIds.front() != variants_.setIds.front()) {
            Log(now, Text::KeyOfAnotherSet, {});
            return;
        }
        // In a running set rows are only added or given new codes: a key
        // without some of its students is cut or half-synced, not a class.
        std::vector<std::string> missing;
        for (const KeyRow& row : variants_.key) {
            if (FindStudent(changed.key, row.variant.number) == nullptr) {
                missing.push_back(row.variant.number);
            }
        }
        if (!missing.empty()) {
            Log(now, Text::KeyDropsStudents,
                {std::to_string(missing.size()), std::to_string(variants_.key.size()), missing.front()});
            return;
        }
        int codes = 0;
        for (const KeyRow& row : changed.key) {
            const KeyRow* before = FindStudent(variants_.key, row.variant.number);
            if (before != nullptr && before->variant.code != row.variant.code) {
                store_.DropSessionsOf(row.variant.number);
                ++codes;
            }
        }
        store_.Commit();
        const std::size_t added = changed.key.size() - std::min(changed.key.size(), variants_.key.size());
        variants_ = std::move(changed);
        PrintOut(FormatTime(now) + ": " +
                 Say(language_, Text::KeyChanged,
                     {std::to_string(codes), std::to_string(added), std::to_string(variants_.key.size())}) +
                 "\n");
        (void)std::fflush(stdout);
    } catch (const std::runtime_error& error) {
        // Half-written by hand, say: the server goes on with the key it has.
        Log(now, Text::KeyNotTaken, {error.what()});
    }
}
