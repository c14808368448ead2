// The server's state in SQLite: downloads, hand-ins and sessions. One
// connection used from one thread, write-ahead log, every value a bound
// parameter. Writes go into a batch, one transaction, that Commit() ends:
// the server commits the writes of all the requests it is answering at the
// same moment at once, and answers none of them before.
#pragma once

#include <sqlite3.h>

#include "class-server/core/access.h"
#include "class-server/core/pages.h"
#include "class-server/core/reports.h"
#include "class-server/core/texts.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Why a database cannot be used; the file is left as it was. Said in the
// reader's language where it is one of ours, as SQLite says it otherwise.
struct StoreError : SaidError {
    using SaidError::SaidError;
};

inline constexpr int SCHEMA_VERSION = 7;
// Right passwords held back by the limit, kept of each student.
inline constexpr std::size_t HELD_KEPT = 20;

struct Counts {
    std::int64_t downloadedAt = 0;
    int attempts = 0;
    std::int64_t solvedAt = 0;
    bool solvedLate = false;
    bool signedIn = false;
    std::string borrowedFrom;  // the number whose password this student last handed in
    std::string lentTo;  // the number that last handed in this student's password
};

struct Session {
    std::string number;  // empty for the teacher
    std::string csrf;
    std::int64_t created = 0;
    std::int64_t lastSeen = 0;
    std::deque<std::string> nonces;  // hand-in forms issued and not yet used
    std::uint64_t made = 0;  // the order of sessions made in the same second
};

// Why a session ended, remembered a while so that its browser is told the
// one reason; Unknown where it was never seen or is long gone.
enum class SessionEnd { Unknown, Replaced, NewCode, Expired };
// The ended sessions remembered: a class's devices a few times over.
inline constexpr std::size_t ENDED_SESSIONS_KEPT = 4096;

// A report's file as the disk holds it: `stored`, the server's own name in
// the reports' folder.
struct StoredReportFile {
    std::string name;
    std::string stored;
    std::int64_t bytes = 0;
    std::string type;
};
// What the files take on the disk, together.
std::int64_t BytesOf(const std::vector<StoredReportFile>& files);

// A report's file with its hand-in, for the zip of every report.
struct ReportFileRow {
    std::string number;
    Report report;  // without its files
    ReportFile file;
    std::string stored;
};

enum class HandIn { Right, Wrong, Limited, Repeated, NotIssued, Solved };

// What became of a student's withdrawal of a report: none of theirs by
// that id, or one the teacher has reviewed already, stays.
enum class Withdrawal { Withdrawn, Unknown, Reviewed };

class Store {
public:
    // `setIds` name the class set, the first as it is named now and the
    // others as older versions named it: a database of another set is
    // refused, so that old results are never mixed in.
    Store(const std::filesystem::path& file, const std::vector<std::string>& setIds);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // A download sent whole: counted in memory and written with the next
    // commit, so that a student downloading in a loop costs one statement a
    // commit, not one a request; it opens no batch of its own, and nothing
    // waits for it.
    void RecordDownload(const std::string& number, std::int64_t now);
    // Records the attempt unless the student is over the limit or the nonce
    // was seen before (a form sent twice); a right one over the limit is
    // kept as held back, and answered as Limited.
    // The nonce must have been issued to the session `tokenHash`; it is used
    // up once recorded.
    struct HandInForm {
        std::string tokenHash;  // the session that sent it
        std::string number;
        std::string typed;
        std::string nonce;
        bool right = false;
        bool late = false;
        std::string borrowedFrom;  // the number whose password it is, where another's
    };
    HandIn RecordHandIn(const HandInForm& form, std::int64_t now);
    // One page of a student's hand-ins, newest first: at most `count`, all
    // before the hand-in `before` (0: from the newest).
    std::vector<Attempt> AttemptsOf(const std::string& number, std::int64_t before, std::size_t count);
    // When the limit held back a right password of the student, oldest first.
    std::vector<std::int64_t> HeldOf(const std::string& number);
    // A student's downloads: how many, the first and the last.
    Downloads DownloadsOf(const std::string& number);
    // The other students' hand-ins of this student's password, oldest first,
    // as many as a page shows.
    std::vector<std::pair<std::int64_t, std::string>> LentBy(const std::string& number);
    // A hand-in of a report, whose files are already on the disk; its id.
    struct ReportForm {
        std::string number;
        bool late = false;
        std::string text;
        std::vector<StoredReportFile> files;
    };
    std::int64_t RecordReport(const ReportForm& form, std::int64_t now);
    // A student's newest reports, newest (the current one) first.
    std::vector<Report> ReportsOf(const std::string& number, std::size_t count);
    // A report's file by its id, and whose it is.
    std::optional<StoredReportFile> ReportFileOf(std::int64_t id, std::string& number);
    // A student's report not yet reviewed, gone with its files' rows in
    // the batch: the files the disk may lose once it is committed.
    struct Withdrawn {
        Withdrawal result = Withdrawal::Unknown;
        std::vector<StoredReportFile> files;
    };
    Withdrawn WithdrawReport(std::int64_t id, const std::string& number);
    // False where the report is not that student's.
    bool ReviewReport(std::int64_t id, const std::string& number, ReportStatus status,
                      const std::string& comment);
    // Every report's files: by student, each student's newest hand-in first.
    std::vector<ReportFileRow> AllReportFiles();
    // The same, read off the loop on the server's own connection (SQLite
    // serialises its use, a row at a time) with a statement of its own: a
    // term's rows take longer than the loop may wait, and the store's lock
    // is exclusive, so no other connection reads the file while it serves.
    std::vector<ReportFileRow> AllReportFilesOffLoop() const;
    // Each student's current report, by number, where they handed one in.
    struct CurrentReport {
        ReportMark mark = ReportMark::None;
        std::int64_t at = 0;
    };
    std::map<std::string, CurrentReport> CurrentReports();
    // What the reports' files take on the disk, all together.
    std::int64_t ReportBytes();
    // The same by student, for those who handed one in.
    std::map<std::string, std::int64_t> ReportBytesByStudent();
    // Every file the reports name, by its stored name.
    std::vector<std::string> StoredReportFiles();
    // The hand-ins' deadline, 0 for none.
    std::int64_t Deadline();
    void SetDeadline(std::int64_t at);
    // When a server first opened this database: the lesson's date.
    std::int64_t Started();
    // The grading rules the lesson was served with, kept so that grades
    // written later from the database grade as the server did: a solve's
    // points, and a late solve's (none: as a solve's). None where no server
    // kept them. An accepted report's too.
    void KeepGradePoints(int solved, std::optional<int> late, int report);
    std::optional<int> SolvedPoints();
    std::optional<int> ReportPoints();
    // The stamp of the programs last read whole and found the key's (see
    // ProgramsStamp), empty for none.
    std::string ProgramsChecked();
    void KeepProgramsChecked(const std::string& stamp);
    // The end of this database's cookie names: `first` where it has none
    // yet, kept from then on, so that a restored copy keeps its sessions'.
    std::string CookieSuffix(const std::string& first);
    std::optional<int> LatePoints();
    int WrongInWindow(const std::string& number, std::int64_t now);
    // Wrong hand-ins a student may make in any minute.
    int WrongLimit() const { return wrongLimit_; }
    void SetWrongLimit(int limit) { wrongLimit_ = std::max(limit, 1); }
    // Seconds until the student may hand in a wrong one again; 0 for now.
    std::int64_t WrongWait(const std::string& number, std::int64_t now);
    const std::map<std::string, Counts>& AllCounts() const;
    Counts CountsOf(const std::string& number);

    // A student's session is stored, the oldest beyond a few dropped; a
    // teacher's is kept in memory only, so that it ends with the server.
    void SaveSession(const std::string& tokenHash, Session session, std::int64_t now);
    // None where it is unknown, too old or idle too long.
    std::optional<Session> FindSession(const std::string& tokenHash, std::int64_t now);
    void DropSession(const std::string& tokenHash);
    // Every session of one student (whose code was changed).
    void DropSessionsOf(const std::string& number);
    void DropExpiredSessions(std::int64_t now);
    SessionEnd EndOf(const std::string& tokenHash) const;
    // Hand-in forms: a nonce counts only where this session was given it.
    void IssueNonce(const std::string& tokenHash, const std::string& nonce);
    bool WasIssued(const std::string& tokenHash, const std::string& nonce);

    // The teacher's sessions are kept in the database while the teacher's
    // token, of this hash, stays the same across restarts; those of another
    // token end now. An empty hash: they end with the server, in memory only.
    void KeepTeacherSessions(const std::string& tokenHash);
    // A consistent copy of what is committed, written whole to `to`: called
    // off the loop, on the server's own connection (SQLite serialises its
    // use), a few pages at a time, waiting out each open batch.
    void BackUp(const std::filesystem::path& to);

    bool Scoreboard();
    void SetScoreboard(bool open);

    // Ends the batch, with the downloads counted since the last; where it
    // could not be written, it is undone and a StoreError thrown. Nothing
    // to do where nothing was written.
    void Commit();
    // Undoes the batch not yet committed (a stop that dropped its commit),
    // writes the downloads counted since the last, and reads the counts
    // again from the file.
    void Abandon();
    // Counts the writes so far, so that a caller can tell whether it wrote.
    std::uint64_t Writes() const { return writes_; }
    // The writes and the downloads counted so far: what the pages show
    // changes with either.
    std::uint64_t Changes() const { return writes_ + downloadsCounted_; }
    // Every statement run so far, with SQLite's plan of it (one step a
    // line), so that a test can see that each uses an index.
    std::map<std::string, std::string> Plans();

private:
    // Every write, inside the batch.
    class Write {
    public:
        explicit Write(Store& store);
        ~Write();
        Write(const Write&) = delete;
        Write& operator=(const Write&) = delete;

    private:
        Store& store_;
        int failures_;
    };

    void Forget(const std::string& tokenHash, SessionEnd why);
    void NoteEnd(const std::string& tokenHash, SessionEnd why);
    // Into the open transaction; false where a statement failed.
    bool WritePendingDownloads();
    void LoadCounts();
    void NoteWrong(const std::string& number, std::int64_t at);
    void KeepHeld(const std::string& number, const std::string& nonce, std::int64_t now);
    void KeepNewestSessions(const std::string& number);
    sqlite3_stmt* Prepared(const char* sql);
    std::int64_t MetaTime(sqlite3_stmt* select);
    std::optional<std::int64_t> MetaNumber(sqlite3_stmt* select);
    std::optional<int> MetaPoints(sqlite3_stmt* select);

    sqlite3* db_ = nullptr;
    int wrongLimit_ = WRONG_ATTEMPTS_PER_MINUTE;
    bool inBatch_ = false;
    bool failed_ = false;
    bool teachersKept_ = false;
    std::string lost_;  // why the last batch was undone, until someone is told
    std::uint64_t writes_ = 0;
    std::uint64_t downloadsCounted_ = 0;
    std::uint64_t sessionsMade_ = 0;
    std::int64_t reportBytes_ = -1;  // read once
    std::unordered_map<std::string, Session> sessions_;  // by token hash, looked up by every request
    std::unordered_map<std::string, SessionEnd> ended_;  // by token hash, in memory only
    std::deque<std::string> endedOrder_;  // the same, oldest first, as many as ENDED_SESSIONS_KEPT
    std::map<std::string, Counts> counts_;  // by number, as the tables add up
    // The downloads of the open batch, by number, added to the table's on commit.
    std::unordered_map<std::string, Downloads> pendingDownloads_;
    // The times of each student's last wrong hand-ins, as many as the limit.
    std::map<std::string, std::deque<std::int64_t>> wrong_;
    std::map<const char*, sqlite3_stmt*> prepared_;  // by the text, which is static
};

// Whether `file` opens as a database and passes PRAGMA integrity_check.
bool PassesIntegrityCheck(const std::filesystem::path& file);
