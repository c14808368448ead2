// Answers of more than one piece take turns: at most so many of them put a
// piece out in one turn of the loop and the others wait in order, so that a
// storm of large answers costs a small one a few pieces' time, not a piece
// of every one of them. A writer whose client is not reading gives its turn
// up while it waits, so that nobody can hold the turns by not reading.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <exception>

class WriteTurns {
public:
    explicit WriteTurns(int turns)
        : free_(turns)
    {
    }

    // One writer's turn, given back when it is dropped.
    class Turn {
    public:
        Turn(WriteTurns& turns, const boost::asio::any_io_executor& executor)
            : turns_(turns)
            , wake_(executor)
        {
        }
        ~Turn()
        {
            try {
                Drop();
            } catch (const std::exception&) {
                // A timer's cancel fails only with the loop itself.
            }
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        bool Held() const { return state_ == State::Held; }

        // Waits, where none is free, until one is given on.
        boost::asio::awaitable<void> Take()
        {
            if (state_ != State::None) {
                co_return;
            }
            if (turns_.free_ > 0) {
                --turns_.free_;
                state_ = State::Held;
                co_return;
            }
            state_ = State::Waiting;
            turns_.waiting_.push_back(this);
            wake_.expires_at(boost::asio::steady_timer::time_point::max());
            co_await wake_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            co_return;
        }

        void Drop()
        {
            if (state_ == State::Held) {
                turns_.Give();
            } else if (state_ == State::Waiting) {
                // Only where the loop is torn down with the writer waiting.
                std::erase(turns_.waiting_, this);
            }
            state_ = State::None;
        }

    private:
        friend WriteTurns;
        enum class State { None, Waiting, Held };
        WriteTurns& turns_;
        boost::asio::steady_timer wake_;
        State state_ = State::None;
    };

private:
    // To the first who waits, or back to the free ones.
    void Give()
    {
        if (waiting_.empty()) {
            ++free_;
            return;
        }
        Turn* next = waiting_.front();
        waiting_.pop_front();
        next->state_ = Turn::State::Held;
        next->wake_.cancel();
    }

    int free_;
    std::deque<Turn*> waiting_;
};
