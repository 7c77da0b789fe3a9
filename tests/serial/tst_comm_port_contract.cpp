// One contract for the serial component over every link, and for the recording fake: each case of the table
// runs against the component on a serial device (a pseudo-terminal), on a TCP connection to a gateway on
// 127.0.0.1 that passes RTU frames through, on one that speaks Modbus TCP (where the bytes that arrive are
// answers to a request, the cases of arbitrary bytes are left out), and against the fake, so that the window
// and the fake its tests use meet the same accepts, refusals and events whichever line is behind COMn.
#include "serial/qt_comm_port.h"
#include "serial/tcp_comm_port.h"
#include "support/fake_comm_port.h"
#include "support/frames.h"
#include "support/pty_pair.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr int kWaitMs = 10000;

// The component under test and the far end of its line.
class Line {
public:
    virtual ~Line() = default;
    virtual CommPort &port() = 0;
    // Bytes from the far end; returns once the component has taken them from the line.
    virtual bool arrive(const QByteArray &bytes) = 0;
    // The far end goes away; returns once the component had its chance to notice.
    virtual bool farEndGoes() = 0;

    bool open()
    {
        port().setCommPort(1);
        return port().setPortOpen(true) && port().waitForOpen();
    }
};

class PseudoTerminalLine final : public Line {
public:
    PseudoTerminalLine() : m_mapping(1, m_pty.slavePath()) {}
    CommPort &port() override { return m_port; }
    bool arrive(const QByteArray &bytes) override
    {
        // In pieces no larger than the terminal's queue takes at once; PtyPair::write lets the component read.
        for (qsizetype at = 0; at < bytes.size(); at += 1000) {
            if (!m_pty.write(bytes.mid(at, 1000)))
                return false;
        }
        return settled();
    }
    bool farEndGoes() override
    {
        m_pty.closeMaster();
        return QTest::qWaitFor([this] { return !m_port.portOpen(); }, kWaitMs);
    }

private:
    // The component has taken what it was woken for; bytes short of its receive threshold may wait with
    // the system, which wakes it only once the threshold's bytes are there. Bytes reach the terminal's queue
    // a moment after they are written, from a kernel worker: the count must stay the same a few times in a row.
    bool settled()
    {
        const QDeadlineTimer deadline(kWaitMs);
        int last = -1;
        for (int steady = 0; steady < 3;) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(10);
            const int waiting = m_pty.pendingToTool();
            steady = waiting == last ? steady + 1 : 0;
            last = waiting;
        }
        return true;
    }

    PtyPair m_pty;
    PortMapping m_mapping;
    QtCommPort m_port;
};

// A gateway on the loopback interface that passes bytes through: the far end is its accepted socket.
class GatewayLine final : public Line {
public:
    explicit GatewayLine(const char *scheme)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port.setAddress(
            *parseGatewayAddress(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_server.serverPort())));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                m_far = socket;
        });
    }
    CommPort &port() override { return m_port; }
    bool arrive(const QByteArray &bytes) override
    {
        if (!QTest::qWaitFor([this] { return !m_far.isNull(); }, kWaitMs))
            return false;
        const qint64 target = m_port.bytesReceived() + bytes.size();
        m_far->write(bytes);
        return QTest::qWaitFor([&] { return m_port.bytesReceived() >= target; }, kWaitMs);
    }
    bool farEndGoes() override
    {
        if (!QTest::qWaitFor([this] { return !m_far.isNull(); }, kWaitMs))
            return false;
        m_far->close();
        return QTest::qWaitFor([this] { return !m_port.portOpen(); }, kWaitMs);
    }

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_far;
    TcpCommPort m_port;
};

class FakeLine final : public Line {
public:
    CommPort &port() override { return m_port; }
    bool arrive(const QByteArray &bytes) override
    {
        for (qsizetype at = 0; at < bytes.size(); at += 1000)
            m_port.receive(bytes.mid(at, 1000));
        return true;
    }
    bool farEndGoes() override
    {
        m_port.loseDevice();
        return true;
    }

private:
    FakeCommPort m_port;
};

std::unique_ptr<Line> lineOf(const QString &component)
{
    if (component == QLatin1String("fake"))
        return std::make_unique<FakeLine>();
    if (component == QLatin1String("RTU over TCP"))
        return std::make_unique<GatewayLine>("tcp");
    if (component == QLatin1String("Modbus TCP"))
        return std::make_unique<GatewayLine>("modbus-tcp");
    return std::make_unique<PseudoTerminalLine>();
}

// Every event the component raises with its CommEvent, and what a handler that takes the input got.
struct Events {
    explicit Events(CommPort &port, bool takeInput = false)
    {
        QObject::connect(&port, &CommPort::OnComm, &port, [this, &port, takeInput] {
            seen << port.commEvent();
            if (takeInput && port.commEvent() == CommPort::Receive)
                taken += port.input();
        });
    }
    QList<std::int16_t> seen;
    QByteArray taken;
};

// Whether a case has bytes of its own choosing arrive, which a Modbus TCP gateway cannot send: it passes on
// only answers to the request in flight.
enum class Arrivals { AnyBytes, None };

// Each row of a case once for each link and the fake.
void addRow(const char *name, const std::function<void(QTestData &)> &columns, Arrivals arrivals = Arrivals::AnyBytes)
{
    for (const char *component : {"serial device", "RTU over TCP", "Modbus TCP", "fake"}) {
        if (arrivals == Arrivals::AnyBytes && QLatin1String(component) == QLatin1String("Modbus TCP"))
            continue;
        columns(QTest::addRow("%s: %s", component, name) << QString::fromLatin1(component));
    }
}

} // namespace

class CommPortContractTest : public QObject {
    Q_OBJECT

private slots:
    void settings_data();
    void settings();
    void threshold_data();
    void threshold();
    void input_len_data();
    void input_len();
    void receive_buffer_is_bounded_data();
    void receive_buffer_is_bounded();
    void far_end_going_data();
    void far_end_going();
};

// Which values each setter accepts, with the port closed and open: a refused value leaves the one in force.
void CommPortContractTest::settings_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("whileOpen");
    QTest::addColumn<bool>("accepted");
    struct Case {
        const char *name;
        const char *property;
        int value;
        bool whileOpen;
        bool accepted;
    };
    const Case cases[] = {
        {"port number while closed", "CommPort", 2, false, true},
        {"port number while open", "CommPort", 2, true, false},
        {"port number 0", "CommPort", 0, false, false},
        {"port number -1", "CommPort", -1, false, false},
        {"port number past the highest", "CommPort", CommPort::kHighestPortNumber + 1, false, false},
        {"settings while closed", "Settings", 38400, false, true},
        {"settings while open", "Settings", 38400, true, false},
        {"binary input", "InputMode", 1, true, true},
        {"text input", "InputMode", 0, false, false},
        {"input mode 2", "InputMode", 2, true, false},
        {"input length 0", "InputLen", 0, true, true},
        {"input length 5", "InputLen", 5, false, true},
        {"negative input length", "InputLen", -1, true, false},
        {"receive threshold 25", "RThreshold", 25, true, true},
        {"receive threshold 0", "RThreshold", 0, false, true},
        {"negative receive threshold", "RThreshold", -1, true, false},
        {"discard input", "InBufferCount", 0, true, true},
        {"input buffer count 3", "InBufferCount", 3, true, false},
        {"discard output", "OutBufferCount", 0, false, true},
        {"output buffer count 3", "OutBufferCount", 3, true, false},
        {"no transmit events", "SThreshold", 0, true, true},
        {"transmit threshold 1", "SThreshold", 1, false, false},
    };
    for (const Case &c : cases) {
        addRow(
            c.name,
            [&c](QTestData &row) { row << QString::fromLatin1(c.property) << c.value << c.whileOpen << c.accepted; },
            Arrivals::None);
    }
}

void CommPortContractTest::settings()
{
    QFETCH(QString, component);
    QFETCH(QString, property);
    QFETCH(int, value);
    QFETCH(bool, whileOpen);
    QFETCH(bool, accepted);
    const auto line = lineOf(component);
    CommPort &port = line->port();
    QVERIFY(port.setRThreshold(7));
    QVERIFY(line->open());
    if (!whileOpen)
        QVERIFY(port.setPortOpen(false));
    const auto number = static_cast<std::int16_t>(value);

    bool result = false;
    if (property == QLatin1String("CommPort"))
        result = port.setCommPort(number);
    else if (property == QLatin1String("Settings"))
        result = port.setSettings(QStringLiteral("%1,N,8,1").arg(value));
    else if (property == QLatin1String("InputMode"))
        result = port.setInputMode(number);
    else if (property == QLatin1String("InputLen"))
        result = port.setInputLen(number);
    else if (property == QLatin1String("RThreshold"))
        result = port.setRThreshold(number);
    else if (property == QLatin1String("InBufferCount"))
        result = port.setInBufferCount(number);
    else if (property == QLatin1String("OutBufferCount"))
        result = port.setOutBufferCount(number);
    else if (property == QLatin1String("SThreshold"))
        result = port.setSThreshold(number);
    else
        QFAIL(qPrintable(property));

    QCOMPARE(result, accepted);
    QCOMPARE(port.portOpen(), whileOpen);
    const bool kept = !accepted;
    if (property == QLatin1String("CommPort"))
        QCOMPARE(port.commPort(), kept ? std::int16_t{1} : number);
    if (property == QLatin1String("Settings"))
        QCOMPARE(port.settings(), kept ? QStringLiteral("9600,N,8,1") : QStringLiteral("%1,N,8,1").arg(value));
    if (property == QLatin1String("RThreshold"))
        QCOMPARE(port.rThreshold(), kept ? std::int16_t{7} : number);
}

// When the receive event fires as bytes arrive in pieces, and what Input then takes.
void CommPortContractTest::threshold_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<QList<int>>("eventsAfter"); // events seen after each piece
    addRow("threshold 1, one byte", [](QTestData &row) { row << 1 << QList<int>{1} << QList<int>{1}; });
    addRow("a register reply byte by byte", [](QTestData &row) {
        QList<int> after(25, 0);
        after.last() = 1;
        row << 25 << QList<int>(25, 1) << after;
    });
    addRow("an echo in three pieces", [](QTestData &row) { row << 6 << QList<int>{2, 3, 1} << QList<int>{0, 0, 1}; });
    addRow("more than the threshold at once", [](QTestData &row) { row << 6 << QList<int>{9} << QList<int>{1}; });
    addRow("a second reply after the first was taken", [](QTestData &row) {
        row << 6 << QList<int>{6, 4, 2} << QList<int>{1, 1, 2};
    });
    addRow("threshold 0: never", [](QTestData &row) { row << 0 << QList<int>{1, 24, 40} << QList<int>{0, 0, 0}; });
}

void CommPortContractTest::threshold()
{
    QFETCH(QString, component);
    QFETCH(int, threshold);
    QFETCH(QList<int>, pieces);
    QFETCH(QList<int>, eventsAfter);
    const auto line = lineOf(component);
    CommPort &port = line->port();
    QVERIFY(line->open());
    QVERIFY(port.setRThreshold(static_cast<std::int16_t>(threshold)));
    // The handler takes the input at every event, as the window's does.
    const Events events(port, true);

    qsizetype total = 0;
    for (qsizetype piece = 0; piece < pieces.size(); ++piece) {
        QVERIFY(line->arrive(bytePattern(total + pieces[piece]).mid(total)));
        total += pieces[piece];
        QCOMPARE(events.seen.size(), eventsAfter[piece]);
    }
    QCOMPARE(events.seen.count(CommPort::Receive), events.seen.size());
    QCOMPARE(events.taken + port.input(), bytePattern(total));
    QCOMPARE(port.input(), QByteArray());
}

// InputLen n takes at most n bytes a read; 0 takes everything.
void CommPortContractTest::input_len_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("reads"); // sizes of the successive reads of 10 buffered bytes
    addRow("everything", [](QTestData &row) { row << 0 << QList<int>{10, 0}; });
    addRow("4 at a time", [](QTestData &row) { row << 4 << QList<int>{4, 4, 2, 0}; });
    addRow("more than buffered", [](QTestData &row) { row << 25 << QList<int>{10, 0}; });
}

void CommPortContractTest::input_len()
{
    QFETCH(QString, component);
    QFETCH(int, length);
    QFETCH(QList<int>, reads);
    const auto line = lineOf(component);
    CommPort &port = line->port();
    QVERIFY(line->open());
    QVERIFY(port.setRThreshold(0));
    QVERIFY(port.setInputLen(static_cast<std::int16_t>(length)));
    QVERIFY(line->arrive(bytePattern(10)));

    QByteArray taken;
    for (const int expected : reads) {
        const QByteArray read = port.input();
        QCOMPARE(read.size(), qsizetype{expected});
        taken += read;
    }
    QCOMPARE(taken, bytePattern(10));
}

// Nobody takes the input: the buffer fills, the rest is dropped and reported once, until Input makes room.
void CommPortContractTest::receive_buffer_is_bounded_data()
{
    QTest::addColumn<QString>("component");
    addRow("a flood of three buffers", [](QTestData &) {});
}

void CommPortContractTest::receive_buffer_is_bounded()
{
    QFETCH(QString, component);
    const auto line = lineOf(component);
    CommPort &port = line->port();
    QVERIFY(line->open());
    QVERIFY(port.setRThreshold(1));
    const Events events(port);
    const QByteArray flood = bytePattern(3 * CommPort::kReceiveBufferSize + 123);

    QVERIFY(line->arrive(flood));

    QCOMPARE(events.seen.count(CommPort::ReceiveOverrun), 1);
    QVERIFY(events.seen.count(CommPort::Receive) >= 1);
    QCOMPARE(events.seen.size(), events.seen.count(CommPort::Receive) + 1);
    QCOMPARE(port.input(), flood.left(CommPort::kReceiveBufferSize));
    QVERIFY(line->arrive(flood));
    QCOMPARE(events.seen.count(CommPort::ReceiveOverrun), 2);
    QCOMPARE(port.input().size(), qsizetype{CommPort::kReceiveBufferSize});
    // Discarding the input makes room as well.
    QVERIFY(line->arrive(flood));
    QCOMPARE(events.seen.count(CommPort::ReceiveOverrun), 3);
    QVERIFY(port.setInBufferCount(0));
    QVERIFY(line->arrive(bytePattern(6)));
    QCOMPARE(events.seen.count(CommPort::ReceiveOverrun), 3);
    QCOMPARE(port.input(), bytePattern(6));
}

// The far end goes away: PortLost once, the port closed, writes refused, nothing left to read.
void CommPortContractTest::far_end_going_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<int>("buffered");
    addRow(
        "with nothing buffered", [](QTestData &row) { row << 0; }, Arrivals::None);
    addRow("with bytes not yet taken", [](QTestData &row) { row << 5; });
}

void CommPortContractTest::far_end_going()
{
    QFETCH(QString, component);
    QFETCH(int, buffered);
    const auto line = lineOf(component);
    CommPort &port = line->port();
    QVERIFY(line->open());
    QVERIFY(port.setRThreshold(100));
    if (buffered > 0)
        QVERIFY(line->arrive(bytePattern(buffered)));
    const Events events(port);

    QVERIFY(line->farEndGoes());

    QTRY_COMPARE_WITH_TIMEOUT(events.seen.size(), 1, kWaitMs);
    QCOMPARE(events.seen.first(), std::int16_t{CommPort::PortLost});
    QVERIFY(!port.portOpen());
    QVERIFY(!port.output(QByteArray::fromHex("01030000000AC5CD")));
    QCOMPARE(port.input(), QByteArray());
    QTest::qWait(100);
    QCOMPARE(events.seen.size(), 1);
}

QTEST_GUILESS_MAIN(CommPortContractTest)
#include "tst_comm_port_contract.moc"
