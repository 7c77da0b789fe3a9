// ht4730ctl log and plot: rows as promised, nothing lost or halved at SIGINT, and pictures of a log with a
// gap, checked by their elements and size rather than their pixels.
#include "support/ctl_process.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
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

// What an SVG of the plot holds: its view box, the points of each polyline by "stroke width" of the group
// around it, the dashed lines, the filled markers and the texts.
struct SvgContent {
    QString viewBox;
    QMap<QString, QList<int>> polylines;
    int dashed = 0;
    int markers = 0;
    QStringList texts;
};

SvgContent svgContent(const QString &path)
{
    SvgContent content;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return content;
    QXmlStreamReader xml(&file);
    QList<QXmlStreamAttributes> groups;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == u"g" && !groups.isEmpty())
            groups.removeLast();
        if (token != QXmlStreamReader::StartElement)
            continue;
        const auto attributes = xml.attributes();
        if (xml.name() == u"svg") {
            content.viewBox = attributes.value("viewBox").toString();
        } else if (xml.name() == u"g") {
            groups << attributes;
        } else if (xml.name() == u"polyline" && !groups.isEmpty()) {
            const auto &group = groups.last();
            if (group.hasAttribute("stroke-dasharray"))
                ++content.dashed;
            const QString key = group.value("stroke").toString() + " " + group.value("stroke-width").toString();
            content.polylines[key] << int(attributes.value("points").toString().trimmed().count(' ') + 1);
        } else if ((xml.name() == u"ellipse" || xml.name() == u"circle") && !groups.isEmpty()) {
            ++content.markers;
        } else if (xml.name() == u"text") {
            content.texts << xml.readElementText().trimmed();
        }
    }
    return content;
}

} // namespace

class TestCtlLog : public QObject {
    Q_OBJECT

private slots:
    void countedRows();
    void jsonRows();
    void interruptKeepsEveryRow();
    void reconnectWaitsForADeviceNotThereYet_data();
    void reconnectWaitsForADeviceNotThereYet();
    void aMissingDeviceEndsALogWithoutReconnect();
    void plotOfALogWithAGap();
    void plotOfACutAndAnAppendedLog_data();
    void plotOfACutAndAnAppendedLog();
    void plotOfALoggedBoard();
    void plotRefusesBadLogs_data();
    void plotRefusesBadLogs();
    void plotNamesAPathThatIsNoFile_data();
    void plotNamesAPathThatIsNoFile();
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
            QVERIFY(row.contains("humidity") && row.value("humidity").isNull());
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

void TestCtlLog::reconnectWaitsForADeviceNotThereYet_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<bool>("plugged"); // false: Ctrl-C comes before the device
    QTest::newRow("instant line") << QStringList{} << true;
    QTest::newRow("paced line") << QStringList{"--pace"} << true;
    QTest::newRow("Ctrl-C before the device appears") << QStringList{} << false;
}

// An unattended log started before its adapter is plugged in: it says what it waits for, and logs once the
// device is there. Stopped first, it has written nothing.
void TestCtlLog::reconnectWaitsForADeviceNotThereYet()
{
    QFETCH(QStringList, board);
    QFETCH(bool, plugged);
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyUSB0");
    const QString path = dir.filePath("board.csv");
    QProcess log;
    log.start(HT4730_CTL_PATH, {"--port", link, "--timeout", "1000", "log", "--period", "100", "--count", "5",
                                "--reconnect", "--output", path});
    QVERIFY(log.waitForStarted());
    const QByteArray waiting = "ht4730ctl: waiting for " + link.toUtf8() + " to appear (Ctrl-C stops)\n";
    QByteArray err = stderrUntil(log, waiting);
    QCOMPARE(err, waiting);
    QVERIFY(!QFile::exists(path));
    if (!plugged) {
        ::kill(static_cast<pid_t>(log.processId()), SIGINT);
        QVERIFY(log.waitForFinished(10000));
        QCOMPARE(log.exitStatus(), QProcess::NormalExit);
        QCOMPARE(log.exitCode(), 130);
        QCOMPARE(err + log.readAllStandardError(), waiting);
        QVERIFY(!QFile::exists(path));
        return;
    }
    SimProcess sim;
    QVERIFY2(sim.start(board + QStringList{"--temp", "23.45", "--hum", "56.7", "--link", link}),
             qPrintable(sim.errors()));
    QVERIFY(log.waitForFinished(60000));
    err += log.readAllStandardError();
    QCOMPARE(log.exitStatus(), QProcess::NormalExit);
    QVERIFY2(log.exitCode() == 0, err.constData());
    QCOMPARE(err.count("to appear"), 1);
    QVERIFY2(err.contains("reads 5, answered 5,"), err.constData());
    QStringList lines = linesOf(path);
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), 6);
    for (const QString &line : lines.mid(1)) {
        QCOMPARE(line.section(',', 2, 2), QString("ok"));
        QCOMPARE(line.section(',', 3, 4), QString("23.45,56.70"));
    }
}

// Without --reconnect a device that is not there is an error at once, and an older log stays as it was.
void TestCtlLog::aMissingDeviceEndsALogWithoutReconnect()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyUSB0");
    const QString path = dir.filePath("board.csv");
    QFile older(path);
    QVERIFY(older.open(QIODevice::WriteOnly) && older.write("older\n") == 6);
    older.close();
    const CtlRun run = runCtl({"--port", link, "log", "--period", "100", "--count", "5", "--output", path});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.errText(), "ht4730ctl: cannot open " + link + ": no such device (" + link + ")\n");
    QCOMPARE(linesOf(path), (QStringList{"older", ""}));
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
    const SvgContent content = svgContent(svg);
    QCOMPARE(content.viewBox, QString("0 0 800 400"));
    // Each series in two runs (three reads before the gap, two after it), drawn two pixels wide in its colour.
    QCOMPARE(content.polylines.value("#c0392b 2"), (QList<int>{3, 2}));
    QCOMPARE(content.polylines.value("#2471a3 2"), (QList<int>{3, 2}));
    // The limits lie far off the data (30 and 10 °C around 23 °C): marked at the edges, not drawn across.
    QCOMPARE(content.dashed, 4);
    for (const char *label :
         {"temp-high 30.00 (above the scale)", "temp-low 10.00 (below the scale)", "hum-high 70.00 (above the scale)",
          "hum-low 20.00 (below the scale)", "temperature (°C)", "humidity (%RH)", "time on 2026-01-01 (UTC+01:00)",
          "10:00:00", "10:00:06", "temperature and humidity: "})
        QVERIFY2(std::any_of(content.texts.begin(), content.texts.end(),
                             [&](const QString &t) { return t.startsWith(QString::fromUtf8(label)); }),
                 label);
    QVERIFY(content.texts.contains("temperature and humidity: " + logPath + ", from 2026-01-01 10:00:00 UTC+01:00"));
    // The temperature axis is scaled to the data: 23.10 to 23.70 fill it, its ticks lie within a degree.
    QVERIFY(content.texts.contains("23.0") || content.texts.contains("23.00"));
    QVERIFY(!content.texts.contains("30") && !content.texts.contains("30.0"));
}

void TestCtlLog::plotOfACutAndAnAppendedLog_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("reads");
    QTest::addColumn<QList<int>>("runs"); // the temperature polylines' points
    const QByteArray log(kLogWithGap);
    const QByteArray header = log.left(log.indexOf('\n') + 1);
    const QByteArray laterRun =
        "2026-01-01T11:00:00.000+01:00,0.000,ok,23.20,55.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
        "2026-01-01T11:00:01.000+01:00,1.000,ok,23.30,55.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n";
    QTest::newRow("the last row cut by a full disk")
        << log + "2026-01-01T10:00:08.000+01:00,8.000,ok,23.8"
        << "line 10: the last row was cut off (4 of 13 columns); it is left out" << 8 << QList<int>{3, 2};
    QTest::newRow("appended to with >>") << log + header + laterRun << "" << 10 << QList<int>{3, 2, 2};
    QTest::newRow("cut, then appended to")
        << log + "2026-01-01T10:00:08.000+01:00,8.0" + header + laterRun
        << "line 10: a row cut off before a new run; the row is left out" << 10 << QList<int>{3, 2, 2};
    QTest::newRow("a lone read between gaps")
        << header + log.mid(header.size(), log.indexOf("\n2026-01-01T10:00:01") + 1 - header.size()) +
               "2026-01-01T10:00:01.000+01:00,1.000,timeout,,,,,,,,,,\n"
               "2026-01-01T10:00:02.000+01:00,2.000,ok,23.30,56.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
               "2026-01-01T10:00:03.000+01:00,3.000,timeout,,,,,,,,,,\n"
        << "" << 4 << QList<int>{};
}

void TestCtlLog::plotOfACutAndAnAppendedLog()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    QFETCH(int, reads);
    QFETCH(QList<int>, runs);
    QTemporaryDir dir;
    const QString logPath = dir.filePath("board.csv");
    QVERIFY(writeFile(logPath, content));
    const QString svg = dir.filePath("board.svg");
    const CtlRun run = runCtl({"--format", "json", "plot", logPath, "--output", svg});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(QJsonDocument::fromJson(run.out).object().value("reads").toInt(), reads);
    QCOMPARE(run.errText(), warning.isEmpty() ? QString() : "ht4730ctl: warning: " + logPath + ": " + warning + "\n");
    const SvgContent picture = svgContent(svg);
    QCOMPARE(picture.polylines.value("#c0392b 2"), runs);
    // Lone reads are markers, one per series.
    QCOMPARE(picture.markers, runs.isEmpty() ? 4 : 0);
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

void TestCtlLog::plotNamesAPathThatIsNoFile_data()
{
    // The log and the picture by their names in a folder of the test's own: "log.csv" is a good log, "folder"
    // and "picture.svg" are folders, "missing.csv" and "gone/" do not exist.
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // with the folder's path for "DIR/"
    QTest::newRow("the log is a folder") << "folder"
                                         << "out.svg" << 2 << "DIR/folder is a folder, not a log";
    QTest::newRow("the log is a folder, with a slash") << "folder/"
                                                       << "out.svg" << 2 << "DIR/folder/ is a folder, not a log";
    QTest::newRow("no such log") << "missing.csv"
                                 << "out.svg" << 2 << "DIR/missing.csv: no such file";
    QTest::newRow("no such log, no picture named") << "missing.csv"
                                                   << "" << 2 << "DIR/missing.csv: no such file";
    QTest::newRow("the log in no folder") << "gone/board.csv"
                                          << "out.svg" << 2 << "DIR/gone/board.csv: no such file";
    QTest::newRow("the picture is a folder") << "log.csv"
                                             << "picture.svg" << 2 << "DIR/picture.svg is a folder, not a picture";
    QTest::newRow("the picture in no folder")
        << "log.csv"
        << "gone/out.svg" << 1 << "cannot write DIR/gone/out.svg: No such file or directory";
}

void TestCtlLog::plotNamesAPathThatIsNoFile()
{
    QFETCH(QString, log);
    QFETCH(QString, picture);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("log.csv"), kLogWithGap));
    QVERIFY(QDir(dir.path()).mkdir("folder") && QDir(dir.path()).mkdir("picture.svg"));
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QStringList arguments{"plot", dir.filePath(log)};
    if (!picture.isEmpty())
        arguments << "--output" << dir.filePath(picture);
    const CtlRun run = runCtl(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.errText(), "ht4730ctl: " + QString(message).replace("DIR", dir.path()) + "\n");
    QCOMPARE(run.out, QByteArray());
    // Nothing was written: no picture, nothing beside one, the folders as they were.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QCOMPARE(QDir(dir.filePath("picture.svg")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TestCtlLog)
#include "tst_ctl_log.moc"
