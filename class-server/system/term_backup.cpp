/*
 * Packs one term (its set folder, a copy of its database, the stored reports and perhaps a token)
 * into a single zip, and unpacks such a zip again. The writing side stages a copy of each file,
 * records its SHA-256 in a manifest, and gives the zip its real name once it is closed and synced.
 * The restoring side believes the manifest first: it works out the term's name from it, then
 * checks each entry against it in a staging folder, and moves the parts into place last. Layout is
 * what both sides share, so a change of names there changes what older backups restore to.
 */
#include "term_backup.h"

#include <zip.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "class-server/core/texts.h"
#include "class-set/core/class_set.h"
#include "class-set/core/csv.h"
#include "class-set/core/hashing.h"
#include "class-set/system/system.h"
#include "store.h"
#include "tokens.h"

namespace fs = std::filesystem;

namespace {

// Marks unfinished work of both directions. FilesIn skips names that start with it, so a leftover
// of that kind never enters a backup.
constexpr const char* PART = ".part-";
// What a restore reads of a backup, whoever made it.
constexpr zip_int64_t MAX_ENTRIES = 1'000'000;
// 8 << 30 is 8 GiB for one entry, and 256 << 20 below is 256 MiB for the manifest. The operand is
// widened to 64 bits first, since 8 << 30 does not fit in 32.
constexpr zip_uint64_t MAX_ENTRY_BYTES = zip_uint64_t{8} << 30U;
constexpr zip_uint64_t MAX_MANIFEST_BYTES = zip_uint64_t{256} << 20U;
constexpr std::size_t MAX_NAME_BYTES = 1024;

// Discarding drops the archive without writing anything, so a Writer that throws leaves libzip no
// half-made zip to finish. A zip that is to be kept must be closed and released before this runs.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

// The names of a term's parts in the backup and under the folder it is restored into.
struct Layout {
    // The set folder's own name; with "7b" the parts are "7b", "7b.sqlite", "7b.reports" and
    // "token".
    std::string set;  // "7b"
    std::string db() const { return set + ".sqlite"; }
    std::string reports() const { return set + ".reports"; }
    std::string token() const { return "token"; }
};

// A path as the zip names it: UTF-8, with "/".
std::string EntryName(const fs::path& relative)
{
    std::string name = PathText(relative);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Every regular file under `folder` but the unfinished ones, by its path in it.
std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !PathText(entry.path().filename()).starts_with(PART)) {
            files.push_back(entry.path().lexically_relative(folder));
        }
    }
    // The directory iterator promises no order; sorting gives the entries and the manifest the
    // same order for the same files.
    std::sort(files.begin(), files.end());
    return files;
}

// Each file read once, then staged: what the zip holds is what was summed,
// whatever changes on the disk meanwhile (a code given while it is made).
class Writer {
public:
    Writer(const fs::path& part, fs::path staging)
        : staging_(std::move(staging))
    {
        int error = 0;
        zip_.reset(zip_open(PathText(part).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
        if (!zip_) {
            throw std::runtime_error(PathText(part) + ": cannot be made");
        }
        fs::create_directories(staging_);
    }

    void Add(const std::string& name, const fs::path& file, bool stored)
    {
        const std::string bytes = ReadWholeFile(file);
        // Staged files are named 0, 1, 2 and so on, so files of the same name from different
        // folders cannot collide and no subfolders are needed.
        const fs::path staged = staging_ / std::to_string(count_++);
        WriteWholeFile(staged, bytes, true);
        // libzip reads this source only when the zip is closed, so the staged copy has to stay on
        // the disk until Close has returned. That is why WriteTermBackup removes the staging
        // folder last.
        zip_source_t* source = zip_source_file(zip_.get(), PathText(staged).c_str(), 0, -1);
        const zip_int64_t added =
            source == nullptr ? -1 : zip_file_add(zip_.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        // The archive owns the source once it is added; after a failed add it is still ours to
        // free. Freeing a null source does nothing.
        if (added < 0) {
            zip_source_free(source);
            Failed(name);
        }
        if (stored) {
            zip_set_file_compression(zip_.get(), static_cast<zip_uint64_t>(added), ZIP_CM_STORE, 0);
        }
        // One line for each entry: 64 hex digits, two spaces, the name. ManifestOf reads exactly
        // this form, so the two must change together.
        manifest_ += Sha256Hex(bytes) + "  " + name + "\n";
    }

    // The manifest last, then the zip closed: whole on the disk.
    void Close()
    {
        // The buffer is not copied: manifest_ must stay alive and unchanged until zip_close has
        // read it. The manifest has no line for itself, which Unpack allows for when it counts.
        zip_source_t* source = zip_source_buffer(zip_.get(), manifest_.data(), manifest_.size(), 0);
        if (source == nullptr || zip_file_add(zip_.get(), BACKUP_MANIFEST, source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            Failed(BACKUP_MANIFEST);
        }
        // A successful zip_close frees the archive, so the pointer is released below to keep
        // ZipCloser from freeing it again. After a failed one the archive is still open, and
        // ZipCloser discards it.
        if (zip_close(zip_.get()) != 0) {
            Failed("");
        }
        (void)zip_.release();
    }

private:
    [[noreturn]] void Failed(const std::string& name) const
    {
        throw std::runtime_error(name + (name.empty() ? "" : ": ") + zip_strerror(zip_.get()));
    }

    fs::path staging_;
    Zip zip_;
    std::string manifest_;
    std::size_t count_ = 0;
};

}  // namespace

// Writes beside `out` under a random name, then renames, so `out` never names a half-written zip
// and an earlier backup there stays until the new one is complete. On failure the part and the
// staging folder are both removed and the error goes on to the caller.
TermWritten WriteTermBackup(const TermFiles& files, const fs::path& out)
{
    const Layout layout{PathText(files.set.filename())};
    fs::path part = out;
    part += std::string(PART) + RandomToken(8);
    fs::path staging = part;
    staging += "-files";
    TermWritten written;
    std::error_code ignored;
    try {
        Writer writer(part, staging);
        for (const fs::path& file : FilesIn(files.set)) {
            writer.Add(layout.set + "/" + EntryName(file), files.set / file, false);
            ++written.setFiles;
        }
        writer.Add(layout.db(), files.dbCopy, false);
        // Documents and pictures are compressed already.
        for (const std::string& stored : files.stored) {
            writer.Add(layout.reports() + "/" + stored, files.reports / stored, true);
            ++written.reports;
        }
        if (!files.token.empty()) {
            writer.Add(layout.token(), files.token, false);
        }
        writer.Close();
        // Synced before the rename: otherwise a power cut could leave the final name on a file
        // whose bytes never reached the disk.
        if (!SyncFile(part)) {
            throw std::runtime_error("cannot sync " + PathText(part));
        }
        fs::rename(part, out);
    } catch (const fs::filesystem_error& failed) {
        // The Writer is already destroyed when a handler runs, so the archive is let go before its
        // files are deleted. The error is rethrown as the path and the system's reason.
        fs::remove_all(staging, ignored);
        fs::remove(part, ignored);
        throw std::runtime_error(PathText(failed.path1()) + ": " + failed.code().message());
    } catch (...) {
        fs::remove_all(staging, ignored);
        fs::remove(part, ignored);
        throw;
    }
    fs::remove_all(staging, ignored);
    return written;
}

// Takes over files.dbCopy: the copy is deleted whether the backup succeeds or fails, so callers
// must pass a copy and never the live database.
TermWritten WriteTermBackupOfCopy(TermFiles files, const std::vector<std::string>& setIds,
                                  const fs::path& out)
{
    try {
        // The list of reports comes from the copy itself, so it matches the database in the zip.
        // The Store is a temporary, gone before WriteTermBackup reads the file.
        files.stored = Store(files.dbCopy, setIds).StoredReportFiles();
        const TermWritten written = WriteTermBackup(files, out);
        RemoveDatabase(files.dbCopy);
        return written;
    } catch (...) {
        RemoveDatabase(files.dbCopy);
        throw;
    }
}

// SQLite may keep a write-ahead log, shared memory or a journal beside the database; one left
// behind could be applied to a later database of the same name. Files that do not exist are no
// error here.
void RemoveDatabase(const fs::path& db)
{
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::path path = db;
        path += suffix;
        fs::remove(path, ignored);
    }
}

namespace {

// A refusal of the backup, said with why.
struct NotWhole : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A name of the zip that stays where it is put: relative, no "..", no
// drive, no backslash, no control character.
bool SafeName(const std::string& name)
{
    if (name.empty() || name.size() > MAX_NAME_BYTES || name.front() == '/' || name.back() == '/') {
        return false;
    }
    std::size_t from = 0;
    // Goes through the parts between slashes: "7b/answers.csv" gives "7b" (0 to 2), then
    // "answers.csv" (3 to 14), and from = 15 ends the loop. "a//b" gives an empty part and is
    // refused.
    while (from <= name.size()) {
        const std::size_t slash = std::min(name.find('/', from), name.size());
        const std::string part = name.substr(from, slash - from);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        from = slash + 1;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        // The cast matters where char is signed: bytes of UTF-8 letters would be negative there
        // and count as control characters.
        return static_cast<unsigned char>(c) < 0x20U || c == '\\' || c == ':';
    });
}

// Reads a whole entry into memory, or throws NotWhole. The size the zip declares is held against
// `most` before the buffer is allocated, and the read must then give exactly that many bytes.
std::string EntryBytes(zip_t* archive, zip_uint64_t index, const std::string& name, zip_uint64_t most)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        throw NotWhole(name + ": " + zip_strerror(archive));
    }
    if (stat.size > most) {
        throw NotWhole(name + ": " + std::to_string(stat.size) + " bytes, more than a backup holds");
    }
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry(zip_fopen_index(archive, index, 0), zip_fclose);
    if (!entry) {
        throw NotWhole(name + ": " + zip_strerror(archive));
    }
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t read = bytes.empty() ? 0 : zip_fread(entry.get(), bytes.data(), stat.size);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
        throw NotWhole(name + ": " + zip_file_strerror(entry.get()));
    }
    return bytes;
}

// The manifest's sums by name.
std::map<std::string, std::string> ManifestOf(const std::string& text)
{
    std::map<std::string, std::string> sums;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            throw NotWhole(std::string(BACKUP_MANIFEST) + ": its last line is cut");
        }
        const std::string line = text.substr(from, end - from);
        constexpr std::size_t SUM = 64;
        // A line needs at least 67 characters: 64 of sum, two spaces and one of name. A name
        // listed twice fails the emplace and is refused as well, so each name has one sum.
        if (line.size() < SUM + 3 || line.compare(SUM, 2, "  ") != 0 ||
            !sums.emplace(line.substr(SUM + 2), line.substr(0, SUM)).second) {
            throw NotWhole(std::string(BACKUP_MANIFEST) + ": \"" + line.substr(0, MAX_NAME_BYTES) +
                           "\" is no line of it");
        }
        from = end + 1;
    }
    return sums;
}

// The term's name: that of the one database at the top of the zip.
Layout LayoutOf(const std::map<std::string, std::string>& sums)
{
    std::vector<std::string> databases;
    for (const auto& [name, sum] : sums) {
        // Only names without a slash count, so a database inside the set folder does not confuse
        // the search. "7b.sqlite" gives "7b".
        if (name.find('/') == std::string::npos && name.ends_with(".sqlite")) {
            databases.push_back(name.substr(0, name.size() - std::string_view(".sqlite").size()));
        }
    }
    if (databases.size() != 1 || databases.front().empty()) {
        throw NotWhole("it holds " + std::to_string(databases.size()) + " databases, not one");
    }
    Layout layout{databases.front()};
    for (const auto& [name, sum] : sums) {
        // Each name must belong to one of the four parts, because RestoreTerm checks for and moves
        // just those four.
        const bool placed = name == layout.db() || name == layout.token() ||
            name.starts_with(layout.set + "/") || name.starts_with(layout.reports() + "/");
        if (!SafeName(name) || !placed) {
            throw NotWhole("\"" + name.substr(0, MAX_NAME_BYTES) + "\" is no part of a term");
        }
    }
    if (!sums.contains(layout.set + "/answers.csv")) {
        throw NotWhole("it holds no key " + layout.set + "/answers.csv");
    }
    return layout;
}

// Every entry summed as the manifest says, written under `staging`.
Layout Unpack(zip_t* archive, const fs::path& staging)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count <= 0 || count > MAX_ENTRIES) {
        throw NotWhole(std::to_string(count) + " entries");
    }
    const zip_int64_t manifestIndex = zip_name_locate(archive, BACKUP_MANIFEST, 0);
    if (manifestIndex < 0) {
        throw NotWhole(std::string("no ") + BACKUP_MANIFEST);
    }
    const std::map<std::string, std::string> sums = ManifestOf(
        EntryBytes(archive, static_cast<zip_uint64_t>(manifestIndex), BACKUP_MANIFEST, MAX_MANIFEST_BYTES));
    Layout layout = LayoutOf(sums);
    // The one extra entry is the manifest. With equal counts, and the loop below refusing unknown
    // and repeated names, every name in the manifest is sure to have its entry.
    if (sums.size() + 1 != static_cast<std::size_t>(count)) {
        throw NotWhole(std::to_string(count - 1) + " entries, and " + std::to_string(sums.size()) +
                       " in the manifest");
    }
    std::set<std::string> seen;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* named = zip_get_name(archive, i, 0);
        const std::string name = named == nullptr ? std::string() : named;
        if (static_cast<zip_int64_t>(i) == manifestIndex) {
            continue;
        }
        const auto sum = sums.find(name);
        if (sum == sums.end() || !seen.insert(name).second) {
            throw NotWhole("\"" + name.substr(0, MAX_NAME_BYTES) + "\" is not in the manifest");
        }
        const std::string bytes = EntryBytes(archive, i, name, MAX_ENTRY_BYTES);
        // Compared before anything is written, so an entry that does not match never reaches even
        // the staging folder.
        if (Sha256Hex(bytes) != sum->second) {
            throw NotWhole(name + ": its SHA-256 is not the manifest's");
        }
        const fs::path path = staging / PathFromText(name);
        fs::create_directories(path.parent_path());
        fs::permissions(path.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
        WriteWholeFile(path, bytes, true);
    }
    // The sum shows only that the bytes are those the manifest lists; this looks at whether they
    // form a sound database.
    if (!PassesIntegrityCheck(staging / PathFromText(layout.db()))) {
        throw NotWhole(layout.db() + ": it fails SQLite's integrity check");
    }
    return layout;
}

std::string Quoted(const fs::path& path)
{
    // Built a piece at a time: GCC 12 warns wrongly of "\"" + a string at -O3.
    std::string quoted = "\"";
    quoted += PathText(path);
    quoted += '"';
    return quoted;
}

}  // namespace

// Returns 0 when the term is in place and 1 when the backup is refused, with the reason printed.
// Other failures, a part already there among them, are thrown after the same tidying up.
int RestoreTerm(const RestoreOptions& options, Language language)
{
    const fs::path file = PathFromText(options.file);
    const fs::path to = fs::absolute(PathFromText(options.to)).lexically_normal();
    int error = 0;
    const Zip archive(zip_open(PathText(file).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        zip_error_t why;
        zip_error_init_with_code(&why, error);
        PrintError(Say(language, ServerText::RestoreNotWhole, {PathText(file), zip_error_strerror(&why)}) +
                   "\n");
        // The message text belongs to `why`, so it is freed only after printing.
        zip_error_fini(&why);
        return 1;
    }
    std::error_code ignored;
    // Must be asked before the folder is created. A failed restore removes the target only if it
    // made it, and fs::remove takes it only when empty.
    const bool made = !fs::exists(to, ignored);
    fs::create_directories(to);
    // Inside the target, so that the parts can be renamed into place on the same file system
    // instead of copied.
    const fs::path staging = to / (std::string(PART) + "restore-" + RandomToken(8));
    Layout layout;
    try {
        fs::create_directories(staging);
        fs::permissions(staging, fs::perms::owner_all, fs::perm_options::replace);
        layout = Unpack(archive.get(), staging);
        const std::vector<std::string> parts = {layout.set, layout.db(), layout.reports(), layout.token()};
        // All four names are checked before the first move, so a refusal leaves the folder's own
        // files as they were. An existing "token" refuses the restore even when the backup holds
        // none.
        const auto taken = std::find_if(parts.begin(), parts.end(), [&](const std::string& part) {
            return fs::exists(to / PathFromText(part), ignored);
        });
        if (taken != parts.end()) {
            throw InputError("", ServerText::RestoreWouldOverwrite, {PathText(to / PathFromText(*taken))});
        }
        for (const std::string& part : parts) {
            // A backup may have no token and no reports, so a part that is missing from staging is
            // passed over.
            if (fs::exists(staging / PathFromText(part), ignored)) {
                fs::rename(staging / PathFromText(part), to / PathFromText(part));
            }
        }
        // Made even when the backup held no reports, so a restored term has the folder in either
        // case, open to its owner alone.
        fs::create_directories(to / PathFromText(layout.reports()));
        fs::permissions(to / PathFromText(layout.reports()), fs::perms::owner_all, fs::perm_options::replace);
        (void)SyncFile(to);
    } catch (const NotWhole& refused) {
        fs::remove_all(staging, ignored);
        if (made) {
            fs::remove(to, ignored);
        }
        PrintError(Say(language, ServerText::RestoreNotWhole, {PathText(file), refused.what()}) + "\n");
        return 1;
    } catch (...) {
        fs::remove_all(staging, ignored);
        if (made) {
            fs::remove(to, ignored);
        }
        throw;
    }
    fs::remove_all(staging, ignored);
    const fs::path token = to / PathFromText(layout.token());
    // Decides whether the printed command has --token-file; without a token the message shows "-"
    // in its place.
    const bool kept = fs::exists(token, ignored);
    const std::string command = "tamrel-class serve --set " + Quoted(to / PathFromText(layout.set)) +
        (kept ? " --token-file " + Quoted(token) : std::string());
    PrintOut(Say(language, ServerText::RestoreDone,
                 {PathText(file), PathText(to), PathText(to / PathFromText(layout.set)),
                  kept ? PathText(token) : "-", command}) +
             "\n");
    return 0;
}
