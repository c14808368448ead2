// Connections whose next request has come wait here for their turn, one
// client address at a time, round the addresses: a burst from many machines
// of one room, or many connections of one machine, never stands whole ahead
// of another client's request. Held only on the loop; as many as the pool
// has open connections at most.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

template <class Item>
class RequestTurns {
public:
    void Add(const std::string& address, Item item)
    {
        std::deque<Item>& waiting = waiting_[address];
        if (waiting.empty()) {
            order_.push_back(address);
        }
        waiting.push_back(std::move(item));
    }

    // The first of the next address in turn, which goes to the end of the
    // round if it has more.
    std::optional<Item> Next()
    {
        if (order_.empty()) {
            return std::nullopt;
        }
        const auto found = waiting_.find(order_.front());
        Item item = std::move(found->second.front());
        found->second.pop_front();
        if (found->second.empty()) {
            waiting_.erase(found);
        } else {
            order_.push_back(order_.front());
        }
        order_.pop_front();
        return item;
    }

    bool Empty() const { return order_.empty(); }

private:
    std::unordered_map<std::string, std::deque<Item>> waiting_;
    std::deque<std::string> order_;  // each address with a waiting item, once
};
