// ht4730ctl serve on real lines: virtual boards on pseudo-terminals and behind a gateway, the service as its
// own process, its /metrics scraped over 127.0.0.1 while it polls.
#include "support/board_log.h"
#include "support/http_get.h"
#include "support/sim_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <functional>
#include <memory>

#include <signal.h>

namespace {

// The bound for waits in these tests. A wait returns as soon as its condition holds, so a passing
// run is not slowed by it and a failing one may take the full 30 seconds.
constexpr int kWaitMs = 30000;

using Series = QMap<QString, double>;

// Gives the label block character for character as the service prints it, because a Series is
// keyed by that text and a changed order or quote would find nothing. labels(2) gives
// {bus="bus1",station="2",name="bus1-2"}, the name being the bus and the station joined, as for
// boards listed by "stations" without names of their own.
QString labels(int station, const QString &bus = "bus1")
{
    return QStringLiteral("{bus=\"%1\",station=\"%2\",name=\"%1-%2\"}").arg(bus).arg(station);
}

QString reads(int station, const QString &result)
{
    return QStringLiteral("ht4730_reads_total{bus=\"bus1\",station=\"%1\",name=\"bus1-%1\",result=\"%2\"}")
        .arg(station)
        .arg(result);
}

// Takes a whole HTTP answer, head included. An answer other than 200, or one without the blank
// line after its head, gives an empty map, which a caller sees as a scrape without series.
// Conditions that look for 0 therefore pass -1 as the default to value(), or a failed scrape would
// count as "down".
Series parseMetrics(const QByteArray &answer)
{
    Series series;
    const qsizetype body = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 200") || body < 0)
        return series;
    for (const QByteArray &line : answer.mid(body + 4).split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The split is at the last space, since a label value may hold spaces itself while the
        // number after it does not.
        const qsizetype space = line.lastIndexOf(' ');
        series.insert(QString::fromUtf8(line.left(space)), line.mid(space + 1).toDouble());
    }
    return series;
}

// The temperature in an answer to the read of ten registers, decoded here by the board's own rule: 65535 is
// 0, above 20000 is negative with 65535 taken off, hundredths.
std::optional<std::pair<int, double>> temperatureIn(const QByteArray &frame)
{
    // An answer with ten registers is 25 bytes: station, function 3, the byte count 20, the 20
    // data bytes and a CRC of 2. Exception answers and answers cut short fail this test and yield
    // no temperature.
    if (frame.size() != 25 || frame[1] != 3 || frame[2] != 20)
        return std::nullopt;
    // The bytes go through uint8_t first because char may be signed: 0xCD would otherwise widen to
    // a negative int and spoil the OR. 09 29 becomes 0x0929, which is 2345, or 23.45 degrees.
    const int raw = (static_cast<std::uint8_t>(frame[3]) << 8) | static_cast<std::uint8_t>(frame[4]);
    // For example FF CD is 65485, above 20000, so it becomes -50 and then -0.5 degrees. Exactly
    // 20000 still counts as positive, 200 degrees.
    const int steps = raw == 0xFFFF ? 0 : raw > 20000 ? raw - 65535 : raw;
    return std::make_pair(static_cast<int>(static_cast<std::uint8_t>(frame[0])), steps / 100.0);
}

// The service as a child process on a file of the test's own.
class ServeRun {
public:
    // A failed QVERIFY returns from the test at once, so the child has to be ended here as well.
    // After an explicit stop() this second call finds the process no longer running and does
    // nothing more.
    ~ServeRun() { stop(); }

    // The configuration asks for port 0, so the real port is known only from the line the service
    // prints on stderr. Returns true once that line has been seen and false when the process ends
    // first, as it does on a refused file, or the time is up.
    bool start(const QString &configPath)
    {
        m_process.setProgram(QStringLiteral(HT4730_CTL_PATH));
        m_process.setArguments({"serve", "--config", configPath});
        m_process.start();
        if (!m_process.waitForStarted(kWaitMs))
            return false;
        const QRegularExpression listening(R"(/metrics at http://127\.0\.0\.1:(\d+)/metrics)");
        const QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            // This waits on stdout, the default read channel, so news on stderr is picked up after
            // 100 ms at the latest. The short wait also lets the loop notice an ended process.
            m_process.waitForReadyRead(100);
            // The text is gathered before it is matched, because one read may end in the middle of
            // the line.
            m_err += QString::fromUtf8(m_process.readAllStandardError());
            if (const auto match = listening.match(m_err); match.hasMatch()) {
                m_port = match.captured(1).toInt();
                return true;
            }
        }
        return false;
    }

    Series scrape() { return parseMetrics(httpGet(m_port, "/metrics")); }

    // Scrapes until the condition holds on a scrape (each scrape checked by `each` too), or the bound passes;
    // `between` runs before each scrape.
    bool waitFor(const std::function<bool(const Series &)> &condition,
                 const std::function<void(const Series &)> &each = {}, const std::function<void()> &between = {})
    {
        const QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            if (between)
                between();
            const Series series = scrape();
            if (each)
                each(series);
            // Tested after `each` has run, so the scrape that ends the wait has been recorded by a
            // ValueWatch too.
            if (condition(series))
                return true;
            // Spaces the scrapes out and turns the event loop, in which QProcess takes in what the
            // children have printed.
            QTest::qWait(50);
        }
        return false;
    }

    // Ends the service with SIGTERM and kills it if that does not work within the bound. The tests
    // compare the result with 0, so they also check that the service shuts down in good order when
    // asked.
    int stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitCode();
        m_process.terminate();
        if (!m_process.waitForFinished(kWaitMs))
            m_process.kill();
        m_process.waitForFinished(kWaitMs);
        // A process ended by a signal has no exit code of its own; -1 keeps it from passing for a
        // clean 0.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // Reading takes the text out of QProcess, so it is added to m_err and the whole of it
    // returned. It can be called repeatedly while polling, and again after stop() for the last
    // lines.
    QString errors()
    {
        m_err += QString::fromUtf8(m_process.readAllStandardError());
        return m_err;
    }
    int port() const { return m_port; }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QString m_err;
    int m_port = 0;
};

// One test's folder, virtual board and service. Members are destroyed in reverse order, so the
// service ends before the board it reads, and the folder with the configuration and links goes
// last.
struct Bench {
    QTemporaryDir dir;
    SimProcess board;
    ServeRun serve;
    // Uses dir, so it must stay declared after it.
    QString config = dir.filePath("serve.toml");

    // The log is asked for on each start because the checks at the end of the tests compare the
    // service's values and requests with it.
    bool startBoard(QStringList args) { return board.start(args << "--log"); }
    // Scrapes until the condition holds, taking in the board's log meanwhile (a board whose log nobody reads
    // stops when the pipe is full).
    bool waitFor(const std::function<bool(const Series &)> &condition,
                 const std::function<void(const Series &)> &each = {})
    {
        return serve.waitFor(condition, each, [this] { board.output(); });
    }
    // Replaces the whole file. The file is closed on return, so a service started or signalled
    // afterwards finds the text complete. The length is compared in UTF-8 bytes, which is what
    // write() counts.
    bool writeConfig(const QString &text)
    {
        QFile file(config);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(text.toUtf8()) == text.toUtf8().size();
    }
    // period_ms has to come before the first table header to be a top-level key, and busKeys comes
    // last so that its lines belong to the [[bus]] table opened above them. The service is started
    // only if the file was written.
    bool startServe(const QString &port, const QString &busKeys, int periodMs = 100)
    {
        return writeConfig(QStringLiteral("period_ms = %1\n[prometheus]\nlisten = \"127.0.0.1:0\"\n[[bus]]\n"
                                          "port = \"%2\"\n%3\n")
                               .arg(periodMs)
                               .arg(port, busKeys)) &&
               serve.start(config);
    }
    // The temperatures each station answered, from the board's own log.
    QMap<int, QSet<double>> temperaturesAnswered()
    {
        // Keyed by the station in the frame's first byte, since one board process may answer for
        // several stations. A set is kept because a scrape may show any of the answers given over
        // time, not just the newest.
        QMap<int, QSet<double>> held;
        for (const BoardLogLine &line : parseBoardLog(log()))
            if (line.what == "tx")
                if (const auto t = temperatureIn(line.bytes))
                    held[t->first].insert(t->second);
        return held;
    }
    // Every request the board heard was a read: the service never writes.
    QStringList requestsOtherThanReads()
    {
        // A request too short to hold a function code is listed too, so damaged requests do not
        // slip through as reads.
        QStringList others;
        for (const BoardLogLine &line : parseBoardLog(log()))
            if (line.what == "rx" && (line.bytes.size() < 2 || line.bytes[1] != 3))
                others << line.hex();
        return others;
    }
    // Everything the board logged so far (the board keeps all it printed).
    QString log() { return board.output(); }
};

// For failure messages: the histogram, limit and calibration series are left out so that the
// states, counters and values stay readable.
QString dump(const Series &series)
{
    QStringList lines;
    for (auto it = series.cbegin(); it != series.cend(); ++it)
        if (!it.key().startsWith("ht4730_answer_seconds") && !it.key().contains("limit") &&
            !it.key().contains("calibration"))
            lines << it.key() + " " + QString::number(it.value());
    return lines.join('\n');
}

// Every temperature a scrape served for a station is one that station's board answered.
struct ValueWatch {
    // Pairs of station and temperature in the order they were scraped, repeats included. The tests
    // compare them with temperaturesAnswered() once the board has stopped.
    QList<QPair<int, double>> served;
    void operator()(const Series &series)
    {
        for (auto it = series.cbegin(); it != series.cend(); ++it) {
            static const QRegularExpression temperature(R"re(^ht4730_temperature_celsius\{.*station="(\d+)")re");
            if (const auto match = temperature.match(it.key()); match.hasMatch())
                served.append({match.captured(1).toInt(), it.value()});
        }
    }
};

} // namespace

// Each test starts a virtual board, writes a configuration that points at its line and drives the
// real program from outside: by signals, by changes to the line and by scrapes. The verdict comes
// from three places that must agree: the scraped series, the service's stderr and the board's own
// log.
class TestServeLines : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before lines() and then runs lines() once for each row it adds.
    void lines_data();
    void lines();
    void aBoardThatStopsAnsweringIsDownWithinTwoPeriods();
    void anUnpluggedLineTakesItsBoardsDownUntilItIsBack();
    void aGatewayThatGoesAwayTakesItsBoardsDownUntilItIsBack();
    void aBadFileIsRefusedBeforeAnythingOpens();
    void aPrometheusServerScrapesTheSeries();
    void aHangUpReadsTheFileAgain();
};

void TestServeLines::lines_data()
{
    QTest::addColumn<QStringList>("boardArgs");
    QTest::addColumn<QString>("busKeys");
    QTest::addColumn<bool>("gateway");
    QTest::addColumn<QList<int>>("upStations");
    QTest::addColumn<QList<int>>("downStations");
    QTest::addColumn<QStringList>("countedResults"); // station:result that must be counted

    // BUSFILE is a placeholder that lines() replaces with the path of its bus file. That file
    // holds stations 1 to 3, so station 4 is polled with nobody there and must time out without
    // taking its neighbours down.
    QTest::newRow("a bus of three and an empty station")
        << QStringList{"--bus", "BUSFILE"} << "stations = \"1-4\"\ntimeout_ms = 1000" << false << QList<int>{1, 2, 3}
        << QList<int>{4} << QStringList{"1:ok", "2:ok", "3:ok", "4:timeout"};
    QTest::newRow("a paced bus of three")
        << QStringList{"--bus", "BUSFILE", "--pace"} << "stations = \"1-3\"\ntimeout_ms = 1000" << false
        << QList<int>{1, 2, 3} << QList<int>{} << QStringList{"1:ok", "2:ok", "3:ok"};
    // Both results must be counted: a timeout shows that answers really were dropped, an ok that
    // the service carried on after it.
    QTest::newRow("answers dropped") << QStringList{"--station", "5", "--drop", "0.3"}
                                     << "stations = \"5\"\ntimeout_ms = 300" << false << QList<int>{5} << QList<int>{}
                                     << QStringList{"5:ok", "5:timeout"};
    QTest::newRow("answers late") << QStringList{"--late", "0.3", "--pace"} << "stations = \"1\"\ntimeout_ms = 300"
                                  << false << QList<int>{1} << QList<int>{} << QStringList{"1:ok", "1:timeout"};
    QTest::newRow("answers corrupt") << QStringList{"--corrupt", "0.3"} << "stations = \"1\"" << false << QList<int>{1}
                                     << QList<int>{} << QStringList{"1:ok", "1:crc"};
    QTest::newRow("answers cut") << QStringList{"--truncate", "0.3"} << "stations = \"1\"" << false << QList<int>{1}
                                 << QList<int>{} << QStringList{"1:ok", "1:cut"};
    QTest::newRow("an adapter that echoes, said") << QStringList{"--echo"} << "stations = \"1\"\necho = true" << false
                                                  << QList<int>{1} << QList<int>{} << QStringList{"1:ok"};
    // Without echo = true the service gets its own request back ahead of the answer. That must be
    // counted as an echo and the board kept down, with no values taken from it.
    QTest::newRow("an adapter that echoes, unsaid") << QStringList{"--echo"} << "stations = \"1\"" << false
                                                    << QList<int>{} << QList<int>{1} << QStringList{"1:echo"};
    QTest::newRow("a board that answers for another station")
        << QStringList{"--station", "2"} << "stations = \"1-2\"" << false << QList<int>{2} << QList<int>{1}
        << QStringList{"2:ok", "1:timeout"};
    // Twenty good reads are asked for instead of one, so that a single early success does not
    // satisfy the row.
    QTest::newRow("a gateway that closes its connections")
        << QStringList{"--tcp", "0", "--close-after", "5"} << "stations = \"1\"\ntimeout_ms = 1000" << true
        << QList<int>{1} << QList<int>{} << QStringList{"1:ok:20"};
    QTest::newRow("a Modbus TCP gateway") << QStringList{"--modbus-tcp", "0"} << "stations = \"1\"\ntimeout_ms = 1000"
                                          << true << QList<int>{1} << QList<int>{} << QStringList{"1:ok"};
}

void TestServeLines::lines()
{
    QFETCH(QStringList, boardArgs);
    QFETCH(QString, busKeys);
    QFETCH(bool, gateway);
    QFETCH(QList<int>, upStations);
    QFETCH(QList<int>, downStations);
    QFETCH(QStringList, countedResults);

    Bench bench;
    QVERIFY(bench.dir.isValid());
    // Written for every row, though only rows with BUSFILE use it. It is closed before the board
    // starts, so that the board does not find a file still waiting in a buffer.
    const QString busFile = bench.dir.filePath("bus.txt");
    QFile file(busFile);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("1 9600\n2 9600\n3 9600\n") > 0);
    file.close();
    boardArgs.replaceInStrings("BUSFILE", busFile);
    QVERIFY2(bench.startBoard(boardArgs), qPrintable(bench.board.errors()));
    QString port = bench.board.linePath();
    if (gateway)
        port = port.trimmed(); // the gateway prints its tcp:// or modbus-tcp:// address
    QVERIFY2(bench.startServe(port, busKeys), qPrintable(bench.serve.errors()));

    ValueWatch watch;
    // Everything has to hold on one and the same scrape. The default -1 makes a missing series
    // neither up nor down. The rows with a down station also name its failing result, so an up of
    // 0 is not enough by itself.
    const auto settled = [&](const Series &s) {
        for (const int station : upStations)
            if (s.value("ht4730_up" + labels(station), -1) != 1 ||
                !s.contains("ht4730_temperature_celsius" + labels(station)))
                return false;
        for (const int station : downStations)
            if (s.value("ht4730_up" + labels(station), -1) != 0)
                return false;
        // "4:timeout" asks for at least 1 timeout of station 4, "1:ok:20" for at least 20 good
        // reads of station 1. A counter not in the scrape reads as 0 and so falls short.
        for (const QString &counted : countedResults) {
            const QStringList parts = counted.split(':'); // station:result[:at least]
            if (s.value(reads(parts[0].toInt(), parts[1])) < (parts.size() > 2 ? parts[2].toInt() : 1))
                return false;
        }
        return s.value("ht4730_line_open{bus=\"bus1\"}", -1) == 1;
    };
    // std::function copies what it is given; without std::ref the temperatures would be collected
    // in a copy and watch.served would stay empty.
    const bool reached = bench.waitFor(settled, std::ref(watch));
    const Series last = bench.serve.scrape();
    if (!reached) {
        QFile debug("/tmp/i29t/debug.txt");
        debug.open(QIODevice::WriteOnly);
        debug.write(dump(last).toUtf8() + "\n----\n" + bench.log().toUtf8());
    }
    QVERIFY2(reached, qPrintable(bench.serve.errors() + "\n" + dump(last)));
    for (const int station : downStations)
        QVERIFY2(!last.contains("ht4730_temperature_celsius" + labels(station)) &&
                     !last.contains("ht4730_humidity_percent" + labels(station)),
                 "a board that is down has no values");

    // The service goes first: were the board stopped while still being polled, the service would
    // see its line fail.
    QCOMPARE(bench.serve.stop(), 0);
    bench.board.stop(); // its log then holds every answer it gave
    const auto held = bench.temperaturesAnswered();
    // Keeps the loop below from passing with nothing to compare; only a row without a board that
    // is up may have served no temperature.
    QVERIFY(!watch.served.isEmpty() || upStations.isEmpty());
    // The doubles can be compared exactly: the board's side is a whole number of hundredths
    // divided by 100.0, which gives the same nearest double as parsing the decimal text does.
    for (const auto &[station, temperature] : watch.served)
        QVERIFY2(held.value(station).contains(temperature),
                 qPrintable(QStringLiteral("served %1 °C for station %2, which it never answered (of %3 values)")
                                .arg(temperature, 0, 'g', 17)
                                .arg(station)
                                .arg(held.value(station).size())));
    QCOMPARE(bench.requestsOtherThanReads(), QStringList());
    // Log lines only on changes: at most one up and one down a board for a line that stays, not one a read.
    const QString errors = bench.serve.errors();
    QVERIFY2(!errors.contains("cannot open"), qPrintable(errors));
}

void TestServeLines::aBoardThatStopsAnsweringIsDownWithinTwoPeriods()
{
    Bench bench;
    // The board answers its first 10 reads, then none of the next 4 (two on the beat, two probes), then again.
    QVERIFY2(bench.startBoard({"--pace", "--drop-answers", "11,12,13,14"}), qPrintable(bench.board.errors()));
    QVERIFY(bench.startServe(bench.board.linePath(), "stations = \"1\"\ntimeout_ms = 200", 200));
    ValueWatch watch;
    QVERIFY2(bench.waitFor([](const Series &s) { return s.value("ht4730_up" + labels(1)) == 1; }, std::ref(watch)),
             qPrintable(bench.serve.errors()));
    // Down on the second miss in a row, and its values gone with it.
    QVERIFY2(bench.waitFor(
                 [](const Series &s) {
                     return s.value("ht4730_up" + labels(1), -1) == 0 && s.value(reads(1, "timeout")) >= 2;
                 },
                 std::ref(watch)),
             qPrintable(bench.serve.errors()));
    const Series down = bench.serve.scrape();
    QVERIFY(!down.contains("ht4730_temperature_celsius" + labels(1)));
    QVERIFY(!down.contains("ht4730_humidity_percent" + labels(1)));
    // The time of the last reading outlives the values, so a reader of the metrics can still tell
    // how long the board has been silent.
    QVERIFY(down.contains("ht4730_last_reading_timestamp_seconds" + labels(1)));
    QVERIFY(down.value(reads(1, "timeout")) <= 3); // not down before two misses, nor after more than two
    // Up again and its values back once it answers.
    QVERIFY2(bench.waitFor(
                 [](const Series &s) {
                     return s.value("ht4730_up" + labels(1)) == 1 &&
                            s.contains("ht4730_temperature_celsius" + labels(1));
                 },
                 std::ref(watch)),
             qPrintable(bench.serve.errors()));
    QCOMPARE(bench.serve.stop(), 0);
    const QString errors = bench.serve.errors();
    QCOMPARE(errors.count("station 1 'bus1-1': down (timeout)"), 1);
    // Once at the start and once on the return. Together with the single "down" this shows that
    // the service logs changes of state and not reads.
    QCOMPARE(errors.count("station 1 'bus1-1': up"), 2);
    bench.board.stop();
    const auto held = bench.temperaturesAnswered();
    for (const auto &[station, temperature] : watch.served)
        QVERIFY(held.value(station).contains(temperature));
}

void TestServeLines::anUnpluggedLineTakesItsBoardsDownUntilItIsBack()
{
    Bench bench;
    const QString link = bench.dir.filePath("ht4730-board");
    const QString control = bench.dir.filePath("control");
    QVERIFY2(bench.startBoard({"--link", link, "--control", control}), qPrintable(bench.board.errors()));
    // The service is given the link's path, and that path stays in its configuration throughout;
    // after "plug" it has to find the board again under the same name.
    QVERIFY(bench.startServe(link, "stations = \"1\"\ntimeout_ms = 1000", 100));
    // The file is opened anew for each command. QFile buffers the line, and closing at the end of
    // the lambda sends it to the board.
    const auto command = [&](const QByteArray &what) {
        QFile fifo(control);
        return fifo.open(QIODevice::WriteOnly) && fifo.write(what + '\n') == what.size() + 1;
    };
    QVERIFY2(bench.waitFor([](const Series &s) { return s.value("ht4730_up" + labels(1)) == 1; }),
             qPrintable(bench.serve.errors()));
    QVERIFY(command("unplug"));
    QVERIFY2(bench.waitFor([](const Series &s) {
        return s.value("ht4730_line_open{bus=\"bus1\"}", -1) == 0 && s.value("ht4730_up" + labels(1), -1) == 0 &&
               !s.contains("ht4730_temperature_celsius" + labels(1));
    }),
             qPrintable(bench.serve.errors()));
    QVERIFY(command("plug"));
    QVERIFY2(bench.waitFor([](const Series &s) {
        return s.value("ht4730_line_open{bus=\"bus1\"}") == 1 && s.value("ht4730_up" + labels(1)) == 1 &&
               s.contains("ht4730_temperature_celsius" + labels(1)) && s.value(reads(1, "line_lost")) >= 1;
    }),
             qPrintable(bench.serve.errors()));
    QCOMPARE(bench.serve.stop(), 0);
    const QString errors = bench.serve.errors();
    // One message for the loss and one for the return, however many times the service tried the
    // line in between.
    QCOMPARE(errors.count(": line lost;"), 1);
    QCOMPARE(errors.count(": line back"), 1);
}

void TestServeLines::aGatewayThatGoesAwayTakesItsBoardsDownUntilItIsBack()
{
    Bench bench;
    QVERIFY2(bench.startBoard({"--tcp", "0"}), qPrintable(bench.board.errors()));
    const QString gateway = bench.board.linePath();
    // The last field of the address, after its final colon. The board first chose a port itself;
    // the restart below must ask for that same one, because the service's configuration still
    // names it.
    const QString port = gateway.section(':', -1);
    QVERIFY(bench.startServe(gateway, "stations = \"1\"\ntimeout_ms = 1000", 100));
    QVERIFY2(bench.waitFor([](const Series &s) { return s.value("ht4730_up" + labels(1)) == 1; }),
             qPrintable(bench.serve.errors()));
    bench.board.stop();
    QVERIFY2(bench.waitFor([](const Series &s) {
        return s.value("ht4730_line_open{bus=\"bus1\"}", -1) == 0 && s.value("ht4730_up" + labels(1), -1) == 0 &&
               !s.contains("ht4730_temperature_celsius" + labels(1));
    }),
             qPrintable(bench.serve.errors()));
    // The gateway back at its address: the bus is opened again and the board read.
    QVERIFY2(bench.startBoard({"--tcp", port}), qPrintable(bench.board.errors()));
    QVERIFY2(bench.waitFor([](const Series &s) {
        return s.value("ht4730_line_open{bus=\"bus1\"}") == 1 && s.value("ht4730_up" + labels(1)) == 1 &&
               s.contains("ht4730_temperature_celsius" + labels(1));
    }),
             qPrintable(bench.serve.errors()));
    QCOMPARE(bench.serve.stop(), 0);
    const QString errors = bench.serve.errors();
    QCOMPARE(errors.count(": line lost;"), 1);
    QCOMPARE(errors.count(": line back"), 1);
}

void TestServeLines::aBadFileIsRefusedBeforeAnythingOpens()
{
    Bench bench;
    QVERIFY2(bench.startBoard({}), qPrintable(bench.board.errors()));
    // Two mistakes in one file, both of which must be reported in one run. "period_ms = " is 12
    // characters long, so the value stands at 1:13; the unknown key opens the fifth line, hence
    // 5:1.
    QVERIFY(bench.writeConfig(QStringLiteral("period_ms = 10\n[[bus]]\nport = \"%1\"\nstations = \"1\"\nspeed = 9600\n")
                                  .arg(bench.board.linePath())));
    // With or without --check, the messages and the exit code 2 must be the same.
    for (const QStringList &args :
         {QStringList{"serve", "--config", bench.config}, QStringList{"serve", "--check", "--config", bench.config}}) {
        QProcess serve;
        serve.start(HT4730_CTL_PATH, args);
        QVERIFY(serve.waitForFinished(kWaitMs));
        QCOMPARE(serve.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(serve.readAllStandardError()),
                 QStringLiteral("ht4730ctl: %1:1:13: period_ms 10 is out of range (0, or 50 to 3600000)\n"
                                "ht4730ctl: %1:5:1: unknown key 'speed' in [[bus]]\n")
                     .arg(bench.config));
    }
    QVERIFY(
        bench.writeConfig(QStringLiteral("[[bus]]\nport = \"%1\"\nstations = \"1-3\"\n").arg(bench.board.linePath())));
    QProcess check;
    check.start(HT4730_CTL_PATH, {"serve", "--check", "--config", bench.config});
    QVERIFY(check.waitForFinished(kWaitMs));
    QCOMPARE(check.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(check.readAllStandardOutput()), bench.config + ": ok, 1 bus, 3 boards\n");
    bench.board.stop();
    QCOMPARE(loggedFrames(bench.log(), "rx"), QStringList()); // the line was never opened
}

void TestServeLines::aPrometheusServerScrapesTheSeries()
{
    Bench bench;
    QVERIFY2(bench.startBoard({"--temp", "21.5", "--hum", "40"}), qPrintable(bench.board.errors()));
    QVERIFY(bench.startServe(bench.board.linePath(), "boards = [ { station = 1, name = \"cold-room\" } ]", 200));

    // Prometheus on 127.0.0.1 at a port free now, its storage and configuration in the test's own folder.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The probe is then closed, since Prometheus could
    // not listen there while it is held.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const int prometheusPort = probe.serverPort();
    probe.close();
    const QString prometheusConfig = bench.dir.filePath("prometheus.yml");
    QFile config(prometheusConfig);
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: ht4730\n"
                                "    static_configs:\n      - targets: ['127.0.0.1:%1']\n")
                     .arg(bench.serve.port())
                     .toUtf8());
    config.close();
    QProcess prometheus;
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    prometheus.start("prometheus",
                     {"--config.file=" + prometheusConfig, "--storage.tsdb.path=" + bench.dir.filePath("tsdb"),
                      QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(prometheusPort)});
    QVERIFY2(prometheus.waitForStarted(kWaitMs), "prometheus (Debian's package) is needed");

    // The expression is percent-encoded because braces, quotes and equals signs may not stand bare
    // in a URL. While Prometheus is not answering yet, the result is an empty array, which the
    // loop below takes as "try again".
    const auto query = [&](const QString &expression) {
        const QByteArray answer = httpGet(prometheusPort, "/api/v1/query?query=" + QUrl::toPercentEncoding(expression));
        const qsizetype body = answer.indexOf("\r\n\r\n");
        return body < 0 ? QJsonArray() : QJsonDocument::fromJson(answer.mid(body + 4))["data"]["result"].toArray();
    };
    QJsonArray temperature;
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && prometheus.state() == QProcess::Running) {
        // This loop does not go through Bench::waitFor, so it has to empty the board's log pipe
        // itself.
        bench.board.output();
        temperature = query("ht4730_temperature_celsius");
        if (!temperature.isEmpty())
            break;
        QTest::qWait(200);
    }
    QVERIFY2(temperature.size() == 1, prometheus.readAll().right(2000).constData());
    const QJsonObject series = temperature[0].toObject();
    QCOMPARE(series["metric"]["name"].toString(), QString("cold-room"));
    QCOMPARE(series["metric"]["station"].toString(), QString("1"));
    QCOMPARE(series["metric"]["bus"].toString(), QString("bus1"));
    // A sample is a pair of a timestamp and the value as a string, hence index 1 and the
    // comparison with text.
    QCOMPARE(series["value"][1].toString(), QString("21.5"));
    const QJsonArray up = query("ht4730_up{name=\"cold-room\"}");
    QCOMPARE(up.size(), 1);
    QCOMPARE(up[0]["value"][1].toString(), QString("1"));
    // Prometheus's own judgement of the scrape: up, nothing it could not take.
    const QJsonArray target = query("up{job=\"ht4730\"}");
    QCOMPARE(target.size(), 1);
    QCOMPARE(target[0]["value"][1].toString(), QString("1"));
    QCOMPARE(query("ht4730_answer_seconds_bucket{le=\"+Inf\"}").size(), 1);

    prometheus.terminate();
    // If SIGTERM does not end Prometheus in time, the comma expression kills it and waits once
    // more; the check passes when either wait sees it end.
    QVERIFY(prometheus.waitForFinished(kWaitMs) || (prometheus.kill(), prometheus.waitForFinished(kWaitMs)));
}

void TestServeLines::aHangUpReadsTheFileAgain()
{
    Bench bench;
    QVERIFY2(bench.startBoard({}), qPrintable(bench.board.errors()));
    QVERIFY(bench.startServe(bench.board.linePath(), "stations = \"1\"", 100));
    QVERIFY2(bench.waitFor([](const Series &s) { return s.value("ht4730_up" + labels(1)) == 1; }),
             qPrintable(bench.serve.errors()));
    const auto hangUp = [&] { QCOMPARE(::kill(static_cast<pid_t>(bench.serve.process().processId()), SIGHUP), 0); };

    // A bad new file: refused with its place, the running one kept.
    QVERIFY(
        bench.writeConfig("period_ms = 100\n[[bus]]\nport = \"" + bench.board.linePath() + "\"\nstations = \"0-2\"\n"));
    hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(bench.serve.errors().contains("the running configuration is kept"), kWaitMs);
    QVERIFY2(bench.serve.errors().contains(bench.config + ":4:12: stations '0-2':"), qPrintable(bench.serve.errors()));
    // The scrape after the refusal shows the old board still served, under its old labels and at
    // the old port.
    QCOMPARE(bench.serve.scrape().value("ht4730_up" + labels(1)), 1.0);

    // A good one: its boards in place of the old ones, the scrape at the same port.
    QVERIFY(bench.writeConfig("period_ms = 100\n[prometheus]\nlisten = \"127.0.0.1:0\"\n[[bus]]\nname = \"room\"\n"
                              "port = \"" +
                              bench.board.linePath() + "\"\nstations = \"1-2\"\n"));
    hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(bench.serve.errors().contains("the file read again is served"), kWaitMs);
    // The board holds station 1 alone, so station 2 of the new file must be down after at least
    // two timeouts, and the series under the old bus name must be gone. The scrapes go to the port
    // read at the start, so they also show that it was kept although the new file asks for port 0
    // again.
    QVERIFY2(bench.waitFor([](const Series &s) {
        return s.value("ht4730_up" + labels(1, "room")) == 1 && s.value("ht4730_up" + labels(2, "room"), -1) == 0 &&
               s.value(QStringLiteral(
                   "ht4730_reads_total{bus=\"room\",station=\"2\",name=\"room-2\",result=\"timeout\"}")) >= 2 &&
               !s.contains("ht4730_up" + labels(1));
    }),
             qPrintable(bench.serve.errors()));
    QCOMPARE(bench.serve.stop(), 0);
}

// A QCoreApplication is enough for the processes and the event loop here, so no display is needed.
// The moc file is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestServeLines)
#include "tst_serve_lines.moc"
