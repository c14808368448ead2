// The students' reports: handed in as files streamed to the disk, shown
// on the student's page and the teacher's, downloaded only as attachments
// by the teacher and by the student whose they are, reviewed by the teacher.
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>
#include <charconv>
#include <map>

#include "class-set/core/class_set.h"
#include "class-set/core/text.h"
#include "class_server.h"
#include "grade_files.h"
#include "term_backup.h"

namespace fs = std::filesystem;
namespace net = boost::asio;

namespace {

constexpr std::size_t MEGABYTE = std::size_t{1024} * 1024;

struct RefusalAnswer {
    ServerText text;
    int status;
};
const std::map<ReportRefusal, RefusalAnswer>& RefusalAnswers()
{
    static const std::map<ReportRefusal, RefusalAnswer> ANSWERS = {
        {ReportRefusal::TooLarge, {ServerText::ReportTooLarge, 413}},
        {ReportRefusal::BadType, {ServerText::ReportBadType, 415}},
        {ReportRefusal::Macros, {ServerText::ReportMacros, 415}},
        {ReportRefusal::Unchecked, {ServerText::ReportUnchecked, 413}},
        {ReportRefusal::TooManyFiles, {ServerText::ReportTooManyFiles, 413}},
        {ReportRefusal::NoFile, {ServerText::ReportNoFile, 400}},
        {ReportRefusal::WriteFailed, {ServerText::ReportWriteFailed, 503}},
        {ReportRefusal::Malformed, {ServerText::ReportMalformed, 400}},
        {ReportRefusal::QuotaFull, {ServerText::ReportQuotaFull, 507}},
        {ReportRefusal::Unfinished, {ServerText::ReportUnfinished, 429}},
        {ReportRefusal::ShareFull, {ServerText::ReportShareFull, 413}},
    };
    return ANSWERS;
}

// A hand-in refused before its body is read: the student, or the client,
// has as many under way as it may.
class BusyUpload : public BodySink {
public:
    explicit BusyUpload(AtOnce::Over over)
        : over_(over)
    {
    }
    net::awaitable<bool> Take(std::string_view /*piece*/) override { co_return false; }
    AtOnce::Over Over() const { return over_; }

private:
    AtOnce::Over over_;
};

// A file being sent, counted among the downloads at once until it is done.
class HeldSource : public BodySource {
public:
    HeldSource(std::shared_ptr<BodySource> source, std::shared_ptr<const void> held)
        : source_(std::move(source))
        , held_(std::move(held))
    {
    }
    std::uint64_t Size() const override { return source_->Size(); }
    net::awaitable<std::string_view> Next(std::size_t most) override { return source_->Next(most); }

private:
    std::shared_ptr<BodySource> source_;
    std::shared_ptr<const void> held_;
};

// The term's backup being sent: once done with, closed and removed on the
// file worker, and only then may another be made.
class SentBackup : public BodySource {
public:
    SentBackup(std::shared_ptr<BodySource> file, fs::path path, net::any_io_executor files,
               std::shared_ptr<const void> held)
        : file_(std::move(file))
        , path_(std::move(path))
        , files_(std::move(files))
        , held_(std::move(held))
    {
    }
    SentBackup(const SentBackup&) = delete;
    SentBackup& operator=(const SentBackup&) = delete;
    ~SentBackup() override
    {
        try {
            if (files_ != nullptr) {
                PostTo(files_,
                       [file = std::move(file_), path = std::move(path_), held = std::move(held_)]() mutable {
                           file.reset();
                           std::error_code ignored;
                           fs::remove(path, ignored);
                           held.reset();
                       });
            }
        } catch (...) {
            // Not posted (no memory): the next backup's zip takes its name.
            (void)0;
        }
    }
    std::uint64_t Size() const override { return file_->Size(); }
    net::awaitable<std::string_view> Next(std::size_t most) override { return file_->Next(most); }

private:
    std::shared_ptr<BodySource> file_;
    fs::path path_;
    net::any_io_executor files_;
    std::shared_ptr<const void> held_;
};

// The names joined by ", " in the order of the rules: two types give "A, B", one gives "A", and an
// empty list gives an empty text.
std::string TypesText(const std::vector<ReportType>& types)
{
    std::string text;
    for (const ReportType type : types) {
        text += (text.empty() ? "" : ", ") + std::string(ReportTypeName(type));
    }
    return text;
}

// A report's id as a form sends it: digits only, nothing before or after.
std::optional<std::int64_t> IdOf(const std::string& text)
{
    std::int64_t id = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, id);
    if (text.empty() || text.front() == '-' || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return id;
}

}  // namespace

void ClassServer::TakeReports(const ReportRules& rules, fs::path folder, net::any_io_executor files,
                              FileTurns& turns)
{
    reportRules_ = rules;
    reportsFolder_ = std::move(folder);
    reportQuota_ =
        std::make_shared<ReportQuota>(rules.totalBytes, rules.studentBytes, store_.ReportBytesByStudent());
    const auto body = static_cast<std::int64_t>(rules.files * rules.fileBytes + REPORT_FORM_BYTES);
    unfinished_ = std::make_shared<UnfinishedUploads>(body * UNFINISHED_BODIES_PER_CLIENT,
                                                      body * UNFINISHED_BODIES_PER_STUDENT);
    files_ = std::move(files);
    fileTurns_ = &turns;
}

// With beforeSolve set, reports are open from the start; otherwise only once solvedAt is no longer
// 0.
bool ClassServer::ReportsOpen(const Counts& counts) const
{
    return !reportsFolder_.empty() && (reportRules_.beforeSolve || counts.solvedAt != 0);
}

ReportsShown ClassServer::ReportsShownTo(const std::string& number, const Counts& counts)
{
    if (reportsFolder_.empty()) {
        return {};
    }
    return {ReportsOpen(counts),
            reportRules_.files,
            reportRules_.fileBytes / MEGABYTE,
            TypesText(reportRules_.types),
            store_.ReportsOf(number, REPORTS_SHOWN),
            reportQuota_->Share(),
            reportQuota_->HeldBy(number)};
}

std::optional<Streaming> ClassServer::StreamOf(const Request& head)
{
    if (head.method != "POST" || head.path != PathPrefix() + "/me/report" || reportsFolder_.empty() ||
        !CameFromUs(head)) {
        return std::nullopt;
    }
    const std::optional<SignedIn> signedIn = SessionIn(head, STUDENT_COOKIE, Now());
    const KeyRow* row =
        signedIn && !signedIn->session.number.empty() ? StudentOf(signedIn->session) : nullptr;
    const std::optional<std::string> boundary = BoundaryOf(head.contentType);
    if (row == nullptr || !boundary || !ReportsOpen(store_.CountsOf(row->variant.number))) {
        return std::nullopt;
    }
    AtOnce::Over over = AtOnce::Over::None;
    std::shared_ptr<const void> atOnce = uploads_.Take(row->variant.number, head.client, over);
    if (!atOnce) {
        return Streaming{0, std::make_shared<BusyUpload>(over), true, nullptr};
    }
    // The student's uploads take their turns on the file worker together,
    // from however many connections. What the body may bring holds the student's and the client's part of
    // the hand-ins coming, from now until its files are kept or let go.
    const std::size_t limit = reportRules_.files * reportRules_.fileBytes + REPORT_FORM_BYTES;
    auto held = unfinished_->Take(
        head.client, row->variant.number,
        static_cast<std::int64_t>(std::min<std::uint64_t>(head.contentLength.value_or(limit), limit)));
    const bool refused = !held;
    return Streaming{limit,
                     std::make_shared<ReportUpload>(reportsFolder_, reportRules_, *boundary,
                                                    row->variant.number, reportQuota_, std::move(held), loop_,
                                                    FileTurn{fileTurns_, row->variant.number}),
                     refused, std::move(atOnce)};
}

// The files are on the disk under temporary names when this is called;
// they are kept, renamed, only where the form is the student's own and
// whole, and named by the database once committed; removed otherwise.
net::awaitable<Response> ClassServer::HandInReport(const Call& call)
{
    const auto signedIn = SessionOf(call, STUDENT_COOKIE, false);
    const KeyRow* row = signedIn ? StudentOf(signedIn->session) : nullptr;
    if (row == nullptr) {
        co_return SignInAgain(call, STUDENT_COOKIE, false);
    }
    if (const auto busy = std::dynamic_pointer_cast<BusyUpload>(call.request.streamed)) {
        const bool student = busy->Over() == AtOnce::Over::Student;
        Response answer = ShowStudent(
            call, *signedIn,
            {call.Say(student ? ServerText::ReportUploadsAtOnce : ServerText::ReportUploadsFromAddress,
                      {std::to_string(student ? REPORT_UPLOADS_PER_STUDENT : REPORT_UPLOADS_PER_CLIENT)}),
             Tone::Wrong},
            429);
        answer.headers.emplace_back("Retry-After", std::to_string(REPORTS_AT_ONCE_WAIT_SECONDS));
        co_return answer;
    }
    const auto upload = std::dynamic_pointer_cast<ReportUpload>(call.request.streamed);
    // cppcheck-suppress nullPointer ; the co_return above ends the coroutine
    const std::string number = row->variant.number;
    if (!upload) {
        co_return Forbidden();
    }
    co_await upload->Finish();
    const auto token = upload->Fields().find("csrf");
    const bool ours = token != upload->Fields().end() && SameSecret(token->second, signedIn->session.csrf);
    const ReportRefusal refusal = upload->Refusal(call.request.bodyTooLarge);
    if (!ours || refusal != ReportRefusal::None) {
        auto drop = [upload] {
            upload->Drop();
            return true;
        };
        co_await OffLoop(loop_, upload->Turn(), drop);
    }
    // A refusal keeps nothing: it is said even where the form's token
    // could not be read (a body refused before it came).
    if (!ours && refusal == ReportRefusal::None) {
        co_return Forbidden();
    }
    if (refusal == ReportRefusal::WriteFailed) {
        console_.Error(call.now, ServerText::ReportNotWritten, {number, PathText(reportsFolder_)});
    }
    if (refusal != ReportRefusal::None) {
        const RefusalAnswer& answer = RefusalAnswers().at(refusal);
        Response refused = ShowStudent(
            call, *signedIn, {call.Say(answer.text, RefusalArguments(call, refusal, number)), Tone::Wrong},
            answer.status);
        if (refusal == ReportRefusal::Unfinished) {
            refused.headers.emplace_back("Retry-After", std::to_string(UNFINISHED_RETRY_SECONDS));
        }
        co_return refused;
    }
    const auto text = upload->Fields().find("text");
    std::vector<StoredReportFile> files;
    auto keep = [upload] { return upload->Keep(); };
    try {
        files = co_await OffLoop(loop_, upload->Turn(), keep);
    } catch (const std::exception& error) {
        console_.Error(call.now, ServerText::NotRecorded, {"POST /me/report", error.what()});
        co_return ShowStudent(call, *signedIn, {call.Say(ServerText::ReportWriteFailed), Tone::Wrong}, 503);
    }
    const std::int64_t deadline = Deadline();
    std::exception_ptr lost;
    try {
        store_.RecordReport({number, deadline != 0 && call.now > deadline,
                             text == upload->Fields().end()
                                 ? std::string()
                                 : CutText(text->second, MAX_REPORT_TEXT_BYTES / 2),
                             files},
                            call.now);
        co_await commits_.Wait();
        upload->Committed();
    } catch (const StoreError&) {
        lost = std::current_exception();
    }
    if (lost) {
        // Not named by the database: the files go, and the answer says so.
        co_await RemoveReportFiles(files);
        std::rethrow_exception(lost);
    }
    co_return Redirect("/me");
}

net::awaitable<void> ClassServer::RemoveReportFiles(const std::vector<StoredReportFile>& files)
{
    auto remove = [this, &files] {
        std::error_code ignored;
        for (const StoredReportFile& file : files) {
            fs::remove(reportsFolder_ / file.stored, ignored);
        }
        return true;
    };
    co_await OffLoop(loop_, files_, remove);
}

std::vector<std::string> ClassServer::RefusalArguments(const Call& call, ReportRefusal refusal,
                                                       const std::string& number)
{
    switch (refusal) {
    case ReportRefusal::TooManyFiles:
        return {std::to_string(reportRules_.files)};
    case ReportRefusal::BadType:
        return {TypesText(reportRules_.types)};
    case ReportRefusal::Unfinished:
        return {std::to_string(UNFINISHED_RETRY_SECONDS)};
    case ReportRefusal::ShareFull:
        return {MegabytesText(call.language, reportQuota_->Share()),
                MegabytesText(call.language, reportQuota_->HeldBy(number))};
    default:
        return {std::to_string(reportRules_.fileBytes / MEGABYTE)};
    }
}

// A hand-in not yet reviewed, withdrawn by its student: its rows go with
// the batch, a review of it in the same batch or before leaving it where
// it is; its files go once that is committed, on the file worker, and
// their room is the student's again. Another's, or none, is not found.
net::awaitable<Response> ClassServer::WithdrawReport(const Call& call)
{
    const auto signedIn = SessionOf(call, STUDENT_COOKIE, false);
    const KeyRow* row = signedIn ? StudentOf(signedIn->session) : nullptr;
    if (row == nullptr) {
        co_return SignInAgain(call, STUDENT_COOKIE, false);
    }
    // cppcheck-suppress nullPointer ; the co_return above ends the coroutine
    const std::string number = row->variant.number;
    if (!FormIsOurs(call, signedIn->session)) {
        co_return Forbidden();
    }
    const std::optional<std::int64_t> id = IdOf(call.Field("report"));
    const Store::Withdrawn withdrawn =
        id && !reportsFolder_.empty() ? store_.WithdrawReport(*id, number) : Store::Withdrawn{};
    if (withdrawn.result == Withdrawal::Unknown) {
        co_return NotFound();
    }
    if (withdrawn.result == Withdrawal::Reviewed) {
        co_return ShowStudent(call, *signedIn, {call.Say(ServerText::ReportWithdrawReviewed), Tone::Wrong},
                              409);
    }
    co_await commits_.Wait();
    co_await RemoveReportFiles(withdrawn.files);
    reportQuota_->GiveBack(number, BytesOf(withdrawn.files));
    co_return Redirect("/me");
}

// Only as an attachment, never shown by the browser: whatever a student of
// a security course hands in, it runs nowhere. Sent from the disk a piece
// at a time.
net::awaitable<Response> ClassServer::ReportDownload(const Call& call)
{
    const auto teacher = SessionOf(call, TEACHER_COOKIE, true);
    const auto student = teacher ? std::nullopt : SessionOf(call, STUDENT_COOKIE, false);
    if (!teacher && !student) {
        co_return SignInAgain(call, STUDENT_COOKIE, false);
    }
    std::int64_t id = 0;
    const std::string asked = call.Field("file");
    std::from_chars(asked.data(), asked.data() + asked.size(), id);
    std::string owner;
    const std::optional<StoredReportFile> file =
        reportsFolder_.empty() ? std::nullopt : store_.ReportFileOf(id, owner);
    // Another student's file is as unknown as none.
    if (!file || (!teacher && owner != student->session.number)) {
        co_return NotFound();
    }
    // The teacher's count for the client alone.
    AtOnce::Over over = AtOnce::Over::None;
    std::shared_ptr<const void> held =
        reportDownloads_.Take(teacher ? std::string() : owner, call.request.client, over);
    if (!held) {
        const bool own = over == AtOnce::Over::Student;
        co_return Response{
            429,
            TEXT,
            call.Say(own ? ServerText::ReportDownloadsAtOnce : ServerText::ReportDownloadsFromAddress,
                     {std::to_string(own ? REPORT_DOWNLOADS_PER_STUDENT : REPORT_DOWNLOADS_PER_CLIENT)}),
            {{"Retry-After", std::to_string(REPORTS_AT_ONCE_WAIT_SECONDS)}}};
    }
    const SourceMaker open = [this, path = reportsFolder_ / file->stored]() -> std::shared_ptr<BodySource> {
        return std::make_shared<FileSource>(path, loop_, files_);
    };
    const Response attachment{200,
                              "application/octet-stream",
                              "",
                              {{"Content-Disposition", AttachmentOf(file->name)},
                               {"Content-Security-Policy", "sandbox"},
                               {"X-Content-Type-Options", "nosniff"}}};
    Response sent = co_await SentFromDisk(call, open, attachment);
    if (sent.source) {
        sent.source = std::make_shared<HeldSource>(std::move(sent.source), std::move(held));
    }
    co_return sent;
}

Response ClassServer::ReviewReport(const Call& call)
{
    if (!TeacherForm(call)) {
        return RefusedForm(call, TEACHER_COOKIE, true);
    }
    const KeyRow* row = key_.Held()->index.Find(call.Field("number"));
    std::int64_t id = 0;
    const std::string report = call.Field("report");
    std::from_chars(report.data(), report.data() + report.size(), id);
    const std::string status = call.Field("status");
    if (row == nullptr || (status != "accept" && status != "return")) {
        return NotFound();
    }
    // The store gets the report's id together with the student's number and answers false where it
    // reviewed nothing, which the teacher sees as not found.
    if (!store_.ReviewReport(id, row->variant.number,
                             status == "accept" ? ReportStatus::Accepted : ReportStatus::Returned,
                             call.Field("comment"))) {
        return NotFound();
    }
    // The number is encoded so that a reserved character in it cannot end the query value early:
    // "A&1" goes out as "A%261".
    return Redirect("/teacher/student?number=" +
                    boost::urls::encode(row->variant.number, boost::urls::unreserved_chars));
}

// Every report in one zip, a folder a student: made as it is sent, each
// file read from the disk a piece at a time. A few at once, one a session:
// each holds a file worker's turns and a client's bandwidth for minutes.
net::awaitable<Response> ClassServer::AllReports(const Call& call)
{
    const auto signedIn = SessionOf(call, TEACHER_COOKIE, true);
    if (!signedIn) {
        co_return SignInAgain(call, TEACHER_COOKIE, true);
    }
    std::shared_ptr<void> held = reportZips_->Take(signedIn->tokenHash);
    if (!held) {
        co_return Response{
            429,
            TEXT,
            call.Say(ServerText::ReportsZipsAtOnce,
                     {std::to_string(REPORTS_ZIPS_AT_ONCE), std::to_string(REPORTS_ZIP_RETRY_SECONDS)}),
            {{"Retry-After", std::to_string(REPORTS_ZIP_RETRY_SECONDS)}}};
    }
    auto cut = [this](const std::string& why) { console_.Error(Now(), ServerText::ReportsZipCut, {why}); };
    // Read and laid out on the file worker: a term's files take time to
    // read and to name.
    const SourceMaker make = [this, key = key_.Held(), now = call.now, cut,
                              held]() -> std::shared_ptr<BodySource> {
        auto zip = std::make_shared<ReportsZip>(reportsFolder_,
                                                ReportEntriesOf(store_.AllReportFilesOffLoop(), key->index),
                                                now, loop_, files_, cut);
        zip->Hold(held);
        return zip;
    };
    held.reset();
    const Response zipped{200, "application/zip", "", {{"Content-Disposition", AttachmentOf("reports.zip")}}};
    co_return co_await SentFromDisk(call, make, zipped);
}

// The term in one file, as tamrel-class backup writes it but for the token,
// the teacher's own secret, where a download can be forwarded: the
// database's copy taken on the worker, the zip written and sent from the
// disk, and removed, on the file worker. One at a time on the server: each
// reads the whole term.
net::awaitable<Response> ClassServer::TermBackupDownload(const Call& call)
{
    if (!SessionOf(call, TEACHER_COOKIE, true)) {
        co_return SignInAgain(call, TEACHER_COOKIE, true);
    }
    if (!termBackup_.expired()) {
        co_return Response{
            429,
            TEXT,
            call.Say(ServerText::TermBackupAtOnce, {std::to_string(TERM_BACKUP_RETRY_SECONDS)}),
            {{"Retry-After", std::to_string(TERM_BACKUP_RETRY_SECONDS)}}};
    }
    const auto held = std::make_shared<const bool>(true);
    termBackup_ = held;
    fs::path copy = db_;
    copy += ".term-backup";
    auto take = [this, copy] {
        store_.BackUp(copy);
        return true;
    };
    try {
        co_await worker_.Run(take);
    } catch (const std::exception& error) {
        console_.Error(call.now, ServerText::NotRecorded,
                       {call.request.method + " " + call.request.path, error.what()});
        co_return Html(UnrecordedPage(call.language), 503);
    }
    const SourceMaker make = [this, copy, held,
                              setIds = key_.Held()->setIds]() -> std::shared_ptr<BodySource> {
        fs::path out = copy;
        out += ".zip";
        const fs::path reports = reportsFolder_.empty() ? ReportsFolderOf(set_, db_) : reportsFolder_;
        (void)WriteTermBackupOfCopy({set_, copy, reports, {}, {}}, setIds, out);
        try {
            return std::make_shared<SentBackup>(std::make_shared<FileSource>(out, loop_, files_), out, files_,
                                                held);
        } catch (...) {
            std::error_code ignored;
            fs::remove(out, ignored);
            throw;
        }
    };
    const Response zipped{200,
                          "application/zip",
                          "",
                          {{"Content-Disposition", AttachmentOf(PathText(set_.filename()) + "-backup.zip")}}};
    co_return co_await SentFromDisk(call, make, zipped);
}

// Makes the body's source off the loop, while nothing of the answer has been sent, so a failure
// can still become a page with 503. The caller awaits this at once, which keeps the maker alive
// while the worker uses it.
net::awaitable<Response> ClassServer::SentFromDisk(const Call& call, const SourceMaker& make,
                                                   Response response)
{
    try {
        response.source = co_await OffLoop(loop_, files_, make);
    } catch (const std::exception& error) {
        console_.Error(call.now, ServerText::NotRecorded,
                       {call.request.method + " " + call.request.path, error.what()});
        co_return Html(UnrecordedPage(call.language), 503);
    }
    co_return response;
}
