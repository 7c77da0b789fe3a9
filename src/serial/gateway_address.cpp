/*
 * Splits a gateway name into mode, host and port. The scheme is cut off first, then one closing
 * slash, then the port is parted from a bracketed or a plain host. The host's characters and the
 * port's range are checked last, for both forms alike. Every refusal passes through one helper,
 * which writes the reason where the caller asked for it and returns nothing.
 */
#include "serial/gateway_address.h"

#include <QHostAddress>

namespace {

constexpr QLatin1StringView kRtuScheme("tcp://");
constexpr QLatin1StringView kModbusScheme("modbus-tcp://");

std::optional<GatewayAddress> refuse(QString *error, const QString &name, const QString &why)
{
    // Both texts go into a single arg call, so a %1 typed in the name is not taken for a place
    // marker.
    if (error)
        *error = QStringLiteral("%1: %2").arg(name, why);
    return std::nullopt;
}

} // namespace

bool namesGateway(const QString &name)
{
    return name.startsWith(kRtuScheme, Qt::CaseInsensitive) || name.startsWith(kModbusScheme, Qt::CaseInsensitive);
}

std::optional<GatewayAddress> parseGatewayAddress(const QString &name, QString *error)
{
    GatewayAddress address;
    address.text = name;
    QStringView rest;
    if (name.startsWith(kModbusScheme, Qt::CaseInsensitive)) {
        address.mode = GatewayAddress::Mode::ModbusTcp;
        rest = QStringView(name).mid(kModbusScheme.size());
    } else if (name.startsWith(kRtuScheme, Qt::CaseInsensitive)) {
        rest = QStringView(name).mid(kRtuScheme.size());
    } else {
        return refuse(error, name, QStringLiteral("not tcp://HOST:PORT or modbus-tcp://HOST:PORT"));
    }
    if (rest.endsWith(u'/'))
        rest.chop(1);

    QStringView portText;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return refuse(error, name, QStringLiteral("an IPv6 address needs its closing bracket"));
        // For "[fe80::1]:502" the bracket closes at 8, so the host is the 7 characters from 1 and
        // the port starts at 10.
        address.host = rest.mid(1, close - 1).toString();
        if (QHostAddress(address.host).protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(error, name, QStringLiteral("%1 is not an IPv6 address").arg(address.host));
        if (rest.mid(close + 1).startsWith(u':'))
            portText = rest.mid(close + 2);
        else if (close + 1 != rest.size())
            return refuse(error, name, QStringLiteral("a colon and the port must follow the address"));
    } else {
        // A second colon before the last one means a bare IPv6 address, where host and port cannot
        // be told apart.
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon >= 0 && rest.left(colon).contains(u':'))
            return refuse(error, name, QStringLiteral("an IPv6 address goes in brackets: [%1]").arg(rest.left(colon)));
        address.host = (colon < 0 ? rest : rest.left(colon)).toString();
        if (colon >= 0)
            portText = rest.mid(colon + 1);
    }
    if (address.host.isEmpty())
        return refuse(error, name, QStringLiteral("no host"));
    for (const QChar c : std::as_const(address.host)) {
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_' || c == u':' || c == u'%'))
            return refuse(error, name, QStringLiteral("'%1' cannot be part of a host name").arg(c));
    }
    if (portText.isEmpty())
        return refuse(error, name, QStringLiteral("no port (HOST:PORT, e.g. :502)"));
    bool isNumber = false;
    const uint port = portText.toUInt(&isNumber);
    // toUInt also takes a sign, so "+502" would pass without this check for digits.
    for (const QChar c : portText) {
        if (!c.isDigit())
            isNumber = false;
    }
    if (!isNumber || port < 1 || port > 65535)
        return refuse(error, name, QStringLiteral("the port must be a number from 1 to 65535"));
    address.port = static_cast<quint16>(port);
    return address;
}
