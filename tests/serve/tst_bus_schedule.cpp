// The schedule of one bus on a clock of the test's own: a simulated line where each read takes a fixed time
// and the boards named dead never answer.
#include "serve/bus_schedule.h"

#include <QTest>

#include <set>

using serve::BusSchedule;
using namespace std::chrono_literals;

namespace {

struct SimulatedBus {
    BusSchedule schedule;
    BusSchedule::TimePoint now;
    std::chrono::milliseconds readTime;    // a read that is answered
    std::chrono::milliseconds timeoutTime; // a read that is not
    std::set<std::size_t> dead;
    std::vector<std::size_t> reads;
    std::vector<std::chrono::milliseconds> busyByBoard;
    std::vector<BusSchedule::Outcome> last;

    SimulatedBus(std::size_t boards, std::chrono::milliseconds period, std::chrono::milliseconds read,
                 std::chrono::milliseconds timeout)
        : schedule(boards, period, BusSchedule::TimePoint{}), now{}, readTime(read), timeoutTime(timeout),
          busyByBoard(boards), last(boards)
    {
    }

    // Runs the bus until `until`, one request at a time, waiting for the next deadline when none is due.
    void runUntil(BusSchedule::TimePoint until)
    {
        while (true) {
            const auto next = schedule.next();
            now = std::max(now, next.at);
            if (now >= until)
                return;
            const bool answered = !dead.count(next.board);
            const auto took = answered ? readTime : timeoutTime;
            const auto started = now;
            now += took;
            busyByBoard[next.board] += took;
            reads.push_back(next.board);
            last[next.board] = schedule.record(next.board, answered, started, now);
        }
    }
    std::size_t readsOf(std::size_t board) const { return std::size_t(std::count(reads.begin(), reads.end(), board)); }
};

} // namespace

class TestBusSchedule : public QObject {
    Q_OBJECT

private slots:
    void eachBoardOnceAPeriod();
    void backToBackTakesTurns();
    void aDeadBoardIsDownAfterTwoMissesAndBackedOff();
    void aDeadBoardCostsAtMostFivePercentOnceBackedOff();
    void aBoardThatAnswersAgainIsUpAtOnce();
    void anOverloadedBusCountsMissedPeriods();
    void aLineAwayIsReopenedWithABackOff();
};

void TestBusSchedule::eachBoardOnceAPeriod()
{
    SimulatedBus bus(3, 1000ms, 40ms, 300ms);
    bus.runUntil(BusSchedule::TimePoint{} + 10s);
    for (std::size_t b = 0; b < 3; ++b) {
        QCOMPARE(bus.readsOf(b), std::size_t(10));
        QVERIFY(bus.last[b].up);
        QCOMPARE(bus.last[b].missedPeriods, std::uint64_t(0));
        QCOMPARE(bus.last[b].achievedPeriodSeconds, 1.0);
    }
    QCOMPARE(bus.reads[0], std::size_t(0));
    QCOMPARE(bus.reads[1], std::size_t(1));
    QCOMPARE(bus.reads[2], std::size_t(2));
}

void TestBusSchedule::backToBackTakesTurns()
{
    SimulatedBus bus(4, 0ms, 30ms, 300ms);
    bus.runUntil(BusSchedule::TimePoint{} + 3s);
    QCOMPARE(bus.reads.size(), std::size_t(100)); // the line never idle
    for (std::size_t i = 0; i < bus.reads.size(); ++i)
        QCOMPARE(bus.reads[i], i % 4);
    QCOMPARE(bus.last[2].achievedPeriodSeconds, 0.12);
}

void TestBusSchedule::aDeadBoardIsDownAfterTwoMissesAndBackedOff()
{
    SimulatedBus bus(3, 1000ms, 40ms, 300ms);
    bus.dead = {1};
    bus.runUntil(BusSchedule::TimePoint{} + 500ms);
    QVERIFY(!bus.schedule.down(1)); // one miss: still on the beat
    QVERIFY(!bus.last[1].up);
    QCOMPARE(bus.readsOf(1), std::size_t(1));
    bus.runUntil(BusSchedule::TimePoint{} + 1500ms);
    QCOMPARE(bus.readsOf(1), std::size_t(2));
    QVERIFY(bus.schedule.down(1));
    QVERIFY(bus.last[1].changed);
    QCOMPARE(bus.schedule.backOff(1), 1000ms);
    // Probes one period after the miss, then 2, 4, 8, 16 and 30 s apart at most.
    std::vector<std::chrono::milliseconds> backOffs;
    for (int probe = 0; probe < 8; ++probe) {
        const std::size_t before = bus.readsOf(1);
        while (bus.readsOf(1) == before)
            bus.runUntil(bus.now + 100ms);
        backOffs.push_back(bus.schedule.backOff(1));
    }
    QCOMPARE(backOffs, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 30s, 30s, 30s, 30s}));
    // The others were read every period all along.
    QVERIFY(bus.last[0].up && bus.last[2].up);
    QCOMPARE(bus.last[0].missedPeriods, std::uint64_t(0));
}

void TestBusSchedule::aDeadBoardCostsAtMostFivePercentOnceBackedOff()
{
    // Back to back, as fast as the line allows: 10 boards, one dead, a timeout ten times a read.
    SimulatedBus bus(10, 0ms, 30ms, 300ms);
    bus.dead = {4};
    bus.runUntil(BusSchedule::TimePoint{} + 120s); // the back-off has grown to 30 s
    const auto busyBefore = bus.busyByBoard;
    const std::size_t readsBefore = bus.reads.size();
    bus.runUntil(bus.now + 300s);
    const auto deadTime = bus.busyByBoard[4] - busyBefore[4];
    QVERIFY2(deadTime <= 300s * 5 / 100, qPrintable(QString::number(deadTime.count())));
    // Never more than one timeout at a time between two reads of the others.
    for (std::size_t i = readsBefore + 1; i < bus.reads.size(); ++i)
        QVERIFY(!(bus.reads[i] == 4 && bus.reads[i - 1] == 4));
}

void TestBusSchedule::aBoardThatAnswersAgainIsUpAtOnce()
{
    SimulatedBus bus(2, 200ms, 40ms, 300ms);
    bus.dead = {0};
    bus.runUntil(BusSchedule::TimePoint{} + 20s);
    QVERIFY(bus.schedule.down(0));
    bus.dead.clear();
    const std::size_t before = bus.readsOf(0);
    while (bus.readsOf(0) == before)
        bus.runUntil(bus.now + 10ms);
    QVERIFY(bus.last[0].up);
    QVERIFY(bus.last[0].changed);
    // And back on its beat of one period.
    bus.runUntil(bus.now + 2s);
    QVERIFY(bus.readsOf(0) >= before + 10);
    QCOMPARE(bus.schedule.backOff(0), 0ms);
}

void TestBusSchedule::anOverloadedBusCountsMissedPeriods()
{
    // Five boards of 30 ms each cannot all be read every 50 ms.
    SimulatedBus bus(5, 50ms, 30ms, 300ms);
    bus.runUntil(BusSchedule::TimePoint{} + 1500ms);
    std::uint64_t missed = 0;
    for (const auto &outcome : bus.last)
        missed += outcome.missedPeriods;
    QVERIFY(missed > 0);
    // No board is starved: each is read about once in 150 ms.
    for (std::size_t b = 0; b < 5; ++b)
        QVERIFY2(bus.readsOf(b) >= 9, qPrintable(QString::number(bus.readsOf(b))));
}

void TestBusSchedule::aLineAwayIsReopenedWithABackOff()
{
    BusSchedule schedule(2, 1000ms, BusSchedule::TimePoint{});
    QCOMPARE(schedule.reopenBackOff(), 1000ms);
    QCOMPARE(schedule.reopenBackOff(), 2000ms);
    for (int i = 0; i < 10; ++i)
        schedule.reopenBackOff();
    QCOMPARE(schedule.reopenBackOff(), 30000ms);
    schedule.lineBack(BusSchedule::TimePoint{} + 100s);
    QCOMPARE(schedule.next().at, BusSchedule::TimePoint{} + 100s);
    QCOMPARE(schedule.reopenBackOff(), 1000ms);
    BusSchedule fast(1, 0ms, BusSchedule::TimePoint{});
    QCOMPARE(fast.reopenBackOff(), 100ms);
}

QTEST_GUILESS_MAIN(TestBusSchedule)
#include "tst_bus_schedule.moc"
