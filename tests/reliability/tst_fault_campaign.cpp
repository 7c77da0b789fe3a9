// The tool polls the virtual board at 50 ms over a real pseudo-terminal while a tenth of the answers are
// dropped, corrupted, cut short, preceded by noise or held back until the next request. Whatever the line
// does, every value that appears in the grid must be one the board sent, whole and with a good CRC, for that
// row shortly before; no message box opens; the counts and the lamp follow their rules at every event.
// The line runs twice: instant, as a pseudo-terminal delivers (a late answer and the next one then arrive
// in one read), and paced at 19200 baud, as a wire would. HT4730_CAMPAIGN_POLLS sets the number of polls
// of each run (default 300).
#include "app/frm_main.h"
#include "modbus/crc16.h"
#include "serial/qt_comm_port.h"
#include "support/board_log.h"
#include "support/frames.h"
#include "support/recording_messages.h"
#include "support/sim_process.h"
#include "support/window_bench.h"
#include "ui/hex_box.h"
#include "ui/poll_timer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>

namespace {

constexpr int kDefaultPolls = 300;
constexpr int kPeriodMs = 50;
// On the paced line a whole answer takes 13 ms at this rate; two back to back (a late one and the next)
// still fit into one period.
constexpr int kPacedBaud = 19200;
// A value on the screen must come from an answer the board sent at most this long before it appeared.
constexpr double kFreshnessSeconds = 5.0;
// The board stamps its log with the same monotonic clock; allow for the two readings' granularity.
constexpr double kClockSlackSeconds = 0.005;

const QStringList kFaultKinds = {QStringLiteral("drop"), QStringLiteral("corrupt"), QStringLiteral("truncate"),
                                 QStringLiteral("garbage"), QStringLiteral("late")};

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The registers of a function-3 reply of station 1 that is whole from its first byte and carries a good
// CRC; nothing for anything else.
std::optional<QList<quint16>> registersOf(const QByteArray &bytes)
{
    if (bytes.size() < 5 || bytes[0] != 1 || bytes[1] != 3)
        return std::nullopt;
    const int count = static_cast<quint8>(bytes[2]);
    if (bytes.size() < count + 5 || !modbus::hasValidCrc(byteSpan(bytes.left(count + 5))))
        return std::nullopt;
    QList<quint16> registers;
    for (int k = 0; 2 * k + 1 < count; ++k)
        registers << static_cast<quint16>(static_cast<quint8>(bytes[3 + 2 * k]) << 8 |
                                          static_cast<quint8>(bytes[4 + 2 * k]));
    return registers;
}

// What row r of the grid shows for a raw register value: hundredths on rows 0 to 8, negative above 20000
// (rows 0 and 1) or 32768 (rows 2 to 8) with 65535 taken off; the plain number on row 9; 65535 reads as 0.
QString rowText(int row, quint16 raw)
{
    long value = raw == 65535 ? 0 : raw;
    if (row == 9)
        return QString::number(value);
    if (value > (row < 2 ? 20000 : 32768))
        value -= 65535;
    const long magnitude = value < 0 ? -value : value;
    return QStringLiteral("%1%2.%3")
        .arg(value < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

struct Change {
    double at;
    int row;
    QString text;
};

} // namespace

class FaultCampaignTest : public QObject {
    Q_OBJECT

private slots:
    void polling_through_a_faulty_line_data();
    void polling_through_a_faulty_line();
};

void FaultCampaignTest::polling_through_a_faulty_line_data()
{
    QTest::addColumn<QStringList>("lineArgs");
    QTest::addColumn<int>("baud");
    QTest::newRow("instant line") << QStringList() << 9600;
    QTest::newRow("paced line") << QStringList{QStringLiteral("--pace"), QStringLiteral("--baud"),
                                               QString::number(kPacedBaud)}
                                << kPacedBaud;
}

void FaultCampaignTest::polling_through_a_faulty_line()
{
    QFETCH(QStringList, lineArgs);
    QFETCH(int, baud);
    int polls = kDefaultPolls;
    if (const QByteArray wanted = qgetenv("HT4730_CAMPAIGN_POLLS"); !wanted.isEmpty()) {
        bool ok = false;
        polls = wanted.toInt(&ok);
        QVERIFY2(ok && polls > 0, "HT4730_CAMPAIGN_POLLS is a number of polls");
    }

    QStringList boardArgs;
    for (const QString &kind : kFaultKinds)
        boardArgs << QStringLiteral("--") + kind << QStringLiteral("0.02");
    WindowOnBoard bench;
    QVERIFY2(bench.start(boardArgs + lineArgs), qPrintable(bench.board.errors()));
    SimProcess &board = bench.board;
    CommPort &port = bench.port();
    const RecordingMessages &messages = bench.messages;
    frmMain &window = bench.window();
    window.show();
    const MainControls &ui = window.controls();
    if (baud != window.state().CommRate)
        window.selectListIndex(ui.Combo2, ui.Combo2->findText(QString::number(baud)));
    QCOMPARE(window.state().CommRate, baud);
    QVERIFY(port.portOpen());
    QObject *const green = ui.imgConnected;
    QObject *const yellow = ui.ImgYellow;

    QList<Change> changes;
    for (int row = 0; row < static_cast<int>(ui.txtValue.size()); ++row)
        connect(ui.txtValue[row], &QLineEdit::textChanged, this, [&changes, row](const QString &text) {
            changes.append({monotonicSeconds(), row, text});
        });

    // These run after the window's own handlers of the same events.
    int ticks = 0, sendsByCounts = 0, skippedByCounts = 0, events = 0, receiveEvents = 0, decodedEvents = 0;
    QStringList ruleBreaks;
    QList<std::pair<double, QByteArray>> decoded;
    connect(&window.pollTimer(), &PollTimer::Timer, this, [&] {
        ++ticks;
        const long long requests = ui.lblCounter->text().toLongLong();
        if (requests != 1 + ticks)
            ruleBreaks << QStringLiteral("tick %1: request count %2").arg(ticks).arg(requests);
        if (window.state().RecvCount <= requests) {
            ++sendsByCounts;
            if (lampInFront(window) != yellow)
                ruleBreaks << QStringLiteral("tick %1: a read went out without the yellow lamp").arg(ticks);
        } else {
            ++skippedByCounts;
        }
        if (ticks == polls)
            ui.cmdStopOnce->click();
    });
    connect(&port, &CommPort::OnComm, this, [&] {
        ++events;
        if (window.state().RecvCount != 1 + events || ui.lblErrCounter->text() != QString::number(1 + events))
            ruleBreaks << QStringLiteral("event %1: receive count %2, shown %3")
                              .arg(events)
                              .arg(window.state().RecvCount)
                              .arg(ui.lblErrCounter->text());
        if (port.commEvent() != CommPort::Receive)
            return;
        ++receiveEvents;
        if (lampInFront(window) != green)
            ruleBreaks << QStringLiteral("event %1: a reply did not bring the green lamp").arg(events);
        const QByteArray taken = bytesFromHex(ui.txtState->toPlainText());
        if (registersOf(taken)) {
            ++decodedEvents;
            decoded.append({monotonicSeconds(), taken.left(25)});
        }
    });

    ui.txtTimerSet->setText(QString::number(kPeriodMs));
    QTest::mouseClick(ui.cmdOneM, Qt::LeftButton);
    QVERIFY(window.pollTimer().isTicking());
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= polls, polls * kPeriodMs * 4 + 10000);
    QVERIFY(!window.pollTimer().isTicking());

    // Let the last request's answer (or its fault) reach the log and the line, then stop the board.
    QTRY_VERIFY_WITH_TIMEOUT(!parseBoardLog(board.output()).isEmpty() &&
                                 parseBoardLog(board.output()).last().what != QLatin1String("rx"),
                             10000);
    QTest::qWait(200);
    board.stop();
    const QList<BoardLogLine> log = parseBoardLog(board.output());

    // What the board received and what it sent.
    const QByteArray readFrame = QByteArray::fromHex("01030000000AC5CD");
    int requestsSeen = 0;
    std::map<QString, int> injected;
    int faultedAnswers = 0, wholeAnswers = 0;
    QList<std::pair<double, QList<quint16>>> sent; // whole, CRC-correct answers with their time
    QList<int> wholeAt;                            // where in the log each whole answer stands
    for (int index = 0; index < log.size(); ++index) {
        const BoardLogLine &line = log[index];
        if (line.what == QLatin1String("rx")) {
            ++requestsSeen;
            QCOMPARE(line.bytes.toHex(' '), readFrame.toHex(' '));
            QCOMPARE(line.note, QStringLiteral("ok"));
        } else if (line.what == QLatin1String("drop") || line.what == QLatin1String("hold")) {
            // A held answer is logged again as tx when it finally goes out.
            for (const QString &kind : kFaultKinds)
                injected[kind] += line.note.contains(kind) ? 1 : 0;
            ++faultedAnswers;
        } else if (line.what == QLatin1String("tx")) {
            if (!line.note.contains(QLatin1String("late"))) {
                for (const QString &kind : kFaultKinds)
                    injected[kind] += line.note.contains(kind) ? 1 : 0;
                faultedAnswers += line.note == QLatin1String("-") ? 0 : 1;
            }
            if (const auto registers = registersOf(line.bytes); registers && line.bytes.size() == 25) {
                ++wholeAnswers;
                sent.append({line.at, *registers});
                wholeAt << index;
            }
        }
    }
    QCOMPARE(requestsSeen, sendsByCounts);

    // Every value shown is one the board sent for that row shortly before.
    QStringList wrong;
    for (const Change &change : std::as_const(changes)) {
        bool found = false;
        for (const auto &[at, registers] : std::as_const(sent)) {
            if (at > change.at + kClockSlackSeconds || change.at - at > kFreshnessSeconds ||
                change.row >= registers.size())
                continue;
            if (rowText(change.row, registers[change.row]) == change.text) {
                found = true;
                break;
            }
        }
        if (!found)
            wrong << QStringLiteral("row %1 showed \"%2\" at %3")
                         .arg(change.row)
                         .arg(change.text)
                         .arg(change.at, 0, 'f', 6);
    }

    // Whole answers that no decode took, with the log around them, to tell why. Each decode stands for the
    // latest answer with its bytes that had been sent when it ran.
    QList<bool> taken(wholeAt.size(), false);
    for (const auto &[at, bytes] : std::as_const(decoded)) {
        for (qsizetype w = wholeAt.size() - 1; w >= 0; --w) {
            const BoardLogLine &answer = log[wholeAt[w]];
            if (answer.at > at + kClockSlackSeconds || taken[w] || answer.bytes != bytes)
                continue;
            if (at - answer.at <= kFreshnessSeconds)
                taken[w] = true;
            break;
        }
    }
    QStringList lost;
    // A held-back answer and the one sent right behind it: on an instant line both come in one read.
    int lostBesideLate = 0;
    for (qsizetype w = 0; w < wholeAt.size(); ++w) {
        if (taken[w])
            continue;
        const int index = wholeAt[w];
        const auto late = [&log](int i) { return log[i].note.contains(QLatin1String("late")); };
        if (late(index) || (index > 0 && log[index - 1].what == QLatin1String("tx") && late(index - 1)))
            ++lostBesideLate;
        QStringList context;
        for (int i = std::max(0, index - 3); i <= std::min<int>(static_cast<int>(log.size()) - 1, index + 2); ++i)
            context << QStringLiteral("%1 %2 %3 : %4")
                           .arg(log[i].at, 0, 'f', 6)
                           .arg(log[i].what, QString::fromLatin1(log[i].bytes.left(4).toHex(' ')), log[i].note);
        lost << context.join(QStringLiteral(" | "));
    }
    const int lostBeyondFaults = wholeAnswers - decodedEvents;
    for (const QString &entry : std::as_const(lost).mid(0, 5))
        qInfo().noquote() << "answer not decoded:" << entry;
    qInfo().noquote() << QStringLiteral(
                             "campaign, %15: %1 polls, %2 reads sent, %3 skipped by the count test; faults injected: "
                             "drop %4, corrupt %5, truncate %6, garbage %7, late %8 (%9 answers faulted); "
                             "%10 whole answers sent, %11 decoded; wrong values shown %12; reads lost beyond the "
                             "injected faults %13 (%16 of them a held-back answer or the one right behind it); %14 box "
                             "changes checked")
                             .arg(ticks)
                             .arg(requestsSeen)
                             .arg(skippedByCounts)
                             .arg(injected[QStringLiteral("drop")])
                             .arg(injected[QStringLiteral("corrupt")])
                             .arg(injected[QStringLiteral("truncate")])
                             .arg(injected[QStringLiteral("garbage")])
                             .arg(injected[QStringLiteral("late")])
                             .arg(faultedAnswers)
                             .arg(wholeAnswers)
                             .arg(decodedEvents)
                             .arg(wrong.size())
                             .arg(lostBeyondFaults)
                             .arg(changes.size())
                             .arg(QString::fromLatin1(QTest::currentDataTag()))
                             .arg(lostBesideLate);

    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 20).join(QLatin1Char('\n'))));
    QVERIFY2(messages.shown.isEmpty(), qPrintable(messages.texts().join(QLatin1Char('\n'))));
    QVERIFY2(ruleBreaks.isEmpty(), qPrintable(ruleBreaks.mid(0, 20).join(QLatin1Char('\n'))));
    QCOMPARE(ticks, polls);
    QCOMPARE(events, receiveEvents); // nothing but replies happened on the line

    // The campaign ran as meant: every kind of fault hit, and the grid was filled and kept being filled.
    if (polls >= 100) {
        for (const QString &kind : kFaultKinds)
            QVERIFY2(injected[kind] > 0, qPrintable(kind));
    }
    for (int row = 0; row < static_cast<int>(ui.txtValue.size()); ++row)
        QVERIFY2(std::any_of(changes.cbegin(), changes.cend(), [row](const Change &c) { return c.row == row; }),
                 qPrintable(QStringLiteral("row %1 never filled").arg(row)));
    QVERIFY2(decodedEvents * 2 >= wholeAnswers, "the tool kept up with the board");
}

QTEST_MAIN(FaultCampaignTest)
#include "tst_fault_campaign.moc"
