#pragma once

#include <QApplication>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>

class QWidget;

namespace bench {

std::int64_t monotonicNs();
double cpuSecondsOfProcess();
// Voluntary context switches of the whole process so far: each is a wait for an event that then came.
long wakeupsOfProcess();

// The application of a footprint run. It prints "shown_ns=<CLOCK_MONOTONIC ns>" once the first top-level
// window has been exposed and its expose handled (first frame painted), so a launcher that noted the time
// before starting the process gets start-up to first shown. Then it runs the phase asked on the command line:
//   --quit-after MS    quit MS after first shown (default 500)
//   --idle-cpu S       stay S seconds and print the CPU time used meanwhile
class FootprintApplication : public QApplication {
    Q_OBJECT

public:
    FootprintApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Value of "--name VALUE" on the command line, or fallback.
    QString option(const char *name, const QString &fallback = {}) const;

    // Measures CPU over seconds of wall time while the loop runs, prints "<label>_cpu_s=… <label>_wall_s=…",
    // then calls done.
    void measureCpu(const QString &label, double seconds, std::function<void()> done);

signals:
    void firstShown();

private:
    void onFirstShown();

    bool m_shown = false;
    QStringList m_args;
};

// Counts the paint events of every widget while it is installed on the application, by the widget's name (or,
// for a box's inner parts, its nearest named parent's with the part's class).
class PaintCounter : public QObject {
public:
    std::map<QString, long> paints;
    // One line "paints <paints a cycle> <name>" a widget.
    void print(long cycles) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Same place the tool puts its window.
void centreWindow(QWidget *window);

} // namespace bench
