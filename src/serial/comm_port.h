#pragma once

#include "serial/open_failure.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>

// The serial communications component the window talks to: a small set of properties and one event,
// OnComm, raised on the UI thread. One implementation, LinkCommPort, over a byte link per transport; the
// tests' recording fake is the same over a fake link.
class CommPort : public QObject {
    Q_OBJECT

public:
    // Values of CommEvent. Receive is the only one the tool acts on; the others are counted.
    enum Event : std::int16_t {
        NoEvent = 0,
        Receive = 2,
        LineError = 1001,      // framing, parity or break on the line
        ReceiveOverrun = 1002, // bytes arrived while the receive buffer was full: they were dropped
        PortLost = 1003,       // the device went away or stopped answering reads or writes; the port is closed
    };

    // Settings text: decimal baud rate, parity letter, data bits, stop bits ("9600,N,8,1").
    struct LineSettings {
        std::int32_t baudRate = 9600;
        char parity = 'N';
        int dataBits = 8;
        int stopBits = 1;
    };
    static bool parseSettings(const QString &text, LineSettings &settings);

    static constexpr std::int16_t kHighestPortNumber = 255;
    static constexpr int kReceiveBufferSize = 4096;

    using QObject::QObject;

    // Every setter returns false when the component refuses the value; the value in force then stays.
    // CommPort and Settings may be set only while the port is closed and take effect at the next opening.
    virtual bool setCommPort(std::int16_t number) = 0;
    virtual std::int16_t commPort() const = 0;
    virtual bool setSettings(const QString &settings) = 0;
    virtual QString settings() const = 0;

    // Opening fails when the port is missing or held by another program. A line that takes time to open (a
    // gateway's connection) returns true with the port opening, not yet open; openFinished then tells the
    // outcome. Closing ends an opening too, and no openFinished follows it.
    virtual bool setPortOpen(bool open) = 0;
    virtual bool portOpen() const = 0;
    virtual bool portOpening() const { return false; }
    // For a caller that may wait (never the window): lets the event loop run until the opening has ended;
    // true when the port is open then.
    bool waitForOpen();
    // Why the last opening failed; Kind::None after one that succeeded.
    virtual OpenFailure openFailure() const { return {}; }
    // What the port opened last, or is opening: a device path, a gateway's address; empty when unknown.
    virtual QString lineName() const { return {}; }

    virtual bool setInputMode(std::int16_t mode) = 0;       // 1: binary
    virtual bool setInputLen(std::int16_t length) = 0;      // 0: one read takes everything buffered
    virtual bool setInBufferCount(std::int16_t count) = 0;  // 0: discard received bytes still buffered
    virtual bool setOutBufferCount(std::int16_t count) = 0; // 0: discard pending output
    virtual bool setSThreshold(std::int16_t count) = 0;     // 0: no transmit events
    // n >= 1: OnComm with CommEvent Receive once at least n bytes are buffered after bytes arrive; 0: none.
    virtual bool setRThreshold(std::int16_t count) = 0;
    virtual std::int16_t rThreshold() const = 0;

    // Writes the bytes in order; false when the port is closed or the write failed.
    virtual bool output(const QByteArray &bytes) = 0;
    // Takes the whole receive buffer, first byte received first.
    virtual QByteArray input() = 0;
    virtual std::int16_t commEvent() const = 0;

signals:
    void OnComm();
    // An opening that setPortOpen left pending has ended: opened, or failed for openFailure().
    void openFinished(bool opened);
};
