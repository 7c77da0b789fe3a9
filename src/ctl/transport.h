#pragma once

// The line to one board for the command-line program: one request out, its answer in and checked.
//
// Every command goes through Transport::exchange. Before a request goes out, whatever waits on the line is
// discarded. The answer ends when it reaches the length expected for the request, or the five bytes of an
// exception answer, or when it stops: 3.5 characters of silence past the time the missing bytes would take on
// the wire. The port wakes the transport for the first bytes and then once for the rest, not once a byte.
// Then the answer must be the intact answer to the request (the core's reply checks: CRC, station,
// function, exception, and that it answers this request). A failed attempt waits for the line to fall silent
// and is repeated up to `retries` times; the last failure is what is reported.
//
// The transport knows nothing of what the registers mean and prints nothing; commands decode the answer
// with the board's own decoders and hand their records to the output formats (output.h).

#include "modbus/request_frame.h"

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
};

enum class Failure {
    None,
    Timeout,      // nothing, or nothing complete, arrived in time
    BadCrc,       // the answer's CRC does not match its bytes
    Exception,    // the board refused the request with a Modbus exception
    WrongStation, // an intact answer from another station
    WrongFunction,
    ShortAnswer, // the line fell silent before the answer was complete
    Mismatch,    // intact, but not the answer to this request (wrong byte count, another register echoed)
    PortLost,    // the device went away
};

// Short name for log columns and scripts: ok, timeout, crc, exception, station, function, short, mismatch, port.
std::string failureName(Failure failure);
// Modbus exception codes by name: 1 illegal function, 2 illegal data address, 3 illegal data value, ...
std::string exceptionName(std::uint8_t code);

struct Exchange {
    Failure failure = Failure::None;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> answer; // the bytes taken for the last attempt, whether good or not
    std::uint8_t exceptionCode = 0;
    int attempts = 0;
    double seconds = 0; // from the first request written to the end of the last answer
    bool ok() const { return failure == Failure::None; }
};

// One line of English naming the failure for stderr, e.g. "no answer within 240 ms (3 attempts)".
std::string describe(const Exchange &exchange, int timeoutMs);

class Transport {
public:
    explicit Transport(LineSettings settings);
    ~Transport();
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    // Opens the port at the baud, 8 data bits, no parity, one stop bit. On failure `reason` says why.
    bool open(std::string &reason);
    // Takes the line to another rate (closed and opened again), as after the board's baud was changed.
    bool changeBaud(int baud, std::string &reason);
    // The device the port stands for (the path behind COMn), for messages.
    QString device() const;
    // Whether the port opened is an Ethernet gateway's connection, whose line runs at the gateway's own rate.
    bool throughGateway() const;
    // The open port itself, for a listener that only reads (the bus monitor).
    CommPort &port();

    // Sends the request and takes its answer, with the retries of the settings.
    Exchange exchange(const modbus::Request &request);
    // The time allowed for one attempt of this request.
    int timeoutFor(const modbus::Payload &request) const;
    const LineSettings &settings() const { return m_settings; }

    // Seconds of 3.5 characters at the baud: the silence that ends a frame.
    double silenceSeconds() const;

private:
    void attempt(const modbus::Payload &request, Exchange &result);
    int timeoutForLength(std::size_t answerLength) const;
    void drain();

    LineSettings m_settings;
    std::unique_ptr<RoutedCommPort> m_port;
    QString m_device;
};

} // namespace ctl
