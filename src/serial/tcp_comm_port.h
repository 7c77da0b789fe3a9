#pragma once

#include "serial/link_comm_port.h"
#include "serial/tcp_link.h"

// The serial component on an Ethernet gateway only, so that a board behind one is reached exactly as on a
// local line: the same properties, the same receive threshold and events. The address's scheme picks the
// framing: RTU frames passed through, or Modbus TCP.
class TcpCommPort final : public LinkCommPort {
public:
    explicit TcpCommPort(QObject *parent = nullptr) : LinkCommPort(parent)
    {
        adopt(m_rtuOverTcp);
        adopt(m_modbusTcp);
    }

    // The gateway the next opening connects to.
    void setAddress(const GatewayAddress &address)
    {
        m_rtuOverTcp.setAddress(address);
        m_modbusTcp.setAddress(address);
    }
    const GatewayAddress &address() const { return m_rtuOverTcp.address(); }
    void setConnectTimeoutMs(int ms)
    {
        m_rtuOverTcp.setConnectTimeoutMs(ms);
        m_modbusTcp.setConnectTimeoutMs(ms);
    }

    // Bytes taken from the connection since it opened, before any MBAP decoding.
    qint64 bytesReceived() const { return gateway().bytesReceived(); }
    // Modbus TCP answers dropped since the opening: to another request or unit, or with a malformed header.
    modbus::MbapAnswerReader::Counts droppedAnswers() const { return gateway().droppedAnswers(); }

protected:
    ByteLink *linkForOpening(OpenFailure &) override
    {
        return address().mode == GatewayAddress::Mode::ModbusTcp ? &m_modbusTcp : &m_rtuOverTcp;
    }

private:
    const TcpLink &gateway() const
    {
        return address().mode == GatewayAddress::Mode::ModbusTcp ? m_modbusTcp : m_rtuOverTcp;
    }

    TcpLink m_rtuOverTcp;
    ModbusTcpLink m_modbusTcp;
};
