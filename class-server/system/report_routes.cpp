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
        {ReportRefusal::TooManyFiles, {ServerText::ReportTooManyFiles, 413}},
        {ReportRefusal::NoFile, {ServerText::ReportNoFile, 400}},
        {ReportRefusal::WriteFailed, {ServerText::ReportWriteFailed, 503}},
        {ReportRefusal::Malformed, {ServerText::ReportMalformed, 400}},
        {ReportRefusal::QuotaFull, {ServerText::ReportQuotaFull, 507}},
    };
    return ANSWERS;
}

std::string TypesText(const std::vector<ReportType>& types)
{
    std::string text;
    for (const ReportType type : types) {
        text += (text.empty() ? "" : ", ") + std::string(ReportTypeName(type));
    }
    return text;
}

}  // namespace

void ClassServer::TakeReports(const ReportRules& rules, fs::path folder, net::any_io_executor files,
                              FileTurns& turns)
{
    reportRules_ = rules;
    reportsFolder_ = std::move(folder);
    reportQuota_ = std::make_shared<ReportQuota>(rules.totalBytes, store_.ReportBytes());
    files_ = std::move(files);
    fileTurns_ = &turns;
}

bool ClassServer::ReportsOpen(const Counts& counts) const
{
    return !reportsFolder_.empty() && (reportRules_.beforeSolve || counts.solvedAt != 0);
}

ReportsShown ClassServer::ReportsShownTo(const std::string& number, const Counts& counts)
{
    return {ReportsOpen(counts), reportRules_.files, reportRules_.fileBytes / MEGABYTE,
            TypesText(reportRules_.types),
            reportsFolder_.empty() ? std::vector<Report>() : store_.ReportsOf(number, REPORTS_SHOWN)};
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
    // The student's uploads take their turns on the file worker together,
    // from however many connections.
    return Streaming{reportRules_.files * reportRules_.fileBytes + REPORT_FORM_BYTES,
                     std::make_shared<ReportUpload>(reportsFolder_, reportRules_, *boundary, reportQuota_,
                                                    loop_, FileTurn{fileTurns_, row->variant.number})};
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
    if (refusal != ReportRefusal::None) {
        const RefusalAnswer& answer = RefusalAnswers().at(refusal);
        co_return ShowStudent(
            call, *signedIn,
            {call.Say(answer.text,
                      {refusal == ReportRefusal::TooManyFiles ? std::to_string(reportRules_.files)
                           : refusal == ReportRefusal::BadType
                           ? TypesText(reportRules_.types)
                           : std::to_string(reportRules_.fileBytes / MEGABYTE)}),
             Tone::Wrong},
            answer.status);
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
        auto drop = [this, &files] {
            std::error_code ignored;
            for (const StoredReportFile& file : files) {
                fs::remove(reportsFolder_ / file.stored, ignored);
            }
            return true;
        };
        co_await OffLoop(loop_, upload->Turn(), drop);
        std::rethrow_exception(lost);
    }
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
    const SourceMaker open = [this, path = reportsFolder_ / file->stored]() -> std::shared_ptr<BodySource> {
        return std::make_shared<FileSource>(path, false, loop_, files_);
    };
    const Response attachment{200,
                              "application/octet-stream",
                              "",
                              {{"Content-Disposition", AttachmentOf(file->name)},
                               {"Content-Security-Policy", "sandbox"},
                               {"X-Content-Type-Options", "nosniff"}}};
    co_return co_await SentFromDisk(call, open, attachment);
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
    if (!store_.ReviewReport(id, row->variant.number,
                             status == "accept" ? ReportStatus::Accepted : ReportStatus::Returned,
                             call.Field("comment"))) {
        return NotFound();
    }
    return Redirect("/teacher/student?number=" +
                    boost::urls::encode(row->variant.number, boost::urls::unreserved_chars));
}

// Every report in one zip, a folder a student: made on the disk off the
// loop from the files there, and sent from the disk a piece at a time.
net::awaitable<Response> ClassServer::AllReports(const Call& call)
{
    if (!SessionOf(call, TEACHER_COOKIE, true)) {
        co_return SignInAgain(call, TEACHER_COOKIE, true);
    }
    std::vector<ReportEntry> entries = ReportEntriesOf(store_.AllReportFiles(), key_.Held()->index);
    const fs::path zip = reportsFolder_ / (".part-zip-" + RandomToken(16));
    const SourceMaker make = [this, entries = std::move(entries), zip]() -> std::shared_ptr<BodySource> {
        try {
            WriteReportsZip(reportsFolder_, entries, zip);
            return std::make_shared<FileSource>(zip, true, loop_, files_);
        } catch (...) {
            std::error_code ignored;
            fs::remove(zip, ignored);
            throw;
        }
    };
    const Response zipped{200, "application/zip", "", {{"Content-Disposition", AttachmentOf("reports.zip")}}};
    co_return co_await SentFromDisk(call, make, zipped);
}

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
