/*
 * Gives the bench programs their clocks, CPU figures, window placing and paint counting. In a
 * footprint run, notify() delivers events as usual and stamps the first expose that leaves a
 * window exposed. It then emits firstShown, whose queued slot either measures CPU while idle or
 * sets a timer to quit. The CPU and wake-up readings are totals since the process began, so a
 * caller takes one before and one after and subtracts.
 */
#include "footprint.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace bench {

std::int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

double cpuSecondsOfProcess()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long wakeupsOfProcess()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

FootprintApplication::FootprintApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    m_args = QCoreApplication::arguments();
    // Queued, so the phase starts from the event loop after notify() has returned, not inside the
    // expose's delivery.
    connect(this, &FootprintApplication::firstShown, this, &FootprintApplication::onFirstShown, Qt::QueuedConnection);
}

bool FootprintApplication::notify(QObject *receiver, QEvent *event)
{
    const bool isExpose = event->type() == QEvent::Expose;
    // Deliver first, stamp afterwards: the time then includes the work done in handling the
    // expose.
    const bool result = QApplication::notify(receiver, event);
    if (isExpose && !m_shown) {
        // Qt also sends an expose event when a window stops being exposed, hence the isExposed()
        // test.
        if (auto *window = qobject_cast<QWindow *>(receiver); window && window->isExposed()) {
            m_shown = true;
            std::printf("shown_ns=%lld\n", static_cast<long long>(monotonicNs()));
            std::fflush(stdout);
            emit firstShown();
        }
    }
    return result;
}

QString FootprintApplication::option(const char *name, const QString &fallback) const
{
    const int at = static_cast<int>(m_args.indexOf(QString::fromLatin1(name)));
    // A name given as the last argument has no value after it and counts as absent.
    if (at < 0 || at + 1 >= m_args.size())
        return fallback;
    return m_args.at(at + 1);
}

void FootprintApplication::measureCpu(const QString &label, double seconds, std::function<void()> done)
{
    const double cpuStart = cpuSecondsOfProcess();
    const std::int64_t wallStart = monotonicNs();
    // The label is captured by value because the caller's reference may be gone when the timer
    // fires. Wall time is measured, not assumed, since the timer can fire late.
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), Qt::PreciseTimer, this,
                       [label, cpuStart, wallStart, done = std::move(done)] {
                           const double cpu = cpuSecondsOfProcess() - cpuStart;
                           const double wall = static_cast<double>(monotonicNs() - wallStart) / 1e9;
                           std::printf("%s_cpu_s=%.6f %s_wall_s=%.6f\n", qPrintable(label), cpu, qPrintable(label),
                                       wall);
                           std::fflush(stdout);
                           done();
                       });
}

void FootprintApplication::onFirstShown()
{
    bool ok = false;
    const double idle = option("--idle-cpu").toDouble(&ok);
    // Without --idle-cpu the empty text fails to parse and the run falls through to the quit
    // timer; with a positive value, --quit-after is ignored.
    if (ok && idle > 0) {
        measureCpu(QStringLiteral("idle"), idle, [] { QCoreApplication::quit(); });
        return;
    }
    const int quitAfter = option("--quit-after", QStringLiteral("500")).toInt();
    QTimer::singleShot(quitAfter, this, [] { QCoreApplication::quit(); });
}

void centreWindow(QWidget *window)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // For a 615x482 window on a 1920x1040 area at the origin, the centre (959, 519) less (307,
        // 241) gives (652, 278).
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
}

bool PaintCounter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint) {
        QString name = watched->objectName();
        // The climb stops at the first named ancestor: an unnamed QWidget inside "box" is counted
        // as "box (QWidget)".
        for (QObject *up = watched->parent(); name.isEmpty() && up; up = up->parent())
            if (!up->objectName().isEmpty())
                name = up->objectName() + QStringLiteral(" (") + QLatin1String(watched->metaObject()->className()) +
                       QLatin1Char(')');
        ++paints[name.isEmpty() ? QLatin1String(watched->metaObject()->className()) : name];
    }
    // False lets the paint go on to its widget; true would swallow it.
    return false;
}

void PaintCounter::print(long cycles) const
{
    for (const auto &[name, count] : paints)
        std::printf("paints %.2f %s\n", static_cast<double>(count) / static_cast<double>(std::max(cycles, 1L)),
                    qPrintable(name));
}

} // namespace bench
