// The tool's window in process, on the real serial layer, against a board on a pseudo-terminal.
//   --device PATH   the board's line, or a gateway (modbus-tcp://HOST:PORT); COM1 is pointed at it before the
//                   window starts, so start-up opens it
//   --baud N        the entry chosen in the baud list after start-up (default 9600, start-up's own choice)
//   --reads N       N single reads through "单次", each timed from the click (the frame is written inside it)
//                   to the end of the receive handler that set the grid's tenth box; one line per read in
//                   microseconds, then a '#' summary
//   --poll S        poll for S seconds at --period MS (default 50); prints "tick NS" for every tick,
//                   "decoded NS" for every reply that filled the grid, then a '#' summary with the CPU time,
//                   the wake-ups (voluntary context switches) of the process and the read notifications
//                   the event loop handled (the serial line's readiness, with offscreen its only one);
//                   "notified NS" for each of those notifications, as the event loop hands it over
//   --paints        with --poll: also every control painted while polling, with its paints a reply decoded
// Times are CLOCK_MONOTONIC nanoseconds, the clock of the board's log.
#include "footprint.h"

#include "app/frm_main.h"
#include "serial/routed_comm_port.h"
#include "ui/hex_box.h"
#include "ui/message_box.h"
#include "ui/poll_timer.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A message here means the run is broken (port not opened, input refused): say it and go on, never block.
class PrintedMessages final : public MessageBoxes {
public:
    int count = 0;

protected:
    void present(const QString &text, const QString &, Icon) override
    {
        ++count;
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
};

QString option(const QStringList &args, const char *name, const QString &fallback = {})
{
    const auto at = args.indexOf(QString::fromLatin1(name));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

std::int64_t percentile(std::vector<std::int64_t> sorted, double p)
{
    if (sorted.empty())
        return 0;
    std::sort(sorted.begin(), sorted.end());
    auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

double us(std::int64_t ns)
{
    return static_cast<double>(ns) / 1000.0;
}

// Single reads one after another; the next starts on the loop pass after the reply's handler has ended.
// The read ends when the window's receive handler has run on a whole reply and the tenth box holds its
// text: our slot is connected after the window's, so it runs right after that handler.
class RoundTrips : public QObject {
public:
    RoundTrips(frmMain &window, CommPort &port, long count) : m_window(window), m_count(count)
    {
        connect(&port, &CommPort::OnComm, this, &RoundTrips::replyHandled);
        m_watchdog.setSingleShot(true);
        m_watchdog.setInterval(1000);
        connect(&m_watchdog, &QTimer::timeout, this, [this] {
            ++m_lost;
            m_armed = false;
            QTimer::singleShot(0, this, &RoundTrips::next);
        });
    }

    void next()
    {
        if (m_done == m_count + 1 || m_lost > m_count) {
            finish();
            return;
        }
        m_armed = true;
        m_watchdog.start();
        m_start = bench::monotonicNs();
        m_window.comDoOnce_Click();
    }

private:
    void replyHandled()
    {
        const std::int64_t end = bench::monotonicNs();
        const MainControls &ui = m_window.controls();
        // 25 byte texts of three characters each: the whole reply was taken, and the grid was filled from it.
        if (!m_armed || ui.txtState->toPlainText().size() != 75 || ui.txtValue[9]->text().isEmpty())
            return;
        m_armed = false;
        m_watchdog.stop();
        if (m_done++ > 0) { // the first read warms the line and is not counted
            m_samples.push_back(end - m_start);
            std::printf("%.3f\n", us(end - m_start));
        }
        QTimer::singleShot(0, this, &RoundTrips::next);
    }

    void finish()
    {
        std::printf("# reads=%zu errors=%ld p50_us=%.1f p99_us=%.1f max_us=%.1f\n", m_samples.size(), m_lost,
                    us(percentile(m_samples, 50)), us(percentile(m_samples, 99)), us(percentile(m_samples, 100)));
        std::fflush(stdout);
        QCoreApplication::exit(m_samples.empty() ? 1 : 0);
    }

    frmMain &m_window;
    long m_count;
    QTimer m_watchdog;
    bool m_armed = false;
    long m_done = 0;
    long m_lost = 0;
    std::int64_t m_start = 0;
    std::vector<std::int64_t> m_samples;
};

// The poll loop as "循环" starts it. Our handlers are connected after the window's, so they run once the
// window has handled the tick or the receive event.
class Polling : public QObject {
public:
    Polling(frmMain &window, CommPort &port, double seconds, const QString &period, bool countPaints)
        : m_window(window), m_seconds(seconds), m_period(period), m_countPaints(countPaints)
    {
        m_box = window.controls().txtValue[9];
        connect(&window.pollTimer(), &PollTimer::Timer, this, [this] { m_ticks.push_back(bench::monotonicNs()); });
        // Nothing here touches the window: clearing a box to see the next reply fill it would add a repaint
        // a cycle that the technician's window does not have.
        connect(&port, &CommPort::OnComm, this, [this, &port] {
            ++m_events;
            if (port.commEvent() == CommPort::Receive && handledWhole())
                m_decoded.push_back(bench::monotonicNs());
        });
    }

    void start()
    {
        m_window.controls().txtTimerSet->setText(m_period);
        m_cpuStart = bench::cpuSecondsOfProcess();
        m_wakeupsStart = bench::wakeupsOfProcess();
        QCoreApplication::instance()->installEventFilter(this);
        if (m_countPaints)
            QCoreApplication::instance()->installEventFilter(&m_paints);
        m_wallStart = bench::monotonicNs();
        m_window.cmdOneM_Click();
        QTimer::singleShot(static_cast<int>(m_seconds * 1000.0), Qt::PreciseTimer, this, [this] {
            m_window.cmdStopOnce_Click();
            const double cpu = bench::cpuSecondsOfProcess() - m_cpuStart;
            const long wakeups = bench::wakeupsOfProcess() - m_wakeupsStart;
            QCoreApplication::instance()->removeEventFilter(this);
            QCoreApplication::instance()->removeEventFilter(&m_paints);
            const double wall = static_cast<double>(bench::monotonicNs() - m_wallStart) / 1e9;
            // A reply still on its way is decoded as usual.
            QTimer::singleShot(500, this, [this, cpu, wakeups, wall] { finish(cpu, wakeups, wall); });
        });
    }

protected:
    // The hex box holds a whole reply (25 byte texts, each after a space) and the grid's last box the baud
    // rate of its registers 9 (bytes 21 and 22): the reply was taken whole and decoded.
    bool handledWhole() const
    {
        const QString hex = m_window.controls().txtState->toPlainText();
        if (hex.size() != 75)
            return false;
        bool high = false;
        bool low = false;
        const int baud = hex.mid(3 * 21 + 1, 2).toInt(&high, 16) * 256 + hex.mid(3 * 22 + 1, 2).toInt(&low, 16);
        return high && low && m_box->text() == QString::number(baud);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::SockAct) {
            if (const auto *notifier = qobject_cast<QSocketNotifier *>(watched);
                notifier && notifier->type() == QSocketNotifier::Read) {
                ++m_readNotifications;
                m_notified.push_back(bench::monotonicNs());
            }
        }
        return false;
    }

private:
    void finish(double cpu, long wakeups, double wall)
    {
        for (const std::int64_t t : m_ticks)
            std::printf("tick %lld\n", static_cast<long long>(t));
        for (const std::int64_t t : m_decoded)
            std::printf("decoded %lld\n", static_cast<long long>(t));
        for (const std::int64_t t : m_notified)
            std::printf("notified %lld\n", static_cast<long long>(t));
        m_paints.print(static_cast<long>(m_decoded.size()));
        std::vector<std::int64_t> intervals;
        for (std::size_t i = 1; i < m_ticks.size(); ++i)
            intervals.push_back(m_ticks[i] - m_ticks[i - 1]);
        const long requests = m_window.controls().lblCounter->text().toLong() - 1;
        std::printf("# ticks=%zu requests=%ld events=%ld decoded=%zu interval_p50_us=%.1f interval_p99_us=%.1f "
                    "interval_max_us=%.1f cpu_s=%.6f wakeups=%ld read_notifications=%ld wall_s=%.6f\n",
                    m_ticks.size(), requests, m_events, m_decoded.size(), us(percentile(intervals, 50)),
                    us(percentile(intervals, 99)), us(percentile(intervals, 100)), cpu, wakeups, m_readNotifications,
                    wall);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    frmMain &m_window;
    double m_seconds;
    QString m_period;
    bool m_countPaints;
    bench::PaintCounter m_paints;
    QLineEdit *m_box;
    long m_events = 0;
    double m_cpuStart = 0;
    long m_wakeupsStart = 0;
    long m_readNotifications = 0;
    std::int64_t m_wallStart = 0;
    std::vector<std::int64_t> m_ticks;
    std::vector<std::int64_t> m_decoded;
    std::vector<std::int64_t> m_notified;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString device = option(args, "--device");
    if (device.isEmpty()) {
        std::fprintf(stderr, "usage: ht4730-bench-tool-link --device PATH [--baud N] (--reads N | --poll S "
                             "[--period MS])\n");
        return 2;
    }
    qputenv("HT4730_COM1", device.toLocal8Bit());

    RoutedCommPort port;
    PrintedMessages messages;
    frmMain window(port, messages);
    window.show();

    const QString baud = option(args, "--baud", QStringLiteral("9600"));
    if (baud != window.controls().Combo2->currentText()) {
        const int entry = window.controls().Combo2->findText(baud);
        if (entry < 0) {
            std::fprintf(stderr, "no baud entry %s\n", qPrintable(baud));
            return 2;
        }
        window.selectListIndex(window.controls().Combo2, entry);
    }
    // A gateway's connection is made after the window's handlers returned.
    if (!port.waitForOpen()) {
        std::fprintf(stderr, "COM1 (%s) did not open\n", qPrintable(device));
        return 1;
    }

    bool ok = false;
    const long reads = option(args, "--reads").toLong(&ok);
    if (ok && reads > 0) {
        RoundTrips trips(window, port, reads);
        QTimer::singleShot(0, &trips, &RoundTrips::next);
        return QApplication::exec();
    }
    const double seconds = option(args, "--poll").toDouble(&ok);
    if (ok && seconds > 0) {
        Polling polling(window, port, seconds, option(args, "--period", QStringLiteral("50")),
                        args.contains(QStringLiteral("--paints")));
        QTimer::singleShot(0, &polling, &Polling::start);
        const int rc = QApplication::exec();
        return messages.count > 0 ? 1 : rc;
    }
    std::fprintf(stderr, "give --reads N or --poll S\n");
    return 2;
}
