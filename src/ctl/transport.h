#pragma once

// The line to one board for the command-line program: the port a --port name stands for, opened at the
// baud, and one request out with its answer in and checked (the session's blocking exchange: stale input
// discarded, the answer taken whole or named for what it is, a late answer never taken for a later request,
// the adapter's echo skipped where there is one, retries).
//
// The transport knows nothing of what the registers mean and prints nothing; commands decode the answer
// with the board's own decoders and hand their records to the output formats (output.h).

#include "modbus/request_frame.h"
#include "serial/open_failure.h"
#include "session/blocking_exchange.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CommPort;
class RoutedCommPort;

namespace ctl {

struct LineSettings {
    QString port = QStringLiteral("COM1"); // COMn, a device path, or a gateway (tcp://HOST:PORT, modbus-tcp://...)
    int baud = 9600;
    std::optional<int> timeoutMs; // empty: wire time of request and answer plus a turnaround margin
    int turnaroundMarginMs = 250; // the time the board may take before its answer starts
    int retries = 0;
    bool adapterEcho = false; // the adapter hands back each request before the board's answer
};

using Failure = session::Failure;
using Exchange = session::Exchange;

// Short name for log columns and scripts: ok, timeout, crc, exception, station, function, short, mismatch, port,
// echo.
std::string failureName(Failure failure);
// Modbus exception codes by name, as the core names them: 1 illegal function, 2 illegal data address, ...
std::string exceptionName(std::uint8_t code);

// One line of English naming the failure for stderr, e.g. "timeout on COM1 (/dev/ttyUSB0): no answer within
// 240 ms (3 attempts)". The line is named (when `line` is given) for every failure but an exception, which is
// the board's own answer.
std::string describe(const Exchange &exchange, int timeoutMs, bool throughGateway = false,
                     const std::string &line = {});

class Transport {
public:
    // On the port the settings name, made when the line is opened.
    explicit Transport(LineSettings settings);
    // On a port the caller holds (a fake in tests, say); the settings' port name is only for messages.
    Transport(LineSettings settings, CommPort &port);
    ~Transport();
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    // Opens the port at the baud, 8 data bits, no parity, one stop bit. On failure `reason` says why.
    bool open(std::string &reason);
    // Takes the line to another rate (closed and opened again), as after the board's baud was changed.
    bool changeBaud(int baud, std::string &reason);
    // The device the port stands for (the path behind COMn), for messages.
    QString device() const;
    // The line as a technician recognises it: the --port name, with the device behind it when that differs
    // ("COM1 (/dev/ttyUSB0)").
    std::string lineName() const;
    // Whether the port opened is an Ethernet gateway's connection, whose line runs at the gateway's own rate.
    bool throughGateway() const;
    // The open port itself, for a listener that only reads (the bus monitor). Only after open() succeeded.
    CommPort &port();
    // Why the last open() failed: the port's own account, or no device where the name stands for none.
    OpenFailure openFailure() const;

    // Sends the request and takes its answer, with the retries of the settings.
    Exchange exchange(const modbus::Request &request);
    // The time allowed for one attempt of this request.
    int timeoutFor(const modbus::Payload &request) const;
    const LineSettings &settings() const { return m_settings; }

    // Seconds of 3.5 characters at the baud: the silence that ends a frame (and more through a gateway).
    double silenceSeconds() const;

private:
    LineSettings m_settings;
    std::unique_ptr<CommPort> m_ownPort;
    CommPort *m_port = nullptr;
    RoutedCommPort *m_routed = nullptr; // the port the factory made, which knows whether it is a gateway's
    std::unique_ptr<session::BlockingExchange> m_exchange;
    QString m_device;
};

} // namespace ctl
