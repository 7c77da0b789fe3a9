#pragma once

// The line to the boards for every user below the front ends (the command line's commands, a service's
// worker per bus): the port a name stands for, opened at the baud, re-rated, timed, and one request out with
// its answer in through the blocking exchange.
//
// A line belongs to one thread: it makes its port when it is opened, so whichever thread opens it owns the
// port, and it must be used and destroyed there. That thread is one Qt started (a QThread: the port's
// notifiers need Qt's own threads) and needs no event loop of its own running: the exchange runs the port's
// events while it waits. A line that went away shows as an exchange that failed
// with Failure::PortLost and as isOpen() false; open() (or reopen()) tries again with the same settings.

#include "modbus/request_frame.h"
#include "modbus/wire_timing.h"
#include "serial/open_failure.h"
#include "session/blocking_exchange.h"
#include "session/line_settings.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CommPort;
class RoutedCommPort;

namespace session {

// The one place where a port's name becomes a serial component.
struct NamedPort {
    std::unique_ptr<RoutedCommPort> port; // ready to be given its settings and opened; empty when the name fails
    QString device;                       // what the name stands for, for messages
    std::string error;                    // why the name stands for no port
};

// COMn (COM1 to COM255, any case, the window's mapping to a device or a gateway), a device path, or a gateway
// (tcp://HOST:PORT, modbus-tcp://HOST:PORT).
NamedPort portNamed(const QString &name);

class Line {
public:
    // On the port the settings name, made when the line is first opened.
    explicit Line(LineSettings settings);
    // On a port the caller holds (a fake in tests, say); the settings' port name is only for messages.
    Line(LineSettings settings, CommPort &port);
    // Listens for a late answer still owed before the port goes, so that the next program to open it does
    // not take it.
    ~Line();
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // Opens the port at the baud, 8 data bits, no parity, one stop bit; what the line held before is
    // discarded. On failure `reason` says why (and openFailure() what the system told).
    bool open(std::string &reason);
    // After the line went away (or to start afresh): closed if it is not yet, and opened again.
    bool reopen(std::string &reason);
    // Takes the line to another rate (closed and opened again), as after the board's baud was changed.
    bool changeBaud(int baud, std::string &reason);
    // Listens until the line has fallen silent (for the turnaround margin at least) and lets go of what came
    // (answers still on their way), which it gives.
    std::vector<std::uint8_t> letLineFallSilent();
    // Lets a late answer go and closes the port; open() opens it again.
    void close();
    bool isOpen() const;

    // Sends the request and takes its answer, with the retries of the settings. Failure::PortLost when the
    // line is not open or went away meanwhile.
    Exchange exchange(const modbus::Request &request);

    const LineSettings &settings() const { return m_settings; }
    // The device the port stands for (the path behind COMn), for messages.
    QString device() const { return m_device; }
    // The line as a technician recognises it: the port's name, with the device behind it when that differs
    // ("COM1 (/dev/ttyUSB0)").
    std::string name() const;
    // Whether the port opened is an Ethernet gateway's connection, whose line runs at the gateway's own rate.
    bool throughGateway() const;
    // Why the last open() failed: the port's own account, or no device where the name stands for none.
    OpenFailure openFailure() const;
    // The port itself, for a listener that only reads (the bus monitor); only once the line was opened.
    CommPort &port();

    // How often a gateway that closed the connection after answering was connected to again for the next request.
    int reconnections() const { return m_reconnections; }

    // The time allowed for one attempt of this request.
    int timeoutFor(const modbus::Payload &request) const;
    modbus::WireTiming wireTiming() const { return modbus::WireTiming(m_settings.baud); }
    // Seconds of silence that end a frame: 3.5 characters, and more through a gateway.
    double silenceSeconds() const;

private:
    double networkSilenceSeconds() const;

    LineSettings m_settings;
    std::unique_ptr<RoutedCommPort> m_ownPort;
    CommPort *m_port = nullptr;
    std::unique_ptr<BlockingExchange> m_exchange;
    QString m_device;
    bool m_connectionAnswered = false; // a gateway's connection that answered once may be connected to again
    int m_reconnections = 0;
};

} // namespace session
