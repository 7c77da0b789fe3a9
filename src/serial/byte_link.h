#pragma once

#include "serial/comm_port.h"
#include "serial/open_failure.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>

// One transport under the serial component: a serial device, a gateway's TCP connection, ... It moves bytes
// and says what became of the line; the component's properties and their rules (thresholds, the receive
// buffer, events, the lost-line rule) live once above it, in LinkCommPort.
class ByteLink : public QObject {
    Q_OBJECT

public:
    enum class Opening { Open, Pending, Failed };

    using QObject::QObject;

    // Opens with the component's port number and settings, whichever of them this transport uses. Pending:
    // openFinished follows, unless close comes first. Whatever the line carried before it was opened is
    // dropped.
    virtual Opening open(std::int16_t portNumber, const CommPort::LineSettings &settings) = 0;
    // Closes, or gives up an opening; says nothing about it.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Hands the bytes to the line now, in order; false when they were not all taken (a line found gone is
    // closed and said lost).
    virtual bool write(const QByteArray &bytes) = 0;
    // Drops the bytes that arrived and still wait with the link or the system; no bytesArrived for them.
    virtual void discardInput() = 0;
    // Drops output not yet on the line, where the transport can call it back.
    virtual void discardOutput() {}
    // The component acts only once `count` more bytes are there (at least 1): a transport that can have the
    // system hold bytes back until then wakes the program once for a whole reply instead of once a byte.
    virtual void awaitBytes(qsizetype count) { Q_UNUSED(count) }
    // What the link opens or opened, as a technician names it: a device path, a gateway's address.
    virtual QString name() const = 0;
    // Why the last opening failed; Kind::None after one that succeeded.
    virtual OpenFailure failure() const = 0;

signals:
    void bytesArrived(const QByteArray &bytes);
    // A Pending opening has ended.
    void openFinished(bool opened);
    // The line went away while open: the link is closed already. Said once.
    void lost();
};
