/*
 * Decides which board of a bus is read next and when, from one deadline and one state per board.
 * The caller loops: next() gives the earliest deadline, the caller waits and reads, and record()
 * turns the result into the board's state and new deadline. While the line is away,
 * reopenBackOff() gives the waits, and lineBack() then starts the boards anew.
 */
#include "serve/bus_schedule.h"

#include <algorithm>

namespace serve {

BusSchedule::BusSchedule(std::size_t boards, Duration period, TimePoint start) : m_period(period), m_boards(boards)
{
    for (Board &board : m_boards)
        board.due = start;
}

BusSchedule::Next BusSchedule::next() const
{
    Next next;
    // Only a strictly earlier deadline wins, so of equal ones the lowest index goes first.
    for (std::size_t i = 0; i < m_boards.size(); ++i)
        if (i == 0 || m_boards[i].due < m_boards[next.board].due)
            next.board = i;
    if (!m_boards.empty())
        next.at = m_boards[next.board].due;
    return next;
}

BusSchedule::Duration BusSchedule::firstBackOff() const
{
    // A period of 0 would stay 0 however often it is doubled, hence the floor.
    return std::max(m_period, kShortestBackOff);
}

BusSchedule::Outcome BusSchedule::record(std::size_t board, bool answered, TimePoint startedAt, TimePoint endedAt)
{
    Board &b = m_boards[board];
    Outcome outcome;
    if (b.readBefore)
        outcome.achievedPeriodSeconds = std::chrono::duration<double>(startedAt - b.lastStart).count();
    b.readBefore = true;
    b.lastStart = startedAt;

    const auto onBeat = [&] {
        if (m_period.count() == 0) {
            b.due = endedAt; // behind every board that waits since before
            return;
        }
        // Periods that went by entirely while the board waited for the line.
        const auto late = std::max(startedAt - b.due, Clock::duration::zero());
        // At a period of 1000 ms, a start 2500 ms late gives 2 missed, and due moves on by 3000
        // ms: 500 ms after the start, on the old beat.
        const auto missed = static_cast<std::uint64_t>(late / m_period);
        outcome.missedPeriods = missed;
        b.due += m_period * static_cast<long>(missed + 1);
    };

    const State before = b.state;
    if (answered) {
        b.failures = 0;
        b.backOff = Duration::zero();
        if (before == State::Down)
            b.due = startedAt; // back on a beat of its own from this read
        b.state = State::Up;
        onBeat();
    } else {
        ++b.failures;
        if (before == State::Down) {
            // A period of 1000 ms gives probes after 1, 2, 4, 8, 16 and then 30 s.
            b.backOff = std::min(b.backOff * 2, kLongestBackOff);
            b.due = endedAt + b.backOff;
        } else if (b.failures >= kFailuresToDown) {
            b.state = State::Down;
            b.backOff = firstBackOff();
            b.due = endedAt + b.backOff;
        } else {
            onBeat();
        }
    }
    outcome.up = b.state == State::Up;
    outcome.changed = before != b.state && !(before == State::NotHeard && b.state == State::NotHeard);
    return outcome;
}

void BusSchedule::lineBack(TimePoint now)
{
    for (Board &board : m_boards) {
        board.state = State::NotHeard;
        board.failures = 0;
        board.backOff = Duration::zero();
        board.due = now;
        // Keeps the time the line was away out of the next achieved period.
        board.readBefore = false;
    }
    m_reopenBackOff = Duration::zero();
}

BusSchedule::Duration BusSchedule::reopenBackOff()
{
    m_reopenBackOff = m_reopenBackOff == Duration::zero() ? std::max(m_period, Duration(100))
                                                          : std::min(m_reopenBackOff * 2, kLongestBackOff);
    return m_reopenBackOff;
}

} // namespace serve
