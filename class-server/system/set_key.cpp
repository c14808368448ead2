// The set's key read and its programs checked, and their zips.
#include "set_key.h"

#include <algorithm>
#include <unordered_set>

#include "class-server/core/texts.h"
#include "class-set/core/class_set.h"
#include "class-set/core/csv.h"
#include "class-set/core/plan.h"
#include "class-set/core/roster.h"
#include "zip_archive.h"

namespace fs = std::filesystem;

namespace {

fs::path ProgramOf(const fs::path& set, const KeyRow& row)
{
    return set / row.variant.number / "Tamrel1.exe";
}

// The program's bytes, where they are the key's.
std::string CheckedProgram(const fs::path& set, const KeyRow& row)
{
    const fs::path program = ProgramOf(set, row);
    std::string bytes = ReadWholeFile(program);
    // The hash is compared on the same bytes that are returned, so what Make zips is what was
    // checked.
    if (Sha256Hex(bytes) != row.sha256) {
        throw InputError("", ServerText::NotTheKeysProgram, {PathText(program), row.variant.number});
    }
    return bytes;
}

// A row whose program was checked before: the same number and SHA-256.
bool CheckedBefore(const KeyRow& row, const Variants* before)
{
    // Without a key from before, no row counts as checked, and its program is read.
    const KeyRow* was = before == nullptr ? nullptr : before->index.Find(row.variant.number);
    // The index finds by id as well as by number, so the row found must also bear this number.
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
        // The front is the name that Store writes into a database; the second is accepted there as
        // an earlier name.
        v->setIds = {Sha256Hex(CsvLine({first.number, first.password, std::to_string(first.mask),
                                        v->key.front().sha256, first.student, first.id})),
                     Sha256Hex(keyBytes)};
    }
    for (const KeyRow& row : v->key) {
        if (row.variant.code.empty()) {
            throw InputError(PathText(keyPath) + ": ", ServerText::KeyWithoutCodes);
        }
        if (programs == Programs::Checked && !CheckedBefore(row, before)) {
            (void)CheckedProgram(set, row);
        }
        // Where two rows share a password, emplace keeps the number of the first.
        v->byPassword.emplace(row.variant.password, row.variant.number);
    }
    // Built once `key` is complete: the index points into its rows, which a later push_back could
    // move.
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
        // The expected hash is part of the line, so a changed key alters the stamp even where the
        // file did not change. A missing file gives "-" and does not throw.
        files += CsvLine({row.variant.number, row.sha256, error ? "-" : std::to_string(size),
                          std::to_string(written.time_since_epoch().count())});
    }
    return Sha256Hex(files);
}

void CheckPrograms(const fs::path& set, const Variants& variants)
{
    // Takes no earlier key into account: the programs are read even where LoadSet would have
    // passed over them.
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
    // Find locks and unlocks by itself. The program is then read and zipped without the lock, so
    // that lookups need not wait for it.
    if (auto made = Find(row.sha256)) {
        return made;
    }
    auto zip = std::make_shared<const std::string>(ZipOneFile("Tamrel1.exe", CheckedProgram(set, row)));
    const std::scoped_lock lock(mutex_);
    // Two threads may have zipped the same program; emplace keeps the first zip, and both get that
    // one.
    return bySha_.emplace(row.sha256, std::move(zip)).first->second;
}

void Zips::KeepOnly(const std::vector<KeyRow>& key)
{
    std::unordered_set<std::string> named;
    for (const KeyRow& row : key) {
        named.insert(row.sha256);
    }
    // A zip erased here lives on for whoever still holds its shared_ptr, such as a download under
    // way.
    const std::scoped_lock lock(mutex_);
    std::erase_if(bySha_, [&](const auto& entry) { return !named.contains(entry.first); });
}
