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

ConnectionPool::Place::Place(ConnectionPool& pool, std::string address)
    : pool_(&pool)
    , address_(std::move(address))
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
    until_ = until;
    if (pool_ == nullptr || phase == phase_) {
        return;
    }
    Holder& holder = pool_->holders_.at(address_);
    std::list<Place*>& from = ListOf(holder, phase_);
    std::list<Place*>& to = ListOf(holder, phase);
    to.splice(to.end(), from, at_);
    phase_ = phase;
}

std::list<ConnectionPool::Place*>& ConnectionPool::ListOf(Holder& holder, Phase phase)
{
    switch (phase) {
    case Phase::Waiting:
        return holder.waiting;
    case Phase::Reading:
        return holder.reading;
    default:
        return holder.answering;
    }
}

void ConnectionPool::Recount(Holders::iterator holder, int change)
{
    byCount_.erase({holder->second.count, &holder->first});
    holder->second.count += change;
    open_ += change;
    if (holder->second.count == 0) {
        holders_.erase(holder);
    } else {
        byCount_.insert({holder->second.count, &holder->first});
    }
}

void ConnectionPool::Leave(Place& place)
{
    const auto holder = holders_.find(place.address_);
    ListOf(holder->second, place.phase_).erase(place.at_);
    place.pool_ = nullptr;
    Recount(holder, -1);
}

bool ConnectionPool::MakeRoom(int newcomer, bool full)
{
    Place* victim = nullptr;
    for (auto at = byCount_.rbegin(); at != byCount_.rend() && victim == nullptr; ++at) {
        Holder& holder = holders_.at(*at->second);
        if (!holder.waiting.empty()) {
            victim = holder.waiting.front();
        }
    }
    // Reading ones only from an address that holds more than the newcomer,
    // so that a flood cannot push out the students one by one.
    for (auto at = byCount_.rbegin(); full && victim == nullptr && at != byCount_.rend(); ++at) {
        Holder& holder = holders_.at(*at->second);
        if (at->first <= newcomer + 1) {
            break;
        }
        if (!holder.reading.empty()) {
            victim = holder.reading.front();
        }
    }
    if (victim == nullptr) {
        return false;
    }
    Close(*victim);
    return true;
}

void ConnectionPool::Close(Place& place)
{
    const std::function<void()> close = std::move(place.close_);
    Leave(place);
    if (close) {
        close();
    }
}

void ConnectionPool::CloseLate(std::chrono::steady_clock::time_point now)
{
    std::vector<Place*> late;
    const auto isLate = [now](const Place* place) { return place->until_ <= now; };
    for (const auto& [address, holder] : holders_) {
        for (const std::list<Place*>* list : {&holder.waiting, &holder.reading, &holder.answering}) {
            std::copy_if(list->begin(), list->end(), std::back_inserter(late), isLate);
        }
    }
    for (Place* place : late) {
        Close(*place);
    }
}

std::unique_ptr<ConnectionPool::Place> ConnectionPool::Take(const std::string& address)
{
    const auto found = holders_.find(address);
    const int holds = found == holders_.end() ? 0 : found->second.count;
    if (open_ >= pressure_) {
        if (holds >= share_) {
            return nullptr;
        }
        if (!MakeRoom(holds, open_ >= total_) && open_ >= total_) {
            return nullptr;
        }
    }
    const auto holder = holders_.try_emplace(address).first;
    Recount(holder, +1);
    std::unique_ptr<Place> place(new Place(*this, address));
    place->at_ = holder->second.answering.insert(holder->second.answering.end(), place.get());
    return place;
}
