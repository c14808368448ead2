/*
 * Keeps, for each address, lists of its places by phase and a count of the descriptors they hold,
 * and uses them to decide who gets in and who is closed. Take and Hold both ask Admit, which below
 * the pressure mark lets anyone in and above it tries MakeRoom first. Victims are found through
 * rankings keyed by a holder's count, so a holder must be unranked before its count or lists
 * change and ranked again after. A closed place stays with its owner but has lost its pool, and
 * its later calls then leave the counts alone.
 */
#include "connection_pool.h"

#include <algorithm>
#include <iterator>
#include <vector>

ConnectionPool::ConnectionPool(int total, int share)
    : total_(std::max(total, 1))
    , share_(std::max(share, 1))
    , pressure_(total_ - std::max(1, total_ / 8))
{
}

ConnectionPool::Place::Place(ConnectionPool& pool, std::string address, bool proxy)
    : pool_(&pool)
    , address_(std::move(address))
    , proxy_(proxy)
{
}

ConnectionPool::Place::~Place()
{
    if (pool_ != nullptr) {
        pool_->Leave(*this);
    }
}

void ConnectionPool::Place::Enter(Phase phase, std::chrono::steady_clock::time_point until)
{
    // Set before the early return, so entering the same phase again still moves the deadline,
    // though not the place's position in its list.
    until_ = until;
    if (pool_ == nullptr || phase == phase_) {
        return;
    }
    Holder& holder = pool_->holders_.at(address_);
    pool_->Unrank(holder);
    std::list<Place*>& from = ListOf(holder, phase_);
    std::list<Place*>& to = ListOf(holder, phase);
    // Splicing moves the node itself, so `at_` stays valid, and at the end the place is the newest
    // of its phase.
    to.splice(to.end(), from, at_);
    phase_ = phase;
    pool_->Rank(holder);
}

std::list<ConnectionPool::Place*>& ConnectionPool::ListOf(Holder& holder, Phase phase)
{
    return holder.places[static_cast<std::size_t>(phase)];
}

// Only the phases whose connections may be closed for another are ranked.
void ConnectionPool::Unrank(Holder& holder)
{
    for (const Phase phase : {Phase::Waiting, Phase::Reading}) {
        ranked_[static_cast<std::size_t>(phase)].erase({holder.count, &holder});
    }
}

void ConnectionPool::Rank(Holder& holder)
{
    for (const Phase phase : {Phase::Waiting, Phase::Reading}) {
        if (!ListOf(holder, phase).empty()) {
            ranked_[static_cast<std::size_t>(phase)].insert({holder.count, &holder});
        }
    }
}

void ConnectionPool::Recount(Holders::iterator holder, int change)
{
    // The ranking's key contains the old count: changed first, the entry could no longer be found,
    // and would point at an erased holder.
    Unrank(holder->second);
    holder->second.count += change;
    open_ += change;
    if (holder->second.count == 0) {
        holders_.erase(holder);
    } else {
        Rank(holder->second);
    }
}

void ConnectionPool::Leave(Place& place)
{
    const auto holder = holders_.find(place.address_);
    Unrank(holder->second);
    ListOf(holder->second, place.phase_).erase(place.at_);
    Rank(holder->second);
    place.pool_ = nullptr;
    --connections_;
    // The socket and its files go together: a place with one file held takes 2 off.
    Recount(holder, -1 - place.held_);
}

bool ConnectionPool::Place::Hold()
{
    if (pool_ == nullptr) {
        return false;
    }
    ConnectionPool& pool = *pool_;
    const bool admitted = pool.Admit(proxy_ ? 0 : pool.holders_.at(address_).count);
    // The room made for it may be this place's own, where it waits or reads.
    if (!admitted || Closed()) {
        return false;
    }
    ++held_;
    pool.Recount(pool.holders_.find(address_), +1);
    return true;
}

void ConnectionPool::Place::Release()
{
    // A place closed meanwhile has given its files back in Leave, so here just its own number
    // drops.
    if (held_ == 0) {
        return;
    }
    --held_;
    if (pool_ != nullptr) {
        pool_->Recount(pool_->holders_.find(address_), -1);
    }
}

ConnectionPool::Place* ConnectionPool::Oldest(Phase phase, int least) const
{
    const Ranking& ranking = ranked_[static_cast<std::size_t>(phase)];
    if (ranking.empty() || ranking.rbegin()->first < least) {
        return nullptr;
    }
    return ListOf(*ranking.rbegin()->second, phase).front();
}

bool ConnectionPool::MakeRoom(int newcomer)
{
    const bool withinShare = newcomer < share_;
    Place* victim = Oldest(Phase::Waiting, withinShare ? 0 : newcomer);
    // Reading ones only from an address that holds more than the newcomer,
    // so that a flood cannot push out the students one by one.
    if (victim == nullptr && withinShare && open_ >= total_) {
        // With +2 the closing evens things out: a newcomer with 3 goes to 4 and closes one of an
        // address with 5 or more. With +1 the two would merely swap places.
        victim = Oldest(Phase::Reading, newcomer + 2);
    }
    if (victim == nullptr) {
        return false;
    }
    Close(*victim);
    return true;
}

bool ConnectionPool::Admit(int holds)
{
    return open_ < pressure_ || MakeRoom(holds) || (holds < share_ && open_ < total_);
}

bool ConnectionPool::Shed()
{
    // Never of an address holding a student's few: a sign-in, a hand-in.
    constexpr int FEW = 4;
    Place* victim = Oldest(Phase::Waiting, FEW);
    if (victim == nullptr) {
        victim = Oldest(Phase::Reading, FEW);
    }
    if (victim == nullptr) {
        return false;
    }
    Close(*victim);
    return true;
}

void ConnectionPool::Close(Place& place)
{
    // Taken out first, since the call may destroy the place; by then the counts are settled, and
    // the place is not touched again.
    const std::function<void()> close = std::move(place.close_);
    Leave(place);
    if (close) {
        close();
    }
}

void ConnectionPool::CloseLate(std::chrono::steady_clock::time_point now)
{
    // Collected first, because closing changes the lists and may erase the holder being walked.
    std::vector<Place*> late;
    const auto isLate = [now](const Place* place) { return place->until_ <= now; };
    for (const auto& [address, holder] : holders_) {
        for (const std::list<Place*>& list : holder.places) {
            std::copy_if(list.begin(), list.end(), std::back_inserter(late), isLate);
        }
    }
    for (Place* place : late) {
        Close(*place);
    }
}

std::unique_ptr<ConnectionPool::Place> ConnectionPool::Take(const std::string& address, bool proxy)
{
    const auto found = holders_.find(address);
    const int holds = proxy || found == holders_.end() ? 0 : found->second.count;
    if (!Admit(holds)) {
        return nullptr;
    }
    // Looked up anew: Admit may have closed this address's last connection and erased the holder
    // `found` points at.
    const auto holder = holders_.try_emplace(address).first;
    ++connections_;
    Recount(holder, +1);
    std::unique_ptr<Place> place(new Place(*this, address, proxy));
    // A new place starts as answering, which is unranked, so it cannot be closed for another until
    // it enters a different phase.
    std::list<Place*>& answering = ListOf(holder->second, Phase::Answering);
    place->at_ = answering.insert(answering.end(), place.get());
    return place;
}
