#include "ctl/port_factory.h"

#include "serial/port_names.h"
#include "serial/routed_comm_port.h"

#include <optional>

namespace ctl {

namespace {

// COM1 to COM255, any case; anything else is a device path. (No regular expression: compiling one costs a
// one-shot read a noticeable part of its start-up.)
std::optional<int> comNumber(const QString &port)
{
    const QString prefix = QStringLiteral("COM");
    const qsizetype digits = port.size() - prefix.size();
    if (!port.startsWith(prefix, Qt::CaseInsensitive) || digits < 1 || digits > 3)
        return std::nullopt;
    bool isNumber = false;
    const int n = port.mid(prefix.size()).toInt(&isNumber);
    if (!isNumber || !port.back().isDigit() || !port.at(prefix.size()).isDigit() || n < 1 ||
        n > CommPort::kHighestPortNumber)
        return std::nullopt;
    return n;
}

} // namespace

NamedPort portNamed(const QString &name)
{
    NamedPort named;
    auto serial = std::make_unique<RoutedCommPort>();
    if (const auto n = comNumber(name)) {
        named.device = deviceForPort(*n);
        if (named.device.isEmpty()) {
            const std::string com = name.toUpper().toStdString();
            named.error = com + ": no device stands behind it (no adapter is plugged in as " + com + "; HT4730_" + com +
                          " can name one)";
            return named;
        }
        serial->setCommPort(static_cast<std::int16_t>(*n));
    } else {
        named.device = name;
        serial->setDevicePath(name);
    }
    named.port = std::move(serial);
    return named;
}

} // namespace ctl
