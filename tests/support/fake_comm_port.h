#pragma once

#include "serial/byte_link.h"
#include "serial/link_comm_port.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class FakeCommPort;

// The fake's line: what a test asks of FakeCommPort, as a transport would do it.
class FakeLink final : public ByteLink {
public:
    explicit FakeLink(FakeCommPort &port) : m_port(port) {}

    Opening open(std::int16_t portNumber, const CommPort::LineSettings &settings) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    bool write(const QByteArray &bytes) override;
    void discardInput() override {}
    QString name() const override { return QStringLiteral("fake"); }
    OpenFailure failure() const override { return m_failure; }

    void finishOpening(bool opened);
    void lose();

private:
    FakeCommPort &m_port;
    bool m_open = false;
    bool m_opening = false;
    OpenFailure m_failure;
};

// The serial component over a fake line that records every property access in order ("CommPort=1",
// "PortOpen=True", "Output=01 03 ...") and lets a test inject received bytes, other events and failures. The
// properties' rules are the real component's own.
class FakeCommPort final : public LinkCommPort {
    Q_OBJECT

public:
    explicit FakeCommPort(QObject *parent = nullptr);

    // What happened, in order.
    QStringList log;
    QList<QByteArray> written;

    // Ports that are missing or held: opening them fails, for the reason given.
    QSet<int> unavailablePorts;
    OpenFailure unavailableBecause{
        OpenFailure::Kind::Busy, {}, {}, QStringLiteral("another-program"), 4242, {}, {}, false, {}, 0};
    bool failWrites = false;
    std::int16_t highestPortNumber = kHighestPortNumber;
    // Openings take time, as a gateway's connection does: the port stays opening until finishOpening.
    bool slowOpenings = false;
    void finishOpening(bool opened) { m_line.finishOpening(opened); }

    // Puts bytes in the receive buffer and raises OnComm as the real component would: Receive once the
    // threshold is reached, ReceiveOverrun once when the bounded buffer overflows.
    void receive(const QByteArray &bytes);
    // Raises OnComm with another kind of event.
    void raiseEvent(std::int16_t event) { raise(static_cast<Event>(event)); }
    // The device vanishes: the port closes and one PortLost event is raised.
    void loseDevice() { m_line.lose(); }

    QByteArray buffered() const { return receiveBuffer().bytes(); }
    void clearLog()
    {
        log.clear();
        written.clear();
    }

    bool setCommPort(std::int16_t number) override;
    bool setSettings(const QString &settings) override;
    bool setPortOpen(bool open) override;
    bool setInputMode(std::int16_t mode) override;
    bool setInputLen(std::int16_t length) override;
    bool setInBufferCount(std::int16_t count) override;
    bool setOutBufferCount(std::int16_t count) override;
    bool setSThreshold(std::int16_t count) override;
    bool setRThreshold(std::int16_t count) override;
    bool output(const QByteArray &bytes) override;
    QByteArray input() override;

    // Settings the port was last opened with ("9600,N,8,1" on COM1 gives "1:9600,N,8,1").
    QString openedWith;

protected:
    ByteLink *linkForOpening(OpenFailure &) override { return &m_line; }

private:
    FakeLink m_line{*this};
};
