// The term in one file, and its restore: a zip of the database's
// consistent copy, the set (key, secret, every program), the reports that
// copy names and, where asked, the teacher's token file, with a manifest
// of their SHA-256 sums; restored into an empty folder as serve finds a
// set by default: DIR/NAME, DIR/NAME.sqlite, DIR/NAME.reports, and
// DIR/token, where the service's unit finds it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "class-set/core/texts.h"

// Its last entry: "SUM  PATH" a line for every other one, as sha256sum
// writes them, so that an unzipped backup can be checked with it too.
inline constexpr const char* BACKUP_MANIFEST = "MANIFEST.sha256";

struct TermFiles {
    std::filesystem::path set;
    std::filesystem::path dbCopy;  // the consistent copy, made already
    std::filesystem::path reports;  // the database's reports' folder
    std::vector<std::string> stored;  // the reports' files the copy names
    std::filesystem::path token;  // empty: not kept
};
struct TermWritten {
    std::size_t setFiles = 0;
    std::size_t reports = 0;
};
// Written whole at `out` (under a name of its own beside it, then
// renamed), or not at all. Throws std::runtime_error where it cannot.
TermWritten WriteTermBackup(const TermFiles& files, const std::filesystem::path& out);
// The same with the reports that the copy names, and no other (they are on
// the disk before the database names them); the copy removed, whatever comes.
TermWritten WriteTermBackupOfCopy(TermFiles files, const std::vector<std::string>& setIds,
                                  const std::filesystem::path& out);

// The database's files at `db`: it, and its log where one is left.
void RemoveDatabase(const std::filesystem::path& db);

struct RestoreOptions {
    std::string file;
    std::string to;
};
// tamrel-class restore: the manifest checked, nothing written over, the
// command that serves it said; 0, or the refusal said and 1.
int RestoreTerm(const RestoreOptions& options, Language language);
