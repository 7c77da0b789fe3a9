#pragma once

#include "serial/link_comm_port.h"

class TcpLink;

// COMn, or a port named outright, as whatever it stands for: a serial device, or an Ethernet gateway when
// HT4730_COM<n> or the name is tcp://HOST:PORT or modbus-tcp://HOST:PORT. The link is made at each opening
// from that name, so COMn may change from one transport to another between openings; the properties set stay
// with the port.
class RoutedCommPort final : public LinkCommPort {
public:
    using LinkCommPort::LinkCommPort;

    // A device or gateway to open in place of the one COMn stands for; empty: COMn again.
    void setDevicePath(const QString &path) { m_devicePath = path; }
    // The gateway's connection the port opened last (or has open now); none when that was no gateway.
    const TcpLink *gateway() const;
    bool throughGateway() const { return gateway() != nullptr; }

protected:
    ByteLink *linkForOpening(OpenFailure &failure) override;

private:
    ByteLink *m_link = nullptr; // a child of the port
    QString m_devicePath;
};
