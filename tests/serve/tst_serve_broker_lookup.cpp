// The service while the look-up of its broker's host name hangs: the scrape (real HTTP on 127.0.0.1) answers,
// says the broker is not connected, and the readings of a virtual board keep coming; once the look-up answers,
// the broker (Debian's mosquitto on 127.0.0.1) gets the readings. The service runs in this process, so that the
// look-up is held through the MQTT link's connect step.
#include "serve/service.h"
#include "support/held_mqtt_connect.h"
#include "support/mqtt_broker.h"
#include "support/sim_process.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

constexpr int kWaitMs = 30000;

// One value of a scrape by its whole series name, or nothing.
std::optional<double> valueIn(const QByteArray &metrics, const QString &series)
{
    for (const QByteArray &line : metrics.split('\n'))
        if (line.startsWith(series.toUtf8() + ' '))
            return line.mid(series.size() + 1).toDouble();
    return std::nullopt;
}

} // namespace

class TestServeBrokerLookup : public QObject {
    Q_OBJECT

private slots:
    void theScrapeAndTheReadingsGoOnWhileTheLookupHangs();

private:
    // /metrics of the service in this process, read while this thread's event loop turns; nothing when no
    // answer came within the bound.
    QByteArray scrape(int port);
    QNetworkAccessManager m_network;
};

QByteArray TestServeBrokerLookup::scrape(int port)
{
    std::unique_ptr<QNetworkReply> reply(
        m_network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port)))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, kWaitMs) || reply->error() != QNetworkReply::NoError)
        return {};
    return reply->readAll();
}

void TestServeBrokerLookup::theScrapeAndTheReadingsGoOnWhileTheLookupHangs()
{
    QTemporaryDir dir;
    SimProcess board;
    QVERIFY(board.start({"--link", dir.filePath("line"), "--station", "5", "--temp", "23.45", "--hum", "56.7"}));
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    const serve::ConfigRead read = serve::readConfigText(
        QStringLiteral("period_ms = 100\n[prometheus]\nlisten = \"127.0.0.1:0\"\n"
                       "[mqtt]\nbroker = \"mqtt://127.0.0.1:%1\"\nclient_id = \"serve-test\"\n"
                       "[[bus]]\nname = \"room\"\nport = \"%2\"\nboards = [ { station = 5, name = \"office\" } ]\n")
            .arg(broker.port())
            .arg(dir.filePath("line"))
            .toStdString(),
        "serve.toml");
    QVERIFY(read.config);

    const HeldMqttConnect lookup;
    QStringList log;
    serve::Service service(
        serve::sessionLines(), [&log](const std::string &line) { log << QString::fromStdString(line); },
        lookup.step(serve::connectByName));
    QSignalSpy readings(&service.store(), &serve::BoardStore::readingTaken);
    std::string error;
    QVERIFY2(service.start(*read.config, error), error.c_str());
    QVERIFY(service.metricsPort());
    const int port = *service.metricsPort();
    QTRY_COMPARE_WITH_TIMEOUT(lookup.calls(), 1, kWaitMs);

    // While the look-up is held: the scrape answers with the board up and the broker not connected, and the
    // board is read again and again.
    const QString up = QStringLiteral("ht4730_up{bus=\"room\",station=\"5\",name=\"office\"}");
    const QString connected =
        QStringLiteral("ht4730_mqtt_connected{broker=\"mqtt://127.0.0.1:%1\"}").arg(broker.port());
    QByteArray metrics;
    QVERIFY(QTest::qWaitFor(
        [&] {
            metrics = scrape(port);
            return valueIn(metrics, up) == 1.0;
        },
        kWaitMs));
    QCOMPARE(valueIn(metrics, connected), 0.0);
    QCOMPARE(valueIn(metrics, QStringLiteral("ht4730_temperature_celsius{bus=\"room\",station=\"5\",name=\"office\"}")),
             23.45);
    const qsizetype before = readings.count();
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= before + 3, kWaitMs);
    QVERIFY(!scrape(port).isEmpty());
    QVERIFY2(!lookup.answered(), "the look-up was given up on before the test let it go");

    // The look-up answers: the broker is reached and holds the board's reading.
    MqttWatcher watcher(broker.port(), QStringLiteral("ht4730/#"));
    QVERIFY(watcher.start());
    lookup.letGo();
    QVERIFY(QTest::qWaitFor([&] { return valueIn(scrape(port), connected) == 1.0; }, kWaitMs));
    QVERIFY(watcher.waitFor(QStringLiteral("ht4730/office/state"), [](const QByteArray &payload) {
        return QJsonDocument::fromJson(payload).object().value("temperature").toDouble() == 23.45;
    }));
    QVERIFY2(
        log.contains(QStringLiteral("MQTT broker mqtt://127.0.0.1:%1: connected as serve-test").arg(broker.port())),
        qPrintable(log.join('\n')));
    service.stop();
}

QTEST_GUILESS_MAIN(TestServeBrokerLookup)
#include "tst_serve_broker_lookup.moc"
