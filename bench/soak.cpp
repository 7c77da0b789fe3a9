// Soak: the tool's window in process, on the real serial layer, polling the virtual board for a long run,
// with the resident memory sampled as it goes. Growth after the warm-up is what a leak would show.
//   --polls N         ticks of the poll timer to run (default 20000: about 17 minutes at 50 ms)
//   --period MS       the poll period typed into the period box (default 50)
//   --every N         sample the resident set every N polls (default 1000)
//   --warm-up N       polls before the baseline sample (default 2000)
//   --faults P        each of the board's five line faults on a fraction P of answers (default 0.02; 0 for none)
//   --sim PATH        the virtual board (default: ht4730-sim beside this program)
//   --limit-kb N      growth after the warm-up above this fails the run (default 1024)
// Prints one "polls=… rss_kb=…" line per sample and a '#' summary; exits 1 when the growth is over the limit,
// a message box was asked for, or no whole-length reply arrived.
#include "app/frm_main.h"
#include "serial/qt_comm_port.h"
#include "ui/hex_box.h"
#include "ui/message_box.h"
#include "ui/poll_timer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

// A box would block the run: keep the texts and report them with the figures.
class KeptMessages final : public MessageBoxes {
public:
    QStringList texts;

protected:
    void present(const QString &text, const QString &, Icon) override { texts << text; }
};

long residentKb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption pollsOption(QStringLiteral("polls"), QStringLiteral("Polls to run."), QStringLiteral("N"),
                                         QStringLiteral("20000"));
    const QCommandLineOption periodOption(QStringLiteral("period"), QStringLiteral("Poll period."),
                                          QStringLiteral("MS"), QStringLiteral("50"));
    const QCommandLineOption everyOption(QStringLiteral("every"), QStringLiteral("Polls between samples."),
                                         QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption warmUpOption(QStringLiteral("warm-up"), QStringLiteral("Polls before the baseline."),
                                          QStringLiteral("N"), QStringLiteral("2000"));
    const QCommandLineOption faultsOption(QStringLiteral("faults"), QStringLiteral("Fraction of each line fault."),
                                          QStringLiteral("P"), QStringLiteral("0.02"));
    const QCommandLineOption simOption(QStringLiteral("sim"), QStringLiteral("The virtual board."),
                                       QStringLiteral("PATH"),
                                       QCoreApplication::applicationDirPath() + QStringLiteral("/ht4730-sim"));
    const QCommandLineOption limitOption(QStringLiteral("limit-kb"), QStringLiteral("Allowed growth."),
                                         QStringLiteral("N"), QStringLiteral("1024"));
    parser.addOptions({pollsOption, periodOption, everyOption, warmUpOption, faultsOption, simOption, limitOption});
    parser.addHelpOption();
    parser.process(app);

    bool ok = true;
    const auto number = [&](const QCommandLineOption &which) {
        bool parsed = false;
        const long value = parser.value(which).toLong(&parsed);
        ok = ok && parsed && value >= 0;
        return value;
    };
    const long polls = number(pollsOption);
    const long every = std::max(1L, number(everyOption));
    const long warmUp = number(warmUpOption);
    const long limitKb = number(limitOption);
    const QString period = parser.value(periodOption);
    const QString faults = parser.value(faultsOption);
    const QString simPath = parser.value(simOption);
    if (!ok || polls <= warmUp) {
        std::fprintf(stderr, "ht4730-soak: --polls, --every, --warm-up and --limit-kb take whole numbers, and "
                             "--polls must exceed --warm-up\n");
        return 2;
    }

    QProcess board;
    QStringList boardArgs = {QStringLiteral("--seed"), QStringLiteral("1")};
    if (faults.toDouble() > 0) {
        for (const char *kind : {"--drop", "--corrupt", "--truncate", "--garbage", "--late"})
            boardArgs << QString::fromLatin1(kind) << faults;
    }
    board.start(simPath, boardArgs, QIODevice::ReadOnly);
    QByteArray firstLine;
    const QDeadlineTimer deadline(10000);
    while (board.waitForStarted(100) && board.state() == QProcess::Running && !firstLine.contains('\n') &&
           !deadline.hasExpired()) {
        board.waitForReadyRead(100);
        firstLine += board.readAllStandardOutput();
    }
    const QString line = QString::fromLocal8Bit(firstLine.left(firstLine.indexOf('\n'))).trimmed();
    if (line.isEmpty()) {
        std::fprintf(stderr, "ht4730-soak: the virtual board %s did not start: %s\n", qPrintable(simPath),
                     board.readAllStandardError().constData());
        return 1;
    }
    qputenv("HT4730_COM1", line.toLocal8Bit());

    int rc = 0;
    {
        QtCommPort port;
        KeptMessages messages;
        frmMain window(port, messages);
        window.show();
        if (!port.portOpen()) {
            std::fprintf(stderr, "ht4730-soak: COM1 (%s) did not open\n", qPrintable(line));
            return 1;
        }
        const MainControls &ui = window.controls();

        long ticks = 0;
        long replies = 0;
        long baselineKb = 0;
        long peakKb = 0;
        // Our slots run after the window's own handlers of the same events.
        QObject::connect(&port, &CommPort::OnComm, &window, [&] {
            if (port.commEvent() == CommPort::Receive && ui.txtState->toPlainText().size() >= 75)
                ++replies;
        });
        QObject::connect(&window.pollTimer(), &PollTimer::Timer, &window, [&] {
            ++ticks;
            if (ticks % every == 0 || ticks == warmUp) {
                const long kb = residentKb();
                if (ticks == warmUp)
                    baselineKb = kb;
                if (ticks > warmUp)
                    peakKb = std::max(peakKb, kb);
                std::printf("polls=%ld rss_kb=%ld replies=%ld\n", ticks, kb, replies);
                std::fflush(stdout);
            }
            if (ticks == polls) {
                ui.cmdStopOnce->click();
                // A reply still on its way is decoded as usual.
                QTimer::singleShot(500, &window, [] { QCoreApplication::exit(0); });
            }
        });

        ui.txtTimerSet->setText(period);
        ui.cmdOneM->click();
        if (!window.pollTimer().isTicking()) {
            std::fprintf(stderr, "ht4730-soak: the period %s was refused\n", qPrintable(period));
            return 2;
        }
        QApplication::exec();

        const long endKb = residentKb();
        peakKb = std::max(peakKb, endKb);
        const long growthKb = endKb - baselineKb;
        std::printf("# polls=%ld requests=%s events=%d replies=%ld messages=%d rss_after_warm_up_kb=%ld "
                    "rss_end_kb=%ld rss_peak_kb=%ld growth_kb=%ld limit_kb=%ld\n",
                    ticks, qPrintable(ui.lblCounter->text()), window.state().RecvCount - 1, replies,
                    static_cast<int>(messages.texts.size()), baselineKb, endKb, peakKb, growthKb, limitKb);
        std::fflush(stdout);
        for (const QString &text : std::as_const(messages.texts))
            std::printf("# message: %s\n", qPrintable(text));
        rc = growthKb > limitKb || !messages.texts.isEmpty() || replies == 0 ? 1 : 0;
    }
    board.terminate();
    if (!board.waitForFinished(5000))
        board.kill();
    return rc;
}
