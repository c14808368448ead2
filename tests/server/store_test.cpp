// The store on its own: every statement it runs finds its rows by an
// index, never by reading the whole term, and the totals a start reads are
// what the hand-ins add up to.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "class-server/system/store.h"

namespace fs = std::filesystem;

namespace {

// Each call below takes its time as NOW plus an offset in seconds, so the results do not depend on
// the clock of the machine.
constexpr std::int64_t NOW = 1798000000;

// Gives each test an empty path for its database. The tests of one process share that path, so it
// is cleared both before and after each of them. Stores are locals of a test's body and are
// therefore closed before the destructor deletes their file.
class StoreFile : public ::testing::Test {
protected:
    StoreFile() { Remove(); }
    ~StoreFile() override { Remove(); }
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    void Remove() const
    {
        // SQLite keeps "-wal" and "-shm" beside a database in WAL mode; one left behind would
        // belong to a database that is gone. fs::remove returns false for a file that is not
        // there, so a missing one is no error.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(db_.string() + suffix);
        }
    }

    // A student's hand-in through a session of theirs, as the server makes one.
    static HandIn HandInAs(Store& store, const std::string& number, const std::string& typed, bool right,
                           const std::string& borrowed, std::int64_t at)
    {
        // The name is predictable, so a test can address a student's session later, as
        // "session-13" is dropped below. The session is saved only when it is not found, so later
        // hand-ins of the student reuse it.
        const std::string tokenHash = "session-" + number;
        if (!store.FindSession(tokenHash, at)) {
            store.SaveSession(tokenHash, {number, "csrf", 0, 0, {}}, at);
        }
        // Number, time and typed text together make a new nonce for each hand-in of a test, such
        // as "nonce-17-1798000007-wrong-7". It is issued to the session before the hand-in that
        // presents it.
        const std::string nonce = "nonce-" + number + "-" + std::to_string(at) + "-" + typed;
        store.IssueNonce(tokenHash, nonce);
        return store.RecordHandIn({tokenHash, number, typed, nonce, right, false, borrowed}, at);
    }

    // The process id keeps test processes that run at the same time out of each other's file.
    const fs::path db_ =
        fs::temp_directory_path() / ("tamrel-store-plans-" + std::to_string(getpid()) + ".sqlite");
};

// What SQLite would do for each statement, all gathered in one map.
void AddPlans(Store& store, std::map<std::string, std::string>& plans)
{
    for (auto& [sql, plan] : store.Plans()) {
        // Keyed by the statement's text: one run by both stores counts once, with the plan of the
        // later store.
        plans[sql] = plan;
    }
}

TEST_F(StoreFile, EveryStatementFindsItsRowsByAnIndex)
{
    std::map<std::string, std::string> plans;
    {
        Store store(db_, {"set"});
        // Thirty students, "10" to "39", hand in ten times each. At i = 7, student "17" hands in a
        // password borrowed from "11"; at i = 37 the same student borrows none, as 37 % 7 is 2.
        for (int i = 0; i < 300; ++i) {
            const std::string number = std::to_string(10 + i % 30);
            HandInAs(store, number, "wrong-" + std::to_string(i), false, i % 7 == 0 ? "11" : "", NOW + i);
            store.RecordDownload(number, NOW + i);
        }
        HandInAs(store, "12", "right", true, "", NOW + 400);
        store.Commit();
        // The results of these calls are not looked at: they are made so that their statements run
        // and their plans can be gathered. A new statement of the store is checked here only if a
        // call that runs it is added.
        store.AttemptsOf("12", 0, 51);
        store.AttemptsOf("12", 5, 51);
        store.DownloadsOf("12");
        store.LentBy("11");
        store.SetDeadline(NOW + 3600);
        store.Deadline();
        store.Started();
        store.KeepGradePoints(100, 50, 0);
        store.KeepGradePoints(100, std::nullopt, 0);
        store.SolvedPoints();
        store.LatePoints();
        store.SetScoreboard(true);
        store.Scoreboard();
        store.DropSession("session-13");
        store.DropSessionsOf("14");
        store.DropExpiredSessions(NOW + 500);
        store.Commit();
        AddPlans(store, plans);
    }
    {
        // A session made before a restart is read from the file.
        Store store(db_, {"set"});
        store.FindSession("session-15", NOW + 600);
        store.SaveSession("session-16-again", {"16", "csrf", 0, 0, {}}, NOW + 600);
        store.Commit();
        AddPlans(store, plans);
    }
    // Guards the loop below, which would pass on an empty map.
    EXPECT_GE(plans.size(), 25U) << "statements run";
    for (const auto& [sql, plan] : plans) {
        for (const char* table : {"attempts", "downloads"}) {
            // SQLite's plans say SCAN for a walk through a whole table or a whole index, and
            // SEARCH for a lookup. Only these two tables are held to this; a scan of another one
            // passes.
            const std::string scan = std::string("SCAN ") + table;
            EXPECT_EQ(plan.find(scan), std::string::npos) << sql << "\n" << plan;
        }
    }
    // The two that read the most rows, named.
    const auto plan = [&](const char* start) {
        for (const auto& [sql, found] : plans) {
            if (sql.starts_with(start)) {
                return found;
            }
        }
        // This text contains neither index name, so a statement that was reworded or never ran
        // fails the checks below instead of passing unnoticed.
        return std::string("not run");
    };
    // "USING INDEX" is part of the text sought, so a covering index, which SQLite words
    // differently, would not match. The second check asks for the index's name alone.
    EXPECT_NE(plan("SELECT at, number FROM attempts WHERE borrowed").find("USING INDEX attempts_by_lender"),
              std::string::npos)
        << plan("SELECT at, number FROM attempts WHERE borrowed");
    EXPECT_NE(plan("SELECT number, at FROM attempts WHERE correct = 0").find("attempts_wrong_by_time"),
              std::string::npos)
        << plan("SELECT number, at FROM attempts WHERE correct = 0");
}

// The totals a start reads, against what the hand-ins themselves add up
// to: counts, the first solve, whose password was handed in last.
TEST_F(StoreFile, TheTotalsAreWhatTheHandInsAddUpTo)
{
    {
        Store store(db_, {"set"});
        // Each student hands in 25 times within 500 seconds, well below this limit.
        store.SetWrongLimit(1000);
        for (int i = 0; i < 500; ++i) {
            // 7 and 20 share no factor, so i * 7 % 20 goes through all of 0 to 19 before it
            // repeats: i = 3 gives 21 % 20 = 1, student "11".
            const std::string number = std::to_string(10 + i * 7 % 20);
            // At i = 22, student "24" hands in the password of "12". Lenders are "10" to "14", who
            // all hand in themselves too.
            const std::string borrowed = i % 11 == 0 ? std::to_string(10 + i % 5) : "";
            HandInAs(store, number, "typed-" + std::to_string(i), i % 97 == 0, borrowed, NOW + i);
            if (i % 3 == 0) {
                store.RecordDownload(number, NOW + i);
            }
            // Commits at intervals spread the hand-ins over several batches, so the totals must
            // add up across them.
            if (i % 50 == 0) {
                store.Commit();
            }
        }
        store.Commit();
    }
    // Read through SQLite directly, after the store is closed, so that the expected totals owe
    // nothing to the store's own queries.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::map<std::string, Counts> expected;
    // Calls `take` with the first column as text and the row itself. That column must not be NULL,
    // since a string cannot be built from a null pointer. A failed ASSERT in here leaves only the
    // lambda, not the test.
    const auto each = [raw](const char* sql, auto take) {
        sqlite3_stmt* row = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, sql, -1, &row, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        while (sqlite3_step(row) == SQLITE_ROW) {
            take(std::string(reinterpret_cast<const char*>(sqlite3_column_text(row, 0))), row);
        }
        sqlite3_finalize(row);
    };
    const auto text = [](sqlite3_stmt* row, int column) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(row, column)));
    };
    each("SELECT number, count(*) FROM attempts GROUP BY number",
         [&](const std::string& n, sqlite3_stmt* r) { expected[n].attempts = sqlite3_column_int(r, 1); });
    each("SELECT number, min(at) FROM attempts WHERE correct = 1 GROUP BY number",
         [&](const std::string& n, sqlite3_stmt* r) { expected[n].solvedAt = sqlite3_column_int64(r, 1); });
    each("SELECT number, first FROM downloads", [&](const std::string& n, sqlite3_stmt* r) {
        expected[n].downloadedAt = sqlite3_column_int64(r, 1);
    });
    // In the order of id, each later row overwrites the earlier, which leaves the last loan on
    // both sides: at i = 22, "24" has borrowed from "12" and "12" has lent to "24".
    each("SELECT number, borrowed FROM attempts WHERE borrowed <> '' ORDER BY id",
         [&](const std::string& n, sqlite3_stmt* r) {
             expected[n].borrowedFrom = text(r, 1);
             expected[text(r, 1)].lentTo = n;
         });
    sqlite3_close(raw);
    ASSERT_EQ(expected.size(), 20U);

    // A new store has only the file to take its totals from, not what the first one held in
    // memory.
    Store again(db_, {"set"});
    for (const auto& [number, counts] : expected) {
        const Counts loaded = again.CountsOf(number);
        EXPECT_EQ(loaded.attempts, counts.attempts) << number;
        EXPECT_EQ(loaded.solvedAt, counts.solvedAt) << number;
        EXPECT_EQ(loaded.downloadedAt, counts.downloadedAt) << number;
        EXPECT_EQ(loaded.borrowedFrom, counts.borrowedFrom) << number;
        EXPECT_EQ(loaded.lentTo, counts.lentTo) << number;
    }
}

// What each student's reports take, as a start reads it for their share,
// and a withdrawal that takes only a student's own report not yet reviewed.
TEST_F(StoreFile, AReportsRoomIsCountedByStudentAndWithdrawnOnlyByItsOwner)
{
    const auto file = [](const std::string& stored, std::int64_t bytes) {
        return StoredReportFile{"r.pdf", stored, bytes, "pdf"};
    };
    std::int64_t first = 0;
    std::int64_t reviewed = 0;
    {
        Store store(db_, {"set"});
        first = store.RecordReport({"10", false, "", {file("a", 100), file("b", 200)}}, NOW);
        reviewed = store.RecordReport({"11", false, "", {file("c", 50)}}, NOW + 1);
        store.RecordReport({"10", false, "", {file("d", 30)}}, NOW + 2);
        ASSERT_TRUE(store.ReviewReport(reviewed, "11", ReportStatus::Returned, "again"));
        store.Commit();
        // Student "10" has two reports, 100 + 200 and 30 bytes; the returned report of "11" still
        // counts with its 50.
        const std::map<std::string, std::int64_t> all = {{"10", 330}, {"11", 50}};
        EXPECT_EQ(store.ReportBytesByStudent(), all);

        struct Case {
            std::int64_t id;
            const char* number;
            Withdrawal result;
        };
        // Another student's report gets the same answer as an id that does not exist, even when it
        // has been reviewed: only its owner learns that it was.
        const std::vector<Case> refused = {
            {reviewed, "11", Withdrawal::Reviewed}, {first, "11", Withdrawal::Unknown},
            {reviewed, "10", Withdrawal::Unknown},  {first + 1000, "10", Withdrawal::Unknown},
            {0, "10", Withdrawal::Unknown},
        };
        for (const Case& c : refused) {
            const Store::Withdrawn withdrawn = store.WithdrawReport(c.id, c.number);
            EXPECT_EQ(withdrawn.result, c.result) << c.id << " of " << c.number;
            EXPECT_TRUE(withdrawn.files.empty()) << c.id << " of " << c.number;
        }
        store.Commit();
        // The refused withdrawals must leave the sums as they were, also once committed.
        EXPECT_EQ(store.ReportBytesByStudent(), all);

        const Store::Withdrawn withdrawn = store.WithdrawReport(first, "10");
        EXPECT_EQ(withdrawn.result, Withdrawal::Withdrawn);
        // An ASSERT, because the next line indexes both files. Joined, their names must give "ab",
        // which checks the order as well.
        ASSERT_EQ(withdrawn.files.size(), 2U);
        EXPECT_EQ(withdrawn.files[0].stored + withdrawn.files[1].stored, "ab");
        EXPECT_EQ(BytesOf(withdrawn.files), 300);
        // Withdrawn in the batch: a review after it finds nothing.
        EXPECT_FALSE(store.ReviewReport(first, "10", ReportStatus::Accepted, ""));
        store.Commit();
        EXPECT_EQ(store.WithdrawReport(first, "10").result, Withdrawal::Unknown);
        // 330 + 50 less the 300 withdrawn.
        EXPECT_EQ(store.ReportBytes(), 80);
        store.Commit();
    }
    // Opened anew, to show that the withdrawal reached the file and not just the first store's
    // memory.
    Store again(db_, {"set"});
    const std::map<std::string, std::int64_t> left = {{"10", 30}, {"11", 50}};
    EXPECT_EQ(again.ReportBytesByStudent(), left);
    EXPECT_EQ(again.ReportBytes(), 80);
    EXPECT_EQ(again.ReportsOf("10", 20).size(), 1U);
    const std::vector<std::string> stored = again.StoredReportFiles();
    // Compared as sets, so the order of the names does not matter; "a" and "b" went with the
    // withdrawn report.
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), (std::set<std::string>{"c", "d"}));
}

}  // namespace
