#pragma once

// The one place where a --port name becomes a serial component.

#include <QString>

#include <memory>
#include <string>

class RoutedCommPort;

namespace ctl {

struct NamedPort {
    std::unique_ptr<RoutedCommPort> port; // ready to be given its settings and opened; empty when the name fails
    QString device;                       // what the name stands for, for messages
    std::string error;                    // why the name stands for no port
};

// COMn (COM1 to COM255, any case, the window's mapping to a device or a gateway), a device path, or a gateway
// (tcp://HOST:PORT, modbus-tcp://HOST:PORT).
NamedPort portNamed(const QString &name);

} // namespace ctl
