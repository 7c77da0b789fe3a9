// Port choice, baud choice, the open and close buttons and the link lamp, on the recording fake and on
// real pseudo-terminals.
#include "app/frm_main.h"
#include "serial/port_names.h"
#include "serial/qt_comm_port.h"
#include "support/fake_comm_port.h"
#include "support/pty_pair.h"
#include "support/recording_messages.h"
#include "support/window_bench.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolTip>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

namespace {

// Tries the device with a second port object, under COM25, a number the callers leave alone. False
// means that the opening was refused, so the answer rests on an open port keeping others out, even
// within this process. The probe closes again before returning and so doesn't hold the device
// itself.
bool deviceIsFree(const QString &device)
{
    PortMapping mapping(25, device);
    QtCommPort probe;
    probe.setCommPort(25);
    const bool opened = probe.setPortOpen(true);
    probe.setPortOpen(false);
    return opened;
}

// One notch of the wheel over a widget, down (towards the user) or up.
void wheelNotch(QWidget *target, bool down)
{
    // Qt counts 120 per notch, negative towards the user. The event is delivered before sendEvent
    // returns, so a direct effect can be checked at once.
    const QPointF at = QRectF(target->rect()).center();
    QWheelEvent notch(at, target->mapToGlobal(at), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &notch);
}

} // namespace

// Drives the main window through its lists and buttons, then checks the port, the front lamp, the
// window's state and the messages shown. The window opens COM1 at 9600 in its constructor if it
// can, so mappings and refusals meant for start-up must be set up before it, and later ones after
// it. The fake port is used where the order of port calls matters, and is cleared of the start-up
// calls first. The pseudo-terminals show what really happens to a line: who holds it, its rate and
// its waiting bytes.
class PortSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void choosing_com3_while_com1_is_open_moves_the_port();
    void choosing_a_held_or_missing_port_is_silent_data();
    void choosing_a_held_or_missing_port_is_silent();
    void open_button_on_an_open_port_reopens_it_green();
    void open_button_on_an_open_line_reopens_it();
    void open_button_on_a_port_that_cannot_open_says_why_data();
    void open_button_on_a_port_that_cannot_open_says_why();
    void close_button_closes_and_shows_red();
    void close_button_on_a_closed_port_only_shows_red();
    void baud_chosen_while_closed_takes_effect_at_the_next_opening();
    void baud_chosen_while_open_reopens_the_port();
    void baud_chosen_when_the_port_was_taken_meanwhile_reports_it();
    void baud_choice_sets_the_rate_of_a_real_line_data();
    void baud_choice_sets_the_rate_of_a_real_line();
    void typing_into_a_list_changes_nothing_data();
    void typing_into_a_list_changes_nothing();
    void choosing_with_the_arrow_keys_runs_the_choice();
    void wheel_over_a_closed_list_chooses_nothing_data();
    void wheel_over_a_closed_list_chooses_nothing();
    void wheel_in_the_open_list_scrolls_it();
    void refused_port_number_keeps_the_former_port();
    void crc_method_fills_the_two_fields();
    void port_list_tells_the_device_of_each_entry();
    void port_tooltips_follow_what_the_port_stands_for();
};

void PortSettingsTest::choosing_com3_while_com1_is_open_moves_the_port()
{
    PtyPair com1, com3;
    QVERIFY(com1.isOpen() && com3.isOpen());
    PortMapping map1(1, com1.slavePath()), map3(3, com3.slavePath());
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    QVERIFY(port.portOpen());
    QObject *lampBefore = lampInFront(window);

    // List indexes count from 0, so 2 is COM3.
    window.selectListIndex(window.controls().Combo1, 2);

    QVERIFY(port.portOpen());
    QCOMPARE(port.commPort(), std::int16_t{3});
    QCOMPARE(window.state().CommNum, std::int16_t{3});
    // The two probes look from outside the window: a port that merely changed its number would
    // still hold COM1's line.
    QVERIFY2(deviceIsFree(com1.slavePath()), "COM1 must have been released");
    QVERIFY2(!deviceIsFree(com3.slavePath()), "COM3 must be held by the tool");
    // The choice of a port leaves the lamp as it was, here compared by the widget in front.
    QCOMPARE(lampInFront(window), lampBefore);
    QVERIFY(messages.shown.isEmpty());
}

void PortSettingsTest::choosing_a_held_or_missing_port_is_silent_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("held by another program") << true;
    QTest::newRow("missing") << false;
}

void PortSettingsTest::choosing_a_held_or_missing_port_is_silent()
{
    QFETCH(bool, held);
    PtyPair com1, com2;
    PortMapping map1(1, com1.slavePath());
    PortMapping map2(2, held ? com2.slavePath() : QStringLiteral("/nonexistent/ht4730-com2"));
    std::unique_ptr<QtCommPort> otherProgram;
    if (held) {
        // A second port object plays the other program and keeps COM2 open until the test ends.
        otherProgram = std::make_unique<QtCommPort>();
        otherProgram->setCommPort(2);
        QVERIFY(otherProgram->setPortOpen(true));
    }
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    // A read on a closed port turns polling off; the port choice must turn it on again.
    window.Command1_Click();
    // Polling must be seen to be off here, or the check for kTrue at the end would prove nothing.
    window.comDoOnce_Click();
    QCOMPARE(window.state().PollEnabled, kFalse);
    // Drops what the read on the closed port may have shown, so that the check below concerns the
    // choice alone.
    messages.shown.clear();
    QObject *lampBefore = lampInFront(window);

    window.selectListIndex(window.controls().Combo1, 1);

    QVERIFY(!port.portOpen());
    QVERIFY(messages.shown.isEmpty());
    QCOMPARE(lampInFront(window), lampBefore);
    // Polling and the receive threshold are set by the choice even though the port did not open.
    QCOMPARE(window.state().PollEnabled, kTrue);
    QCOMPARE(port.rThreshold(), std::int16_t{1});
}

void PortSettingsTest::open_button_on_an_open_port_reopens_it_green()
{
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    QVERIFY(port.portOpen());
    port.clearLog();

    window.cmdCom_Click();

    // The exact list matters: closed first, then opened, with no settings written in between.
    QCOMPARE(port.log, (QStringList{"PortOpen=False", "PortOpen=True"}));
    QVERIFY(port.portOpen());
    QCOMPARE(lampInFront(window), static_cast<QObject *>(window.controls().imgConnected));
    QVERIFY(messages.shown.isEmpty());
}

void PortSettingsTest::open_button_on_an_open_line_reopens_it()
{
    PtyPair com1;
    QVERIFY(com1.isOpen());
    PortMapping map1(1, com1.slavePath());
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    QVERIFY(port.portOpen());
    // Taken before the bytes are written, so that bytes read at any time after this would show as
    // a difference.
    const auto received = window.state().RecvCount;

    // Bytes waiting in the line are discarded by an opening: only a port closed and opened again
    // leaves them unread.
    QVERIFY(com1.write(QByteArray::fromHex("0103140000")));
    // Without this wait the click could come before the five bytes have reached the line, and
    // nothing would be there to discard.
    QVERIFY(com1.awaitPendingToTool(5));
    window.cmdCom_Click();

    QVERIFY(port.portOpen());
    QVERIFY2(!deviceIsFree(com1.slavePath()), "COM1 must be held by the tool");
    QCOMPARE(lampInFront(window), static_cast<QObject *>(window.controls().imgConnected));
    // Runs the event loop for a while, so that bytes which survived the reopening would be
    // received and counted.
    QTest::qWait(100);
    QCOMPARE(window.state().RecvCount, received);
    // The reopened line must also carry data: two bytes go out through the port and arrive at the
    // other end.
    QVERIFY(port.output("ok"));
    QCOMPARE(com1.read(2), QByteArray("ok"));
    QVERIFY(messages.shown.isEmpty());
}

void PortSettingsTest::open_button_on_a_port_that_cannot_open_says_why_data()
{
    QTest::addColumn<QString>("device"); // what HT4730_COM1 names; "<dangling>" for a link to nothing
    QTest::addColumn<QString>("reason"); // the start of the detail below the message
    QTest::newRow("no such path") << "/nonexistent/ht4730-com1"
                                  << "no such device (/nonexistent/ht4730-com1)";
    QTest::newRow("a link to nothing") << "<dangling>"
                                       << "no such device (";
    // The path exists and is not a link to nothing, so the failure is of another kind. The empty
    // reason selects that branch in the test.
    QTest::newRow("a device that is no serial line") << "/dev/null"
                                                     << "";
}

void PortSettingsTest::open_button_on_a_port_that_cannot_open_says_why()
{
    QFETCH(QString, device);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The directory's name is known only at run time, so the row carries a placeholder. It becomes
    // a link whose target is never created.
    if (device == QLatin1String("<dangling>")) {
        device = dir.filePath(QStringLiteral("ht4730-board"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), device));
    }
    PortMapping map1(1, device);
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    // The constructor has already tried COM1 and failed. That failure goes unreported; the same
    // failure after a click shows a box.
    QVERIFY2(messages.shown.isEmpty(), "start-up stays silent");
    window.cmdCom_Click();

    QVERIFY(!port.portOpen());
    QCOMPARE(lampInFront(window), static_cast<QObject *>(window.controls().imgNotConnected));
    QCOMPARE(messages.shown.size(), 1);
    // The text is the same for all rows. What tells the causes apart is the detail.
    QCOMPARE(messages.shown[0].text, QStringLiteral("串口已打开或被占用！"));
    QCOMPARE(messages.shown[0].title, QStringLiteral("出错提示"));
    QCOMPARE(messages.shown[0].icon, MessageBoxes::Icon::Warning);
    const QString detail = messages.shown[0].detail;
    QVERIFY2(!detail.isEmpty(), "the box must say why");
    if (reason.isEmpty()) {
        // Neither missing, nor forbidden, nor held: the system's own words, whatever they are.
        QCOMPARE(port.openFailure().kind, OpenFailure::Kind::Other);
        QVERIFY2(!detail.startsWith(QStringLiteral("no such device")) && !detail.startsWith(QStringLiteral("in use")),
                 qPrintable(detail));
    } else {
        QCOMPARE(port.openFailure().kind, OpenFailure::Kind::NoDevice);
        QVERIFY2(detail.startsWith(reason), qPrintable(detail));
        // Matters for the dangling link: its row gives only the start of the reason, and the path
        // in the detail must be the link's own name.
        QVERIFY2(detail.contains(device), qPrintable(detail));
    }
}

void PortSettingsTest::close_button_closes_and_shows_red()
{
    PtyPair com1;
    PortMapping map1(1, com1.slavePath());
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    // A click on the open port reopens it and brings the green lamp to the front, so that the
    // change to red below is visible.
    window.cmdCom_Click();
    QCOMPARE(lampInFront(window), static_cast<QObject *>(window.controls().imgConnected));

    window.Command1_Click();

    QVERIFY(!port.portOpen());
    // Checked on the device too: the line must be given back, not just marked closed.
    QVERIFY(deviceIsFree(com1.slavePath()));
    QCOMPARE(lampInFront(window), static_cast<QObject *>(window.controls().imgNotConnected));
    QVERIFY(messages.shown.isEmpty());
}

void PortSettingsTest::close_button_on_a_closed_port_only_shows_red()
{
    FakeCommPort port;
    // Set before the window exists, so the opening at start-up fails and the port is closed from
    // the beginning.
    port.unavailablePorts.insert(1);
    RecordingMessages messages;
    frmMain window(port, messages);
    window.cmdCom_Click(); // green then red: the lamp must change back on the close below
    messages.shown.clear();
    // Puts green in front by hand. The failed opening left red there, and the close could then do
    // nothing without being noticed.
    window.controls().imgConnected->raise();
    port.clearLog();
    const auto stateBefore = window.state();

    window.Command1_Click();

    // No PortOpen=False may be sent to a port that is already closed.
    QVERIFY(port.log.isEmpty());
    QCOMPARE(lampInFront(window), static_cast<QObject *>(window.controls().imgNotConnected));
    QCOMPARE(window.state().PollEnabled, stateBefore.PollEnabled);
    QVERIFY(messages.shown.isEmpty());
}

void PortSettingsTest::baud_chosen_while_closed_takes_effect_at_the_next_opening()
{
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    window.Command1_Click();
    port.clearLog();
    const auto before = window.state();

    window.selectListIndex(window.controls().Combo2, 3);

    // Just the settings are written: choosing a rate must not open a closed port.
    QCOMPARE(port.log, (QStringList{"Settings=19200,N,8,1"}));
    QCOMPARE(window.state().CommRate, 19200);
    QCOMPARE(window.state().PollEnabled, before.PollEnabled);
    QVERIFY(!port.portOpen());
    window.cmdCom_Click();
    // The fake records number and settings at the opening, here port 1 with the rate chosen while
    // it was closed.
    QCOMPARE(port.openedWith, QStringLiteral("1:19200,N,8,1"));
}

void PortSettingsTest::baud_chosen_while_open_reopens_the_port()
{
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    QObject *lampBefore = lampInFront(window);
    port.clearLog();

    window.selectListIndex(window.controls().Combo2, 4);

    // The new rate is written between closing and opening, so the port is never open while its
    // settings change.
    QCOMPARE(port.log, (QStringList{"PortOpen=False", "Settings=38400,N,8,1", "PortOpen=True"}));
    QCOMPARE(port.openedWith, QStringLiteral("1:38400,N,8,1"));
    QCOMPARE(lampInFront(window), lampBefore);
    QVERIFY(messages.shown.isEmpty());
}

void PortSettingsTest::baud_chosen_when_the_port_was_taken_meanwhile_reports_it()
{
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    // Set after the window has opened COM1, so it is the reopening that is refused. The port is
    // closed for the new rate and can't be had back.
    port.unavailablePorts.insert(1);

    window.selectListIndex(window.controls().Combo2, 0);

    QVERIFY(!port.portOpen());
    // The chosen rate is kept although the opening failed.
    QCOMPARE(window.state().CommRate, 2400);
    QCOMPARE(lampInFront(window), static_cast<QObject *>(window.controls().imgNotConnected));
    // Unlike the choice of a port, which stays silent, a failed reopening after a choice of rate
    // is reported.
    QCOMPARE(messages.texts(), (QStringList{"串口已打开或被占用！"}));
    QCOMPARE(messages.shown[0].detail, QStringLiteral("in use by another-program (pid 4242)"));
}

void PortSettingsTest::baud_choice_sets_the_rate_of_a_real_line_data()
{
    // The entry is the index in the rate list: 0 is 2400, 1 is 4800, 3 is 19200 and 4 is 38400.
    QTest::addColumn<bool>("closedFirst");
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("rate");
    QTest::newRow("19200 while closed, then the open button") << true << 3 << 19200;
    QTest::newRow("2400 while closed, then the open button") << true << 0 << 2400;
    QTest::newRow("38400 while open") << false << 4 << 38400;
    QTest::newRow("4800 while open") << false << 1 << 4800;
}

void PortSettingsTest::baud_choice_sets_the_rate_of_a_real_line()
{
    QFETCH(bool, closedFirst);
    QFETCH(int, entry);
    QFETCH(int, rate);
    PtyPair com1;
    QVERIFY(com1.isOpen());
    PortMapping map1(1, com1.slavePath());
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    QVERIFY(port.portOpen());
    // The rate is read from the pseudo-terminal, not from the window. None of the rows chooses
    // 9600, so a rate that was not applied is noticed.
    QCOMPARE(com1.lineMode()->baudRate, 9600);
    if (closedFirst)
        window.Command1_Click();

    window.selectListIndex(window.controls().Combo2, entry);
    // A closed port stays closed until the button is clicked; an open one must be open again by
    // itself.
    QCOMPARE(port.portOpen(), !closedFirst);
    if (closedFirst)
        window.cmdCom_Click();

    QVERIFY(port.portOpen());
    QCOMPARE(com1.lineMode()->baudRate, rate);
    QCOMPARE(window.state().CommRate, rate);
    QVERIFY(messages.shown.isEmpty());
}

void PortSettingsTest::typing_into_a_list_changes_nothing_data()
{
    // The rows pair texts that match an entry with texts that match none, as an editable QComboBox
    // treats the two differently on Return: it may select the match or add the new text.
    QTest::addColumn<bool>("portList");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("leaveWithTab");
    QTest::newRow("port name, Return") << true << "COM3" << false;
    QTest::newRow("port name, focus leaves") << true << "COM3" << true;
    QTest::newRow("unknown port name, Return") << true << "COM99" << false;
    QTest::newRow("rate, Return") << false << "19200" << false;
    QTest::newRow("rate, focus leaves") << false << "19200" << true;
    QTest::newRow("unlisted rate, Return") << false << "115200" << false;
}

void PortSettingsTest::typing_into_a_list_changes_nothing()
{
    QFETCH(bool, portList);
    QFETCH(QString, typed);
    QFETCH(bool, leaveWithTab);
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    window.show();
    window.activateWindow();
    // A widget gets the keyboard focus only in an active window, and the keys below go to the line
    // edit.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QComboBox *list = portList ? window.controls().Combo1 : window.controls().Combo2;
    // Would grow if the typed text were added to the list.
    const int entries = list->count();
    list->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(list->lineEdit()->hasFocus(), 5000);
    port.clearLog();
    const auto before = window.state();

    // The typed text replaces the old one; otherwise COM3 would be added to the name already
    // there.
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), typed);
    QTest::keyClick(list->lineEdit(), leaveWithTab ? Qt::Key_Tab : Qt::Key_Return);
    // Leaving the field can itself commit a text, so the checks wait until the focus has really
    // gone.
    if (leaveWithTab)
        QTRY_VERIFY_WITH_TIMEOUT(!list->lineEdit()->hasFocus(), 5000);

    QVERIFY2(port.log.isEmpty(), qPrintable(port.log.join(", ")));
    QCOMPARE(window.state().CommNum, before.CommNum);
    QCOMPARE(window.state().CommRate, before.CommRate);
    QCOMPARE(list->count(), entries);
    QVERIFY(messages.shown.isEmpty());
}

void PortSettingsTest::choosing_with_the_arrow_keys_runs_the_choice()
{
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    window.show();
    window.controls().Combo2->setFocus();

    // From 9600, entry 2, one step down reaches 19200, entry 3. A key moves the choice and so has
    // the effect of a pick in the list, which typing does not.
    QTest::keyClick(window.controls().Combo2, Qt::Key_Down);

    QCOMPARE(window.controls().Combo2->currentText(), QStringLiteral("19200"));
    QCOMPARE(window.state().CommRate, 19200);
    QCOMPARE(port.openedWith, QStringLiteral("1:19200,N,8,1"));
}

void PortSettingsTest::wheel_over_a_closed_list_chooses_nothing_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("focused");
    for (const char *list : {"Combo1", "Combo2", "Combo3", "Combo4", "Combo5"}) {
        // Two rows for each list, since a combo box with the focus may treat the wheel differently
        // from one merely under the pointer.
        QTest::addRow("%s, pointer over it", list) << list << false;
        QTest::addRow("%s, with the focus", list) << list << true;
    }
}

void PortSettingsTest::wheel_over_a_closed_list_chooses_nothing()
{
    QFETCH(QString, list);
    QFETCH(bool, focused);
    PtyPair com1, com2;
    QVERIFY(com1.isOpen() && com2.isOpen());
    // COM2 is a real, free line, so that a port choice made by the wheel would succeed and be
    // found by the probe below.
    PortMapping map1(1, com1.slavePath()), map2(2, com2.slavePath());
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(port.portOpen());
    auto *combo = window.findChild<QComboBox *>(list);
    QVERIFY(combo);
    if (focused) {
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        combo->setFocus();
        // The lists are editable, and then the focus may be reported by the line edit instead of
        // the box.
        QTRY_VERIFY_WITH_TIMEOUT(combo->hasFocus() || combo->lineEdit()->hasFocus(), 5000);
    }
    const int index = combo->currentIndex();
    const QString text = combo->currentText();
    const auto before = window.state();

    // Two notches down and one up do not cancel out: a list that followed the wheel from entry 0
    // would go to 1, 2 and back to 1, and the index would differ.
    for (const bool down : {true, true, false})
        wheelNotch(combo, down);
    // Lets queued effects of the wheel happen before the checks.
    QCoreApplication::processEvents();

    QCOMPARE(combo->currentIndex(), index);
    QCOMPARE(combo->currentText(), text);
    QCOMPARE(window.state().CommNum, before.CommNum);
    QCOMPARE(window.state().CommRate, before.CommRate);
    QVERIFY(port.portOpen());
    QVERIFY2(!deviceIsFree(com1.slavePath()), "COM1 must still be held by the tool");
    QVERIFY2(deviceIsFree(com2.slavePath()), "no other port may have been opened");
    QCOMPARE(com1.lineMode()->baudRate, 9600);
    QVERIFY(messages.shown.isEmpty());
}

void PortSettingsTest::wheel_in_the_open_list_scrolls_it()
{
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QComboBox *list = window.controls().Combo1;
    list->showPopup();
    QAbstractItemView *view = list->view();
    QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), 5000);
    // Opening may scroll to the current entry. From the top, any value above 0 comes from the
    // notch.
    view->scrollToTop();
    QScrollBar *bar = view->verticalScrollBar();
    // With no room to scroll, the notch could not move the bar and the wait below would fail for
    // the wrong reason.
    QVERIFY2(bar->maximum() > 0, "the 25 entries must not all fit in the open list");
    port.clearLog();

    // The viewport is the widget under the pointer in a scrolling view, so the event goes there
    // and not to the view.
    wheelNotch(view->viewport(), true);

    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, 5000);
    list->hidePopup();
    // Scrolling moves the view only; closing the list again must leave COM1 chosen.
    QCOMPARE(list->currentIndex(), 0);
    QVERIFY2(port.log.isEmpty(), qPrintable(port.log.join(", ")));
}

void PortSettingsTest::refused_port_number_keeps_the_former_port()
{
    FakeCommPort port;
    // The fake refuses numbers above 4, while the list offers 25.
    port.highestPortNumber = 4;
    RecordingMessages messages;
    frmMain window(port, messages);

    window.selectListIndex(window.controls().Combo1, 9); // COM10, beyond what this component supports

    // The refused number must not stay in the state, or the window would name a port other than
    // the one in use.
    QCOMPARE(window.state().CommNum, std::int16_t{1});
    QVERIFY(port.portOpen());
    QCOMPARE(port.openedWith, QStringLiteral("1:9600,N,8,1"));
    QVERIFY(messages.shown.isEmpty());
}

void PortSettingsTest::crc_method_fills_the_two_fields()
{
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    // A Modbus request to read ten registers from device 1; the last two bytes are room for the
    // checksum.
    modbus::RequestFrame frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0, 0};
    // The 5 is the index of the last byte counted, not a length: bytes 0 to 5 give C5 CD.
    window.Crc16(frame, 5);
    // HiByte may be unset; -1 equals no byte value, so an unset field fails the comparison.
    QCOMPARE(window.state().HiByte.value_or(-1), 0xC5);
    QCOMPARE(window.state().LoByte, std::uint8_t{0xCD});
    frame[6] = 0xC5;
    frame[7] = 0xCD;
    // The checksum now stands in bytes 6 and 7. The same result shows that they are not counted.
    window.Crc16(frame, 5);
    QCOMPARE(window.state().HiByte.value_or(-1), 0xC5);
    // Small values are padded to two digits.
    QCOMPARE(frmMain::FormatHex(0x0A), QStringLiteral("0A"));
}

void PortSettingsTest::port_list_tells_the_device_of_each_entry()
{
    PtyPair com1;
    QVERIFY(com1.isOpen());
    PortMapping map1(1, com1.slavePath());
    // The path need not exist: the tip still shows what the variable names.
    PortMapping map25(25, QStringLiteral("/nonexistent/ht4730-com25"));
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QComboBox *list = window.controls().Combo1;
    QCOMPARE(list->count(), 25);

    // The technician opens the list and rests the pointer on the last entry.
    list->showPopup();
    QAbstractItemView *view = list->view();
    QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), 5000);
    const QModelIndex last = view->model()->index(24, 0);
    // The last entry lies below the visible part. Without scrolling, its rectangle would be
    // outside the viewport and the hover would miss it.
    view->scrollTo(last);
    const QPoint at = view->visualRect(last).center();
    // Stands for the pointer at rest: the event is sent directly instead of waiting for Qt's tool
    // tip delay.
    QHelpEvent hover(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &hover);
    QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(),
                              QStringLiteral("COM25: /nonexistent/ht4730-com25 (set by HT4730_COM25)"), 5000);
    list->hidePopup();

    QCOMPARE(list->itemData(0, Qt::ToolTipRole).toString(),
             QStringLiteral("COM1: %1 (set by HT4730_COM1)").arg(com1.slavePath()));
    QCOMPARE(list->itemData(24, Qt::ToolTipRole).toString(),
             QStringLiteral("COM25: /nonexistent/ht4730-com25 (set by HT4730_COM25)"));
    for (int index = 0; index < list->count(); ++index) {
        const QString tip = list->itemData(index, Qt::ToolTipRole).toString();
        // The colon matters: without it a tip for COM10 would pass as one for COM1.
        QVERIFY2(tip.startsWith(list->itemText(index) + u':'), qPrintable(tip));
        QCOMPARE(tip, portToolTip(index + 1));
    }
}

void PortSettingsTest::port_tooltips_follow_what_the_port_stands_for()
{
    PtyPair first, second;
    QVERIFY(first.isOpen() && second.isOpen());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ht4730-board"));
    QVERIFY(QFile::link(second.slavePath(), link));
    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QComboBox *list = window.controls().Combo1;
    // Opens the list, which is when the tips are renewed, and reads the entry with index 1, COM2.
    // If the list does not open, the text returned matches no expected tip, so the comparison
    // fails and tells why.
    const auto tipOfCom2 = [list] {
        list->showPopup();
        const bool shown = QTest::qWaitFor([list] { return list->view()->isVisible(); }, 5000);
        list->hidePopup();
        return shown ? list->itemData(1, Qt::ToolTipRole).toString() : QStringLiteral("(the list did not open)");
    };
    port.clearLog();

    {
        // The block ends this mapping before the next one sets COM2 anew.
        const PortMapping map2(2, first.slavePath());
        QCOMPARE(tipOfCom2(), QStringLiteral("COM2: %1 (set by HT4730_COM2)").arg(first.slavePath()));
    }
    // The technician points COM2 at another device, or at a link to it: the next opening of the list names it.
    {
        const PortMapping map2(2, second.slavePath());
        QCOMPARE(tipOfCom2(), QStringLiteral("COM2: %1 (set by HT4730_COM2)").arg(second.slavePath()));
    }
    {
        const PortMapping map2(2, link);
        // For a link the tip gives both the name that was set and the device it leads to.
        QCOMPARE(tipOfCom2(), QStringLiteral("COM2: %1 (set by HT4730_COM2) -> %2").arg(link, second.slavePath()));
    }
    // Creating a link does not replace an existing one, so the old one goes first. The path stays
    // the same and just its target changes, which the tip must notice.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("unplugged")), link));
    {
        const PortMapping map2(2, link);
        QCOMPARE(tipOfCom2(), QStringLiteral("COM2: %1 (set by HT4730_COM2) -> nothing").arg(link));
    }
    // Opening the list four times must send nothing to the port.
    QVERIFY2(port.log.isEmpty(), "looking at the list opens nothing");
    QVERIFY(messages.shown.isEmpty());
}

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(PortSettingsTest)
#include "tst_port_settings.moc"
