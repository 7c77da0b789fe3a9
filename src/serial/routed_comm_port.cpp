#include "serial/routed_comm_port.h"

#include "serial/port_names.h"

RoutedCommPort::RoutedCommPort(QObject *parent) : CommPort(parent)
{
    for (CommPort *port : {static_cast<CommPort *>(&m_serial), static_cast<CommPort *>(&m_tcp)}) {
        connect(port, &CommPort::OnComm, this, [this, port] {
            if (port == m_active)
                emit OnComm();
        });
    }
}

void RoutedCommPort::setDevicePath(const QString &path)
{
    m_devicePath = path;
    m_serial.setDevicePath(path);
}

bool RoutedCommPort::setCommPort(std::int16_t number)
{
    if (portOpen())
        return false;
    return m_serial.setCommPort(number) && m_tcp.setCommPort(number);
}

bool RoutedCommPort::setSettings(const QString &settings)
{
    if (portOpen())
        return false;
    return m_serial.setSettings(settings) && m_tcp.setSettings(settings);
}

bool RoutedCommPort::setPortOpen(bool open)
{
    if (!open)
        return m_active->setPortOpen(false);
    if (portOpen())
        return false;
    m_addressFailure = {};
    const QString name = m_devicePath.isEmpty() ? gatewayNameForPort(commPort()) : m_devicePath;
    if (!namesGateway(name)) {
        m_active = &m_serial;
        return m_serial.setPortOpen(true);
    }
    m_active = &m_tcp;
    QString error;
    const auto address = parseGatewayAddress(name, &error);
    if (!address) {
        m_addressFailure.kind = OpenFailure::Kind::Other;
        m_addressFailure.device = name;
        m_addressFailure.systemText = error;
        return false;
    }
    m_tcp.setAddress(*address);
    return m_tcp.setPortOpen(true);
}

OpenFailure RoutedCommPort::openFailure() const
{
    return m_addressFailure.kind != OpenFailure::Kind::None ? m_addressFailure : m_active->openFailure();
}

bool RoutedCommPort::setInputMode(std::int16_t mode)
{
    return m_serial.setInputMode(mode) && m_tcp.setInputMode(mode);
}

bool RoutedCommPort::setInputLen(std::int16_t length)
{
    return m_serial.setInputLen(length) && m_tcp.setInputLen(length);
}

bool RoutedCommPort::setInBufferCount(std::int16_t count)
{
    return m_active->setInBufferCount(count);
}

bool RoutedCommPort::setOutBufferCount(std::int16_t count)
{
    return m_active->setOutBufferCount(count);
}

bool RoutedCommPort::setSThreshold(std::int16_t count)
{
    return m_serial.setSThreshold(count) && m_tcp.setSThreshold(count);
}

bool RoutedCommPort::setRThreshold(std::int16_t count)
{
    return m_serial.setRThreshold(count) && m_tcp.setRThreshold(count);
}
