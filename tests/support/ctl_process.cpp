/*
 * Runs the command-line program as a child process and collects its output; the bench runs it
 * against a virtual board and reads the frames back from that board's log. The bench must be
 * started before run, which needs the board's line path. Waits have time limits, so a hanging
 * child ends in a result instead of blocking the test.
 */
#include "support/ctl_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

QByteArray stderrUntil(QProcess &process, const QByteArray &text, int timeoutMs)
{
    QByteArray err;
    const QDeadlineTimer deadline(timeoutMs);
    // Short waits let the text, the deadline and the child's state be checked in turn. What is
    // read here is consumed and will not appear in a later read.
    while (!err.contains(text) && !deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    return err + process.readAllStandardError();
}

CtlRun runCtl(const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A variable given by the caller replaces the inherited one of the same name.
    env.insert(environment);
    process.setProcessEnvironment(env);
    process.setProgram(QStringLiteral(HT4730_CTL_PATH));
    process.setArguments(arguments);
    process.start();
    CtlRun run;
    if (!process.waitForStarted(timeoutMs))
        return run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // A killed or crashed run reports -1, the same as one that never started.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool CtlBench::start(QStringList boardOptions)
{
    boardOptions << QStringLiteral("--log");
    return m_board.start(boardOptions);
}

CtlRun CtlBench::run(const QStringList &options, const QStringList &command)
{
    return runCtl(
        QStringList{QStringLiteral("--port"), m_board.linePath(), QStringLiteral("--timeout"), QStringLiteral("3000")} +
        options + command);
}

QStringList CtlBench::frames(const QString &what, int count)
{
    const QDeadlineTimer deadline(10000);
    // On timeout the shorter list is returned, so the caller must check its size.
    QStringList seen = loggedFrames(m_board.output(), what);
    while (seen.size() < count && !deadline.hasExpired()) {
        QTest::qWait(10);
        seen = loggedFrames(m_board.output(), what);
    }
    return seen;
}
