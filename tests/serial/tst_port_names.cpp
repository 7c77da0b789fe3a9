// The mapping from COMn to a device: the order of the system's ports, the environment override, the
// text shown over the port list.
#include "serial/port_names.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QtTest>

// Checks how a COM number becomes a device. The ordering is tested on plain lists of names, so it
// runs alike on any machine. The tests of the mapping and the tool tip read the process
// environment and the machine's real ports, so their expectations are computed from
// QSerialPortInfo or stated as what must not come back. The environment is shared by all slots,
// which is why these tests clear the overrides before setting their own. The stable names are
// checked against a temporary directory.
class PortNamesTest : public QObject {
    Q_OBJECT

private slots:
    void orders_system_ports_data();
    void orders_system_ports();
    void environment_names_the_device();
    void empty_environment_value_is_no_override();
    void numbers_without_a_device_map_to_nothing_data();
    void numbers_without_a_device_map_to_nothing();
    void system_ports_fill_the_numbers_in_order();
    void tool_tip_tells_the_device();
    void stable_name_is_the_link_that_points_at_the_device();

private:
    // Also removes variables inherited from the shell that started the test, which would otherwise
    // hide the system's ports. The Latin-1 temporary lives until the end of the statement, so its
    // pointer is valid during the call.
    static void clearOverrides()
    {
        for (int n = 1; n <= 255; ++n)
            qunsetenv(QStringLiteral("HT4730_COM%1").arg(n).toLatin1().constData());
    }
};

void PortNamesTest::orders_system_ports_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("ordered");

    QTest::newRow("nothing") << QStringList{} << QStringList{};
    // Compared as text, ttyUSB10 would come before ttyUSB2.
    QTest::newRow("numbers by value") << QStringList{"ttyUSB10", "ttyUSB2", "ttyUSB1"}
                                      << QStringList{"ttyUSB1", "ttyUSB2", "ttyUSB10"};
    QTest::newRow("adapters before built-in ports")
        << QStringList{"ttyS0", "ttyACM0", "ttyS1", "ttyUSB0"} << QStringList{"ttyUSB0", "ttyACM0", "ttyS0", "ttyS1"};
    QTest::newRow("ttyUSB before ttyACM whatever the numbers")
        << QStringList{"ttyACM0", "ttyUSB7", "ttyACM3"} << QStringList{"ttyUSB7", "ttyACM0", "ttyACM3"};
    // The name without its number decides first, then the number by value: rfcomm, ttyAMA, ttyS,
    // and within ttyS 9 before 10.
    QTest::newRow("others by name and number")
        << QStringList{"ttyS10", "rfcomm0", "ttyS9", "ttyAMA0"} << QStringList{"rfcomm0", "ttyAMA0", "ttyS9", "ttyS10"};
    // 010 counts as 10 and so follows 9, yet the name keeps its zero in the result.
    QTest::newRow("leading zeros do not reorder") << QStringList{"ttyS010", "ttyS9"} << QStringList{"ttyS9", "ttyS010"};
    QTest::newRow("macOS adapters first, numbers by value")
        << QStringList{"cu.Bluetooth-Incoming-Port", "cu.usbserial-1420", "cu.usbserial-110"}
        << QStringList{"cu.usbserial-110", "cu.usbserial-1420", "cu.Bluetooth-Incoming-Port"};
    // A tty. name is dropped if the cu. name with the same rest is listed too. tty.debug-console
    // has no such twin and stays.
    QTest::newRow("macOS dial-in twin left out")
        << QStringList{"tty.usbserial-1420", "cu.usbserial-1420", "tty.debug-console"}
        << QStringList{"cu.usbserial-1420", "tty.debug-console"};
    QTest::newRow("listed twice counts once") << QStringList{"ttyS0", "ttyS0"} << QStringList{"ttyS0"};
}

void PortNamesTest::orders_system_ports()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, ordered);
    QCOMPARE(orderedPortNames(listed), ordered);
}

void PortNamesTest::environment_names_the_device()
{
    clearOverrides();
    qputenv("HT4730_COM4", "/tmp/ht4730-test/com4");
    qputenv("HT4730_COM25", "/dev/pts/7");

    QCOMPARE(deviceForPort(4), QStringLiteral("/tmp/ht4730-test/com4"));
    QCOMPARE(deviceForPort(25), QStringLiteral("/dev/pts/7"));
    // COM5 may be a real port here, so the test can't demand an empty answer.
    QVERIFY(deviceForPort(5) != QStringLiteral("/tmp/ht4730-test/com4"));
    clearOverrides();
    QVERIFY(deviceForPort(4) != QStringLiteral("/tmp/ht4730-test/com4"));
}

void PortNamesTest::empty_environment_value_is_no_override()
{
    clearOverrides();
    // Whatever the machine answers without an override, be it a port or nothing, is the expected
    // value below.
    const QString fromSystem = deviceForPort(1);
    qputenv("HT4730_COM1", "");
    QCOMPARE(deviceForPort(1), fromSystem);
    clearOverrides();
}

void PortNamesTest::numbers_without_a_device_map_to_nothing_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -3;
    // With two ports listed this is 3, with none it is 1: the first number left over.
    QTest::newRow("beyond every listed port") << int(QSerialPortInfo::availablePorts().size()) + 1;
}

void PortNamesTest::numbers_without_a_device_map_to_nothing()
{
    QFETCH(int, number);
    clearOverrides();
    QCOMPARE(deviceForPort(number), QString());
}

void PortNamesTest::system_ports_fill_the_numbers_in_order()
{
    clearOverrides();
    const auto ports = QSerialPortInfo::availablePorts();
    QStringList locations;
    for (const auto &port : ports)
        locations << port.systemLocation();
    // Each listed port is taken by exactly one number, without gaps from COM1 on.
    QStringList mapped;
    // As many numbers as ports, each giving a listed device not seen before, leave no port out.
    for (int n = 1; n <= ports.size(); ++n) {
        const QString device = deviceForPort(n);
        QVERIFY2(locations.contains(device), qPrintable(device));
        QVERIFY2(!mapped.contains(device), qPrintable(device));
        mapped << device;
    }
}

void PortNamesTest::tool_tip_tells_the_device()
{
    clearOverrides();
    qputenv("HT4730_COM3", "/tmp/ht4730-test/board");
    QCOMPARE(portToolTip(3), QStringLiteral("COM3: /tmp/ht4730-test/board (set by HT4730_COM3)"));
    const int beyond = int(QSerialPortInfo::availablePorts().size()) + 1;
    QCOMPARE(portToolTip(beyond), QStringLiteral("COM%1: no device").arg(beyond));
    // Skipped on a machine without ports. Only the start is compared, as more text may follow the
    // device.
    if (const QString first = deviceForPort(1); !first.isEmpty())
        QVERIFY(portToolTip(1).startsWith(QStringLiteral("COM1: ") + first));
    clearOverrides();
}

void PortNamesTest::stable_name_is_the_link_that_points_at_the_device()
{
    // A stand-in for /dev with two adapters, and for /dev/serial/by-id with links named as udev names them.
    QTemporaryDir dev;
    QVERIFY(dev.isValid());
    QVERIFY(QDir(dev.path()).mkpath(QStringLiteral("serial/by-id")));
    // Plain files will do as devices, since the lookup is about paths and links.
    for (const char *name : {"ttyUSB0", "ttyUSB1", "ttyACM0"}) {
        QFile node(dev.filePath(QString::fromLatin1(name)));
        QVERIFY(node.open(QIODevice::WriteOnly));
    }
    const QString byId = dev.filePath(QStringLiteral("serial/by-id"));
    const QString ftdi = byId + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A10K3B2C-if00-port0");
    const QString ch340 = byId + QStringLiteral("/usb-1a86_USB_Serial-if00-port0");
    QVERIFY(QFile::link(QStringLiteral("../../ttyUSB1"), ftdi)); // relative, as udev makes them
    QVERIFY(QFile::link(dev.filePath(QStringLiteral("ttyUSB0")), ch340));
    // A dangling link among the others must not disturb the search.
    QVERIFY(QFile::link(dev.filePath(QStringLiteral("unplugged")), byId + QStringLiteral("/usb-gone-if00-port0")));

    QCOMPARE(stableNameOf(dev.filePath(QStringLiteral("ttyUSB1")), byId), ftdi);
    QCOMPARE(stableNameOf(dev.filePath(QStringLiteral("ttyUSB0")), byId), ch340);
    // Named through a link of its own, the device is still found.
    QCOMPARE(stableNameOf(ftdi, byId), ftdi);
    // ttyACM0 exists but no link points at it.
    QCOMPARE(stableNameOf(dev.filePath(QStringLiteral("ttyACM0")), byId), QString());
    QCOMPARE(stableNameOf(dev.filePath(QStringLiteral("unplugged")), byId), QString());
    // A missing by-id directory gives an empty name as well.
    QCOMPARE(stableNameOf(dev.filePath(QStringLiteral("ttyUSB1")), dev.filePath(QStringLiteral("none"))), QString());
}

// Needs no display: this main creates a QCoreApplication.
QTEST_GUILESS_MAIN(PortNamesTest)
#include "tst_port_names.moc"
