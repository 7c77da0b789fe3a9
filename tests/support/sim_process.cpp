/*
 * Runs the board as a child process and splits its standard output at the first newline: the
 * device path before it, the text for output() after it. start() first stops a board still
 * running, then gathers output in short slices until that newline arrives. output() keeps
 * returning all the text so far, while errors() returns what came since its last call.
 */
#include "support/sim_process.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace {

constexpr int kStopTimeoutMs = 5000;
constexpr int kWaitSliceMs = 50;

} // namespace

SimProcess::~SimProcess()
{
    stop();
}

bool SimProcess::start(const QStringList &extraArgs, int timeoutMs)
{
    stop();
    QStringList arguments = extraArgs;
    if (!arguments.contains(QStringLiteral("--seed")) &&
        std::none_of(arguments.cbegin(), arguments.cend(),
                     [](const QString &argument) { return argument.startsWith(QStringLiteral("--seed=")); }))
        arguments << QStringLiteral("--seed") << QStringLiteral("1");
    m_process.setProgram(QStringLiteral(HT4730_SIM_PATH));
    m_process.setArguments(arguments);
    m_process.start(QIODevice::ReadOnly);
    if (!m_process.waitForStarted(timeoutMs))
        return false;

    const QDeadlineTimer deadline(timeoutMs);
    QByteArray received;
    while (!received.contains('\n')) {
        // A board that exits early ends the wait at once. What it printed is kept, so output() can
        // help explain the failure.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            m_rest = received;
            return false;
        }
        m_process.waitForReadyRead(kWaitSliceMs);
        received += m_process.readAllStandardOutput();
    }
    const auto end = received.indexOf('\n');
    m_linePath = QString::fromLocal8Bit(received.left(end)).trimmed();
    // From "/dev/pts/5\nready\n" the path is "/dev/pts/5" and the rest "ready\n".
    m_rest = received.mid(end + 1);
    return !m_linePath.isEmpty();
}

void SimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(kStopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }
}

QString SimProcess::output()
{
    m_rest += m_process.readAllStandardOutput();
    return QString::fromLocal8Bit(m_rest);
}

QString SimProcess::errors()
{
    return QString::fromLocal8Bit(m_process.readAllStandardError());
}
