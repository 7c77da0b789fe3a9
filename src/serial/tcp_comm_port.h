#pragma once

#include "modbus/mbap.h"
#include "serial/comm_port.h"
#include "serial/gateway_address.h"
#include "serial/receive_buffer.h"

#include <QTcpSocket>

// The serial component over a TCP connection to an Ethernet gateway, so that the window and ht4730ctl reach
// a board behind one exactly as on a local line: the same properties, the same receive threshold and
// events. RTU over TCP passes the frames both ways unchanged. Modbus TCP sends each request frame as one
// MBAP request and turns back into the board's RTU frame, CRC added, only the answer to the request in
// flight; the rest is dropped and counted (droppedAnswers).
//
// Opening connects, waiting up to connectTimeoutMs; it fails with the system's reason (refused, host not
// found, unreachable, timed out). Settings is accepted as on a line but changes nothing: the gateway's
// serial side has a rate of its own. A gateway that closes the connection, or stops acknowledging what it
// is sent, is lost as an unplugged adapter is: PortLost once, the port closed.
class TcpCommPort final : public CommPort {
    Q_OBJECT

public:
    static constexpr int kDefaultConnectTimeoutMs = 3000;

    explicit TcpCommPort(QObject *parent = nullptr);
    ~TcpCommPort() override;

    // The gateway the next opening connects to.
    void setAddress(const GatewayAddress &address) { m_address = address; }
    const GatewayAddress &address() const { return m_address; }
    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }

    bool setCommPort(std::int16_t number) override;
    std::int16_t commPort() const override { return m_commPort; }
    bool setSettings(const QString &settings) override;
    QString settings() const override { return m_settings; }
    bool setPortOpen(bool open) override;
    bool portOpen() const override { return m_open; }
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

    // Bytes taken from the connection since it opened, before any MBAP decoding.
    qint64 bytesReceived() const { return m_bytesReceived; }
    // Modbus TCP answers dropped since the opening: to another request or unit, or with a malformed header.
    modbus::MbapAnswerReader::Counts droppedAnswers() const { return m_reader.counts(); }

private:
    void readArrived();
    void keep(const char *bytes, qsizetype size);
    void lost();
    void raise(Event event);
    void close();

    QTcpSocket m_socket;
    GatewayAddress m_address;
    int m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    bool m_open = false;
    OpenFailure m_failure;
    std::int16_t m_commPort = 1;
    QString m_settings = QStringLiteral("9600,N,8,1");
    std::int16_t m_event = NoEvent;
    ReceiveBuffer m_buffer;
    qint64 m_bytesReceived = 0;
    modbus::MbapAnswerReader m_reader;
    std::uint16_t m_transactionId = 0;
    // Nonzero while a caller is inside one of the property methods: an event found then waits for the
    // event loop, so OnComm never runs in the middle of the caller's own handler.
    int m_callDepth = 0;
};
