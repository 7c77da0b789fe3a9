// The configuration commands end to end: the window over the real serial layer, on the pseudo-terminal
// line of the virtual board. The echoes are longer than the six bytes the window waits for, so only their
// first six bytes are sure to be in one receive event.
#include "app/frm_main.h"
#include "serial/qt_comm_port.h"
#include "support/recording_messages.h"
#include "support/sim_process.h"
#include "support/window_bench.h"
#include "ui/hex_box.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

constexpr int kReplyTimeoutMs = 10000;

// A board on its own line and the window on COM1 opened to it at start-up.
struct Line : WindowOnBoard {
    // A single read of the ten registers at the station in txtStationID.
    bool readGrid()
    {
        for (QLineEdit *box : ui().txtValue)
            box->clear();
        return pressSingleRead();
    }
};

} // namespace

class ConfigEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void defaults_then_set_writes_the_upper_limit_that_a_read_shows();
    void negative_calibration_comes_back_as_written();
    void address_change_moves_the_board_to_its_new_station();
    void address_boxes_follow_either_answer_to_the_change_data();
    void address_boxes_follow_either_answer_to_the_change();
    void address_read_finds_the_board_at_its_station();
    void device_information_text_arrives_data();
    void device_information_text_arrives();
    void board_gone_is_reported_once_and_the_window_goes_on();
};

void ConfigEndToEndTest::defaults_then_set_writes_the_upper_limit_that_a_read_shows()
{
    Line line;
    QVERIFY2(line.start({}), qPrintable(line.board.errors()));
    const auto &ui = line.ui();

    // Move the limit away from the board's factory value first, so the defaults have something to restore.
    ui.txtValue[5]->setText(QStringLiteral("55.5"));
    ui.cmdSet[2]->click();
    QTRY_VERIFY_WITH_TIMEOUT(ui.txtState->toPlainText().startsWith(QStringLiteral(" 01 06 0A 04 15 AE")),
                             kReplyTimeoutMs);
    QVERIFY(line.readGrid());
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtValue[5]->text(), QStringLiteral("55.50"), kReplyTimeoutMs);

    ui.Command3->click();
    QCOMPARE(ui.txtValue[5]->text(), QStringLiteral("90"));
    ui.cmdSet[2]->click();
    QCOMPARE(ui.txtCommand->toPlainText(), QStringLiteral("01 06 0A 04 23 28 D2 FD "));
    QTRY_VERIFY_WITH_TIMEOUT(ui.txtState->toPlainText().startsWith(QStringLiteral(" 01 06 0A 04 23 28")),
                             kReplyTimeoutMs);
    QCOMPARE(lampInFront(line.window()), static_cast<QObject *>(ui.imgConnected));
    QCOMPARE(ui.txtSetID[0]->text(), QStringLiteral("1"));
    QCOMPARE(ui.txtStationID->text(), QStringLiteral("1"));

    QVERIFY(line.readGrid());
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtValue[5]->text(), QStringLiteral("90.00"), kReplyTimeoutMs);
    QCOMPARE(ui.txtValue[9]->text(), QStringLiteral("9600"));
    QCOMPARE(line.messages.texts(), QStringList{});
}

void ConfigEndToEndTest::negative_calibration_comes_back_as_written()
{
    Line line;
    QVERIFY2(line.start({}), qPrintable(line.board.errors()));
    const auto &ui = line.ui();

    ui.txtValue[3]->setText(QStringLiteral("-1.50"));
    ui.cmdSet[0]->click();
    QTRY_VERIFY_WITH_TIMEOUT(ui.txtState->toPlainText().startsWith(QStringLiteral(" 01 06 0A 00 FF 69")),
                             kReplyTimeoutMs);

    QVERIFY(line.readGrid());
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtValue[3]->text(), QStringLiteral("-1.50"), kReplyTimeoutMs);
    QCOMPARE(ui.txtValue[4]->text(), QStringLiteral("0.00"));
    QCOMPARE(line.messages.texts(), QStringList{});
}

void ConfigEndToEndTest::address_change_moves_the_board_to_its_new_station()
{
    Line line;
    QVERIFY2(line.start({QStringLiteral("--station"), QStringLiteral("1")}), qPrintable(line.board.errors()));
    const auto &ui = line.ui();

    ui.txtSetID[0]->setText(QStringLiteral("1"));
    ui.txtSetID[1]->setText(QStringLiteral("5"));
    ui.cmdChangeID->click();
    QCOMPARE(ui.txtCommand->toPlainText(), QStringLiteral("01 06 0B 00 00 05 4B ED "));
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtSetID[0]->text(), QStringLiteral("5"), kReplyTimeoutMs);
    QCOMPARE(ui.txtStationID->text(), QStringLiteral("5"));
    QCOMPARE(ui.txtSetID[1]->text(), QStringLiteral("5"));
    QVERIFY(ui.txtState->toPlainText().startsWith(QStringLiteral(" 01 06 0B 05 00 05")));

    // The following read goes to station 5, and the board answers there.
    QVERIFY(line.readGrid());
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtValue[9]->text(), QStringLiteral("9600"), kReplyTimeoutMs);
    QVERIFY(ui.txtCommand->toPlainText().startsWith(QStringLiteral("05 03 ")));
    QVERIFY(ui.txtState->toPlainText().startsWith(QStringLiteral(" 05 03 14")));
    QCOMPARE(line.messages.texts(), QStringList{});
}

// Boards of other makes answer the change with the request's own bytes, as a standard write is answered: the
// boxes take the new address from it all the same, on an instant and on a paced line.
void ConfigEndToEndTest::address_boxes_follow_either_answer_to_the_change_data()
{
    QTest::addColumn<QStringList>("boardArgs");
    QTest::addColumn<QString>("answer");
    QTest::newRow("standard echo") << QStringList{"--standard-echo"} << " 01 06 0B 00 00 05 4B ED";
    QTest::newRow("standard echo, paced") << QStringList{"--standard-echo", "--pace"} << " 01 06 0B 00 00 05 4B ED";
    QTest::newRow("the board's own answer, paced") << QStringList{"--pace"} << " 01 06 0B 05 00 05 5B EC";
}

void ConfigEndToEndTest::address_boxes_follow_either_answer_to_the_change()
{
    QFETCH(QStringList, boardArgs);
    QFETCH(QString, answer);
    Line line;
    QVERIFY2(line.start(boardArgs), qPrintable(line.board.errors()));
    const auto &ui = line.ui();

    ui.txtSetID[0]->setText(QStringLiteral("1"));
    ui.txtSetID[1]->setText(QStringLiteral("5"));
    ui.cmdChangeID->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtState->toPlainText(), answer, kReplyTimeoutMs);
    QCOMPARE(ui.txtSetID[0]->text(), QStringLiteral("5"));
    QCOMPARE(ui.txtStationID->text(), QStringLiteral("5"));

    QVERIFY(line.readGrid());
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtValue[9]->text(), QStringLiteral("9600"), kReplyTimeoutMs);
    QVERIFY(ui.txtCommand->toPlainText().startsWith(QStringLiteral("05 03 ")));
    QCOMPARE(line.messages.texts(), QStringList{});
}

void ConfigEndToEndTest::address_read_finds_the_board_at_its_station()
{
    Line line;
    QVERIFY2(line.start({QStringLiteral("--station"), QStringLiteral("7")}), qPrintable(line.board.errors()));
    const auto &ui = line.ui();
    QCOMPARE(ui.txtStationID->text(), QStringLiteral("1"));

    ui.cmdReadAdd->click();
    QCOMPARE(ui.txtCommand->toPlainText(), QStringLiteral("FA 03 00 00 00 01 91 81 "));
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtStationID->text(), QStringLiteral("7"), kReplyTimeoutMs);
    QCOMPARE(ui.txtSetID[0]->text(), QStringLiteral("7"));
    QVERIFY(ui.txtState->toPlainText().startsWith(QStringLiteral(" 07 03 02 00 07")));

    QVERIFY(line.readGrid());
    QTRY_COMPARE_WITH_TIMEOUT(ui.txtValue[9]->text(), QStringLiteral("9600"), kReplyTimeoutMs);
    QCOMPARE(line.messages.texts(), QStringList{});
}

void ConfigEndToEndTest::device_information_text_arrives_data()
{
    QTest::addColumn<QStringList>("boardArgs");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("text");
    QTest::newRow("factory text") << QStringList{} << "1"
                                  << "HT4730K-V21";
    QTest::newRow("eleven characters at station 2") << QStringList{"--station", "2", "--info", "RK52 v3.1.0"} << "2"
                                                    << "RK52 v3.1.0";
    QTest::newRow("short text padded by the board") << QStringList{"--info", "ABC"} << "1"
                                                    << "ABC        ";
}

void ConfigEndToEndTest::device_information_text_arrives()
{
    QFETCH(QStringList, boardArgs);
    QFETCH(QString, station);
    QFETCH(QString, text);

    Line line;
    QVERIFY2(line.start(boardArgs), qPrintable(line.board.errors()));
    const auto &ui = line.ui();
    QCOMPARE(ui.TXTtype->text(), QStringLiteral("1000"));
    ui.txtStationID->setText(station);

    ui.Command2->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.TXTtype->text(), text, kReplyTimeoutMs);
    QCOMPARE(ui.txtState->toPlainText().size(), 16 * 3);
    QCOMPARE(ui.txtStationID->text(), station);
    QCOMPARE(lampInFront(line.window()), static_cast<QObject *>(ui.imgConnected));
    QCOMPARE(line.messages.texts(), QStringList{});
}

void ConfigEndToEndTest::board_gone_is_reported_once_and_the_window_goes_on()
{
    Line line;
    QVERIFY2(line.start({}), qPrintable(line.board.errors()));
    const auto &ui = line.ui();

    // The line goes away under the open port; the window hears of it only when the next command touches it.
    line.board.stop();
    QVERIFY(line.port().portOpen());
    ui.cmdReadAdd->click();
    QCOMPARE(line.messages.texts(), QStringList{QStringLiteral("数据发送失败，请检查串口连接!")});
    QCOMPARE(lampInFront(line.window()), static_cast<QObject *>(ui.imgNotConnected));
    QCOMPARE(ui.txtCommand->toPlainText(), QStringLiteral("FA 03 00 00 00 01 91 81 "));
    QVERIFY(!line.port().portOpen());

    // From then on the port is closed: red, nothing written, no further message.
    ui.Command2->click();
    QCOMPARE(line.messages.texts().size(), 1);
    QCOMPARE(lampInFront(line.window()), static_cast<QObject *>(ui.imgNotConnected));
    QCOMPARE(ui.txtCommand->toPlainText(), QStringLiteral("01 26 00 00 00 05 C8 0E "));
    QCOMPARE(line.window().state().ReplyKind, std::int16_t{7});
}

QTEST_MAIN(ConfigEndToEndTest)
#include "tst_config_e2e.moc"
