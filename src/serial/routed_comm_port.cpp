#include "serial/routed_comm_port.h"

#include "serial/gateway_address.h"
#include "serial/port_names.h"
#include "serial/serial_link.h"
#include "serial/tcp_link.h"

RoutedCommPort::RoutedCommPort(QObject *parent) : LinkCommPort(parent) {}

RoutedCommPort::~RoutedCommPort() = default;

const TcpLink *RoutedCommPort::gateway() const
{
    return qobject_cast<const TcpLink *>(link());
}

ByteLink *RoutedCommPort::linkForOpening(OpenFailure &failure)
{
    // The link of the last opening is closed; the one for this opening is made from what the port names.
    m_link.reset();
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
        std::unique_ptr<TcpLink> gateway;
        if (address->mode == GatewayAddress::Mode::ModbusTcp)
            gateway = std::make_unique<ModbusTcpLink>();
        else
            gateway = std::make_unique<TcpLink>();
        gateway->setAddress(*address);
        m_link = std::move(gateway);
    } else {
        auto serial = std::make_unique<SerialLink>();
        serial->setDevicePath(m_devicePath);
        m_link = std::move(serial);
    }
    adopt(*m_link);
    return m_link.get();
}
