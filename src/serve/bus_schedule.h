#pragma once

// When each board of one bus is read next: a deadline schedule on one line, where one request is out at a
// time. Plain logic on a clock the caller gives, so that it is tested without a line or a wait.
//
// Each board is due once a period, the earliest deadline first; a read that starts a whole period late counts
// the periods it missed, and the board's next deadline keeps to its own beat. At period 0 the boards are read
// back to back, the one read longest ago first.
//
// A board that fails two reads in a row is down and is then only probed, one period after the failure, then
// doubling, at most 30 s apart: once the back-off has grown, a dead board costs the bus one timeout in 30 s,
// and never more than one timeout at a time. A board that answers is up at once and back on its beat. A board
// not yet heard from is read on the beat like one that is up, but is not reported up before it answers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace serve {

class BusSchedule {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = std::chrono::milliseconds;

    static constexpr Duration kLongestBackOff{30000};
    // The first back-off of a dead board or a line away when boards are read back to back.
    static constexpr Duration kShortestBackOff{50};
    static constexpr int kFailuresToDown = 2;

    BusSchedule(std::size_t boards, Duration period, TimePoint start);

    struct Next {
        std::size_t board = 0;
        TimePoint at;
    };
    // The board due first, and when it is due (maybe already past).
    Next next() const;

    struct Outcome {
        bool up = false;      // reported up after this read
        bool changed = false; // up or down changed with this read (a board first heard from: now up)
        std::uint64_t missedPeriods = 0;
        double achievedPeriodSeconds = 0; // since this board's read before; 0 for its first
    };
    // The read of `board` that started at `startedAt` and ended at `endedAt`, answered or not.
    Outcome record(std::size_t board, bool answered, TimePoint startedAt, TimePoint endedAt);

    // The line went away: every board is down (reported by the caller) and is read again, as not yet heard
    // from, once the line is back at `now`.
    void lineBack(TimePoint now);
    // The next wait before the line is opened again, doubling from one period to 30 s; lineBack resets it.
    Duration reopenBackOff();

    // The board is read no more (a log that has its rows of it); next() gives it only when all are retired.
    void retire(std::size_t board) { m_boards[board].due = TimePoint::max(); }
    bool retired(std::size_t board) const { return m_boards[board].due == TimePoint::max(); }

    bool up(std::size_t board) const { return m_boards[board].state == State::Up; }
    bool down(std::size_t board) const { return m_boards[board].state == State::Down; }
    Duration backOff(std::size_t board) const { return m_boards[board].backOff; }

private:
    enum class State { NotHeard, Up, Down };
    struct Board {
        TimePoint due;
        State state = State::NotHeard;
        int failures = 0;
        Duration backOff{0};
        TimePoint lastStart;
        bool readBefore = false;
    };

    Duration firstBackOff() const;

    Duration m_period;
    std::vector<Board> m_boards;
    Duration m_reopenBackOff{0};
};

} // namespace serve
