#include "serial/routed_comm_port.h"

#include "serial/gateway_address.h"
#include "serial/port_names.h"
#include "serial/serial_link.h"
#include "serial/tcp_link.h"

const TcpLink *RoutedCommPort::gateway() const
{
    return qobject_cast<const TcpLink *>(link());
}

ByteLink *RoutedCommPort::linkForOpening(OpenFailure &failure)
{
    // The link of the last opening is closed; the one for this opening is made from what the port names. The
    // old one goes once the event loop is back: this opening may come from a handler of its own news.
    if (m_link)
        m_link->deleteLater();
    m_link = nullptr;
    const QString name = m_devicePath.isEmpty() ? gatewayNameForPort(commPort()) : m_devicePath;
    if (namesGateway(name)) {
        QString error;
        const auto address = parseGatewayAddress(name, &error);
        if (!address) {
            // A gateway name written wrong.
            failure.kind = OpenFailure::Kind::Other;
            failure.device = name;
            failure.systemText = error;
            return nullptr;
        }
        TcpLink *gateway = nullptr;
        if (address->mode == GatewayAddress::Mode::ModbusTcp)
            gateway = new ModbusTcpLink(this);
        else
            gateway = new TcpLink(this);
        gateway->setAddress(*address);
        m_link = gateway;
    } else {
        auto *serial = new SerialLink(this);
        serial->setDevicePath(m_devicePath);
        m_link = serial;
    }
    adopt(*m_link);
    return m_link;
}
