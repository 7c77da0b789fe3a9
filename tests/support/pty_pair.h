#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A pseudo-terminal pair: the tool opens slavePath(); the test plays the far end on the master.
// The slave is raw, so every byte value passes unchanged both ways. The pair keeps one descriptor of
// the slave open for its whole life: closing the tool's port then never hangs the line up, and bytes
// the test writes before the tool opens wait in the line as they would on a real one.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isOpen() const;
    QString slavePath() const;
    int masterFd() const;
    // To the tool. Runs the event loop while the line is full, so a tool in this thread keeps reading.
    bool write(const QByteArray &bytes);
    // From the tool; returns what arrived, fewer bytes on time-out. Runs the event loop while waiting.
    QByteArray read(int expectedBytes, int timeoutMs = 3000);
    // The far end goes away.
    void closeMaster();

    // Bytes written to the tool that no one has read from the line yet.
    int pendingToTool() const;
    // Waits, running the event loop, until a tool in this thread has taken from the line everything written
    // to it. False after the time-out.
    bool awaitTakenByTool(int timeoutMs = 10000) const;
    // Waits until that many bytes wait in the line, without running the event loop, so a tool in this
    // thread cannot take them meanwhile. False after the time-out.
    bool awaitPendingToTool(int count, int timeoutMs = 3000) const;
    // The line format the tool last gave the terminal. A pseudo-terminal keeps the rate and the stop
    // bits but always runs 8 data bits without parity, so those are not reported.
    struct LineMode {
        int baudRate = 0; // -1: a rate outside the usual list
        int stopBits = 0;
    };
    std::optional<LineMode> lineMode() const;

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

// Points COMn at a device (a pseudo-terminal, a link to one) through HT4730_COM<n> for the lifetime of the
// object.
class PortMapping {
public:
    PortMapping(int n, const QString &device);
    ~PortMapping();
    PortMapping(const PortMapping &) = delete;
    PortMapping &operator=(const PortMapping &) = delete;

private:
    QByteArray m_name;
};
