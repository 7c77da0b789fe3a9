#pragma once

#include "modbus/mbap.h"
#include "serial/byte_link.h"
#include "serial/gateway_address.h"

#include <QTcpSocket>
#include <QTimer>

// A TCP connection to an Ethernet gateway in front of the board's line. The opening connects in the
// background and ends within connectTimeoutMs, with the system's reason when it fails (refused, host not
// found, unreachable, timed out). The component's port number and settings change nothing: the gateway's serial
// side has a rate of its own. A gateway that closes the connection, or stops acknowledging what it is sent,
// is lost as an unplugged adapter is; bytes that came with its goodbye arrive first.
//
// As it stands the link passes the RTU frames through unchanged both ways (a serial server, tcp://);
// ModbusTcpLink puts the Modbus TCP framing on top.
class TcpLink : public ByteLink {
    Q_OBJECT

public:
    static constexpr int kDefaultConnectTimeoutMs = 3000;

    explicit TcpLink(QObject *parent = nullptr);
    ~TcpLink() override;

    // The gateway the next opening connects to.
    void setAddress(const GatewayAddress &address) { m_address = address; }
    const GatewayAddress &address() const { return m_address; }
    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }

    Opening open(std::int16_t portNumber, const CommPort::LineSettings &settings) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    bool write(const QByteArray &bytes) override;
    void discardInput() override;
    QString name() const override { return m_address.text; }
    OpenFailure failure() const override { return m_failure; }

    // Bytes taken from the connection since it opened, before any framing was taken off.
    qint64 bytesReceived() const { return m_bytesReceived; }
    // Answers dropped since the opening by the framing on top: none where the frames pass through.
    virtual modbus::MbapAnswerReader::Counts droppedAnswers() const { return {}; }

protected:
    // What goes on the wire for a request frame; empty when it must not go out at all.
    virtual QByteArray framed(const QByteArray &frame) { return frame; }
    // The board's bytes among those from the wire.
    virtual QByteArray unframed(const QByteArray &wire) { return wire; }
    // A connection begins or ends: the framing starts afresh.
    virtual void connectionOpened() {}
    virtual void connectionClosed() {}

private:
    void connected();
    void failed();
    void connectFailed(bool timedOut);
    QByteArray readWire();

    QTcpSocket m_socket;
    QTimer m_connectLimit;
    GatewayAddress m_address;
    int m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    bool m_open = false;
    bool m_connecting = false;
    bool m_insideOpen = false; // the connection may be made or refused before connectToHost returns
    OpenFailure m_failure;
    qint64 m_bytesReceived = 0;
};

// Modbus TCP (modbus-tcp://): each request frame goes out as one MBAP request, and only the answer to the
// request in flight comes back, turned into the board's RTU frame with its CRC; the rest is dropped and
// counted.
class ModbusTcpLink final : public TcpLink {
    Q_OBJECT

public:
    using TcpLink::TcpLink;

    modbus::MbapAnswerReader::Counts droppedAnswers() const override { return m_reader.counts(); }

protected:
    QByteArray framed(const QByteArray &frame) override;
    QByteArray unframed(const QByteArray &wire) override;
    void connectionOpened() override { m_reader = {}; }
    void connectionClosed() override { m_reader.reset(); }

private:
    modbus::MbapAnswerReader m_reader;
    std::uint16_t m_transactionId = 0;
};
