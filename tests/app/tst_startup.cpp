// Start-up: what the window holds and what it asked of the serial component before it is first shown.
#include "app/frm_main.h"
#include "serial/qt_comm_port.h"
#include "support/fake_comm_port.h"
#include "support/pty_pair.h"
#include "support/recording_messages.h"
#include "ui/hex_box.h"
#include "ui/poll_timer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

// Builds frmMain on a serial port object and a message recorder and examines them once the
// constructor returns; no test shows the window, so the start-up work checked here happens during
// construction. Whatever the constructor should meet, such as an unavailable port or an
// environment variable, must therefore be prepared first. FakeCommPort records the calls made to
// it, while QtCommPort is pointed at a pseudo-terminal or at a path that does not exist. Port and
// recorder are declared before the window and so outlive it.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void texts_lists_counts_and_fields();
    void component_settings_sequence_data();
    void component_settings_sequence();
    void opens_com1_when_it_names_a_free_pseudo_terminal();
    void stays_closed_without_message_when_com1_names_nothing();
    void stays_closed_without_message_when_com1_is_held();
    void bytes_before_any_request_run_no_decoder();
};

void StartupTest::texts_lists_counts_and_fields()
{
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    const auto &ui = window.controls();

    QCOMPARE(ui.txtStationID->text(), QStringLiteral("1"));
    QCOMPARE(ui.txtDataLength->text(), QStringLiteral("10"));
    QStringList rates;
    for (int i = 0; i < ui.Combo2->count(); ++i) {
        rates << ui.Combo2->itemText(i);
        QVERIFY2(!ui.Combo2->itemData(i).isValid(), "the layout's item data must be gone");
    }
    QCOMPARE(rates, (QStringList{"2400", "4800", "9600", "19200", "38400"}));
    // Index 2 is the third rate of the list above, 9600, which CommRate in the state must match.
    QCOMPARE(ui.Combo2->currentIndex(), 2);
    QCOMPARE(ui.Combo2->currentText(), QStringLiteral("9600"));
    QCOMPARE(ui.Combo1->currentText(), QStringLiteral("COM1"));
    // Both counters start at 1, not 0, so the first reply brings lblErrCounter to 2, as the last
    // test shows.
    QCOMPARE(ui.lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(ui.lblErrCounter->text(), QStringLiteral("1"));
    QVERIFY(!window.pollTimer().isTicking());
    QCOMPARE(window.pollTimer().interval(), 0);

    const auto &st = window.state();
    QCOMPARE(st.CommNum, std::int16_t{1});
    QCOMPARE(st.CommRate, 9600);
    QCOMPARE(st.RecvCount, 1);
    QCOMPARE(st.PollEnabled, kTrue);
    QCOMPARE(st.ReplyKind, std::int16_t{0});
    QVERIFY(!st.HiByte.has_value());
    QVERIFY(!st.SendText.has_value());
    QVERIFY(messages.shown.isEmpty());
    QVERIFY(port.written.isEmpty());
}

// Qt Test pairs this with component_settings_sequence by the _data suffix and runs that test once
// per row.
void StartupTest::component_settings_sequence_data()
{
    QTest::addColumn<bool>("com1Available");
    QTest::addColumn<bool>("openAfterwards");
    QTest::newRow("COM1 free") << true << true;
    QTest::newRow("COM1 missing or held") << false << false;
}

void StartupTest::component_settings_sequence()
{
    QFETCH(bool, com1Available);
    QFETCH(bool, openAfterwards);
    FakeCommPort port;
    if (!com1Available)
        port.unavailablePorts.insert(1);
    RecordingMessages messages;
    frmMain window(port, messages);

    // One list serves both rows: PortOpen=True records the attempt to open, so it is expected even
    // when port 1 is unavailable and portOpen() stays false. The comparison is exact, so repeated
    // settings and their order count too.
    const QStringList expected{// baud choice, port closed
                               "Settings=9600,N,8,1",
                               // component configuration
                               "CommPort=1", "InputMode=1", "InputLen=0", "InBufferCount=0", "OutBufferCount=0",
                               "SThreshold=0", "RThreshold=1", "InputMode=1", "Settings=9600,N,8,1",
                               // port choice of COM1, with the opening and OpenOnComm
                               "CommPort=1", "Settings=9600,N,8,1", "PortOpen=True", "RThreshold=1", "InputMode=1"};
    QCOMPARE(port.log, expected);
    QCOMPARE(port.portOpen(), openAfterwards);
    QVERIFY(messages.shown.isEmpty());
    QCOMPARE(window.state().PollEnabled, kTrue);
}

void StartupTest::opens_com1_when_it_names_a_free_pseudo_terminal()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    qputenv("HT4730_COM1", pty.slavePath().toLocal8Bit());
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    // Cleared before the first check on the window, because a failing QVERIFY returns at once and
    // would leave the variable set for later tests.
    qunsetenv("HT4730_COM1");

    QVERIFY(port.portOpen());
    QCOMPARE(port.settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(port.rThreshold(), std::int16_t{1});
    QVERIFY(messages.shown.isEmpty());
}

void StartupTest::stays_closed_without_message_when_com1_names_nothing()
{
    qputenv("HT4730_COM1", "/nonexistent/ht4730-no-such-port");
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    qunsetenv("HT4730_COM1");

    QVERIFY(!port.portOpen());
    QVERIFY(messages.shown.isEmpty());
    QCOMPARE(window.state().PollEnabled, kTrue);
}

void StartupTest::stays_closed_without_message_when_com1_is_held()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    qputenv("HT4730_COM1", pty.slavePath().toLocal8Bit());
    // A second port object in the same process plays the other program. It must open before the
    // window is built and stay alive until the checks are done.
    QtCommPort otherProgram;
    QVERIFY(otherProgram.setPortOpen(true));
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    qunsetenv("HT4730_COM1");

    QVERIFY(!port.portOpen());
    QVERIFY(messages.shown.isEmpty());
}

void StartupTest::bytes_before_any_request_run_no_decoder()
{
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    const auto &ui = window.controls();
    const QString before = ui.txtValue[0]->text();

    // A full register reply: with no request sent yet it must only be shown, never decoded.
    port.receive(QByteArray::fromHex("0103020929"
                                     "7fca"));
    QCOMPARE(ui.txtState->toPlainText(), QStringLiteral(" 01 03 02 09 29 7F CA"));
    // The data bytes 09 29 are 0x0929 = 2345, which a decoded read would show as 23.45; the box
    // must keep the text it had.
    QCOMPARE(ui.txtValue[0]->text(), before);
    QCOMPARE(ui.lblErrCounter->text(), QStringLiteral("2"));
    // Qt paints siblings in child order, so the last child is the lamp in front.
    QCOMPARE(ui.Picture2->children().last(), static_cast<QObject *>(ui.imgConnected));
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
