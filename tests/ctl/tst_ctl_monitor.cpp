// ht4730ctl monitor: what it makes of a line it only listens to, scripted byte for byte on a pseudo-terminal,
// and of the virtual board's copy of its line while `log` polls the board.
#include "support/ctl_process.h"
#include "support/frames.h"
#include "support/pty_pair.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>

namespace {

constexpr int kWaitMs = 20000;

// The monitor as a child process; its JSON lines are collected as they come.
class Monitor {
public:
    bool start(const QString &port, const QStringList &options = {}, const QString &zone = {})
    {
        if (!zone.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("TZ", zone);
            m_process.setProcessEnvironment(environment);
        }
        m_process.start(HT4730_CTL_PATH, QStringList{"--port", port, "--format", "json", "monitor"} + options);
        // It says where it listens once the port is open: from then on nothing on the line escapes it.
        QDeadlineTimer deadline(kWaitMs);
        while (!m_err.contains("listening on") && !deadline.hasExpired()) {
            if (!m_process.waitForReadyRead(100) && m_process.state() == QProcess::NotRunning)
                break;
            m_err += m_process.readAllStandardError();
            m_out += m_process.readAllStandardOutput();
        }
        return m_err.contains("listening on");
    }
    // Waits until that many exchanges have been printed.
    QList<QJsonObject> exchanges(int count)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (lines().size() < count && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
            collect(100);
        collect(0);
        return lines();
    }
    // A signal (Ctrl-C's by default), or its own end with 0: the exit code and what it said on stderr.
    int finish(int signalNumber = SIGINT)
    {
        if (signalNumber != 0 && m_process.state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(m_process.processId()), signalNumber);
        if (!m_process.waitForFinished(kWaitMs)) {
            m_process.kill();
            m_process.waitForFinished();
            return -1;
        }
        collect(0);
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QString errors() const { return QString::fromUtf8(m_err); }
    QByteArray output() const { return m_out; }

private:
    void collect(int waitMs)
    {
        m_process.waitForReadyRead(waitMs);
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
    }
    QList<QJsonObject> lines() const
    {
        QList<QJsonObject> objects;
        for (const QByteArray &line : m_out.split('\n'))
            if (!line.isEmpty())
                objects << QJsonDocument::fromJson(line).object();
        return objects;
    }
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

QStringList flagsOf(const QJsonObject &exchange)
{
    QStringList flags;
    for (const auto &flag : exchange.value("flags").toArray())
        flags << flag.toString();
    return flags;
}

// "request -> answer [flags]" for comparing with what was written on the line.
QString summaryOf(const QJsonObject &exchange)
{
    const auto text = [](const QJsonValue &v) { return v.isNull() ? QStringLiteral("-") : v.toString(); };
    QString line = text(exchange.value("request")) + " -> " + text(exchange.value("answer"));
    const QStringList flags = flagsOf(exchange);
    if (!flags.isEmpty())
        line += " [" + flags.join(' ') + "]";
    return line;
}

const QByteArray kRead = withCrc("01 03 00 00 00 0A");
const QByteArray kAnswer = registersReply({2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600});
const QString kDecoded = "temperature 23.45 °C, humidity 56.70 %RH, alarm 0.00, temp-cal 0.00 °C, hum-cal 0.00 %RH, "
                         "temp-high 90.00 °C, temp-low 0.00 °C, hum-high 90.00 %RH, hum-low 0.00 %RH, baud 9600 baud";

} // namespace

class TestCtlMonitor : public QObject {
    Q_OBJECT

private slots:
    void scriptedLine();
    void timesCarryTheirOffset_data();
    void timesCarryTheirOffset();
    void endsOnASignalWithItsSummary_data();
    void endsOnASignalWithItsSummary();
    void besideARunningLog_data();
    void besideARunningLog();
    void badUsage_data();
    void badUsage();
    void refusesAGatewayWithoutTakingItsConnection();
};

void TestCtlMonitor::scriptedLine()
{
    PtyPair line;
    QVERIFY(line.isOpen());
    Monitor monitor;
    QVERIFY2(monitor.start(line.slavePath()), qPrintable(monitor.errors()));

    QByteArray badAnswer = kAnswer;
    badAnswer[24] = static_cast<char>(badAnswer.at(24) ^ 0x01);
    // Each step goes out once the last has been printed, so the silences between steps are long. Within a
    // step the frames follow each other without a gap: only their announced lengths tell them apart.
    const QList<QPair<QByteArray, QString>> steps = {
        {kRead + kAnswer, "read 0..9 -> " + kDecoded},
        {kRead + badAnswer, "read 0..9 -> " + hexOf(badAnswer) + " [bad-crc]"},
        {kAnswer, "- -> " + hexOf(kAnswer) + " [no-request]"},
        {withCrc("01 06 0A 04 0D DE") + withCrc("01 06 0A 04 0D DE"), "write temp-high 35.50 °C -> echo"},
        {withCrc("01 03 0B 00 00 01") + withCrc("01 83 02"), "read 2816..2816 -> exception 2: illegal data address"},
        {withCrc("01 26 00 00 00 05") + withCrc("01 26 0B 48 54 34 37 33 30 4B 2D 56 32 31"), "info -> HT4730K-V21"},
        {withCrc("07 03 00 00 00 0A"), "read 0..9 -> - [no-answer]"},
        {kRead + kAnswer + kAnswer, "read 0..9 -> " + kDecoded + " [two-answers]"},
        // Another master's functions, framed by their lengths and named: mbpoll -u asks for the server id.
        {withCrc("03 11") + withCrc("03 11 03 01 FF 41"),
         "function 17 (report server id) -> not decoded: " + hexOf(withCrc("03 11 03 01 FF 41"))},
        {withCrc("03 04 00 00 00 01") + withCrc("03 04 02 00 2A"),
         "function 4 (read input registers) -> not decoded: " + hexOf(withCrc("03 04 02 00 2A"))},
    };
    for (int i = 0; i < steps.size(); ++i) {
        QVERIFY(line.write(steps[i].first));
        const QList<QJsonObject> seen = monitor.exchanges(i + 1);
        QCOMPARE(seen.size(), i + 1);
        QCOMPARE(summaryOf(seen[i]), steps[i].second);
    }
    QCOMPARE(monitor.finish(), 0);
    const QString summary = monitor.errors();
    QVERIFY2(summary.contains("station 1: exchanges 7, errors 4, turnaround p50 "), qPrintable(summary));
    QVERIFY2(summary.contains("station 7: exchanges 1, errors 1"), qPrintable(summary));
    QVERIFY2(summary.contains("station 3: exchanges 2, errors 0"), qPrintable(summary));
}

// Each exchange's time is the local time with milliseconds and the offset from UTC, as the log's rows say it,
// and it is the moment the exchange was on the line.
void TestCtlMonitor::timesCarryTheirOffset_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("offset");
    QTest::newRow("UTC") << "UTC"
                         << "Z";
    QTest::newRow("east of UTC") << "Asia/Shanghai"
                                 << "+08:00";
    QTest::newRow("west of UTC") << "America/Caracas"
                                 << "-04:00";
}

void TestCtlMonitor::timesCarryTheirOffset()
{
    QFETCH(QString, zone);
    QFETCH(QString, offset);
    PtyPair line;
    QVERIFY(line.isOpen());
    Monitor monitor;
    QVERIFY2(monitor.start(line.slavePath(), {}, zone), qPrintable(monitor.errors()));
    // The monitor dates an exchange by its first byte, reckoned back by the wire time at the baud of what came
    // at once (here 33 bytes at 9600 baud, 34 ms): a pseudo-terminal hands them over together.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-100);
    QVERIFY(line.write(kRead + kAnswer));
    const QList<QJsonObject> seen = monitor.exchanges(1);
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    QCOMPARE(seen.size(), 1);
    const QString time = seen[0].value("time").toString();
    static const QRegularExpression format(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)");
    QVERIFY2(format.match(time).hasMatch(), qPrintable(time));
    QVERIFY2(time.endsWith(offset), qPrintable(time));
    const QDateTime when = QDateTime::fromString(time, Qt::ISODateWithMs);
    QVERIFY2(when.isValid() && when >= before && when <= after,
             qPrintable(time + " not between " + before.toString(Qt::ISODateWithMs) + " and " +
                        after.toString(Qt::ISODateWithMs)));
    QCOMPARE(monitor.finish(), 0);
}

void TestCtlMonitor::endsOnASignalWithItsSummary_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("termination") << int(SIGTERM);
    // A dropped SSH session: the summary still comes, as for Ctrl-C.
    QTest::newRow("hang-up") << int(SIGHUP);
}

void TestCtlMonitor::endsOnASignalWithItsSummary()
{
    QFETCH(int, signalNumber);
    PtyPair line;
    QVERIFY(line.isOpen());
    Monitor monitor;
    QVERIFY2(monitor.start(line.slavePath()), qPrintable(monitor.errors()));
    QVERIFY(line.write(kRead + kAnswer));
    QCOMPARE(monitor.exchanges(1).size(), 1);
    QCOMPARE(monitor.finish(signalNumber), 0);
    QVERIFY2(monitor.errors().contains("station 1: exchanges 1, errors 0"), qPrintable(monitor.errors()));
}

void TestCtlMonitor::besideARunningLog_data()
{
    QTest::addColumn<QStringList>("boardOptions");
    QTest::newRow("instant line") << QStringList{};
    QTest::newRow("paced line") << QStringList{"--pace"};
    QTest::newRow("paced line at 19200") << QStringList{"--pace", "--baud", "19200"};
    QTest::newRow("paced line, answers dropped") << QStringList{"--pace", "--drop", "0.2"};
}

void TestCtlMonitor::besideARunningLog()
{
    QFETCH(QStringList, boardOptions);
    const int reads = 20;
    const QString baud = boardOptions.contains("19200") ? "19200" : "9600";
    QTemporaryDir dir;
    const QString monitorLink = dir.filePath("monitor");
    SimProcess board;
    QVERIFY(board.start(QStringList{"--monitor-link", monitorLink, "--temp", "23.45", "--hum", "56.7"} + boardOptions));
    Monitor monitor;
    QVERIFY2(monitor.start(monitorLink, {"--baud", baud}), qPrintable(monitor.errors()));

    // A generous timeout, beyond the monitor's own wait for an answer: on a loaded machine an answer late for a
    // short one would be a timeout to the log and an answer to the monitor.
    const CtlRun log = runCtl({"--port", board.linePath(), "--baud", baud, "--timeout", "3000", "log", "--period", "0",
                               "--count", QString::number(reads)});
    QVERIFY2(log.finished, log.err.constData());
    const QStringList rows = log.outText().split('\n', Qt::SkipEmptyParts).mid(1);
    QCOMPARE(rows.size(), reads);

    // After a read that went unanswered, the next one is preceded by a short read that takes a late answer
    // off the line: the monitor sees those exchanges too.
    const auto isFullRead = [](const QJsonObject &exchange) {
        return exchange.value("request-bytes").toString() == hexOf(kRead);
    };
    QList<QJsonObject> seen = monitor.exchanges(reads);
    for (qsizetype full = std::count_if(seen.begin(), seen.end(), isFullRead); full < reads;) {
        const qsizetype before = seen.size();
        seen = monitor.exchanges(static_cast<int>(before + reads - full));
        full = std::count_if(seen.begin(), seen.end(), isFullRead);
        if (seen.size() == before)
            break;
    }
    QCOMPARE(monitor.finish(), 0);
    // What it printed as Ctrl-C ended it counts as well: every line it printed is checked.
    seen = monitor.exchanges(0);
    const QString everything = QString::fromUtf8(monitor.output()) + monitor.errors();
    QList<QJsonObject> fullReads;
    int errors = 0;
    for (const QJsonObject &exchange : seen) {
        errors += flagsOf(exchange).isEmpty() ? 0 : 1;
        if (isFullRead(exchange))
            fullReads << exchange;
        else
            QVERIFY2(exchange.value("request").toString().startsWith("read 0.."), qPrintable(everything));
    }
    QVERIFY2(fullReads.size() == reads, qPrintable(everything));
    int dropped = 0;
    for (int i = 0; i < reads; ++i) {
        const QStringList cells = rows[i].split(',');
        const QJsonObject &exchange = fullReads[i];
        QCOMPARE(exchange.value("request").toString(), QString("read 0..9"));
        QCOMPARE(exchange.value("station").toInt(), 1);
        if (cells[2] == "ok") {
            QCOMPARE(flagsOf(exchange), QStringList());
            QVERIFY2(exchange.value("answer").toString().startsWith("temperature " + cells[3] + " °C, humidity " +
                                                                    cells[4] + " %RH"),
                     qPrintable(summaryOf(exchange)));
            // The board answers after 3.5 characters of silence, not before.
            QVERIFY(exchange.value("turnaround-ms").toDouble() >= 0.0);
        } else {
            QCOMPARE(cells[2], QString("timeout"));
            QCOMPARE(flagsOf(exchange), QStringList{"no-answer"});
            ++dropped;
        }
    }
    QCOMPARE(dropped > 0, boardOptions.contains("--drop"));
    QVERIFY2(monitor.errors().contains(QString("station 1: exchanges %1, errors %2").arg(seen.size()).arg(errors)),
             qPrintable(everything));
}

void TestCtlMonitor::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("a rate no line runs at") << QStringList{"monitor", "--baud", "1234"} << 2 << "monitor --baud takes";
    QTest::newRow("csv") << QStringList{"--format", "csv", "monitor"} << 2 << "text or json";
    QTest::newRow("a stray argument") << QStringList{"monitor", "now"} << 2 << "monitor takes only";
    QTest::newRow("no count") << QStringList{"monitor", "--count", "0"} << 2 << "--count takes";
    QTest::newRow("a missing port") << QStringList{"--port", "/nonexistent/tty", "monitor"} << 1
                                    << "cannot open /nonexistent/tty";
}

void TestCtlMonitor::badUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const CtlRun run = runCtl(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.errText().contains(message), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

// A gateway's connection would take the master's place and carry none of the line's other traffic: the
// monitor refuses it, named by its URL or by a COMn standing for it, and never connects.
void TestCtlMonitor::refusesAGatewayWithoutTakingItsConnection()
{
    for (const char *kind : {"--tcp", "--modbus-tcp"}) {
        SimProcess gateway;
        QVERIFY(gateway.start({kind, "0", "--log"}));
        QProcessEnvironment mapped;
        mapped.insert("HT4730_COM2", gateway.linePath());
        for (const auto &[port, environment] :
             {std::pair{gateway.linePath(), QProcessEnvironment()}, std::pair{QString("COM2"), mapped}}) {
            const CtlRun run = runCtl({"--port", port, "monitor", "--count", "1"}, environment);
            QCOMPARE(run.exitCode, 2);
            QVERIFY2(run.errText().contains("is an Ethernet gateway, whose connection would take the master's place"),
                     run.err.constData());
            QCOMPARE(run.out, QByteArray());
        }
        // The gateway still serves its master: a read answers, and it was the only client it saw.
        const CtlRun read = runCtl({"--port", gateway.linePath(), "read"});
        QVERIFY2(read.exitCode == 0, read.err.constData());
        gateway.stop();
        QCOMPARE(gateway.output().count(" connect : "), 1);
    }
}

QTEST_GUILESS_MAIN(TestCtlMonitor)
#include "tst_ctl_monitor.moc"
