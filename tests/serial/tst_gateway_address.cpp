// Gateway names as a technician writes them in HT4730_COM<n> or ht4730ctl --port.
#include "serial/gateway_address.h"

#include <QtTest>

// Checks how gateway names are parsed, as a table in which each row pairs a name with the one
// string expected of it. A name that parses is flattened to mode, host and port, and one that does
// not gives its error text, so a single comparison covers both outcomes. The wording of the errors
// is therefore part of what is tested.
class GatewayAddressTest : public QObject {
    Q_OBJECT

private slots:
    void names_data();
    void names();
};

void GatewayAddressTest::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parsed"); // "MODE HOST PORT", or the error
    const auto row = [](const char *tag, const char *name, const char *parsed) {
        QTest::newRow(tag) << QString::fromUtf8(name) << QString::fromUtf8(parsed);
    };
    row("RTU over TCP", "tcp://10.0.0.7:4001", "rtu 10.0.0.7 4001");
    row("Modbus TCP", "modbus-tcp://10.0.0.7:502", "modbus 10.0.0.7 502");
    row("a host name", "modbus-tcp://gw-hall3.plant.example:502", "modbus gw-hall3.plant.example 502");
    row("scheme in capitals", "MODBUS-TCP://localhost:5020", "modbus localhost 5020");
    // The brackets are dropped from the host, while the zone after the percent sign stays.
    row("IPv6 in brackets", "tcp://[fe80::1%eth0]:4001", "rtu fe80::1%eth0 4001");
    row("IPv6 loopback", "modbus-tcp://[::1]:502", "modbus ::1 502");
    row("a trailing slash", "tcp://10.0.0.7:4001/", "rtu 10.0.0.7 4001");
    row("no port", "modbus-tcp://10.0.0.7", "modbus-tcp://10.0.0.7: no port (HOST:PORT, e.g. :502)");
    // The doubled colon is the name's own last one followed by the one that sets off the message.
    row("an empty port", "tcp://10.0.0.7:", "tcp://10.0.0.7:: no port (HOST:PORT, e.g. :502)");
    row("port 0", "tcp://10.0.0.7:0", "tcp://10.0.0.7:0: the port must be a number from 1 to 65535");
    row("port 65536", "tcp://10.0.0.7:65536", "tcp://10.0.0.7:65536: the port must be a number from 1 to 65535");
    row("a signed port", "tcp://10.0.0.7:+502", "tcp://10.0.0.7:+502: the port must be a number from 1 to 65535");
    row("no host", "tcp://:502", "tcp://:502: no host");
    // The last colon is taken as the port's, so the address suggested in the error is fe80::1
    // without the 502.
    row("IPv6 without brackets", "tcp://fe80::1:502", "tcp://fe80::1:502: an IPv6 address goes in brackets: [fe80::1]");
    row("an unclosed bracket", "tcp://[::1:502", "tcp://[::1:502: an IPv6 address needs its closing bracket");
    row("not IPv6 in brackets", "tcp://[gateway]:502", "tcp://[gateway]:502: gateway is not an IPv6 address");
    // Only a bare trailing slash is tolerated; with more after it, the text counts as part of the
    // port.
    row("a path after the port", "tcp://10.0.0.7:502/x",
        "tcp://10.0.0.7:502/x: the port must be a number from 1 to 65535");
    row("a space in the host", "tcp://10.0.0 .7:502", "tcp://10.0.0 .7:502: ' ' cannot be part of a host name");
    row("another scheme", "udp://10.0.0.7:502", "udp://10.0.0.7:502: not tcp://HOST:PORT or modbus-tcp://HOST:PORT");
}

void GatewayAddressTest::names()
{
    QFETCH(QString, name);
    QFETCH(QString, parsed);
    QString error;
    const auto address = parseGatewayAddress(name, &error);
    const QString got =
        address ? QStringLiteral("%1 %2 %3")
                      .arg(address->mode == GatewayAddress::Mode::ModbusTcp ? "modbus" : "rtu", address->host)
                      .arg(address->port)
                : error;
    QCOMPARE(got, parsed);
    QCOMPARE(namesGateway(name), !name.startsWith(QLatin1String("udp")));
}

QTEST_GUILESS_MAIN(GatewayAddressTest)
#include "tst_gateway_address.moc"
