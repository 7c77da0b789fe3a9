#pragma once

#include "serial/comm_port.h"
#include "serial/receive_buffer.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// A serial component that records every property access in order ("CommPort=1", "PortOpen=True",
// "Output=01 03 ...") and lets a test inject received bytes, other events and failures.
class FakeCommPort final : public CommPort {
    Q_OBJECT

public:
    using CommPort::CommPort;

    // What happened, in order.
    QStringList log;
    QList<QByteArray> written;

    // Ports that are missing or held: opening them fails, for the reason given.
    QSet<int> unavailablePorts;
    OpenFailure unavailableBecause{
        OpenFailure::Kind::Busy, {}, {}, QStringLiteral("another-program"), 4242, {}, {}, false, {}, 0};
    bool failWrites = false;
    std::int16_t highestPortNumber = kHighestPortNumber;

    // Puts bytes in the receive buffer and raises OnComm as the real component would: Receive once the
    // threshold is reached, ReceiveOverrun once when the bounded buffer overflows.
    void receive(const QByteArray &bytes);
    // Raises OnComm with another kind of event.
    void raiseEvent(std::int16_t event);
    // The device vanishes: the port closes and one PortLost event is raised.
    void loseDevice();

    QByteArray buffered() const { return m_buffer.bytes(); }
    void clearLog()
    {
        log.clear();
        written.clear();
    }

    bool setCommPort(std::int16_t number) override;
    std::int16_t commPort() const override { return m_commPort; }
    bool setSettings(const QString &settings) override;
    QString settings() const override { return m_settings; }
    bool setPortOpen(bool open) override;
    bool portOpen() const override;
    OpenFailure openFailure() const override { return m_failure; }
    bool setInputMode(std::int16_t mode) override;
    bool setInputLen(std::int16_t length) override;
    bool setInBufferCount(std::int16_t count) override;
    bool setOutBufferCount(std::int16_t count) override;
    bool setSThreshold(std::int16_t count) override;
    bool setRThreshold(std::int16_t count) override;
    std::int16_t rThreshold() const override { return m_buffer.rThreshold(); }
    bool output(const QByteArray &bytes) override;
    QByteArray input() override;
    std::int16_t commEvent() const override { return m_event; }

    // Settings the port was last opened with ("9600,N,8,1" on COM1 gives "1:9600,N,8,1").
    QString openedWith;

private:
    std::int16_t m_commPort = 1;
    QString m_settings = QStringLiteral("9600,N,8,1");
    bool m_open = false;
    OpenFailure m_failure;
    std::int16_t m_event = NoEvent;
    ReceiveBuffer m_buffer;
};
