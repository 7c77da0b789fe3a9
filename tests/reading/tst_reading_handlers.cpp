// The read request, the poll loop, the reply dispatch and the register decoding of the window, on the
// recording serial fake: exact component sequences, injected replies, events and failures.
#include "app/frm_main.h"
#include "support/fake_comm_port.h"
#include "support/frames.h"
#include "support/recording_messages.h"
#include "support/window_bench.h"
#include "ui/hex_box.h"
#include "ui/poll_timer.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Drives the main window's handlers without a real line: a test fills the input boxes, calls a
// click or tick handler, then compares boxes, labels, lamp and state with what the fake port
// recorded. Replies and events go in through the fake and are handled before the injecting call
// returns. Two counts are shared by many tests: requests in lblCounter and events in
// lblErrCounter, both 1 at the start, and a read goes out only if the raised request count is not
// below the event count. PollEnabled is the other shared state: kFalse stops polled reads, not
// clicked ones.
const QString kPortClosed = QStringLiteral("打开串口出错，请确定串口是否已被占用");
const QString kStationFormat = QStringLiteral("你输入的设备地址格式有误!");
const QString kFunctionFormat = QStringLiteral("你输入的功能码格式有误!");
const QString kLengthFormat = QStringLiteral("你输入的数据长度格式有误!");
const QString kStartFormat = QStringLiteral("你输入的起始地址格式有误!");
const QString kLengthRange = QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-10!");
// This text and the next differ only in the lower bound they name, 100 against 50, so an exact
// comparison tells whether the number test or the range test refused the period.
const QString kPeriodFormat = QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!");
const QString kPeriodRange = QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");

// A box the decoder did not reach keeps this text and its red colour.
const QString kUntouched = QStringLiteral("untouched");

// Message boxes that, while "open", let the poll timer fire as a modal loop would deliver its ticks.
class TickingMessages final : public MessageBoxes {
public:
    QStringList shown;
    // Runs while a box counts as open; left empty, the box closes at once. It may call back into
    // the window, so present() has to bear being entered again before it returns.
    std::function<void()> whileOpen;

protected:
    void present(const QString &text, const QString &, Icon) override
    {
        // Recorded before whileOpen runs, so a box stacked from inside it is listed after the one
        // it covers.
        shown << text;
        if (whileOpen)
            whileOpen();
    }
};

// The window on the fake, COM1 opened at start-up.
struct Rig : WindowOnFake {
    // Takes texts, not numbers, so that malformed, fractional and padded input reaches the
    // window's own checks.
    void setInputs(const QString &station, const QString &function, const QString &start, const QString &count)
    {
        ui().txtStationID->setText(station);
        ui().txtFunID->setText(function);
        ui().txtStartID->setText(start);
        ui().txtDataLength->setText(count);
    }
    // Gives the ten value boxes a text and a colour the decoder does not produce. A row written by
    // a reply then differs in both, even where the decoded value is one the box could have held
    // before.
    void markGrid()
    {
        for (QLineEdit *box : ui().txtValue) {
            box->setText(kUntouched);
            QPalette palette = box->palette();
            palette.setColor(QPalette::Text, Qt::red);
            box->setPalette(palette);
        }
    }
};

// Builds the expected grid from the changed rows alone, keyed by row 0 to 9. A key outside that
// range is dropped without notice, so a mistyped row shows up as a box wrongly expected to be
// untouched.
QStringList untouchedExcept(const QMap<int, QString> &changed)
{
    QStringList texts;
    for (int row = 0; row < 10; ++row)
        texts << changed.value(row, kUntouched);
    return texts;
}

} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data. A Rig is made inside
// the slot body, so counts, lamp and held state do not carry over from one row to the next.
class ReadingHandlersTest : public QObject {
    Q_OBJECT

private slots:
    void read_request_data();
    void read_request();
    void read_request_on_a_closed_port();
    void a_click_reads_even_while_polling_is_held();
    void a_failed_write_is_passed_over();
    void count_test_holds_reads_until_requests_catch_up_data();
    void count_test_holds_reads_until_requests_catch_up();

    void dispatch_of_events_data();
    void dispatch_of_events();
    void reply_goes_to_the_decoder_of_the_last_command_data();
    void reply_goes_to_the_decoder_of_the_last_command();
    void every_event_until_the_next_command_is_decoded_again();

    void register_decoding_data();
    void register_decoding();
    void a_reply_of_the_value_shown_still_resets_a_touched_box_data();
    void a_reply_of_the_value_shown_still_resets_a_touched_box();

    void poll_period_data();
    void poll_period();
    void real_timer_issues_reads_and_stop_ends_them();
    void cleared_data_length_reads_one_register();
    void held_state_resumes_only_on_a_choice_or_a_new_start_data();
    void held_state_resumes_only_on_a_choice_or_a_new_start();
    void ticks_during_an_open_box_stack_no_boxes_data();
    void ticks_during_an_open_box_stack_no_boxes();
    void real_modal_box_of_a_click_lets_ticks_through_without_stacking();
    void wrapped_request_count_restarts_the_receive_count();
};

// The accepted rows fix the frame and the receive threshold, the refused rows fix which message
// wins when several inputs are bad. The threshold is the reply's length: address, function, byte
// count and two CRC bytes around two bytes per register, so 10 registers give 5 + 2 * 10 = 25 and
// one gives 7.
void ReadingHandlersTest::read_request_data()
{
    QTest::addColumn<QStringList>("inputs"); // station, function, start, count
    QTest::addColumn<QString>("frame");      // empty: refused
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QString>("message");

    const auto ok = [](const char *name, QStringList inputs, const char *frame, int threshold) {
        QTest::newRow(name) << inputs << QString::fromLatin1(frame) << threshold << QString();
    };
    // An empty frame and threshold 0 only fill the columns; read_request() returns before it uses
    // them as a frame once the message is not empty.
    const auto refused = [](const char *name, QStringList inputs, const QString &message) {
        QTest::newRow(name) << inputs << QString() << 0 << message;
    };
    // 01 is the station, 03 the function, 00 00 the start, 00 0A the ten registers, and C5 CD the
    // CRC.
    ok("defaults", {"1", "3", "0", "10"}, "01 03 00 00 00 0A C5 CD", 25);
    ok("one register", {"1", "3", "0", "1"}, "01 03 00 00 00 01 84 0A", 7);
    ok("count 10.9 taken as 10", {"1", "3", "0", "10.9"}, "01 03 00 00 00 0A C5 CD", 25);
    // Ten registers from start 2 run past the last of the ten grid rows, yet the request goes out:
    // start and count are checked one by one, not as a sum.
    ok("start 2", {"1", "3", "2", "10"}, "01 03 00 02 00 0A 64 0D", 25);
    ok("start 8", {"1", "3", "8", "10"}, "01 03 00 08 00 0A 44 0F", 25);
    // The fraction goes before the range is tested: 255.9 becomes 255, sent as FF, while 256
    // further down is refused.
    ok("start 255.9 rounded down", {"1", "3", "255.9", "10"}, "01 03 00 FF 00 0A F5 FD", 25);
    // The function is rounded where the other three inputs are rounded down, and a half goes to
    // the even neighbour: 3.5 gives 4, 2.5 gives 2.
    ok("function 3.5 to even 4", {"1", "3.5", "0", "10"}, "01 04 00 00 00 0A 70 0D", 25);
    ok("function 2.5 to even 2", {"1", "2.5", "0", "10"}, "01 02 00 00 00 0A F8 0D", 25);
    ok("station 2.7 rounded down", {"2.7", "3", "0", "10"}, "02 03 00 00 00 0A C5 FE", 25);
    ok("station 255", {"255", "3", "0", "10"}, "FF 03 00 00 00 0A D0 13", 25);
    // The boxes take what reads as a number as a whole: blanks around it, a leading plus and an
    // exponent, so " 1E1" counts as 10.
    ok("blanks, sign and exponent", {" +1 ", "3e0", "0.0", " 1E1"}, "01 03 00 00 00 0A C5 CD", 25);

    refused("count 0", {"1", "3", "0", "0"}, kLengthRange);
    refused("count -3", {"1", "3", "0", "-3"}, kLengthRange);
    // Rounded down to 0 first, then outside 1 to 10.
    refused("count 0.5", {"1", "3", "0", "0.5"}, kLengthRange);
    refused("count 11", {"1", "3", "0", "11"}, kLengthRange);
    refused("count letters", {"1", "3", "0", "ten"}, kLengthFormat);
    refused("count empty", {"1", "3", "0", ""}, kLengthFormat);
    // With two malformed texts only one box comes up, and the station is looked at before the
    // function.
    refused("station and function letters", {"a", "b", "0", "10"}, kStationFormat);
    refused("function letters", {"1", "x3", "0", "10"}, kFunctionFormat);
    refused("start letters", {"1", "3", "0x10", "10"}, kStartFormat);
    refused("count and start letters: count first", {"1", "3", "s", "c"}, kLengthFormat);
    refused("start letters before count range", {"1", "3", "s", "11"}, kStartFormat);
    // Out of byte range: refused rather than sent as 0 (station 0 would be a broadcast).
    refused("station 300", {"300", "3", "0", "10"}, kStationFormat);
    refused("station 256", {"256", "3", "0", "10"}, kStationFormat);
    // Rounding down moves away from zero here. Cutting off the fraction would give 0, which the
    // byte range accepts.
    refused("station -0.5 rounds down to -1", {"-0.5", "3", "0", "10"}, kStationFormat);
    // The function is rounded before its range test, so 255.5 is already 256 and too large for a
    // byte, unlike a start of 255.9.
    refused("function 255.5 rounds to 256", {"1", "255.5", "0", "10"}, kFunctionFormat);
    refused("function -1", {"1", "-1", "0", "10"}, kFunctionFormat);
    refused("start 256", {"1", "3", "256", "10"}, kStartFormat);
    // Every text is tested for a number first, then the count's range, then the byte ranges.
    refused("count range before start 300", {"1", "3", "300", "11"}, kLengthRange);
    refused("function letters before station 300", {"300", "x", "0", "10"}, kFunctionFormat);
}

// Compares one click with its row from both sides. A refused request must leave the port, the
// reply and command boxes, the count and the lamp as they were; an accepted one must go through
// the component steps in the expected order and arm the reply decoder.
void ReadingHandlersTest::read_request()
{
    QFETCH(QStringList, inputs);
    QFETCH(QString, frame);
    QFETCH(int, threshold);
    QFETCH(QString, message);
    Rig rig;
    rig.setInputs(inputs[0], inputs[1], inputs[2], inputs[3]);
    // Stale texts in both boxes make the difference visible between a box that was cleared, one
    // that was overwritten and one that was left alone.
    rig.ui().txtState->setPlainText(QStringLiteral("earlier reply"));
    rig.ui().txtCommand->setPlainText(QStringLiteral("earlier request"));
    const QString lampBefore = rig.lamp();

    rig.window->comDoOnce_Click();

    const auto &st = rig.window->state();
    // SendText is set in both outcomes. A refusal leaves an empty string in it, not an unset value
    // and not the frame of an earlier request.
    QVERIFY(st.SendText.has_value());
    QCOMPARE(*st.SendText, message.isEmpty() ? frame + u' ' : QString());
    if (!message.isEmpty()) {
        QCOMPARE(rig.messages.texts(), QStringList{message});
        QCOMPARE(rig.messages.shown.first().title, QString());
        QVERIFY(rig.port.log.isEmpty());
        QCOMPARE(rig.ui().txtState->toPlainText(), QStringLiteral("earlier reply"));
        QCOMPARE(rig.sent(), QStringLiteral("earlier request"));
        QCOMPARE(rig.ui().lblCounter->text(), QStringLiteral("1"));
        QCOMPARE(rig.lamp(), lampBefore);
        // Still 0, so a receive event after a refused request would be shown but not decoded.
        QCOMPARE(st.ReplyKind, std::int16_t{0});
        return;
    }
    QVERIFY(rig.messages.shown.isEmpty());
    // The order matters as much as the values: the old input is dropped and the threshold set to 0
    // before the new threshold goes in, and the frame is written last. The threshold therefore
    // stands before the first byte of an answer can come.
    QCOMPARE(rig.port.log, (QStringList{"InBufferCount=0", "InputLen=0", "InputMode=1", "RThreshold=0",
                                        QStringLiteral("RThreshold=%1").arg(threshold), "Output=" + frame}));
    QCOMPARE(rig.port.written, QList<QByteArray>{bytesFromHex(frame.toLatin1().constData())});
    QCOMPARE(int(rig.port.rThreshold()), threshold);
    QCOMPARE(st.ReplyKind, std::int16_t{1});
    QCOMPARE(int(st.ReplyLen), threshold);
    const auto bytes = bytesFromHex(frame.toLatin1().constData());
    // HiByte holds the first CRC byte on the wire and LoByte the second, C5 and CD for the default
    // read. The fallback -1 cannot equal a byte, so an unset HiByte fails here. The casts keep
    // bytes from 80 up from turning negative where char is signed.
    QCOMPARE(st.HiByte.value_or(-1), int(static_cast<std::uint8_t>(bytes[6])));
    QCOMPARE(int(st.LoByte), int(static_cast<std::uint8_t>(bytes[7])));
    QCOMPARE(rig.sent(), frame + u' ');
    QCOMPARE(rig.ui().txtState->toPlainText(), QString());
    QCOMPARE(rig.ui().lblCounter->text(), QStringLiteral("2"));
    QCOMPARE(rig.ui().lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(rig.lamp(), QStringLiteral("ImgYellow"));
}

// A closed port is found later than bad input: the reply box is already cleared and the request
// already counted when the message comes. The command box, ReplyKind and ReplyLen are still
// untouched, so nothing is armed for an answer that cannot come.
void ReadingHandlersTest::read_request_on_a_closed_port()
{
    Rig rig;
    rig.window->Command1_Click();
    // Drops what closing the port logged, so the empty log below speaks for the read alone.
    rig.port.clearLog();
    rig.ui().txtState->setPlainText(QStringLiteral("earlier reply"));
    rig.ui().txtCommand->setPlainText(QStringLiteral("earlier request"));

    rig.window->comDoOnce_Click();

    QCOMPARE(rig.messages.texts(), QStringList{kPortClosed});
    QCOMPARE(rig.messages.shown.first().title, QString());
    QCOMPARE(rig.messages.shown.first().icon, MessageBoxes::Icon::None);
    QCOMPARE(rig.lamp(), QStringLiteral("imgNotConnected"));
    QCOMPARE(rig.window->state().PollEnabled, kFalse);
    QVERIFY2(rig.port.log.isEmpty(), qPrintable(rig.port.log.join(u',')));
    QCOMPARE(rig.ui().txtState->toPlainText(), QString());
    QCOMPARE(rig.sent(), QStringLiteral("earlier request"));
    QCOMPARE(rig.ui().lblCounter->text(), QStringLiteral("2"));
    QCOMPARE(rig.window->state().ReplyKind, std::int16_t{0});
    QCOMPARE(rig.window->state().ReplyLen, std::int16_t{0});
}

// The held state binds the poll loop only. The first click meets the closed port, reports it and
// sets PollEnabled to kFalse; after reopening, the second click sends its frame without setting it
// back.
void ReadingHandlersTest::a_click_reads_even_while_polling_is_held()
{
    Rig rig;
    rig.window->Command1_Click();
    rig.window->comDoOnce_Click();
    QCOMPARE(rig.window->state().PollEnabled, kFalse);
    // The open button reopens the port but leaves the poll loop held; a click still reads.
    rig.window->cmdCom_Click();
    rig.port.clearLog();

    rig.window->comDoOnce_Click();

    QCOMPARE(rig.port.written, QList<QByteArray>{bytesFromHex("01 03 00 00 00 0A C5 CD")});
    QCOMPARE(rig.window->state().PollEnabled, kFalse);
    // The one box is from the click on the closed port; the second click added none.
    QCOMPARE(rig.messages.shown.size(), 1);
}

// A write that fails looks to the window like a request whose answer is still out: the frame is
// shown, the lamp is yellow and polling stays enabled. The log has the attempt, while written has
// only what succeeded.
void ReadingHandlersTest::a_failed_write_is_passed_over()
{
    Rig rig;
    rig.port.failWrites = true;

    rig.window->comDoOnce_Click();

    QVERIFY(rig.messages.shown.isEmpty());
    QVERIFY(rig.port.written.isEmpty());
    QCOMPARE(rig.port.log.last(), QStringLiteral("Output=01 03 00 00 00 0A C5 CD"));
    QCOMPARE(rig.sent(), QStringLiteral("01 03 00 00 00 0A C5 CD "));
    QCOMPARE(rig.lamp(), QStringLiteral("ImgYellow"));
    QCOMPARE(rig.window->state().PollEnabled, kTrue);
}

void ReadingHandlersTest::count_test_holds_reads_until_requests_catch_up_data()
{
    QTest::addColumn<bool>("receiveEvents");
    QTest::newRow("three answered configuration writes") << true;
    QTest::newRow("three line events") << false;
}

// Events without a request of their own push the event count ahead. Three of them make it 4
// against 1 request, so the clicks that raise the requests to 2 and 3 send nothing, and the click
// that reaches 4 sends again.
void ReadingHandlersTest::count_test_holds_reads_until_requests_catch_up()
{
    QFETCH(bool, receiveEvents);
    Rig rig;
    for (int i = 0; i < 3; ++i) {
        if (receiveEvents) {
            rig.window->cmdSet_Click(0);
            rig.port.receive(bytesFromHex("01 06 0A 00 00 00 8A 12"));
        } else {
            rig.port.raiseEvent(CommPort::LineError);
        }
    }
    QCOMPARE(rig.ui().lblErrCounter->text(), QStringLiteral("4"));
    // Line events leave the lamp alone, so both rows are brought to the same green lamp here; a
    // held click that turned it yellow would then show.
    rig.ui().imgConnected->raise();
    rig.port.clearLog();

    for (const char *expected : {"2", "3"}) {
        rig.ui().txtState->setPlainText(QStringLiteral("earlier reply"));
        rig.window->comDoOnce_Click();
        QCOMPARE(rig.ui().lblCounter->text(), QString::fromLatin1(expected));
        // A held click still clears the reply box and counts itself, though it does not touch the
        // port. Without the counting the requests would never catch up.
        QCOMPARE(rig.ui().txtState->toPlainText(), QString());
        QVERIFY(rig.port.log.isEmpty());
        QCOMPARE(rig.lamp(), QStringLiteral("imgConnected"));
    }
    rig.window->comDoOnce_Click();
    QCOMPARE(rig.ui().lblCounter->text(), QStringLiteral("4"));
    QCOMPARE(rig.port.written, QList<QByteArray>{bytesFromHex("01 03 00 00 00 0A C5 CD")});
    QCOMPARE(rig.lamp(), QStringLiteral("ImgYellow"));
    QVERIFY(rig.messages.shown.isEmpty());
}

// The table separates three effects of an event: the count goes up for any of these events, text
// and green lamp need a receive event, and the grid needs a whole reply to a read as well.
void ReadingHandlersTest::dispatch_of_events_data()
{
    QTest::addColumn<bool>("readFirst"); // a read request armed ReplyKind 1
    QTest::addColumn<int>("event");
    QTest::addColumn<QByteArray>("buffered"); // waiting in the receive buffer when the event comes
    QTest::addColumn<QString>("shown");       // txtState afterwards; "keep" leaves it
    QTest::addColumn<bool>("green");
    QTest::addColumn<bool>("gridFilled");

    // Two decimals are implied in the values, 2345 for 23.45, except in the last row, where 9600
    // is shown as it stands.
    const QByteArray reply = registersReply({2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600});
    QTest::newRow("line event while a read is out")
        << true << int(CommPort::LineError) << QByteArray() << QStringLiteral("keep") << false << false;
    // The reply waiting in the buffer shows that the event's kind decides, not the presence of
    // bytes: it is neither taken nor decoded.
    QTest::newRow("lost port while a read is out")
        << true << int(CommPort::PortLost) << reply << QStringLiteral("keep") << false << false;
    // No command has been given, so no decoder is chosen; the bytes are shown with a blank before
    // each, and the grid keeps its marks.
    QTest::newRow("receive before any request")
        << false << int(CommPort::Receive) << bytesFromHex("01 03 02 00 0F F8 40")
        << QStringLiteral(" 01 03 02 00 0F F8 40") << true << false;
    // An empty read still counts as a reply: the text box is emptied and the lamp turns green, but
    // no row changes.
    QTest::newRow("receive that takes no byte")
        << true << int(CommPort::Receive) << QByteArray() << QString() << true << false;
    QTest::newRow("receive of a whole reply")
        << true << int(CommPort::Receive) << reply << " " + hexOf(reply) << true << true;
}

void ReadingHandlersTest::dispatch_of_events()
{
    QFETCH(bool, readFirst);
    QFETCH(int, event);
    QFETCH(QByteArray, buffered);
    QFETCH(QString, shown);
    QFETCH(bool, green);
    QFETCH(bool, gridFilled);
    Rig rig;
    if (readFirst)
        rig.window->comDoOnce_Click();
    // The read before has set the threshold to 25, at which the full reply would raise an event by
    // itself; the count would then go up twice and the buffer be empty for the event under test.
    rig.port.setRThreshold(0); // the bytes wait without an event of their own
    rig.port.receive(buffered);
    rig.markGrid();
    rig.ui().txtState->setPlainText(QStringLiteral("earlier reply"));
    rig.ui().imgNotConnected->raise();
    // Taken after the setup, so the comparison below covers just the one raised event.
    const auto recvBefore = rig.window->state().RecvCount;
    rig.port.clearLog();

    rig.port.raiseEvent(static_cast<std::int16_t>(event));

    QCOMPARE(rig.window->state().RecvCount, recvBefore + 1);
    QCOMPARE(rig.ui().lblErrCounter->text(), QString::number(recvBefore + 1));
    QCOMPARE(rig.ui().txtState->toPlainText(), shown == u"keep" ? QStringLiteral("earlier reply") : shown);
    QCOMPARE(rig.lamp(), green ? QStringLiteral("imgConnected") : QStringLiteral("imgNotConnected"));
    // The input is taken in one go and the buffer cleared behind it, so leftover bytes cannot lead
    // the next reply.
    const QStringList taken{"Input", "InBufferCount=0"};
    QCOMPARE(rig.port.log, green ? taken : QStringList());
    const QStringList filled{"23.45", "56.70", "0.00", "0.00", "0.00", "90.00", "0.00", "90.00", "0.00", "9600"};
    QCOMPARE(rig.grid(), gridFilled ? filled : untouchedExcept({}));
    QVERIFY(rig.messages.shown.isEmpty());
}

void ReadingHandlersTest::reply_goes_to_the_decoder_of_the_last_command_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("station");    // txtStationID afterwards
    QTest::addColumn<QString>("deviceInfo"); // TXTtype afterwards
    QTest::addColumn<bool>("gridFilled");

    const QByteArray registers = registersReply({2345});
    QTest::newRow("read: registers") << "read" << registers << "1"
                                     << "" << true;
    // The register value, 00 05, goes to the station box. The grid stays as it was, although the
    // frame has the same form as a one-register read.
    QTest::newRow("address read: station") << "address" << bytesFromHex("05 03 02 00 05 89 87") << "5"
                                           << "" << false;
    // Both are whole frames with a right CRC: decoded as registers they would fill the grid.
    QTest::newRow("device information") << "info" << withCrc(bytesFromHex("01 26 0B") + QByteArray("HT4730K-V21"))
                                        << "1"
                                        << "HT4730K-V21" << false;
}

// The three commands differ in the decoder they leave armed. Marking the grid after the command
// and before the reply means that a change in row 0 can come only from the reply.
void ReadingHandlersTest::reply_goes_to_the_decoder_of_the_last_command()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, reply);
    QFETCH(QString, station);
    QFETCH(QString, deviceInfo);
    QFETCH(bool, gridFilled);
    Rig rig;
    rig.ui().TXTtype->setText(QString());
    // The read asks for the one register its answer carries.
    rig.ui().txtDataLength->setText(QStringLiteral("1"));
    if (command == u"read")
        rig.window->comDoOnce_Click();
    else if (command == u"address")
        rig.window->cmdReadAdd_Click();
    else
        rig.window->Command2_Click();
    rig.markGrid();

    rig.deliver(reply);

    QCOMPARE(rig.ui().txtStationID->text(), station);
    QCOMPARE(rig.ui().TXTtype->text(), deviceInfo);
    QCOMPARE(rig.ui().txtValue[0]->text(), gridFilled ? QStringLiteral("23.45") : kUntouched);
    QCOMPARE(rig.lamp(), QStringLiteral("imgConnected"));
}

// A reply does not disarm the decoder. The second reply arrives with no new request and still
// replaces the grid, and the event count goes from 1 to 3 while ReplyKind stays 1.
void ReadingHandlersTest::every_event_until_the_next_command_is_decoded_again()
{
    Rig rig;
    rig.window->comDoOnce_Click();
    rig.markGrid();

    rig.port.receive(registersReply({2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600}));
    QCOMPARE(rig.ui().txtValue[0]->text(), QStringLiteral("23.45"));
    rig.port.receive(registersReply({2400, 5000, 1, 0, 0, 9000, 0, 9000, 0, 4800}));

    QCOMPARE(rig.grid(),
             (QStringList{"24.00", "50.00", "0.01", "0.00", "0.00", "90.00", "0.00", "90.00", "0.00", "4800"}));
    QCOMPARE(rig.ui().lblErrCounter->text(), QStringLiteral("3"));
    QCOMPARE(rig.window->state().ReplyKind, std::int16_t{1});
}

void ReadingHandlersTest::register_decoding_data()
{
    QTest::addColumn<QString>("start"); // txtStartID when the reply arrives
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("grid");

    // Wiring only: the window shows what the reply function gives, in black, and leaves the other rows
    // alone; the decoding itself is tested on the core.
    const QByteArray board = bytesFromHex("01 03 14 09 29 16 26 00 00 FF 69 00 00 23 28 00 00 23 28 00 00 25 80 25 15");
    const QStringList boardGrid{"23.45", "56.70", "0.00", "-1.50", "0.00", "90.00", "0.00", "90.00", "0.00", "9600"};
    QTest::newRow("ten registers") << "0" << board << boardGrid;
    QTest::newRow("one register") << "0" << bytesFromHex("01 03 02 09 29 7F CA") << untouchedExcept({{0, "23.45"}});
    QTest::newRow("start box as it reads when the reply arrives")
        << "3" << registersReply({10, 20, 30, 40, 50, 65534})
        << untouchedExcept({{4, "0.10"}, {5, "0.20"}, {6, "0.30"}, {7, "0.40"}, {8, "0.50"}, {9, "65534"}});
    QByteArray flipped = board;
    // Turns the low byte of the first register from 29 to 28. Decoded, it would read 23.44, but
    // the CRC no longer fits, and the reply is refused as a whole instead of row by row.
    flipped[4] = char(flipped[4] ^ 0x01);
    QTest::newRow("a refused reply changes no row") << "0" << flipped << untouchedExcept({});
}

// Sends a real read first, so that the decoder is armed and the threshold fits, then changes the
// start box and marks the grid before the reply comes in.
void ReadingHandlersTest::register_decoding()
{
    QFETCH(QString, start);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, grid);
    Rig rig;
    // The read asks for as many registers as its answer carries.
    rig.ui().txtDataLength->setText(QString::number(static_cast<std::uint8_t>(reply[2]) / 2));
    rig.window->comDoOnce_Click();
    rig.ui().txtStartID->setText(start);
    rig.markGrid();

    rig.deliver(reply);

    QCOMPARE(rig.grid(), grid);
    for (int row = 0; row < 10; ++row) {
        // Written rows turn black, the others stay red, so a row that got its text without the
        // colour reset fails too.
        const QColor expected = grid[row] == kUntouched ? QColor(Qt::red) : QColor(0, 0, 0);
        QCOMPARE(rig.ui().txtValue[row]->palette().color(QPalette::Text), expected);
    }
    // Also holds for the refused reply: its bytes are shown and the lamp turns green, only the
    // grid stays out of it.
    QCOMPARE(rig.ui().txtState->toPlainText(), " " + hexOf(reply));
    QCOMPARE(rig.lamp(), QStringLiteral("imgConnected"));
}

void ReadingHandlersTest::a_reply_of_the_value_shown_still_resets_a_touched_box_data()
{
    QTest::addColumn<QString>("touch");
    // Polling brings the value a box shows again and again; the box is left alone only when that changes
    // nothing. After whatever the technician did to it, the reply leaves it as setText does: caret at the
    // end, nothing selected, no edit to undo, not modified.
    QTest::newRow("caret moved to the start") << "home";
    QTest::newRow("part of it selected") << "select";
    QTest::newRow("edited back to the same text") << "retype";
    QTest::newRow("focused") << "focus";
    QTest::newRow("untouched") << "none";
}

// The same reply is delivered twice with one touch in between. The text is equal before and after,
// so only caret, selection, undo and modified flag tell whether the second reply reset the box.
void ReadingHandlersTest::a_reply_of_the_value_shown_still_resets_a_touched_box()
{
    QFETCH(QString, touch);
    Rig rig;
    // The window has to be on screen and exposed, or the focus row could not give the box the
    // keyboard focus.
    rig.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    QLineEdit *box = rig.ui().txtValue[0];
    const QByteArray reply = registersReply({2345, 5670});
    rig.ui().txtDataLength->setText(QStringLiteral("2"));
    rig.window->comDoOnce_Click();
    rig.deliver(reply);
    QCOMPARE(box->text(), QStringLiteral("23.45"));

    if (touch == QLatin1String("home")) {
        box->setCursorPosition(0);
    } else if (touch == QLatin1String("select")) {
        box->setSelection(1, 2);
    } else if (touch == QLatin1String("retype")) {
        // Deletes the last 5 and types it again: the text is as before, but the box now has an
        // undo step and counts as modified.
        box->end(false);
        box->backspace();
        box->insert(QStringLiteral("5"));
    } else if (touch == QLatin1String("focus")) {
        rig.window->activateWindow();
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
    }
    // Guards the test itself: had the touch altered the text, the reply would differ from it and
    // the equal-value case would not be reached.
    QCOMPARE(box->text(), QStringLiteral("23.45"));

    rig.window->comDoOnce_Click();
    rig.deliver(reply);

    QCOMPARE(box->text(), QStringLiteral("23.45"));
    // Five characters in 23.45, so 5 is the caret position behind the last one.
    QCOMPARE(box->cursorPosition(), 5);
    QVERIFY(!box->hasSelectedText());
    QVERIFY(!box->isUndoAvailable());
    QVERIFY(!box->isModified());
}

// The range test sees the period rounded down, the timer gets it rounded: 49.9 is tested as 49 and
// refused, 60000.6 passes as 60000 but sets 60001. Refused rows expect 1000, the interval from the
// start before.
void ReadingHandlersTest::poll_period_data()
{
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::addColumn<int>("interval");

    QTest::newRow("49.9 rounds down to 49") << "49.9" << kPeriodRange << 1000;
    QTest::newRow("50") << "50" << QString() << 50;
    QTest::newRow("80 although the format message names 100") << "80" << QString() << 80;
    QTest::newRow("60000") << "60000" << QString() << 60000;
    QTest::newRow("60000.6 gives 60001 ms") << "60000.6" << QString() << 60001;
    QTest::newRow("60001") << "60001" << kPeriodRange << 1000;
    QTest::newRow("letters") << "fast" << kPeriodFormat << 1000;
    QTest::newRow("empty") << "" << kPeriodFormat << 1000;
}

// A second start is tried on a loop that is already running and held. A refused period leaves
// interval, ticking and held state as they were; an accepted one sets the interval and lifts the
// hold. Both put the two counts back to 1.
void ReadingHandlersTest::poll_period()
{
    QFETCH(QString, period);
    QFETCH(QString, message);
    QFETCH(int, interval);
    Rig rig;
    rig.ui().txtTimerSet->setText(QStringLiteral("1000"));
    rig.window->cmdOneM_Click();
    QCOMPARE(rig.window->pollTimer().interval(), 1000);
    // Counts that have moved, and a loop held by a closed port.
    rig.window->Command1_Click();
    // This tick meets the closed port: it counts a request, shows the message and holds the loop.
    // The event after it brings the other count to 2 as well.
    rig.window->Timer2_Timer();
    rig.port.raiseEvent(CommPort::LineError);
    QCOMPARE(rig.ui().lblCounter->text(), QStringLiteral("2"));
    QCOMPARE(rig.ui().lblErrCounter->text(), QStringLiteral("2"));
    QCOMPARE(rig.window->state().PollEnabled, kFalse);
    rig.messages.shown.clear();
    rig.port.clearLog();

    rig.ui().txtTimerSet->setText(period);
    rig.window->cmdOneM_Click();

    QCOMPARE(rig.messages.texts(), message.isEmpty() ? QStringList{} : QStringList{message});
    QCOMPARE(rig.window->pollTimer().interval(), interval);
    // A refused period does not stop a timer that was already running.
    QVERIFY(rig.window->pollTimer().isTicking());
    QCOMPARE(rig.window->state().PollEnabled, message.isEmpty() ? kTrue : kFalse);
    QCOMPARE(rig.ui().lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(rig.ui().lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(rig.window->state().RecvCount, 1);
    QVERIFY2(rig.port.written.isEmpty(), "the click itself sends nothing");
}

// The one polling test here in which the window's own timer does the reading with no box open.
// Nothing answers, and the reads still go on, because an event count stuck at 1 holds nothing
// back.
void ReadingHandlersTest::real_timer_issues_reads_and_stop_ends_them()
{
    Rig rig;
    rig.ui().txtTimerSet->setText(QStringLiteral("50"));
    QSignalSpy ticks(&rig.window->pollTimer(), &PollTimer::Timer);
    rig.window->cmdOneM_Click();
    QVERIFY2(rig.port.written.isEmpty(), "the first read goes out at the first tick");

    QTRY_VERIFY_WITH_TIMEOUT(rig.port.written.size() >= 3, 10000);
    for (const QByteArray &frame : std::as_const(rig.port.written))
        QCOMPARE(frame, bytesFromHex("01 03 00 00 00 0A C5 CD"));
    // The count starts at 1, so three frames sent show as 4.
    QCOMPARE(rig.ui().lblCounter->text(), QString::number(rig.port.written.size() + 1));

    rig.window->cmdStopOnce_Click();
    QVERIFY(!rig.window->pollTimer().isTicking());
    QCOMPARE(rig.window->pollTimer().interval(), 50);
    const auto written = rig.port.written.size();
    const QString requests = rig.ui().lblCounter->text();
    const int ticksAtStop = static_cast<int>(ticks.size());
    // Six periods of 50 ms, enough for a timer still running to betray itself by a tick.
    QTest::qWait(300);
    QCOMPARE(ticks.size(), ticksAtStop);
    QCOMPARE(rig.port.written.size(), written);
    QCOMPARE(rig.ui().lblCounter->text(), requests);
    // Stopping ends the ticks but is not a hold: PollEnabled stays kTrue and the interval is kept.
    QCOMPARE(rig.window->state().PollEnabled, kTrue);
}

// A tick mends a length that is no number by writing 1 into the box and then reads that one
// register, where a click with the same empty box is refused with a message. Mending comes before
// the held test, so it goes on while the loop is held.
void ReadingHandlersTest::cleared_data_length_reads_one_register()
{
    Rig rig;
    // Ticks are called by hand and no event loop runs in this test, so the started timer adds none
    // of its own and the number of frames is exact.
    rig.ui().txtTimerSet->setText(QStringLiteral("1000"));
    rig.window->cmdOneM_Click();
    rig.ui().txtDataLength->setText(QString());

    rig.window->Timer2_Timer();

    QCOMPARE(rig.ui().txtDataLength->text(), QStringLiteral("1"));
    QCOMPARE(rig.port.written, QList<QByteArray>{bytesFromHex("01 03 00 00 00 01 84 0A")});
    QCOMPARE(rig.port.rThreshold(), std::int16_t{7});

    // While held the box is still mended on every tick, and nothing is read.
    rig.window->Command1_Click();
    // Reports the closed port and holds the loop; the next tick finds the bad text in the held
    // state.
    rig.window->Timer2_Timer();
    rig.ui().txtDataLength->setText(QStringLiteral("x"));
    rig.window->Timer2_Timer();
    QCOMPARE(rig.ui().txtDataLength->text(), QStringLiteral("1"));
    QCOMPARE(rig.port.written.size(), 1);
}

void ReadingHandlersTest::held_state_resumes_only_on_a_choice_or_a_new_start_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("resumes");
    QTest::newRow("open button") << "open" << false;
    QTest::newRow("port choice") << "choice" << true;
    QTest::newRow("start of polling") << "start" << true;
}

// Holds the loop by a tick on a closed port, proves that three more ticks add neither box nor
// request, and then tries one way out. In all rows the port is open again at the last tick, so a
// missing frame can only be due to the hold.
void ReadingHandlersTest::held_state_resumes_only_on_a_choice_or_a_new_start()
{
    QFETCH(QString, action);
    QFETCH(bool, resumes);
    Rig rig;
    rig.ui().txtTimerSet->setText(QStringLiteral("1000"));
    rig.window->cmdOneM_Click();
    rig.window->Command1_Click();

    rig.window->Timer2_Timer();
    QCOMPARE(rig.messages.texts(), QStringList{kPortClosed});
    QCOMPARE(rig.lamp(), QStringLiteral("imgNotConnected"));
    for (int tick = 0; tick < 3; ++tick)
        rig.window->Timer2_Timer();
    QCOMPARE(rig.messages.shown.size(), 1);
    QCOMPARE(rig.ui().lblCounter->text(), QStringLiteral("2"));
    QVERIFY(rig.port.written.isEmpty());

    if (action == u"open") {
        rig.window->cmdCom_Click();
    } else if (action == u"choice") {
        rig.window->selectListIndex(rig.ui().Combo1, 0);
    } else {
        rig.window->cmdOneM_Click();
        rig.window->cmdCom_Click(); // reopens the port without touching the held state
    }
    QVERIFY(rig.port.portOpen());
    rig.window->Timer2_Timer();

    QCOMPARE(rig.port.written.size(), resumes ? 1 : 0);
    QCOMPARE(rig.messages.shown.size(), 1);
}

void ReadingHandlersTest::ticks_during_an_open_box_stack_no_boxes_data()
{
    QTest::addColumn<bool>("portClosed");
    QTest::addColumn<int>("boxesAfterTwoTicks");
    // A closed port is reported once, then held.
    QTest::newRow("closed port") << true << 1;
    // A malformed box is reported at every tick, but never twice at once.
    QTest::newRow("malformed station") << false << 2;
}

// The outer ticks are called by hand, so the running timer is not inside a tick of its own and can
// fire while the box is open. Inside the box two more hand ticks and at least three real ones
// arrive, and none may open a second box.
void ReadingHandlersTest::ticks_during_an_open_box_stack_no_boxes()
{
    QFETCH(bool, portClosed);
    QFETCH(int, boxesAfterTwoTicks);
    FakeCommPort port;
    TickingMessages messages;
    frmMain window(port, messages);
    const auto &ui = window.controls();
    ui.txtTimerSet->setText(QStringLiteral("50"));
    window.cmdOneM_Click();
    if (portClosed)
        window.Command1_Click();
    else
        ui.txtStationID->setText(QStringLiteral("one"));
    port.clearLog();

    int depth = 0;
    int deepest = 0;
    QSignalSpy ticks(&window.pollTimer(), &PollTimer::Timer);
    messages.whileOpen = [&] {
        // The depth rises on entry and falls on exit, so its peak is the largest number of boxes
        // open at once.
        deepest = std::max(deepest, ++depth);
        // A stacked box would tick again; stop the recursion there so the fault shows as a count.
        if (depth > 1) {
            --depth;
            return;
        }
        // Ticks fired by hand and by the running timer inside the box's own event loop.
        window.Timer2_Timer();
        window.Timer2_Timer();
        const auto seen = ticks.size();
        // Waiting here runs an event loop, which is what lets the 50 ms timer fire inside the box.
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= seen + 3, 10000);
        --depth;
    };

    window.Timer2_Timer();
    QCOMPARE(messages.shown.size(), 1);
    // No event loop runs between the two outer ticks, so the real timer cannot slip in a box and
    // the total stays exact: 1 for the held port, 2 for the malformed station.
    window.Timer2_Timer();
    window.cmdStopOnce_Click();

    QCOMPARE(messages.shown.size(), boxesAfterTwoTicks);
    QCOMPARE(deepest, 1);
    QVERIFY(port.written.isEmpty());
    QCOMPARE(window.state().PollEnabled, portClosed ? kFalse : kTrue);
}

// Qt does not run a timer's tick again while its previous tick is still inside a modal loop, but a box
// opened by a click lets every tick of the running poll timer through.
void ReadingHandlersTest::real_modal_box_of_a_click_lets_ticks_through_without_stacking()
{
    FakeCommPort port;
    ModalMessageBoxes messages;
    frmMain window(port, messages);
    // Makes the window the parent of the boxes, by which the watcher below finds them among its
    // children.
    messages.setParent(&window);
    window.controls().txtTimerSet->setText(QStringLiteral("50"));
    window.cmdOneM_Click();
    window.Command1_Click();
    port.clearLog();
    QSignalSpy ticks(&window.pollTimer(), &PollTimer::Timer);

    // Plays the technician: looks at the boxes on screen and presses OK once the poll timer has ticked a
    // few times inside the box's own modal loop.
    QStringList opened;
    // Kept apart from the list of opened boxes: two boxes one after the other and two at once are
    // different faults.
    int mostAtOnce = 0;
    QTimer watcher;
    // Runs inside the box's own modal loop, as the click below does not return before the box is
    // closed. It notes a box on first sight, with the tick count at that moment, and presses OK
    // once four more ticks have passed.
    QObject::connect(&watcher, &QTimer::timeout, &window, [&] {
        // Collected before a button is pressed, so closing a box does not disturb the walk over
        // the window's children.
        QList<QMessageBox *> visible;
        for (QMessageBox *box : window.findChildren<QMessageBox *>())
            if (box->isVisible())
                visible << box;
        mostAtOnce = std::max(mostAtOnce, static_cast<int>(visible.size()));
        for (QMessageBox *box : visible) {
            if (!box->property("ticksWhenSeen").isValid()) {
                box->setProperty("ticksWhenSeen", ticks.size());
                opened << box->text();
            }
            // A box opened by a tick sees no further tick of its own timer: close it after a while anyway.
            const int passes = box->property("passes").toInt() + 1;
            // At one pass per 10 ms the limit of 300 is about three seconds, after which a box
            // without further ticks is closed and the test ends with a failed comparison instead
            // of hanging.
            box->setProperty("passes", passes);
            if (ticks.size() >= box->property("ticksWhenSeen").toLongLong() + 4 || passes > 300)
                box->button(QMessageBox::Ok)->click();
        }
    });
    watcher.start(10);

    window.controls().comDoOnce->click(); // returns once the box has been closed
    QCOMPARE(opened, QStringList{kPortClosed});
    QCOMPARE(mostAtOnce, 1);
    QCOMPARE(window.state().PollEnabled, kFalse);
    QVERIFY(ticks.size() >= 4);
    // Four more ticks after closing show that the loop is held: the port is still closed, yet no
    // new box opens.
    const auto closedAt = ticks.size();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= closedAt + 4, 10000);
    watcher.stop();
    window.cmdStopOnce_Click();

    QCOMPARE(opened, QStringList{kPortClosed});
    QVERIFY(port.written.isEmpty());
    // The lamp is the image on top, and raising a widget moves it to the end of its parent's
    // children.
    QCOMPARE(window.controls().Picture2->children().last(), static_cast<QObject *>(window.controls().imgNotConnected));
}

// At 65536 the next request starts the request count again at 1 and must take the event count down
// to 0 with it. Left at 65536, the event count would hold back reads until the requests had caught
// up again.
void ReadingHandlersTest::wrapped_request_count_restarts_the_receive_count()
{
    Rig rig;
    rig.ui().txtTimerSet->setText(QStringLiteral("1000"));
    rig.window->cmdOneM_Click();
    // 65535 reads answered one by one bring both counts to 65536.
    for (int event = 0; event < 65535; ++event)
        rig.port.raiseEvent(CommPort::LineError);
    // The label's text is itself the request count, so writing it sets the count; the event count
    // has to be driven up by real events.
    rig.ui().lblCounter->setText(QStringLiteral("65536"));
    QCOMPARE(rig.ui().lblErrCounter->text(), QStringLiteral("65536"));

    rig.window->Timer2_Timer();

    QCOMPARE(rig.ui().lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(rig.ui().lblErrCounter->text(), QStringLiteral("0"));
    QCOMPARE(rig.window->state().RecvCount, 0);
    QCOMPARE(rig.port.written.size(), 1);

    // Reads go on: the answer and the next tick keep the counts together.
    rig.port.receive(registersReply({2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600}));
    // The answer makes both counts 1 and the tick raises the requests to 2, so the read goes out
    // as after a fresh start.
    rig.window->Timer2_Timer();
    QCOMPARE(rig.ui().lblCounter->text(), QStringLiteral("2"));
    QCOMPARE(rig.ui().lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(rig.port.written.size(), 2);

    // 65535 itself does not wrap.
    rig.ui().lblCounter->setText(QStringLiteral("65535"));
    rig.window->Timer2_Timer();
    QCOMPARE(rig.ui().lblCounter->text(), QStringLiteral("65536"));
    QCOMPARE(rig.ui().lblErrCounter->text(), QStringLiteral("1"));
}

QTEST_MAIN(ReadingHandlersTest)
#include "tst_reading_handlers.moc"
