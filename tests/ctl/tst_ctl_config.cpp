// ht4730ctl's writes and the address against the virtual board: the frames on the wire, the read-back, and
// each output format.
#include "support/ctl_process.h"
#include "support/frames.h"
#include "support/pty_pair.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString framed(const char *payload)
{
    return hexOf(withCrc(payload));
}

QJsonObject jsonOf(const CtlRun &run)
{
    return QJsonDocument::fromJson(run.out).object();
}

} // namespace

class TestCtlConfig : public QObject {
    Q_OBJECT

private slots:
    void set_data();
    void set();
    void setInEachFormat_data();
    void setInEachFormat();
    void setBaudReadsBackAtTheNewRate();
    void refusedWriteIsNamed();
    void get();
    void defaults();
    void address();
    void addressSet();
    void addressOnABusOfSeveralBoards_data();
    void addressOnABusOfSeveralBoards();
    void addressWhereASlowerBoardAnswersAfter_data();
    void addressWhereASlowerBoardAnswersAfter();
};

void TestCtlConfig::set_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("writeFrame");
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<int>("raw");
    // Station 2 throughout; the write frames are the board's documented examples.
    QTest::newRow("hum-cal 10") << "hum-cal"
                                << "10"
                                << "02 06 0A 02 03 E8 2B 5F"
                                << "10.00" << 1000;
    QTest::newRow("temp-cal -1.5, 65535 added") << "temp-cal"
                                                << "-1.5"
                                                << "02 06 0A 00 FF 69 0B FF"
                                                << "-1.50" << 65385;
    QTest::newRow("temp-high 90") << "temp-high"
                                  << "90"
                                  << "02 06 0A 04 23 28 D2 CE"
                                  << "90.00" << 9000;
    QTest::newRow("hum-low 0.125 ties to even") << "hum-low"
                                                << "0.125" << framed("02 06 0A 0A 00 0C") << "0.12" << 12;
    QTest::newRow("hum-high 9e1") << "hum-high"
                                  << "9e1" << framed("02 06 0A 08 23 28") << "90.00" << 9000;
}

void TestCtlConfig::set()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, writeFrame);
    QFETCH(QString, readBack);
    QFETCH(int, raw);
    CtlBench bench;
    QVERIFY(bench.start({"--station", "2"}));
    const CtlRun run = bench.run({"--station", "2", "--format", "json"}, {"set", name, value});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // Read back with the full read from register 0, never a one-register read (at station 250 that would be
    // the address read).
    QCOMPARE(bench.frames("rx", 2), (QStringList{writeFrame, "02 03 00 00 00 0A C5 FE"}));
    const QJsonObject result = jsonOf(run);
    QCOMPARE(result.value("name").toString(), name);
    QCOMPARE(result.value("took").toBool(), true);
    QCOMPARE(QString::number(result.value("read-back").toDouble(), 'f', name == "baud" ? 0 : 2), readBack);
    QCOMPARE(result.value("raw").toObject().value("written").toInt(), raw);
    QCOMPARE(result.value("raw").toObject().value("read-back").toInt(), raw);
}

void TestCtlConfig::setInEachFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text") << "text"
                          << "name       temp-high\n"
                             "asked             90 °C\n"
                             "written        90.00 °C  0x2328\n"
                             "read-back      90.00 °C  0x2328\n"
                             "took            true\n";
    QTest::newRow("csv") << "csv"
                         << "name,asked,written,read-back,took\ntemp-high,90,90.00,90.00,true\n";
    QTest::newRow("json")
        << "json"
        << "{\"asked\":90,\"name\":\"temp-high\",\"raw\":{\"read-back\":9000,\"written\":9000},\"read-back\":90,"
           "\"took\":true,\"written\":90}\n";
}

void TestCtlConfig::setInEachFormat()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    CtlBench bench;
    QVERIFY(bench.start());
    const CtlRun run = bench.run({"--format", format}, {"set", "temp-high", "90"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.outText(), expected);
}

void TestCtlConfig::setBaudReadsBackAtTheNewRate()
{
    CtlBench bench;
    QVERIFY(bench.start());
    const CtlRun run = bench.run({"--format", "csv"}, {"set", "baud", "19200"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.outText(), QString("name,asked,written,read-back,took\nbaud,19200,19200,19200,true\n"));
    QCOMPARE(bench.frames("rx", 2), (QStringList{framed("01 06 0A 0C 4B 00"), "01 03 00 00 00 0A C5 CD"}));
    // From now on the board talks at 19200 only.
    const CtlRun after = bench.run({"--baud", "19200", "--format", "csv"}, {"get", "baud"});
    QCOMPARE(after.outText(), QString("baud\n19200\n"));
}

void TestCtlConfig::refusedWriteIsNamed()
{
    CtlBench bench;
    QVERIFY(bench.start({"--refuse-writes", "1"}));
    const CtlRun run = bench.run({}, {"set", "temp-high", "50"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.errText().contains("exception 4: server device failure"), run.err.constData());
}

void TestCtlConfig::get()
{
    CtlBench bench;
    QVERIFY(bench.start({"--hum", "56.7"}));
    const CtlRun text = bench.run({}, {"get", "humidity"});
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(text.outText(), QString("humidity  56.70 %RH  0x1626\n"));
    const CtlRun json = bench.run({"--format", "json"}, {"get", "baud"});
    QCOMPARE(json.outText(), QString("{\"baud\":9600,\"raw\":{\"baud\":9600}}\n"));
    // One value is a row of the full read.
    QCOMPARE(bench.frames("rx", 2), (QStringList{"01 03 00 00 00 0A C5 CD", "01 03 00 00 00 0A C5 CD"}));
}

void TestCtlConfig::defaults()
{
    CtlBench bench;
    QVERIFY(bench.start());
    // Something other than the defaults first, so that the writes change what the board holds.
    QCOMPARE(bench.run({}, {"set", "temp-high", "55"}).exitCode, 0);
    const CtlRun run = bench.run({"--format", "csv"}, {"defaults"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.outText(), QString("temp-cal,hum-cal,temp-high,temp-low,hum-high,hum-low,baud,took\n"
                                    "0.00,0.00,90.00,0.00,90.00,0.00,9600,true\n"));
    const QStringList frames = bench.frames("rx", 16).mid(2);
    const QString fullRead = "01 03 00 00 00 0A C5 CD";
    const QStringList expected = {
        framed("01 06 0A 00 00 00"), fullRead, framed("01 06 0A 02 00 00"), fullRead,
        framed("01 06 0A 04 23 28"), fullRead, framed("01 06 0A 06 00 00"), fullRead,
        framed("01 06 0A 08 23 28"), fullRead, framed("01 06 0A 0A 00 00"), fullRead,
        framed("01 06 0A 0C 25 80"), fullRead,
    };
    QCOMPARE(frames, expected);
}

void TestCtlConfig::address()
{
    CtlBench bench;
    QVERIFY(bench.start({"--station", "7"}));
    const CtlRun run = bench.run({}, {"address"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.outText(), QString("address  7\n"));
    QCOMPARE(bench.frames("rx", 1), QStringList{"FA 03 00 00 00 01 91 81"});
    const CtlRun json = bench.run({"--format", "json"}, {"address"});
    QCOMPARE(json.outText(), QString("{\"address\":7}\n"));
}

void TestCtlConfig::addressSet()
{
    CtlBench bench;
    QVERIFY(bench.start());
    const CtlRun run = bench.run({"--format", "json"}, {"address", "set", "5"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.outText(),
             QString("{\"address\":5,\"answer\":\"board\",\"confirmed\":true,\"previous\":1,\"reported\":5}\n"));
    // One board at 1 (several there would all take the new address), nobody at 5 before the change (two
    // registers: at 250 one would be the address read every board answers), the change, then the read at 5.
    QCOMPARE(bench.frames("rx", 4), (QStringList{framed("01 03 00 00 00 02"), framed("05 03 00 00 00 02"),
                                                 "01 06 0B 00 00 05 4B ED", framed("05 03 00 00 00 02")}));
    // The board answers at 5 now, and no longer at 1.
    QCOMPARE(bench.run({"--station", "5"}, {"info"}).exitCode, 0);
    const CtlRun old = runCtl({"--port", bench.board().linePath(), "--timeout", "200", "info"});
    QCOMPARE(old.exitCode, 1);
    QVERIFY2(old.errText().contains("timeout"), old.err.constData());
}

void TestCtlConfig::addressOnABusOfSeveralBoards_data()
{
    QTest::addColumn<QByteArray>("bus"); // the bus file: station, rate, information per board
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errStarts"); // stderr begins so, the garbled bytes follow, then it ends so
    QTest::addColumn<QString>("errEnds");
    QTest::addColumn<QStringList>("frames");    // every request the boards heard, in order
    QTest::addColumn<QStringList>("answering"); // the stations each board answers at afterwards, in bus order

    const QByteArray twoStations = "1 9600 BOARD-A\n7 9600 BOARD-B\n";
    const QByteArray oneStation = "1 9600 BOARD-A\n1 9600 BOARD-B\n";
    for (const bool paced : {false, true}) {
        const char *const suffix = paced ? ", paced" : "";
        // Every board answers the address read whatever its station: their answers collide.
        QTest::addRow("address, two boards on the line%s", suffix)
            << twoStations << QStringList{"address"} << 1
            << "ht4730ctl: several boards answered the address read: their answers collided (crc on %1: the answer's "
               "CRC is wrong: "
            << "); every board answers it, whatever its station, so it is for a line with one board: use `ht4730ctl "
               "scan` to list the boards on this one\n"
            << QStringList{"FA 03 00 00 00 01 91 81"} << QStringList{"1", "7"};
        // Two boards at the station would both take the new address: nothing is sent but the look.
        QTest::addRow("address set 9, two boards at station 1%s", suffix)
            << oneStation << QStringList{"address", "set", "9"} << 1
            << "ht4730ctl: several boards answer at station 1: their answers collided (crc on %1: the answer's CRC is "
               "wrong: "
            << "); the change would give them all station 9, so nothing was changed: use `ht4730ctl scan` to list "
               "them, and change one with it alone on the line\n"
            << QStringList{framed("01 03 00 00 00 02")} << QStringList{"1", "1"};
        // Boards at stations of their own: the one at --station is changed, the other is left as it was.
        QTest::addRow("address set 9, two boards at stations of their own%s", suffix)
            << twoStations << QStringList{"address", "set", "9"} << 0 << QString() << QString()
            << QStringList{framed("01 03 00 00 00 02"), framed("09 03 00 00 00 02"), framed("01 06 0B 00 00 09"),
                           framed("09 03 00 00 00 02")}
            << QStringList{"9", "7"};
    }
}

void TestCtlConfig::addressOnABusOfSeveralBoards()
{
    QFETCH(QByteArray, bus);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, errStarts);
    QFETCH(QString, errEnds);
    QFETCH(QStringList, frames);
    QFETCH(QStringList, answering);
    const bool paced = QString(QTest::currentDataTag()).endsWith("paced");
    QTemporaryDir dir;
    QFile file(dir.filePath("bus"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bus) == bus.size());
    file.close();
    CtlBench bench;
    QVERIFY(bench.start(QStringList{"--bus", file.fileName()} + (paced ? QStringList{"--pace"} : QStringList{})));
    const CtlRun run = bench.run({"--format", "csv"}, command);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    if (exitCode != 0) {
        QCOMPARE(run.out, QByteArray());
        const QString start = errStarts.arg(bench.board().linePath());
        QVERIFY2(run.errText().startsWith(start) && run.errText().endsWith(errEnds), run.err.constData());
        // Between them only the bytes that came.
        const QString bytes = run.errText().mid(start.size(), run.errText().size() - start.size() - errEnds.size());
        QVERIFY2(QRegularExpression("^([0-9A-F]{2} )+[0-9A-F]{2}$").match(bytes).hasMatch(), qPrintable(bytes));
    } else {
        QCOMPARE(run.errText(), QString());
    }
    QCOMPARE(bench.frames("rx", static_cast<int>(frames.size())), frames);
    // Where each board answers now: its information at its station.
    const QStringList names{"BOARD-A", "BOARD-B"};
    for (int k = 0; k < 2; ++k) {
        if (answering.count(answering[k]) > 1)
            continue; // two at one station only collide
        const CtlRun info = bench.run({"--station", answering[k]}, {"info"});
        QVERIFY2(info.outText().contains(names[k]), qPrintable(info.outText() + info.errText()));
    }
}

void TestCtlConfig::addressWhereASlowerBoardAnswersAfter_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("request");        // what ht4730ctl asks first
    QTest::addColumn<QList<QByteArray>>("answers"); // the boards' answers, one after another
    QTest::addColumn<bool>("paced");                // each byte at 9600 baud's time, not all at once
    QTest::addColumn<QString>("err");

    const QByteArray boardAt1 = withCrc("01 03 02 00 01");
    const QByteArray boardAt7 = withCrc("07 03 02 00 07");
    const QByteArray values = withCrc("01 03 04 09 29 16 26");
    for (const bool paced : {false, true}) {
        const char *const suffix = paced ? ", paced" : "";
        QTest::addRow("address: a board at 7 answers after the one at 1%s", suffix)
            << QStringList{"address"} << bytesFromHex("FA 03 00 00 00 01 91 81")
            << QList<QByteArray>{boardAt1, boardAt7} << paced
            << "ht4730ctl: several boards answered the address read: another answer came after the first (" +
                   hexOf(boardAt7) +
                   "); every board answers it, whatever its station, so it is for a line with one board: use "
                   "`ht4730ctl scan` to list the boards on this one\n";
        // Both at station 1 would take the new address: nothing more is sent.
        QTest::addRow("address set 9: two boards at 1, one after the other%s", suffix)
            << QStringList{"address", "set", "9"} << withCrc("01 03 00 00 00 02") << QList<QByteArray>{values, values}
            << paced
            << "ht4730ctl: several boards answer at station 1: another answer came after the first (" + hexOf(values) +
                   "); the change would give them all station 9, so nothing was changed: use `ht4730ctl scan` to "
                   "list them, and change one with it alone on the line\n";
    }
}

// Two boards whose answers do not overlap: the second begins when the first has ended, as a board slower to
// answer does. Played on a pseudo-terminal, the test being both boards.
void TestCtlConfig::addressWhereASlowerBoardAnswersAfter()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, request);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, paced);
    QFETCH(QString, err);
    PtyPair line;
    QVERIFY(line.isOpen());
    QProcess ctl;
    ctl.start(HT4730_CTL_PATH, QStringList{"--port", line.slavePath(), "--timeout", "1000"} + command);
    QVERIFY(ctl.waitForStarted());
    QCOMPARE(line.read(int(request.size()), 10000), request);
    // At once, the second right behind the first; or paced, a character a millisecond (9600 baud) and the second
    // after the 3.5 characters' silence that ends a frame.
    if (!paced)
        QVERIFY(line.write(answers.join()));
    for (const QByteArray &answer : paced ? answers : QList<QByteArray>{}) {
        for (const char byte : answer) {
            QVERIFY(line.write(QByteArray(1, byte)));
            QTest::qWait(1);
        }
        QTest::qWait(4);
    }
    QVERIFY(ctl.waitForFinished(20000));
    QCOMPARE(ctl.exitCode(), 1);
    QCOMPARE(ctl.readAllStandardOutput(), QByteArray());
    QCOMPARE(QString::fromUtf8(ctl.readAllStandardError()), err);
    // Nothing was asked after the look.
    QCOMPARE(line.read(1, 200), QByteArray());
}

QTEST_GUILESS_MAIN(TestCtlConfig)
#include "tst_ctl_config.moc"
