// The station every command goes to, on a noisy line: the window over the real serial layer on the line of
// the virtual board. Only the board's own intact answer may set the address boxes; every intact answer
// still does. The board's log tells which answers went out intact. On a line that delivers bytes at the
// wire rate, as every real adapter does, a receive event fires as soon as the threshold is reached, so
// the window must wait for the whole answer to judge its CRC.
#include "app/frm_main.h"
#include "serial/qt_comm_port.h"
#include "support/board_log.h"
#include "support/recording_messages.h"
#include "support/sim_process.h"
#include "support/window_bench.h"
#include "ui/hex_box.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

constexpr int kReplyTimeoutMs = 10000;
constexpr int kRounds = 50;
constexpr int kPacedRounds = 40;
const QString kBoardStation = QStringLiteral("7");
// Put into the present-address box before each command: neither command reads it, so it changes only
// when an answer is taken.
const QString kMarker = QStringLiteral("1");
// No station is written this way: a box that still shows it took no answer.
const QString kNoStation = QStringLiteral("x");

struct Tally {
    int intact = 0;
    int noisy = 0;
    int intactTaken = 0;
    int noisyTaken = 0;
    QStringList wrong; // stations taken that are not the board's
};

// The window on the virtual board's line.
class Line : public WindowOnBoard {
public:
    // Clicks the button and waits for the board's answer to go out and for the window's first receive event
    // after it. Returns whether the board sent the answer without a fault, or nothing on a time-out.
    std::optional<bool> exchange(QPushButton *button)
    {
        const auto received = state().RecvCount;
        button->click();

        QStringList notes;
        const bool answered = QTest::qWaitFor(
            [&] {
                notes = loggedNotes(board.output(), QStringLiteral("tx"));
                return notes.size() > m_answersSeen;
            },
            kReplyTimeoutMs);
        if (!answered || notes.size() != m_answersSeen + 1)
            return std::nullopt;
        ++m_answersSeen;
        // Every answer, noise and all, is at least as long as the whole answer the window waits for.
        if (!QTest::qWaitFor([&] { return state().RecvCount > received; }, kReplyTimeoutMs))
            return std::nullopt;
        return notes.last() == QLatin1String("-");
    }

private:
    int m_answersSeen = 0;
};

void count(Tally &tally, bool intact, const QString &taken, const QString &station)
{
    (intact ? tally.intact : tally.noisy) += 1;
    if (taken == kNoStation)
        return;
    (intact ? tally.intactTaken : tally.noisyTaken) += 1;
    if (taken != station)
        tally.wrong << taken;
}

void report(const char *line, const char *name, const Tally &tally)
{
    qInfo("%s, %s: %d intact answers, %d taken; %d noisy answers, %d taken; wrong stations: %d (%s)", line, name,
          tally.intact, tally.intactTaken, tally.noisy, tally.noisyTaken, int(tally.wrong.size()),
          qPrintable(tally.wrong.join(QLatin1Char(' '))));
}

} // namespace

class NoisyStationTest : public QObject {
    Q_OBJECT

private slots:
    void only_intact_answers_set_the_station();
    void paced_line_address_reads_and_changes_data();
    void paced_line_address_reads_and_changes();
};

void NoisyStationTest::only_intact_answers_set_the_station()
{
    Line line;
    QVERIFY2(line.start({"--station", kBoardStation, "--garbage", "0.5", "--corrupt", "0.5", "--seed", "3", "--log"}),
             qPrintable(line.board.errors()));
    const auto &ui = line.ui();
    QCOMPARE(ui.txtStationID->text(), QStringLiteral("1"));

    // The window starts at station 1: address reads until an intact answer names the board's station; a
    // noisy one must leave station 1.
    Tally finding;
    for (int attempt = 0; attempt < 20 && ui.txtStationID->text() != kBoardStation; ++attempt) {
        const auto intact = line.exchange(ui.cmdReadAdd);
        QVERIFY(intact.has_value());
        (*intact ? finding.intact : finding.noisy) += 1;
        QVERIFY2(ui.txtStationID->text() == kBoardStation || (!*intact && ui.txtStationID->text() == "1"),
                 qPrintable(ui.txtState->toPlainText()));
    }
    QCOMPARE(ui.txtStationID->text(), kBoardStation);
    QCOMPARE(ui.txtSetID[0]->text(), kBoardStation);

    Tally writes;
    Tally reads;
    ui.txtValue[5]->setText(QStringLiteral("90"));
    for (int round = 0; round < kRounds; ++round) {
        for (const bool write : {true, false}) {
            Tally &tally = write ? writes : reads;
            ui.txtSetID[0]->setText(kMarker);
            const auto intact = line.exchange(write ? ui.cmdSet[2] : ui.cmdReadAdd);
            QVERIFY(intact.has_value());
            const bool taken = ui.txtSetID[0]->text() != kMarker;
            (*intact ? tally.intact : tally.noisy) += 1;
            (*intact ? tally.intactTaken : tally.noisyTaken) += taken ? 1 : 0;

            const QString context = QStringLiteral("round %1, %2, received%3")
                                        .arg(round)
                                        .arg(write ? "write" : "address read", ui.txtState->toPlainText());
            QVERIFY2(ui.txtStationID->text() == kBoardStation, qPrintable(context));
            QVERIFY2(!taken || ui.txtSetID[0]->text() == kBoardStation, qPrintable(context));
            QVERIFY2(!*intact || taken, qPrintable(context));
        }
        QVERIFY(ui.txtCommand->toPlainText().startsWith(QStringLiteral("FA 03 ")));
    }
    // The writes went to the board's station all along.
    ui.cmdSet[2]->click();
    QCOMPARE(ui.txtCommand->toPlainText(), QStringLiteral("07 06 0A 04 23 28 D2 9B "));
    QCOMPARE(line.messages.texts(), QStringList{});

    qInfo("finding the station: %d intact, %d noisy address reads", finding.intact, finding.noisy);
    for (const auto &[name, tally] : {std::pair{"parameter writes", writes}, std::pair{"address reads", reads}})
        qInfo("%s: %d intact answers, all %d taken; %d noisy answers, %d taken, none moved the station", name,
              tally.intact, tally.intactTaken, tally.noisy, tally.noisyTaken);
}

void NoisyStationTest::paced_line_address_reads_and_changes_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QStringList>("faults");
    QTest::newRow("paced, every answer with a flipped bit") << "2" << QStringList{"--corrupt", "1", "--seed", "7"};
    QTest::newRow("paced, a flipped bit, station 7") << "7" << QStringList{"--corrupt", "1", "--seed", "3"};
    QTest::newRow("paced, noise bytes before half the answers")
        << "2" << QStringList{"--garbage", "0.5", "--seed", "7"};
}

void NoisyStationTest::paced_line_address_reads_and_changes()
{
    QFETCH(QString, station);
    QFETCH(QStringList, faults);
    Line line;
    QVERIFY2(line.start(QStringList{"--station", station, "--pace", "--log"} + faults),
             qPrintable(line.board.errors()));
    const auto &ui = line.ui();

    // Address reads read no box: a box that keeps kNoStation took nothing.
    Tally reads;
    for (int round = 0; round < kPacedRounds; ++round) {
        ui.txtStationID->setText(kNoStation);
        ui.txtSetID[0]->setText(kNoStation);
        const auto intact = line.exchange(ui.cmdReadAdd);
        QVERIFY(intact.has_value());
        count(reads, *intact, ui.txtStationID->text(), station);
        QCOMPARE(ui.txtSetID[0]->text(), ui.txtStationID->text());
    }
    // The address change from the board's station to the same: it reads the two address boxes only, and a
    // board whose station a noisy answer moved would answer no later command.
    Tally changes;
    for (int round = 0; round < kPacedRounds; ++round) {
        ui.txtSetID[0]->setText(station);
        ui.txtSetID[1]->setText(station);
        ui.txtStationID->setText(kNoStation);
        const auto intact = line.exchange(ui.cmdChangeID);
        QVERIFY(intact.has_value());
        QVERIFY(ui.txtCommand->toPlainText().startsWith(QStringLiteral("0%1 06 0B 00 00 0%1 ").arg(station)));
        const QString taken = ui.txtStationID->text();
        count(changes, *intact, taken, station);
        QCOMPARE(ui.txtSetID[0]->text(), taken == kNoStation ? station : taken);
    }
    const QByteArray name = QTest::currentDataTag();
    report(name.constData(), "address reads", reads);
    report(name.constData(), "address changes", changes);
    QCOMPARE(line.messages.texts(), QStringList{});

    for (const Tally *tally : {&reads, &changes}) {
        QCOMPARE(tally->wrong, QStringList{});
        QCOMPARE(tally->intactTaken, tally->intact);
    }
    if (faults.contains(QStringLiteral("--garbage")))
        QVERIFY(reads.intact > 0 && changes.intact > 0 && reads.noisy > 0 && changes.noisy > 0);
}

QTEST_MAIN(NoisyStationTest)
#include "tst_noisy_station.moc"
