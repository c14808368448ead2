// The server's connections, counted by client address and in all. While
// the pool has room, any address may hold more than its share (a class
// behind one address opens many). Under pressure a new connection makes
// room: the oldest idle kept-alive connection of the address holding the
// most is closed, the newcomer's own address too; when the pool is full and
// none is idle, one still reading its request, of an address holding more
// than the newcomer. An address holding its share may close only the idle
// ones of an address holding as many (its own among them), so that its busy
// connections keep their limit: with none, it is refused. Each choice is a
// look at the front of a set of addresses ordered by what they hold.
// What they hold is descriptors: a connection that writes or sends a file
// (an upload into a temporary file, a report sent from the disk) holds
// two, and counts so for its address, the pool's pressure and its total.
#pragma once

#include <array>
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
        // A descriptor more that the connection holds (a file), counted
        // for its address as a connection is, until Release(); false,
        // counting nothing, where the pool has no room for it even after
        // closing another's, as Take refuses a connection.
        bool Hold();
        void Release();

    private:
        friend class ConnectionPool;
        Place(ConnectionPool& pool, std::string address, bool proxy);

        ConnectionPool* pool_;
        std::string address_;
        bool proxy_;  // a trusted proxy's, holding no share
        std::function<void()> close_;
        Phase phase_ = Phase::Answering;
        std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::time_point::max();
        std::list<Place*>::iterator at_;  // in its address's list of its phase, the oldest first
        int held_ = 0;  // descriptors besides its socket
    };

    // A descriptor held for a place while this lives, where the pool had
    // room for it (Held()).
    class Charge {
    public:
        explicit Charge(Place& place)
            : place_(place)
            , held_(place.Hold())
        {
        }
        ~Charge()
        {
            if (held_) {
                place_.Release();
            }
        }
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;
        bool Held() const { return held_; }

    private:
        Place& place_;
        bool held_;
    };

    // `total` connections at most; `share`, what each address may hold
    // under pressure.
    // Outlives every place it gives.
    ConnectionPool(int total, int share);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // A place for a connection from `address`; none where it is refused.
    // A proxy's address holds no share of its own: its clients' are theirs.
    std::unique_ptr<Place> Take(const std::string& address, bool proxy = false);
    // The descriptors its places hold: connections and their files.
    int Open() const { return open_; }
    int Connections() const { return connections_; }
    // Closes one waiting or reading connection of the address holding the
    // most, where it holds a few: for the system's descriptors run out
    // beside the pool's count. False where none may be.
    bool Shed();
    // Closes the connections past their time, whatever they do: one sweep
    // a second instead of timers in each connection and request.
    void CloseLate(std::chrono::steady_clock::time_point now);
    int Total() const { return total_; }

private:
    static constexpr int PHASES = 3;
    struct Holder {
        int count = 0;
        std::array<std::list<Place*>, PHASES> places;  // by phase
    };
    using Holders = std::map<std::string, Holder>;
    // Addresses that hold a place in one phase, by how many they hold in
    // all: the most last.
    using Ranking = std::set<std::pair<int, Holder*>>;

    static std::list<Place*>& ListOf(Holder& holder, Phase phase);
    // Around a change of a holder's count or lists: out of the rankings
    // before, back in after.
    void Unrank(Holder& holder);
    void Rank(Holder& holder);
    void Recount(Holders::iterator holder, int change);
    void Leave(Place& place);
    void Close(Place& place);
    // The oldest place in `phase` of the address holding the most, if that
    // address holds `least` at least.
    Place* Oldest(Phase phase, int least) const;
    // Closes one connection for a newcomer that holds `newcomer` already;
    // false where none may be closed.
    bool MakeRoom(int newcomer);
    // Whether a descriptor more may be counted for an address holding
    // `holds` (none for a proxy's), once room is made where it must be.
    bool Admit(int holds);

    int total_;
    int share_;
    int pressure_;  // from this many descriptors held on, room is made
    int open_ = 0;  // descriptors held
    int connections_ = 0;
    Holders holders_;
    std::array<Ranking, PHASES> ranked_;  // the answering one stays empty: never closed for another
};
