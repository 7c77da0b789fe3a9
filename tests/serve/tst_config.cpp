// The service's configuration file: what a good file gives, and every refusal at its place with its words.
#include "serve/config.h"

#include <QTemporaryDir>
#include <QTest>

#include <string>

using serve::readConfigText;

// Runs configuration text and single address or station strings through the readers of
// serve/config.h and compares the values, or the refusal with its line, column and words. The
// _data methods fill tables whose rows Qt Test passes one at a time to the method of the same name
// without the suffix. A result holds either a config or a list of problems, so the tests check
// which one is there before they look inside. Expected places are counted from 1 and were worked
// out from the literal text, so changing a row's text means recounting its line and column.
class TestConfig : public QObject {
    Q_OBJECT

private slots:
    void aGoodFileGivesEveryBusAndBoard();
    void refusals_data();
    void refusals();
    void everyProblemOfAFileIsReported();
    void stationLists_data();
    void stationLists();
    void listenAddresses_data();
    void listenAddresses();
    void aFileThatCannotBeReadIsRefused();
};

void TestConfig::aGoodFileGivesEveryBusAndBoard()
{
    // The first bus sets every optional key but its name, the second sets a name and leaves the
    // rest out, so that given values and defaults are both seen.
    const auto read = readConfigText(R"(period_ms = 250
[prometheus]
listen = "[::1]:0"
[[bus]]
port = "/dev/ttyUSB0"
baud = 19200
echo = true
timeout_ms = 300
boards = [ { station = 1, name = "cold-room-1" }, { station = 2, name = "cold-room-2" } ]
[[bus]]
name = "greenhouse"
port = "modbus-tcp://10.1.2.3:502"
stations = "1-3,7"
)",
                                     "serve.toml");
    // Must come before the dereference below. The first problem becomes the failure message, and
    // the empty() test keeps front() off an empty list.
    QVERIFY2(read.config, read.problems.empty() ? "" : read.problems.front().text().c_str());
    const serve::ServeConfig &config = *read.config;
    QCOMPARE(config.periodMs, 250);
    QVERIFY(config.prometheus);
    // The brackets of "[::1]:0" belong to the notation and are not part of the host.
    QCOMPARE(config.prometheus->host, std::string("::1"));
    QCOMPARE(config.prometheus->port, 0);
    QCOMPARE(config.buses.size(), std::size_t(2));
    const serve::BusConfig &first = config.buses[0];
    // A bus without a name is called after its place in the file, counted from 1.
    QCOMPARE(first.name, std::string("bus1"));
    QCOMPARE(first.port, std::string("/dev/ttyUSB0"));
    QCOMPARE(first.baud, 19200);
    QVERIFY(first.echo);
    // value_or(0) turns a missing timeout into a failed comparison instead of a read of an empty
    // optional.
    QCOMPARE(first.timeoutMs.value_or(0), 300);
    QCOMPARE(first.boards.size(), std::size_t(2));
    QCOMPARE(first.boards[1].station, 2);
    QCOMPARE(first.boards[1].name, std::string("cold-room-2"));
    const serve::BusConfig &second = config.buses[1];
    QCOMPARE(second.baud, 9600);
    QVERIFY(!second.echo);
    QVERIFY(!second.timeoutMs);
    // "1-3,7" expands to stations 1, 2, 3 and 7, so index 3 is station 7. Boards from a station
    // list are named after the bus and the station, here greenhouse-7.
    QCOMPARE(second.boards.size(), std::size_t(4));
    QCOMPARE(second.boards[3].station, 7);
    QCOMPARE(second.boards[3].name, std::string("greenhouse-7"));
    QVERIFY(!config.mqtt.enabled);
}

void TestConfig::refusals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("what");

    const QString bus = QStringLiteral("[[bus]]\nport = \"/dev/ttyUSB0\"\n");
    // An unknown key is reported where the key starts, a bad value where the value starts:
    // "period_ms = " is 12 characters, hence column 13 in the period rows below.
    QTest::newRow("unknown top-level key") << QStringLiteral("perod_ms = 100\n") + bus + "stations = \"1\"\n"
                                           << 1 << 1 << "unknown key 'perod_ms' in the file's top level";
    QTest::newRow("unknown key in a bus") << bus + "stations = \"1\"\nbaudrate = 9600\n"
                                          << 4 << 1 << "unknown key 'baudrate' in [[bus]]";
    QTest::newRow("unknown key in a board") << bus + "boards = [ { station = 1, nmae = \"x\" } ]\n"
                                            << 3 << 27 << "unknown key 'nmae' in a board";
    QTest::newRow("unknown key in [prometheus]")
        << QStringLiteral("[prometheus]\nport = 9730\n") + bus + "stations = \"1\"\n"
        << 2 << 1 << "unknown key 'port' in [prometheus]";
    QTest::newRow("period as text") << QStringLiteral("period_ms = \"1000\"\n") + bus + "stations = \"1\"\n"
                                    << 1 << 13 << "period_ms must be a whole number";
    // 49 and 3600001 lie one outside the limits. 0 is allowed on its own, so the refused gap is 1
    // to 49.
    QTest::newRow("period too short") << QStringLiteral("period_ms = 49\n") + bus + "stations = \"1\"\n"
                                      << 1 << 13 << "period_ms 49 is out of range (0, or 50 to 3600000)";
    QTest::newRow("period too long") << QStringLiteral("period_ms = 3600001\n") + bus + "stations = \"1\"\n"
                                     << 1 << 13 << "period_ms 3600001 is out of range (0, or 50 to 3600000)";
    QTest::newRow("station 0") << bus + "boards = [ { station = 0 } ]\n"
                               << 3 << 24 << "station 0 is out of range (1 to 250)";
    // In an array the place is that of the offending element, column 16; in a string list, as in
    // the next row, it is the start of the whole string, column 12.
    QTest::newRow("station 251 in a list") << bus + "stations = [1, 251]\n"
                                           << 3 << 16 << "station 251 is out of range (1 to 250)";
    QTest::newRow("station range past 250")
        << bus + "stations = \"240-251\"\n"
        << 3 << 12 << "stations '240-251': '240-251' is not within 1 to 250, low to high";
    QTest::newRow("station twice on a bus") << bus + "boards = [ { station = 3, name = \"a\" } ]\nstations = \"1-4\"\n"
                                            << 4 << 12 << "station 3 twice on bus 'bus1'";
    QTest::newRow("station as text") << bus + "boards = [ { station = \"1\" } ]\n"
                                     << 3 << 24 << "station must be a whole number";
    // With no station value to point at, the place is the opening brace of the board's table.
    QTest::newRow("a board without a station") << bus + "boards = [ { name = \"x\" } ]\n"
                                               << 3 << 12 << "a board without a station";
    QTest::newRow("baud not a board rate")
        << bus + "baud = 115200\nstations = \"1\"\n"
        << 3 << 8 << "baud 115200 is not a rate of the board (2400, 4800, 9600, 19200, 38400)";
    QTest::newRow("echo as text") << bus + "echo = \"yes\"\nstations = \"1\"\n"
                                  << 3 << 8 << "echo must be true or false";
    QTest::newRow("timeout 0") << bus + "timeout_ms = 0\nstations = \"1\"\n"
                               << 3 << 14 << "timeout_ms 0 is out of range (1 to 600000)";
    QTest::newRow("a bus without a port")
        << QStringLiteral("[[bus]]\nstations = \"1\"\n") << 1 << 1 << "[[bus]] without a port";
    QTest::newRow("a bus without boards") << bus << 1 << 1 << "[[bus]] without boards or stations";
    // Nothing in the text can be pointed at, so the problem is put at the start of the file.
    QTest::newRow("no bus at all") << QStringLiteral("period_ms = 100\n") << 1 << 1 << "no [[bus]]: nothing to serve";
    // Paths are compared after resolving "..", but the message quotes the port as it was written.
    QTest::newRow("the same device for two buses")
        << bus + "stations = \"1\"\n[[bus]]\nport = \"/dev/../dev/ttyUSB0\"\nstations = \"2\"\n"
        << 5 << 8 << "port '/dev/../dev/ttyUSB0' is the line of bus 'bus1' already";
    // Gateways are the same line when host and port agree: neither the case of the host nor tcp
    // against modbus-tcp makes them different.
    QTest::newRow("the same gateway for two buses")
        << QStringLiteral("[[bus]]\nport = \"tcp://Gw.example:4001\"\nstations = \"1\"\n[[bus]]\n"
                          "port = \"modbus-tcp://gw.example:4001\"\nstations = \"1\"\n")
        << 5 << 8 << "port 'modbus-tcp://gw.example:4001' is the line of bus 'bus1' already";
    QTest::newRow("a gateway without a port")
        << QStringLiteral("[[bus]]\nport = \"tcp://10.0.0.7\"\nstations = \"1\"\n") << 2 << 8
        << "port 'tcp://10.0.0.7': tcp://10.0.0.7: no port (HOST:PORT, e.g. :502)";
    // Board names must be unique across the whole file, not just within a bus; the second use is
    // reported and names the bus of the first.
    QTest::newRow("a board's name twice")
        << bus + "boards = [ { station = 1, name = \"room\" } ]\n[[bus]]\nport = \"COM3\"\n"
                 "boards = [ { station = 1, name = \"room\" } ]\n"
        << 6 << 12 << "board name 'room' twice (also on bus 'bus1')";
    // Station 2 of the list would get the default name bus1-2, which station 1 has taken
    // explicitly, so default names go through the same check.
    QTest::newRow("a default name taken by a board")
        << bus + "boards = [ { station = 1, name = \"bus1-2\" } ]\nstations = \"2\"\n"
        << 4 << 12 << "board name 'bus1-2' twice (also on bus 'bus1')";
    // The place is the header of the second [[bus]], not its name key one line below.
    QTest::newRow("a bus's name twice")
        << QStringLiteral("[[bus]]\nname = \"a\"\nport = \"COM1\"\nstations = \"1\"\n[[bus]]\nname = \"a\"\n"
                          "port = \"COM2\"\nstations = \"1\"\n")
        << 5 << 1 << "bus name 'a' twice";
    QTest::newRow("listen without a port")
        << QStringLiteral("[prometheus]\nlisten = \"127.0.0.1\"\n") + bus + "stations = \"1\"\n"
        << 2 << 10 << "listen '127.0.0.1': no port (HOST:PORT)";
    QTest::newRow("bus as one table") << QStringLiteral("[bus]\nport = \"COM1\"\n") << 1 << 1
                                      << "bus must be tables ([[bus]])";
    QTest::newRow("mqtt broker without its scheme")
        << QStringLiteral("[mqtt]\nbroker = \"127.0.0.1:1883\"\n") + bus + "stations = \"1\"\n"
        << 2 << 10 << "broker '127.0.0.1:1883': not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    // The empty text tells refusals() not to compare the words, which come from the TOML reader;
    // the place, the second equals sign, is still checked.
    QTest::newRow("not TOML") << QStringLiteral("period_ms = = 3\n") << 1 << 13 << "";
}

void TestConfig::refusals()
{
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, what);
    const auto read = readConfigText(text.toStdString(), "/etc/ht4730/serve.toml");
    QVERIFY(!read.config);
    QVERIFY(!read.problems.empty());
    // Just the first problem is compared, so a row may cause further ones without failing.
    const serve::ConfigProblem &problem = read.problems.front();
    QCOMPARE(problem.file, std::string("/etc/ht4730/serve.toml"));
    QCOMPARE(problem.line, line);
    QCOMPARE(problem.column, column);
    if (!what.isEmpty())
        QCOMPARE(QString::fromStdString(problem.what), what);
    else
        QVERIFY(!problem.what.empty()); // the TOML reader's own words
    // Built from problem.what and not from the column what, which is empty for the row that is not
    // TOML.
    QCOMPARE(QString::fromStdString(problem.text()),
             QStringLiteral("/etc/ht4730/serve.toml:%1:%2: %3").arg(line).arg(column).arg(problem.what.c_str()));
}

void TestConfig::everyProblemOfAFileIsReported()
{
    const auto read = readConfigText("period_ms = 10\n[[bus]]\nport = \"COM1\"\nstations = \"0\"\nspeed = 1\n", "f");
    QVERIFY(!read.config);
    QStringList texts;
    for (const auto &problem : read.problems)
        texts << QString::fromStdString(problem.text());
    QCOMPARE(texts, QStringList({"f:1:13: period_ms 10 is out of range (0, or 50 to 3600000)",
                                 "f:4:12: stations '0': '0' is not within 1 to 250, low to high",
                                 "f:5:1: unknown key 'speed' in [[bus]]"}));
}

void TestConfig::stationLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("stations");
    QTest::addColumn<QString>("error");
    QTest::newRow("one") << "5" << QList<int>{5} << "";
    QTest::newRow("a range") << "1-4" << QList<int>{1, 2, 3, 4} << "";
    // Blanks around items and around the dash are ignored, and the stations keep the order they
    // were written in.
    QTest::newRow("a list with blanks") << " 9, 2 - 3 ,250" << QList<int>{9, 2, 3, 250} << "";
    QTest::newRow("twice") << "1-3,2" << QList<int>{} << "station 2 twice";
    QTest::newRow("backwards") << "4-2" << QList<int>{} << "'4-2' is not within 1 to 250, low to high";
    // A text of blanks alone is an empty list, whereas an empty item between two commas is quoted
    // as a faulty item.
    QTest::newRow("empty") << " " << QList<int>{} << "no stations";
    QTest::newRow("an empty item") << "1,,2" << QList<int>{} << "'' is not a station or a range of stations (1-8)";
    QTest::newRow("a word") << "all" << QList<int>{} << "'all' is not a station or a range of stations (1-8)";
    // Digits alone make a station; a sign that a usual number parser would take is refused.
    QTest::newRow("a sign") << "+3" << QList<int>{} << "'+3' is not a station or a range of stations (1-8)";
}

void TestConfig::stationLists()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, stations);
    QFETCH(QString, error);
    std::string why;
    const auto list = serve::parseStationList(text.toStdString(), why);
    // A list and an error exclude each other: a row with an error text must give no list, and a
    // row without one must leave why empty.
    QCOMPARE(list.has_value(), error.isEmpty());
    if (list)
        QCOMPARE(QList<int>(list->begin(), list->end()), stations);
    QCOMPARE(QString::fromStdString(why), error);
}

void TestConfig::listenAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");
    QTest::newRow("IPv4") << "127.0.0.1:9730"
                          << "127.0.0.1" << 9730 << "";
    // Port 0 is valid here and asks the system for a free port when the server listens.
    QTest::newRow("any free port") << "127.0.0.1:0"
                                   << "127.0.0.1" << 0 << "";
    QTest::newRow("IPv6") << "[::1]:9100"
                          << "::1" << 9100 << "";
    QTest::newRow("every address") << "0.0.0.0:9730"
                                   << "0.0.0.0" << 9730 << "";
    QTest::newRow("localhost") << "localhost:1"
                               << "127.0.0.1" << 1 << "";
    // Without brackets "::1:9730" is itself a valid IPv6 address, so the port could not be told
    // from the last group.
    QTest::newRow("IPv6 without brackets") << "::1:9730"
                                           << "" << 0 << "an IPv6 address goes in brackets ([::1]:9730)";
    QTest::newRow("brackets without a port")
        << "[::1]"
        << "" << 0 << "an IPv6 address goes in brackets before the port ([::1]:9730)";
    QTest::newRow("port too high") << "127.0.0.1:65536"
                                   << "" << 0 << "the port must be a whole number from 0 to 65535";
    QTest::newRow("a name") << "metrics.example:80"
                            << "" << 0 << "'metrics.example' is not an IP address";
}

void TestConfig::listenAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, error);
    std::string why;
    const auto address = serve::parseListenAddress(text.toStdString(), why);
    QCOMPARE(address.has_value(), error.isEmpty());
    QCOMPARE(QString::fromStdString(why), error);
    // Rows that expect an error carry an empty host and port 0 as fillers, which are not compared.
    if (address) {
        QCOMPARE(QString::fromStdString(address->host), host);
        QCOMPARE(address->port, port);
    }
}

void TestConfig::aFileThatCannotBeReadIsRefused()
{
    QTemporaryDir dir;
    // The directory is new and empty, so the file is certain not to exist.
    const std::string missing = (dir.path() + "/serve.toml").toStdString();
    const auto read = serve::readConfigFile(missing);
    QVERIFY(!read.config);
    QCOMPARE(read.problems.size(), std::size_t(1));
    QCOMPARE(read.problems[0].file, missing);
    // A file that could not be opened has no line or column, and text() leaves them out instead of
    // printing zeros.
    QCOMPARE(QString::fromStdString(read.problems[0].text()),
             QString::fromStdString(missing) + ": cannot read the file: No such file or directory");
}

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
