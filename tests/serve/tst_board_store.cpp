// The boards held in memory: what a publisher is told, in which order, and what the store holds then.
#include "serve/board_state.h"

#include <QSignalSpy>
#include <QTest>

using serve::BoardState;
using serve::BoardStore;
using serve::ReadReport;
using serve::ReadResult;

namespace {

// Feeds BoardStore hand-made read reports and line changes, then compares the signals it sends and
// the state it holds. fill() sets up the same three boards on two buses for each test and good()
// makes a successful report; apply() and setLineOpen() then drive the store. Boards are addressed
// by their position in the vector given to reset(): 0 and 1 are on bus a, 2 is on bus b. A spy
// counts from the moment it is made, so where it stands among the calls decides what its count
// means.
void fill(BoardStore &store)
{
    std::vector<serve::BusState> buses = {{"a", "/dev/ttyUSB0", true}, {"b", "COM2", true}};
    std::vector<BoardState> boards(3);
    boards[0].bus = "a";
    boards[0].station = 1;
    boards[0].name = "a-1";
    boards[1].bus = "a";
    boards[1].station = 2;
    boards[1].name = "a-2";
    // Position of bus b in the vector above; setLineOpen(0, false) must leave this board alone.
    boards[2].busIndex = 1;
    boards[2].bus = "b";
    boards[2].station = 1;
    boards[2].name = "b-1";
    store.reset(buses, boards);
}

ReadReport good(std::size_t board, double temperature)
{
    ReadReport report;
    report.board = board;
    report.result = ReadResult::Ok;
    report.up = true;
    report.answerSeconds = 0.03;
    serve::Reading reading;
    reading.temperatureC = temperature;
    report.reading = reading;
    return report;
}

} // namespace

class TestBoardStore : public QObject {
    Q_OBJECT

private slots:
    void aGoodReadingIsToldWithTheBoardUp();
    void failedReadsCountByResultAndKeepTheLastGoodReading();
    void aLineLostTakesItsOwnBoardsDownOnly();
};

void TestBoardStore::aGoodReadingIsToldWithTheBoardUp()
{
    BoardStore store;
    fill(store);
    std::vector<std::pair<std::string, bool>> told; // what a publisher sees, in order
    // Both handlers append to one vector, which shows the order between the two signals; two
    // separate spies would not.
    connect(&store, &BoardStore::upChanged, [&](const BoardState &b) { told.emplace_back("up " + b.name, b.up); });
    connect(&store, &BoardStore::readingTaken, [&](const BoardState &b) {
        QVERIFY(b.lastGood);
        told.emplace_back("reading " + b.name + " " + std::to_string(int(b.lastGood->temperatureC)), b.up);
    });
    store.apply(good(1, 21));
    store.apply(good(1, 22));
    // Two reports give three entries: the second finds the board up already, so no change is told.
    QCOMPARE(told.size(), std::size_t(3));
    QCOMPARE(told[0], std::make_pair(std::string("up a-2"), true));
    QCOMPARE(told[1], std::make_pair(std::string("reading a-2 21"), true));
    QCOMPARE(told[2], std::make_pair(std::string("reading a-2 22"), true));
    QVERIFY(!store.boards()[0].up);
    QCOMPARE(store.boards()[1].answerTimes.count, std::uint64_t(2));
    // 0.03 s is past the 0.02 bound and within the 0.05 one.
    QCOMPARE(store.boards()[1].answerTimes.counts[2], std::uint64_t(0));
    QCOMPARE(store.boards()[1].answerTimes.counts[3], std::uint64_t(2));
}

void TestBoardStore::failedReadsCountByResultAndKeepTheLastGoodReading()
{
    BoardStore store;
    fill(store);
    QSignalSpy readings(&store, &BoardStore::readingTaken);
    QSignalSpy ups(&store, &BoardStore::upChanged);
    store.apply(good(0, 20));
    ReadReport failed;
    failed.board = 0;
    failed.result = ReadResult::Exception;
    failed.exceptionCode = 2;
    failed.up = true; // one miss: still up
    failed.missedPeriods = 1;
    store.apply(failed);
    // The exception code 2 stays in the reused report, yet its count below must remain 1: a
    // timeout is not counted under a code.
    failed.result = ReadResult::Timeout;
    failed.up = false;
    // Missed periods are added per report: 1 + 0 gives the 1 checked below.
    failed.missedPeriods = 0;
    store.apply(failed);
    const BoardState &board = store.boards()[0];
    QCOMPARE(readings.count(), 1);
    // Up with the good read, down with the timeout; the exception in between changed nothing.
    QCOMPARE(ups.count(), 2);
    QVERIFY(!board.up);
    QVERIFY(board.lastGood);
    QCOMPARE(board.lastGood->temperatureC, 20.0);
    QCOMPARE(board.counters.of(ReadResult::Ok), std::uint64_t(1));
    QCOMPARE(board.counters.of(ReadResult::Exception), std::uint64_t(1));
    QCOMPARE(board.counters.of(ReadResult::Timeout), std::uint64_t(1));
    QCOMPARE(board.counters.exceptionsByCode.at(2), std::uint64_t(1));
    QCOMPARE(board.counters.missedPeriods, std::uint64_t(1));
    QCOMPARE(board.answerTimes.count, std::uint64_t(1)); // failed reads have no answer time
}

void TestBoardStore::aLineLostTakesItsOwnBoardsDownOnly()
{
    BoardStore store;
    fill(store);
    store.apply(good(0, 20));
    store.apply(good(1, 20));
    store.apply(good(2, 20));
    // Made after the three boards came up, so the count below holds just the two that go down.
    QSignalSpy ups(&store, &BoardStore::upChanged);
    QSignalSpy lines(&store, &BoardStore::lineChanged);
    store.setLineOpen(0, false);
    QCOMPARE(lines.count(), 1);
    QCOMPARE(ups.count(), 2);
    QVERIFY(!store.boards()[0].up);
    QVERIFY(!store.boards()[1].up);
    QVERIFY(store.boards()[2].up);
    QVERIFY(!store.buses()[0].lineOpen);
    // Closing a line that is closed already is no change and sends no signal.
    store.setLineOpen(0, false);
    QCOMPARE(lines.count(), 1);
}

QTEST_GUILESS_MAIN(TestBoardStore)
#include "tst_board_store.moc"
