// ht4730ctl against a faulty virtual board: every fault gives its named error and exit 1 with nothing on
// stdout, and with retries a lossy line still yields every read, each with the board's true values.
#include "support/ctl_process.h"

#include <QTemporaryDir>
#include <QtTest>

class TestCtlFaults : public QObject {
    Q_OBJECT

private slots:
    void namedErrors_data();
    void namedErrors();
    void retriesRecover_data();
    void retriesRecover();
    void unpluggedLineEndsTheLog();
    void reconnectBridgesAnUnplug_data();
    void reconnectBridgesAnUnplug();
    void defaultTimeoutEndsAMissingAnswer();
    void pacedLine_data();
    void pacedLine();
};

void TestCtlFaults::namedErrors_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("error");
    const QList<QStringList> commands = {
        {"read"}, {"info"}, {"get", "humidity"}, {"set", "temp-high", "50"}, {"address"}};
    // The kind of failure, the line's name (%1) after it, then what happened.
    const QList<std::pair<QString, QString>> faults = {{"--drop", "timeout on %1: no answer within"},
                                                       {"--late", "timeout on %1: no answer within"},
                                                       {"--corrupt", "crc on %1: the answer's CRC is wrong"},
                                                       {"--garbage", "crc on %1: the answer's CRC is wrong"},
                                                       {"--truncate", "short on %1: the answer stopped after"}};
    for (const auto &[fault, error] : faults) {
        for (const QStringList &command : commands)
            QTest::newRow(qPrintable(fault + " " + command.join(' '))) << fault << command << error;
    }
}

void TestCtlFaults::namedErrors()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, command);
    QFETCH(QString, error);
    CtlBench bench;
    QVERIFY(bench.start({fault, "1"}));
    // A short timeout where the answer is meant to stay away; a patient one where it comes, damaged.
    const bool silent = fault == "--drop" || fault == "--late";
    const CtlRun run =
        runCtl(QStringList{"--port", bench.board().linePath(), "--timeout", silent ? "300" : "3000"} + command);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.errText().contains(error.arg(bench.board().linePath())), run.err.constData());
}

void TestCtlFaults::retriesRecover_data()
{
    QTest::addColumn<QString>("fault");
    for (const char *fault : {"--drop", "--late", "--corrupt", "--garbage", "--truncate"})
        QTest::newRow(fault) << fault;
}

void TestCtlFaults::retriesRecover()
{
    QFETCH(QString, fault);
    CtlBench bench;
    QVERIFY(bench.start({fault, "0.1", "--temp", "23.45", "--hum", "56.7"}));
    const int reads = 40;
    const CtlRun run = runCtl({"--port", bench.board().linePath(), "--timeout", "400", "--retries", "3", "log",
                               "--period", "0", "--count", QString::number(reads)});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QStringList rows = run.outText().split('\n', Qt::SkipEmptyParts).mid(1);
    QCOMPARE(rows.size(), reads);
    for (const QString &row : rows) {
        const QStringList cells = row.split(',');
        QCOMPARE(cells.value(2), QString("ok"));
        QCOMPARE(cells.value(3), QString("23.45"));
        QCOMPARE(cells.value(4), QString("56.70"));
        QCOMPARE(cells.value(12), QString("9600"));
    }
    QVERIFY2(run.errText().contains(QString("reads %1, answered %1,").arg(reads)), run.err.constData());
    // The board did see the faults: more requests than reads.
    QVERIFY(bench.frames("rx", reads + 1).size() > reads);
}

void TestCtlFaults::unpluggedLineEndsTheLog()
{
    CtlBench bench;
    QVERIFY(bench.start({"--unplug-after", "0.5", "--replug-after", "60"}));
    const CtlRun run = runCtl({"--port", bench.board().linePath(), "--timeout", "400", "log", "--period", "50"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errText().contains("ht4730ctl: the serial device went away: " + bench.board().linePath() +
                                    " (--reconnect waits for it to come back)\n"),
             run.err.constData());
    const QStringList rows = run.outText().split('\n', Qt::SkipEmptyParts);
    QVERIFY(rows.size() >= 2);
    QVERIFY2(rows.last().contains(",port,"), qPrintable(rows.last()));
}

void TestCtlFaults::reconnectBridgesAnUnplug_data()
{
    QTest::addColumn<QStringList>("line");
    QTest::newRow("instant line") << QStringList{};
    QTest::newRow("paced line") << QStringList{"--pace"};
}

// Unattended logging: the adapter is pulled for a second and comes back under the same name. The log marks the
// gap with one port row and goes on reading.
void TestCtlFaults::reconnectBridgesAnUnplug()
{
    QFETCH(QStringList, line);
    // The adapter's name stays (as a udev link does) while the pseudo-terminal behind it is a new one after each
    // replug: the old one's number may meanwhile serve another board.
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyUSB0");
    CtlBench bench;
    QVERIFY(bench.start(line + QStringList{"--link", link, "--unplug-after", "2", "--replug-after", "1"}));
    const CtlRun run =
        runCtl({"--port", link, "--timeout", "400", "log", "--period", "100", "--count", "35", "--reconnect"});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.errText().contains("reads 35,"), run.err.constData());
    QStringList statuses;
    const QStringList rows = run.outText().split('\n', Qt::SkipEmptyParts);
    for (const QString &row : rows.mid(1))
        statuses << row.section(',', 2, 2);
    QCOMPARE(statuses.size(), 35);
    const qsizetype gap = statuses.indexOf("port");
    QVERIFY2(gap > 0, qPrintable(statuses.join(' ')));
    QVERIFY2(statuses.mid(gap + 1).contains("ok"), qPrintable(statuses.join(' ')));
    for (qsizetype i = 0; i < statuses.size(); ++i) {
        QVERIFY2(statuses[i] == "ok" || statuses[i] == "port", qPrintable(statuses.join(' ')));
        // One row per gap: the reads after the line came back answer.
        if (i > 0 && statuses[i] == "port")
            QVERIFY2(statuses[i - 1] == "ok", qPrintable(statuses.join(' ')));
    }
    // Each gap is said once on stderr, so that a log of the run shows why the rows paused.
    QCOMPARE(run.errText().count("ht4730ctl: the line went away (" + link +
                                 "); waiting for it to come back (Ctrl-C stops)\n"),
             statuses.count("port"));
}

void TestCtlFaults::defaultTimeoutEndsAMissingAnswer()
{
    CtlBench bench;
    QVERIFY(bench.start({"--drop", "1"}));
    // 33 characters at 9600 baud (35 ms) and the turnaround margin; 24 for the information (25 ms).
    const CtlRun run = runCtl({"--port", bench.board().linePath(), "read"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.errText(), "ht4730ctl: timeout on " + bench.board().linePath() +
                                ": no answer within 285 ms; run `ht4730ctl doctor` to find out why\n");
    const CtlRun slow = runCtl({"--port", bench.board().linePath(), "--retries", "2", "info"});
    QVERIFY2(
        slow.errText().contains("timeout on " + bench.board().linePath() + ": no answer within 275 ms (3 attempts)"),
        slow.err.constData());
    // COMn is named as the technician gave it, with the device it stands for.
    QProcessEnvironment environment;
    environment.insert("HT4730_COM3", bench.board().linePath());
    const CtlRun named = runCtl({"--port", "COM3", "read"}, environment);
    QCOMPARE(named.errText(), "ht4730ctl: timeout on COM3 (" + bench.board().linePath() +
                                  "): no answer within 285 ms; run `ht4730ctl doctor` to find out why\n");
}

void TestCtlFaults::pacedLine_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("seen");
    QTest::newRow("whole answers") << QStringList{} << 0 << "1,23.45,56.70,";
    QTest::newRow("answers cut short") << QStringList{"--truncate", "1"} << 1
                                       << "short on %1: the answer stopped after";
    QTest::newRow("exceptions") << QStringList{"--refuse-writes", "1"} << 1 << "exception 4: server device failure";
}

// At 9600 baud with the bytes taking their time, as on a real line: the answer is waited for in pieces and
// asleep, and still ends at its length, at the exception's five bytes, or when it stops.
void TestCtlFaults::pacedLine()
{
    QFETCH(QStringList, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, seen);
    CtlBench bench;
    QVERIFY(bench.start(QStringList{"--pace", "--temp", "23.45", "--hum", "56.7"} + fault));
    const QStringList command =
        fault.contains("--refuse-writes") ? QStringList{"set", "temp-high", "50"} : QStringList{"read"};
    const CtlRun run = bench.run({"--format", "csv"}, command);
    QCOMPARE(run.exitCode, exitCode);
    if (seen.contains("%1"))
        seen = seen.arg(bench.board().linePath());
    QVERIFY2((run.outText() + run.errText()).contains(seen), run.err.constData());
}

QTEST_GUILESS_MAIN(TestCtlFaults)
#include "tst_ctl_faults.moc"
