// What a scrape is served: the boards held in memory as Prometheus's text format, checked by promtool, over a
// real HTTP connection on 127.0.0.1.
#include "serve/board_state.h"
#include "serve/exposition.h"
#include "serve/metrics_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using serve::BoardState;
using serve::BoardStore;
using serve::ReadReport;
using serve::ReadResult;

namespace {

// Fills a store with boards in different conditions and checks how they come out as metrics text,
// as a status page and over HTTP. boardAt(), goodRead() and fill() build the shared starting
// state; linesOf() splits the text so that whole lines can be compared. The tests call
// metricsText() and statusPage() directly, pipe the text through promtool, and fetch it from a
// MetricsServer on the same store. The expected numbers are those set in goodRead() and fill(), so
// a change there has to be carried into the expected lines.
BoardState boardAt(std::size_t bus, const std::string &busName, int station, const std::string &name)
{
    BoardState board;
    board.busIndex = bus;
    board.bus = busName;
    board.station = station;
    board.name = name;
    return board;
}

ReadReport goodRead(std::size_t board, double temperature, double humidity)
{
    ReadReport report;
    report.board = board;
    report.result = ReadResult::Ok;
    report.up = true;
    // Lies between the bucket bounds 0.02 and 0.05, so the cumulative buckets must read 0 and then
    // 1.
    report.answerSeconds = 0.034;
    report.achievedPeriodSeconds = 1.25;
    serve::Reading reading;
    reading.temperatureC = temperature;
    reading.humidityPercent = humidity;
    reading.alarm = 1;
    // Positional: temperature and humidity calibration, temperature high and low limit, humidity
    // high and low limit, as the expected series show.
    reading.parameters = serve::Parameters{-0.5, 1.5, 30, -10, 80, 20};
    // Milliseconds here, seconds in the metrics: ...600250 ms must come out as ...600.25, with the
    // fraction kept.
    reading.takenAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600250));
    report.reading = reading;
    return report;
}

// Two buses: a-1 up, a-2 read once and down since, b-7 never answered; the bus b's line away.
void fill(BoardStore &store)
{
    // The quotes in the first name test the escaping: \" in a metrics label, &quot; on the page.
    store.reset({{"a", "/dev/ttyUSB0", true}, {"b", "tcp://127.0.0.1:4001", false}},
                {boardAt(0, "a", 1, "cold \"room\" 1"), boardAt(0, "a", 2, "a-2"), boardAt(1, "b", 7, "b-7")});
    store.apply(goodRead(0, 21.5, 45.25));
    store.apply(goodRead(1, -3.07, 90));
    ReadReport failed;
    failed.board = 1;
    failed.result = ReadResult::Exception;
    failed.exceptionCode = 4;
    failed.up = false;
    failed.missedPeriods = 2;
    store.apply(failed);
    // The rest of the report is reused, so b-7 is also reported down with two missed periods.
    failed.board = 2;
    failed.result = ReadResult::Timeout;
    store.apply(failed);
}

QStringList linesOf(const std::string &text)
{
    return QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestExposition : public QObject {
    Q_OBJECT

private slots:
    void seriesOfABoardUpAndDown();
    void promtoolFindsNothingWrong();
    void scrapedOverHttp();
    void theBrokersConnectionWhenThereIsOne();
};

void TestExposition::seriesOfABoardUpAndDown()
{
    BoardStore store;
    fill(store);
    const QStringList lines = linesOf(serve::metricsText(store));
    // In a raw string the backslashes are literal, so they are the ones expected in the output.
    const QString up = R"(bus="a",station="1",name="cold \"room\" 1")";
    const QString down = R"(bus="a",station="2",name="a-2")";
    const QString never = R"(bus="b",station="7",name="b-7")";
    for (const QString &line : QStringList{
             "ht4730_up{" + up + "} 1",
             "ht4730_up{" + down + "} 0",
             "ht4730_up{" + never + "} 0",
             "ht4730_temperature_celsius{" + up + "} 21.5",
             "ht4730_humidity_percent{" + up + "} 45.25",
             "ht4730_alarm_state{" + up + "} 1",
             "ht4730_temperature_calibration_celsius{" + up + "} -0.5",
             "ht4730_humidity_calibration_percent{" + up + "} 1.5",
             "ht4730_temperature_high_limit_celsius{" + up + "} 30",
             "ht4730_temperature_low_limit_celsius{" + up + "} -10",
             "ht4730_humidity_high_limit_percent{" + up + "} 80",
             "ht4730_humidity_low_limit_percent{" + up + "} 20",
             "ht4730_last_reading_timestamp_seconds{" + up + "} 1767225600.25",
             "ht4730_last_reading_timestamp_seconds{" + down + "} 1767225600.25",
             "ht4730_achieved_period_seconds{" + up + "} 1.25",
             "ht4730_missed_periods_total{" + down + "} 2",
             "ht4730_reads_total{" + down + ",result=\"ok\"} 1",
             "ht4730_reads_total{" + down + ",result=\"exception\"} 1",
             "ht4730_reads_total{" + never + ",result=\"timeout\"} 1",
             "ht4730_reads_total{" + never + ",result=\"line_lost\"} 0",
             "ht4730_read_exceptions_total{" + down + ",code=\"4\"} 1",
             "ht4730_answer_seconds_bucket{" + up + ",le=\"0.02\"} 0",
             "ht4730_answer_seconds_bucket{" + up + ",le=\"0.05\"} 1",
             "ht4730_answer_seconds_bucket{" + up + ",le=\"+Inf\"} 1",
             "ht4730_answer_seconds_sum{" + up + "} 0.034",
             "ht4730_answer_seconds_count{" + never + "} 0",
             "ht4730_line_open{bus=\"a\"} 1",
             "ht4730_line_open{bus=\"b\"} 0",
         })
        QVERIFY2(lines.contains(line),
                 qPrintable("missing: " + line + "\nin:\n" + lines.filter(line.left(line.indexOf('{'))).join('\n')));
    // No value of a board that is down or never answered: no stale value served as fresh.
    for (const QString &labels : {down, never})
        for (const QString &line : lines)
            if (line.contains(labels))
                QVERIFY2(QRegularExpression("^ht4730_(up|last_reading_timestamp_seconds|achieved_period_seconds|"
                                            "missed_periods_total|reads_total|read_exceptions_total|answer_seconds_"
                                            "(bucket|sum|count))\\{")
                             .match(line)
                             .hasMatch(),
                         qPrintable("a series of a board that is down: " + line));
    // The pattern above lets this series through for a board that is down, so its absence for a
    // board never read is checked here: no period is known, and 0 would be a false value.
    QVERIFY(!lines.contains("ht4730_achieved_period_seconds{" + never + "} 0"));
}

void TestExposition::promtoolFindsNothingWrong()
{
    BoardStore store;
    fill(store);
    QProcess promtool;
    // Complaints on standard error must land in what readAll() returns, or they would go
    // unnoticed.
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start("promtool", {"check", "metrics"});
    QVERIFY2(promtool.waitForStarted(), "promtool (Debian's prometheus package) is needed");
    // A broker is passed so that the connection series is checked along with the others.
    const std::string text = serve::metricsText(store, serve::BrokerStatus{"mqtts://127.0.0.1:8883", true});
    promtool.write(text.data(), static_cast<qint64>(text.size()));
    // promtool reads its input to the end; without closing the channel it would keep waiting and
    // the next line would time out.
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished(60000));
    const QByteArray said = promtool.readAll();
    // Any output counts as a failure and is shown as the message, so a mere lint remark fails the
    // test too.
    QVERIFY2(said.trimmed().isEmpty(), said.constData());
    QCOMPARE(promtool.exitCode(), 0);
}

void TestExposition::scrapedOverHttp()
{
    BoardStore store;
    fill(store);
    serve::MetricsServer server(store);
    std::string error;
    // Port 0 lets the system choose, which keeps parallel runs from colliding; the port really
    // taken is returned and used in the URLs.
    const auto port = server.listen({"127.0.0.1", 0}, error);
    QVERIFY2(port, error.c_str());
    QVERIFY(*port > 0);

    QNetworkAccessManager network;
    const auto get = [&](const QString &path) {
        QNetworkReply *reply =
            network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(*port).arg(path))));
        QSignalSpy done(reply, &QNetworkReply::finished);
        // A reply that has finished already would not signal again, and wait() would then sit out
        // its full 30 seconds.
        if (!reply->isFinished())
            done.wait(30000);
        // Deletion is put off until the event loop runs again, so a caller must be done with the
        // reply before the next get(), which waits in that loop.
        reply->deleteLater();
        return reply;
    };
    // Two scrapes at once: each is whole and the same, made from what is held.
    QNetworkReply *first = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(*port))));
    QNetworkReply *second =
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(*port))));
    // Keeps the event loop turning while it checks, which the replies need in order to finish.
    QTRY_VERIFY_WITH_TIMEOUT(first->isFinished() && second->isFinished(), 30000);
    // Byte equality works because nothing changes the store between the scrapes and this call.
    const QByteArray expected = QByteArray::fromStdString(serve::metricsText(store));
    for (QNetworkReply *reply : {first, second}) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(),
                 QString("text/plain; version=0.0.4; charset=utf-8"));
        QCOMPARE(reply->readAll(), expected);
        reply->deleteLater();
    }

    QNetworkReply *page = get("/");
    QCOMPARE(page->error(), QNetworkReply::NoError);
    const QString html = QString::fromUtf8(page->readAll());
    QVERIFY(html.contains("<td>cold &quot;room&quot; 1</td><td>up</td><td>21.5 °C</td><td>45.25 %RH</td>"));
    // The store still holds -3.07 and 90 for a-2, but a board that is down gets empty cells.
    QVERIFY(html.contains("<td>a-2</td><td>down</td><td></td><td></td>"));
    QVERIFY(html.contains("b (tcp://127.0.0.1:4001): line away"));

    QNetworkReply *other = get("/metrics/x");
    // Paths match as a whole: something below /metrics is not served as metrics.
    QCOMPARE(other->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

    // A second server at the port taken is refused with the reason.
    serve::MetricsServer again(store);
    // The first server still holds the port. After the fixed beginning of the message comes the
    // reason, whose words are left open.
    QVERIFY(!again.listen({"127.0.0.1", *port}, error));
    QVERIFY2(QString::fromStdString(error).startsWith(QStringLiteral("cannot listen at 127.0.0.1:%1: ").arg(*port)),
             error.c_str());
}

void TestExposition::theBrokersConnectionWhenThereIsOne()
{
    BoardStore store;
    fill(store);
    // The searches are case-sensitive: the series name has mqtt in small letters, the page writes
    // MQTT. Without a broker neither may appear.
    QVERIFY(!QString::fromStdString(serve::metricsText(store)).contains("mqtt"));
    QVERIFY(!QString::fromStdString(serve::statusPage(store)).contains("MQTT"));
    // Ends in a blank so that appending 0 or 1 gives the complete line.
    const QString series = "ht4730_mqtt_connected{broker=\"mqtt://127.0.0.1:1883\"} ";
    const serve::BrokerStatus away{"mqtt://127.0.0.1:1883", false};
    QVERIFY(linesOf(serve::metricsText(store, away)).contains(series + "0"));
    QVERIFY(QString::fromStdString(serve::statusPage(store, away))
                .contains("<p>MQTT broker mqtt://127.0.0.1:1883: not connected</p>"));
    const serve::BrokerStatus connected{"mqtt://127.0.0.1:1883", true};
    QVERIFY(linesOf(serve::metricsText(store, connected)).contains(series + "1"));
    QVERIFY(QString::fromStdString(serve::statusPage(store, connected))
                .contains("<p>MQTT broker mqtt://127.0.0.1:1883: connected</p>"));
}

// Runs on a QCoreApplication: the network classes need an event loop but no display. The moc
// output is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestExposition)
#include "tst_exposition.moc"
