/*
 * Builds the paths of a set's files by adding to a name, and tells whether two paths lead to one
 * database.
 */
#include "set_files.h"

#include <string>

#include "class-set/core/class_set.h"

namespace fs = std::filesystem;

fs::path OwnDatabaseOf(const fs::path& set)
{
    fs::path own = set;
    own += ".sqlite";
    return own;
}

bool IsSetsOwnDatabase(const fs::path& set, const fs::path& db)
{
    std::error_code error;
    const fs::path own = fs::weakly_canonical(fs::absolute(OwnDatabaseOf(set)), error);
    const fs::path given = fs::weakly_canonical(fs::absolute(db), error);
    // Paths that differ as text may still reach one file, through a hard link for example; where
    // neither exists, `equivalent` answers false.
    return own == given || fs::equivalent(own, given, error);
}

fs::path NamedForDatabase(const fs::path& db, std::string_view what)
{
    const fs::path absolute = fs::absolute(db);
    const std::string name = absolute.extension() == ".sqlite" ? PathText(absolute.stem()) + "."
                                                               : PathText(absolute.filename()) + "-";
    return absolute.parent_path() / PathFromText(name + std::string(what));
}
