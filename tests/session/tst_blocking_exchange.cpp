// The blocking exchange on the recording serial fake, with a scripted board answering each request
// written: a late answer is never taken for a later request (a retry, the next exchange, the next opening),
// a cut answer is reported with every byte the component held, an adapter's echo is checked where one is
// expected and named where none is, and a line that goes away or refuses the write ends the exchange at once.
#include "modbus/request_frame.h"
#include "session/line.h"
#include "support/fake_comm_port.h"
#include "support/frames.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <map>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The full read of station 1, and the short read that goes ahead of it when it is asked again after a timeout.
const QByteArray kFullRead = bytesFromHex("01 03 00 00 00 0A C5 CD");
const QByteArray kShortRead = bytesFromHex("01 03 00 00 00 02 C4 0B");
const QByteArray kWrite = bytesFromHex("01 06 0A 04 13 88 C6 85"); // temp-high 50.00

QByteArray tenRegisters(int first)
{
    QList<int> values;
    for (int k = 0; k < 10; ++k)
        values << first + k;
    return registersReply(values);
}

Bytes bytesOf(const QByteArray &bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

// One delivery of the board: that long after the request was written, these bytes arrive.
struct Delivery {
    int afterMs;
    QByteArray bytes;
};

// Answers the n-th request written to the fake (0 first) with its deliveries; requests without a script go
// unanswered. It looks at what was written each time the event loop runs, as the exchange waits in it.
class ScriptedBoard : public QObject {
public:
    ScriptedBoard(FakeCommPort &port, std::map<int, std::vector<Delivery>> script)
        : m_port(port), m_script(std::move(script))
    {
        m_watch.setInterval(1);
        connect(&m_watch, &QTimer::timeout, this, [this] {
            while (m_seen < m_port.written.size()) {
                const auto steps = m_script.find(static_cast<int>(m_seen++));
                if (steps == m_script.end())
                    continue;
                for (const Delivery &delivery : steps->second)
                    QTimer::singleShot(delivery.afterMs, this,
                                       [this, bytes = delivery.bytes] { m_port.receive(bytes); });
            }
        });
        m_watch.start();
    }

private:
    FakeCommPort &m_port;
    std::map<int, std::vector<Delivery>> m_script;
    QTimer m_watch;
    qsizetype m_seen = 0;
};

session::LineSettings settings(int timeoutMs, int retries, bool echo = false)
{
    session::LineSettings line;
    line.port = QStringLiteral("fake");
    line.timeoutMs = timeoutMs;
    line.retries = retries;
    line.adapterEcho = echo;
    return line;
}

} // namespace

Q_DECLARE_METATYPE(session::Failure)
Q_DECLARE_METATYPE(modbus::Request)

class TestBlockingExchange : public QObject {
    Q_OBJECT

private slots:
    void openingDiscardsWhatWaits();
    void lateAnswers_data();
    void lateAnswers();
    void lateAnswerOfTheLastExchange();
    void cutAnswerReportsEveryByte();
    void adapterEcho_data();
    void adapterEcho();
    void anUnexpectedEchoIsNotAskedAgain();
    void aLostLineEndsTheExchangeAtOnce_data();
    void aLostLineEndsTheExchangeAtOnce();
    void askedAgainOnlyWhileTheAnswerMayBeLost_data();
    void askedAgainOnlyWhileTheAnswerMayBeLost();
    void timeoutFollowsTheSettings_data();
    void timeoutFollowsTheSettings();
};

void TestBlockingExchange::openingDiscardsWhatWaits()
{
    FakeCommPort port;
    session::Line transport(settings(200, 0), port);
    std::string reason;
    QVERIFY(transport.open(reason));
    const int opened = static_cast<int>(port.log.indexOf("PortOpen=True"));
    QVERIFY(opened >= 0);
    QVERIFY(port.log.indexOf("InBufferCount=0", opened) > opened);
}

void TestBlockingExchange::lateAnswers_data()
{
    QTest::addColumn<int>("retries");
    QTest::addColumn<QList<QByteArray>>("script"); // per request written: what arrives, and when (see below)
    QTest::addColumn<QList<QByteArray>>("written");
    QTest::addColumn<session::Failure>("failure");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("lateLetGo");

    // The first read goes unanswered within its 100 ms. Its answer (values from 1000) comes late: during the
    // listening after the timeout, or only once the next request is out, as a board that holds it does.
    const QByteArray late = tenRegisters(1000);
    const QByteArray fresh = tenRegisters(2000);
    const QByteArray shortAnswer = registersReply({7, 8});
    QTest::newRow("late answer while the line is listened to, then the retry answered")
        << 1 << QList<QByteArray>{"150:" + late.toHex(), "0:" + fresh.toHex()}
        << QList<QByteArray>{kFullRead, kFullRead} << session::Failure::None << fresh << 0;
    QTest::newRow("late answer ahead of the short read's, then the retry answered")
        << 1 << QList<QByteArray>{"", "0:" + late.toHex() + "," + shortAnswer.toHex(), "0:" + fresh.toHex()}
        << QList<QByteArray>{kFullRead, kShortRead, kFullRead} << session::Failure::None << fresh << 1;
    QTest::newRow("only the late answer comes: never taken")
        << 1 << QList<QByteArray>{"", "0:" + late.toHex()} << QList<QByteArray>{kFullRead, kShortRead}
        << session::Failure::Timeout << QByteArray() << 1;
    QTest::newRow("the full read's answer where the short read's belongs is not the short read's")
        << 2 << QList<QByteArray>{"", "0:" + late.toHex() + "," + fresh.toHex()}
        << QList<QByteArray>{kFullRead, kShortRead, kFullRead} << session::Failure::Timeout << QByteArray() << 1;
}

// Each script entry is "MS:HEX[,HEX...]": the bytes arrive that long after the request, one piece after another.
void TestBlockingExchange::lateAnswers()
{
    QFETCH(int, retries);
    QFETCH(QList<QByteArray>, script);
    QFETCH(QList<QByteArray>, written);
    QFETCH(session::Failure, failure);
    QFETCH(QByteArray, answer);
    QFETCH(int, lateLetGo);

    std::map<int, std::vector<Delivery>> steps;
    for (int i = 0; i < script.size(); ++i) {
        if (script[i].isEmpty())
            continue;
        const QList<QByteArray> parts = script[i].split(':');
        for (const QByteArray &piece : parts[1].split(','))
            steps[i].push_back({parts[0].toInt(), QByteArray::fromHex(piece)});
    }
    FakeCommPort port;
    session::Line transport(settings(100, retries), port);
    std::string reason;
    QVERIFY(transport.open(reason));
    ScriptedBoard board(port, steps);
    const session::Exchange result = transport.exchange(modbus::readRequest(1, 3, 0, 10));
    QCOMPARE(int(result.failure), int(failure));
    QCOMPARE(result.answer, bytesOf(answer));
    QCOMPARE(result.lateAnswersLetGo, lateLetGo);
    QCOMPARE(port.written.mid(0, written.size()), written);
    if (result.ok())
        QCOMPARE(port.written.size(), written.size());
}

void TestBlockingExchange::lateAnswerOfTheLastExchange()
{
    // An exchange that gave up leaves its answer owed: it comes only when the next exchange is out, and is
    // let go there; after a new opening nothing of it is left at all.
    const QByteArray late = tenRegisters(1000);
    const QByteArray fresh = tenRegisters(2000);
    FakeCommPort port;
    {
        session::Line transport(settings(100, 0), port);
        std::string reason;
        QVERIFY(transport.open(reason));
        ScriptedBoard board(port, {{1, {{0, late}, {0, registersReply({7, 8})}}}, {2, {{0, fresh}}}});
        QCOMPARE(int(transport.exchange(modbus::readRequest(1, 3, 0, 10)).failure), int(session::Failure::Timeout));
        const session::Exchange next = transport.exchange(modbus::readRequest(1, 3, 0, 10));
        QCOMPARE(int(next.failure), int(session::Failure::None));
        QCOMPARE(next.answer, bytesOf(fresh));
        QCOMPARE(port.written, (QList<QByteArray>{kFullRead, kShortRead, kFullRead}));
        // This one's answer is late beyond any listening: it waits in the component when the program ends.
        QCOMPARE(int(transport.exchange(modbus::readRequest(1, 3, 0, 10)).failure), int(session::Failure::Timeout));
        port.receive(late);
        port.setPortOpen(false);
    }
    port.clearLog();
    session::Line nextRun(settings(100, 0), port);
    std::string reason;
    QVERIFY(nextRun.open(reason));
    ScriptedBoard board(port, {{0, {{0, fresh}}}});
    const session::Exchange first = nextRun.exchange(modbus::readRequest(1, 3, 0, 10));
    QCOMPARE(int(first.failure), int(session::Failure::None));
    QCOMPARE(first.answer, bytesOf(fresh));
}

void TestBlockingExchange::cutAnswerReportsEveryByte()
{
    // Two bytes wake the exchange; six more wait in the component short of the threshold it then sets, and
    // the answer stops there. The report holds all eight.
    const QByteArray whole = tenRegisters(1000);
    FakeCommPort port;
    session::Line transport(settings(2000, 0), port);
    std::string reason;
    QVERIFY(transport.open(reason));
    ScriptedBoard board(port, {{0, {{0, whole.left(2)}, {5, whole.mid(2, 6)}}}});
    const session::Exchange result = transport.exchange(modbus::readRequest(1, 3, 0, 10));
    QCOMPARE(int(result.failure), int(session::Failure::ShortAnswer));
    QCOMPARE(result.answer, bytesOf(whole.left(8)));
}

void TestBlockingExchange::adapterEcho_data()
{
    QTest::addColumn<bool>("echoOption");
    QTest::addColumn<bool>("write"); // the parameter write, else the full read
    QTest::addColumn<QList<QByteArray>>("arrive");
    QTest::addColumn<session::Failure>("failure");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("echoCame");

    const QByteArray reply = tenRegisters(1000);
    QTest::newRow("--echo: echo skipped, read answered")
        << true << false << QList<QByteArray>{kFullRead, reply} << session::Failure::None << reply << true;
    QTest::newRow("--echo: echo and answer in one piece")
        << true << false << QList<QByteArray>{kFullRead + reply} << session::Failure::None << reply << true;
    QTest::newRow("--echo: echo skipped, write answered")
        << true << true << QList<QByteArray>{kWrite, kWrite} << session::Failure::None << kWrite << true;
    QTest::newRow("--echo: the echo came, the board's answer did not")
        << true << true << QList<QByteArray>{kWrite} << session::Failure::Timeout << QByteArray() << true;
    QTest::newRow("--echo, and no echo came")
        << true << false << QList<QByteArray>{reply} << session::Failure::EchoMissing << reply << false;
    QTest::newRow("without --echo: the adapter's echo is named")
        << false << false << QList<QByteArray>{kFullRead, reply} << session::Failure::AdapterEcho << kFullRead << false;
    QTest::newRow("without --echo: a plain answer")
        << false << false << QList<QByteArray>{reply} << session::Failure::None << reply << false;
}

void TestBlockingExchange::adapterEcho()
{
    QFETCH(bool, echoOption);
    QFETCH(bool, write);
    QFETCH(QList<QByteArray>, arrive);
    QFETCH(session::Failure, failure);
    QFETCH(QByteArray, answer);
    QFETCH(bool, echoCame);

    std::vector<Delivery> steps;
    for (const QByteArray &piece : arrive)
        steps.push_back({0, piece});
    FakeCommPort port;
    session::Line transport(settings(150, 0, echoOption), port);
    std::string reason;
    QVERIFY(transport.open(reason));
    ScriptedBoard board(port, {{0, steps}});
    const session::Exchange result =
        transport.exchange(write ? modbus::parameterWriteRequest(1, 2, 5000) : modbus::readRequest(1, 3, 0, 10));
    QCOMPARE(port.written.value(0), write ? kWrite : kFullRead);
    QCOMPARE(int(result.failure), int(failure));
    QCOMPARE(result.answer, bytesOf(answer));
    QCOMPARE(result.echoCame, echoCame);
}

// The adapter echoes and --echo is not given: the board's answer follows the echo. The request is not asked
// again (the answer to the first attempt would pass for the second's, one request late), and the exchange ends
// only once that answer has gone by, so that nothing is sent over it.
void TestBlockingExchange::anUnexpectedEchoIsNotAskedAgain()
{
    constexpr int kAnswerAfterMs = 40;
    FakeCommPort port;
    session::Line transport(settings(150, 3), port);
    std::string reason;
    QVERIFY(transport.open(reason));
    ScriptedBoard board(port, {{0, {{0, kFullRead}, {kAnswerAfterMs, tenRegisters(1000)}}}});
    QElapsedTimer clock;
    clock.start();
    const session::Exchange result = transport.exchange(modbus::readRequest(1, 3, 0, 10));
    QCOMPARE(int(result.failure), int(session::Failure::AdapterEcho));
    QCOMPARE(result.attempts, 1);
    QCOMPARE(port.written, QList<QByteArray>{kFullRead});
    QVERIFY2(clock.elapsed() >= kAnswerAfterMs, "the exchange ended before the board's answer behind the echo came");
}

void TestBlockingExchange::aLostLineEndsTheExchangeAtOnce_data()
{
    QTest::addColumn<bool>("refuseWrite"); // the component refuses the write, else the device goes away later
    QTest::addColumn<int>("written");
    QTest::newRow("the write is refused") << true << 0;
    QTest::newRow("the device goes away while the answer is awaited") << false << 1;
}

// Retries are for answers lost on the line; a line that is gone is not asked again.
void TestBlockingExchange::aLostLineEndsTheExchangeAtOnce()
{
    QFETCH(bool, refuseWrite);
    QFETCH(int, written);
    FakeCommPort port;
    session::Line line(settings(2000, 3), port);
    std::string reason;
    QVERIFY(line.open(reason));
    port.failWrites = refuseWrite;
    QTimer unplug;
    unplug.setSingleShot(true);
    QObject::connect(&unplug, &QTimer::timeout, &port, [&port] { port.loseDevice(); });
    if (!refuseWrite)
        unplug.start(20);
    const session::Exchange result = line.exchange(modbus::readRequest(1, 3, 0, 10));
    QCOMPARE(int(result.failure), int(session::Failure::PortLost));
    QCOMPARE(result.attempts, 1);
    QCOMPARE(int(port.written.size()), written);
    QCOMPARE(result.request, bytesOf(kFullRead));
    QCOMPARE(line.isOpen(), refuseWrite);
}

void TestBlockingExchange::askedAgainOnlyWhileTheAnswerMayBeLost_data()
{
    QTest::addColumn<QList<QByteArray>>("answers"); // to each request written, at once
    QTest::addColumn<session::Failure>("failure");
    QTest::addColumn<int>("exceptionCode");
    QTest::addColumn<QList<int>>("repeated"); // the failures of the attempts made again, in order

    using F = session::Failure;
    const QByteArray intact = tenRegisters(1000);
    QByteArray badCrc = intact;
    badCrc[badCrc.size() - 1] = static_cast<char>(badCrc.back() ^ 0x01);
    QByteArray otherStation = intact.left(intact.size() - 2);
    otherStation[0] = 2;
    otherStation = withCrc(otherStation);
    for (int code = 1; code <= 4; ++code)
        QTest::addRow("exception %d: the board's answer, not asked again", code)
            << QList<QByteArray>(3, withCrc(QByteArray("\x01\x83") + char(code))) << F::Exception << code
            << QList<int>{};
    QTest::newRow("a bad CRC, then the board's refusal")
        << QList<QByteArray>{badCrc, withCrc("01 83 02"), intact} << F::Exception << 2 << QList<int>{int(F::BadCrc)};
    QTest::newRow("another station's answer, then the board's")
        << QList<QByteArray>{otherStation, intact} << F::None << 0 << QList<int>{int(F::WrongStation)};
    QTest::newRow("cut short, then a bad CRC, then the board's")
        << QList<QByteArray>{intact.left(10), badCrc, intact} << F::None << 0
        << QList<int>{int(F::ShortAnswer), int(F::BadCrc)};
    // A gateway's 0B says that nothing came on its line: that answer may well come when asked again.
    QTest::newRow("the gateway's word that nothing answered, each time")
        << QList<QByteArray>(3, withCrc("01 83 0B")) << F::Exception << 11
        << QList<int>{int(F::Exception), int(F::Exception)};
}

void TestBlockingExchange::askedAgainOnlyWhileTheAnswerMayBeLost()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(session::Failure, failure);
    QFETCH(int, exceptionCode);
    QFETCH(QList<int>, repeated);
    std::map<int, std::vector<Delivery>> steps;
    for (int i = 0; i < answers.size(); ++i)
        steps[i].push_back({0, answers[i]});
    FakeCommPort port;
    session::Line transport(settings(500, 2), port);
    std::string reason;
    QVERIFY(transport.open(reason));
    ScriptedBoard board(port, steps);
    const session::Exchange result = transport.exchange(modbus::readRequest(1, 3, 0, 10));
    QCOMPARE(int(result.failure), int(failure));
    QCOMPARE(int(result.exceptionCode), exceptionCode);
    QList<int> seen;
    for (const session::RepeatedAttempt &attempt : result.repeated)
        seen << int(attempt.failure);
    QCOMPARE(seen, repeated);
    QCOMPARE(result.attempts, int(repeated.size()) + 1);
    QCOMPARE(port.written, QList<QByteArray>(result.attempts, kFullRead));
}

void TestBlockingExchange::timeoutFollowsTheSettings_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<int>("marginMs");
    QTest::addColumn<int>("givenMs"); // 0: none given
    QTest::addColumn<modbus::Request>("request");
    QTest::addColumn<int>("timeoutMs");

    // The wire time of the request, the adapter's echo of it and the whole answer, rounded up to the
    // millisecond, and the board's turnaround margin.
    const modbus::Request fullRead = modbus::readRequest(1, 3, 0, 10);
    QTest::newRow("full read at 9600: 33 characters") << 9600 << false << 250 << 0 << fullRead << 35 + 250;
    QTest::newRow("with the echo: 41 characters") << 9600 << true << 250 << 0 << fullRead << 43 + 250;
    QTest::newRow("a shorter margin") << 9600 << false << 100 << 0 << fullRead << 35 + 100;
    QTest::newRow("parameter write at 19200: 16 characters")
        << 19200 << false << 250 << 0 << modbus::parameterWriteRequest(1, 2, 5000) << 9 + 250;
    QTest::newRow("a time-out given is taken as it is") << 9600 << true << 250 << 777 << fullRead << 777;
}

void TestBlockingExchange::timeoutFollowsTheSettings()
{
    QFETCH(int, baud);
    QFETCH(bool, echo);
    QFETCH(int, marginMs);
    QFETCH(int, givenMs);
    QFETCH(modbus::Request, request);
    QFETCH(int, timeoutMs);
    session::LineSettings line;
    line.baud = baud;
    line.adapterEcho = echo;
    line.turnaroundMarginMs = marginMs;
    if (givenMs)
        line.timeoutMs = givenMs;
    QCOMPARE(session::attemptTimeoutMs(line, request.payload), timeoutMs);
    FakeCommPort port;
    QCOMPARE(session::BlockingExchange(port, line).timeoutFor(request.payload), timeoutMs);
}

QTEST_GUILESS_MAIN(TestBlockingExchange)
#include "tst_blocking_exchange.moc"
