#include "reports.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

#include "class-server/core/pages.h"
#include "class-set/core/class_set.h"
#include "class-set/core/csv.h"
#include "class-set/core/grade_table.h"
#include "class-set/core/text.h"
#include "off_loop.h"
#include "tokens.h"

namespace fs = std::filesystem;
namespace net = boost::asio;

namespace {

constexpr std::string_view TEMPORARY_PREFIX = ".part-";
// An upload's bytes that come while its last are being written wait for
// the next turn together, up to so many: fewer turns, and fewer trips to
// the worker and back, the faster they come.
constexpr std::size_t BATCH_BYTES = std::size_t{128} * 1024;
constexpr std::size_t FED_BYTES = std::size_t{64} * 1024;
constexpr std::string_view ODT_TYPE = "application/vnd.oasis.opendocument.text";
constexpr std::size_t ODT_TYPE_BYTES = 64;
// A text holds no controls but tab, line breaks and form feed.
constexpr std::string_view TEXT_CONTROLS = "\t\n\r\f";

// The bytes of the UTF-8 character that `lead` starts, by its lead alone.
std::size_t LengthOf(unsigned char lead)
{
    return lead >= 0xF0U ? 4 : lead >= 0xE0U ? 3 : lead >= 0xC0U ? 2 : 1;
}

// The last UTF-8 character of `bytes` whose bytes are not all there: where it starts.
std::size_t UnfinishedFrom(std::string_view bytes)
{
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0U) != 0x80U) {
            return LengthOf(c) > back ? bytes.size() - back : bytes.size();
        }
    }
    return bytes.size();
}

bool HasControls(std::string_view bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20U && TEXT_CONTROLS.find(c) == std::string_view::npos) || byte == 0x7FU;
    });
}

// Eight bytes of printable ASCII: none over 0x7E, none under 0x20.
bool PlainAscii(const char* eight)
{
    constexpr std::uint64_t HIGH = 0x8080808080808080U;
    constexpr std::uint64_t ONES = 0x0101010101010101U;
    std::uint64_t word = 0;
    std::memcpy(&word, eight, sizeof word);
    const std::uint64_t del = word ^ (ONES * 0x7FU);
    return ((word | ((word - ONES * 0x20U) & ~word) | ((del - ONES) & ~del)) & HIGH) == 0;
}

// Whole UTF-8 characters with no controls but TEXT_CONTROLS: printable
// ASCII eight bytes at a time, as most of a text is.
bool IsText(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        if (i + 8 <= bytes.size() && PlainAscii(bytes.data() + i)) {
            i += 8;
            continue;
        }
        const std::size_t length = LengthOf(static_cast<unsigned char>(bytes[i]));
        const std::string_view character = bytes.substr(i, length);
        if (!IsUtf8(character) || HasControls(character)) {
            return false;
        }
        i += length;
    }
    return true;
}

// A zip's entry read whole, where it is small.
std::string EntryOf(zip_t* archive, const char* name, std::size_t most)
{
    zip_file_t* entry = zip_fopen(archive, name, 0);
    if (entry == nullptr) {
        return {};
    }
    std::string bytes(most, '\0');
    const zip_int64_t read = zip_fread(entry, bytes.data(), most);
    zip_fclose(entry);
    bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return bytes;
}

}  // namespace

fs::path ReportsFolderOf(const fs::path& set)
{
    fs::path folder = set;
    folder += ".reports";
    return folder;
}

fs::path ReportsFolder(const fs::path& set)
{
    const fs::path folder = ReportsFolderOf(set);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    return folder;
}

void CleanReportsFolder(const fs::path& folder, const std::vector<std::string>& kept)
{
    const std::set<std::string> named(kept.begin(), kept.end());
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (!named.contains(entry.path().filename().string())) {
            fs::remove(entry.path(), ignored);
        }
    }
}

ReportQuota::ReportQuota(std::int64_t total, std::int64_t used)
    : total_(total)
    , taken_(used)
{
}

bool ReportQuota::Take(std::int64_t bytes)
{
    const std::scoped_lock lock(mutex_);
    if (bytes > total_ - taken_) {
        return false;
    }
    taken_ += bytes;
    return true;
}

void ReportQuota::GiveBack(std::int64_t bytes)
{
    const std::scoped_lock lock(mutex_);
    taken_ -= bytes;
}

ReportUpload::ReportUpload(fs::path folder, const ReportRules& rules, const std::string& boundary,
                           std::shared_ptr<ReportQuota> quota, net::any_io_executor loop, FileTurn turn)
    : folder_(std::move(folder))
    , rules_(rules)
    , quota_(std::move(quota))
    , loop_(std::move(loop))
    , turn_(std::move(turn))
    , reader_(boundary, {rules.files + 4, 1024, MAX_REPORT_TEXT_BYTES, rules.fileBytes})
{
}

// What is not kept goes: a refused hand-in, a cut one, a stop.
ReportUpload::~ReportUpload()
{
    Drop();
}

void ReportUpload::Drop()
{
    file_.close();
    std::error_code ignored;
    for (const Taken& taken : taken_) {
        fs::remove(taken.temporary, ignored);
    }
    taken_.clear();
    quota_->GiveBack(reserved_);
    reserved_ = 0;
}

net::awaitable<bool> ReportUpload::Take(std::string_view piece)
{
    while (writing_ && gathered_.size() + piece.size() > BATCH_BYTES) {
        co_await Written();
    }
    gathered_ += piece;
    WriteGathered();
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    co_return !refused_;
}

net::awaitable<void> ReportUpload::Finish()
{
    while (writing_) {
        co_await Written();
    }
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    co_return;
}

void ReportUpload::WriteGathered()
{
    if (writing_ || refused_ || failure_ || gathered_.empty()) {
        return;
    }
    batch_.swap(gathered_);
    gathered_.clear();
    writing_ = true;
    PostTo(turn_, [self = shared_from_this()] {
        bool fed = false;
        std::exception_ptr failure;
        try {
            // A slice at a time: the reader holds what it is given.
            const std::string_view batch = self->batch_;
            fed = true;
            for (std::size_t at = 0; fed && at < batch.size(); at += FED_BYTES) {
                fed = self->reader_.Feed(batch.substr(at, FED_BYTES), *self);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        const net::any_io_executor loop = self->loop_;
        net::post(loop, [self, fed, failure] { self->BatchWritten(fed, failure); });
    });
}

void ReportUpload::BatchWritten(bool fed, std::exception_ptr failure)
{
    writing_ = false;
    refused_ = refused_ || !fed;
    failure_ = failure_ ? failure_ : std::move(failure);
    if (written_) {
        written_->Raise();
        written_.reset();
    }
    WriteGathered();
}

net::awaitable<void> ReportUpload::Written()
{
    if (!written_) {
        written_ = std::make_shared<Signal>(loop_);
    }
    const std::shared_ptr<Signal> written = written_;
    co_await written->Wait();
    co_return;
}

ReportRefusal ReportUpload::Refusal(bool tooLarge) const
{
    if (tooLarge || reader_.Error() == MultipartError::FileTooLarge) {
        return ReportRefusal::TooLarge;
    }
    if (refusal_ != ReportRefusal::None) {
        return refusal_;
    }
    if (reader_.Error() == MultipartError::TooManyParts) {
        return ReportRefusal::TooManyFiles;
    }
    if (reader_.Error() != MultipartError::None || !reader_.Done()) {
        return ReportRefusal::Malformed;
    }
    return taken_.empty() ? ReportRefusal::NoFile : ReportRefusal::None;
}

// Refused: nothing written is kept, at once rather than when the
// connection ends.
bool ReportUpload::Fail(ReportRefusal refusal)
{
    refusal_ = refusal;
    Drop();
    return false;
}

bool ReportUpload::Open(const std::string& /*field*/, const std::string& fileName)
{
    skipping_ = fileName.empty();
    if (skipping_) {
        return true;
    }
    if (taken_.size() >= rules_.files) {
        return Fail(ReportRefusal::TooManyFiles);
    }
    Taken taken;
    taken.temporary = folder_ / (std::string(TEMPORARY_PREFIX) + RandomToken(16));
    taken.file.name = ReportFileName(fileName);
    file_.open(taken.temporary, std::ios::binary | std::ios::trunc);
    taken_.push_back(std::move(taken));
    if (!file_) {
        return Fail(ReportRefusal::WriteFailed);
    }
    fs::permissions(taken_.back().temporary, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    first_.clear();
    partial_.clear();
    text_ = true;
    bytes_ = 0;
    return true;
}

bool ReportUpload::Write(std::string_view bytes)
{
    if (skipping_) {
        return true;
    }
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (!quota_->Take(size)) {
        return Fail(ReportRefusal::QuotaFull);
    }
    reserved_ += size;
    bytes_ += size;
    const bool typed = first_.size() == SIGNATURE_BYTES;
    first_ += bytes.substr(0, SIGNATURE_BYTES - std::min(first_.size(), SIGNATURE_BYTES));
    // A file that its first bytes type is no text: it is not read for it.
    text_ = text_ && (typed || first_.size() < SIGNATURE_BYTES || SignatureOf(first_) == Signature::None) &&
        TextGoesOn(bytes);
    file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file_.good() || Fail(ReportRefusal::WriteFailed);
}

// Whether the file is text still with `bytes` after the bytes before, the
// last character of which may be unfinished (partial_): read where they
// are, never copied.
bool ReportUpload::TextGoesOn(std::string_view bytes)
{
    if (!partial_.empty()) {
        const std::size_t length = LengthOf(static_cast<unsigned char>(partial_.front()));
        const std::size_t more = std::min(length - partial_.size(), bytes.size());
        partial_ += bytes.substr(0, more);
        bytes.remove_prefix(more);
        if (partial_.size() < length) {
            return true;
        }
        if (!IsUtf8(partial_)) {
            return false;
        }
        partial_.clear();
    }
    const std::size_t cut = UnfinishedFrom(bytes);
    partial_ = bytes.substr(cut);
    return IsText(bytes.substr(0, cut));
}

std::optional<ReportType> ReportUpload::TypeOf(const fs::path& path) const
{
    switch (SignatureOf(first_)) {
    case Signature::Pdf:
        return ReportType::Pdf;
    case Signature::Png:
        return ReportType::Png;
    case Signature::Jpeg:
        return ReportType::Jpeg;
    case Signature::Zip: {
        int error = 0;
        zip_t* archive = zip_open(PathText(path).c_str(), ZIP_RDONLY, &error);
        if (archive == nullptr) {
            return std::nullopt;
        }
        std::optional<ReportType> type;
        if (EntryOf(archive, "mimetype", ODT_TYPE_BYTES) == ODT_TYPE) {
            type = ReportType::Odt;
        } else if (zip_name_locate(archive, "[Content_Types].xml", 0) >= 0 &&
                   zip_name_locate(archive, "word/document.xml", 0) >= 0) {
            type = ReportType::Docx;
        }
        zip_discard(archive);
        return type;
    }
    case Signature::None:
        break;
    }
    if (text_ && partial_.empty() && bytes_ > 0) {
        return ReportType::Text;
    }
    return std::nullopt;
}

bool ReportUpload::Close()
{
    if (skipping_) {
        return true;
    }
    file_.flush();
    const bool written = file_.good();
    file_.close();
    Taken& taken = taken_.back();
    if (!written || !SyncFile(taken.temporary)) {
        return Fail(ReportRefusal::WriteFailed);
    }
    const std::optional<ReportType> type = TypeOf(taken.temporary);
    if (!type || std::find(rules_.types.begin(), rules_.types.end(), *type) == rules_.types.end()) {
        return Fail(ReportRefusal::BadType);
    }
    taken.file.bytes = bytes_;
    taken.file.type = ReportTypeName(*type);
    return true;
}

std::vector<StoredReportFile> ReportUpload::Keep()
{
    std::vector<StoredReportFile> kept;
    for (Taken& taken : taken_) {
        taken.file.stored = RandomToken(16);
        fs::rename(taken.temporary, folder_ / taken.file.stored);
        taken.temporary = folder_ / taken.file.stored;
        kept.push_back(taken.file);
    }
#ifndef _WIN32
    // The renames on the disk before the commit names the files (NTFS
    // journals a rename itself).
    if (!SyncFile(folder_)) {
        throw std::runtime_error("cannot sync " + PathText(folder_));
    }
#endif
    taken_.clear();
    return kept;
}

std::string ReportFolderName(const std::string& number, const std::string& student)
{
    std::string name = number + (student.empty() ? std::string() : " " + student);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; }, '_');
    return ReportFileName(name);
}

namespace {

constexpr const char* REPORTS_INDEX = "reports.csv";
constexpr const char* INDEX_HEAD = "number,student,handed_in,late,status,comment,file,bytes,type,path\r\n";

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

std::string IndexLine(const ReportEntry& entry, const std::string& path)
{
    static constexpr std::array<const char*, 3> STATUS = {"handed in", "accepted", "returned"};
    const Report& report = entry.row.report;
    const ReportFile& file = entry.row.file;
    const std::vector<std::string> fields = {entry.row.number,
                                             entry.student,
                                             FormatSeconds(report.at),
                                             report.late ? "late" : "",
                                             STATUS.at(static_cast<std::size_t>(report.status)),
                                             report.comment,
                                             file.name,
                                             std::to_string(file.bytes),
                                             file.type,
                                             path};
    std::string line;
    for (const std::string& field : fields) {
        line += (line.empty() ? "" : ",") + CsvField(field);
    }
    return line + "\r\n";
}

// The folder of an entry in the zip, ending in "/".
std::string BaseOf(const ReportEntry& entry)
{
    return entry.folder + "/" + (entry.subfolder.empty() ? std::string() : entry.subfolder + "/");
}

// The path of an entry in the zip, another where it is taken already: by
// a file of the same name, in any case (Windows and macOS tell no case), or
// by a folder ("прежние" handed in beside earlier hand-ins), which would
// make the zip unpack short and the offline folders fail to be written.
std::string PathOf(const ReportEntry& entry, std::set<std::string>& taken)
{
    const std::string base = BaseOf(entry);
    std::string path = base + entry.row.file.name;
    for (int n = 2; !taken.insert(FoldCase(path)).second; ++n) {
        path = base + std::to_string(n) + " " + entry.row.file.name;
    }
    return path;
}

[[noreturn]] void ZipFailed(zip_t* archive, const fs::path& zip)
{
    throw std::runtime_error(PathText(zip) + ": " + zip_strerror(archive));
}

}  // namespace

namespace {

// Where each entry goes, and the index that lists them.
struct ReportLayout {
    std::vector<std::string> paths;
    std::string index = INDEX_HEAD;
};

ReportLayout LayOut(const std::vector<ReportEntry>& entries)
{
    ReportLayout layout;
    std::set<std::string> taken = {REPORTS_INDEX};
    for (const ReportEntry& entry : entries) {
        const std::string base = BaseOf(entry);
        for (std::size_t slash = base.find('/'); slash != std::string::npos;
             slash = base.find('/', slash + 1)) {
            taken.insert(FoldCase(base.substr(0, slash)));
        }
    }
    for (const ReportEntry& entry : entries) {
        layout.paths.push_back(PathOf(entry, taken));
        layout.index += IndexLine(entry, layout.paths.back());
    }
    return layout;
}

}  // namespace

std::vector<ReportEntry> ReportEntriesOf(std::vector<ReportFileRow> rows, const StudentIndex& index)
{
    std::vector<ReportEntry> entries;
    std::int64_t current = 0;
    for (ReportFileRow& row : rows) {
        const KeyRow* student = index.Find(row.number);
        const std::string name = student == nullptr ? std::string() : student->variant.student;
        if (entries.empty() || entries.back().row.number != row.number) {
            current = row.report.id;
        }
        std::string subfolder = row.report.id == current
            ? std::string()
            : Say(GRADE_FILES_LANGUAGE, ServerText::ReportsEarlierFolder) + "/" +
                FormatSeconds(row.report.at);
        std::replace(subfolder.begin(), subfolder.end(), ':', '-');
        entries.push_back({ReportFolderName(row.number, name), std::move(subfolder), name, std::move(row)});
    }
    return entries;
}

void WriteReportFolders(const fs::path& folder, const std::vector<ReportEntry>& entries, const fs::path& out)
{
    std::error_code error;
    if (fs::exists(out, error)) {
        throw std::runtime_error(PathText(out) + ": exists already");
    }
    const ReportLayout layout = LayOut(entries);
    fs::path part = out;
    part += std::string(TEMPORARY_PREFIX) + RandomToken(8);
    try {
        fs::create_directories(part);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const fs::path to = part / PathFromText(layout.paths[i]);
            fs::create_directories(to.parent_path());
            fs::copy_file(folder / entries[i].row.stored, to);
        }
        WriteWholeFile(part / REPORTS_INDEX, layout.index);
#ifndef _WIN32
        // Every file and folder on the disk before the rename shows them.
        const fs::recursive_directory_iterator all(part);
        const auto unsynced =
            std::find_if(fs::begin(all), fs::end(all),
                         [](const fs::directory_entry& entry) { return !SyncFile(entry.path()); });
        if (unsynced != fs::end(all) || !SyncFile(part)) {
            throw std::runtime_error("cannot sync " + PathText(part));
        }
#endif
        fs::rename(part, out);
    } catch (const fs::filesystem_error& failed) {
        fs::remove_all(part, error);
        throw std::runtime_error(PathText(failed.path1()) + ": " + failed.code().message());
    } catch (...) {
        fs::remove_all(part, error);
        throw;
    }
}

void WriteReportsZip(const fs::path& folder, const std::vector<ReportEntry>& entries, const fs::path& zip)
{
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(PathText(zip).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        throw std::runtime_error(PathText(zip) + ": cannot be made");
    }
    const ReportLayout layout = LayOut(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ReportEntry& entry = entries[i];
        const std::string& path = layout.paths[i];
        zip_source_t* source =
            zip_source_file(archive.get(), PathText(folder / entry.row.stored).c_str(), 0, -1);
        const zip_int64_t added =
            source == nullptr ? -1 : zip_file_add(archive.get(), path.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (added < 0) {
            zip_source_free(source);
            ZipFailed(archive.get(), zip);
        }
        // Documents and pictures are compressed already.
        zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(added), ZIP_CM_STORE, 0);
    }
    zip_source_t* source = zip_source_buffer(archive.get(), layout.index.data(), layout.index.size(), 0);
    if (source == nullptr || zip_file_add(archive.get(), REPORTS_INDEX, source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        ZipFailed(archive.get(), zip);
    }
    if (zip_close(archive.get()) != 0) {
        ZipFailed(archive.get(), zip);
    }
    (void)archive.release();
}

FileSource::FileSource(fs::path path, bool temporary, net::any_io_executor loop, net::any_io_executor worker)
    : path_(std::move(path))
    , temporary_(temporary)
    , loop_(std::move(loop))
    , worker_(std::move(worker))
    , file_(path_, std::ios::binary)
{
    if (!file_) {
        throw std::runtime_error(PathText(path_) + ": cannot be read");
    }
    size_ = fs::file_size(path_);
}

FileSource::~FileSource()
{
    file_.close();
    if (temporary_) {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
}

net::awaitable<std::string_view> FileSource::Next(std::size_t most)
{
    auto read = [this, most] {
        piece_.resize(most);
        file_.read(piece_.data(), static_cast<std::streamsize>(most));
        piece_.resize(static_cast<std::size_t>(std::max<std::streamsize>(file_.gcount(), 0)));
        return true;
    };
    co_await OffLoop(loop_, worker_, read);
    co_return std::string_view(piece_);
}
