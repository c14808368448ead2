// What the loop counts of each client, so that a flood holds back only its
// sender: the requests a second of each session or client, and the
// sign-ins of each address and of each account tried from it. Each count
// remembers a bounded number of clients. Only the loop touches them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "class-server/core/access.h"
#include "class-server/core/failures.h"
#include "http.h"

// The account the teacher signs in as.
inline constexpr const char* TEACHER_ACCOUNT = "teacher";

class ClientLimits {
public:
    // How long a sign-in must wait: for the client, and for the account tried
    // from it; never for the account as such, which others could then keep out.
    std::int64_t SignInWait(const std::string& account, const Request& from, std::int64_t now) const;
    // Counted for the client; recorded for the teacher with the whole address.
    void SignInFailed(const std::string& account, const Request& from, std::int64_t now);
    void SignedIn(const std::string& account, const Request& from, std::int64_t now);
    // Every student's wrong sign-ins so far, for the teacher's pages.
    const SignInFailuresByStudent& FailedSignIns() const { return failedSignIns_; }

    // Seconds until a request may be answered, 0 where it may be now: one
    // of a session counts for the session (its hash), whoever shares the
    // address; one without (`session` empty) for the client.
    std::int64_t RequestWait(const std::string& session, const std::string& client, std::int64_t nowMs);
    // Requests a second a session, or a client without one, may send.
    void SetRequestRate(int perSecond);

    // The counts of clients quiet for a while, dropped.
    void Forget(std::int64_t now, std::int64_t nowMs);

private:
    static constexpr std::size_t MAX_REMEMBERED_ADDRESSES = 10000;

    FailureWindow wrongByAddress_{WRONG_SIGN_INS_PER_ADDRESS, RATE_WINDOW_SECONDS, MAX_REMEMBERED_ADDRESSES};
    FailureWindow unknownByAddress_{UNKNOWN_IDS_PER_ADDRESS, RATE_WINDOW_SECONDS, MAX_REMEMBERED_ADDRESSES};
    FailureWindow wrongByAccount_{WRONG_SIGN_INS_PER_ACCOUNT_AND_ADDRESS, RATE_WINDOW_SECONDS,
                                  MAX_REMEMBERED_ADDRESSES};
    FailureWindow rightByAccount_{RIGHT_SIGN_INS_PER_ACCOUNT_AND_ADDRESS, RATE_WINDOW_SECONDS,
                                  MAX_REMEMBERED_ADDRESSES};
    TokenBuckets requests_{REQUESTS_PER_SECOND, double{REQUESTS_PER_SECOND} * REQUEST_BURST_SECONDS,
                           MAX_REMEMBERED_ADDRESSES};  // by client, of requests without a session
    TokenBuckets sessionRequests_{REQUESTS_PER_SECOND, double{REQUESTS_PER_SECOND} * REQUEST_BURST_SECONDS,
                                  MAX_REMEMBERED_ADDRESSES};  // by session
    SignInFailuresByStudent failedSignIns_;
};

// What each student and each client holds at once (uploads, downloads),
// each count within its bound. A ticket counts one until it is dropped,
// on any thread; it may outlive the counts' owner.
class AtOnce {
public:
    enum class Over { None, Student, Client };
    AtOnce(int perStudent, int perClient);
    // A ticket of `student` (empty: counted for the client alone) from
    // `client`; none where either holds its bound already, `over` saying which.
    std::shared_ptr<const void> Take(const std::string& student, const std::string& client, Over& over);

private:
    struct Counts {
        std::mutex mutex;
        std::map<std::string, int> students;
        std::map<std::string, int> clients;
    };
    static void Give(Counts& counts, const std::string& student, const std::string& client);

    int perStudent_;
    int perClient_;
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};
