// The station every command goes to, on a noisy line: the window over the real serial layer on the line of
// the virtual board, half of whose answers carry noise bytes before them and half a flipped bit. Only the
// board's own intact answer may set the address boxes; every intact answer still does. The board's log
// tells which answers went out intact.
#include "app/frm_main.h"
#include "serial/qt_comm_port.h"
#include "support/recording_messages.h"
#include "support/sim_process.h"
#include "ui/hex_box.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

constexpr int kReplyTimeoutMs = 10000;
constexpr int kRounds = 50;
const QString kBoardStation = QStringLiteral("7");
// Put into the present-address box before each command: neither command reads it, so it changes only
// when an answer is taken.
const QString kMarker = QStringLiteral("1");

struct Tally {
    int intact = 0;
    int noisy = 0;
    int intactTaken = 0;
    int noisyTaken = 0;
};

class NoisyStationTest : public QObject {
    Q_OBJECT

private slots:
    void only_intact_answers_set_the_station();

private:
    // Clicks the button and waits for the board's answer to go out and for the window's first receive event
    // after it. Returns whether the board sent the answer without a fault, or nothing on a time-out.
    std::optional<bool> exchange(QPushButton *button);

    SimProcess m_board;
    std::unique_ptr<QtCommPort> m_port;
    RecordingMessages m_messages;
    std::unique_ptr<frmMain> m_window;
    int m_answersSeen = 0;
};

std::optional<bool> NoisyStationTest::exchange(QPushButton *button)
{
    static const QRegularExpression answerLine(QStringLiteral("^\\S+ tx(?: [0-9A-F]{2})+(?: : (.*))?$"),
                                               QRegularExpression::MultilineOption);
    const auto received = m_window->state().RecvCount;
    button->click();

    QStringList notes;
    const bool answered = QTest::qWaitFor(
        [&] {
            notes.clear();
            auto matches = answerLine.globalMatch(m_board.output());
            while (matches.hasNext())
                notes << matches.next().captured(1);
            return notes.size() > m_answersSeen;
        },
        kReplyTimeoutMs);
    if (!answered || notes.size() != m_answersSeen + 1)
        return std::nullopt;
    ++m_answersSeen;
    // Every answer, noise and all, is at least the six bytes the window waits for.
    if (!QTest::qWaitFor([&] { return m_window->state().RecvCount > received; }, kReplyTimeoutMs))
        return std::nullopt;
    return notes.last() == QLatin1String("-");
}

void NoisyStationTest::only_intact_answers_set_the_station()
{
    QVERIFY2(
        m_board.start({"--station", kBoardStation, "--garbage", "0.5", "--corrupt", "0.5", "--seed", "3", "--log"}),
        qPrintable(m_board.errors()));
    qputenv("HT4730_COM1", m_board.linePath().toLocal8Bit());
    m_port = std::make_unique<QtCommPort>();
    m_window = std::make_unique<frmMain>(*m_port, m_messages);
    qunsetenv("HT4730_COM1");
    QVERIFY(m_port->portOpen());
    const auto &ui = m_window->controls();
    QCOMPARE(ui.txtStationID->text(), QStringLiteral("1"));

    // The window starts at station 1: address reads until an intact answer names the board's station; a
    // noisy one must leave station 1.
    Tally finding;
    for (int attempt = 0; attempt < 20 && ui.txtStationID->text() != kBoardStation; ++attempt) {
        const auto intact = exchange(ui.cmdReadAdd);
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
            const auto intact = exchange(write ? ui.cmdSet[2] : ui.cmdReadAdd);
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
    QCOMPARE(m_messages.texts(), QStringList{});

    qInfo("finding the station: %d intact, %d noisy address reads", finding.intact, finding.noisy);
    for (const auto &[name, tally] : {std::pair{"parameter writes", writes}, std::pair{"address reads", reads}})
        qInfo("%s: %d intact answers, all %d taken; %d noisy answers, %d taken, none moved the station", name,
              tally.intact, tally.intactTaken, tally.noisy, tally.noisyTaken);
}

} // namespace

QTEST_MAIN(NoisyStationTest)
#include "tst_noisy_station.moc"
