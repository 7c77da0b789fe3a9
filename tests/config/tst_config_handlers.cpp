// The configuration commands in the window over the recording serial fake: what each button checks, the
// frame it builds, the order of its send steps, and what the board's answers do to the boxes.
#include "app/frm_main.h"
#include "support/fake_comm_port.h"
#include "support/frames.h"
#include "support/recording_messages.h"
#include "support/window_bench.h"
#include "ui/hex_box.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// The tests compare these texts character for character, so a change of wording or punctuation in
// the window has to be repeated here.
const QString kDigits = QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！");
const QString kCalibrationRange = QStringLiteral("你输入的值有误，正确的值范围为-10到10!");
const QString kBaud = QStringLiteral("你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!");
const QString kRegisterRange = QStringLiteral("你输入的值超出寄存器范围!");
const QString kStationFormat = QStringLiteral("你输入的设备地址格式有误!");
const QString kPresentFormat = QStringLiteral("你输入的原设备地址格式有误!");
const QString kTargetFormat = QStringLiteral("你输入的目标设备地址格式有误!");
// Differs from kAddressRange by the closing exclamation mark alone, so comparing the exact text
// tells the refusal of a zero address from that of one out of range.
const QString kZeroAddress = QStringLiteral("请指定正确的设备地址，正确值范围为1-250");
const QString kAddressRange = QStringLiteral("请指定正确的设备地址，正确值范围为1-250!");
const QString kSendFailed = QStringLiteral("数据发送失败，请检查串口连接!");

// Builds the text expected in txtState: a blank before each byte and two capital hex digits, so 01
// 03 gives " 01 03". The command box differs, its blank follows each byte.
QString receivedTextOf(const QByteArray &bytes)
{
    QString text;
    // The cast to unsigned char matters for bytes from 80 up: where char is signed, FC would
    // otherwise reach the formatting as a negative number.
    for (const char byte : bytes)
        text += QStringLiteral(" %1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

// Writes what the window does to the boxes and the lamps into the port's log, so that one list shows the
// order of property settings, box texts and lamp changes.
class StepRecorder : public QObject {
public:
    // Keeps references to the controls and the port, so both must outlive the recorder. Whatever
    // changes before it is constructed leaves no entry from it, which is why a test finishes its
    // preparations first.
    StepRecorder(const MainControls &ui, FakeCommPort &port) : m_ui(ui), m_port(port)
    {
        // The text is read back from the box when the signal arrives, so an entry shows what the
        // box holds at that step. Clearing shows up as "txtState=" with nothing after it.
        connect(ui.txtState, &HexBox::textChanged, this,
                [this] { m_port.log << QStringLiteral("txtState=") + m_ui.txtState->toPlainText(); });
        connect(ui.txtCommand, &HexBox::textChanged, this,
                [this] { m_port.log << QStringLiteral("txtCommand=") + m_ui.txtCommand->toPlainText(); });
        // Lamp changes are a matter of stacking and have no signal to connect to, so the labels'
        // own events are watched instead.
        for (QLabel *lamp : {ui.imgConnected, ui.ImgYellow, ui.imgNotConnected})
            lamp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt sends this event to a widget whose place among its siblings changes, so a lamp
        // brought to the front logs its object name, as in "front=imgConnected".
        if (event->type() == QEvent::ZOrderChange)
            m_port.log << QStringLiteral("front=") + watched->objectName();
        // The base class returns false, so the label still receives the event: the recorder
        // watches without changing what the window does.
        return QObject::eventFilter(watched, event);
    }

private:
    const MainControls &m_ui;
    FakeCommPort &m_port;
};

// The window over the fake with COM1 open, start-up traffic cleared.
struct Bench : WindowOnFake {
    using WindowOnFake::WindowOnFake;
    const WindowState &st() const { return state(); }

    // Turns the command name of a data row into its button. An unknown name gives a null pointer,
    // and the tests click the result without checking it, so a new command needs a branch here
    // first.
    QPushButton *button(const QString &name) const
    {
        // The digit stands at index 7, right after the bracket: "cmdSet(2)" gives 2. One character
        // is taken, which is enough for rows 0 to 6.
        if (name.startsWith(QStringLiteral("cmdSet(")))
            return ui().cmdSet[static_cast<std::size_t>(name.mid(7, 1).toInt())];
        if (name == QStringLiteral("cmdReadAdd"))
            return ui().cmdReadAdd;
        if (name == QStringLiteral("cmdChangeID"))
            return ui().cmdChangeID;
        if (name == QStringLiteral("Command2"))
            return ui().Command2;
        return nullptr;
    }
};

} // namespace

// Qt Test runs a slot ending in _data first and then calls the slot of the same name once for each
// row. The test slots build their own Bench inside the call, so boxes, port log and reply state
// start afresh for each row.
class ConfigHandlersTest : public QObject {
    Q_OBJECT

private slots:
    void parameter_write_data();
    void parameter_write();
    void defaults_fill_the_rows_and_each_row_then_writes();
    void hidden_eighth_set_button_does_nothing();
    void send_steps_in_order_data();
    void send_steps_in_order();
    void write_failure_is_reported_and_the_next_command_works_data();
    void write_failure_is_reported_and_the_next_command_works();
    void address_change_data();
    void address_change();
    void address_read_goes_to_250_whatever_the_station_box_holds();
    void device_info_request_data();
    void device_info_request();
    void replies_reach_their_decoder_data();
    void replies_reach_their_decoder();
    void each_reply_replaces_the_whole_information_text();
};

// The frames hold the station, 06, the register, the value and two check bytes. The register is
// 0A00 plus twice the row, so row 4 writes 0A 08. Calibration (rows 0 and 1) and alarm values
// (rows 2 to 5) are sent times 100, the baud rate of row 6 as it stands: 1.5 gives 150, or 00 96.
void ConfigHandlersTest::parameter_write_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("others"); // text of the other six parameter boxes
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("frame");   // empty when refused
    QTest::addColumn<QString>("message"); // empty when sent

    const QString letters = QStringLiteral("abc");
    // The other boxes hold letters, so reading the wrong box gives the digits message.
    QTest::newRow("calibration 1.5 at station 1") << 0 << "1.5" << letters << "1"
                                                  << "01 06 0A 00 00 96 0A 7C "
                                                  << "";
    // A negative calibration has 65535 added, not 65536: -150 + 65535 = 65385, or FF 69. The alarm
    // rows further down use 65536, so the two kinds cannot share one conversion.
    QTest::newRow("calibration -1.5 at station 2") << 0 << "-1.5" << letters << "2"
                                                   << "02 06 0A 00 FF 69 0B FF "
                                                   << "";
    // Both ends of the calibration range are allowed: 10 gives 1000, or 03 E8, while 10.01 below
    // is refused.
    QTest::newRow("calibration 10 passes") << 0 << "10" << letters << "1"
                                           << "01 06 0A 00 03 E8 8A AC "
                                           << "";
    QTest::newRow("calibration -10 passes, 65535 added") << 1 << "-10" << letters << "1"
                                                         << "01 06 0A 02 FC 17 2A DC "
                                                         << "";
    QTest::newRow("calibration 10.01") << 0 << "10.01" << letters << "1"
                                       << "" << kCalibrationRange;
    QTest::newRow("calibration -10.01") << 1 << "-10.01" << letters << "1"
                                        << "" << kCalibrationRange;
    // Ties go to the even neighbour: 0.125 gives 12.5 and then 12, or 00 0C. Rounding halves
    // upwards would send 13.
    QTest::newRow("calibration tie 0.125 gives 12") << 0 << "0.125" << letters << "1"
                                                    << "01 06 0A 00 00 0C 8A 17 "
                                                    << "";
    // The offset is added before the rounding: -12.5 + 65535 = 65522.5, whose even neighbour is
    // 65522, or FF F2. Rounding first would give -12 and then 65523.
    QTest::newRow("calibration tie -0.125 gives 65522") << 1 << "-0.125" << letters << "1"
                                                        << "01 06 0A 02 FF F2 EB A7 "
                                                        << "";
    // The same tie rule seen from the other side: 37.5 lies between 37 and 38 and goes up to the
    // even 38, or 00 26.
    QTest::newRow("alarm tie 0.375 gives 38") << 4 << "0.375" << letters << "1"
                                              << "01 06 0A 08 00 26 8A 0A "
                                              << "";
    // With the alarm offset, -12.5 + 65536 = 65523.5 goes to the even 65524, or FF F4. The same
    // entry in a calibration row gives 65522.
    QTest::newRow("alarm tie -0.125 gives 65524") << 5 << "-0.125" << letters << "1"
                                                  << "01 06 0A 0A FF F4 EA 67 "
                                                  << "";
    // -2000 + 65536 = 63536, or F8 30. It also shows that alarm rows take values below -10, which
    // the calibration rows refuse.
    QTest::newRow("alarm -20, 65536 added") << 3 << "-20" << letters << "1"
                                            << "01 06 0A 06 F8 30 29 C7 "
                                            << "";
    QTest::newRow("alarm 90 at station 2") << 2 << "90" << letters << "2"
                                           << "02 06 0A 04 23 28 D2 CE "
                                           << "";
    // 655.35 times 100 is 65535, or FF FF, the most that the two value bytes can hold.
    QTest::newRow("alarm 655.35 is the largest") << 2 << "655.35" << letters << "1"
                                                 << "01 06 0A 04 FF FF CA 63 "
                                                 << "";
    // 65535.5 is a tie between 65535 and the even 65536, which no longer fits two bytes. The limit
    // is therefore checked on the rounded value.
    QTest::newRow("alarm 655.355 ties up to 65536") << 2 << "655.355" << letters << "1"
                                                    << "" << kRegisterRange;
    QTest::newRow("alarm 655.36") << 2 << "655.36" << letters << "1"
                                  << "" << kRegisterRange;
    // A tiny negative value is refused too: -0.1 + 65536 = 65535.9 rounds to 65536, one past the
    // largest register value.
    QTest::newRow("alarm -0.001 rounds up to 65536") << 3 << "-0.001" << letters << "1"
                                                     << "" << kRegisterRange;
    // The lower end: -65537 + 65536 = -1 is still negative after the offset, so it has no register
    // value.
    QTest::newRow("alarm -655.37") << 4 << "-655.37" << letters << "1"
                                   << "" << kRegisterRange;
    QTest::newRow("baud 9600") << 6 << "9600" << letters << "1"
                               << "01 06 0A 0C 25 80 51 21 "
                               << "";
    // The entry is matched by value and not as text, so "9600.0" sends the same 25 80 as "9600".
    QTest::newRow("baud 9600.0 compares as a number") << 6 << "9600.0" << letters << "1"
                                                      << "01 06 0A 0C 25 80 51 21 "
                                                      << "";
    QTest::newRow("baud 38400") << 6 << "38400" << letters << "1"
                                << "01 06 0A 0C 96 00 25 B1 "
                                << "";
    QTest::newRow("baud 2400") << 6 << "2400" << letters << "1"
                               << "01 06 0A 0C 09 60 4C 69 "
                               << "";
    // 1200, like 57600 below, would fit into the register; what refuses it is the list of
    // permitted rates, hence the baud message.
    QTest::newRow("baud 1200") << 6 << "1200" << letters << "1"
                               << "" << kBaud;
    QTest::newRow("baud 57600") << 6 << "57600" << letters << "1"
                                << "" << kBaud;
    // Here the other boxes hold a valid 5, so a handler reading a neighbouring box would send a
    // frame instead of giving the digits message.
    QTest::newRow("letters in the row's box, a number beside it") << 2 << "abc"
                                                                  << "5"
                                                                  << "1"
                                                                  << "" << kDigits;
    // An empty box counts as not a number and is refused; it is not taken as 0.
    QTest::newRow("empty box") << 0 << ""
                               << "5"
                               << "1"
                               << "" << kDigits;
    // Two entries are wrong at once, and the single expected message fixes the order of the
    // checks: the value's format comes before the station.
    QTest::newRow("letters decide before a bad station") << 2 << "9o"
                                                         << "5"
                                                         << "x"
                                                         << "" << kDigits;
    QTest::newRow("range decides before a bad station") << 0 << "11"
                                                        << "5"
                                                        << "x"
                                                        << "" << kCalibrationRange;
    // 1e39 is above the largest single precision number, about 3.4e38. It has to end in the row's
    // ordinary refusal, as do the alarm and baud entries below.
    QTest::newRow("beyond single precision, calibration") << 0 << "1e39" << letters << "1"
                                                          << "" << kCalibrationRange;
    QTest::newRow("beyond single precision, alarm") << 2 << "1e39" << letters << "1"
                                                    << "" << kRegisterRange;
    QTest::newRow("beyond single precision, baud") << 6 << "-1e39" << letters << "1"
                                                   << "" << kBaud;
    QTest::newRow("station not a number") << 0 << "1.5" << letters << "st1"
                                          << "" << kStationFormat;
    QTest::newRow("station 256") << 0 << "1.5" << letters << "256"
                                 << "" << kStationFormat;
    // 255.5 is a tie that goes to the even 256, which does not fit the one station byte; the check
    // applies after rounding.
    QTest::newRow("station 255.5 rounds past a byte") << 0 << "1.5" << letters << "255.5"
                                                      << "" << kStationFormat;
    // 2.5 goes to the even 2, so the frame starts with 02.
    QTest::newRow("station 2.5 ties to 2") << 0 << "1.5" << letters << "2.5"
                                           << "02 06 0A 00 00 96 0A 4F "
                                           << "";
}

// Checks both outcomes of a set button. A refusal must leave port, boxes and reply state as they
// were; an accepted entry must be written once and set up the wait for its answer.
void ConfigHandlersTest::parameter_write()
{
    QFETCH(int, row);
    QFETCH(QString, entry);
    QFETCH(QString, others);
    QFETCH(QString, station);
    QFETCH(QString, frame);
    QFETCH(QString, message);

    Bench bench;
    const auto &ui = bench.ui();
    // Row r belongs to box r + 3, so the seven rows cover boxes 3 to 9. Boxes 0 to 2 have no set
    // button and stay out of it.
    for (int box = 3; box <= 9; ++box)
        ui.txtValue[box]->setText(box == row + 3 ? entry : others);
    ui.txtStationID->setText(station);
    // Marker texts: after a refusal both must still be there, after a send the first is replaced
    // by the frame and the second is emptied.
    ui.txtCommand->setPlainText(QStringLiteral("earlier"));
    ui.txtState->setPlainText(QStringLiteral(" 09"));

    ui.cmdSet[static_cast<std::size_t>(row)]->click();

    // Sending does not tidy up the entry: "9600.0" or "2.5" stays as typed, although the frame
    // carries the converted number.
    QCOMPARE(ui.txtValue[row + 3]->text(), entry);
    QCOMPARE(ui.txtStationID->text(), station);
    if (frame.isEmpty()) {
        QCOMPARE(bench.messages.texts(), QStringList{message});
        // The log also records property settings, so an empty one shows that the entry is refused
        // before the port is prepared, not merely before the write.
        QCOMPARE(bench.port.log, QStringList{});
        QCOMPARE(ui.txtCommand->toPlainText(), QStringLiteral("earlier"));
        QCOMPARE(ui.txtState->toPlainText(), QStringLiteral(" 09"));
        QCOMPARE(bench.st().ReplyKind, std::int16_t{0});
        QVERIFY(!bench.st().SendText.has_value());
        return;
    }
    QCOMPARE(bench.messages.texts(), QStringList{});
    QCOMPARE(bench.port.written, QList<QByteArray>{bytesFromHex(frame)});
    QCOMPARE(ui.txtCommand->toPlainText(), frame);
    QCOMPARE(ui.txtState->toPlainText(), QString());
    QCOMPARE(bench.st().ReplyKind, std::int16_t{6});
    // The answer to a write is as long as the request, 8 bytes: station, function, two for the
    // register, two for the value and two check bytes.
    QCOMPARE(bench.port.rThreshold(), std::int16_t{8});
}

void ConfigHandlersTest::defaults_fill_the_rows_and_each_row_then_writes()
{
    Bench bench;
    const auto &ui = bench.ui();
    // A text that is no default goes into the ten boxes, so the comparison shows which ones
    // Command3 fills and that it leaves 0 to 2 alone.
    for (int box = 0; box <= 9; ++box)
        ui.txtValue[box]->setText(QStringLiteral("typed"));
    ui.txtStationID->setText(QStringLiteral("2"));

    ui.Command3->click();

    QStringList texts;
    for (int box = 0; box <= 9; ++box)
        texts << ui.txtValue[box]->text();
    QCOMPARE(texts, (QStringList{"typed", "typed", "typed", "0", "0", "90", "0", "90", "0", "9600"}));
    // Filling in the defaults is local to the window: nothing reaches the port until a set button
    // is clicked.
    QCOMPARE(bench.port.log, QStringList{});
    QCOMPARE(bench.messages.texts(), QStringList{});
    QCOMPARE(bench.st().ReplyKind, std::int16_t{0});

    // No answer is delivered between the clicks, so a command must not wait for the previous one
    // to be answered.
    for (int row = 0; row < 7; ++row)
        ui.cmdSet[static_cast<std::size_t>(row)]->click();
    QCOMPARE(bench.messages.texts(), QStringList{});
    // Station 2 with registers 0A00 to 0A0C in steps of two: the limits of 90 go out as 9000, or
    // 23 28, and 9600 goes out unscaled as 25 80.
    const QList<QByteArray> expected{bytesFromHex("02 06 0A 00 00 00 8A 21"), bytesFromHex("02 06 0A 02 00 00 2B E1"),
                                     bytesFromHex("02 06 0A 04 23 28 D2 CE"), bytesFromHex("02 06 0A 06 00 00 6A 20"),
                                     bytesFromHex("02 06 0A 08 23 28 12 CD"), bytesFromHex("02 06 0A 0A 00 00 AA 23"),
                                     bytesFromHex("02 06 0A 0C 25 80 51 12")};
    QCOMPARE(bench.port.written, expected);
}

void ConfigHandlersTest::hidden_eighth_set_button_does_nothing()
{
    Bench bench;
    QVERIFY(bench.ui().cmdSet[7] != nullptr);
    QVERIFY(bench.ui().cmdSet[7]->isHidden());
    // Calls the handler directly, so that the index itself is tried. By the pairing of row and
    // box, row 7 would need box 10, while the parameter boxes end at 9.
    bench.window->cmdSet_Click(7);
    QCOMPARE(bench.port.log, QStringList{});
    QCOMPARE(bench.messages.texts(), QStringList{});
    QCOMPARE(bench.st().ReplyKind, std::int16_t{0});
}

void ConfigHandlersTest::send_steps_in_order_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("threshold");

    // Crosses the four commands with an open and a closed port. The threshold is the length of the
    // whole answer: 8 for an echoed write, 7 for one register read (3 + 2 + 2) and 16 for the
    // information text (3 + 11 + 2).
    for (const bool open : {true, false}) {
        const char *port = open ? "open" : "closed";
        QTest::addRow("cmdSet(0), %s", port) << "cmdSet(0)" << open << "01 06 0A 00 00 96 0A 7C " << 6 << 8;
        QTest::addRow("cmdReadAdd, %s", port) << "cmdReadAdd" << open << "FA 03 00 00 00 01 91 81 " << 6 << 7;
        QTest::addRow("cmdChangeID, %s", port) << "cmdChangeID" << open << "01 06 0B 00 00 05 4B ED " << 5 << 8;
        QTest::addRow("Command2, %s", port) << "Command2" << open << "01 26 00 00 00 05 C8 0E " << 7 << 16;
    }
}

void ConfigHandlersTest::send_steps_in_order()
{
    QFETCH(QString, command);
    QFETCH(bool, open);
    QFETCH(QString, frame);
    QFETCH(int, kind);
    QFETCH(int, threshold);

    Bench bench(open);
    const auto &ui = bench.ui();
    // These two entries let cmdSet(0) and cmdChangeID pass their checks; the station and the
    // present address keep their start-up text 1.
    ui.txtValue[3]->setText(QStringLiteral("1.5"));
    ui.txtSetID[1]->setText(QStringLiteral("5"));
    // The received box must hold something, so that emptying it is a real change and appears in
    // the log.
    ui.txtState->setPlainText(QStringLiteral(" 01 03"));
    // Left over from an earlier answer, held back without an event.
    bench.port.setRThreshold(0);
    bench.port.receive(QByteArray::fromHex("0102"));
    // The lamp that must come to the front starts behind the other two.
    (open ? ui.imgNotConnected : ui.imgConnected)->raise();
    // Yellow is raised last and so lies in front. The lamp the command has to show is then behind
    // both others, and raising it is a visible step.
    ui.ImgYellow->raise();
    // Created after the lamps and boxes are arranged, and followed by clearLog, so that the list
    // starts with the first step of the command.
    StepRecorder recorder(ui, bench.port);
    bench.port.clearLog();

    bench.button(command)->click();

    // Old input is dropped and the threshold passes through 0 before it takes the new length, so
    // leftover bytes cannot raise an event on behalf of the new command. The preparation is the
    // same whether the port is open or closed.
    QStringList expected{QStringLiteral("txtState="),          QStringLiteral("InBufferCount=0"),
                         QStringLiteral("InputLen=0"),         QStringLiteral("InputMode=1"),
                         QStringLiteral("RThreshold=0"),       QStringLiteral("RThreshold=%1").arg(threshold),
                         QStringLiteral("txtCommand=") + frame};
    // The lamp turns before the write. On a closed port the list ends with the red lamp: no Output
    // step and, as checked below, no message either.
    if (open)
        expected << QStringLiteral("front=imgConnected") << QStringLiteral("Output=") + frame.trimmed();
    else
        expected << QStringLiteral("front=imgNotConnected");
    QCOMPARE(bench.port.log, expected);

    QCOMPARE(lampInFront(*bench.window), static_cast<QObject *>(open ? ui.imgConnected : ui.imgNotConnected));
    QCOMPARE(bench.port.written, open ? QList<QByteArray>{bytesFromHex(frame)} : QList<QByteArray>{});
    // The two leftover bytes put in above must be gone, or they would be taken for the start of
    // the next answer.
    QCOMPARE(bench.port.buffered(), QByteArray());
    QCOMPARE(bench.st().ReplyKind, std::int16_t(kind));
    QCOMPARE(bench.port.rThreshold(), std::int16_t(threshold));
    // QVERIFY leaves the function when it fails, so the optional is read on the next line only if
    // it holds a value. HiByte is handled the same way.
    QVERIFY(bench.st().SendText.has_value());
    QCOMPARE(*bench.st().SendText, frame);
    // Bytes 6 and 7 are the check bytes in sending order: for 01 06 0A 00 00 96 0A 7C, HiByte is
    // 0A and LoByte is 7C.
    const QByteArray sent = bytesFromHex(frame);
    QVERIFY(bench.st().HiByte.has_value());
    QCOMPARE(*bench.st().HiByte, std::int32_t{static_cast<unsigned char>(sent[6])});
    QCOMPARE(bench.st().LoByte, static_cast<std::uint8_t>(sent[7]));
    QCOMPARE(bench.messages.texts(), QStringList{});
}

void ConfigHandlersTest::write_failure_is_reported_and_the_next_command_works_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("lostWhilePrepared"); // else the write itself fails on the open port
    // Runs each command through two kinds of failure: a write refused on a port that stays open,
    // and a device that goes away while the command is being prepared.
    for (const bool lost : {false, true}) {
        const char *how = lost ? "device lost while prepared" : "write fails";
        QTest::addRow("cmdSet(0), %s", how) << "cmdSet(0)"
                                            << "01 06 0A 00 00 96 0A 7C " << lost;
        QTest::addRow("cmdReadAdd, %s", how) << "cmdReadAdd"
                                             << "FA 03 00 00 00 01 91 81 " << lost;
        QTest::addRow("cmdChangeID, %s", how) << "cmdChangeID"
                                              << "01 06 0B 00 00 05 4B ED " << lost;
        QTest::addRow("Command2, %s", how) << "Command2"
                                           << "01 26 00 00 00 05 C8 0E " << lost;
    }
}

// Checks that a failed send gives one message and the red lamp, keeps the prepared frame and
// threshold, and does not stand in the way of the next attempt.
void ConfigHandlersTest::write_failure_is_reported_and_the_next_command_works()
{
    QFETCH(QString, command);
    QFETCH(QString, frame);
    QFETCH(bool, lostWhilePrepared);

    Bench bench;
    const auto &ui = bench.ui();
    ui.txtValue[3]->setText(QStringLiteral("1.5"));
    ui.txtSetID[1]->setText(QStringLiteral("5"));
    // Needed for the lost device rows: the emptying of this text is the signal that triggers the
    // loss.
    ui.txtState->setPlainText(QStringLiteral(" 01"));
    QVERIFY(bench.port.portOpen());
    // The device goes away once the command has started: when the received box is emptied.
    QMetaObject::Connection losing;
    // The port is still open at the click and goes away at the first preparation step, so a check
    // made before that step would not notice. The connection is kept so that it can be cut before
    // the retry.
    if (lostWhilePrepared)
        losing = connect(ui.txtState, &HexBox::textChanged, &bench.port, [&bench] { bench.port.loseDevice(); });
    else
        bench.port.failWrites = true;

    bench.button(command)->click();

    QCOMPARE(bench.messages.texts(), QStringList{kSendFailed});
    // Reading the first message is sound because the comparison above leaves the function unless
    // there is exactly one.
    QCOMPARE(bench.messages.shown.first().title, QString());
    QCOMPARE(lampInFront(*bench.window), static_cast<QObject *>(ui.imgNotConnected));
    QVERIFY(bench.port.written.isEmpty());
    // The command box shows the frame even though it was not written, so its text is no proof of a
    // send.
    QCOMPARE(ui.txtCommand->toPlainText(), frame);
    const int whole = command == QStringLiteral("Command2") ? 16 : command == QStringLiteral("cmdReadAdd") ? 7 : 8;
    QCOMPARE(bench.port.rThreshold(), std::int16_t(whole));

    // The program goes on: once the port is back, the same command goes out.
    disconnect(losing);
    // Disconnecting comes first: with the handler still in place, a change of the box during the
    // retry could take the device away again. In the rows without a loss the connection is empty
    // and cutting it does nothing.
    bench.port.failWrites = false;
    // Reopens the port if the failure left it closed; the test does not presume that both kinds of
    // failure end the same way.
    if (!bench.port.portOpen())
        QVERIFY(bench.port.setPortOpen(true));
    bench.button(command)->click();
    // Still the one message from the first attempt: the successful retry adds none.
    QCOMPARE(bench.messages.texts(), QStringList{kSendFailed});
    QCOMPARE(bench.port.written, QList<QByteArray>{bytesFromHex(frame)});
    QCOMPARE(lampInFront(*bench.window), static_cast<QObject *>(ui.imgConnected));
}

// The frame goes to the present address with the new one as its value: 1 to 5 gives 01 06 0B 00 00
// 05. The present address may be 1 to 255, the new one 1 to 250.
void ConfigHandlersTest::address_change_data()
{
    QTest::addColumn<QString>("present");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("message");

    QTest::newRow("start-up texts 1 and 1") << "1"
                                            << "1"
                                            << "01 06 0B 00 00 01 4A 2E "
                                            << "";
    QTest::newRow("1 to 5") << "1"
                            << "5"
                            << "01 06 0B 00 00 05 4B ED "
                            << "";
    QTest::newRow("new 250") << "1"
                             << "250"
                             << "01 06 0B 00 00 FA 0B AD "
                             << "";
    // Addresses here are cut down to the next lower whole number, not rounded as the station box
    // is: 250.9 becomes 250, or FA, and passes, where rounding would give 251 and a refusal.
    QTest::newRow("new 250.9 cut down to 250") << "2"
                                               << "250.9"
                                               << "02 06 0B 00 00 FA 0B 9E "
                                               << "";
    QTest::newRow("present 2.7 cut down to 2") << "2.7"
                                               << "1"
                                               << "02 06 0B 00 00 01 4A 1D "
                                               << "";
    // 251 is accepted as the present address, though the same number is refused as a new one
    // below.
    QTest::newRow("present 251") << "251"
                                 << "1"
                                 << "FB 06 0B 00 00 01 5E 74 "
                                 << "";
    QTest::newRow("present 255") << "255"
                                 << "1"
                                 << "FF 06 0B 00 00 01 5F F0 "
                                 << "";
    QTest::newRow("new 251") << "1"
                             << "251"
                             << "" << kAddressRange;
    QTest::newRow("new 0") << "1"
                           << "0"
                           << "" << kZeroAddress;
    QTest::newRow("new 0.5 cut down to 0") << "1"
                                           << "0.5"
                                           << "" << kZeroAddress;
    QTest::newRow("present 0") << "0"
                               << "5"
                               << "" << kZeroAddress;
    // Both addresses are wrong, 0 and 300. The expected text is the one for zero, so that check
    // comes before the upper limit.
    QTest::newRow("zero decides before a new address above 250") << "0"
                                                                 << "300"
                                                                 << "" << kZeroAddress;
    QTest::newRow("present 256 does not fit a byte") << "256"
                                                     << "1"
                                                     << "" << kAddressRange;
    QTest::newRow("present -1") << "-1"
                                << "1"
                                << "" << kAddressRange;
    // Cutting down goes towards minus infinity: -0.5 becomes -1 and gets the range message.
    // Dropping the fraction would give 0 and the zero message.
    QTest::newRow("new -0.5 cut down to -1") << "1"
                                             << "-0.5"
                                             << "" << kAddressRange;
    // With both texts malformed, the message names the present address: it is checked first, and
    // one message is shown, not two.
    QTest::newRow("present malformed, new malformed too") << "a1"
                                                          << "b"
                                                          << "" << kPresentFormat;
    QTest::newRow("new malformed") << "1"
                                   << "b"
                                   << "" << kTargetFormat;
    QTest::newRow("present empty") << ""
                                   << "1"
                                   << "" << kPresentFormat;
}

void ConfigHandlersTest::address_change()
{
    QFETCH(QString, present);
    QFETCH(QString, target);
    QFETCH(QString, frame);
    QFETCH(QString, message);

    Bench bench;
    const auto &ui = bench.ui();
    ui.txtSetID[0]->setText(present);
    ui.txtSetID[1]->setText(target);
    ui.txtStationID->setText(QStringLiteral("x")); // the change never reads the station box
    ui.txtCommand->setPlainText(QStringLiteral("earlier"));

    ui.cmdChangeID->click();

    QCOMPARE(ui.txtSetID[0]->text(), present);
    QCOMPARE(ui.txtSetID[1]->text(), target);
    // On a refusal the reply state must also keep its start values: a kind or length already set
    // would make later bytes look like the answer to a command that was not sent.
    if (frame.isEmpty()) {
        QCOMPARE(bench.messages.texts(), QStringList{message});
        QCOMPARE(bench.port.log, QStringList{});
        QCOMPARE(ui.txtCommand->toPlainText(), QStringLiteral("earlier"));
        QCOMPARE(bench.st().ReplyKind, std::int16_t{0});
        QCOMPARE(bench.st().ReplyLen, std::int16_t{0});
        return;
    }
    QCOMPARE(bench.messages.texts(), QStringList{});
    QCOMPARE(bench.port.written, QList<QByteArray>{bytesFromHex(frame)});
    QCOMPARE(ui.txtCommand->toPlainText(), frame);
    QCOMPARE(bench.st().ReplyKind, std::int16_t{5});
    QCOMPARE(bench.st().ReplyLen, std::int16_t{8});
    QCOMPARE(bench.port.rThreshold(), std::int16_t{8});
}

void ConfigHandlersTest::address_read_goes_to_250_whatever_the_station_box_holds()
{
    // Valid, malformed and empty station texts give the same request, so neither the station box
    // nor the present address, set to "x" below, may stop it. FA is 250.
    for (const QString &station : {QStringLiteral("7"), QStringLiteral("abc"), QString()}) {
        Bench bench;
        bench.ui().txtStationID->setText(station);
        bench.ui().txtSetID[0]->setText(QStringLiteral("x"));
        bench.ui().cmdReadAdd->click();
        QCOMPARE(bench.messages.texts(), QStringList{});
        QCOMPARE(bench.port.written, QList<QByteArray>{bytesFromHex("FA 03 00 00 00 01 91 81")});
        QCOMPARE(bench.st().ReplyKind, std::int16_t{6});
        // One register comes back: station, function, count, two data bytes and two check bytes
        // make 7.
        QCOMPARE(bench.port.rThreshold(), std::int16_t{7});
    }
}

void ConfigHandlersTest::device_info_request_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("message");
    QTest::newRow("station 2") << "2"
                               << "02 26 00 00 00 05 C8 3D "
                               << "";
    // The station is rounded here as for a parameter write, a tie going to the even number; the
    // address change cuts its entries down instead.
    QTest::newRow("station 2.5 ties to 2") << "2.5"
                                           << "02 26 00 00 00 05 C8 3D "
                                           << "";
    QTest::newRow("station 250") << "250"
                                 << "FA 26 00 00 00 05 DD 85 "
                                 << "";
    QTest::newRow("station letters") << "abc"
                                     << "" << kStationFormat;
    QTest::newRow("station empty") << ""
                                   << "" << kStationFormat;
    QTest::newRow("station 256") << "256"
                                 << "" << kStationFormat;
    QTest::newRow("station -1") << "-1"
                                << "" << kStationFormat;
}

void ConfigHandlersTest::device_info_request()
{
    QFETCH(QString, station);
    QFETCH(QString, frame);
    QFETCH(QString, message);

    Bench bench;
    const auto &ui = bench.ui();
    ui.txtStationID->setText(station);
    ui.txtCommand->setPlainText(QStringLiteral("earlier"));

    ui.Command2->click();

    // Checked ahead of the branch because it holds for both outcomes: the request leaves the old
    // text standing, and an answer is what replaces it.
    QCOMPARE(ui.TXTtype->text(), QStringLiteral("1000"));
    if (frame.isEmpty()) {
        QCOMPARE(bench.messages.texts(), QStringList{message});
        QCOMPARE(bench.port.log, QStringList{});
        QCOMPARE(ui.txtCommand->toPlainText(), QStringLiteral("earlier"));
        QCOMPARE(bench.st().ReplyKind, std::int16_t{0});
        return;
    }
    QCOMPARE(bench.messages.texts(), QStringList{});
    QCOMPARE(bench.port.written, QList<QByteArray>{bytesFromHex(frame)});
    QCOMPARE(ui.txtCommand->toPlainText(), frame);
    QCOMPARE(bench.st().ReplyKind, std::int16_t{7});
    QCOMPARE(bench.port.rThreshold(), std::int16_t{16});
}

void ConfigHandlersTest::replies_reach_their_decoder_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("address"); // taken into txtSetID(0) and txtStationID; empty: both kept
    QTest::addColumn<QString>("info");    // TXTtype afterwards

    // Wiring only: each command's answer reaches the boxes its decoder names, and a refused answer changes
    // none; which bytes count as the answer is tested on the core.
    QTest::newRow("address read answered by station 2") << "cmdReadAdd"
                                                        << "1" << withCrc(bytesFromHex("0203020002")) << "2"
                                                        << "1000";
    // A strange byte stands in front of what would otherwise look like the start of an answer. It
    // is shown in the received box, but both address boxes keep their text.
    QTest::newRow("address read, noise before the answer") << "cmdReadAdd"
                                                           << "1" << bytesFromHex("AA010302 0001") << ""
                                                           << "1000";
    QTest::newRow("parameter write echoed by station 3") << "cmdSet(2)"
                                                         << "3" << withCrc(bytesFromHex("03060A042328")) << "3"
                                                         << "1000";
    // Byte 3 holds 7 while the requested address, in byte 5, is 5. Expecting 7 shows that the
    // board's own byte wins over the request.
    QTest::newRow("address change, byte 3 is 7") << "cmdChangeID"
                                                 << "1" << withCrc(bytesFromHex("01060B070005")) << "7"
                                                 << "1000";
    QTest::newRow("device information") << "Command2"
                                        << "1" << withCrc(bytesFromHex("01260B") + QByteArray("HT4730K-V21")) << ""
                                        << "HT4730K-V21";
    // The replacement is made after the check bytes are computed: "47" becomes "67", which changes
    // one bit, 34 to 36. The text still looks plausible, so the check bytes alone give it away.
    QTest::newRow("device information with a flipped bit")
        << "Command2"
        << "1" << withCrc(bytesFromHex("01260B") + QByteArray("HT4730K-V21")).replace("47", "67") << ""
        << "1000";
}

void ConfigHandlersTest::replies_reach_their_decoder()
{
    QFETCH(QString, command);
    QFETCH(QString, station);
    QFETCH(QByteArray, reply);
    QFETCH(QString, address);
    QFETCH(QString, info);

    Bench bench;
    const auto &ui = bench.ui();
    // Box 5 belongs to cmdSet(2), and the 5 below is the new address for cmdChangeID; without them
    // these commands would be refused and there would be nothing to answer.
    ui.txtValue[5]->setText(QStringLiteral("90"));
    ui.txtSetID[1]->setText(QStringLiteral("5"));
    ui.txtStationID->setText(station);
    bench.button(command)->click();
    // Makes sure the command went out, so that the reply is judged by the decoder this command
    // selects.
    QCOMPARE(bench.port.written.size(), 1);

    bench.deliver(reply);

    // The received bytes are shown whether or not the decoder accepts them; a refused answer is
    // still visible here.
    QCOMPARE(ui.txtState->toPlainText(), receivedTextOf(reply));
    // An empty address column means that nothing is taken over: txtSetID(0) keeps its start-up 1
    // and the station box the text set above.
    QCOMPARE(ui.txtSetID[0]->text(), address.isEmpty() ? QStringLiteral("1") : address);
    QCOMPARE(ui.txtStationID->text(), address.isEmpty() ? station : address);
    QCOMPARE(ui.txtSetID[1]->text(), QStringLiteral("5"));
    QCOMPARE(ui.TXTtype->text(), info);
    QCOMPARE(lampInFront(*bench.window), static_cast<QObject *>(ui.imgConnected));
    QCOMPARE(bench.messages.texts(), QStringList{});
}

void ConfigHandlersTest::each_reply_replaces_the_whole_information_text()
{
    Bench bench;
    const auto &ui = bench.ui();
    ui.Command2->click();
    bench.deliver(withCrc(bytesFromHex("01260B") + QByteArray("ABCDEFGHIJK")));
    QCOMPARE(ui.TXTtype->text(), QStringLiteral("ABCDEFGHIJK"));

    // A later event before the next command runs the same decoder on its own bytes.
    bench.deliver(withCrc(bytesFromHex("01260B") + QByteArray("zyx") + bytesFromHex("0000000000000000")));
    // Three letters and eight zero bytes make up the 11 characters. The zeros appear as dots, and
    // nothing of the earlier "DEFGHIJK" may remain behind the new letters.
    QCOMPARE(ui.TXTtype->text(), QStringLiteral("zyx........"));

    ui.Command2->click();
    bench.deliver(withCrc(bytesFromHex("01260B") + QByteArray("HT4730K-V21")));
    QCOMPARE(ui.TXTtype->text(), QStringLiteral("HT4730K-V21"));
}

// Supplies main with the application object that the window's widgets need. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(ConfigHandlersTest)
#include "tst_config_handlers.moc"
