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
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "class-server/core/multipart.h"
#include "class-server/core/reports.h"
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
};

// Why a hand-in of a report was refused.
enum class ReportRefusal { None, TooLarge, BadType, TooManyFiles, NoFile, WriteFailed, Malformed, QuotaFull };

// The reports' folder beside the set, made readable by its owner only;
// temporary files left by a stop (or a kill) and files that no report
// names (a kill between the rename and the commit) are removed.
std::filesystem::path ReportsFolder(const std::filesystem::path& set);
// Its name alone, for the tools that only read it.
std::filesystem::path ReportsFolderOf(const std::filesystem::path& set);
void CleanReportsFolder(const std::filesystem::path& folder, const std::vector<std::string>& kept);

// The set's room for reports, shared by the uploads under way: each takes
// its bytes as they come, so that uploads at once never pass it together.
// Taken on the file worker's threads, given back from any.
class ReportQuota {
public:
    // `used`: the bytes of the reports kept already.
    ReportQuota(std::int64_t total, std::int64_t used);
    // False, taking nothing, where `bytes` more would pass the total.
    bool Take(std::int64_t bytes);
    void GiveBack(std::int64_t bytes);

private:
    std::mutex mutex_;
    std::int64_t total_;
    std::int64_t taken_;
};

class ReportUpload : public BodySink,
                     public std::enable_shared_from_this<ReportUpload>,
                     private MultipartReader::Files {
public:
    // Its files' bytes are taken from `quota` as they come, and given back
    // unless the hand-in is committed; they are written, and checked, in
    // `turn` (its student's).
    ReportUpload(std::filesystem::path folder, const ReportRules& rules, const std::string& boundary,
                 std::shared_ptr<ReportQuota> quota, boost::asio::any_io_executor loop, FileTurn turn);
    ~ReportUpload() override;
    ReportUpload(const ReportUpload&) = delete;
    ReportUpload& operator=(const ReportUpload&) = delete;

    // The piece joins the bytes to write: at once where none are being
    // written, else with those that come meanwhile, in one batch after them;
    // it waits only while a whole batch is waiting.
    boost::asio::awaitable<bool> Take(std::string_view piece) override;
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
    void Committed() { reserved_ = 0; }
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
    void BatchWritten(bool fed, std::exception_ptr failure);
    boost::asio::awaitable<void> Written();
    std::optional<ReportType> TypeOf(const std::filesystem::path& path) const;

    std::filesystem::path folder_;
    ReportRules rules_;
    std::shared_ptr<ReportQuota> quota_;
    std::int64_t reserved_ = 0;  // taken from the quota by this upload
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
// Writes the zip into `zip` from the files in `folder`, and a reports.csv
// index: each file stored as it is (the files are on the disk, never held
// in memory). Throws std::runtime_error where it cannot.
void WriteReportsZip(const std::filesystem::path& folder, const std::vector<ReportEntry>& entries,
                     const std::filesystem::path& zip);
// The same folders and index as the zip's, copied into `out`, which does
// not exist yet: made beside it, on the disk, and renamed once whole.
// Throws std::runtime_error where it cannot, leaving no `out`.
void WriteReportFolders(const std::filesystem::path& folder, const std::vector<ReportEntry>& entries,
                        const std::filesystem::path& out);

// A file sent a piece at a time, each read on `worker`; a temporary one is
// removed once the answer is done with it.
class FileSource : public BodySource {
public:
    FileSource(std::filesystem::path path, bool temporary, boost::asio::any_io_executor loop,
               boost::asio::any_io_executor worker);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    std::uint64_t Size() const override { return size_; }
    boost::asio::awaitable<std::string_view> Next(std::size_t most) override;

private:
    std::filesystem::path path_;
    bool temporary_;
    boost::asio::any_io_executor loop_;
    boost::asio::any_io_executor worker_;
    std::ifstream file_;
    std::uint64_t size_ = 0;
    std::string piece_;
};
