#pragma once

#include <QString>

#include <optional>

// An Ethernet gateway to the RS-485 line, named like a port: tcp://HOST:PORT passes the RTU frames through
// unchanged (a serial server), modbus-tcp://HOST:PORT speaks Modbus TCP and puts each request on its line
// itself. HOST is a name, an IPv4 address or an IPv6 address in brackets ([fe80::1]:502).
struct GatewayAddress {
    enum class Mode { RtuOverTcp, ModbusTcp };
    Mode mode = Mode::RtuOverTcp;
    QString host;     // without the brackets of an IPv6 address
    quint16 port = 0; // 1 to 65535
    QString text;     // as written, for messages and tooltips
};

// True when the name says it is a gateway (tcp:// or modbus-tcp://), well written or not.
bool namesGateway(const QString &name);

// The gateway a name stands for; nothing with the reason in `error` when the name is not one or is
// written wrong ("modbus-tcp://10.0.0.7: no port", ...).
std::optional<GatewayAddress> parseGatewayAddress(const QString &name, QString *error = nullptr);
