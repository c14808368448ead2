// The set's key as the server holds it and the programs' zips: what the
// server (class_server.h) and the grade files (grade_files.h) both read,
// below both of them.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "class-set/core/grade.h"
#include "class-set/core/key.h"

// The key as the server holds it, never changed once made (a changed key
// is a new one, read off the loop), so that work elsewhere may read it.
struct Variants {
    Variants() = default;
    Variants(const Variants&) = delete;  // the index points into `key`
    Variants& operator=(const Variants&) = delete;

    std::vector<KeyRow> key;
    // Every student's number by their password: a hand-in that is another
    // student's password is known at once for whose it is.
    std::unordered_map<std::string, std::string> byPassword;
    StudentIndex index;  // by id and number
    // The set's name in its database: its first variant, which adding a
    // student or giving one a new code leaves as it is; and, for databases
    // of older versions, the hash of the key as it was.
    std::vector<std::string> setIds;
};
using SetKey = std::shared_ptr<const Variants>;

// Whether reading a key reads its students' programs too.
enum class Programs { Checked, Unread };
// The set's key, every student's program checked against it (unless
// `Programs::Unread`); a program whose row is in `before` as it is now was
// checked then, and is not read again.
SetKey LoadSet(const std::filesystem::path& set, const Variants* before = nullptr,
               Programs programs = Programs::Checked);
// The key's programs as their files are now, by size and time, without
// reading them: the same stamp, the same files.
std::string ProgramsStamp(const std::filesystem::path& set, const Variants& variants);
// Reads every program of the key; throws at the first that is not the key's.
void CheckPrograms(const std::filesystem::path& set, const Variants& variants);
// The key's hash, empty while the key cannot be read.
std::string KeyStamp(const std::filesystem::path& set);

// The students' programs as zips, each made when first asked for and kept
// by the program's SHA-256, so that a new key zips only what changed (and
// a program that did not change keeps its bytes).
class Zips {
public:
    std::shared_ptr<const std::string> Find(const std::string& sha256) const;
    // Reads the program and zips it; throws where it is not the key's.
    std::shared_ptr<const std::string> Make(const std::filesystem::path& set, const KeyRow& row);
    // Forgets the zips of programs the key no longer names.
    void KeepOnly(const std::vector<KeyRow>& key);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> bySha_;
};
