// The server's connections, counted by client address and in all. While
// the pool has room, any address may hold more than its share (a class
// behind one address opens many). Under pressure a new connection makes
// room: an idle kept-alive connection is closed first, of the address
// holding the most; when the pool is full and none is idle, one still
// reading its request from an address holding more than the newcomer. An
// address that already holds its share is refused then.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

class ConnectionPool {
public:
    // What a connection is doing: only one that waits or reads may be
    // closed for another, never one being answered.
    enum class Phase { Waiting, Reading, Answering };

    // A connection's place in the pool, given back when it is destroyed.
    class Place {
    public:
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        // How the pool closes the connection to make room.
        void OnClose(std::function<void()> close) { close_ = std::move(close); }
        // Enters `phase`, to be closed by the pool's sweep past `until`.
        void Enter(Phase phase, std::chrono::steady_clock::time_point until);
        const std::string& Address() const { return address_; }
        // Closed by the pool for another.
        bool Closed() const { return pool_ == nullptr; }

    private:
        friend class ConnectionPool;
        Place(ConnectionPool& pool, std::string address);

        ConnectionPool* pool_;
        std::string address_;
        std::function<void()> close_;
        Phase phase_ = Phase::Answering;
        std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::time_point::max();
        std::list<Place*>::iterator at_;  // in its address's list of its phase
    };

    // `total` connections at most; `share`, what each address may hold
    // under pressure.
    // Outlives every place it gives.
    ConnectionPool(int total, int share);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // A place for a connection from `address`; none where it is refused.
    std::unique_ptr<Place> Take(const std::string& address);
    int Open() const { return open_; }
    // Closes the connections past their time, whatever they do: one sweep
    // a second instead of timers in each connection and request.
    void CloseLate(std::chrono::steady_clock::time_point now);
    int Total() const { return total_; }

private:
    struct Holder {
        int count = 0;
        std::list<Place*> waiting;
        std::list<Place*> reading;
        std::list<Place*> answering;
    };
    using Holders = std::map<std::string, Holder>;

    static std::list<Place*>& ListOf(Holder& holder, Phase phase);
    void Recount(Holders::iterator holder, int change);
    void Leave(Place& place);
    void Close(Place& place);
    // Closes one connection for a newcomer that holds `newcomer` already;
    // false where none may be closed.
    bool MakeRoom(int newcomer, bool full);

    int total_;
    int share_;
    int pressure_;  // from this many open connections on, room is made
    int open_ = 0;
    Holders holders_;
    std::set<std::pair<int, const std::string*>> byCount_;  // every holder, the most last
};
