/*
 * Keeps the buses and boards in memory and turns worker reports into counters, readings and
 * signals. A report's up flag goes through setUp, which setLineOpen also uses when a line goes
 * away. Indexes refer to the vectors given to the last reset, and one beyond them is ignored.
 */
#include "serve/board_state.h"

#include <utility>

namespace serve {

const char *readResultName(ReadResult result)
{
    switch (result) {
    case ReadResult::Ok:
        return "ok";
    case ReadResult::Timeout:
        return "timeout";
    case ReadResult::Crc:
        return "crc";
    case ReadResult::Cut:
        return "cut";
    case ReadResult::Exception:
        return "exception";
    case ReadResult::Echo:
        return "echo";
    case ReadResult::Foreign:
        return "foreign";
    case ReadResult::LineLost:
        return "line_lost";
    }
    return "unknown";
}

void AnswerTimes::add(double seconds)
{
    // The buckets are cumulative: 0.03 s raises the seven from 0.05 up, and 3 s raises none, only
    // count and the sum.
    for (std::size_t i = 0; i < kBounds.size(); ++i)
        if (seconds <= kBounds[i])
            ++counts[i];
    ++count;
    sumSeconds += seconds;
}

BoardStore::BoardStore(QObject *parent) : QObject(parent) {}

void BoardStore::reset(std::vector<BusState> buses, std::vector<BoardState> boards)
{
    m_buses = std::move(buses);
    m_boards = std::move(boards);
    // Cleared directly, not through setUp: listeners get the one boardsReset instead of an
    // upChanged for each board.
    for (BoardState &board : m_boards)
        board.up = false;
    ++m_generation;
    emit boardsReset();
}

void BoardStore::apply(const ReadReport &report)
{
    if (report.board >= m_boards.size())
        return;
    BoardState &board = m_boards[report.board];
    ++board.counters.byResult[static_cast<std::size_t>(report.result)];
    if (report.result == ReadResult::Exception)
        ++board.counters.exceptionsByCode[report.exceptionCode];
    board.counters.missedPeriods += report.missedPeriods;
    // Zero means no period was measured, so the earlier value stays.
    if (report.achievedPeriodSeconds > 0)
        board.achievedPeriodSeconds = report.achievedPeriodSeconds;
    if (report.reading) {
        board.answerTimes.add(report.answerSeconds);
        board.lastGood = report.reading;
    }
    // Up before the reading is told, so that a publisher told of it sees the board up.
    setUp(board, report.up);
    if (report.reading)
        emit readingTaken(board);
}

void BoardStore::setInformation(std::size_t board, std::string text)
{
    if (board < m_boards.size())
        m_boards[board].information = std::move(text);
}

void BoardStore::setLineOpen(std::size_t bus, bool open)
{
    if (bus >= m_buses.size() || m_buses[bus].lineOpen == open)
        return;
    m_buses[bus].lineOpen = open;
    // Boards go down before lineChanged is emitted. Opening the line raises none of them: each
    // waits for a report that says up.
    if (!open)
        for (BoardState &board : m_boards)
            if (board.busIndex == bus)
                setUp(board, false);
    emit lineChanged(m_buses[bus]);
}

void BoardStore::setUp(BoardState &board, bool up)
{
    // Only a real change is signalled, so repeated good reads emit no upChanged.
    if (board.up == up)
        return;
    board.up = up;
    emit upChanged(board);
}

} // namespace serve
