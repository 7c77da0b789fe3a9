// Reading the board end to end: the window over the real serial layer on the pseudo-terminal line of the
// virtual board, single reads and polling, with the board's own log as the witness of the wire.
#include "app/frm_main.h"
#include "serial/qt_comm_port.h"
#include "support/board_log.h"
#include "support/recording_messages.h"
#include "support/sim_process.h"
#include "support/window_bench.h"
#include "ui/hex_box.h"
#include "ui/poll_timer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

constexpr int kTimeoutMs = 10000;
constexpr int kPolledReplies = 40;

const QString kReadFrame = QStringLiteral("01 03 00 00 00 0A C5 CD");

// One decoded reply as the window showed it right after the event.
struct Seen {
    QString received;
    QStringList grid;
};

// A board on its own line and the window on COM1, opened to it at start-up.
struct Bench : WindowOnBoard {
    QList<Seen> seen;

    bool start(const QStringList &boardArgs)
    {
        if (!WindowOnBoard::start(boardArgs))
            return false;
        // Connected after the window's own handler, so it sees what that handler left.
        QObject::connect(&port(), &CommPort::OnComm, &window(), [this] {
            if (port().commEvent() == CommPort::Receive)
                seen.append({ui().txtState->toPlainText(), grid()});
        });
        return true;
    }
    // The byte texts of every frame the board logged in that direction ("rx" or "tx"), in order.
    QStringList boardFrames(const QString &direction) { return loggedFrames(board.output(), direction); }
    // Whether the board took a request before it had answered the one before: a request logged no later than
    // the answer before it began.
    bool boardFellBehind()
    {
        const QList<BoardLogLine> log = parseBoardLog(board.output());
        std::optional<double> answerStarted;
        for (const BoardLogLine &line : log) {
            if (line.what == QLatin1String("tx"))
                answerStarted = line.at;
            else if (line.what == QLatin1String("rx") && answerStarted && line.at <= *answerStarted)
                return true;
        }
        return false;
    }
};

// The register at index k of a received text (" 01 03 14 hh ll ..."), high byte first.
int registerOf(const QString &received, int k)
{
    const QStringList bytes = received.split(u' ', Qt::SkipEmptyParts);
    return bytes.value(3 + 2 * k).toInt(nullptr, 16) * 256 + bytes.value(4 + 2 * k).toInt(nullptr, 16);
}

QString hundredths(int raw)
{
    return QString::asprintf("%.2f", raw / 100.0);
}

} // namespace

class ReadingEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void one_read_fills_the_grid_with_what_the_board_holds_data();
    void one_read_fills_the_grid_with_what_the_board_holds();
    void reply_box_shows_each_reply_from_its_start();
    void polling_at_50_ms_answers_and_decodes_every_read();
    void values_the_board_changes_show_up_while_polling();
    void losing_the_board_while_polling_reports_once_and_holds_data();
    void losing_the_board_while_polling_reports_once_and_holds();
};

void ReadingEndToEndTest::one_read_fills_the_grid_with_what_the_board_holds_data()
{
    QTest::addColumn<QStringList>("boardArgs");
    QTest::addColumn<QStringList>("inputs"); // station, start, count
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QStringList>("grid");

    const QString untouched = QStringLiteral("0"); // the layout's text
    QTest::newRow("ten registers") << QStringList{"--temp", "23.45", "--hum", "56.7"} << QStringList{"1", "0", "10"}
                                   << kReadFrame << QStringList{"23.45", "56.70", "0.00",  "0.00", "0.00",
                                                                "90.00", "0.00",  "90.00", "0.00", "9600"};
    QTest::newRow("below zero, below its lower alarm limit")
        << QStringList{"--temp", "-1.5", "--hum", "0"} << QStringList{"1", "0", "10"} << kReadFrame
        << QStringList{"-1.50", "0.00", "0.02", "0.00", "0.00", "90.00", "0.00", "90.00", "0.00", "9600"};
    QTest::newRow("top of the range at station 7, 19200 baud")
        << QStringList{"--temp", "199.99", "--hum", "100", "--station", "7", "--baud", "19200"}
        << QStringList{"7", "0", "10"} << QStringLiteral("07 03 00 00 00 0A C5 AB")
        << QStringList{"199.99", "100.00", "0.05", "0.00", "0.00", "90.00", "0.00", "90.00", "0.00", "19200"};
    QTest::newRow("start 2, eight registers")
        << QStringList{"--temp", "23.45", "--hum", "56.7"} << QStringList{"1", "2", "8"}
        << QStringLiteral("01 03 00 02 00 08 E5 CC")
        << QStringList{untouched, untouched, "0.00", "0.00", "0.00", "90.00", "0.00", "90.00", "0.00", "9600"};
}

void ReadingEndToEndTest::one_read_fills_the_grid_with_what_the_board_holds()
{
    QFETCH(QStringList, boardArgs);
    QFETCH(QStringList, inputs);
    QFETCH(QString, frame);
    QFETCH(QStringList, grid);
    Bench bench;
    QVERIFY2(bench.start(boardArgs), qPrintable(bench.board.errors()));
    const auto &ui = bench.ui();
    // A board at another rate answers only once the window's line is set to it.
    if (const qsizetype baud = boardArgs.indexOf(QStringLiteral("--baud")); baud >= 0) {
        bench.window().selectListIndex(ui.Combo2, ui.Combo2->findText(boardArgs[baud + 1]));
        QVERIFY(bench.port().portOpen());
    }
    ui.txtStationID->setText(inputs[0]);
    ui.txtStartID->setText(inputs[1]);
    ui.txtDataLength->setText(inputs[2]);

    ui.comDoOnce->click();

    QCOMPARE(ui.txtCommand->toPlainText(), frame + u' ');
    QCOMPARE(bench.lamp(), QStringLiteral("ImgYellow"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.seen.size(), 1, kTimeoutMs);
    QCOMPARE(bench.grid(), grid);
    QCOMPARE(bench.lamp(), QStringLiteral("imgConnected"));
    QCOMPARE(ui.lblCounter->text(), QStringLiteral("2"));
    QCOMPARE(ui.lblErrCounter->text(), QStringLiteral("2"));
    QVERIFY(bench.messages.shown.isEmpty());

    // What went out and what came back, as the board saw them.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.boardFrames(QStringLiteral("tx")).isEmpty(), kTimeoutMs);
    QCOMPARE(bench.boardFrames(QStringLiteral("rx")), QStringList{frame});
    QCOMPARE(bench.boardFrames(QStringLiteral("tx")), QStringList{ui.txtState->toPlainText().trimmed()});
    QCOMPARE(ui.txtState->toPlainText().size(), 3 * (2 * inputs[2].toInt() + 5));
}

// A reply is longer than the box shows; each new one is shown from its first byte, caret at the start,
// even when the technician had scrolled down to the end of the one before.
void ReadingEndToEndTest::reply_box_shows_each_reply_from_its_start()
{
    Bench bench;
    QVERIFY2(bench.start({}), qPrintable(bench.board.errors()));
    bench.window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&bench.window()));
    HexBox *box = bench.ui().txtState;

    bench.ui().comDoOnce->click();
    QTRY_COMPARE_WITH_TIMEOUT(bench.seen.size(), 1, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(box->verticalScrollBar()->maximum() > 0, kTimeoutMs);
    QCOMPARE(box->cursorPosition(), 0);
    QCOMPARE(box->verticalScrollBar()->value(), 0);

    box->setSelection(static_cast<int>(box->toPlainText().size()), static_cast<int>(box->toPlainText().size()));
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
    QVERIFY(box->verticalScrollBar()->value() > 0);
    bench.ui().comDoOnce->click();
    QTRY_COMPARE_WITH_TIMEOUT(bench.seen.size(), 2, kTimeoutMs);
    QCOMPARE(box->toPlainText(), bench.seen[1].received);
    QCOMPARE(box->cursorPosition(), 0);
    QTest::qWait(50);
    QCOMPARE(box->verticalScrollBar()->value(), 0);
    QVERIFY(bench.messages.shown.isEmpty());
}

void ReadingEndToEndTest::polling_at_50_ms_answers_and_decodes_every_read()
{
    // A board that a loaded machine stalls for longer than a poll finds two requests waiting and answers them
    // back to back; the window takes both answers as one reply, as it would on a line whose board fell behind.
    // A run in which the board's own log shows that is polled again.
    constexpr int kRuns = 3;
    for (int run = 1; run <= kRuns; ++run) {
        Bench bench;
        QVERIFY2(bench.start({}), qPrintable(bench.board.errors()));
        const auto &ui = bench.ui();
        ui.txtTimerSet->setText(QStringLiteral("50"));

        ui.cmdOneM->click();
        QTRY_VERIFY_WITH_TIMEOUT(bench.seen.size() >= kPolledReplies, 6 * kTimeoutMs);
        ui.cmdStopOnce->click();
        // The read that was out when polling stopped is still answered.
        QTRY_VERIFY_WITH_TIMEOUT(ui.lblErrCounter->text() == ui.lblCounter->text() || bench.boardFellBehind(),
                                 kTimeoutMs);
        if (run < kRuns && bench.boardFellBehind()) {
            qWarning("run %d: the board answered a request after the next had come; polling again", run);
            continue;
        }
        QTest::qWait(300);
        QCOMPARE(ui.lblErrCounter->text(), ui.lblCounter->text());

        const auto replies = bench.seen.size();
        QCOMPARE(ui.lblCounter->text(), QString::number(replies + 1));
        QTRY_COMPARE_WITH_TIMEOUT(bench.boardFrames(QStringLiteral("tx")).size(), replies, kTimeoutMs);
        const QStringList requests = bench.boardFrames(QStringLiteral("rx"));
        QCOMPARE(requests.size(), replies);
        QCOMPARE(requests.filter(kReadFrame).size(), replies);

        const QStringList answers = bench.boardFrames(QStringLiteral("tx"));
        for (qsizetype i = 0; i < replies; ++i) {
            const Seen &reply = bench.seen[i];
            QCOMPARE(reply.received.trimmed(), answers[i]);
            QCOMPARE(reply.received.size(), 3 * 25);
            QCOMPARE(reply.grid[0], hundredths(registerOf(reply.received, 0)));
            QCOMPARE(reply.grid[1], hundredths(registerOf(reply.received, 1)));
            QCOMPARE(reply.grid[9], QStringLiteral("9600"));
        }
        QCOMPARE(bench.lamp(), QStringLiteral("imgConnected"));
        QVERIFY(bench.messages.shown.isEmpty());
        return;
    }
}

void ReadingEndToEndTest::values_the_board_changes_show_up_while_polling()
{
    Bench bench;
    QVERIFY2(bench.start({}), qPrintable(bench.board.errors()));
    const auto &ui = bench.ui();
    ui.txtTimerSet->setText(QStringLiteral("50"));

    ui.cmdOneM->click();
    QTRY_VERIFY_WITH_TIMEOUT(!bench.seen.isEmpty(), kTimeoutMs);
    const QStringList first = bench.seen.first().grid;
    // The board's sensors drift a step every second.
    QTRY_VERIFY_WITH_TIMEOUT(bench.grid().mid(0, 2) != first.mid(0, 2), 3 * kTimeoutMs);
    ui.cmdStopOnce->click();

    const Seen &changed = bench.seen.last();
    QCOMPARE(changed.grid[0], hundredths(registerOf(changed.received, 0)));
    QCOMPARE(changed.grid[1], hundredths(registerOf(changed.received, 1)));
    QCOMPARE(changed.grid.mid(2), first.mid(2));
}

void ReadingEndToEndTest::losing_the_board_while_polling_reports_once_and_holds_data()
{
    QTest::addColumn<QStringList>("boardArgs");
    QTest::addColumn<bool>("boardExits");
    QTest::newRow("the board exits") << QStringList{} << true;
    QTest::newRow("the board's line vanishes") << QStringList{"--unplug-after", "1.5"} << false;
}

void ReadingEndToEndTest::losing_the_board_while_polling_reports_once_and_holds()
{
    QFETCH(QStringList, boardArgs);
    QFETCH(bool, boardExits);
    Bench bench;
    QVERIFY2(bench.start(boardArgs), qPrintable(bench.board.errors()));
    const auto &ui = bench.ui();
    ui.txtTimerSet->setText(QStringLiteral("50"));

    ui.cmdOneM->click();
    QTRY_VERIFY_WITH_TIMEOUT(!bench.seen.isEmpty(), kTimeoutMs);
    if (boardExits)
        bench.board.stop();

    QTRY_COMPARE_WITH_TIMEOUT(bench.messages.shown.size(), 1, 3 * kTimeoutMs);
    QCOMPARE(bench.messages.texts(), QStringList{QStringLiteral("打开串口出错，请确定串口是否已被占用")});
    QCOMPARE(bench.lamp(), QStringLiteral("imgNotConnected"));
    QCOMPARE(bench.window().state().PollEnabled, kFalse);
    QVERIFY(!bench.port().portOpen());

    // Held: the timer goes on ticking, nothing is read and nothing more is shown.
    const QString requests = ui.lblCounter->text();
    QSignalSpy ticks(&bench.window().pollTimer(), &PollTimer::Timer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 5, kTimeoutMs);
    QCOMPARE(bench.messages.shown.size(), 1);
    QCOMPARE(ui.lblCounter->text(), requests);
    QCOMPARE(bench.lamp(), QStringLiteral("imgNotConnected"));
}

QTEST_MAIN(ReadingEndToEndTest)
#include "tst_reading_e2e.moc"
