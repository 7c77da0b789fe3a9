// ht4730ctl log and plot: rows as promised, nothing lost or halved at SIGINT, and pictures of a log with a
// gap, checked by their elements and size rather than their pixels.
#include "support/ctl_process.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <csignal>

namespace {

constexpr int kColumns = 13;

QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n');
}

// Three good reads, three failed ones, two good ones: the failed reads must leave a gap.
const char *const kLogWithGap =
    "time,elapsed,status,temperature,humidity,alarm,temp-cal,hum-cal,temp-high,temp-low,hum-high,hum-low,baud\n"
    "2026-01-01T10:00:00.000+01:00,0.000,ok,23.10,55.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
    "2026-01-01T10:00:01.000+01:00,1.000,ok,23.20,55.50,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
    "2026-01-01T10:00:02.000+01:00,2.000,ok,23.30,56.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
    "2026-01-01T10:00:03.000+01:00,3.000,timeout,,,,,,,,,,\n"
    "2026-01-01T10:00:04.000+01:00,4.000,crc,,,,,,,,,,\n"
    "2026-01-01T10:00:05.000+01:00,5.000,timeout,,,,,,,,,,\n"
    "2026-01-01T10:00:06.000+01:00,6.000,ok,23.60,57.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
    "2026-01-01T10:00:07.000+01:00,7.000,ok,23.70,57.50,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n";

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestCtlLog : public QObject {
    Q_OBJECT

private slots:
    void countedRows();
    void jsonRows();
    void interruptKeepsEveryRow();
    void plotOfALogWithAGap();
    void plotOfALoggedBoard();
    void plotRefusesBadLogs_data();
    void plotRefusesBadLogs();
};

void TestCtlLog::countedRows()
{
    QTemporaryDir dir;
    CtlBench bench;
    QVERIFY(bench.start({"--temp", "21.5"}));
    const QString path = dir.filePath("board.csv");
    const CtlRun run = bench.run({}, {"log", "--period", "50", "--count", "6", "--output", path});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.errText().contains("reads 6, answered 6, timeouts 0, CRC errors 0"), run.err.constData());
    QVERIFY2(run.errText().contains("temperature min 21.50 mean 21.50 max 21.50 °C"), run.err.constData());

    const QStringList lines = linesOf(path);
    QCOMPARE(lines.size(), 8); // header, six rows, the empty text after the last line break
    QCOMPARE(lines.first(), QString("time,elapsed,status,temperature,humidity,alarm,temp-cal,hum-cal,temp-high,"
                                    "temp-low,hum-high,hum-low,baud"));
    QCOMPARE(lines.last(), QString());
    QDateTime previousTime;
    double previousElapsed = -1;
    for (int i = 1; i <= 6; ++i) {
        const QStringList cells = lines[i].split(',');
        QCOMPARE(cells.size(), kColumns);
        const QDateTime time = QDateTime::fromString(cells[0], Qt::ISODateWithMs);
        QVERIFY2(time.isValid(), qPrintable(cells[0]));
        QVERIFY(cells[0].contains('.')); // milliseconds
        if (previousTime.isValid())
            QVERIFY(time > previousTime);
        const double elapsed = cells[1].toDouble();
        QVERIFY(elapsed > previousElapsed);
        previousTime = time;
        previousElapsed = elapsed;
        QCOMPARE(cells[2], QString("ok"));
        QCOMPARE(cells[3], QString("21.50"));
    }
    // The period holds from start to start: five periods of 50 ms at least between the first and the last.
    QVERIFY(previousElapsed >= 0.25);
}

void TestCtlLog::jsonRows()
{
    CtlBench bench;
    QVERIFY(bench.start({"--drop", "0.5", "--hum", "40"}));
    const CtlRun run = runCtl({"--port", bench.board().linePath(), "--timeout", "300", "--format", "json", "log",
                               "--period", "0", "--count", "12"});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.outText().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 12);
    int answered = 0;
    for (const QString &line : lines) {
        QJsonParseError error;
        const QJsonObject row = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QString status = row.value("status").toString();
        if (status == "ok") {
            ++answered;
            QCOMPARE(row.value("humidity").toDouble(), 40.0);
        } else {
            QCOMPARE(status, QString("timeout"));
            QVERIFY(!row.contains("humidity"));
        }
    }
    // Half the answers are dropped over a hundred, so these twelve have both kinds.
    QVERIFY(answered > 0 && answered < 12);
}

void TestCtlLog::interruptKeepsEveryRow()
{
    QTemporaryDir dir;
    CtlBench bench;
    QVERIFY(bench.start());
    const QString path = dir.filePath("interrupted.csv");
    QProcess log;
    log.start(HT4730_CTL_PATH,
              {"--port", bench.board().linePath(), "--timeout", "3000", "log", "--period", "50", "--output", path});
    QVERIFY(log.waitForStarted());
    const QDeadlineTimer deadline(20000);
    while (linesOf(path).size() < 8 && !deadline.hasExpired())
        QTest::qWait(20);
    QVERIFY(linesOf(path).size() >= 8);
    ::kill(static_cast<pid_t>(log.processId()), SIGINT);
    QVERIFY(log.waitForFinished(10000));
    QCOMPARE(log.exitStatus(), QProcess::NormalExit);
    QCOMPARE(log.exitCode(), 0);

    QStringList lines = linesOf(path);
    QCOMPARE(lines.takeLast(), QString()); // the file ends with a whole line
    for (const QString &line : lines)
        QCOMPARE(line.split(',').size(), kColumns);
    const QString summary = QString::fromUtf8(log.readAllStandardError());
    QVERIFY2(summary.contains(QString("reads %1, answered %1,").arg(lines.size() - 1)), qPrintable(summary));
}

void TestCtlLog::plotOfALogWithAGap()
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath("gap.csv");
    QVERIFY(writeFile(logPath, kLogWithGap));

    const QString png = dir.filePath("gap.png");
    const CtlRun drawn = runCtl({"--format", "json", "plot", logPath, "--output", png, "--size", "640x320"});
    QVERIFY2(drawn.exitCode == 0, drawn.err.constData());
    QCOMPARE(drawn.errText(), QString());
    const QJsonObject summary = QJsonDocument::fromJson(drawn.out).object();
    QCOMPARE(summary.value("reads").toInt(), 8);
    QCOMPARE(summary.value("failed").toInt(), 3);
    const QImage image(png);
    QCOMPARE(image.size(), QSize(640, 320));

    const QString svg = dir.filePath("gap.svg");
    QCOMPARE(runCtl({"plot", logPath, "--output", svg, "--size", "800x400"}).exitCode, 0);
    QFile file(svg);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QMap<QString, int> polylines;
    QMap<QString, QString> dashedLimits;
    QStringList labels;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto attributes = xml.attributes();
        const QString role = attributes.value("class").toString();
        if (xml.name() == u"svg") {
            QCOMPARE(attributes.value("width").toString(), QString("800"));
            QCOMPARE(attributes.value("height").toString(), QString("400"));
        } else if (xml.name() == u"polyline") {
            ++polylines[role];
            QCOMPARE(attributes.value("points").toString().count(' ') + 1, polylines[role] == 1 ? 3 : 2);
        } else if (xml.name() == u"line" && role.startsWith("limit ")) {
            dashedLimits[role.mid(6)] = attributes.value("stroke-dasharray").toString();
        } else if (xml.name() == u"text" && role.startsWith("label")) {
            labels << xml.readElementText();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // Each series in two runs: three reads before the gap, two after it.
    QCOMPARE(polylines.value("temperature"), 2);
    QCOMPARE(polylines.value("humidity"), 2);
    QCOMPARE(dashedLimits.keys(), (QStringList{"hum-high", "hum-low", "temp-high", "temp-low"}));
    for (const QString &dashes : dashedLimits)
        QVERIFY(!dashes.isEmpty());
    QVERIFY(labels.contains("temperature (°C)"));
    QVERIFY(labels.contains("humidity (%RH)"));
}

void TestCtlLog::plotOfALoggedBoard()
{
    QTemporaryDir dir;
    CtlBench bench;
    QVERIFY(bench.start({"--drop", "0.2"}));
    const QString logPath = dir.filePath("board.csv");
    QCOMPARE(runCtl({"--port", bench.board().linePath(), "--timeout", "300", "log", "--period", "0", "--count", "15",
                     "--output", logPath})
                 .exitCode,
             0);
    const CtlRun drawn = runCtl({"plot", logPath});
    QVERIFY2(drawn.exitCode == 0, drawn.err.constData());
    QCOMPARE(QImage(dir.filePath("board.png")).size(), QSize(1200, 600));
}

void TestCtlLog::plotRefusesBadLogs_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    const QByteArray header = QByteArray(kLogWithGap).left(QByteArray(kLogWithGap).indexOf('\n') + 1);
    QTest::newRow("empty file") << QByteArray() << "the log is empty";
    QTest::newRow("header only") << header << "the log holds no reads";
    QTest::newRow("no header") << QByteArray("1,2,3\n") << "line 1: not a log header";
    QTest::newRow("short row") << header + "2026-01-01T10:00:00.000,0.000,ok,23.10\n"
                               << "line 2: 4 columns";
    QTest::newRow("elapsed not a number")
        << header + "2026-01-01T10:00:00.000,soon,ok,23.10,55.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
        << "line 2: the elapsed time 'soon'";
    QTest::newRow("ok without a value") << header + "2026-01-01T10:00:00.000,0.000,ok,,,,,,,,,,\n"
                                        << "line 2: a read marked ok";
    QTest::newRow("only failed reads") << header + "2026-01-01T10:00:00.000,0.000,timeout,,,,,,,,,,\n"
                                       << "no successful read";
}

void TestCtlLog::plotRefusesBadLogs()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString logPath = dir.filePath("bad.csv");
    QVERIFY(writeFile(logPath, content));
    const CtlRun run = runCtl({"plot", logPath, "--output", dir.filePath("bad.svg")});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errText().contains(message), run.err.constData());
    QVERIFY(!QFile::exists(dir.filePath("bad.svg")));
}

QTEST_GUILESS_MAIN(TestCtlLog)
#include "tst_ctl_log.moc"
