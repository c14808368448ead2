// A report handed in: its multipart body streamed, a piece at a time, into
// temporary files of the reports' folder on a worker, each file's type
// found by its bytes; kept under the server's own names only once whole,
// checked and on the disk, and removed otherwise.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "class-server/core/multipart.h"
#include "class-server/core/reports.h"
#include "class-server/core/zip_stream.h"
#include "file_turns.h"
#include "http.h"
#include "loop_signal.h"
#include "store.h"

struct ReportRules {
    std::vector<ReportType> types;
    std::size_t fileBytes = std::size_t{20} * 1024 * 1024;
    std::size_t files = 5;
    std::int64_t totalBytes = std::int64_t{10} * 1024 * 1024 * 1024;  // of every report of the set
    bool beforeSolve = false;
    std::int64_t studentBytes = totalBytes;  // of every report of one student (ReportShareOf)
};

// Why a hand-in of a report was refused.
enum class ReportRefusal {
    None,
    TooLarge,
    BadType,
    Macros,  // a document that can hold a program
    Unchecked,  // a document too large in its parts to check
    TooManyFiles,
    NoFile,
    WriteFailed,
    Malformed,
    QuotaFull,
    Unfinished,
    ShareFull
};

// The type of a file handed in, as its bytes tell, or why it is refused.
struct ReportTypeFound {
    std::optional<ReportType> type;
    ReportRefusal refusal = ReportRefusal::BadType;
};

// The reports' folder of the database `db` of `set`: DIR.reports beside
// the set for the set's own database (DIR.sqlite), and for another one a
// folder beside it named for it (results.sqlite: results.reports), so
// that two servers of one set never share one.
std::filesystem::path ReportsFolderOf(const std::filesystem::path& set, const std::filesystem::path& db);
// The same, made readable by its owner only.
std::filesystem::path ReportsFolder(const std::filesystem::path& set, const std::filesystem::path& db);
// A start's: the temporary files a stop (or a kill) left in the
// database's own folder are removed, and the files it names that an
// earlier version kept in DIR.reports are moved in; nothing else is
// touched, since another database may name it. Throws
// std::filesystem::filesystem_error where a file cannot be moved.
void CleanReportsFolder(const std::filesystem::path& set, const std::filesystem::path& folder,
                        const std::vector<std::string>& kept);

// The set's room for reports and each student's share of it, taken by
// the uploads under way as their bytes come, so that uploads at once never
// pass either together; a student's kept reports count against their own
// share only. Taken on the file worker's threads, given back from any.
class ReportQuota {
public:
    // `used`: the bytes of the reports kept already, by student.
    ReportQuota(std::int64_t total, std::int64_t share, const std::map<std::string, std::int64_t>& used);
    // None, taking nothing, where `bytes` more would pass the student's
    // share (ShareFull) or the set's room (QuotaFull).
    ReportRefusal Take(const std::string& number, std::int64_t bytes);
    void GiveBack(const std::string& number, std::int64_t bytes);
    std::int64_t Share() const { return share_; }
    // What the student holds now, their uploads under way too.
    std::int64_t HeldBy(const std::string& number);

private:
    std::mutex mutex_;
    std::int64_t total_;
    std::int64_t share_;
    std::int64_t taken_ = 0;
    std::map<std::string, std::int64_t> held_;  // by number, only those who hold some
};
// A student's share of the room: `asked` where the teacher gave one;
// otherwise the room divided by the class, but at least three files of the
// largest size, and never more than the room.
std::int64_t ReportShareOf(const ReportRules& rules, std::size_t students, std::optional<std::int64_t> asked);

// The bytes the hand-ins still coming declared (or, where chunked, may
// send), by client and by student, from their heads until their files are
// kept or let go: so that bodies on their way hold a bounded part of the
// room, each its sender's. Taken on the loop, given back from any thread.
class UnfinishedUploads : public std::enable_shared_from_this<UnfinishedUploads> {
public:
    // What one hand-in holds, given back when destroyed.
    class Held {
    public:
        Held(std::shared_ptr<UnfinishedUploads> of, std::string client, std::string student,
             std::int64_t bytes);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        std::shared_ptr<UnfinishedUploads> of_;
        std::string client_;
        std::string student_;
        std::int64_t bytes_;
    };

    UnfinishedUploads(std::int64_t perClient, std::int64_t perStudent);
    // None, taking nothing, where `bytes` more would pass the client's or
    // the student's bound.
    std::unique_ptr<Held> Take(const std::string& client, const std::string& student, std::int64_t bytes);

private:
    void GiveBack(const std::string& client, const std::string& student, std::int64_t bytes);

    std::mutex mutex_;
    std::int64_t perClient_;
    std::int64_t perStudent_;
    // Only those holding bytes: as many as the uploads under way at most.
    std::map<std::string, std::int64_t> byClient_;
    std::map<std::string, std::int64_t> byStudent_;
};

class ReportUpload : public BodySink,
                     public std::enable_shared_from_this<ReportUpload>,
                     private MultipartReader::Files {
public:
    // Its files' bytes are taken from `quota`, as the student `number`'s,
    // as they come, and given back unless the hand-in is committed; they are
    // written, and checked, in `turn` (its student's);
    // `held`, its share of the hand-ins coming, until then: without it, the
    // hand-in is refused unread.
    ReportUpload(std::filesystem::path folder, const ReportRules& rules, const std::string& boundary,
                 std::string number, std::shared_ptr<ReportQuota> quota,
                 std::unique_ptr<UnfinishedUploads::Held> held, boost::asio::any_io_executor loop,
                 FileTurn turn);
    ~ReportUpload() override;
    ReportUpload(const ReportUpload&) = delete;
    ReportUpload& operator=(const ReportUpload&) = delete;

    // The piece joins the bytes to write: at once where none are being
    // written, else with those that come meanwhile, in one batch after them;
    // it waits only while a whole batch is waiting.
    boost::asio::awaitable<bool> Take(std::string_view piece) override;
    // On the loop: as the reader saw the bytes written so far.
    bool Whole() const override { return whole_; }
    boost::asio::awaitable<void> Cut() override;
    // Once the body has come (or been cut): until every byte taken is written.
    boost::asio::awaitable<void> Finish();
    // Why the body is refused, where it is; `tooLarge` from the HTTP layer.
    ReportRefusal Refusal(bool tooLarge) const;
    const std::map<std::string, std::string>& Fields() const { return reader_.Fields(); }
    // Removes what was written, giving its room back; off the loop.
    void Drop();
    // Renames the files to their own names, on the disk; off the loop.
    // Throws std::runtime_error where it cannot.
    std::vector<StoredReportFile> Keep();
    // The kept files are named by the database: their room stays taken.
    void Committed()
    {
        reserved_ = 0;
        held_.reset();
    }
    // Where its work off the loop goes: Drop and Keep too.
    const FileTurn& Turn() const { return turn_; }

private:
    struct Taken {
        std::filesystem::path temporary;
        StoredReportFile file;
    };
    bool Open(const std::string& field, const std::string& fileName) override;
    bool Write(std::string_view bytes) override;
    bool Close() override;
    bool Fail(ReportRefusal refusal);
    bool TextGoesOn(std::string_view bytes);
    // On the loop: the bytes gathered, to the turns, where none are being written.
    void WriteGathered();
    void BatchWritten(bool fed, bool whole, std::exception_ptr failure);
    boost::asio::awaitable<void> Written();
    ReportTypeFound TypeOf(const std::filesystem::path& path) const;
    bool MayClose(std::string_view piece);

    std::filesystem::path folder_;
    ReportRules rules_;
    std::string number_;
    std::shared_ptr<ReportQuota> quota_;
    std::int64_t reserved_ = 0;  // taken from the quota by this upload
    std::unique_ptr<UnfinishedUploads::Held> held_;
    boost::asio::any_io_executor loop_;
    FileTurn turn_;
    // The loop's: the bytes that came while `batch_` was being written, and
    // whether it is (only the worker touches it then), or was refused.
    std::string gathered_;
    std::string batch_;
    bool writing_ = false;
    bool refused_ = false;
    std::exception_ptr failure_;
    std::shared_ptr<Signal> written_;  // raised once `batch_` is, for who waits
    bool whole_ = false;  // the reader has seen the closing delimiter
    // The closing delimiter, and the last bytes taken, to find it across two pieces.
    std::string closing_;
    std::string tail_;
    MultipartReader reader_;
    ReportRefusal refusal_ = ReportRefusal::None;
    std::vector<Taken> taken_;
    // The file being written: its stream, first bytes, and whether it is
    // UTF-8 text so far (with the bytes of a character not yet whole).
    std::ofstream file_;
    bool skipping_ = false;  // a file input left empty
    std::string first_;
    bool text_ = true;
    std::string partial_;
    std::int64_t bytes_ = 0;
};

// One file of the teacher's zip of every report: where it goes in the zip,
// and what the index says of it.
struct ReportEntry {
    std::string folder;  // "01 Ёлкина Алёна": the number first, so that folders sort
    std::string subfolder;  // empty for the current hand-in; earlier ones each in a folder of their own
    std::string student;
    ReportFileRow row;
};
// The folder of a student's reports in the zip, cleaned as a file's name is.
std::string ReportFolderName(const std::string& number, const std::string& student);
// The entries of every report's files as the database lists them: a
// student's newest hand-in at the top of their folder.
std::vector<ReportEntry> ReportEntriesOf(std::vector<ReportFileRow> rows, const StudentIndex& index);
// The same folders and index as the zip's, copied into `out`, which does
// not exist yet: made beside it, on the disk, and renamed once whole.
// Throws std::runtime_error where it cannot, leaving no `out`.
void WriteReportFolders(const std::filesystem::path& folder, const std::vector<ReportEntry>& entries,
                        const std::filesystem::path& out);

// The teacher's zips being sent at once: one a teacher's session, and a
// few in all (REPORTS_ZIPS_AT_ONCE), each held until its answer is done
// with it. Taken on the loop, given back from any thread.
class ZipsAtOnce : public std::enable_shared_from_this<ZipsAtOnce> {
public:
    explicit ZipsAtOnce(std::size_t most)
        : most_(most)
    {
    }
    // Held by the answer; none where `session` has one under way already,
    // or all are taken.
    std::shared_ptr<void> Take(const std::string& session);

private:
    std::mutex mutex_;
    std::size_t most_;
    std::set<std::string> sessions_;
};

// The teacher's zip of every report, made as it is sent (ZipStream): the
// same folders and index as WriteReportFolders', each file stored as it is,
// opened when its turn comes and read a piece at a time on `worker`, so
// that its first byte goes at once and nothing of it is written to the
// disk. Made without touching the disk: its size is the files' sizes that
// the database holds, and a file found shorter cuts the answer.
class ReportsZip : public BodySource {
public:
    // `cut` is told on the loop why the zip was cut short, where it is.
    ReportsZip(const std::filesystem::path& folder, const std::vector<ReportEntry>& entries, std::int64_t now,
               boost::asio::any_io_executor loop, boost::asio::any_io_executor worker,
               std::function<void(const std::string&)> cut);
    ~ReportsZip() override;
    ReportsZip(const ReportsZip&) = delete;
    ReportsZip& operator=(const ReportsZip&) = delete;
    std::uint64_t Size() const override { return made_->zip.Size(); }
    boost::asio::awaitable<std::string_view> Next(std::size_t most) override;
    // What the answer holds while it is sent (its place in ZipsAtOnce).
    void Hold(std::shared_ptr<void> held) { held_ = std::move(held); }

private:
    // The reports' files in the zip's order, then the index, from memory.
    class Files : public ZipStream::Reader {
    public:
        Files(std::vector<std::filesystem::path> paths, std::string index);
        std::size_t Read(std::size_t index, char* into, std::size_t most) override;
        void Done(std::size_t index) override;
        const std::string& Failure() const { return failure_; }

    private:
        std::vector<std::filesystem::path> paths_;
        std::string index_;
        std::size_t indexGiven_ = 0;
        std::optional<std::size_t> open_;  // the entry whose file is open
        std::ifstream file_;
        std::string failure_;
    };

    // A term's entries and the file open: let go on the worker, where
    // freeing them and closing the file hold no one.
    struct Made {
        ZipStream zip;
        Files files;
    };
    std::shared_ptr<Made> made_;
    boost::asio::any_io_executor loop_;
    boost::asio::any_io_executor worker_;
    std::function<void(const std::string&)> cut_;
    std::shared_ptr<void> held_;
    std::string piece_;
};

// A file sent a piece at a time, opened (by the answer's maker) and each
// piece read on `worker`.
class FileSource : public BodySource {
public:
    FileSource(std::filesystem::path path, boost::asio::any_io_executor loop,
               boost::asio::any_io_executor worker);
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    std::uint64_t Size() const override { return size_; }
    boost::asio::awaitable<std::string_view> Next(std::size_t most) override;

private:
    std::filesystem::path path_;
    boost::asio::any_io_executor loop_;
    boost::asio::any_io_executor worker_;
    std::ifstream file_;
    std::uint64_t size_ = 0;
    std::string piece_;
};
