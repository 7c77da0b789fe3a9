/*
 * Resolves a port number to a device path or gateway name and builds the tooltip text for it. The
 * environment override is consulted first; without one, the system's ports are sorted by group and
 * natural name order, and the number picks from that list. Each public question makes its own
 * SystemPorts and passes it down, so the helpers share one enumeration while the next question
 * sees ports plugged in since.
 */
#include "serial/port_names.h"

#include "serial/gateway_address.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

int groupOf(const QString &name)
{
    if (name.startsWith(QLatin1String("ttyUSB")))
        return 0;
    if (name.startsWith(QLatin1String("ttyACM")))
        return 1;
    if (name.startsWith(QLatin1String("cu.usb")))
        return 2;
    return 3;
}

// Compares runs of digits by value and everything else character by character.
bool naturalLess(const QString &a, const QString &b)
{
    // For ttyUSB2 and ttyUSB10 both indexes walk the equal prefix to 6, then the runs "2" and "10"
    // are compared whole, and the shorter run is the smaller number.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a[endA].isDigit())
                ++endA;
            while (endB < b.size() && b[endB].isDigit())
                ++endB;
            // Leading zeros do not change the value; the longer run without them is the larger number.
            QStringView digitsA = QStringView(a).mid(i, endA - i);
            QStringView digitsB = QStringView(b).mid(j, endB - j);
            // One digit is always kept, so "00" and "0" both become "0" and count as equal.
            while (digitsA.size() > 1 && digitsA.front() == u'0')
                digitsA = digitsA.mid(1);
            while (digitsB.size() > 1 && digitsB.front() == u'0')
                digitsB = digitsB.mid(1);
            if (digitsA.size() != digitsB.size())
                return digitsA.size() < digitsB.size();
            // The runs have equal length here, so comparing them as text gives their numeric
            // order.
            if (const int order = digitsA.compare(digitsB); order != 0)
                return order < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // One name has run out: the one with nothing left comes first, as ttyS before ttyS1.
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    // Reached with different names only when leading zeros are the difference, as in ttyS01 and
    // ttyS1; plain comparison still gives them a fixed order.
    return a < b;
}

QString overrideFor(int n)
{
    // An unset variable and one set to nothing both come back empty, so callers treat them alike.
    return qEnvironmentVariable(QStringLiteral("HT4730_COM%1").arg(n).toLatin1().constData());
}

} // namespace

QStringList orderedPortNames(QStringList systemNames)
{
    // Taken before the removal starts, so the lookup does not read a list that is being changed.
    // For tty.usbserial-1420 it looks for cu.usbserial-1420.
    const QSet<QString> listed(systemNames.cbegin(), systemNames.cend());
    systemNames.removeIf([&listed](const QString &name) {
        return name.startsWith(QLatin1String("tty.")) && listed.contains(QLatin1String("cu.") + name.mid(4));
    });
    systemNames.removeDuplicates();
    std::sort(systemNames.begin(), systemNames.end(), [](const QString &a, const QString &b) {
        const int groupA = groupOf(a);
        const int groupB = groupOf(b);
        return groupA != groupB ? groupA < groupB : naturalLess(a, b);
    });
    return systemNames;
}

namespace {

// The system's list is read once per question: enumerating the ports takes milliseconds.
class SystemPorts {
public:
    const QList<QSerialPortInfo> &all()
    {
        // The optional tells "not asked yet" from "no ports", so an empty result is not enumerated
        // again.
        if (!m_ports)
            m_ports = QSerialPortInfo::availablePorts();
        return *m_ports;
    }

    std::optional<QSerialPortInfo> listed(const QString &name)
    {
        for (const auto &port : all()) {
            // Both spellings are accepted because the tooltips ask with COMn on Windows and with a
            // full path elsewhere.
            if (port.portName() == name || port.systemLocation() == name)
                return port;
        }
        return std::nullopt;
    }

private:
    std::optional<QList<QSerialPortInfo>> m_ports;
};

QString deviceFor(int n, [[maybe_unused]] SystemPorts &system)
{
    if (n < 1)
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(n);
#else
    // The override wins before the ports are enumerated, and is returned as written without
    // checking that it exists.
    if (QString device = overrideFor(n); !device.isEmpty())
        return device;
    const auto &ports = system.all();
    QStringList names;
    for (const auto &port : ports)
        names << port.portName();
    const QStringList ordered = orderedPortNames(names);
    // Port numbers start at 1: with three ports, 3 takes ordered[2] and 4 stands for nothing.
    if (n > ordered.size())
        return {};
    // Sorting worked on bare names, so the entry is found again by name to get its full path.
    const auto port = std::find_if(ports.cbegin(), ports.cend(),
                                   [&](const QSerialPortInfo &info) { return info.portName() == ordered[n - 1]; });
    return port == ports.cend() ? QString() : port->systemLocation();
#endif
}

// The adapter's maker and description as the system lists them, e.g. "FTDI FT232R USB UART".
[[maybe_unused]] QString aboutListed(const std::optional<QSerialPortInfo> &listed)
{
    if (!listed)
        return {};
    QString about = listed->description();
    // The maker is put in front only when the description does not already contain it; with no
    // description it stands alone.
    if (!listed->manufacturer().isEmpty() && !about.contains(listed->manufacturer()))
        about = about.isEmpty() ? listed->manufacturer() : listed->manufacturer() + u' ' + about;
    return about;
}

QString toolTipFor(int n, SystemPorts &system)
{
    const QString com = QStringLiteral("COM%1").arg(n);
    // Asked before deviceFor, which would return a gateway name as if it were a device path, or on
    // Windows ignore it.
    if (const QString gateway = gatewayNameForPort(n); !gateway.isEmpty())
        return QStringLiteral("%1: %2 (set by HT4730_COM%3)").arg(com, gateway).arg(n);
    const QString device = deviceFor(n, system);
#ifdef Q_OS_WIN
    const auto listed = system.listed(device);
    if (!listed)
        return QStringLiteral("%1: no device").arg(com);
    return listed->description().isEmpty() ? com : QStringLiteral("%1: %2").arg(com, listed->description());
#else
    if (device.isEmpty())
        return QStringLiteral("%1: no device").arg(com);
    if (!overrideFor(n).isEmpty()) {
        QString tip = QStringLiteral("%1: %2 (set by HT4730_COM%3)").arg(com, device).arg(n);
        const QFileInfo link(device);
        if (!link.isSymLink())
            return tip;
        const QString target = link.canonicalFilePath();
        // A link whose target is gone has no canonical path.
        if (target.isEmpty())
            return tip + QStringLiteral(" -> nothing");
        const QString about = aboutListed(system.listed(target));
        return about.isEmpty() ? QStringLiteral("%1 -> %2").arg(tip, target)
                               : QStringLiteral("%1 -> %2 (%3)").arg(tip, target, about);
    }
    const QString about = aboutListed(system.listed(device));
    QString tip = about.isEmpty() ? QStringLiteral("%1: %2").arg(com, device)
                                  : QStringLiteral("%1: %2 (%3)").arg(com, device, about);
    if (const QString stable = stableNameOf(device); !stable.isEmpty())
        tip += QStringLiteral(", ") + stable;
    return tip;
#endif
}

} // namespace

QString stableNameOf(const QString &device, const QString &directory)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    // Without this return, an empty target would match the first dangling link below, whose
    // canonical path is empty too.
    if (target.isEmpty())
        return {};
    const QDir links(directory);
    // QDir::System is needed because links to device nodes are not regular files. Sorting by name
    // makes the choice repeatable when several links point at the same device.
    for (const QFileInfo &link : links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (link.isSymLink() && link.canonicalFilePath() == target)
            return link.filePath();
    }
    return {};
}

QString deviceForPort(int n)
{
    SystemPorts system;
    return deviceFor(n, system);
}

QString gatewayNameForPort(int n)
{
    // On Windows too: there COMn is otherwise always the system's COMn.
    const QString name = overrideFor(n);
    return namesGateway(name) ? name : QString();
}

QString portToolTip(int n)
{
    SystemPorts system;
    return toolTipFor(n, system);
}

QStringList portToolTips(int count)
{
    SystemPorts system;
    QStringList tips;
    // One SystemPorts serves the whole loop; a count below 1 gives an empty list.
    for (int n = 1; n <= count; ++n)
        tips << toolTipFor(n, system);
    return tips;
}
