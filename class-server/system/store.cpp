/*
 * Keeps what students did, their sessions and the teacher's settings in one SQLite file, with
 * totals and sessions held in memory beside it. The constructor checks the file, takes its lock,
 * brings the schema up to date and loads the totals. Recording methods hold a `Write`, which
 * starts a batch or joins the open one, so what they wrote is not lasting until `Commit` returns.
 * `Commit` adds the downloads counted since the last batch; when it fails it rolls back, reads the
 * totals again and throws. Statements prepared once are shared by later calls with the same SQL.
 */
#include "store.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "class-server/core/access.h"
#include "class-set/core/class_set.h"

namespace {

// A new file is made from this text with TALLIES, HELD and REPORTS, while an older one reaches the
// same shape through UPGRADES. A change to a table here therefore needs a step there and a higher
// SCHEMA_VERSION.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE downloads(number TEXT PRIMARY KEY, first INTEGER NOT NULL, last INTEGER NOT NULL,
                       count INTEGER NOT NULL);
CREATE TABLE attempts(id INTEGER PRIMARY KEY, number TEXT NOT NULL, at INTEGER NOT NULL,
                      correct INTEGER NOT NULL, nonce TEXT NOT NULL UNIQUE,
                      typed TEXT NOT NULL DEFAULT '', late INTEGER NOT NULL DEFAULT 0,
                      borrowed TEXT NOT NULL DEFAULT '');
CREATE INDEX attempts_by_student ON attempts(number, correct, at);
CREATE INDEX attempts_newest ON attempts(number, id);
CREATE INDEX attempts_by_lender ON attempts(borrowed) WHERE borrowed <> '';
CREATE TABLE sessions(token_hash TEXT PRIMARY KEY, number TEXT NOT NULL, csrf TEXT NOT NULL,
                      created INTEGER NOT NULL);
)sql";

// Each student's totals, kept by the file itself as rows come in (whoever
// writes them), so that a start reads a row a student, not the whole term;
// the wrong hand-ins of the last minute, and a student's sessions, found
// by their index.
constexpr const char* TALLIES = R"sql(
CREATE TABLE students(number TEXT PRIMARY KEY, downloaded_at INTEGER NOT NULL DEFAULT 0,
                      attempts INTEGER NOT NULL DEFAULT 0, solved_at INTEGER NOT NULL DEFAULT 0,
                      solved_late INTEGER NOT NULL DEFAULT 0, borrowed_from TEXT NOT NULL DEFAULT '',
                      lent_to TEXT NOT NULL DEFAULT '');
CREATE TRIGGER attempts_tallied AFTER INSERT ON attempts BEGIN
  INSERT INTO students(number) VALUES (new.number) ON CONFLICT DO NOTHING;
  UPDATE students SET attempts = attempts + 1,
    solved_at = iif(new.correct AND (solved_at = 0 OR new.at < solved_at), new.at, solved_at),
    solved_late = iif(new.correct AND (solved_at = 0 OR new.at < solved_at), new.late, solved_late),
    borrowed_from = iif(new.borrowed <> '', new.borrowed, borrowed_from)
    WHERE number = new.number;
  INSERT INTO students(number, lent_to) SELECT new.borrowed, new.number WHERE new.borrowed <> ''
    ON CONFLICT(number) DO UPDATE SET lent_to = excluded.lent_to;
END;
CREATE TRIGGER downloads_tallied AFTER INSERT ON downloads BEGIN
  INSERT INTO students(number, downloaded_at) VALUES (new.number, new.first)
    ON CONFLICT(number) DO UPDATE SET downloaded_at = excluded.downloaded_at;
END;
CREATE INDEX attempts_wrong_by_time ON attempts(at) WHERE correct = 0;
CREATE INDEX sessions_by_student ON sessions(number, created);
)sql";

// A right password that the limit held back: not a solve (the limit would
// tell a guesser that it was right), but the teacher sees that the
// student had it.
constexpr const char* HELD = R"sql(
CREATE TABLE held(id INTEGER PRIMARY KEY, number TEXT NOT NULL, at INTEGER NOT NULL,
                  nonce TEXT NOT NULL UNIQUE);
CREATE INDEX held_by_student ON held(number, id);

)sql";

// The students' reports: each hand-in of one, its files (stored under
// names of the server's own), and the teacher's review of it.
constexpr const char* REPORTS = R"sql(
CREATE TABLE reports(id INTEGER PRIMARY KEY, number TEXT NOT NULL, at INTEGER NOT NULL,
                     late INTEGER NOT NULL, text TEXT NOT NULL, status INTEGER NOT NULL DEFAULT 0,
                     comment TEXT NOT NULL DEFAULT '');
CREATE INDEX reports_newest ON reports(number, id);
CREATE TABLE report_files(id INTEGER PRIMARY KEY, report INTEGER NOT NULL REFERENCES reports(id),
                          name TEXT NOT NULL, stored TEXT NOT NULL UNIQUE, bytes INTEGER NOT NULL,
                          type TEXT NOT NULL);
CREATE INDEX report_files_of ON report_files(report);
)sql";

// The totals of a database of an older version, worked out once.
constexpr const char* FILL_TALLIES = R"sql(
INSERT OR IGNORE INTO students(number) SELECT number FROM attempts;
INSERT OR IGNORE INTO students(number) SELECT number FROM downloads;
INSERT OR IGNORE INTO students(number) SELECT borrowed FROM attempts WHERE borrowed <> '';
UPDATE students SET
  downloaded_at = coalesce((SELECT first FROM downloads d WHERE d.number = students.number), 0),
  attempts = (SELECT count(*) FROM attempts a WHERE a.number = students.number),
  solved_at = coalesce((SELECT min(at) FROM attempts a WHERE a.number = students.number AND correct = 1), 0),
  solved_late = coalesce((SELECT late FROM attempts a WHERE a.number = students.number AND correct = 1
                          ORDER BY at LIMIT 1), 0),
  borrowed_from = coalesce((SELECT borrowed FROM attempts a WHERE a.number = students.number
                            AND borrowed <> '' ORDER BY id DESC LIMIT 1), ''),
  lent_to = coalesce((SELECT number FROM attempts a WHERE a.borrowed = students.number AND borrowed <> ''
                      ORDER BY id DESC LIMIT 1), '');
)sql";

// What an older schema lacks: each step takes a database of one version to
// the next, and runs once: a statement or two.
constexpr std::array<const char*, 2> UPGRADES[] = {
    // 1 to 2: what each attempt typed, and whether it came after the deadline.
    {"ALTER TABLE attempts ADD COLUMN typed TEXT NOT NULL DEFAULT '';"
     "ALTER TABLE attempts ADD COLUMN late INTEGER NOT NULL DEFAULT 0;"},
    // 2 to 3: whose password a hand-in was, where it was another student's.
    {"ALTER TABLE attempts ADD COLUMN borrowed TEXT NOT NULL DEFAULT '';"
     "CREATE INDEX attempts_by_lender ON attempts(borrowed) WHERE borrowed <> '';"},
    // 3 to 4: downloads counted, one row a student, not a row each; a
    // student's hand-ins read newest first, a page at a time.
    {"ALTER TABLE downloads RENAME TO downloads_each;"
     "CREATE TABLE downloads(number TEXT PRIMARY KEY, first INTEGER NOT NULL, last INTEGER NOT NULL,"
     "                       count INTEGER NOT NULL);"
     "INSERT INTO downloads SELECT number, min(at), max(at), count(*) FROM downloads_each GROUP BY number;"
     "DROP TABLE downloads_each;"
     "CREATE INDEX attempts_newest ON attempts(number, id);"},
    // 4 to 5: each student's totals in a row of their own.
    {TALLIES, FILL_TALLIES},
    // 5 to 6: right passwords that the limit held back.
    {HELD, nullptr},
    // 6 to 7: the students' reports.
    {REPORTS, nullptr},
};
// The rows of UPGRADES count back from the current version: with six rows and a SCHEMA_VERSION of
// 7 the oldest accepted is 1. A file at 5 starts at row 5 - 1 = 4, which runs HELD. Adding a row
// without raising SCHEMA_VERSION would shift them all by one.
constexpr int OLDEST_SCHEMA_VERSION = SCHEMA_VERSION - static_cast<int>(std::size(UPGRADES));

// A prepared statement, finalised when it goes out of scope; or one of the
// store's own, kept prepared and only reset.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            throw StoreError(std::string("SQLite: ") + sqlite3_errmsg(db));
        }
    }
    explicit Statement(sqlite3_stmt* kept)
        : statement_(kept)
        , kept_(true)
    {
    }
    ~Statement()
    {
        // A kept statement goes back to its start: SQLite refuses new bindings on one in the
        // middle of its rows, and an unfinished read would stay open. Two live Statements over one
        // kept `sqlite3_stmt` would disturb each other, so the same SQL must not be nested.
        if (kept_) {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        } else {
            sqlite3_finalize(statement_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, const std::string& text)
    {
        sqlite3_bind_text(statement_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int index, std::int64_t value)
    {
        sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    // True while there is a row.
    bool Step()
    {
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW) {
            return true;
        }
        if (result != SQLITE_DONE) {
            throw StoreError(std::string("SQLite: ") + sqlite3_errmsg(sqlite3_db_handle(statement_)));
        }
        return false;
    }
    std::int64_t Integer(int column) { return sqlite3_column_int64(statement_, column); }
    std::string Text(int column)
    {
        // By its length: what was typed may hold a NUL.
        const auto* text = sqlite3_column_text(statement_, column);
        // sqlite3_column_text has to come first, since it may convert the value and so change the
        // length that sqlite3_column_bytes reports. SQL NULL becomes an empty string.
        return text == nullptr
            ? std::string()
            : std::string(reinterpret_cast<const char*>(text),
                          static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }

private:
    sqlite3_stmt* statement_ = nullptr;
    bool kept_ = false;
};

void Execute(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied before its buffer is freed. `sql` may hold several statements, and
        // those before the failing one have run, so a caller that needs all or nothing opens a
        // transaction first.
        const std::string message = error != nullptr ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw StoreError("SQLite: " + message);
    }
}

// A write transaction, rolled back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db)
        : db_(db)
    {
        Execute(db_, "BEGIN IMMEDIATE");
    }
    ~Transaction()
    {
        if (db_ != nullptr) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit()
    {
        Execute(db_, "COMMIT");
        db_ = nullptr;
    }

private:
    sqlite3* db_;
};

Notice Describe(const std::filesystem::path& file, int code)
{
    const std::string name = PathText(file);
    // The low byte is the primary result code, so extended codes fall in the same case:
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return {"", ServerText::DatabaseLocked, {name}};
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return {"", ServerText::DatabaseUnusable, {name}};
    default:
        return {"", ServerText::DatabaseFault, {name, sqlite3_errstr(code)}};
    }
}

// Looks at an existing file without changing it: readable, whole, ours.
// Returns its schema version (0 for an empty database).
int InspectExisting(const std::filesystem::path& file, const std::vector<std::string>& setIds)
{
    sqlite3* raw = nullptr;
    // Read and write, though it only reads: a reader that cannot write
    // leaves the log's -shm file behind after the stop.
    const int opened = sqlite3_open_v2(PathText(file).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // Owned before the result is looked at, because SQLite can hand out a connection even when
    // opening fails, and that has to be closed too.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (opened != SQLITE_OK) {
        throw StoreError(Describe(file, opened));
    }
    sqlite3_busy_timeout(db.get(), 200);
    int version = 0;
    try {
        // Set before the first read, it keeps the log's index in memory.
        Execute(db.get(), "PRAGMA locking_mode = EXCLUSIVE");
        Statement check(db.get(), "PRAGMA quick_check");
        if (!check.Step() || check.Text(0) != "ok") {
            throw StoreError(Describe(file, SQLITE_CORRUPT));
        }
        Statement pragma(db.get(), "PRAGMA user_version");
        pragma.Step();
        version = static_cast<int>(pragma.Integer(0));
        Statement tables(db.get(), "SELECT count(*) FROM sqlite_schema");
        tables.Step();
        // A file without a version but with tables was made by something else and must not get
        // this schema. Version 0 without tables is taken as new.
        if (version == 0 && tables.Integer(0) != 0) {
            throw StoreError(Notice{"", ServerText::DatabaseOfAnotherProgram, {PathText(file)}});
        }
    } catch (const StoreError& error) {
        // SQLite's own fault (a lock, a damaged file, one it may not
        // write) said with the file; ours as they are.
        const int code = sqlite3_errcode(db.get());
        // The code tells the two kinds apart: after a refusal of ours the last SQLite call had
        // succeeded, with OK, ROW or DONE, and the notice is passed on unchanged.
        if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) {
            throw StoreError(Describe(file, code));
        }
        throw;
    }
    if (version != 0 && (version < OLDEST_SCHEMA_VERSION || version > SCHEMA_VERSION)) {
        throw StoreError(Notice{"",
                                ServerText::DatabaseVersion,
                                {PathText(file), std::to_string(version), std::to_string(SCHEMA_VERSION)}});
    }
    if (version != 0) {
        Statement set(db.get(), "SELECT value FROM meta WHERE name = 'set'");
        // One match in `setIds` is enough, so a file that still carries an older name of the set
        // is accepted; the constructor then writes the current one.
        if (set.Step() && std::find(setIds.begin(), setIds.end(), set.Text(0)) == setIds.end()) {
            throw StoreError(Notice{"", ServerText::DatabaseOfAnotherSet, {PathText(file)}});
        }
    }
    return version;
}

// The database holds what the students did and the hashes of their
// sessions: readable by the teacher only, like the key. SQLite gives its
// log the same mode as the database.
void KeepPrivate(const std::filesystem::path& file)
{
    namespace fs = std::filesystem;
    // Made empty first, so that the mode is set before SQLite puts anything in it. BackUp also
    // relies on the file existing afterwards, as it opens its copy without asking for creation.
    if (!fs::exists(file)) {
        std::ofstream(file, std::ios::binary).close();
    }
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::path path = file;
        path += suffix;
        if (fs::exists(path, ignored)) {
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ignored);
        }
    }
}

// What a student downloaded since `stored`, added to it.
Downloads WithPending(Downloads stored, const Downloads& pending)
{
    // A count of 0 marks a student with nothing stored, whose `first` means nothing yet. Stored
    // {3, 100, 200} with pending {2, 300, 310} gives {5, 100, 310}. `pending` must be the later of
    // the two, since its `last` is taken as it is.
    stored.first = stored.count == 0 ? pending.first : stored.first;
    stored.last = pending.last;
    stored.count += pending.count;
    return stored;
}

}  // namespace

Store::Store(const std::filesystem::path& file, const std::vector<std::string>& setIds)
{
    const std::string& setId = setIds.front();
    // An empty file counts as new. An existing one is inspected before KeepPrivate touches its
    // mode, so a database of another program or another set is refused with its permissions as
    // they were.
    const bool exists = std::filesystem::exists(file) && std::filesystem::file_size(file) > 0;
    const int version = exists ? InspectExisting(file, setIds) : 0;
    KeepPrivate(file);
    // FULLMUTEX has calls on the one connection take turns, which AllReportFilesOffLoop needs to
    // read through it beside the loop. On failure it is closed here, as no destructor runs for a
    // constructor that throws.
    if (sqlite3_open_v2(PathText(file).c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const Notice message = Describe(file, sqlite3_errcode(db_));
        sqlite3_close(db_);
        throw StoreError(message);
    }
    try {
        sqlite3_busy_timeout(db_, 200);
        // One server a database: the lock is held until the server stops.
        Execute(db_, "PRAGMA locking_mode = EXCLUSIVE");
        Execute(db_, "PRAGMA journal_mode = WAL");
        // Every commit syncs the log before it returns, so that what was
        // answered survives a power cut too; the group commit makes that
        // one sync a batch.
        Execute(db_, "PRAGMA synchronous = FULL");
        // SQLite ignores this inside a transaction, so it has to come before the one below. With
        // it on, a report cannot be deleted while rows in report_files still name it.
        Execute(db_, "PRAGMA foreign_keys = ON");
        // Schema, upgrades, the set's name and the version number are one transaction: a stop
        // halfway leaves the file at its old version, and the next start repeats the steps. An
        // ALTER that had stuck without its version would fail when repeated.
        Transaction transaction(db_);
        if (version == 0) {
            Execute(db_, SCHEMA);
            Execute(db_, TALLIES);
            Execute(db_, HELD);
            Execute(db_, REPORTS);
            Statement meta(db_, "INSERT INTO meta(name, value) VALUES ('set', ?1), ('scoreboard', '0')");
            meta.Bind(1, setId).Step();
        } else {
            for (int from = version; from < SCHEMA_VERSION; ++from) {
                for (const char* step : UPGRADES[from - OLDEST_SCHEMA_VERSION]) {
                    if (step != nullptr) {
                        Execute(db_, step);
                    }
                }
            }
            Statement meta(db_, "UPDATE meta SET value = ?1 WHERE name = 'set'");
            meta.Bind(1, setId).Step();
        }
        Execute(db_, ("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION)).c_str());
        // OR IGNORE keeps the time of the first start: later starts find the row and change
        // nothing.
        Statement started(db_, "INSERT OR IGNORE INTO meta(name, value) VALUES ('started', ?1)");
        started.Bind(1, std::to_string(std::time(nullptr))).Step();
        transaction.Commit();
        LoadCounts();
    } catch (const StoreError&) {
        const int code = sqlite3_errcode(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(Describe(file, code));
    }
}

Store::~Store()
{
    // A batch still open is undone, and downloads not yet written go with it, so a caller that
    // wants them calls Commit first. Statements are finalised before the close because
    // sqlite3_close refuses while one is left.
    if (inBatch_) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    for (const auto& [sql, statement] : prepared_) {
        sqlite3_finalize(statement);
    }
    sqlite3_close(db_);
}

Store::Write::Write(Store& store)
    : store_(store)
    , failures_(std::uncaught_exceptions())
{
    // The first Write since the last commit begins the transaction, and later or nested ones join
    // it, as Forget does inside SaveSession. The end of a Write commits nothing.
    if (!store_.inBatch_) {
        Execute(store_.db_, "BEGIN IMMEDIATE");
        store_.inBatch_ = true;
    }
    ++store_.writes_;
}

// A statement that failed may have undone the whole transaction (a full
// disk does): the batch is then lost, and its commit says so.
Store::Write::~Write()
{
    // More exceptions in flight than when the Write was made means that one is leaving this scope.
    // Comparing counts matters while an older exception is already unwinding: that one does not
    // mark the batch. The flag stays until Commit or Abandon deals with it.
    if (std::uncaught_exceptions() > failures_) {
        store_.failed_ = true;
    }
}

void Store::Commit()
{
    // Counting a download opens no batch, so one is begun here for them. If the lock cannot be had
    // this throws with the downloads still pending, and the next Commit tries again.
    if (!inBatch_ && !pendingDownloads_.empty()) {
        Execute(db_, "BEGIN IMMEDIATE");
        inBatch_ = true;
    }
    if (inBatch_) {
        inBatch_ = false;
        // A batch with a failed write drops its downloads unwritten with the rest.
        const bool failed = std::exchange(failed_, false) || !WritePendingDownloads();
        pendingDownloads_.clear();
        if (failed || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            lost_ = failed ? "a write of this batch failed" : std::string("SQLite: ") + sqlite3_errmsg(db_);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            // What memory holds must again be what the file holds.
            reportBytes_ = -1;
            counts_.clear();
            LoadCounts();
            // `lost_` is kept while throwing: the next Commit throws once more, even if its own
            // batch went through, and clears it with the exchange below.
            throw StoreError(lost_);
        }
    }
    // A batch lost by one caller (the housekeeping, say) is reported to the
    // next too, who may be answering requests whose writes it held: better
    // a refusal too many than a result said to be recorded that is not.
    if (!lost_.empty()) {
        throw StoreError(std::exchange(lost_, std::string()));
    }
}

void Store::Abandon()
{
    // The open batch is taken back, but downloads are still only in `pendingDownloads_` and go out
    // in the commit that follows. `failed_` is cleared first, or that commit would take its new
    // batch for a failed one.
    const bool undone = std::exchange(inBatch_, false);
    if (undone) {
        failed_ = false;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // The downloads were sent whole: they count, in a batch of their own.
    try {
        Commit();
    } catch (const StoreError&) {
        // Undone with it; what memory holds is read again below.
    }
    // Read after the commit, so that the totals include those downloads. Without an undone batch
    // RecordDownload has already put them in `counts_`.
    if (undone) {
        counts_.clear();
        LoadCounts();
    }
}

// The statements that every request runs are prepared once.
sqlite3_stmt* Store::Prepared(const char* sql)
{
    // A reference into the map, so preparing fills the slot itself. If that fails the slot stays
    // null and the next call tries again. The result is shared and has to be wrapped in a
    // Statement, whose destructor resets it.
    sqlite3_stmt*& statement = prepared_[sql];
    if (statement == nullptr &&
        sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        throw StoreError(std::string("SQLite: ") + sqlite3_errmsg(db_));
    }
    return statement;
}

void Store::RecordDownload(const std::string& number, std::int64_t now)
{
    // Touches memory only, so a download costs no statement; its row is written with the next
    // Commit. A first one merges {1, now, now} into an empty entry, whose count of 0 makes `first`
    // take `now`.
    ++downloadsCounted_;
    Downloads& pending = pendingDownloads_[number];
    pending = WithPending(pending, {1, now, now});
    Counts& c = counts_[number];
    c.downloadedAt = c.downloadedAt == 0 ? now : c.downloadedAt;
}

bool Store::WritePendingDownloads()
{
    try {
        // One upsert a student, however many downloads there were. A student's first row fires the
        // trigger downloads_tallied, which sets downloaded_at; the update of a row already there
        // does not, so the time of the first download stays.
        for (const auto& [number, downloads] : pendingDownloads_) {
            Statement add(
                Prepared("INSERT INTO downloads(number, first, last, count) VALUES (?1, ?2, ?3, ?4) "
                         "ON CONFLICT(number) DO UPDATE SET last = excluded.last, "
                         "count = count + excluded.count"));
            add.Bind(1, number)
                .Bind(2, downloads.first)
                .Bind(3, downloads.last)
                .Bind(4, downloads.count)
                .Step();
        }
    } catch (const StoreError&) {
        return false;
    }
    return true;
}

std::int64_t Store::WrongWait(const std::string& number, std::int64_t now)
{
    // This call also drops what has aged out, so the front read below is inside the window. With a
    // limit of 3, a window of 60 and wrong hand-ins at 100, 110 and 120, the wait at 130 is 100 +
    // 60 - 130 = 30; at 160 the first is gone and the wait is 0.
    if (WrongInWindow(number, now) < wrongLimit_) {
        return 0;
    }
    // Only the last `wrongLimit_` are kept: the first of them ages out first.
    return std::max<std::int64_t>(1, wrong_[number].front() + RATE_WINDOW_SECONDS - now);
}

// From memory: every hand-in asks, and a count in the table would grow with
// the student's attempts.
int Store::WrongInWindow(const std::string& number, std::int64_t now)
{
    const auto found = wrong_.find(number);
    if (found == wrong_.end()) {
        return 0;
    }
    // In the order they came: what has aged out is at the front, for good.
    std::deque<std::int64_t>& times = found->second;
    // A hand-in exactly RATE_WINDOW_SECONDS old no longer counts, the same edge as `at > ?1` in
    // LoadCounts, so a restart does not change the answer.
    while (!times.empty() && times.front() <= now - RATE_WINDOW_SECONDS) {
        times.pop_front();
    }
    return static_cast<int>(times.size());
}

void Store::NoteWrong(const std::string& number, std::int64_t at)
{
    std::deque<std::int64_t>& times = wrong_[number];
    // Times must be added oldest first, since the front is taken as the oldest; LoadCounts sorts
    // its rows for that.
    times.push_back(at);
    while (times.size() > static_cast<std::size_t>(wrongLimit_)) {
        times.pop_front();
    }
}

HandIn Store::RecordHandIn(const HandInForm& form, std::int64_t now)
{
    const Write write(*this);
    Statement seen(Prepared("SELECT 1 FROM attempts WHERE nonce = ?1 AND number = ?2"));
    // Asked first: recording a hand-in takes its nonce out of the session, so the same form sent
    // twice would otherwise be told NotIssued. The number is part of the question, so another
    // student's nonce is not answered as Repeated.
    if (seen.Bind(1, form.nonce).Bind(2, form.number).Step()) {
        return HandIn::Repeated;
    }
    if (!WasIssued(form.tokenHash, form.nonce)) {
        return HandIn::NotIssued;
    }
    Counts& c = counts_[form.number];
    if (c.solvedAt != 0) {
        return HandIn::Solved;
    }
    // A hand-in over the limit makes no row in attempts and so does not lengthen the wait. The
    // answer is Limited whether it was right or not, and the nonce stays issued, so the form can
    // be sent again later.
    if (WrongInWindow(form.number, now) >= wrongLimit_) {
        if (form.right) {
            KeepHeld(form.number, form.nonce, now);
        }
        return HandIn::Limited;
    }
    Statement insert(Prepared("INSERT INTO attempts(number, at, correct, nonce, typed, late, borrowed) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                              "?7)"));
    insert.Bind(1, form.number)
        .Bind(2, now)
        .Bind(3, std::int64_t{form.right ? 1 : 0})
        .Bind(4, form.nonce)
        .Bind(5, form.typed)
        .Bind(6, std::int64_t{form.late ? 1 : 0})
        .Bind(7, form.borrowedFrom)
        .Step();
    // From here on memory follows what the trigger attempts_tallied did to the students table. It
    // comes after the insert, so that a statement that throws leaves the totals alone. `c` stays
    // valid while the lender's entry is added, since a std::map does not move its elements.
    ++c.attempts;
    if (!form.borrowedFrom.empty()) {
        c.borrowedFrom = form.borrowedFrom;
        counts_[form.borrowedFrom].lentTo = form.number;
    }
    if (!form.right) {
        NoteWrong(form.number, now);
    }
    if (form.right) {
        c.solvedAt = now;
        c.solvedLate = form.late;
    }
    if (const auto known = sessions_.find(form.tokenHash); known != sessions_.end()) {
        std::erase(known->second.nonces, form.nonce);
    }
    return form.right ? HandIn::Right : HandIn::Wrong;
}

// At most HELD_KEPT a student: a form sent again is one.
void Store::KeepHeld(const std::string& number, const std::string& nonce, std::int64_t now)
{
    // Count and insert are one statement. With the limit reached the SELECT yields no row, and a
    // nonce already there is skipped by OR IGNORE; neither is an error.
    Statement insert(Prepared("INSERT OR IGNORE INTO held(number, at, nonce) SELECT ?1, ?2, ?3 "
                              "WHERE (SELECT count(*) FROM held WHERE number = ?1) < ?4"));
    insert.Bind(1, number).Bind(2, now).Bind(3, nonce).Bind(4, static_cast<std::int64_t>(HELD_KEPT)).Step();
}

std::vector<std::int64_t> Store::HeldOf(const std::string& number)
{
    std::vector<std::int64_t> held;
    Statement all(Prepared("SELECT at FROM held WHERE number = ?1 ORDER BY id"));
    all.Bind(1, number);
    while (all.Step()) {
        held.push_back(all.Integer(0));
    }
    return held;
}

std::vector<Attempt> Store::AttemptsOf(const std::string& number, std::int64_t before, std::size_t count)
{
    std::vector<Attempt> attempts;
    Statement page(Prepared("SELECT id, at, typed, correct, late, borrowed FROM attempts "
                            "WHERE number = ?1 AND id < ?2 ORDER BY id DESC LIMIT ?3"));
    // Pages go by id and not by offset, so new hand-ins do not shift them. With ids 1 to 5 and a
    // count of 2, `before` 0 gives 5 and 4, and passing 4 gives 3 and 2.
    page.Bind(1, number)
        .Bind(2, before > 0 ? before : std::numeric_limits<std::int64_t>::max())
        .Bind(3, static_cast<std::int64_t>(count));
    while (page.Step()) {
        attempts.push_back({page.Integer(1), page.Text(2), page.Integer(3) != 0, page.Integer(4) != 0,
                            page.Text(5), page.Integer(0)});
    }
    return attempts;
}

std::vector<std::pair<std::int64_t, std::string>> Store::LentBy(const std::string& number)
{
    std::vector<std::pair<std::int64_t, std::string>> lent;
    // `borrowed <> ''` looks needless beside the equality, but SQLite uses the partial index
    // attempts_by_lender only where the query implies its condition. An empty `number` finds
    // nothing.
    Statement all(Prepared("SELECT at, number FROM attempts WHERE borrowed = ?1 AND borrowed <> '' "
                           "ORDER BY id LIMIT 100"));
    all.Bind(1, number);
    while (all.Step()) {
        lent.emplace_back(all.Integer(0), all.Text(1));
    }
    return lent;
}

Downloads Store::DownloadsOf(const std::string& number)
{
    Statement row(Prepared("SELECT count, first, last FROM downloads WHERE number = ?1"));
    // The row lags behind until the next Commit, so what is still pending in memory is added to
    // it.
    const Downloads stored =
        row.Bind(1, number).Step() ? Downloads{row.Integer(0), row.Integer(1), row.Integer(2)} : Downloads{};
    const auto pending = pendingDownloads_.find(number);
    return pending == pendingDownloads_.end() ? stored : WithPending(stored, pending->second);
}

std::int64_t Store::Deadline()
{
    return MetaTime(Prepared("SELECT value FROM meta WHERE name = 'deadline'"));
}

std::int64_t Store::Started()
{
    return MetaTime(Prepared("SELECT value FROM meta WHERE name = 'started'"));
}

std::int64_t Store::MetaTime(sqlite3_stmt* select)
{
    return MetaNumber(select).value_or(0);
}

std::optional<int> Store::MetaPoints(sqlite3_stmt* select)
{
    const auto points = MetaNumber(select);
    return points ? std::optional<int>(static_cast<int>(*points)) : std::nullopt;
}

std::optional<std::int64_t> Store::MetaNumber(sqlite3_stmt* select)
{
    Statement get(select);
    if (!get.Step()) {
        return std::nullopt;
    }
    const std::string text = get.Text(0);
    std::int64_t number = 0;
    // Text that is no number leaves `number` at 0, which is returned as a value; only a missing
    // row gives nullopt.
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

void Store::KeepGradePoints(int solved, std::optional<int> late, int report)
{
    const Write write(*this);
    Statement set(Prepared("INSERT OR REPLACE INTO meta(name, value) VALUES ('points', ?1)"));
    set.Bind(1, std::to_string(solved)).Step();
    Statement setReport(Prepared("INSERT OR REPLACE INTO meta(name, value) VALUES ('report_points', ?1)"));
    setReport.Bind(1, std::to_string(report)).Step();
    if (late) {
        Statement setLate(Prepared("INSERT OR REPLACE INTO meta(name, value) VALUES ('late_points', ?1)"));
        setLate.Bind(1, std::to_string(*late)).Step();
    } else {
        // No late points is a state of its own, told by the missing row: LatePoints then gives
        // nullopt, while a stored 0 gives 0.
        Statement drop(Prepared("DELETE FROM meta WHERE name = 'late_points'"));
        drop.Step();
    }
}

std::optional<int> Store::SolvedPoints()
{
    return MetaPoints(Prepared("SELECT value FROM meta WHERE name = 'points'"));
}

std::string Store::ProgramsChecked()
{
    Statement get(Prepared("SELECT value FROM meta WHERE name = 'programs'"));
    return get.Step() ? get.Text(0) : std::string();
}

void Store::KeepProgramsChecked(const std::string& stamp)
{
    const Write write(*this);
    Statement set(Prepared("INSERT OR REPLACE INTO meta(name, value) VALUES ('programs', ?1)"));
    set.Bind(1, stamp).Step();
}

std::string Store::CookieSuffix(const std::string& first)
{
    Statement get(Prepared("SELECT value FROM meta WHERE name = 'cookie_suffix'"));
    // Only the first call stores its argument; later ones get the stored value and their `first`
    // is not used.
    if (get.Step()) {
        return get.Text(0);
    }
    const Write write(*this);
    Statement set(Prepared("INSERT INTO meta(name, value) VALUES ('cookie_suffix', ?1)"));
    set.Bind(1, first).Step();
    return first;
}

std::optional<int> Store::ReportPoints()
{
    return MetaPoints(Prepared("SELECT value FROM meta WHERE name = 'report_points'"));
}

std::optional<int> Store::LatePoints()
{
    return MetaPoints(Prepared("SELECT value FROM meta WHERE name = 'late_points'"));
}

std::int64_t BytesOf(const std::vector<StoredReportFile>& files)
{
    // The int64 start value fixes the type of the sum; a plain 0 would add up in int and overflow
    // past 2 GiB.
    return std::accumulate(files.begin(), files.end(), std::int64_t{0},
                           [](std::int64_t sum, const StoredReportFile& file) { return sum + file.bytes; });
}

std::int64_t Store::RecordReport(const ReportForm& form, std::int64_t now)
{
    const Write write(*this);
    // Read before the inserts. With `reportBytes_` at -1 ReportBytes sums the table, and a sum
    // taken afterwards would hold the new files already, so that adding them below would count
    // them twice.
    const std::int64_t before = ReportBytes();
    Statement report(Prepared("INSERT INTO reports(number, at, late, text) VALUES (?1, ?2, ?3, ?4)"));
    report.Bind(1, form.number)
        .Bind(2, now)
        .Bind(3, std::int64_t{form.late ? 1 : 0})
        .Bind(4, form.text)
        .Step();
    // Taken at once, since the inserts into report_files below change the last rowid.
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    for (const StoredReportFile& file : form.files) {
        Statement row(Prepared("INSERT INTO report_files(report, name, stored, bytes, type) "
                               "VALUES (?1, ?2, ?3, ?4, ?5)"));
        row.Bind(1, id).Bind(2, file.name).Bind(3, file.stored).Bind(4, file.bytes).Bind(5, file.type).Step();
    }
    reportBytes_ = before + BytesOf(form.files);
    return id;
}

std::vector<Report> Store::ReportsOf(const std::string& number, std::size_t count)
{
    std::vector<Report> reports;
    Statement page(Prepared("SELECT id, at, late, text, status, comment FROM reports WHERE number = ?1 "
                            "ORDER BY id DESC LIMIT ?2"));
    page.Bind(1, number).Bind(2, static_cast<std::int64_t>(count));
    while (page.Step()) {
        reports.push_back({page.Integer(0),
                           page.Integer(1),
                           page.Integer(2) != 0,
                           page.Text(3),
                           static_cast<ReportStatus>(page.Integer(4)),
                           page.Text(5),
                           {}});
    }
    for (Report& report : reports) {
        Statement files(
            Prepared("SELECT id, name, bytes, type FROM report_files WHERE report = ?1 ORDER BY id"));
        files.Bind(1, report.id);
        while (files.Step()) {
            report.files.push_back({files.Integer(0), files.Text(1), files.Integer(2), files.Text(3)});
        }
    }
    return reports;
}

std::optional<StoredReportFile> Store::ReportFileOf(std::int64_t id, std::string& number)
{
    Statement file(Prepared("SELECT f.name, f.stored, f.bytes, f.type, r.number FROM report_files f "
                            "JOIN reports r ON r.id = f.report WHERE f.id = ?1"));
    file.Bind(1, id);
    // `number` is written only when the file is found. The lookup goes by id alone, so whether the
    // asker may have the file is left to the caller.
    if (!file.Step()) {
        return std::nullopt;
    }
    number = file.Text(4);
    return StoredReportFile{file.Text(0), file.Text(1), file.Integer(2), file.Text(3)};
}

// The conditions are the statements' own: a review in the same batch
// before it leaves the report where it is.
Store::Withdrawn Store::WithdrawReport(std::int64_t id, const std::string& number)
{
    const Write write(*this);
    const std::int64_t before = ReportBytes();
    Withdrawn withdrawn;
    // Files go before their report because of the foreign key. RETURNING gives back what was
    // deleted, stored names included, for the result. A report that is another student's, or no
    // longer at status 0, yields no row.
    Statement files(Prepared("DELETE FROM report_files WHERE report = (SELECT id FROM reports WHERE id = ?1 "
                             "AND number = ?2 AND status = 0) RETURNING name, stored, bytes, type"));
    files.Bind(1, id).Bind(2, number);
    while (files.Step()) {
        withdrawn.files.push_back({files.Text(0), files.Text(1), files.Integer(2), files.Text(3)});
    }
    Statement report(Prepared("DELETE FROM reports WHERE id = ?1 AND number = ?2 AND status = 0"));
    report.Bind(1, id).Bind(2, number).Step();
    // The report's own delete decides and not the file rows, since a report may have no files.
    if (sqlite3_changes(db_) == 1) {
        withdrawn.result = Withdrawal::Withdrawn;
        reportBytes_ = before - BytesOf(withdrawn.files);
        return withdrawn;
    }
    // Nothing was deleted: a row still found has a status other than 0, and no row means that the
    // student has no report of this id.
    Statement reviewed(Prepared("SELECT status FROM reports WHERE id = ?1 AND number = ?2"));
    withdrawn.result =
        reviewed.Bind(1, id).Bind(2, number).Step() ? Withdrawal::Reviewed : Withdrawal::Unknown;
    return withdrawn;
}

bool Store::ReviewReport(std::int64_t id, const std::string& number, ReportStatus status,
                         const std::string& comment)
{
    const Write write(*this);
    Statement review(Prepared("UPDATE reports SET status = ?1, comment = ?2 WHERE id = ?3 AND number = ?4"));
    // Id and number must both match, or no row changes and the answer is false. Saving the same
    // review again still counts as a change in SQLite. A status other than 0 stops WithdrawReport
    // from deleting the report.
    review.Bind(1, static_cast<std::int64_t>(status)).Bind(2, comment).Bind(3, id).Bind(4, number).Step();
    return sqlite3_changes(db_) == 1;
}

namespace {

// In no order: SQLite's sort of a term would be one step, holding the
// connection (and the loop's every read) for all of it; it is sorted after.
constexpr const char* ALL_REPORT_FILES =
    "SELECT r.number, r.id, r.at, r.late, r.status, r.comment, f.id, f.name, f.bytes, "
    "f.type, f.stored FROM reports r JOIN report_files f ON f.report = r.id";

std::vector<ReportFileRow> ReportFileRowsOf(Statement& all)
{
    std::vector<ReportFileRow> rows;
    // The join yields a row a file: a report without files does not appear, and one with three
    // appears three times, its own fields repeated.
    while (all.Step()) {
        rows.push_back({all.Text(0),
                        {all.Integer(1),
                         all.Integer(2),
                         all.Integer(3) != 0,
                         {},
                         static_cast<ReportStatus>(all.Integer(4)),
                         all.Text(5),
                         {}},
                        {all.Integer(6), all.Text(7), all.Integer(8), all.Text(9)},
                        all.Text(10)});
    }
    // By student, each student's newest hand-in first, its files in order.
    std::sort(rows.begin(), rows.end(), [](const ReportFileRow& a, const ReportFileRow& b) {
        // Swapping a and b for the report id alone turns that part round: a student with reports 7
        // and 9 gets 9 first, while file ids ascend. Numbers are compared as text, so "10" comes
        // before "9".
        return std::tie(a.number, b.report.id, a.file.id) < std::tie(b.number, a.report.id, b.file.id);
    });
    return rows;
}

}  // namespace

std::vector<ReportFileRow> Store::AllReportFiles()
{
    Statement all(Prepared(ALL_REPORT_FILES));
    return ReportFileRowsOf(all);
}

// Not one of the kept statements: those are the loop's alone.
std::vector<ReportFileRow> Store::AllReportFilesOffLoop() const
{
    // Prepared and finalised here, so its steps do not disturb a statement the loop is using. It
    // shares the store's connection and therefore also sees rows of a batch not yet committed.
    Statement all(db_, ALL_REPORT_FILES);
    return ReportFileRowsOf(all);
}

std::map<std::string, Store::CurrentReport> Store::CurrentReports()
{
    std::map<std::string, CurrentReport> marks;
    Statement all(Prepared("SELECT number, late, status, at FROM reports WHERE id IN "
                           "(SELECT max(id) FROM reports GROUP BY number)"));
    while (all.Step()) {
        // Only `late` and `status` are filled in before ReportMarkOf is asked; if that comes to
        // look at other fields, they must be loaded here too.
        Report current;
        current.late = all.Integer(1) != 0;
        current.status = static_cast<ReportStatus>(all.Integer(2));
        marks.emplace(all.Text(0), CurrentReport{ReportMarkOf(current), all.Integer(3)});
    }
    return marks;
}

std::int64_t Store::ReportBytes()
{
    // A negative value means not known, which is how Commit leaves it after a rollback.
    // RecordReport and WithdrawReport adjust a known number without summing the table again.
    if (reportBytes_ < 0) {
        Statement total(Prepared("SELECT coalesce(sum(bytes), 0) FROM report_files"));
        reportBytes_ = total.Step() ? total.Integer(0) : 0;
    }
    return reportBytes_;
}

std::map<std::string, std::int64_t> Store::ReportBytesByStudent()
{
    std::map<std::string, std::int64_t> bytes;
    Statement all(
        Prepared("SELECT r.number, sum(f.bytes) FROM reports r JOIN report_files f ON f.report = r.id "
                 "GROUP BY r.number"));
    while (all.Step()) {
        bytes.emplace(all.Text(0), all.Integer(1));
    }
    return bytes;
}

std::vector<std::string> Store::StoredReportFiles()
{
    std::vector<std::string> stored;
    Statement all(Prepared("SELECT stored FROM report_files"));
    while (all.Step()) {
        stored.push_back(all.Text(0));
    }
    return stored;
}

void Store::SetDeadline(std::int64_t at)
{
    const Write write(*this);
    Statement set(Prepared("INSERT OR REPLACE INTO meta(name, value) VALUES ('deadline', ?1)"));
    set.Bind(1, std::to_string(at)).Step();
}

// A row a student and the last minute's wrong hand-ins, whatever the term.
void Store::LoadCounts()
{
    // Clears `wrong_` but not `counts_`, where it only overwrites students it finds a row for. A
    // caller reloading after a rollback must empty `counts_` first, or students whose rows were
    // undone would keep their totals.
    wrong_.clear();
    Statement wrong(Prepared(
        "SELECT number, at FROM attempts WHERE correct = 0 AND at > ?1 AND at <= ?2 ORDER BY at, id"));
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // Rows dated after `now`, left by a clock that was since set back, are passed over: they would
    // hold the student up longer than the window lasts.
    wrong.Bind(1, now - RATE_WINDOW_SECONDS).Bind(2, now);
    while (wrong.Step()) {
        NoteWrong(wrong.Text(0), wrong.Integer(1));
    }
    Statement students(Prepared("SELECT number, downloaded_at, attempts, solved_at, solved_late, "
                                "borrowed_from, lent_to FROM students"));
    while (students.Step()) {
        Counts& c = counts_[students.Text(0)];
        c.downloadedAt = students.Integer(1);
        c.attempts = static_cast<int>(students.Integer(2));
        c.solvedAt = students.Integer(3);
        c.solvedLate = students.Integer(4) != 0;
        c.borrowedFrom = students.Text(5);
        c.lentTo = students.Text(6);
    }
    Statement signedIn(Prepared("SELECT DISTINCT number FROM sessions WHERE number <> ''"));
    while (signedIn.Step()) {
        counts_[signedIn.Text(0)].signedIn = true;
    }
}

std::map<std::string, std::string> Store::Plans()
{
    std::map<std::string, std::string> plans;
    for (const auto& [sql, statement] : prepared_) {
        // Covers the statements prepared so far, so it tells more once other methods have run. The
        // EXPLAIN is a statement of its own, because going through Prepared would add to the map
        // being walked.
        Statement explain(db_, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str());
        std::string& plan = plans[sql];
        while (explain.Step()) {
            plan += explain.Text(3) + "\n";
        }
    }
    return plans;
}

const std::map<std::string, Counts>& Store::AllCounts() const
{
    return counts_;
}

Counts Store::CountsOf(const std::string& number)
{
    const auto found = counts_.find(number);
    return found == counts_.end() ? Counts{} : found->second;
}

void Store::SaveSession(const std::string& tokenHash, Session session, std::int64_t now)
{
    session.created = now;
    session.lastSeen = now;
    session.made = ++sessionsMade_;
    // An empty number is the teacher. Without a kept token such sessions live in memory only and
    // end with the server, so their limit is applied to the map here; KeepNewestSessions does it
    // for those in the table.
    if (session.number.empty() && !teachersKept_) {
        std::erase_if(sessions_, [&](const auto& entry) {
            const bool old =
                entry.second.number.empty() && entry.second.created <= now - SESSION_LIFETIME_SECONDS;
            if (old) {
                NoteEnd(entry.first, SessionEnd::Expired);
            }
            return old;
        });
        if (std::count_if(sessions_.begin(), sessions_.end(), [](const auto& e) {
                return e.second.number.empty();
            }) >= static_cast<std::ptrdiff_t>(TEACHER_SESSIONS)) {
            // false sorts before true, so teachers' sessions come ahead of students' and the
            // minimum is the oldest teacher session. `made` settles equal seconds: of two created
            // at 500, the one with `made` 3 goes before the one with 7.
            const auto oldest =
                std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
                    return std::tuple(!a.second.number.empty(), a.second.created, a.second.made) <
                        std::tuple(!b.second.number.empty(), b.second.created, b.second.made);
                });
            NoteEnd(oldest->first, SessionEnd::Replaced);
            sessions_.erase(oldest);
        }
        sessions_[tokenHash] = std::move(session);
        return;
    }
    const Write write(*this);
    Statement insert(
        Prepared("INSERT INTO sessions(token_hash, number, csrf, created) VALUES (?1, ?2, ?3, ?4)"));
    insert.Bind(1, tokenHash).Bind(2, session.number).Bind(3, session.csrf).Bind(4, now).Step();
    if (!session.number.empty()) {
        counts_[session.number].signedIn = true;
    }
    KeepNewestSessions(session.number);
    sessions_[tokenHash] = std::move(session);
}

void Store::KeepNewestSessions(const std::string& number)
{
    Statement older(
        Prepared("SELECT token_hash FROM sessions WHERE number = ?1 ORDER BY created DESC, rowid DESC "
                 "LIMIT -1 OFFSET ?2"));
    // OFFSET skips the sessions to keep and LIMIT -1 sets no upper end: with a limit of 3 and four
    // rows only the oldest comes back. rowid settles equal times.
    older.Bind(1, number).Bind(
        2, static_cast<std::int64_t>(number.empty() ? TEACHER_SESSIONS : SESSIONS_PER_STUDENT));
    std::vector<std::string> dropped;
    while (older.Step()) {
        dropped.push_back(older.Text(0));
    }
    // Deleted from a list and not while stepping, as changing a table under an open SELECT leaves
    // it undefined which rows that still returns.
    for (const std::string& tokenHash : dropped) {
        Forget(tokenHash, SessionEnd::Replaced);
    }
}

void Store::Forget(const std::string& tokenHash, SessionEnd why)
{
    NoteEnd(tokenHash, why);
    // Row and map entry go together: with the row left, FindSession could load the session again,
    // and with the entry left it would still find it in memory. A session kept in memory only has
    // no row, and the DELETE changes nothing.
    const Write write(*this);
    Statement drop(Prepared("DELETE FROM sessions WHERE token_hash = ?1"));
    drop.Bind(1, tokenHash).Step();
    sessions_.erase(tokenHash);
}

// Every request looks its session up: they are kept in memory too, and the
// database read only for one made before a restart.
std::optional<Session> Store::FindSession(const std::string& tokenHash, std::int64_t now)
{
    auto known = sessions_.find(tokenHash);
    if (known == sessions_.end()) {
        Statement find(Prepared(
            "SELECT number, csrf, created FROM sessions WHERE token_hash = ?1 AND (number <> '' OR ?2)"));
        // The second parameter lets a teacher's row through only while `teachersKept_` is set;
        // otherwise it is treated as not there.
        if (!find.Bind(1, tokenHash).Bind(2, std::int64_t{teachersKept_}).Step()) {
            return std::nullopt;
        }
        // Last use is not stored, so a session read after a restart counts as used now, while its
        // age still runs from `created`. Nonces are not stored either, and WasIssued no longer
        // knows those given out before.
        Session loaded{find.Text(0), find.Text(1), find.Integer(2), now, {}};
        known = sessions_.emplace(tokenHash, std::move(loaded)).first;
    }
    Session& session = known->second;
    if (session.created <= now - SESSION_LIFETIME_SECONDS || session.lastSeen <= now - SESSION_IDLE_SECONDS) {
        if (session.number.empty()) {
            NoteEnd(tokenHash, SessionEnd::Expired);
            sessions_.erase(known);
        } else {
            Forget(tokenHash, SessionEnd::Expired);
        }
        return std::nullopt;
    }
    session.lastSeen = now;
    return session;
}

// Signed out: that browser is told nothing, its cookie is gone.
void Store::DropSession(const std::string& tokenHash)
{
    Forget(tokenHash, SessionEnd::Unknown);
}

void Store::DropSessionsOf(const std::string& number)
{
    const Write write(*this);
    Statement all(Prepared("SELECT token_hash FROM sessions WHERE number = ?1"));
    all.Bind(1, number);
    while (all.Step()) {
        // Noted before the delete, while the rows can still be listed. The table is asked because
        // a session made before a restart may not be in memory.
        NoteEnd(all.Text(0), SessionEnd::NewCode);
    }
    Statement drop(Prepared("DELETE FROM sessions WHERE number = ?1"));
    drop.Bind(1, number).Step();
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second.number == number; });
}

void Store::DropExpiredSessions(std::int64_t now)
{
    std::vector<std::string> idle;
    for (const auto& [tokenHash, session] : sessions_) {
        if (session.lastSeen <= now - SESSION_IDLE_SECONDS ||
            session.created <= now - SESSION_LIFETIME_SECONDS) {
            // The hashes are copied out first because Forget erases from the map being walked.
            idle.push_back(tokenHash);
        }
    }
    for (const std::string& tokenHash : idle) {
        Forget(tokenHash, SessionEnd::Expired);
    }
    const Write write(*this);
    // Takes rows that are not in memory, made before a restart and not looked up since. Their end
    // is not noted, so this leaves EndOf at Unknown for them.
    Statement old(Prepared("DELETE FROM sessions WHERE created <= ?1"));
    old.Bind(1, now - SESSION_LIFETIME_SECONDS).Step();
}

void Store::NoteEnd(const std::string& tokenHash, SessionEnd why)
{
    if (why == SessionEnd::Unknown) {
        return;
    }
    // Only a new hash joins the order; one noted twice gets its latest reason but keeps its place.
    // Queued a second time, the hash would be erased at its first turn while still standing in the
    // queue.
    if (ended_.insert_or_assign(tokenHash, why).second) {
        endedOrder_.push_back(tokenHash);
    }
    while (endedOrder_.size() > ENDED_SESSIONS_KEPT) {
        ended_.erase(endedOrder_.front());
        endedOrder_.pop_front();
    }
}

SessionEnd Store::EndOf(const std::string& tokenHash) const
{
    const auto found = ended_.find(tokenHash);
    return found == ended_.end() ? SessionEnd::Unknown : found->second;
}

void Store::IssueNonce(const std::string& tokenHash, const std::string& nonce)
{
    const auto known = sessions_.find(tokenHash);
    if (known == sessions_.end()) {
        return;
    }
    std::deque<std::string>& nonces = known->second.nonces;
    nonces.push_back(nonce);
    // With a limit of 2, issuing a, b and c leaves b and c: the form opened longest ago is no
    // longer accepted.
    if (nonces.size() > NONCES_PER_SESSION) {
        nonces.pop_front();
    }
}

bool Store::WasIssued(const std::string& tokenHash, const std::string& nonce)
{
    const auto known = sessions_.find(tokenHash);
    // Only asks; RecordHandIn takes the nonce out once it has recorded. The session must be in
    // `sessions_`, where FindSession puts one that was made before a restart.
    return known != sessions_.end() &&
        std::any_of(known->second.nonces.begin(), known->second.nonces.end(),
                    [&](const std::string& issued) { return SameSecret(issued, nonce); });
}

bool Store::Scoreboard()
{
    Statement get(Prepared("SELECT value FROM meta WHERE name = 'scoreboard'"));
    return get.Step() && get.Text(0) == "1";
}

void Store::SetScoreboard(bool open)
{
    const Write write(*this);
    Statement set(Prepared("UPDATE meta SET value = ?1 WHERE name = 'scoreboard'"));
    set.Bind(1, std::string(open ? "1" : "0")).Step();
}

void Store::KeepTeacherSessions(const std::string& tokenHash)
{
    const Write write(*this);
    Statement held(Prepared("SELECT value FROM meta WHERE name = 'teacher_token'"));
    // No row yet, another hash and an empty one all count as changed, and the teacher's saved
    // sessions are then deleted. With an empty hash `teachersKept_` goes off and SaveSession keeps
    // the teacher's new sessions in memory only.
    const bool same = !tokenHash.empty() && held.Step() && held.Text(0) == tokenHash;
    if (!same) {
        Statement drop(Prepared("DELETE FROM sessions WHERE number = ''"));
        drop.Step();
    }
    Statement keep(Prepared("INSERT OR REPLACE INTO meta(name, value) VALUES ('teacher_token', ?1)"));
    keep.Bind(1, tokenHash).Step();
    teachersKept_ = !tokenHash.empty();
}

namespace {

// Pages copied a step: a step holds the connection, and so the loop, this long.
constexpr int BACKUP_PAGES_A_STEP = 64;
// The pause gives other threads a turn at the connection. 6400 pages are 100 steps with 99 pauses,
// some 200 ms on top of the copying.
constexpr auto BACKUP_PAUSE = std::chrono::milliseconds(2);
constexpr auto BACKUP_TIME = std::chrono::seconds(120);

}  // namespace

void Store::BackUp(const std::filesystem::path& to)
{
    std::filesystem::path part = to;
    part += ".part";
    std::error_code ignored;
    // The copy grows beside its target, so that the rename at the end stays on one file system. A
    // part left by an earlier try is removed first.
    std::filesystem::remove(part, ignored);
    KeepPrivate(part);
    sqlite3* copy = nullptr;
    const auto fail = [&](const std::string& why) {
        sqlite3_close(copy);
        std::filesystem::remove(part, ignored);
        throw StoreError(Notice{"", Text::CannotWrite, {PathText(to) + " (" + why + ")"}});
    };
    if (sqlite3_open_v2(PathText(part).c_str(), &copy, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        fail(sqlite3_errmsg(copy));
    }
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
    if (backup == nullptr) {
        fail(sqlite3_errmsg(copy));
    }
    // A step is refused while a batch is open: only what is committed is copied.
    const auto until = std::chrono::steady_clock::now() + BACKUP_TIME;
    int step = SQLITE_OK;
    // Busy and locked are tried again until the time is up; other errors end the loop at once.
    // Pages that the store commits between two steps are brought into the copy by SQLite, because
    // both use the same connection.
    while (step != SQLITE_DONE && std::chrono::steady_clock::now() < until) {
        step = sqlite3_backup_step(backup, BACKUP_PAGES_A_STEP);
        if (step != SQLITE_OK && step != SQLITE_DONE && step != SQLITE_BUSY && step != SQLITE_LOCKED) {
            break;
        }
        if (step != SQLITE_DONE) {
            std::this_thread::sleep_for(BACKUP_PAUSE);
        }
    }
    // Finishing releases the source and leaves the outcome with the copy's connection, so it comes
    // before both the check and the close.
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || sqlite3_errcode(copy) != SQLITE_OK) {
        fail(step == SQLITE_DONE ? sqlite3_errmsg(copy) : sqlite3_errstr(step));
    }
    sqlite3_close(copy);
    // `fail` closes `copy` again, which does nothing for a null pointer.
    copy = nullptr;
    // Synced before the rename, so that `to` does not come to name contents not yet on the disk.
    // An earlier backup there stays until then.
    if (!SyncFile(part)) {
        fail("fsync");
    }
    std::filesystem::rename(part, to);
}

bool PassesIntegrityCheck(const std::filesystem::path& file)
{
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file gives false and none is made. Failures only turn
    // `whole` false, and the common ending cleans up; SQLite accepts null for both calls there.
    bool whole = sqlite3_open_v2(PathText(file).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    sqlite3_stmt* check = nullptr;
    whole = whole && sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW;
    const unsigned char* said = whole ? sqlite3_column_text(check, 0) : nullptr;
    whole = said != nullptr && std::string_view(reinterpret_cast<const char*>(said)) == "ok";
    sqlite3_finalize(check);
    sqlite3_close(db);
    return whole;
}
