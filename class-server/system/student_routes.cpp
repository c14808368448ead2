// The students' road: sign in with the code, download the program, hand in
// its password.
#include <algorithm>

#include "admin.h"
#include "class-server/core/access.h"
#include "class-set/core/grade.h"
#include "class-set/core/plan.h"
#include "class-set/core/text.h"
#include "class_server.h"

Response ClassServer::Home(const Call& call)
{
    if (SessionOf(call, STUDENT_COOKIE, false)) {
        return Redirect("/me");
    }
    return Html(SignInPage(call.language, ""));
}

Response ClassServer::SignIn(const Call& call)
{
    if (!CameFromUs(call.request)) {
        return Forbidden();
    }
    const std::string who = TrimSpaces(call.Field("who"));
    const KeyRow* row = key_.Held()->index.Find(who);
    const std::string account = row != nullptr ? row->variant.number : std::string();
    if (const auto wait = limits_.SignInWait(account, call.request, call.now); wait > 0) {
        return Limited(
            SignInPage(call.language, call.Say(ServerText::SignInsLimited, {std::to_string(wait)}), who),
            wait);
    }
    // A code is compared even for nobody, so that the time says nothing.
    const std::string& expected = row != nullptr ? row->variant.code : key_.Held()->key.front().variant.code;
    if (!SameSecret(NormalizedCode(call.Field("code")), NormalizedCode(expected)) || row == nullptr) {
        limits_.SignInFailed(account, call.request, call.now);
        return Html(SignInPage(call.language, call.Say(ServerText::BadSignIn), who), 403);
    }
    limits_.SignedIn(account, call.request, call.now);
    return RedirectSetting("/me", STUDENT_COOKIE, NewSession(row->variant.number, call.now));
}

Response ClassServer::ShowStudent(const Call& call, const SignedIn& signedIn, const Said& message, int status)
{
    const KeyRow* row = StudentOf(signedIn.session);
    const std::string& number = row->variant.number;
    const HandInState handIn{store_.WrongLimit(),
                             std::max(0, store_.WrongLimit() - store_.WrongInWindow(number, call.now)),
                             store_.WrongWait(number, call.now), Deadline(), call.now};
    const std::string nonce = RandomToken(16);
    store_.IssueNonce(signedIn.tokenHash, nonce);
    const Counts counts = store_.CountsOf(number);
    return Html(StudentPage(call.language, StateOf(*row, counts, call.now), signedIn.session.csrf, nonce,
                            message, handIn, ReportsShownTo(number, counts)),
                status);
}

Response ClassServer::Me(const Call& call)
{
    const auto signedIn = SessionOf(call, STUDENT_COOKIE, false);
    if (!signedIn || StudentOf(signedIn->session) == nullptr) {
        return RequestCookie(call.request, STUDENT_COOKIE).empty()
            ? Redirect("/")
            : SignInAgain(call, STUDENT_COOKIE, false, 200);
    }
    return ShowStudent(call, *signedIn, {});
}

// A variant's zip is made on the worker when it is first asked for, so
// that the server starts at once whatever the class size, and a class
// downloading at once never holds the loop. A download counts once its
// last byte is written: one cut short is none.
boost::asio::awaitable<Response> ClassServer::Download(const Call& call)
{
    const auto signedIn = SessionOf(call, STUDENT_COOKIE, false);
    const KeyRow* row = signedIn ? StudentOf(signedIn->session) : nullptr;
    if (row == nullptr) {
        co_return SignInAgain(call, STUDENT_COOKIE, false);
    }
    const SetKey key = key_.Held();  // the row's, kept while the worker zips
    // cppcheck-suppress nullPointer ; the co_return above ends the coroutine
    std::string number = row->variant.number;
    // cppcheck-suppress nullPointer ; likewise
    std::shared_ptr<const std::string> zip = zips_.Find(row->sha256);
    std::string failure;
    if (!zip) {
        auto make = [this, row] { return zips_.Make(set_, *row); };
        try {
            zip = co_await worker_.Run(make);
        } catch (const std::runtime_error& error) {
            failure = error.what();
        }
    }
    if (!zip) {
        // The program changed or went away since the key was read.
        console_.Error(call.now, ServerText::NotRecorded,
                       {call.request.method + " " + call.request.path, failure});
        co_return Html(UnrecordedPage(call.language), 503);
    }
    Response response{200,
                      "application/zip",
                      std::move(zip),
                      {{"Content-Disposition", "attachment; filename=\"Tamrel1.zip\""}}};
    response.sent = [this, number = std::move(number)] {
        store_.RecordDownload(number, Now());
        if (metrics_ != nullptr) {
            metrics_->Downloaded();
        }
    };
    co_return response;
}

// The downloads counted since the last commit, where no hand-in's batch
// has written them: at most one sync a second for any number of them.
void ClassServer::WriteDownloads()
{
    try {
        store_.Commit();
    } catch (const StoreError& error) {
        console_.Error(Now(), ServerText::NotRecorded, {"GET /me/Tamrel1.zip", error.what()});
    }
}

Response ClassServer::HandInAnswer(const Call& call)
{
    const auto signedIn = SessionOf(call, STUDENT_COOKIE, false);
    const KeyRow* row = signedIn ? StudentOf(signedIn->session) : nullptr;
    const std::string nonce = call.Field("nonce");
    if (row == nullptr) {
        return SignInAgain(call, STUDENT_COOKIE, false);
    }
    if (!FormIsOurs(call, signedIn->session) || nonce.empty()) {
        return Forbidden();
    }
    const std::string typed = HandedInPassword(call.Field("password"));
    const std::int64_t deadline = Deadline();
    const bool right = SameSecret(typed, row->variant.password);
    // Another student's password: wrong for this one, and the teacher told whose.
    const auto owner = right ? key_.Held()->byPassword.end() : key_.Held()->byPassword.find(typed);
    const std::string borrowed = owner == key_.Held()->byPassword.end() ? std::string() : owner->second;
    const HandIn result = store_.RecordHandIn({signedIn->tokenHash, row->variant.number, typed, nonce, right,
                                               deadline != 0 && call.now > deadline, borrowed},
                                              call.now);
    if (metrics_ != nullptr) {
        metrics_->HandedIn(result);
    }
    struct Answer {
        ServerText text;
        int status;
        Tone tone;
    };
    static const std::map<HandIn, Answer> ANSWER_OF = {
        {HandIn::Right, {ServerText::HandedInRight, 200, Tone::Right}},
        {HandIn::Wrong, {ServerText::HandedInWrong, 200, Tone::Wrong}},
        {HandIn::Limited, {ServerText::HandInsLimited, 429, Tone::Wrong}},
        {HandIn::Repeated, {ServerText::FormRepeated, 200, Tone::Plain}},
        {HandIn::NotIssued, {ServerText::StaleForm, 403, Tone::Plain}},
        {HandIn::Solved, {ServerText::AlreadySolved, 200, Tone::Plain}}};
    const Answer& answer = ANSWER_OF.at(result);
    const std::string argument =
        result == HandIn::Wrong ? typed : std::to_string(store_.WrongWait(row->variant.number, call.now));
    return ShowStudent(call, *signedIn, {call.Say(answer.text, {argument}), answer.tone}, answer.status);
}

Response ClassServer::SignOut(const Call& call)
{
    return EndSession(call, STUDENT_COOKIE, false, "/");
}
