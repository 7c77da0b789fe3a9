// Values refused before anything is sent: every value name with out-of-range, malformed and edge entries,
// the station, the address and the period. A refusal exits with 2 and the board hears nothing.
#include "support/ctl_process.h"
#include "support/frames.h"

#include <QtTest>

class TestCtlRefusals : public QObject {
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void edgesThatPass_data();
    void edgesThatPass();
};

void TestCtlRefusals::refusals_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("message"); // the window's text, shown beside the English

    const QString digits = "你输入的值有误，请输入0-9的数据，不能含字母！";
    const QString calibration = "你输入的值有误，正确的值范围为-10到10!";
    const QString baud = "你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!";
    const QString registerRange = "你输入的值超出寄存器范围!";
    const auto row = [](const QString &name, const QStringList &options, const QStringList &command,
                        const QString &message) { QTest::newRow(qPrintable(name)) << options << command << message; };

    for (const QString name : {"temp-cal", "hum-cal"}) {
        row(name + " 10.01", {}, {"set", name, "10.01"}, calibration);
        row(name + " -10.01", {}, {"set", name, "-10.01"}, calibration);
        row(name + " 1e39 beyond single precision", {}, {"set", name, "1e39"}, calibration);
        row(name + " letters", {}, {"set", name, "ten"}, digits);
        row(name + " empty", {}, {"set", name, ""}, digits);
        row(name + " comma decimal", {}, {"set", name, "1,5"}, digits);
    }
    for (const QString name : {"temp-high", "temp-low", "hum-high", "hum-low"}) {
        row(name + " 655.36 overflows the register", {}, {"set", name, "655.36"}, registerRange);
        row(name + " -655.37 below the register", {}, {"set", name, "-655.37"}, registerRange);
        // Rounds up to 65536 after the offset.
        row(name + " -0.001 rounds to 65536", {}, {"set", name, "-0.001"}, registerRange);
        row(name + " 1e39", {}, {"set", name, "1e39"}, registerRange);
        row(name + " hex", {}, {"set", name, "0x10"}, digits);
        row(name + " lone sign", {}, {"set", name, "-"}, digits);
    }
    row("baud 1200", {}, {"set", "baud", "1200"}, baud);
    row("baud 57600", {}, {"set", "baud", "57600"}, baud);
    row("baud 9600.5", {}, {"set", "baud", "9600.5"}, baud);
    row("baud letters", {}, {"set", "baud", "fast"}, digits);
    row("line baud 1200", {"--baud", "1200"}, {"read"}, baud);
    row("line baud letters", {"--baud", "x"}, {"info"}, digits);

    // A station is a whole number from 1 to 250, for every command alike: no rounding of 2.5 to 2 nor cutting
    // of 2.7 to 2 (one command would ask one board and the next another), and never 0, the broadcast every
    // board would take as its own.
    const QString station = "--station takes a whole number from 1 to 250";
    row("station letters on read", {"--station", "one"}, {"read"}, station);
    row("station 0 on set", {"--station", "0"}, {"set", "temp-cal", "0"}, station);
    row("station 1.5 on info", {"--station", "1.5"}, {"info"}, station);
    row("station 2.5 on set", {"--station", "2.5"}, {"set", "temp-low", "1"}, station);
    row("station 2.7 on get", {"--station", "2.7"}, {"get", "humidity"}, station);
    row("station 251 on read", {"--station", "251"}, {"read"}, station);
    row("station 256 on read", {"--station", "256"}, {"read"}, station);
    row("station -1 on get", {"--station", "-1"}, {"get", "humidity"}, station);
    row("station 1e-1 on get", {"--station", "1e-1"}, {"get", "humidity"}, station);
    // Every option with a number takes it by the values' one rule and must then be whole where it counts.
    row("timeout 2.5", {"--timeout", "2.5"}, {"read"}, "--timeout takes a whole number of milliseconds");
    row("retries 1e3 beyond 100", {"--retries", "1e3"}, {"read"}, "--retries takes a whole number from 0 to 100");
    row("count 1.5", {}, {"log", "--period", "0", "--count", "1.5"}, "--count takes");
    row("station empty on defaults", {"--station", ""}, {"defaults"}, station);
    row("station letters on log", {"--station", "x"}, {"log", "--period", "0", "--count", "1"}, station);
    row("present address 256", {"--station", "256"}, {"address", "set", "5"}, station);

    row("new address 0", {}, {"address", "set", "0"}, "请指定正确的设备地址，正确值范围为1-250");
    row("new address 0.5, a fraction", {}, {"address", "set", "0.5"},
        "address set takes a whole number from 1 to 250, not '0.5'");
    row("new address 251", {}, {"address", "set", "251"}, "请指定正确的设备地址，正确值范围为1-250!");
    row("new address -1", {}, {"address", "set", "-1"}, "请指定正确的设备地址，正确值范围为1-250");
    row("new address letters", {}, {"address", "set", "x"}, "你输入的目标设备地址格式有误!");

    row("period 49", {}, {"log", "--period", "49"}, "你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
    row("period 60001", {}, {"log", "--period", "60001"}, "你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
    // Both languages of the line name the range the period is checked against.
    row("period letters", {}, {"log", "--period", "soon"},
        "the period must be a number of milliseconds from 50 to 60000 "
        "(你输入的定时时长格式有误，应该为数字，值范围为50-60000!)");

    row("set of a measured value", {}, {"set", "temperature", "20"}, "cannot be set");
    row("get of an unknown name", {}, {"get", "pressure"}, "no value is named 'pressure'");
    row("set without a value", {}, {"set", "temp-cal"}, "set takes a name and a value");
    row("log without a period", {}, {"log", "--count", "3"}, "log needs --period");
    row("log count 0", {}, {"log", "--period", "0", "--count", "0"}, "--count takes");
    row("address with a stray word", {}, {"address", "change", "5"}, "address takes");
    // A fraction is refused as --station refuses one: the window rounds it, the command line does not guess.
    row("address set 1.5", {}, {"address", "set", "1.5"}, "address set takes a whole number from 1 to 250, not '1.5'");
    row("address set 250.9", {}, {"address", "set", "250.9"},
        "address set takes a whole number from 1 to 250, not '250.9'");
    row("--station 1.5", {"--station", "1.5"}, {"read"}, "--station takes a whole number from 1 to 250, not '1.5'");
    // --count says what it takes, its upper bound included.
    row("log --count 0", {}, {"log", "--period", "100", "--count", "0"},
        "--count takes a whole number from 1 to 1000000000, not '0'");
    row("log --count past its bound", {}, {"log", "--period", "100", "--count", "1000000001"},
        "--count takes a whole number from 1 to 1000000000, not '1000000001'");
    row("monitor --count 1.5", {}, {"monitor", "--count", "1.5"},
        "--count takes a whole number from 1 to 1000000000, not '1.5'");
    // An empty file name is refused before the line opens, not found out when the file cannot be made.
    row("log --output empty", {}, {"log", "--period", "0", "--count", "1", "--output", ""},
        "--output needs a file name, not an empty one");
    row("log --append without --output", {}, {"log", "--period", "0", "--count", "1", "--append"},
        "--append adds to the file of --output FILE, which is not given");
    // Options that would change nothing are refused, not ignored: scan sweeps its own stations and rates,
    // provision takes them from --factory, the plan and the numbering.
    row("scan --station", {"--station", "5"}, {"scan", "--bauds", "9600", "--stations", "5"},
        "scan takes no --station: it asks station 250, or each of --stations RANGE");
    row("scan --baud", {"--baud", "19200"}, {"scan", "--bauds", "9600", "--stations", "5"},
        "scan takes no --baud: it tries each rate of --bauds LIST");
    row("provision --station", {"--station", "5"}, {"provision", "--first-station", "20", "--record", "r.csv"},
        "provision takes no --station");
    row("provision --baud", {"--baud", "19200"}, {"provision", "--first-station", "20", "--record", "r.csv"},
        "provision takes no --baud");
    // Doctor and scan take the same stations and say so alike.
    row("doctor --stations 251", {}, {"doctor", "--stations", "251"},
        "--stations 251: stations from 1 to 250, such as 1-250 or 5,7,20-30");
    row("scan --stations 0", {}, {"scan", "--stations", "0"},
        "--stations 0: stations from 1 to 250, such as 1-250 or 5,7,20-30");
    // The service's file takes the same lists: a station twice, a number with a sign, point or exponent, an
    // empty place after a comma are refused here as there, before the line opens.
    row("scan --stations twice", {}, {"scan", "--stations", "1-5,3"},
        "--stations 1-5,3: stations from 1 to 250, such as 1-250 or 5,7,20-30");
    row("doctor --stations with an exponent", {}, {"doctor", "--stations", "1e1"},
        "--stations 1e1: stations from 1 to 250, such as 1-250 or 5,7,20-30");
    row("log --stations ending in a comma", {}, {"log", "--period", "100", "--stations", "1,"},
        "--stations 1,: stations from 1 to 250, such as 1-250 or 5,7,20-30");
    // A gateway's URL that cannot be one, named once.
    row("a gateway without a port", {"--port", "tcp://127.0.0.1"}, {"read"},
        "ht4730ctl: --port tcp://127.0.0.1: no port (HOST:PORT, e.g. :502) (see");
}

void TestCtlRefusals::refusals()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, command);
    QFETCH(QString, message);
    CtlBench bench;
    QVERIFY(bench.start());
    const CtlRun refused = bench.run(options, command);
    QVERIFY(refused.finished);
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.out, QByteArray());
    QVERIFY2(refused.errText().contains(message), refused.err.constData());
    // The board logs in order: the only frame it heard is the read that came after the refusal.
    QCOMPARE(bench.run({}, {"get", "baud"}).exitCode, 0);
    QCOMPARE(bench.frames("rx", 1), QStringList{"01 03 00 00 00 0A C5 CD"});
}

void TestCtlRefusals::edgesThatPass_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("frame");
    QTest::newRow("temp-cal 10") << QStringList{} << QStringList{"set", "temp-cal", "10"}
                                 << hexOf(withCrc("01 06 0A 00 03 E8"));
    QTest::newRow("hum-cal -10") << QStringList{} << QStringList{"set", "hum-cal", "-10"}
                                 << hexOf(withCrc("01 06 0A 02 FC 17"));
    QTest::newRow("baud 9600.0") << QStringList{} << QStringList{"set", "baud", "9600.0"}
                                 << hexOf(withCrc("01 06 0A 0C 25 80"));
    QTest::newRow("station 2 on set") << QStringList{"--station", "2"} << QStringList{"set", "temp-low", "1"}
                                      << hexOf(withCrc("02 06 0A 06 00 64"));
    QTest::newRow("station 250 on get, the full read and not the address read")
        << QStringList{"--station", "250"} << QStringList{"get", "humidity"} << "FA 03 00 00 00 0A D0 46";
    QTest::newRow("station 007 is 7") << QStringList{"--station", "007"} << QStringList{"info"}
                                      << hexOf(withCrc("07 26 00 00 00 05"));
    QTest::newRow("station 1e1 is 10") << QStringList{"--station", "1e1"} << QStringList{"info"}
                                       << hexOf(withCrc("0A 26 00 00 00 05"));
    QTest::newRow("station +7 is 7") << QStringList{"--station", "+7"} << QStringList{"info"}
                                     << hexOf(withCrc("07 26 00 00 00 05"));
    QTest::newRow("count 1e0, timeout 1e3, period 0e0")
        << QStringList{"--timeout", "1e3", "--retries", "0e0"}
        << QStringList{"log", "--period", "0e0", "--count", "1e0"} << "01 03 00 00 00 0A C5 CD";
    QTest::newRow("new address 2.5e2, a whole number written so")
        << QStringList{} << QStringList{"address", "set", "2.5e2"} << hexOf(withCrc("01 06 0B 00 00 FA"));
}

void TestCtlRefusals::edgesThatPass()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, command);
    QFETCH(QString, frame);
    CtlBench bench;
    const int station = options.contains("--station") ? int(options.value(1).toDouble()) : 1;
    QVERIFY(bench.start({"--station", QString::number(station)}));
    const CtlRun run = bench.run(options, command);
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The first write on the wire; the address change looks first whether the new address is free.
    const QStringList frames = bench.frames("rx", command.first() == "address" ? 2 : 1);
    const auto written =
        std::find_if(frames.begin(), frames.end(), [](const QString &f) { return f.mid(3, 2) == "06"; });
    QCOMPARE(written == frames.end() ? frames.value(0) : *written, frame);
}

QTEST_GUILESS_MAIN(TestCtlRefusals)
#include "tst_ctl_refusals.moc"
