#pragma once

#include "serial/link_comm_port.h"
#include "serial/serial_link.h"

// The serial component on a serial device only: COMn's, or the path named with setDevicePath.
class QtCommPort final : public LinkCommPort {
public:
    explicit QtCommPort(QObject *parent = nullptr) : LinkCommPort(parent) { adopt(m_link); }

    // A device to open in place of the one COMn stands for (a path the user named); empty: COMn again.
    void setDevicePath(const QString &path) { m_link.setDevicePath(path); }

protected:
    ByteLink *linkForOpening(OpenFailure &) override { return &m_link; }

private:
    SerialLink m_link;
};
