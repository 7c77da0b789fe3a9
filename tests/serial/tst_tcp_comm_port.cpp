// The serial component over a gateway's TCP connection, on 127.0.0.1 only: Modbus TCP requests as a gateway
// receives them, answers turned back into the board's RTU frames, whatever else a network may deliver
// dropped and counted, and the connection failing in the ways a technician meets.
#include "modbus/reply_check.h"
#include "serial/routed_comm_port.h"
#include "serial/tcp_comm_port.h"
#include "support/frames.h"
#include "support/unanswering_gateway.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <optional>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 10000;
const QByteArray kReadRequest = bytesFromHex("01 03 00 00 00 0A C5 CD");
const QByteArray kReadRequestMbap = bytesFromHex("00 01 00 00 00 06 01 03 00 00 00 0A");
const QByteArray kRegisters = bytesFromHex("0929 1626 0000 0000 0000 2328 0000 2328 0000 2580");
// The answer to kReadRequest as the gateway sends it, and as the board would have on its line.
const QByteArray kAnswerMbap = bytesFromHex("00 01 00 00 00 17 01 03 14") + kRegisters;
const QByteArray kAnswerRtu = withCrc(bytesFromHex("01 03 14") + kRegisters);

struct Events {
    explicit Events(CommPort &port)
    {
        QObject::connect(&port, &CommPort::OnComm, &port, [this, &port] {
            seen << port.commEvent();
            if (port.commEvent() == CommPort::Receive)
                taken += port.input();
        });
    }
    QList<std::int16_t> seen;
    mutable QByteArray taken;
};

// A gateway on the loopback interface: the test plays its far side on the accepted socket.
class Gateway {
public:
    explicit Gateway(const char *scheme)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                m_far = socket;
        });
        port.setAddress(
            *parseGatewayAddress(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_server.serverPort())));
    }
    bool open()
    {
        return port.setPortOpen(true) && port.waitForOpen() &&
               QTest::qWaitFor([this] { return !m_far.isNull(); }, kWaitMs);
    }
    // The bytes the gateway was sent, once `count` of them are there.
    QByteArray received(qsizetype count)
    {
        QByteArray bytes;
        (void)QTest::qWaitFor(
            [&] {
                bytes += m_far->readAll();
                return bytes.size() >= count;
            },
            kWaitMs);
        return bytes;
    }
    // Sends bytes and returns once the component has taken them.
    bool send(const QByteArray &bytes)
    {
        const qint64 target = port.bytesReceived() + bytes.size();
        m_far->write(bytes);
        return QTest::qWaitFor([&] { return port.bytesReceived() >= target; }, kWaitMs);
    }
    void hangUp() { m_far->close(); }

    TcpCommPort port;

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_far;
};

} // namespace

class TcpCommPortTest : public QObject {
    Q_OBJECT

private slots:
    void modbus_tcp_round_trip();
    void answers_from_the_network_data();
    void answers_from_the_network();
    void address_read_answered_from_the_boards_unit();
    void damaged_request_not_sent();
    void socket_options();
    void connect_failures_data();
    void connect_failures();
    void dropped_mid_answer_data();
    void dropped_mid_answer();
    void opened_again_from_the_loss_event();
};

// A request goes out as the gateway expects it and its answer comes back as the board's RTU frame, CRC
// included, in one receive event at the threshold; the next request counts the transaction id up.
void TcpCommPortTest::modbus_tcp_round_trip()
{
    Gateway gateway("modbus-tcp");
    QVERIFY(gateway.open());
    QVERIFY(gateway.port.setRThreshold(25));
    const Events events(gateway.port);

    QVERIFY(gateway.port.output(kReadRequest));
    QCOMPARE(hexOf(gateway.received(12)), hexOf(kReadRequestMbap));
    QVERIFY(gateway.send(kAnswerMbap.left(5)));
    QVERIFY(events.seen.isEmpty());
    QVERIFY(gateway.send(kAnswerMbap.mid(5)));
    QCOMPARE(events.seen, QList<std::int16_t>{CommPort::Receive});
    QCOMPARE(hexOf(events.taken), hexOf(kAnswerRtu));

    QVERIFY(gateway.port.output(withCrc("05 26 00 00 00 05")));
    QCOMPARE(hexOf(gateway.received(12)), hexOf(bytesFromHex("00 02 00 00 00 06 05 26 00 00 00 05")));
}

// What a network may deliver in place of the answer. None of it reaches the window as an answer: the
// port passes nothing on, or (a length that cuts the answer short) a frame the reply check refuses. Each is
// counted, the connection stays, and the answer to the next request still gets through.
void TcpCommPortTest::answers_from_the_network_data()
{
    QTest::addColumn<QList<QByteArray>>("segments");
    QTest::addColumn<QByteArray>("passed");
    QTest::addColumn<int>("mismatched");
    QTest::addColumn<int>("malformed");
    const QByteArray header = bytesFromHex("00 01 00 00 00 17 01 03 14");
    QTest::newRow("another transaction id")
        << QList<QByteArray>{bytesFromHex("00 02 00 00 00 17 01 03 14") + kRegisters} << QByteArray() << 1 << 0;
    QTest::newRow("another unit id") << QList<QByteArray>{bytesFromHex("00 01 00 00 00 17 07 03 14") + kRegisters}
                                     << QByteArray() << 1 << 0;
    QTest::newRow("a length that cuts the answer short")
        << QList<QByteArray>{bytesFromHex("00 01 00 00 00 09 01 03 14") + kRegisters}
        << withCrc(bytesFromHex("01 03 14") + kRegisters.left(6)) << 0 << 1;
    QTest::newRow("a length past the answer")
        << QList<QByteArray>{bytesFromHex("00 01 00 00 00 30 01 03 14") + kRegisters} << QByteArray() << 0 << 0;
    QTest::newRow("length 0") << QList<QByteArray>{bytesFromHex("00 01 00 00 00 00 01 03 14") + kRegisters}
                              << QByteArray() << 0 << 1;
    QTest::newRow("length 65535") << QList<QByteArray>{bytesFromHex("00 01 00 00 FF FF 01 03 14") + kRegisters}
                                  << QByteArray() << 0 << 1;
    QTest::newRow("a header split across segments, for another unit")
        << QList<QByteArray>{bytesFromHex("00 01 00"), bytesFromHex("00 00 17 09 03 14") + kRegisters} << QByteArray()
        << 1 << 0;
    QTest::newRow("1 MB of garbage") << QList<QByteArray>{QByteArray(1 << 20, '\xA5')} << QByteArray() << 0 << 1;
}

void TcpCommPortTest::answers_from_the_network()
{
    QFETCH(QList<QByteArray>, segments);
    QFETCH(QByteArray, passed);
    QFETCH(int, mismatched);
    QFETCH(int, malformed);
    Gateway gateway("modbus-tcp");
    QVERIFY(gateway.open());
    // Every byte passed on raises an event.
    QVERIFY(gateway.port.setRThreshold(1));
    const Events events(gateway.port);
    QVERIFY(gateway.port.output(kReadRequest));
    gateway.received(12);

    for (const QByteArray &segment : segments)
        QVERIFY(gateway.send(segment));
    QCOMPARE(hexOf(events.taken), hexOf(passed));
    if (!passed.isEmpty()) {
        const modbus::Payload request{1, 3, 0, 0, 0, 10};
        QVERIFY(modbus::judgeReply(byteSpan(passed), request).check != modbus::ReplyCheck::Intact);
    }
    QVERIFY(gateway.port.portOpen());
    QCOMPARE(gateway.port.droppedAnswers().mismatched, std::uint64_t(mismatched));
    QVERIFY(gateway.port.droppedAnswers().malformed >= std::uint64_t(malformed));
    QCOMPARE(gateway.port.droppedAnswers().malformed > 0, malformed > 0);

    // A length past the answer keeps the reader waiting for bytes that never come: a connection in that state
    // is of no further use, and the next request cannot be told from it. Every other case reads on.
    if (QByteArray(QTest::currentDataTag()).contains("past"))
        return;
    QVERIFY(gateway.port.setInBufferCount(0));
    events.taken.clear();
    QVERIFY(gateway.port.output(kReadRequest));
    gateway.received(12);
    QVERIFY(gateway.send(bytesFromHex("00 02") + kAnswerMbap.mid(2)));
    QCOMPARE(hexOf(events.taken), hexOf(kAnswerRtu));
}

// The address read goes to unit 250 and the board answers from its own address: that answer is the one in
// flight. An answer from another unit to a register read stays dropped (above).
void TcpCommPortTest::address_read_answered_from_the_boards_unit()
{
    Gateway gateway("modbus-tcp");
    QVERIFY(gateway.open());
    QVERIFY(gateway.port.setRThreshold(7));
    const Events events(gateway.port);
    QVERIFY(gateway.port.output(bytesFromHex("FA 03 00 00 00 01 91 81")));
    QCOMPARE(hexOf(gateway.received(12)), hexOf(bytesFromHex("00 01 00 00 00 06 FA 03 00 00 00 01")));
    QVERIFY(gateway.send(bytesFromHex("00 01 00 00 00 05 25 03 02 00 25")));
    QCOMPARE(hexOf(events.taken), hexOf(withCrc("25 03 02 00 25")));
    QCOMPARE(gateway.port.droppedAnswers(), modbus::MbapAnswerReader::Counts({1, 0, 0}));
}

// A frame whose CRC is wrong would reach the board through a Modbus TCP gateway as a good request.
void TcpCommPortTest::damaged_request_not_sent()
{
    Gateway gateway("modbus-tcp");
    QVERIFY(gateway.open());
    QVERIFY(!gateway.port.output(bytesFromHex("01 03 00 00 00 0A C5 CE")));
    QVERIFY(gateway.port.portOpen());
    QVERIFY(gateway.port.output(kReadRequest));
    QCOMPARE(hexOf(gateway.received(12)), hexOf(bytesFromHex("00 02 00 00 00 06 01 03 00 00 00 0A")));
}

namespace {

// The component's own end of the connection: the descriptor of this process whose peer is the gateway's port.
int connectionTo(quint16 gatewayPort)
{
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == gatewayPort)
            return fd;
    }
    return -1;
}

int optionOf(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

} // namespace

// Each request leaves at once, not held back by Nagle's wait for the answer to the last one; and a gateway
// that vanishes (powered off, cable pulled) is noticed while the tool only listens, by keep-alive probes,
// and within the same bound while a request goes unacknowledged.
void TcpCommPortTest::socket_options()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TcpCommPort port;
    port.setAddress(*parseGatewayAddress(QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(server.serverPort())));
    QVERIFY(port.setPortOpen(true) && port.waitForOpen());
    const int fd = connectionTo(server.serverPort());
    QVERIFY(fd >= 0);
    QCOMPARE(optionOf(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    QCOMPARE(optionOf(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = optionOf(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    const int probes = optionOf(fd, IPPROTO_TCP, TCP_KEEPCNT);
    const int interval = optionOf(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    // Silence noticed within about 15 s, as the README promises, not the system's two hours.
    QVERIFY2(idle > 0 && idle + probes * interval <= 20,
             qPrintable(QStringLiteral("idle %1 s, %2 probes %3 s apart").arg(idle).arg(probes).arg(interval)));
    const int unacknowledgedMs = optionOf(fd, IPPROTO_TCP, TCP_USER_TIMEOUT);
    QVERIFY2(unacknowledgedMs > 0 && unacknowledgedMs <= 20000, qPrintable(QString::number(unacknowledgedMs)));
    QVERIFY(port.setPortOpen(false));
}

void TcpCommPortTest::connect_failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nobody listens") << "refused"
                                    << "connection refused";
    QTest::newRow("a listener whose queue is full") << "full"
                                                    << "no connection within 0.5 s";
}

// The opening fails with the reason, the address named, the port closed and nothing raised.
void TcpCommPortTest::connect_failures()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    // A port of the loopback interface nobody listens on any more, or one where new attempts go unanswered.
    std::optional<UnansweringGateway> unanswering;
    quint16 number = 0;
    if (fault == QLatin1String("full")) {
        unanswering.emplace();
        QVERIFY(unanswering->ready());
        number = unanswering->port();
    } else {
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
        number = gone.serverPort();
    }

    TcpCommPort port;
    const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(number);
    port.setAddress(*parseGatewayAddress(url));
    port.setConnectTimeoutMs(500);
    const Events events(port);
    QSignalSpy finished(&port, &CommPort::openFinished);
    // The opening returns at once: a connection nobody answers is still opening then.
    if (port.setPortOpen(true)) {
        QVERIFY(port.portOpening());
        QVERIFY(!port.portOpen());
        QVERIFY(!port.waitForOpen());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
    } else {
        QCOMPARE(fault, QStringLiteral("refused"));
        QVERIFY(finished.isEmpty());
    }
    QVERIFY(!port.portOpening());
    QVERIFY(!port.portOpen());
    QCOMPARE(describeOpenFailure(port.openFailure()), QStringLiteral("%1 (%2)").arg(reason, url));
    QVERIFY(!port.output(kReadRequest));
    QCoreApplication::processEvents();
    QVERIFY(events.seen.isEmpty());
}

// The gateway closes the connection in the middle of an answer: the part is not passed on as an answer,
// the loss is raised once and the port is closed.
void TcpCommPortTest::dropped_mid_answer_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("part");
    QTest::newRow("RTU over TCP") << "tcp" << kAnswerRtu.left(12);
    QTest::newRow("Modbus TCP") << "modbus-tcp" << kAnswerMbap.left(12);
}

void TcpCommPortTest::dropped_mid_answer()
{
    QFETCH(QString, scheme);
    QFETCH(QByteArray, part);
    Gateway gateway(scheme.toLatin1().constData());
    QVERIFY(gateway.open());
    QVERIFY(gateway.port.setRThreshold(25));
    const Events events(gateway.port);
    QVERIFY(gateway.port.output(kReadRequest));
    QVERIFY(gateway.send(part));
    gateway.hangUp();

    QTRY_COMPARE_WITH_TIMEOUT(events.seen, QList<std::int16_t>{CommPort::PortLost}, kWaitMs);
    QVERIFY(!gateway.port.portOpen());
    QCOMPARE(gateway.port.input(), QByteArray());
    QVERIFY(!gateway.port.output(kReadRequest));
    QTest::qWait(100);
    QCOMPARE(events.seen.size(), 1);
}

// A handler of the loss opens the port again at once, on the link the port's name now stands for: the
// gateway's link that brought the news is still running its own code then.
void TcpCommPortTest::opened_again_from_the_loss_event()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket *> far;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            far << socket;
    });
    RoutedCommPort port;
    port.setDevicePath(QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(server.serverPort()));
    QList<std::int16_t> seen;
    QObject::connect(&port, &CommPort::OnComm, &port, [&] {
        seen << port.commEvent();
        if (port.commEvent() == CommPort::PortLost) {
            port.setDevicePath(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
            port.setPortOpen(true);
        }
    });
    QVERIFY(port.setPortOpen(true) && port.waitForOpen());
    QTRY_COMPARE_WITH_TIMEOUT(far.size(), 1, kWaitMs);

    far.first()->close();

    QTRY_COMPARE_WITH_TIMEOUT(seen, QList<std::int16_t>{CommPort::PortLost}, kWaitMs);
    QVERIFY(port.waitForOpen());
    QVERIFY(port.gateway() && port.gateway()->address().mode == GatewayAddress::Mode::RtuOverTcp);
    QTRY_COMPARE_WITH_TIMEOUT(far.size(), 2, kWaitMs);
    far.last()->write(bytesFromHex("01 02 03"));
    QVERIFY(port.setRThreshold(3));
    QByteArray taken;
    QTRY_COMPARE_WITH_TIMEOUT(taken += port.input(), bytesFromHex("01 02 03"), kWaitMs);
}

QTEST_GUILESS_MAIN(TcpCommPortTest)
#include "tst_tcp_comm_port.moc"
