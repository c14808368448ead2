/*
 * Keeps the counts that slow down repeated sign-ins and floods of requests, and those that cap how
 * much a student or client has under way at once. SignInFailed and SignedIn record attempts, and
 * SignInWait turns them into a wait in seconds, while requests are metered separately in
 * milliseconds. AtOnce hands out tickets whose destruction gives the place back.
 */
#include "client_limits.h"

#include <algorithm>

namespace {

std::string AccountFrom(const std::string& account, const Request& from)
{
    // The newline keeps the parts apart: "1" with "23" and "12" with "3" would otherwise share a
    // key.
    return account + "\n" + from.client;
}

// Counts one less of `key`, forgetting it at none.
void Less(std::map<std::string, int>& counts, const std::string& key)
{
    const auto found = counts.find(key);
    if (found != counts.end() && --found->second <= 0) {
        counts.erase(found);
    }
}

}  // namespace

std::int64_t ClientLimits::SignInWait(const std::string& account, const Request& from, std::int64_t now) const
{
    if (account.empty()) {
        return unknownByAddress_.WaitFor(from.client, now);
    }
    const std::string key = AccountFrom(account, from);
    // The longest wait wins, since each limit must have passed: 0, 30 and 5 give 30.
    return std::max({wrongByAddress_.WaitFor(from.client, now), wrongByAccount_.WaitFor(key, now),
                     rightByAccount_.WaitFor(key, now)});
}

void ClientLimits::SignInFailed(const std::string& account, const Request& from, std::int64_t now)
{
    if (account.empty()) {
        unknownByAddress_.Fail(from.client, now);
        return;
    }
    wrongByAddress_.Fail(from.client, now);
    wrongByAccount_.Fail(AccountFrom(account, from), now);
    if (account != TEACHER_ACCOUNT) {
        SignInFailures& failed = failedSignIns_[account];
        ++failed.count;
        failed.lastAt = now;
        failed.lastAddress = from.peer;
        failed.recent.emplace_back(now, from.peer);
        // Only the list is capped; `count` goes on rising.
        while (failed.recent.size() > SIGN_IN_FAILURES_KEPT) {
            failed.recent.pop_front();
        }
    }
}

void ClientLimits::SignedIn(const std::string& account, const Request& from, std::int64_t now)
{
    // Fail serves here as a plain counter, so frequent successful sign-ins have to wait too. The
    // wrong attempts are not cleared.
    rightByAccount_.Fail(AccountFrom(account, from), now);
}

std::int64_t ClientLimits::RequestWait(const std::string& session, const std::string& client,
                                       std::int64_t nowMs)
{
    return session.empty() ? requests_.Take(client, nowMs) : sessionRequests_.Take(session, nowMs);
}

void ClientLimits::SetRequestRate(int perSecond)
{
    // A rate below 1 is raised to 1. The new buckets replace the old, forgetting what was already
    // spent.
    const double rate = std::max(perSecond, 1);
    requests_ = TokenBuckets(rate, rate * REQUEST_BURST_SECONDS, MAX_REMEMBERED_ADDRESSES);
    sessionRequests_ = TokenBuckets(rate, rate * REQUEST_BURST_SECONDS, MAX_REMEMBERED_ADDRESSES);
}

void ClientLimits::Forget(std::int64_t now, std::int64_t nowMs)
{
    wrongByAddress_.Forget(now);
    unknownByAddress_.Forget(now);
    wrongByAccount_.Forget(now);
    rightByAccount_.Forget(now);
    requests_.Forget(nowMs);
    sessionRequests_.Forget(nowMs);
}

AtOnce::AtOnce(int perStudent, int perClient)
    : perStudent_(perStudent)
    , perClient_(perClient)
{
}

std::shared_ptr<const void> AtOnce::Take(const std::string& student, const std::string& client, Over& over)
{
    // Check and increment share one lock, so two threads cannot both take the last place.
    const std::scoped_lock lock(counts_->mutex);
    const auto held = [](const std::map<std::string, int>& counts, const std::string& key) {
        const auto found = counts.find(key);
        return found == counts.end() ? 0 : found->second;
    };
    over = !student.empty() && held(counts_->students, student) >= perStudent_ ? Over::Student
        : held(counts_->clients, client) >= perClient_                         ? Over::Client
                                                                               : Over::None;
    if (over != Over::None) {
        return nullptr;
    }
    if (!student.empty()) {
        ++counts_->students[student];
    }
    ++counts_->clients[client];
    // The deleter frees nothing but calls Give. It holds its own share of the counts, so a ticket
    // may outlive this object.
    return {static_cast<const void*>(counts_.get()),
            [counts = counts_, student, client](const void*) { Give(*counts, student, client); }};
}

void AtOnce::Give(Counts& counts, const std::string& student, const std::string& client)
{
    const std::scoped_lock lock(counts.mutex);
    if (!student.empty()) {
        Less(counts.students, student);
    }
    Less(counts.clients, client);
}
