// ht4730ctl log --stations: a whole bus logged on the service's schedule, one row per board per read, a dead
// board in the middle backed off and logged as its timeouts, never holding up the others.
#include "support/ctl_process.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Row {
    int station = 0;
    QString status;
    QString temperature;
};

QList<Row> rowsOf(const QString &out, const QString &format)
{
    QList<Row> rows;
    QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    if (format == "csv") {
        const QStringList header = lines.takeFirst().split(',');
        const qsizetype station = header.indexOf("station");
        const qsizetype status = header.indexOf("status");
        const qsizetype temperature = header.indexOf("temperature");
        for (const QString &line : lines) {
            const QStringList cells = line.split(',');
            rows.append({cells.value(station).toInt(), cells.value(status), cells.value(temperature)});
        }
    } else {
        for (const QString &line : lines) {
            const QJsonObject row = QJsonDocument::fromJson(line.toUtf8()).object();
            rows.append({row["station"].toInt(), row["status"].toString(),
                         row["temperature"].isDouble() ? QString::number(row["temperature"].toDouble(), 'f', 2) : ""});
        }
    }
    return rows;
}

} // namespace

class TestCtlLogStations : public QObject {
    Q_OBJECT

private slots:
    void aDeadBoardInTheMiddle_data();
    void aDeadBoardInTheMiddle();
    void badStationsAreRefused();
};

void TestCtlLogStations::aDeadBoardInTheMiddle_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("paced");
    QTest::newRow("csv") << "csv" << false;
    QTest::newRow("json lines") << "json" << false;
    QTest::newRow("csv, paced") << "csv" << true;
}

void TestCtlLogStations::aDeadBoardInTheMiddle()
{
    QFETCH(QString, format);
    QFETCH(bool, paced);
    QTemporaryDir dir;
    QFile bus(dir.filePath("bus.txt"));
    QVERIFY(bus.open(QIODevice::WriteOnly) && bus.write("1 9600\n3 9600\n") > 0);
    bus.close();
    CtlBench bench;
    QStringList boardArgs{"--bus", bus.fileName()};
    if (paced)
        boardArgs << "--pace";
    QVERIFY2(bench.start(boardArgs), qPrintable(bench.board().errors()));
    const CtlRun run = bench.run({"--format", format}, {"log", "--stations", "1-3", "--period", "100", "--count", "5"});
    QVERIFY(run.finished);
    // A board that never answered is a failure of the log, named in its summary.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errText().contains("never answered: station 2\n"), qPrintable(run.errText()));

    const QList<Row> rows = rowsOf(run.outText(), format);
    QMap<int, int> okRows;
    QMap<int, int> timeoutRows;
    for (const Row &row : rows) {
        if (row.status == "ok") {
            ++okRows[row.station];
            QVERIFY(!row.temperature.isEmpty());
        } else {
            QCOMPARE(row.status, QString("timeout"));
            QVERIFY(row.temperature.isEmpty()); // no value in a failed row
            ++timeoutRows[row.station];
        }
    }
    // Each board that answers has its five rows; the dead one its timeouts, down after the second.
    QCOMPARE(okRows.value(1), 5);
    QCOMPARE(okRows.value(3), 5);
    QCOMPARE(okRows.value(2), 0);
    QVERIFY2(timeoutRows.value(2) >= 2 && timeoutRows.value(2) <= 5, qPrintable(QString::number(timeoutRows.value(2))));
    QCOMPARE(timeoutRows.value(1) + timeoutRows.value(3), 0);
    // The first round in station order; never two reads of the dead board in a row.
    QCOMPARE(rows.value(0).station, 1);
    QCOMPARE(rows.value(1).station, 2);
    QCOMPARE(rows.value(2).station, 3);
    for (qsizetype i = 1; i < rows.size(); ++i)
        QVERIFY(!(rows[i].station == 2 && rows[i - 1].station == 2));

    // Every value logged is one that board answered, and every request was a read.
    QStringList answered;
    for (QString hex : bench.frames("tx", okRows.value(1) + okRows.value(3))) {
        const QByteArray frame = QByteArray::fromHex(hex.remove(' ').toLatin1());
        if (frame.size() == 25)
            answered << QStringLiteral("%1:%2")
                            .arg(int(std::uint8_t(frame[0])))
                            .arg(((std::uint8_t(frame[3]) << 8) | std::uint8_t(frame[4])) / 100.0, 0, 'f', 2);
    }
    for (const Row &row : rows)
        if (row.status == "ok")
            QVERIFY2(answered.contains(QStringLiteral("%1:%2").arg(row.station).arg(row.temperature)),
                     qPrintable(row.temperature));
    for (const QString &request : loggedFrames(bench.board().output(), "rx"))
        QVERIFY2(request.mid(3, 2) == "03", qPrintable(request));
}

void TestCtlLogStations::badStationsAreRefused()
{
    CtlBench bench;
    QVERIFY(bench.start());
    for (const QString &stations : QStringList{"0-3", "251", "3-1", "a"}) {
        const CtlRun run = bench.run({}, {"log", "--stations", stations, "--period", "100", "--count", "1"});
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.errText(), "ht4730ctl: --stations " + stations +
                                    ": stations from 1 to 250, such as 1-250 or 5,7,20-30 (see ht4730ctl --help)\n");
        QVERIFY(run.out.isEmpty());
    }
    QCOMPARE(loggedFrames(bench.board().output(), "rx"), QStringList());
}

QTEST_GUILESS_MAIN(TestCtlLogStations)
#include "tst_ctl_log_stations.moc"
