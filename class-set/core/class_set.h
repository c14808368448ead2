// Writing a class set: a folder per variant with its Tamrel1.exe, the
// answer key, and the secret that the passwords and masks come from, kept
// beside the key. The set is written beside the target and moved into
// place only when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "csv.h"
#include "hashing.h"
#include "key.h"

struct SetRequest {
    std::filesystem::path target;
    bool force = false;
    std::string_view program;  // the checked template
    const struct StampLayout* layout = nullptr;
    std::string_view secret;  // the variants' passwords and masks came from it
};

// The secret's file in a set's folder, owner-only as the key.
inline constexpr const char* SECRET_FILE = "answers.secret";

// Returns the key's rows; throws InputError (refused, nothing changed) or
// std::filesystem::filesystem_error.
std::vector<KeyRow> MakeClassSet(const SetRequest& request, const std::vector<Variant>& variants);

// A student's new access code, drawn from the system's random source; the
// key is rewritten whole, under the key's lock (as AddStudent), so that
// the tool and a running server lose none of each other's changes. Returns the student's row as it now is.
KeyRow NewAccessCode(const std::filesystem::path& set, std::string_view number);

// One student more in a set: the next number, a password and mask of its
// own (from the set's secret and the number, or, in a set of an older
// version without a secret, from the system's random source; unlike any
// other of the set), its program stamped from
// `program`, and a row more in the key; the other variants and codes stay
// as they are. Refused where the id (or, without ids, the name) is taken.
KeyRow AddStudent(const std::filesystem::path& set, const std::string& name, const std::string& id,
                  const std::string& email, std::string_view program, const struct StampLayout& layout);

// "x64" or "x86", from a program's PE header; empty for neither.
std::string ProgramArch(std::string_view program);

// Paths and UTF-8 text, the same on every platform.
std::string PathText(const std::filesystem::path& path);
std::filesystem::path PathFromText(std::string_view utf8);

bool HoldsClassSet(const std::filesystem::path& folder);

std::string ReadWholeFile(const std::filesystem::path& path);

// Writes to a temporary file of its own in the same folder, on the disk,
// then renames it over `path`: a reader sees the old file or the new. A
// file that another program holds open, as Excel does, is a FileHeldError.
void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes, bool ownerOnly = false);

// Implemented by the platform: whether a fault is what a file that another
// program holds open gives (denied, or, on Windows, a sharing violation).
bool IsHeldFault(std::error_code code);

struct FileHeldError : InputError {
    explicit FileHeldError(const std::filesystem::path& held);
    std::filesystem::path path;
};

// A fault of the file system in the table's words and its number: no
// library's English in a Russian line.
Notice SystemFault(const std::filesystem::path& path, std::error_code code);

// Implemented by the platform: the file's bytes on the disk (fsync, or
// FlushFileBuffers), so that a rename after it cannot leave it empty;
// false where the system could not.
bool SyncFile(const std::filesystem::path& path);
// Implemented by the platform: makes `path`, empty, readable and writable
// by its owner alone from its first moment (mode 600 at the open itself:
// no other user opens it before its mode is set); false where it could not.
bool MakePrivateFile(const std::filesystem::path& path);
// Gives `to` the owner and group of `from`; false where that cannot be done
// (a user who is not root, and not the owner). Always true on Windows.
bool KeepOwner(const std::filesystem::path& from, const std::filesystem::path& to);

// Implemented by the platform: an exclusive lock of a file (made where it
// is missing), waited for and held while the object lives: flock, or
// LockFileEx. Each holder opens the file anew, so that threads of one
// process shut each other out as processes do. The holder deletes the file
// before it lets go, so that none is left in the set; a waiter that then
// holds a deleted file opens the path anew.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    std::filesystem::path path_;
    std::intptr_t handle_;
};
