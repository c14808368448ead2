/*
 * Takes in the files of a hand-in as a multipart body arrives, checks what they are, keeps them
 * under random names, and later gives them out as folders or a zip. An upload lives on two sides:
 * the loop gathers bytes and hands them over in batches, and the file turn feeds them to the
 * reader, which calls Open, Write and Close. Take comes first, then Finish, then Keep for what
 * stays or Cut for what goes. Quotas and counts of unfinished uploads are shared between uploads
 * under mutexes. For output, rows become entries, and one layout names the paths for both folders
 * and zip.
 */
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
#include "set_files.h"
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
// More than the 39 bytes of ODT_TYPE, so that a longer type that merely begins with it is read
// further and compares unequal.
constexpr std::size_t ODT_TYPE_BYTES = 64;
// A text holds no controls but tab, line breaks and form feed.
constexpr std::string_view TEXT_CONTROLS = "\t\n\r\f";

// The bytes of the UTF-8 character that `lead` starts, by its lead alone.
std::size_t LengthOf(unsigned char lead)
{
    // A stray continuation byte, such as 0xA9, counts as one byte long here; it is IsUtf8 that
    // then turns it down.
    return lead >= 0xF0U ? 4 : lead >= 0xE0U ? 3 : lead >= 0xC0U ? 2 : 1;
}

// The last UTF-8 character of `bytes` whose bytes are not all there: where it starts.
std::size_t UnfinishedFrom(std::string_view bytes)
{
    // Looks back over at most three bytes for one that is no continuation. For "a" E2 82, 82 is
    // passed over and E2 is found two bytes back; it needs three, so the answer is 1, where E2
    // stands. Three continuation bytes in a row end a four-byte character or are broken, and are
    // left to IsText to judge.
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
        // Made unsigned first: where char is signed, a UTF-8 byte over 0x7F would be negative and
        // pass for a control.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20U && TEXT_CONTROLS.find(c) == std::string_view::npos) || byte == 0x7FU;
    });
}

// Eight bytes of printable ASCII: none over 0x7E, none under 0x20.
bool PlainAscii(const char* eight)
{
    constexpr std::uint64_t HIGH = 0x8080808080808080U;
    constexpr std::uint64_t ONES = 0x0101010101010101U;
    // Copied rather than read through a cast pointer, since the eight bytes may lie at any
    // alignment. Their order in the word does not matter, as all are tested alike.
    std::uint64_t word = 0;
    std::memcpy(&word, eight, sizeof word);
    // A byte of 0x7F becomes zero here, and subtracting one from zero sets its high bit. In the
    // same way subtracting 0x20 sets the high bit of a byte under 0x20. A borrow can mark the byte
    // above by mistake, but only where a lower byte was already marked, so the answer for the
    // whole word stays right.
    const std::uint64_t del = word ^ (ONES * 0x7FU);
    return ((word | ((word - ONES * 0x20U) & ~word) | ((del - ONES) & ~del)) & HIGH) == 0;
}

// Whole UTF-8 characters with no controls but TEXT_CONTROLS: printable
// ASCII eight bytes at a time, as most of a text is.
bool IsText(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        // A tab or a line break fails this test too: the characters are then taken singly until
        // eight plain bytes follow again.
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

// A zip's entry read whole, where it is small: at most `most` bytes and
// one more, to tell a larger one.
std::string EntryOf(zip_t* archive, const char* name, std::size_t most)
{
    // An entry that is missing, unreadable or empty comes back as an empty string, so callers
    // cannot tell these apart.
    zip_file_t* entry = zip_fopen(archive, name, 0);
    if (entry == nullptr) {
        return {};
    }
    std::string bytes(most + 1, '\0');
    const zip_int64_t read = zip_fread(entry, bytes.data(), bytes.size());
    zip_fclose(entry);
    bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return bytes;
}

// The last bytes of a file, where a zip says how large its directory is.
std::string TailOf(const fs::path& path)
{
    // Opened at its end, so that tellg gives the size. A file shorter than the tail is read from
    // 0; one that does not open gives -1, no bytes to read and an empty string.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::streamoff>(file.tellg());
    const std::streamoff from =
        std::max<std::streamoff>(0, size - static_cast<std::streamoff>(ZIP_TAIL_BYTES));
    std::string tail(static_cast<std::size_t>(std::max<std::streamoff>(0, size - from)), '\0');
    file.seekg(from);
    file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    return file ? tail : std::string();
}

// A DOCX or an ODT, told by its parts, or why it is neither: every entry's
// name is looked at, but only two small ones are read.
ReportTypeFound DocumentOf(const fs::path& path)
{
    // Before the archive is opened, because libzip reads the whole directory on opening: one of
    // unbounded size is refused while only the tail has been read.
    if (!ZipDirectoryIsBounded(TailOf(path))) {
        return {std::nullopt, ReportRefusal::Unchecked};
    }
    int error = 0;
    // Discarded, not closed, on every way out of the function: nothing is to be written back to
    // the upload.
    const std::unique_ptr<zip_t, void (*)(zip_t*)> archive(
        zip_open(PathText(path).c_str(), ZIP_RDONLY, &error), [](zip_t* opened) { zip_discard(opened); });
    if (!archive) {
        return {};
    }
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    // The macro check goes over the names before any type is settled, so an ODT with such a part
    // is refused as well as a DOCX.
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (name != nullptr && IsMacroPart(name)) {
            return {std::nullopt, ReportRefusal::Macros};
        }
    }
    if (EntryOf(archive.get(), "mimetype", ODT_TYPE_BYTES) == ODT_TYPE) {
        return {ReportType::Odt};
    }
    // Both parts are needed for a DOCX; another zip, such as a plain archive of files, ends here
    // with no type.
    if (zip_name_locate(archive.get(), "[Content_Types].xml", 0) < 0 ||
        zip_name_locate(archive.get(), "word/document.xml", 0) < 0) {
        return {};
    }
    const std::string types = EntryOf(archive.get(), "[Content_Types].xml", MAX_CONTENT_TYPES_BYTES);
    // EntryOf returns one byte over the limit for a larger entry. Its rest has not been seen, so
    // it cannot be said to name no macros.
    if (types.size() > MAX_CONTENT_TYPES_BYTES) {
        return {std::nullopt, ReportRefusal::Unchecked};
    }
    if (NamesMacros(types)) {
        return {std::nullopt, ReportRefusal::Macros};
    }
    return {ReportType::Docx};
}

// `path`'s name with `suffix` after it, beside it.
fs::path NamedBeside(const fs::path& path, std::string_view suffix)
{
    // Appended to the name itself, with no separator: "a/set" and ".reports" give "a/set.reports",
    // not a folder inside "a/set".
    fs::path named = path;
    named += std::string(suffix);
    return named;
}

// Moved whole: renamed, or where the folders are on two disks copied,
// on the disk, and then removed.
void MoveWhole(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    if (!error) {
        return;
    }
    // The copy grows under another name in the target's own folder, so the last rename stays on
    // one disk and `to` never shows half a file. The source is removed last: if a step before
    // throws, it is still there.
    const fs::path part = NamedBeside(to, std::string(TEMPORARY_PREFIX).substr(1));
    fs::copy_file(from, part, fs::copy_options::overwrite_existing);
    fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    SyncFile(part);
    fs::rename(part, to);
    fs::remove(from);
}

}  // namespace

fs::path ReportsFolderOf(const fs::path& set, const fs::path& db)
{
    // A set's own database keeps its reports beside the set; another database has a folder named
    // for itself, so two databases over one set need not share files.
    if (IsSetsOwnDatabase(set, db)) {
        return NamedBeside(set, ".reports");
    }
    return NamedForDatabase(db, "reports");
}

fs::path ReportsFolder(const fs::path& set, const fs::path& db)
{
    const fs::path folder = ReportsFolderOf(set, db);
    fs::create_directories(folder);
    // Set on every call, so a folder that existed already with wider permissions is narrowed to
    // its owner too.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    return folder;
}

// Removes what uploads cut short have left, then brings over the files named in `kept` from the
// folder beside the set. It must run while no upload is writing to `folder`, since a temporary
// file in use bears the same prefix.
void CleanReportsFolder(const fs::path& set, const fs::path& folder, const std::vector<std::string>& kept)
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().starts_with(TEMPORARY_PREFIX)) {
            fs::remove(entry.path(), ignored);
        }
    }
    const fs::path earlier = NamedBeside(set, ".reports");
    // The folder beside the set may be this very one, and then there is nothing to bring over.
    if (fs::equivalent(earlier, folder, ignored)) {
        return;
    }
    for (const std::string& name : kept) {
        // A file already in the new folder is left alone, so that running this again after a
        // broken move goes on with the rest.
        if (fs::is_regular_file(earlier / name, ignored) && !fs::exists(folder / name, ignored)) {
            MoveWhole(earlier / name, folder / name);
        }
    }
}

ReportQuota::ReportQuota(std::int64_t total, std::int64_t share,
                         const std::map<std::string, std::int64_t>& used)
    : total_(total)
    , share_(share)
    , held_(used)
{
    // From here on taken_ is the sum of held_: Take and GiveBack change both under one lock. The
    // sum may start above the total, if the limit was lowered; Take then refuses any bytes until
    // enough is given back.
    for (const auto& [number, bytes] : used) {
        taken_ += bytes;
    }
}

ReportRefusal ReportQuota::Take(const std::string& number, std::int64_t bytes)
{
    const std::scoped_lock lock(mutex_);
    const auto held = held_.find(number);
    const std::int64_t own = held == held_.end() ? 0 : held->second;
    // Compared with what is left rather than by adding up, so a large `bytes` cannot overflow.
    // With a share of 100 and 80 held, 30 is over the 20 left and refused. The share goes before
    // the total, so a student with both full is told of the share. A refusal changes no count.
    if (bytes > share_ - own) {
        return ReportRefusal::ShareFull;
    }
    if (bytes > total_ - taken_) {
        return ReportRefusal::QuotaFull;
    }
    taken_ += bytes;
    held_[number] = own + bytes;
    return ReportRefusal::None;
}

void ReportQuota::GiveBack(const std::string& number, std::int64_t bytes)
{
    const std::scoped_lock lock(mutex_);
    const auto held = held_.find(number);
    if (held == held_.end() || bytes <= 0) {
        return;
    }
    // No more is given back than the number holds, which keeps both counts from going under zero;
    // an entry that reaches zero is erased.
    const std::int64_t given = std::min(bytes, held->second);
    taken_ -= given;
    held->second -= given;
    if (held->second <= 0) {
        held_.erase(held);
    }
}

std::int64_t ReportQuota::HeldBy(const std::string& number)
{
    const std::scoped_lock lock(mutex_);
    const auto held = held_.find(number);
    return held == held_.end() ? 0 : held->second;
}

// The share of one student: the one asked for, or else the total divided among the students, but
// no less than the floor. With a total of 1000, 20 students and a floor of 120, the division gives
// 50 and the share is 120. Such shares add up to 2400, so ReportQuota checks the total as well. No
// students count as one, to avoid dividing by zero.
std::int64_t ReportShareOf(const ReportRules& rules, std::size_t students, std::optional<std::int64_t> asked)
{
    if (asked) {
        return std::min(*asked, rules.totalBytes);
    }
    const std::int64_t divided =
        rules.totalBytes / static_cast<std::int64_t>(std::max<std::size_t>(students, 1));
    const std::int64_t floor = static_cast<std::int64_t>(REPORT_SHARE_FLOOR_FILES * rules.fileBytes);
    return std::min(std::max(divided, floor), rules.totalBytes);
}

UnfinishedUploads::Held::Held(std::shared_ptr<UnfinishedUploads> of, std::string client, std::string student,
                              std::int64_t bytes)
    : of_(std::move(of))
    , client_(std::move(client))
    , student_(std::move(student))
    , bytes_(bytes)
{
}

// The bytes go back when the holder is destroyed, whichever way the upload ends. The shared
// pointer keeps the counts alive until then.
UnfinishedUploads::Held::~Held()
{
    of_->GiveBack(client_, student_, bytes_);
}

UnfinishedUploads::UnfinishedUploads(std::int64_t perClient, std::int64_t perStudent)
    : perClient_(perClient)
    , perStudent_(perStudent)
{
}

// Returns null, with nothing counted, if either the client or the student has too little left;
// both are checked before either count is raised. The object must be owned by a shared_ptr, as
// shared_from_this needs one.
std::unique_ptr<UnfinishedUploads::Held>
UnfinishedUploads::Take(const std::string& client, const std::string& student, std::int64_t bytes)
{
    {
        const std::scoped_lock lock(mutex_);
        const auto heldBy = [](const std::map<std::string, std::int64_t>& counts, const std::string& key) {
            const auto found = counts.find(key);
            return found == counts.end() ? std::int64_t{0} : found->second;
        };
        if (bytes > perClient_ - heldBy(byClient_, client) ||
            bytes > perStudent_ - heldBy(byStudent_, student)) {
            return nullptr;
        }
        byClient_[client] += bytes;
        byStudent_[student] += bytes;
    }
    return std::make_unique<Held>(shared_from_this(), client, student, bytes);
}

void UnfinishedUploads::GiveBack(const std::string& client, const std::string& student, std::int64_t bytes)
{
    const std::scoped_lock lock(mutex_);
    // Both maps are treated alike, and a key whose count falls to zero is erased, so the maps do
    // not grow with clients that have gone.
    for (auto [counts, key] : {std::pair{&byClient_, &client}, std::pair{&byStudent_, &student}}) {
        const auto found = counts->find(*key);
        if (found != counts->end() && (found->second -= bytes) <= 0) {
            counts->erase(found);
        }
    }
}

// `held` may be null, for an upload over the limit of unfinished ones: refusal_ then starts as
// Unfinished. That test reads the member, since the parameter has been moved from, so held_ has to
// be declared before refusal_.
ReportUpload::ReportUpload(fs::path folder, const ReportRules& rules, const std::string& boundary,
                           std::string number, std::shared_ptr<ReportQuota> quota,
                           std::unique_ptr<UnfinishedUploads::Held> held, net::any_io_executor loop,
                           FileTurn turn)
    : folder_(std::move(folder))
    , rules_(rules)
    , number_(std::move(number))
    , quota_(std::move(quota))
    , held_(std::move(held))
    , loop_(std::move(loop))
    , turn_(std::move(turn))
    , closing_("\r\n--" + boundary + "--")
    , reader_(boundary, {rules.files + 4, 1024, MAX_REPORT_TEXT_BYTES, rules.fileBytes})
    , refusal_(held_ ? ReportRefusal::None : ReportRefusal::Unfinished)
{
}

// What is not kept goes: a refused hand-in, a cut one, a stop.
ReportUpload::~ReportUpload()
{
    Drop();
}

void ReportUpload::Drop()
{
    // Closed before the removal, as Windows does not remove an open file. Dropping twice does no
    // harm: the second time the list is empty and reserved_ is zero, which GiveBack ignores.
    file_.close();
    std::error_code ignored;
    for (const Taken& taken : taken_) {
        fs::remove(taken.temporary, ignored);
    }
    taken_.clear();
    quota_->GiveBack(number_, reserved_);
    reserved_ = 0;
    held_.reset();
}

// Runs on the loop and returns false once the upload is refused. The bytes behind `piece` must
// stay valid over the wait, since they are copied only after it.
net::awaitable<bool> ReportUpload::Take(std::string_view piece)
{
    // Holds the sender back while the worker is busy: with 100000 bytes gathered, a piece of 40000
    // would pass the 131072 of a batch and waits. Checked again after each wait, because
    // BatchWritten may have started another batch.
    while (writing_ && gathered_.size() + piece.size() > BATCH_BYTES) {
        co_await Written();
    }
    // Called for each piece, in order, as it also keeps the tail that the next call needs.
    const bool closing = MayClose(piece);
    gathered_ += piece;
    WriteGathered();
    // The body may be whole: the reader is waited for, so that Whole() says.
    if (closing) {
        co_await Finish();
    }
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    co_return !refused_;
}

// Whether `piece`, or it and the bytes before, holds the closing delimiter.
bool ReportUpload::MayClose(std::string_view piece)
{
    // The delimiter may be split between pieces. For boundary "x" it is seven bytes, CR LF
    // "--x--": if one piece ends in CR LF "--" and the next begins "x--", only the tail and the
    // new bytes together show it.
    std::string across = tail_;
    across += piece.substr(0, std::min(piece.size(), closing_.size()));
    const bool found =
        across.find(closing_) != std::string::npos || piece.find(closing_) != std::string_view::npos;
    tail_ += piece.substr(piece.size() - std::min(piece.size(), closing_.size()));
    // One byte less than the delimiter is kept, so a delimiter already found is not found again
    // with the next piece. Short pieces add up here until the tail is that long.
    tail_.erase(0, tail_.size() - std::min(tail_.size(), closing_.size() - 1));
    return found;
}

// Waits until no batch is under way. BatchWritten starts the next batch itself, so what was
// gathered is written too, unless the upload was refused or failed.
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
    // One batch at a time, so the reader gets the bytes in the order they came.
    if (writing_ || refused_ || failure_ || gathered_.empty()) {
        return;
    }
    // While writing_ is set, batch_ belongs to the worker and gathered_ to the loop, and so
    // neither needs a lock. Swapping keeps the memory of both for reuse.
    batch_.swap(gathered_);
    gathered_.clear();
    writing_ = true;
    // The task holds a reference to the upload, which therefore outlives the batch even if the
    // connection ends. The reader calls Open, Write and Close from here, so files and quota are
    // handled on this turn.
    PostTo(turn_, [self = shared_from_this()] {
        bool fed = false;
        bool whole = false;
        std::exception_ptr failure;
        try {
            // A slice at a time: the reader holds what it is given.
            const std::string_view batch = self->batch_;
            fed = true;
            for (std::size_t at = 0; fed && at < batch.size(); at += FED_BYTES) {
                fed = self->reader_.Feed(batch.substr(at, FED_BYTES), *self);
            }
            whole = self->reader_.Done();
        } catch (...) {
            failure = std::current_exception();
        }
        const net::any_io_executor loop = self->loop_;
        // The outcome goes back by value: the flags it sets are read on the loop and may be
        // changed only there.
        net::post(loop, [self, fed, whole, failure] { self->BatchWritten(fed, whole, failure); });
    });
}

void ReportUpload::BatchWritten(bool fed, bool whole, std::exception_ptr failure)
{
    writing_ = false;
    // A refusal stays for good and the first failure is the one kept, while whole_ follows the
    // latest batch.
    refused_ = refused_ || !fed;
    whole_ = whole;
    failure_ = failure_ ? failure_ : std::move(failure);
    if (written_) {
        written_->Raise();
        // Let go before the next batch starts, so that whoever waits for that one gets a new
        // signal and not this raised one.
        written_.reset();
    }
    WriteGathered();
}

net::awaitable<void> ReportUpload::Written()
{
    // To be called only while writing_ is set, or no batch would raise the signal. Several waiters
    // share one, and the local copy keeps it alive after BatchWritten resets the member.
    if (!written_) {
        written_ = std::make_shared<Signal>(loop_);
    }
    const std::shared_ptr<Signal> written = written_;
    co_await written->Wait();
    co_return;
}

// Nothing more is written; what was goes once the batch under way is done.
net::awaitable<void> ReportUpload::Cut()
{
    // Set before the wait, or BatchWritten would start another batch from what is gathered.
    refused_ = true;
    while (writing_) {
        co_await Written();
    }
    // Dropped on the file turn, since closing and removing files is disk work that would hold up
    // the loop.
    auto drop = [self = shared_from_this()] {
        self->Drop();
        return true;
    };
    co_await OffLoop(loop_, turn_, drop);
}

// Reads the reader and the list of files, which a batch changes, so it is for when none is under
// way: after Finish or Cut. A reason recorded by Fail goes before the reader's other errors, and a
// body that ended before its closing delimiter is Malformed.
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
    // Open, Write and Close return this false straight to the reader, which ends the feeding. Drop
    // has emptied taken_, so a caller must not touch its file after this.
    refusal_ = refusal;
    Drop();
    return false;
}

bool ReportUpload::Open(const std::string& /*field*/, const std::string& fileName)
{
    // A part without a file name is an ordinary form field, or a file input left empty: its bytes
    // are passed over, and it counts neither as a file nor toward the quota.
    skipping_ = fileName.empty();
    if (skipping_) {
        return true;
    }
    if (taken_.size() >= rules_.files) {
        return Fail(ReportRefusal::TooManyFiles);
    }
    Taken taken;
    taken.temporary = folder_ / (std::string(TEMPORARY_PREFIX) + RandomToken(16));
    taken.file.name = fileName;  // as sent, until its type is known
    file_.open(taken.temporary, std::ios::binary | std::ios::trunc);
    // Listed before the opening is checked, so that Drop also removes a file that was created but
    // failed.
    taken_.push_back(std::move(taken));
    if (!file_) {
        return Fail(ReportRefusal::WriteFailed);
    }
    fs::permissions(taken_.back().temporary, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    // What is known of the contents starts anew with each file; reserved_ does not, since it
    // covers the whole upload.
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
    // Counted before the bytes are written, so that uploads running at once cannot pass the quota
    // together.
    if (const ReportRefusal full = quota_->Take(number_, size); full != ReportRefusal::None) {
        return Fail(full);
    }
    reserved_ += size;
    bytes_ += size;
    // Taken before first_ grows: if the signature was complete already, an earlier call has judged
    // it and it need not be looked at again.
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
        // partial_ begins with a lead byte and is shorter than that lead asks for, so the
        // subtraction cannot go under zero. If C3 was left over and A9 comes first now, one byte
        // completes the character; if still too few have come, the answer waits for the next call.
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

ReportTypeFound ReportUpload::TypeOf(const fs::path& path) const
{
    // The first bytes decide before the text check. A zip is opened from `path`, so the file has
    // to be written out by then.
    switch (SignatureOf(first_)) {
    case Signature::Pdf:
        return {ReportType::Pdf};
    case Signature::Png:
        return {ReportType::Png};
    case Signature::Jpeg:
        return {ReportType::Jpeg};
    case Signature::Zip:
        return DocumentOf(path);
    case Signature::None:
        break;
    }
    // An empty file is no text, nor is one that ends in the middle of a character.
    if (text_ && partial_.empty() && bytes_ > 0) {
        return {ReportType::Text};
    }
    return {};
}

bool ReportUpload::Close()
{
    if (skipping_) {
        return true;
    }
    // Flushed before the check, because a full disk may show itself only when the buffered bytes
    // are written.
    file_.flush();
    const bool written = file_.good();
    file_.close();
    Taken& taken = taken_.back();
    if (!written || !SyncFile(taken.temporary)) {
        return Fail(ReportRefusal::WriteFailed);
    }
    const auto [type, refusal] = TypeOf(taken.temporary);
    // A type that was recognised but is not among those allowed is a BadType; one not recognised
    // keeps the reason TypeOf gave, such as macros.
    if (!type || std::find(rules_.types.begin(), rules_.types.end(), *type) == rules_.types.end()) {
        return Fail(type ? ReportRefusal::BadType : refusal);
    }
    taken.file.bytes = bytes_;
    taken.file.type = ReportTypeName(*type);
    taken.file.name = ReportFileName(taken.file.name, *type);
    return true;
}

std::vector<StoredReportFile> ReportUpload::Keep()
{
    std::vector<StoredReportFile> kept;
    for (Taken& taken : taken_) {
        // The name sent is only recorded: on the server's disk the file bears a random one, so two
        // files with the same name do not collide.
        taken.file.stored = RandomToken(16);
        fs::rename(taken.temporary, folder_ / taken.file.stored);
        // Updated after each rename, so that if a later rename or the sync throws, Drop finds the
        // files already renamed and removes them.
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
    // From here the files are the caller's: Drop no longer knows of them.
    taken_.clear();
    return kept;
}

std::string ReportFolderName(const std::string& number, const std::string& student)
{
    std::string name = number + (student.empty() ? std::string() : " " + student);
    // Separators are replaced before WindowsName, so the result stays one folder: "7" and "A/B"
    // give "7 A_B".
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; }, '_');
    return WindowsName(name);
}

namespace {

constexpr const char* REPORTS_INDEX = "reports.csv";
// The columns stand in the order of the fields in IndexLine; a change to one needs the same in the
// other.
constexpr const char* INDEX_HEAD = "number,student,handed_in,late,status,comment,file,bytes,type,path\r\n";

std::string IndexLine(const ReportEntry& entry, const std::string& path)
{
    // Indexed by the numeric value of the status, so the order must follow the enum; a value
    // outside the three throws from at().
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

// A file's name on the teacher's disk, its extension its type's: a name
// kept by a server that did not add it (run.js, a text) gets it here.
std::string DiskNameOf(const ReportFile& file)
{
    const auto types = ReportTypesOf(file.type);
    // A type name that stands for several types, or is unknown, does not settle an extension, and
    // the name stays as it was.
    return types && types->size() == 1 ? ReportFileName(file.name, types->front()) : file.name;
}

// The path of an entry in the zip, another where it is taken already: by
// a file of the same name in any case or spelling (Windows and macOS tell
// neither), or by a folder ("прежние" of a server that kept names without
// their type's extension), which would make the zip unpack short and the
// offline folders fail to be written.
std::string PathOf(const ReportEntry& entry, std::set<std::string>& taken)
{
    const std::string base = BaseOf(entry);
    const std::string name = DiskNameOf(entry.row.file);
    std::string path = base + name;
    // The insertion both tests and claims the path. With "a.pdf" three times in a folder, the
    // second becomes "2 a.pdf" and the third, finding that taken, "3 a.pdf". The number goes in
    // front to leave the extension alone.
    for (int n = 2; !taken.insert(NameKey(path)).second; ++n) {
        path = base + std::to_string(n) + " " + name;
    }
    return path;
}

// Where each entry goes, and the index that lists them.
struct ReportLayout {
    std::vector<std::string> paths;
    std::string index = INDEX_HEAD;
};

ReportLayout LayOut(const std::vector<ReportEntry>& entries)
{
    ReportLayout layout;
    std::set<std::string> taken = {REPORTS_INDEX};
    // All folders are claimed before any file gets its path, or an early file could take the name
    // of a folder that a later entry needs. Parents are claimed too: "7 A/x/y/" gives "7 A", "7
    // A/x" and "7 A/x/y".
    for (const ReportEntry& entry : entries) {
        const std::string base = BaseOf(entry);
        for (std::size_t slash = base.find('/'); slash != std::string::npos;
             slash = base.find('/', slash + 1)) {
            taken.insert(NameKey(base.substr(0, slash)));
        }
    }
    for (const ReportEntry& entry : entries) {
        layout.paths.push_back(PathOf(entry, taken));
        layout.index += IndexLine(entry, layout.paths.back());
    }
    return layout;
}

}  // namespace

// Rows must come grouped by number, with the current hand-in first in each group: the first row of
// a number sets the report whose files lie directly in the student's folder. Rows of other reports
// go to a subfolder named by their time. A number not in the index gets a folder without a
// student's name.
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
        // A Windows file name cannot hold the colons of a time.
        std::replace(subfolder.begin(), subfolder.end(), ':', '-');
        // Braces evaluate from left to right, so row.number is read before the row is moved.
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
    // Built under a temporary name beside `out` and renamed at the end, so `out` appears complete
    // or not at all; on a failure the partial folder is removed.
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
        // Thrown anew with the path and the system's message, for a shorter text than the
        // library's own.
        throw std::runtime_error(PathText(failed.path1()) + ": " + failed.code().message());
    } catch (...) {
        fs::remove_all(part, error);
        throw;
    }
}

std::shared_ptr<void> ZipsAtOnce::Take(const std::string& session)
{
    const std::scoped_lock lock(mutex_);
    // The size is tested first, so a refused session is not inserted. Null means that too many
    // zips are under way or that this session has one already.
    if (sessions_.size() >= most_ || !sessions_.insert(session).second) {
        return nullptr;
    }
    std::shared_ptr<ZipsAtOnce> self = shared_from_this();
    // A ticket, not an owner: its deleter frees no memory but takes the session off the list when
    // the last copy goes. It holds `self`, so the list outlives the tickets.
    return {self.get(), [self, session](void* /*held*/) {
                const std::scoped_lock given(self->mutex_);
                self->sessions_.erase(session);
            }};
}

ReportsZip::Files::Files(std::vector<fs::path> paths, std::string index)
    : paths_(std::move(paths))
    , index_(std::move(index))
{
}

// Gives up to `most` bytes of one entry, going on where the last call stopped. The index after the
// last file stands for the CSV text held in memory. A return of 0 for a file is a failure, with
// the reason in failure_.
std::size_t ReportsZip::Files::Read(std::size_t index, char* into, std::size_t most)
{
    if (index == paths_.size()) {
        const std::size_t bytes = std::min<std::size_t>(most, index_.size() - indexGiven_);
        std::copy_n(index_.data() + indexGiven_, bytes, into);
        indexGiven_ += bytes;
        return bytes;
    }
    // A file is opened when its first bytes are asked for, so a zip of many files holds one open
    // at a time.
    if (open_ != index) {
        file_.close();
        file_.clear();
        file_.open(paths_.at(index), std::ios::binary);
        open_ = index;
        if (!file_) {
            failure_ = PathText(paths_[index]) + ": cannot be read";
            return 0;
        }
    }
    file_.read(into, static_cast<std::streamsize>(most));
    const auto read = static_cast<std::size_t>(std::max<std::streamsize>(file_.gcount(), 0));
    if (read == 0) {
        failure_ = PathText(paths_[index]) + ": shorter than the database says";
    }
    return read;
}

void ReportsZip::Files::Done(std::size_t /*index*/)
{
    file_.close();
    open_.reset();
}

namespace {

// The layout's entries as the zip holds them: each file of the size the
// database says, and the index last.
std::vector<ZipEntry> ZipEntriesOf(const std::vector<ReportEntry>& entries, const ReportLayout& layout,
                                   std::int64_t now)
{
    std::vector<ZipEntry> zipped;
    zipped.reserve(entries.size() + 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        zipped.push_back({layout.paths[i],
                          static_cast<std::uint64_t>(std::max<std::int64_t>(entries[i].row.file.bytes, 0)),
                          entries[i].row.report.at});
    }
    // Last, because Files::Read takes the index one past the stored files for this text.
    zipped.push_back({REPORTS_INDEX, layout.index.size(), now});
    return zipped;
}

std::vector<fs::path> StoredPaths(const fs::path& folder, const std::vector<ReportEntry>& entries)
{
    // In the order of the entries, as the zip's entries are: the two are matched by position
    // alone.
    std::vector<fs::path> paths(entries.size());
    std::transform(entries.begin(), entries.end(), paths.begin(),
                   [&folder](const ReportEntry& entry) { return folder / entry.row.stored; });
    return paths;
}

}  // namespace

ReportsZip::ReportsZip(const fs::path& folder, const std::vector<ReportEntry>& entries, std::int64_t now,
                       net::any_io_executor loop, net::any_io_executor worker,
                       std::function<void(const std::string&)> cut)
    : loop_(std::move(loop))
    , worker_(std::move(worker))
    , cut_(std::move(cut))
{
    ReportLayout layout = LayOut(entries);
    // The braces evaluate in order, so the size of the index is read for the zip's entries before
    // the text is moved into Files.
    made_ = std::make_shared<Made>(Made{ZipStream(ZipEntriesOf(entries, layout, now)),
                                        Files(StoredPaths(folder, entries), std::move(layout.index))});
}

ReportsZip::~ReportsZip()
{
    // The last reference is handed to the worker, so that a file still open is closed there rather
    // than on the loop.
    net::post(worker_, [made = std::move(made_)] {});
}

// The view points into piece_ and is valid until the next call. If a file fails, cut_ gets the
// reason first and the view returned is empty.
net::awaitable<std::string_view> ReportsZip::Next(std::size_t most)
{
    auto fill = [this, most] {
        piece_.clear();
        return made_->zip.Fill(piece_, most, made_->files);
    };
    if (!co_await OffLoop(loop_, worker_, fill)) {
        cut_(made_->files.Failure());
        co_return std::string_view();
    }
    co_return std::string_view(piece_);
}

FileSource::FileSource(fs::path path, net::any_io_executor loop, net::any_io_executor worker)
    : path_(std::move(path))
    , loop_(std::move(loop))
    , worker_(std::move(worker))
    , file_(path_, std::ios::binary)
{
    // Opened and measured on construction, so a missing file is known before any of it is asked
    // for.
    if (!file_) {
        throw std::runtime_error(PathText(path_) + ": cannot be read");
    }
    size_ = fs::file_size(path_);
}

net::awaitable<std::string_view> FileSource::Next(std::size_t most)
{
    auto read = [this, most] {
        piece_.resize(most);
        file_.read(piece_.data(), static_cast<std::streamsize>(most));
        // Cut to what was really read: the last piece is shorter, and after the end the view is
        // empty. It points into piece_, which the next call overwrites.
        piece_.resize(static_cast<std::size_t>(std::max<std::streamsize>(file_.gcount(), 0)));
        return true;
    };
    co_await OffLoop(loop_, worker_, read);
    co_return std::string_view(piece_);
}
