// The serial component over a real pseudo-terminal: what reaches the line, when the receive event
// fires, the bounded receive buffer, refused settings, and a far end that goes away.
#include "serial/qt_comm_port.h"
#include "support/frames.h"
#include "support/pty_pair.h"
#include "support/second_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 10000;

// Every OnComm with the CommEvent it carried, taken inside the event as the window does.
class EventLog : public QObject {
public:
    explicit EventLog(QtCommPort &port) : m_port(port)
    {
        connect(&port, &CommPort::OnComm, this, [this] { events << m_port.commEvent(); });
    }
    QList<std::int16_t> events;
    qsizetype count(std::int16_t event) const { return events.count(event); }

private:
    QtCommPort &m_port;
};

QByteArray everyByteValue()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(static_cast<char>(value));
    return bytes;
}

} // namespace

class QtCommPortTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void written_bytes_arrive_in_order();
    void received_bytes_are_input_in_order_and_input_takes_everything();
    void threshold_raises_one_event_when_reached_data();
    void threshold_raises_one_event_when_reached();
    void threshold_zero_raises_nothing();
    void a_short_reply_raises_nothing_and_the_discard_reaches_it();
    void reopening_at_another_rate_keeps_holding_bytes_back();
    void bytes_from_before_the_opening_are_discarded();
    void receive_buffer_is_bounded();
    void settings_take_effect_at_the_next_opening_data();
    void settings_take_effect_at_the_next_opening();
    void malformed_settings_are_refused_whole_data();
    void malformed_settings_are_refused_whole();
    void port_number_and_settings_are_refused_while_open();
    void output_on_a_closed_port_fails();
    void far_end_closing_is_reported_once_and_closes_the_port();
    void far_end_closing_during_a_write_is_reported_after_it();
    void far_end_closing_found_by_a_discard_closes_the_port_once_data();
    void far_end_closing_found_by_a_discard_closes_the_port_once();
    void a_held_device_cannot_be_opened_again();
    void a_missing_device_is_missing_beside_a_lock_file_of_its_name();
    void a_second_reader_taking_the_bytes_leaves_the_port_working();

private:
    std::unique_ptr<PtyPair> m_line;
    std::unique_ptr<PortMapping> m_mapping;

    // Waits until the component has taken from the line everything written to it.
    bool lineDrained() { return m_line->awaitTakenByTool(kWaitMs); }

    // Waits until count bytes wait in the line, then lets the event loop run: they must still be there, not
    // taken by a component woken for each of them.
    bool bytesHeldBack(int count)
    {
        if (!m_line->awaitPendingToTool(count, kWaitMs))
            return false;
        QTest::qWait(30);
        return m_line->pendingToTool() == count;
    }

    bool openOnLine(QtCommPort &port)
    {
        port.setCommPort(1);
        return port.setPortOpen(true);
    }
};

void QtCommPortTest::init()
{
    m_mapping.reset();
    m_line = std::make_unique<PtyPair>();
    QVERIFY(m_line->isOpen());
    m_mapping = std::make_unique<PortMapping>(1, m_line->slavePath());
}

void QtCommPortTest::written_bytes_arrive_in_order()
{
    QtCommPort port;
    QVERIFY(openOnLine(port));
    const QByteArray frame = QByteArray::fromHex("01030000000AC5CD");

    QVERIFY(port.output(frame));
    QVERIFY(port.output(everyByteValue()));
    QVERIFY(port.output(QByteArray()));

    QCOMPARE(m_line->read(int(frame.size()) + 256, kWaitMs), frame + everyByteValue());
}

void QtCommPortTest::received_bytes_are_input_in_order_and_input_takes_everything()
{
    QtCommPort port;
    QVERIFY(port.setInputLen(0));
    QVERIFY(openOnLine(port));
    QVERIFY(port.setRThreshold(256));
    EventLog log(port);

    QVERIFY(m_line->write(everyByteValue().left(100)));
    QVERIFY(m_line->write(everyByteValue().mid(100)));
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, kWaitMs);

    QCOMPARE(port.input(), everyByteValue());
    QCOMPARE(port.input(), QByteArray());
}

void QtCommPortTest::threshold_raises_one_event_when_reached_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QList<int>>("pieces");
    QTest::newRow("one byte") << 1 << QList<int>{1};
    QTest::newRow("a register reply byte by byte") << 25 << QList<int>(25, 1);
    QTest::newRow("an echo in three pieces") << 6 << QList<int>{2, 3, 1};
    QTest::newRow("device information in two pieces") << 16 << QList<int>{15, 1};
}

void QtCommPortTest::threshold_raises_one_event_when_reached()
{
    QFETCH(int, threshold);
    QFETCH(QList<int>, pieces);
    QtCommPort port;
    QVERIFY(openOnLine(port));
    QVERIFY(port.setRThreshold(static_cast<std::int16_t>(threshold)));
    EventLog log(port);
    QByteArray taken;
    connect(&port, &CommPort::OnComm, this, [&] { taken = port.input(); });

    const QByteArray reply = bytePattern(threshold);
    qsizetype sent = 0;
    for (const int piece : pieces) {
        QVERIFY(m_line->write(reply.mid(sent, piece)));
        sent += piece;
        if (sent < threshold) {
            // Short of the threshold the bytes wait with the system: the component is not even woken.
            QVERIFY(bytesHeldBack(static_cast<int>(sent)));
            QVERIFY2(log.events.isEmpty(),
                     qPrintable(QStringLiteral("event after %1 of %2 bytes").arg(sent).arg(threshold)));
        }
    }

    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, kWaitMs);
    QCOMPARE(log.events.first(), std::int16_t{CommPort::Receive});
    QCOMPARE(taken, reply);
    QCOMPARE(port.rThreshold(), std::int16_t(threshold));
}

void QtCommPortTest::threshold_zero_raises_nothing()
{
    QtCommPort port;
    QVERIFY(openOnLine(port));
    QVERIFY(port.setRThreshold(1));
    QVERIFY(port.setRThreshold(0));
    EventLog log(port);

    QVERIFY(m_line->write(bytePattern(40)));
    QVERIFY(lineDrained());
    QVERIFY(m_line->write(bytePattern(3)));
    const QByteArray expected = bytePattern(40) + bytePattern(3);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += port.input()).size() >= expected.size(), kWaitMs);

    QCOMPARE(received, expected);
    QVERIFY(log.events.isEmpty());
}

// An exception reply, five bytes where a register read armed 25: no event, as before, and the bytes wait
// with the system. The next command empties the receive buffer, which must reach them there too, or they
// would open the next reply.
void QtCommPortTest::a_short_reply_raises_nothing_and_the_discard_reaches_it()
{
    QtCommPort port;
    QVERIFY(openOnLine(port));
    QVERIFY(port.setRThreshold(25));
    EventLog log(port);
    QByteArray taken;
    connect(&port, &CommPort::OnComm, this, [&] { taken = port.input(); });

    QVERIFY(m_line->write(QByteArray::fromHex("018302C0F1")));
    QVERIFY(bytesHeldBack(5));
    QVERIFY(log.events.isEmpty());

    QVERIFY(port.setInBufferCount(0));
    QCOMPARE(m_line->pendingToTool(), 0);
    const QByteArray reply = bytePattern(25);
    QVERIFY(m_line->write(reply));
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, kWaitMs);
    QCOMPARE(log.events.first(), std::int16_t{CommPort::Receive});
    QCOMPARE(taken, reply);
}

// A baud choice closes the port and opens it at the new rate, which writes the line's settings anew; the
// threshold armed before still decides when the system wakes the component.
void QtCommPortTest::reopening_at_another_rate_keeps_holding_bytes_back()
{
    QtCommPort port;
    QVERIFY(openOnLine(port));
    QVERIFY(port.setRThreshold(25));
    QVERIFY(port.setPortOpen(false));
    QVERIFY(port.setSettings(QStringLiteral("19200,N,8,1")));
    QVERIFY(port.setPortOpen(true));
    const auto mode = m_line->lineMode();
    QVERIFY(mode);
    QCOMPARE(mode->baudRate, 19200);
    EventLog log(port);
    QByteArray taken;
    connect(&port, &CommPort::OnComm, this, [&] { taken = port.input(); });

    const QByteArray reply = bytePattern(25);
    QVERIFY(m_line->write(reply.left(24)));
    QVERIFY(bytesHeldBack(24));
    QVERIFY(log.events.isEmpty());
    QVERIFY(m_line->write(reply.mid(24)));
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, kWaitMs);
    QCOMPARE(taken, reply);
}

void QtCommPortTest::bytes_from_before_the_opening_are_discarded()
{
    QVERIFY(m_line->write(QByteArray::fromHex("DEADBEEF")));
    QTRY_COMPARE_WITH_TIMEOUT(m_line->pendingToTool(), 4, kWaitMs);
    QtCommPort port;
    QVERIFY(port.setRThreshold(1));
    EventLog log(port);
    QVERIFY(openOnLine(port));
    QTest::qWait(50);
    QVERIFY(log.events.isEmpty());

    QVERIFY(m_line->write(QByteArray::fromHex("010302")));
    QTRY_VERIFY_WITH_TIMEOUT(!log.events.isEmpty(), kWaitMs);
    QCOMPARE(port.input(), QByteArray::fromHex("010302"));
}

void QtCommPortTest::receive_buffer_is_bounded()
{
    QtCommPort port;
    QVERIFY(openOnLine(port));
    QVERIFY(port.setRThreshold(1));
    EventLog log(port);

    // Nobody takes the input: the flood fills the buffer and the rest is dropped.
    const QByteArray flood = bytePattern(3 * CommPort::kReceiveBufferSize + 123);
    for (qsizetype at = 0; at < flood.size(); at += 1000)
        QVERIFY(m_line->write(flood.mid(at, 1000)));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(CommPort::ReceiveOverrun), 1, kWaitMs);
    QVERIFY(lineDrained());

    QCOMPARE(log.count(CommPort::ReceiveOverrun), 1);
    QVERIFY(log.count(CommPort::Receive) >= 1);
    QCOMPARE(log.events.size(), log.count(CommPort::Receive) + 1);
    const QByteArray kept = port.input();
    QCOMPARE(kept.size(), qsizetype{CommPort::kReceiveBufferSize});
    QCOMPARE(kept, flood.left(CommPort::kReceiveBufferSize));

    // Taking the input makes room again: the line works as before, and a new flood is a new overrun.
    log.events.clear();
    QVERIFY(m_line->write(QByteArray::fromHex("0106")));
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, kWaitMs);
    QCOMPARE(log.events.first(), std::int16_t{CommPort::Receive});
    QCOMPARE(port.input(), QByteArray::fromHex("0106"));
    QVERIFY(m_line->write(flood));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(CommPort::ReceiveOverrun), 1, kWaitMs);
    QVERIFY(lineDrained());
    QCOMPARE(log.count(CommPort::ReceiveOverrun), 1);
    QCOMPARE(port.input().size(), qsizetype{CommPort::kReceiveBufferSize});
}

// A pseudo-terminal keeps the rate and the stop bits it is given but always reports 8 bits without
// parity, so those two are not looked at here.
void QtCommPortTest::settings_take_effect_at_the_next_opening_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("stopBits");
    QTest::newRow("2400") << "2400,N,8,1" << 2400 << 1;
    QTest::newRow("9600") << "9600,N,8,1" << 9600 << 1;
    QTest::newRow("19200") << "19200,N,8,1" << 19200 << 1;
    QTest::newRow("38400") << "38400,N,8,1" << 38400 << 1;
    QTest::newRow("two stop bits") << "4800,N,8,2" << 4800 << 2;
    QTest::newRow("parity letter in lower case") << "1200,e,7,2" << 1200 << 2;
}

void QtCommPortTest::settings_take_effect_at_the_next_opening()
{
    QFETCH(QString, settings);
    QFETCH(int, baudRate);
    QFETCH(int, stopBits);
    QtCommPort port;
    QVERIFY(openOnLine(port));
    QCOMPARE(m_line->lineMode()->baudRate, 9600);
    QVERIFY(port.setPortOpen(false));

    QVERIFY(port.setSettings(settings));
    QCOMPARE(port.settings(), settings);
    QVERIFY(port.setPortOpen(true));

    const auto line = m_line->lineMode();
    QVERIFY(line.has_value());
    QCOMPARE(line->baudRate, baudRate);
    QCOMPARE(line->stopBits, stopBits);
}

void QtCommPortTest::malformed_settings_are_refused_whole_data()
{
    QTest::addColumn<QString>("settings");
    for (const char *text : {"", "9600", "9600,N,8", "9600,N,8,1,", " 9600,N,8,1", "9600 ,N,8,1", "9600,X,8,1",
                             "9600,N,9,1", "9600,N,4,1", "9600,N,8,3", "9600,N,8,1.5", "0,N,8,1", "-9600,N,8,1",
                             "+9600,N,8,1", "12345678,N,8,1", "9600;N;8;1", "abc,N,8,1", "９６００,N,8,1"})
        QTest::newRow(text) << QString::fromUtf8(text);
}

void QtCommPortTest::malformed_settings_are_refused_whole()
{
    QFETCH(QString, settings);
    QtCommPort port;
    QVERIFY(port.setSettings(QStringLiteral("19200,N,8,1")));

    QVERIFY(!port.setSettings(settings));

    QCOMPARE(port.settings(), QStringLiteral("19200,N,8,1"));
    QVERIFY(openOnLine(port));
    const auto line = m_line->lineMode();
    QVERIFY(line.has_value());
    QCOMPARE(line->baudRate, 19200);
    QCOMPARE(line->stopBits, 1);
}

void QtCommPortTest::port_number_and_settings_are_refused_while_open()
{
    PtyPair second;
    QVERIFY(second.isOpen());
    const PortMapping mapping2(2, second.slavePath());
    QtCommPort port;
    QVERIFY(openOnLine(port));

    QVERIFY(!port.setCommPort(2));
    QVERIFY(!port.setSettings(QStringLiteral("38400,N,8,1")));
    QCOMPARE(port.commPort(), std::int16_t{1});
    QCOMPARE(port.settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(m_line->lineMode()->baudRate, 9600);
    // The refused number did not move the open port: what is written still reaches COM1.
    QVERIFY(port.output("x"));
    QCOMPARE(m_line->read(1, kWaitMs), QByteArray("x"));

    for (const std::int16_t number :
         {std::int16_t{0}, std::int16_t{-1}, std::int16_t{CommPort::kHighestPortNumber + 1}}) {
        QVERIFY(port.setPortOpen(false));
        QVERIFY2(!port.setCommPort(number), qPrintable(QString::number(number)));
        QCOMPARE(port.commPort(), std::int16_t{1});
    }
    QVERIFY(port.setCommPort(2));
    QVERIFY(port.setPortOpen(true));
    QVERIFY(port.output("y"));
    QCOMPARE(second.read(1, kWaitMs), QByteArray("y"));
}

void QtCommPortTest::output_on_a_closed_port_fails()
{
    QtCommPort port;
    QVERIFY(!port.portOpen());
    QVERIFY(!port.output(QByteArray::fromHex("01030000000AC5CD")));

    QVERIFY(openOnLine(port));
    QVERIFY(port.setPortOpen(false));
    QVERIFY(!port.output(QByteArray::fromHex("01030000000AC5CD")));
    QCOMPARE(m_line->read(1, 200), QByteArray());

    // The settings a closed port accepts, as start-up and every request make them.
    QVERIFY(port.setInputMode(1));
    QVERIFY(port.setInputLen(0));
    QVERIFY(port.setInBufferCount(0));
    QVERIFY(port.setOutBufferCount(0));
    QVERIFY(port.setSThreshold(0));
    QVERIFY(port.setRThreshold(6));
    QCOMPARE(port.input(), QByteArray());
}

void QtCommPortTest::far_end_closing_is_reported_once_and_closes_the_port()
{
    QtCommPort port;
    QVERIFY(openOnLine(port));
    QVERIFY(port.setRThreshold(1));
    EventLog log(port);

    m_line->closeMaster();

    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, kWaitMs);
    QCOMPARE(log.events.first(), std::int16_t{CommPort::PortLost});
    QVERIFY(!port.portOpen());
    // A port left open on a vanished device reports the loss again on every pass of the event loop.
    QTest::qWait(300);
    QCOMPARE(log.events.size(), 1);
    QVERIFY(!port.output(QByteArray::fromHex("01030000000AC5CD")));
    QCOMPARE(port.input(), QByteArray());
    QTest::qWait(100);
    QCOMPARE(log.events.size(), 1);
}

void QtCommPortTest::far_end_closing_during_a_write_is_reported_after_it()
{
    QtCommPort port;
    QVERIFY(openOnLine(port));
    QVERIFY(port.setRThreshold(1));
    EventLog log(port);

    // The loss is found by the write itself, before the event loop has seen the line go.
    m_line->closeMaster();
    const bool written = port.output(QByteArray::fromHex("01030000000AC5CD"));
    QVERIFY(!written);
    QVERIFY(log.events.isEmpty());
    QVERIFY(!port.portOpen());

    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, kWaitMs);
    QCOMPARE(log.events.first(), std::int16_t{CommPort::PortLost});
    QTest::qWait(300);
    QCOMPARE(log.events.size(), 1);
}

void QtCommPortTest::far_end_closing_found_by_a_discard_closes_the_port_once_data()
{
    QTest::addColumn<bool>("input");
    QTest::newRow("input discarded") << true;
    QTest::newRow("output discarded") << false;
}

void QtCommPortTest::far_end_closing_found_by_a_discard_closes_the_port_once()
{
    QFETCH(bool, input);
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    QtCommPort port;
    QVERIFY(openOnLine(port));
    EventLog log(port);

    // The send steps of every command discard before they write; the discard is the first to touch the
    // vanished line. It is still accepted, the port is closed, and the loss is raised after the call.
    m_line->closeMaster();
    QVERIFY(input ? port.setInBufferCount(0) : port.setOutBufferCount(0));
    QVERIFY(!port.portOpen());
    QVERIFY(log.events.isEmpty());
    QVERIFY(port.setRThreshold(6));
    QVERIFY(!port.output(QByteArray::fromHex("01060A0000960A7C")));

    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, kWaitMs);
    QCOMPARE(log.events.first(), std::int16_t{CommPort::PortLost});
    QTest::qWait(300);
    QCOMPARE(log.events.size(), 1);
}

void QtCommPortTest::a_held_device_cannot_be_opened_again()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ht4730-line"));
    QVERIFY(QFile::link(m_line->slavePath(), link));
    const PortMapping viaLink(2, link);

    QtCommPort first;
    QVERIFY(openOnLine(first));
    QtCommPort second;
    for (const std::int16_t number : {std::int16_t{1}, std::int16_t{2}}) {
        QVERIFY(second.setCommPort(number));
        QVERIFY2(!second.setPortOpen(true), qPrintable(QStringLiteral("opened COM%1").arg(number)));
        QVERIFY(!second.portOpen());
        QCOMPARE(second.openFailure().kind, OpenFailure::Kind::Busy);
        QCOMPARE(second.openFailure().device, m_line->slavePath());
    }
    QVERIFY(first.portOpen());
    QVERIFY(first.output("z"));
    QCOMPARE(m_line->read(1, kWaitMs), QByteArray("z"));

    QVERIFY(first.setPortOpen(false));
    QVERIFY(second.setPortOpen(true));
    QCOMPARE(second.openFailure().kind, OpenFailure::Kind::None);
    QVERIFY(!first.setPortOpen(true));
}

void QtCommPortTest::a_second_reader_taking_the_bytes_leaves_the_port_working()
{
    SecondReader probe(m_line->slavePath());
    QVERIFY(probe.isOpen());
    QtCommPort port;
    QVERIFY(openOnLine(port));
    QVERIFY(port.setRThreshold(6));
    EventLog log(port);

    probe.start();
    const QByteArray stolen = QByteArray::fromHex("01060A000096");
    QVERIFY(m_line->write(stolen));
    QTRY_COMPARE_WITH_TIMEOUT(probe.taken, stolen, kWaitMs);
    probe.stop();

    QVERIFY(port.portOpen());
    QVERIFY2(log.events.isEmpty(),
             qPrintable(QStringLiteral("%1 events, first %2").arg(log.events.size()).arg(log.events.value(0))));
    const QByteArray reply = QByteArray::fromHex("01060A0000960A7C");
    QVERIFY(m_line->write(reply));
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, kWaitMs);
    QCOMPARE(log.events.first(), std::int16_t{CommPort::Receive});
    QCOMPARE(port.input(), reply);
    QVERIFY(port.output("ok"));
    QCOMPARE(m_line->read(2, kWaitMs), QByteArray("ok"));
}

void QtCommPortTest::a_missing_device_is_missing_beside_a_lock_file_of_its_name()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString device = dir.filePath(QStringLiteral("ttyUSB0"));
    // A running program (this one) keeps a lock file under the name of the device, as the serial layer names
    // them, while the device itself is not there.
    if (!QFileInfo(QStringLiteral("/var/lock/")).isWritable())
        QSKIP("no lock folder this user may write");
    QLockFile lock(QStringLiteral("/var/lock/LCK..") + QString(device).replace(u'/', u'_'));
    QVERIFY(lock.tryLock(0));
    const PortMapping mapping(3, device);

    QtCommPort port;
    QVERIFY(port.setCommPort(3));
    QVERIFY(!port.setPortOpen(true));
    QVERIFY(!port.portOpen());
    QCOMPARE(port.openFailure().kind, OpenFailure::Kind::NoDevice);
    QCOMPARE(port.openFailure().device, device);
}

QTEST_GUILESS_MAIN(QtCommPortTest)
#include "tst_qt_comm_port.moc"
