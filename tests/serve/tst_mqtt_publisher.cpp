// The boards held in memory as a real broker (Debian's mosquitto) holds them: each board's retained state and
// availability following its readings and its up and down, discovery for Home Assistant, a restarted broker
// given everything again, and a broker that takes nothing for a while given only the newest.
#include "serve/mqtt_messages.h"
#include "serve/mqtt_publisher.h"
#include "support/mqtt_broker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// A ceiling in milliseconds, not a delay: the waits given it return as soon as their condition
// holds, so a generous limit costs time only when a test fails.
constexpr int kLimitMs = 30000;

// The status topic is derived from config.topic, which keeps its default here; the literal
// "ht4730/..." topics in the tests rest on that default. Publish mode, heartbeat and discovery
// also keep their defaults, so a test that needs others sets them before it hands the config to
// Service.
serve::MqttConfig configAt(int port)
{
    serve::MqttConfig config;
    config.enabled = true;
    config.endpoint.host = QStringLiteral("127.0.0.1");
    config.endpoint.port = port;
    config.endpoint.clientId = QStringLiteral("publisher-test");
    config.endpoint.statusTopic = serve::statusTopic(config.topic);
    return config;
}

// Stations are numbered from 1 in the order of the names, all on "bus1". The position in the list
// is the index that read() and miss() take: "room-1" is station 1 and index 0, "room-2" is station
// 2 and index 1.
std::vector<serve::BoardState> boardsNamed(const QStringList &names)
{
    std::vector<serve::BoardState> boards;
    int station = 1;
    for (const QString &name : names) {
        serve::BoardState board;
        board.bus = "bus1";
        board.station = station++;
        board.name = name.toStdString();
        boards.push_back(board);
    }
    return boards;
}

// The time is taken at the call, so two readings of equal values still differ in takenAt; the
// on-change test relies on that difference not counting as a change. The parameters stay unset
// unless the test fills them in.
serve::Reading readingOf(double temperature, double humidity, int alarm = 0)
{
    serve::Reading reading;
    reading.temperatureC = temperature;
    reading.humidityPercent = humidity;
    reading.alarm = alarm;
    reading.takenAt = std::chrono::system_clock::now();
    return reading;
}

// Goes in through the store alone. The publisher was started on the same store, so a test never
// has to tell it about a reading.
void read(serve::BoardStore &store, std::size_t board, const serve::Reading &reading)
{
    serve::ReadReport report;
    report.board = board;
    report.result = serve::ReadResult::Ok;
    report.reading = reading;
    report.up = true;
    store.apply(report);
}

// A read that timed out, with no reading filled in. stillUp tells a miss that the board survives
// from the one that takes it down.
void miss(serve::BoardStore &store, std::size_t board, bool stillUp)
{
    serve::ReadReport report;
    report.board = board;
    report.result = serve::ReadResult::Timeout;
    report.up = stillUp;
    store.apply(report);
}

// A payload that is not a JSON object gives an empty one. A key that is missing is then undefined,
// not null, so isNull() holds only for a key that was sent with null.
QJsonObject jsonOf(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// The service's side, in this process: the store and a publisher started on it.
struct Service {
    // The store knows its boards before the publisher exists, so the publisher starts with every
    // board present and none read yet.
    explicit Service(serve::MqttConfig config, const QStringList &names = {"room-1", "room-2"})
    {
        store.reset({serve::BusState{"bus1", "/dev/null", true}}, boardsNamed(names));
        publisher = std::make_unique<serve::MqttPublisher>(std::move(config), store);
        publisher->start();
    }
    // Runs the event loop while it waits, and gives false at the limit instead of failing, so that
    // the caller's QVERIFY reports its own line.
    bool connected() const
    {
        return QTest::qWaitFor([this] { return publisher->link().isConnected(); }, kLimitMs);
    }
    serve::BoardStore store;
    // Declared after the store so that it is destroyed first, while the store it was given still
    // exists. Keep this order.
    std::unique_ptr<serve::MqttPublisher> publisher;
};

} // namespace

// Every test starts a broker of its own, so no retained message passes from one test to another
// and the tests do not depend on their order.
class TestMqttPublisher : public QObject {
    Q_OBJECT

private slots:
    void theRetainedStateIsTheBoardsReading();
    void aBoardDownLosesItsValuesAndComesBack();
    void publishingEveryReadingOrOnChange_data();
    void publishingEveryReadingOrOnChange();
    void limitsGoWithEveryTenthReadingAndWithAChange();
    void discoveryIsRetainedAndSentAgainWhenHomeAssistantStarts();
    void aRestartedBrokerGetsEveryRetainedTopicAgain();
    void aBrokerThatTakesNothingGetsOnlyTheNewest();
    void aBoardLeavingTheConfigurationLeavesNothingBehind();
};

void TestMqttPublisher::theRetainedStateIsTheBoardsReading()
{
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    Service service(configAt(broker.port()));
    QTRY_VERIFY_WITH_TIMEOUT(service.publisher->link().isConnected(), kLimitMs);
    read(service.store, 0, readingOf(23.45, 56.7));
    serve::Reading second = readingOf(-4.5, 88.01, 1);
    // Six different values, so that one written under the wrong key shows: the second, -1, must
    // come out as calibration.humidity and the fourth, -10, as limits.temperature_low.
    second.parameters = serve::Parameters{0.5, -1, 8, -10, 95, 30};
    read(service.store, 1, second);
    // Nothing in flight means that the broker has acknowledged what it was sent. The watcher
    // subscribes only after this, so it sees what the broker holds and not messages passing by.
    QTRY_COMPARE_WITH_TIMEOUT(service.publisher->outbox().inFlight(), std::size_t(0), kLimitMs);

    MqttWatcher watcher(broker.port(), QStringLiteral("ht4730/#"));
    QVERIFY(watcher.start());
    const auto retained = watcher.retained();
    // The keys of a QMap come sorted, so the expected list must be in sorted order too. Comparing
    // the whole list also shows that nothing else is held under the prefix.
    QCOMPARE(retained.keys(), QStringList({"ht4730/room-1/availability", "ht4730/room-1/state",
                                           "ht4730/room-2/availability", "ht4730/room-2/state", "ht4730/status"}));
    QCOMPARE(retained.value("ht4730/status"), QByteArray("online"));
    QCOMPARE(retained.value("ht4730/room-1/availability"), QByteArray("online"));
    const QJsonObject first = jsonOf(retained.value("ht4730/room-1/state"));
    QCOMPARE(first.value("temperature").toDouble(), 23.45);
    QCOMPARE(first.value("humidity").toDouble(), 56.7);
    QCOMPARE(first.value("alarm").toInt(), 0);
    // The first reading carried no parameters, so the key is left out altogether.
    QVERIFY(!first.contains("limits"));
    const QJsonObject other = jsonOf(retained.value("ht4730/room-2/state"));
    QCOMPARE(other.value("temperature").toDouble(), -4.5);
    QCOMPARE(other.value("humidity").toDouble(), 88.01);
    QCOMPARE(other.value("alarm").toInt(), 1);
    QCOMPARE(other.value("limits").toObject().value("temperature_low").toDouble(), -10.0);
    QCOMPARE(other.value("calibration").toObject().value("humidity").toDouble(), -1.0);
    // The time of the reading, in local time with its offset.
    QCOMPARE(other.value("time").toString(), serve::localIsoTime(second.takenAt));
}

void TestMqttPublisher::aBoardDownLosesItsValuesAndComesBack()
{
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    Service service(configAt(broker.port()));
    QVERIFY(service.connected());
    // Subscribed before the first reading, because the order of the messages is checked further
    // down and a retained snapshot would hold only the last one of each topic.
    MqttWatcher watcher(broker.port(), QStringLiteral("ht4730/#"));
    QVERIFY(watcher.start());
    const serve::Reading good = readingOf(21.5, 40);
    read(service.store, 0, good);
    QVERIFY(watcher.waitFor("ht4730/room-1/availability", "online"));
    QVERIFY(watcher.waitFor("ht4730/room-1/state",
                            [](const QByteArray &s) { return jsonOf(s).value("temperature").toDouble() == 21.5; }));
    // The first miss leaves the board up and the second takes it down. Neither moves the time in
    // the state, which stays that of the good reading.
    miss(service.store, 0, true);
    miss(service.store, 0, false);
    QVERIFY(watcher.waitFor("ht4730/room-1/availability", "offline"));
    // No wait is needed for the state: it is withdrawn before "offline" is sent, so once "offline"
    // has arrived the latest state is already the one with nulls.
    const QJsonObject down = jsonOf(watcher.latest("ht4730/room-1/state"));
    QVERIFY(down.value("temperature").isNull());
    QVERIFY(down.value("humidity").isNull());
    QVERIFY(down.value("alarm").isNull());
    QCOMPARE(down.value("time").toString(), serve::localIsoTime(good.takenAt));
    // The values were withdrawn before the board was said to be offline.
    const auto messages = watcher.messages();
    const auto goodAt = std::find_if(messages.begin(), messages.end(), [](const MqttReceived &m) {
        return m.topic == "ht4730/room-1/state" && jsonOf(m.payload).value("temperature").toDouble() == 21.5;
    });
    // Both searches start at the good reading, not at the beginning: the board begins as down, so
    // an earlier state with nulls could otherwise be taken for the withdrawal. If the good reading
    // was not found, both start and end at end(), and the checks below fail.
    const auto offlineAt = std::find_if(goodAt, messages.end(), [](const MqttReceived &m) {
        return m.topic == "ht4730/room-1/availability" && m.payload == "offline";
    });
    const auto nullAt = std::find_if(goodAt, messages.end(), [](const MqttReceived &m) {
        return m.topic == "ht4730/room-1/state" && jsonOf(m.payload).value("temperature").isNull();
    });
    QVERIFY(goodAt != messages.end());
    QVERIFY(offlineAt != messages.end());
    // This covers a missing withdrawal as well: nullAt would then be end(), which is not before
    // offlineAt.
    QVERIFY(nullAt < offlineAt);

    // Values other than the 21.5 and 40 from before, so that the old state cannot pass for the
    // recovery.
    read(service.store, 0, readingOf(22, 41));
    QVERIFY(watcher.waitFor("ht4730/room-1/availability", "online"));
    QVERIFY(watcher.waitFor("ht4730/room-1/state",
                            [](const QByteArray &s) { return jsonOf(s).value("temperature").toDouble() == 22.0; }));
}

void TestMqttPublisher::publishingEveryReadingOrOnChange_data()
{
    QTest::addColumn<bool>("onChange");
    QTest::addColumn<int>("states"); // state messages for: the same reading three times, then a changed one
    // Three equal readings and a changed one make 3 + 1 = 4 messages when every reading is
    // published, and 1 + 1 = 2 when the two repeats are held back.
    QTest::newRow("every reading") << false << 4;
    QTest::newRow("on change") << true << 2;
}

void TestMqttPublisher::publishingEveryReadingOrOnChange()
{
    QFETCH(bool, onChange);
    QFETCH(int, states);
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    serve::MqttConfig config = configAt(broker.port());
    if (onChange) {
        config.publish = serve::PublishMode::OnChange;
        // An hour is far longer than the test runs, so no heartbeat adds a message to the two
        // expected.
        config.heartbeat = 3600s;
    }
    Service service(config, {"room-1"});
    QVERIFY(service.connected());
    MqttWatcher watcher(broker.port(), QStringLiteral("ht4730/room-1/state"));
    QVERIFY(watcher.start());
    for (int i = 0; i < 3; ++i) {
        read(service.store, 0, readingOf(20, 50));
        // Each reading must be acknowledged before the next is stored. The outbox keeps only the
        // newest message while one is in flight, so readings given in a row could replace each
        // other and the count would fall below 4.
        QTRY_COMPARE_WITH_TIMEOUT(service.publisher->outbox().inFlight(), std::size_t(0), kLimitMs);
    }
    read(service.store, 0, readingOf(20.01, 50));
    // The changed reading also marks the end: messages of one topic arrive in order, so once it is
    // here the ones before it are too and can be counted.
    QVERIFY(watcher.waitFor("ht4730/room-1/state",
                            [](const QByteArray &s) { return jsonOf(s).value("temperature").toDouble() == 20.01; }));
    int seen = 0;
    // The state of a board not yet read has a null temperature and is not one of the readings
    // counted.
    for (const MqttReceived &message : watcher.messages())
        seen += !jsonOf(message.payload).value("temperature").isNull();
    QCOMPARE(seen, states);
}

void TestMqttPublisher::limitsGoWithEveryTenthReadingAndWithAChange()
{
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    Service service(configAt(broker.port()), {"room-1"});
    QVERIFY(service.connected());
    MqttWatcher watcher(broker.port(), QStringLiteral("ht4730/room-1/state"));
    QVERIFY(watcher.start());
    // The service reads all ten registers every period; the limits go out with the first reading and every tenth.
    for (int i = 1; i <= 13; ++i) {
        // The temperature carries the number of the reading, 21 for the 1st up to 33 for the 13th,
        // so that the messages with limits can be told apart afterwards.
        serve::Reading reading = readingOf(20 + i, 50);
        // The third value stays at 8 for twelve readings and becomes 9 with the 13th, which is
        // neither the first nor a tenth one after it. Limits in that message can therefore only
        // come from the change.
        reading.parameters = serve::Parameters{0, 0, i == 13 ? 9.0 : 8.0, 2, 90, 30};
        read(service.store, 0, reading);
        QTRY_COMPARE_WITH_TIMEOUT(service.publisher->outbox().inFlight(), std::size_t(0), kLimitMs);
    }
    QVERIFY(watcher.waitFor("ht4730/room-1/state",
                            [](const QByteArray &s) { return jsonOf(s).value("temperature").toDouble() == 33.0; }));
    QList<int> withLimits;
    for (const MqttReceived &message : watcher.messages()) {
        const QJsonObject state = jsonOf(message.payload);
        // Taking off 20 gives the number of the reading back: 31 becomes 11. A state without
        // values that carried limits would add -20 and fail the comparison.
        if (state.contains("limits"))
            withLimits << static_cast<int>(state.value("temperature").toDouble()) - 20;
    }
    // The 1st, the 11th, and the 13th whose high limit changed.
    QCOMPARE(withLimits, (QList<int>{1, 11, 13}));
}

void TestMqttPublisher::discoveryIsRetainedAndSentAgainWhenHomeAssistantStarts()
{
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    serve::MqttConfig config = configAt(broker.port());
    config.discovery = QStringLiteral("homeassistant");
    Service service(config, {"room-1"});
    // One string gives two fields of the discovery device: the part before the dash becomes the
    // model and the part after it the sw_version.
    service.publisher->setDeviceInfo("room-1", "HT4730K-V21");
    QTRY_VERIFY_WITH_TIMEOUT(service.publisher->link().isConnected(), kLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(service.publisher->outbox().inFlight(), std::size_t(0), kLimitMs);
    const QString temperature = QStringLiteral("homeassistant/sensor/ht4730_room-1/temperature/config");
    const QStringList configs{temperature, "homeassistant/sensor/ht4730_room-1/humidity/config",
                              "homeassistant/binary_sensor/ht4730_room-1/alarm/config"};
    {
        // This watcher lives only in the inner scope. The one after it subscribes anew once the
        // configs are cleared, and so begins with what the broker holds then.
        MqttWatcher watcher(broker.port(), QStringLiteral("homeassistant/#"));
        QVERIFY(watcher.start());
        // Sorted order again: "binary_sensor" comes before "sensor", and "humidity" before
        // "temperature", so the list runs backwards through configs.
        QCOMPARE(watcher.retained().keys(), QStringList({configs[2], configs[1], configs[0]}));
        const QJsonObject device = jsonOf(watcher.retained().value(temperature)).value("device").toObject();
        QCOMPARE(device.value("model").toString(), QStringLiteral("HT4730K"));
        QCOMPARE(device.value("sw_version").toString(), QStringLiteral("V21"));
    }
    // Someone cleared the configs on the broker; Home Assistant comes up and says so.
    for (const QString &topic : configs)
        QCOMPARE(QProcess::execute("mosquitto_pub",
                                   {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t", topic, "-r", "-n"}),
                 0);
    MqttWatcher watcher(broker.port(), QStringLiteral("homeassistant/#"));
    QVERIFY(watcher.start());
    // A retained message with an empty payload makes the broker forget the topic. Nothing may be
    // left here, or the config awaited below could be an old one and not one sent again.
    QVERIFY(watcher.retained().isEmpty());
    QCOMPARE(QProcess::execute("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t",
                                                 "homeassistant/status", "-m", "online"}),
             0);
    QVERIFY(watcher.waitFor(temperature, [](const QByteArray &s) {
        return jsonOf(s).value("device_class").toString() == QStringLiteral("temperature");
    }));
}

void TestMqttPublisher::aRestartedBrokerGetsEveryRetainedTopicAgain()
{
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    serve::MqttConfig config = configAt(broker.port());
    config.discovery = QStringLiteral("homeassistant");
    Service service(config);
    // Stored without waiting for the connection: the outbox keeps what it cannot send yet and
    // sends it once connected.
    read(service.store, 0, readingOf(10, 20));
    read(service.store, 1, readingOf(11, 21));
    QTRY_VERIFY_WITH_TIMEOUT(service.publisher->link().isConnected(), kLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(service.publisher->outbox().inFlight(), std::size_t(0), kLimitMs);
    QMap<QString, QByteArray> before;
    {
        MqttWatcher watcher(broker.port());
        QVERIFY(watcher.start());
        before = watcher.retained();
    }
    // 1 + 4 + 6 = 11 topics. The count guards the comparison at the end, which would also hold for
    // two maps that lack the same topic.
    QCOMPARE(before.size(), 1 + 2 * 2 + 2 * 3); // status; state and availability; three configs per board

    // Set up before the broker stops, so that it counts only the new connection and cannot miss
    // it.
    QSignalSpy connected(&service.publisher->link(), &serve::MqttLink::connected);
    broker.stop();
    broker.start();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kLimitMs);
    // Waited for only after the new connection: while there is none, nothing need be in flight,
    // and the count alone could be 0 too early.
    QTRY_COMPARE_WITH_TIMEOUT(service.publisher->outbox().inFlight(), std::size_t(0), kLimitMs);
    MqttWatcher watcher(broker.port());
    QVERIFY(watcher.start());
    // Payloads are compared as well as topics, so the states sent again must still carry the times
    // of the two readings and not the time of sending.
    QCOMPARE(watcher.retained(), before);
}

void TestMqttPublisher::aBrokerThatTakesNothingGetsOnlyTheNewest()
{
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    Service service(configAt(broker.port()));
    QTRY_VERIFY_WITH_TIMEOUT(service.publisher->link().isConnected(), kLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(service.publisher->outbox().inFlight(), std::size_t(0), kLimitMs);
    MqttWatcher watcher(broker.port(), QStringLiteral("ht4730/room-1/state"));
    QVERIFY(watcher.start());
    broker.pause();
    for (int i = 1; i <= 500; ++i) {
        read(service.store, 0, readingOf(i / 10.0, 50));
        read(service.store, 1, readingOf(i / 10.0, 50));
        // Lets the link and the publisher do their work between the readings, as they would in the
        // running service, while the broker stays silent.
        QCoreApplication::processEvents();
    }
    // At most one message on its way and one waiting per topic (each board's state and availability),
    // however long the broker takes.
    QCOMPARE(service.publisher->outbox().topics(), std::size_t(4));
    QVERIFY(service.publisher->outbox().inFlight() <= 4);
    QVERIFY(service.publisher->outbox().unsent() <= 4);
    broker.resume();
    // The last reading is 500 / 10 = 50.0.
    QVERIFY(watcher.waitFor("ht4730/room-1/state",
                            [](const QByteArray &s) { return jsonOf(s).value("temperature").toDouble() == 50.0; }));
    QTRY_COMPARE_WITH_TIMEOUT(service.publisher->outbox().inFlight(), std::size_t(0), kLimitMs);
    // The first reading was on its way when the broker stopped taking; of the 499 after it only the newest.
    QList<double> temperatures;
    for (const MqttReceived &message : watcher.messages())
        if (!message.retained) // the down state held from the start
            temperatures << jsonOf(message.payload).value("temperature").toDouble();
    // Reading 1 is 1 / 10 = 0.1 and reading 500 is 50.0; the 498 between them were replaced while
    // they waited.
    QCOMPARE(temperatures, (QList<double>{0.1, 50.0}));
}

void TestMqttPublisher::aBoardLeavingTheConfigurationLeavesNothingBehind()
{
    MqttBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errors()));
    serve::MqttConfig config = configAt(broker.port());
    config.discovery = QStringLiteral("homeassistant");
    Service service(config);
    // Only the board about to leave is read, so that it has an "online" and a state with values to
    // leave behind.
    read(service.store, 1, readingOf(11, 21));
    QTRY_VERIFY_WITH_TIMEOUT(service.publisher->link().isConnected(), kLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(service.publisher->outbox().inFlight(), std::size_t(0), kLimitMs);
    service.store.reset({serve::BusState{"bus1", "/dev/null", true}}, boardsNamed({"room-1"}));
    // The topics are taken away by messages too, so these must be acknowledged before the watcher
    // looks at what is held.
    QTRY_COMPARE_WITH_TIMEOUT(service.publisher->outbox().inFlight(), std::size_t(0), kLimitMs);
    MqttWatcher watcher(broker.port());
    QVERIFY(watcher.start());
    for (const QString &topic : watcher.retained().keys())
        QVERIFY2(!topic.contains("room-2"), qPrintable(topic));
    // Without this the test would also pass on a broker that holds nothing, since the loop above
    // would have no topic to check.
    QVERIFY(watcher.retained().contains("ht4730/room-1/state"));
}

QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "tst_mqtt_publisher.moc"
