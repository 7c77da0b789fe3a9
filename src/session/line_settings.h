#pragma once

// What a line is: the port's name, its rate, and how its exchanges are timed and retried.

#include <QString>

#include <optional>

namespace session {

struct LineSettings {
    QString port = QStringLiteral("COM1"); // COMn, a device path, or a gateway (tcp://HOST:PORT, modbus-tcp://...)
    int baud = 9600;
    std::optional<int> timeoutMs; // empty: wire time of request and answer plus the turnaround margin
    int turnaroundMarginMs = 250; // the time the board may take before its answer starts
    int retries = 0;
    bool adapterEcho = false; // the adapter hands back each request before the board's answer
};

} // namespace session
