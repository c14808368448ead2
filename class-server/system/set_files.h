// Which database a set's files belong to: two servers of one set, each
// with a database of its own, keep their reports and grade files apart.
#pragma once

#include <filesystem>
#include <string_view>

// The set's own database, DIR.sqlite beside the set's folder DIR.
std::filesystem::path OwnDatabaseOf(const std::filesystem::path& set);
// Whether `db` is it.
bool IsSetsOwnDatabase(const std::filesystem::path& set, const std::filesystem::path& db);
// A file or folder beside `db` named for it: "reports" of results.sqlite
// is results.reports, of results.db results.db-reports.
std::filesystem::path NamedForDatabase(const std::filesystem::path& db, std::string_view what);
