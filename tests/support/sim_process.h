#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The virtual board (HT4730_SIM_PATH) as a child process serving a new pseudo-terminal. start() returns once
// the board has printed the path of its line, or false after a bounded wait. The board is stopped when the
// object goes away.
class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // --seed 1 is passed unless extraArgs names a seed of its own, so every run walks the same drift.
    bool start(const QStringList &extraArgs = {}, int timeoutMs = 10000);
    // The device a master opens; empty before a successful start.
    QString linePath() const { return m_linePath; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Ends the board (SIGTERM, then SIGKILL after a bounded wait): its side of the line goes away.
    void stop();
    // Everything the board printed after the line path, and everything on its standard error.
    QString output();
    QString errors();

private:
    QProcess m_process;
    QString m_linePath;
    QByteArray m_rest;
};
