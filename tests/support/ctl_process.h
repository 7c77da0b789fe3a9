#pragma once

#include "support/board_log.h"
#include "support/sim_process.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QProcess;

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

// What a running ht4730ctl has printed on stderr so far, once that holds `text`, the program has ended or the
// bound has passed.
QByteArray stderrUntil(QProcess &process, const QByteArray &text, int timeoutMs = 60000);

// A file a run reads or writes: its bytes (empty when it cannot be read), and one written whole.
QByteArray contentOf(const QString &path);
bool writeFile(const QString &path, const QByteArray &content);

// The virtual board on its own line, logging every frame, and ht4730ctl run against it.
class CtlBench {
public:
    // Starts the board with these options and --log.
    bool start(QStringList boardOptions = {});
    // ht4730ctl --port LINE --timeout 3000 OPTIONS COMMAND: a generous timeout, as the machine may be loaded;
    // tests of the default timeout run the program themselves.
    CtlRun run(const QStringList &options, const QStringList &command);
    // The frames of that kind the board has logged, after waiting (bounded) until there are at least `count`.
    QStringList frames(const QString &what, int count);
    SimProcess &board() { return m_board; }

private:
    SimProcess m_board;
};
