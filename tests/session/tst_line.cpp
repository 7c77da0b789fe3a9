// The line on the virtual board, as a worker of its own owns it: opened, used and closed on a thread that
// runs no event loop of its own, its loss told as Failure::PortLost and isOpen() false, opened again once
// the device is back, re-rated to the board's rate. Each on an instant and a paced line, and through a gateway.
#include "modbus/request_frame.h"
#include "reading/register_decoding.h"
#include "serial/comm_port.h"
#include "session/line.h"
#include "support/sim_process.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// The board holds these values, so that a read is checked against what the board was told, not against
// what the code under test decodes.
const QStringList kHeld{"--temp", "23.45", "--hum", "56.7"};
constexpr std::uint16_t kHeldTemperature = 2345;

session::LineSettings settingsFor(const QString &port, int timeoutMs = 1000)
{
    session::LineSettings settings;
    settings.port = port;
    settings.timeoutMs = timeoutMs;
    return settings;
}

// Runs the work on a thread of its own and waits for it; the test's thread runs no events meanwhile.
void onWorker(const std::function<void()> &work)
{
    std::unique_ptr<QThread> worker(QThread::create(work));
    worker->start();
    QVERIFY(worker->wait(60000));
}

// One line to the board's control FIFO ("unplug", "plug").
bool control(const QString &fifo, const char *command)
{
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const std::string line = std::string(command) + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return written;
}

// Opens the line again until it opens, as a worker's back-off does, up to a generous limit.
bool reopenWithin(session::Line &line, std::chrono::seconds limit, std::string &reason)
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!line.reopen(reason)) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

class LineTest : public QObject {
    Q_OBJECT

private slots:
    void ownedByAWorker_data();
    void ownedByAWorker();
    void lostAndOpenedAgain_data();
    void lostAndOpenedAgain();
    void gatewayLostAndOpenedAgain();
    void changeBaudReachesTheBoardAtItsRate_data();
    void changeBaudReachesTheBoardAtItsRate();
    void aNameThatStandsForNothing();
};

void LineTest::ownedByAWorker_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::newRow("instant line") << QStringList{};
    QTest::newRow("paced line") << QStringList{"--pace"};
    QTest::newRow("gateway") << QStringList{"--tcp", "0"};
    QTest::newRow("gateway, paced") << QStringList{"--tcp", "0", "--pace"};
}

void LineTest::ownedByAWorker()
{
    QFETCH(QStringList, board);
    SimProcess sim;
    QVERIFY(sim.start(board + kHeld));
    const bool gateway = board.contains("--tcp");

    bool opened = false, portOnWorker = false, throughGateway = false;
    std::string reason;
    session::Exchange read;
    double silence = 0;
    onWorker([&] {
        session::Line line(settingsFor(sim.linePath()));
        opened = line.open(reason);
        if (!opened)
            return;
        portOnWorker = line.port().thread() == QThread::currentThread();
        throughGateway = line.throughGateway();
        silence = line.silenceSeconds();
        read = line.exchange(modbus::fullReadRequest(1));
    });
    QVERIFY2(opened, reason.c_str());
    QVERIFY(portOnWorker);
    QCOMPARE(throughGateway, gateway);
    // 3.5 characters at 9600 baud; through a gateway the network's 100 ms on top.
    QCOMPARE(qRound(silence * 1e6), gateway ? 103646 : 3646);
    QCOMPARE(int(read.failure), int(session::Failure::None));
    QCOMPARE(int(read.answer.size()), 25);
    QCOMPARE(reading::registersOf(read.answer).at(0), kHeldTemperature);
}

void LineTest::lostAndOpenedAgain_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::newRow("instant line") << QStringList{};
    QTest::newRow("paced line") << QStringList{"--pace"};
}

// The adapter is pulled and put back under the same name: the worker sees the loss, fails to open while the
// device is away, and opens it again once it is back.
void LineTest::lostAndOpenedAgain()
{
    QFETCH(QStringList, board);
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyUSB0");
    const QString fifo = dir.filePath("control");
    SimProcess sim;
    QVERIFY(sim.start(board + kHeld + QStringList{"--link", link, "--control", fifo}));

    std::string openReason, awayReason, backReason;
    bool opened = false, firstOk = false, lostSeen = false, openAfterLoss = true, openedAway = true, unplugged = false,
         plugged = false, openedBack = false;
    session::Exchange afterLoss, back;
    onWorker([&] {
        session::Line line(settingsFor(link, 300));
        opened = line.open(openReason);
        if (!opened)
            return;
        firstOk = line.exchange(modbus::fullReadRequest(1)).ok();
        unplugged = control(fifo, "unplug");
        // The board goes away between two reads; the reads before that may still be answered.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!lostSeen && std::chrono::steady_clock::now() < giveUp) {
            afterLoss = line.exchange(modbus::fullReadRequest(1));
            lostSeen = afterLoss.failure == session::Failure::PortLost;
        }
        openAfterLoss = line.isOpen();
        openedAway = line.open(awayReason);
        plugged = control(fifo, "plug");
        openedBack = reopenWithin(line, std::chrono::seconds(20), backReason);
        if (openedBack)
            back = line.exchange(modbus::fullReadRequest(1));
    });
    QVERIFY2(opened, openReason.c_str());
    QVERIFY(firstOk);
    QVERIFY(unplugged);
    QVERIFY(lostSeen);
    QVERIFY(!openAfterLoss);
    QVERIFY(!openedAway);
    QVERIFY2(QString::fromStdString(awayReason).startsWith("cannot open " + link), awayReason.c_str());
    QVERIFY(plugged);
    QVERIFY2(openedBack, backReason.c_str());
    QCOMPARE(int(back.failure), int(session::Failure::None));
    QCOMPARE(reading::registersOf(back.answer).at(0), kHeldTemperature);
}

// The gateway goes away: the connection is lost, and none can be made while it is away. The board is stopped
// by the test's thread, which owns it, while the worker waits.
void LineTest::gatewayLostAndOpenedAgain()
{
    SimProcess sim;
    QVERIFY(sim.start(QStringList{"--tcp", "0"} + kHeld));
    bool opened = false, firstOk = false, lostSeen = false, openedAway = true;
    std::string reason, awayReason;
    QSemaphore firstReadDone, boardStopped;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        session::Line line(settingsFor(sim.linePath(), 300));
        opened = line.open(reason);
        firstOk = opened && line.exchange(modbus::fullReadRequest(1)).ok();
        firstReadDone.release();
        if (!firstOk)
            return;
        boardStopped.acquire();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!lostSeen && std::chrono::steady_clock::now() < giveUp)
            lostSeen = line.exchange(modbus::fullReadRequest(1)).failure == session::Failure::PortLost;
        openedAway = line.reopen(awayReason);
    }));
    worker->start();
    QVERIFY(firstReadDone.tryAcquire(1, 60000));
    sim.stop();
    boardStopped.release();
    QVERIFY(worker->wait(60000));
    QVERIFY2(opened, reason.c_str());
    QVERIFY(firstOk);
    QVERIFY(lostSeen);
    QVERIFY(!openedAway);
    QVERIFY2(QString::fromStdString(awayReason).startsWith("cannot open tcp://"), awayReason.c_str());
}

void LineTest::changeBaudReachesTheBoardAtItsRate_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::newRow("instant line") << QStringList{};
    QTest::newRow("paced line") << QStringList{"--pace"};
}

void LineTest::changeBaudReachesTheBoardAtItsRate()
{
    QFETCH(QStringList, board);
    SimProcess sim;
    QVERIFY(sim.start(board + kHeld + QStringList{"--baud", "19200"}));
    session::Line line(settingsFor(sim.linePath(), 300));
    std::string reason;
    QVERIFY2(line.open(reason), reason.c_str());
    // The board answers only at its own rate.
    QCOMPARE(int(line.exchange(modbus::fullReadRequest(1)).failure), int(session::Failure::Timeout));
    QVERIFY2(line.changeBaud(19200, reason), reason.c_str());
    QCOMPARE(line.settings().baud, 19200);
    QCOMPARE(line.wireTiming().baud(), 19200);
    const session::Exchange read = line.exchange(modbus::fullReadRequest(1));
    QCOMPARE(int(read.failure), int(session::Failure::None));
    QCOMPARE(reading::registersOf(read.answer).at(0), kHeldTemperature);
}

// Nothing is there to open: the reason says so, and an exchange is a lost line, not a crash.
void LineTest::aNameThatStandsForNothing()
{
    session::Line line(settingsFor(QStringLiteral("/nonexistent/ttyUSB9")));
    std::string reason;
    QVERIFY(!line.open(reason));
    QVERIFY2(QString::fromStdString(reason).startsWith("cannot open /nonexistent/ttyUSB9: "), reason.c_str());
    QVERIFY(!line.isOpen());
    QCOMPARE(int(line.openFailure().kind), int(OpenFailure::Kind::NoDevice));
    const session::Exchange never = line.exchange(modbus::fullReadRequest(1));
    QCOMPARE(int(never.failure), int(session::Failure::PortLost));
    QCOMPARE(
        QByteArray(reinterpret_cast<const char *>(never.request.data()), qsizetype(never.request.size())).toHex(' '),
        QByteArray("01 03 00 00 00 0a c5 cd"));
}

QTEST_GUILESS_MAIN(LineTest)
#include "tst_line.moc"
