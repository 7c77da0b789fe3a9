#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of the command-line program (HT4730_CTL_PATH) to its end, with what it printed.
struct CtlRun {
    int exitCode = -1;
    bool finished = false; // false: it was still running after the bound and was killed
    QByteArray out;
    QByteArray err;
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
};

// Runs ht4730ctl with the arguments; `environment` adds to the test's own (HT4730_COM<n>, say).
CtlRun runCtl(const QStringList &arguments, const QProcessEnvironment &environment = {}, int timeoutMs = 60000);

// The frames the virtual board logged as `what` (rx, tx, drop, hold), as hex texts ("01 03 00 00 00 0A C5 CD").
QStringList loggedFrames(const QString &boardLog, const QString &what);
