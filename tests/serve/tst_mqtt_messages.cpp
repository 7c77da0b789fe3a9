// What the service publishes, byte for byte: topics, the state of a board up and down, the time with its
// offset, the model and firmware from the information text, and the Home Assistant discovery configs.
#include "serve/mqtt_messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// 2027-01-03T01:24:25.120Z
constexpr std::chrono::system_clock::time_point kTaken{std::chrono::milliseconds(1798939465120)};

// Bytes that are not a JSON object give an empty object, so the comparisons that follow fail.
// Comparing parsed objects leaves white space and the order of keys aside, unlike the tests that
// compare the bytes.
QJsonObject objectOf(const QByteArray &payload)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    return document.object();
}

} // namespace

// The functions under test turn values into topics and payloads, so no broker or event loop is
// involved; fixed times and offsets are passed in to keep the results the same on any machine.
class TestMqttMessages : public QObject {
    Q_OBJECT

private slots:
    void topics_data();
    void topics();
    void timesCarryTheirOffset_data();
    void timesCarryTheirOffset();
    void theStateOfAGoodReading();
    void everyTenthPeriodTheStateHoldsLimitsAndCalibrations();
    void aDownBoardsStateHasNoValues();
    void modelAndFirmware_data();
    void modelAndFirmware();
    void discoveryMakesOneDevicePerBoard();
    void discoveryWithoutInformation();
};

void TestMqttMessages::topics_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("availability");
    QTest::newRow("plain") << "cold-room-1"
                           << "ht4730/cold-room-1/state"
                           << "ht4730/cold-room-1/availability";
    // A slash in a board's name would add a level to the topic and shift "state" out of place, so
    // it becomes an underscore.
    QTest::newRow("a slash is one level") << "room/2"
                                          << "ht4730/room_2/state"
                                          << "ht4730/room_2/availability";
    // MQTT forbids + and # in a topic that is published to. Each is replaced by itself, so a+b#
    // becomes a_b_.
    QTest::newRow("wildcards") << "a+b#"
                               << "ht4730/a_b_/state"
                               << "ht4730/a_b_/availability";
    QTest::newRow("unicode stays") << "冷库-1"
                                   << "ht4730/冷库-1/state"
                                   << "ht4730/冷库-1/availability";
}

void TestMqttMessages::topics()
{
    QFETCH(QString, name);
    QFETCH(QString, state);
    QFETCH(QString, availability);
    QCOMPARE(serve::stateTopic(QStringLiteral("ht4730"), name.toStdString()), state);
    QCOMPARE(serve::availabilityTopic(QStringLiteral("ht4730"), name.toStdString()), availability);
    // The slash in the prefix stays: it is meant as a level, unlike one in a board's name.
    QCOMPARE(serve::statusTopic(QStringLiteral("site/ht")), QStringLiteral("site/ht/status"));
}

// Offsets are seconds east of UTC. The rows share one moment, 01:24:25.120 UTC, so only the local
// time, the date and the suffix differ.
void TestMqttMessages::timesCarryTheirOffset_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    // UTC is written as +00:00, not as Z.
    QTest::newRow("UTC") << 0 << "2027-01-03T01:24:25.120+00:00";
    QTest::newRow("China") << 8 * 3600 << "2027-01-03T09:24:25.120+08:00";
    // Five hours before 01:24 is 20:24 of the day before, so the date has to move as well.
    QTest::newRow("west of UTC") << -5 * 3600 << "2027-01-02T20:24:25.120-05:00";
    // The offset is -12600 s. The sign holds for hours and minutes together, giving -03:30;
    // rounding the hours down instead would give -04:30.
    QTest::newRow("half hours") << -(3 * 3600 + 1800) << "2027-01-02T21:54:25.120-03:30";
    QTest::newRow("India") << 5 * 3600 + 1800 << "2027-01-03T06:54:25.120+05:30";
}

void TestMqttMessages::timesCarryTheirOffset()
{
    QFETCH(int, offset);
    QFETCH(QString, text);
    QCOMPARE(serve::isoTime(kTaken, offset), text);
}

void TestMqttMessages::theStateOfAGoodReading()
{
    serve::Reading reading;
    reading.temperatureC = 23.45;
    reading.humidityPercent = 56.7;
    reading.alarm = 1;
    reading.takenAt = kTaken;
    // The bytes are compared, so the order of the keys counts; it is alphabetical, as QJsonObject
    // sorts them. Without parameters in the reading there is no "limits" or "calibration".
    QCOMPARE(serve::stateMessage(reading, serve::isoTime(kTaken, 8 * 3600)),
             QByteArray(R"({"alarm":1,"humidity":56.7,"temperature":23.45,"time":"2027-01-03T09:24:25.120+08:00"})"));

    reading.temperatureC = -5.5;
    reading.humidityPercent = 0;
    reading.alarm = 0;
    // Zeros are values and are written as 0, not left out or turned into null. The time is the
    // text passed in, here "T", and not the reading's own takenAt.
    QCOMPARE(serve::stateMessage(reading, QStringLiteral("T")),
             QByteArray(R"({"alarm":0,"humidity":0,"temperature":-5.5,"time":"T"})"));
}

void TestMqttMessages::everyTenthPeriodTheStateHoldsLimitsAndCalibrations()
{
    serve::Reading reading;
    reading.temperatureC = 4.1;
    reading.humidityPercent = 80.25;
    // The values go in by position: the corrections for temperature and humidity, then high and
    // low for temperature, then high and low for humidity. The expected objects below show which
    // is which. That parameters are present is what adds the two objects; no periods are counted
    // here.
    reading.parameters = serve::Parameters{-0.5, 1.25, 8, 2, 90, 20.5};
    const QJsonObject state = objectOf(serve::stateMessage(reading, QStringLiteral("T")));
    QCOMPARE(state.value("temperature").toDouble(), 4.1);
    QCOMPARE(
        state.value("limits").toObject(),
        QJsonObject({{"temperature_high", 8}, {"temperature_low", 2}, {"humidity_high", 90}, {"humidity_low", 20.5}}));
    QCOMPARE(state.value("calibration").toObject(), QJsonObject({{"temperature", -0.5}, {"humidity", 1.25}}));
}

void TestMqttMessages::aDownBoardsStateHasNoValues()
{
    // The keys stay and hold null, so a template that reads value_json.alarm still finds it when
    // the board is down.
    QCOMPARE(serve::downStateMessage(QStringLiteral("2027-01-03T09:24:25.120+08:00")),
             QByteArray(R"({"alarm":null,"humidity":null,"temperature":null,"time":"2027-01-03T09:24:25.120+08:00"})"));
    // Without a time to give, that key stays too and is null.
    QCOMPARE(serve::downStateMessage(std::nullopt),
             QByteArray(R"({"alarm":null,"humidity":null,"temperature":null,"time":null})"));
}

void TestMqttMessages::modelAndFirmware_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("firmware");
    QTest::newRow("factory") << "HT4730K-V21"
                             << "HT4730K"
                             << "V21";
    // The split is at the last dash and the trailing space is dropped: "HT-4730" and "V3".
    // Splitting at the first dash would give "HT" and "4730-V3".
    QTest::newRow("the last dash") << "HT-4730-V3 "
                                   << "HT-4730"
                                   << "V3";
    // Without a dash the whole text, less its padding, is the model, and the firmware is empty.
    QTest::newRow("no dash") << "HT4730K    "
                             << "HT4730K"
                             << "";
}

void TestMqttMessages::modelAndFirmware()
{
    QFETCH(QString, info);
    QFETCH(QString, model);
    QFETCH(QString, firmware);
    const auto split = serve::modelAndFirmware(info.toStdString());
    QCOMPARE(split.model, model);
    QCOMPARE(split.firmware, firmware);
}

void TestMqttMessages::discoveryMakesOneDevicePerBoard()
{
    // The board is given as name, bus, station and information text. The bus name holds quotes on
    // purpose, to test the escaping in the attributes template.
    const auto messages = serve::discoveryMessages(QStringLiteral("homeassistant"), QStringLiteral("ht4730"),
                                                   {"cold-room-1", "bus \"A\"", 7, "HT4730K-V21"});
    // Checked first, since a failure returns from the test before the indexes below are used.
    QCOMPARE(messages.size(), std::size_t(3));
    QCOMPARE(messages[0].topic, QStringLiteral("homeassistant/sensor/ht4730_cold-room-1/temperature/config"));
    QCOMPARE(messages[1].topic, QStringLiteral("homeassistant/sensor/ht4730_cold-room-1/humidity/config"));
    QCOMPARE(messages[2].topic, QStringLiteral("homeassistant/binary_sensor/ht4730_cold-room-1/alarm/config"));

    // Home Assistant joins entities whose device has the same identifiers, so the sensors must
    // carry the same object to show up as one board.
    const QJsonObject device{{"identifiers", QJsonArray{"ht4730_cold-room-1"}},
                             {"name", "cold-room-1"},
                             {"model", "HT4730K"},
                             {"sw_version", "V21"}};
    // Together with the mode "all" an entity is available only while both topics say so: the
    // service's status and the board's own availability.
    const QJsonArray availability{QJsonObject{{"topic", "ht4730/status"}},
                                  QJsonObject{{"topic", "ht4730/cold-room-1/availability"}}};
    // The template holds the bus and the station as constants and takes nothing from the state
    // message. The quotes in the bus name must be escaped, or the template's string would end
    // early.
    const QString where = QStringLiteral(R"({{ {"bus": "bus \"A\"", "station": 7} | tojson }})");
    const QJsonObject temperature = objectOf(messages[0].payload);
    // Temperature is compared as a whole, so an extra key fails; for the other two only single
    // keys are checked.
    QCOMPARE(temperature, QJsonObject({{"name", "Temperature"},
                                       {"unique_id", "ht4730_cold-room-1_temperature"},
                                       {"state_topic", "ht4730/cold-room-1/state"},
                                       {"value_template", "{{ value_json.temperature }}"},
                                       {"device_class", "temperature"},
                                       {"unit_of_measurement", "°C"},
                                       {"state_class", "measurement"},
                                       {"availability", availability},
                                       {"availability_mode", "all"},
                                       {"json_attributes_topic", "ht4730/cold-room-1/state"},
                                       {"json_attributes_template", where},
                                       {"device", device}}));
    const QJsonObject humidity = objectOf(messages[1].payload);
    QCOMPARE(humidity.value("device_class").toString(), QStringLiteral("humidity"));
    QCOMPARE(humidity.value("unit_of_measurement").toString(), QStringLiteral("%"));
    QCOMPARE(humidity.value("state_class").toString(), QStringLiteral("measurement"));
    QCOMPARE(humidity.value("value_template").toString(), QStringLiteral("{{ value_json.humidity }}"));
    QCOMPARE(humidity.value("device").toObject(), device);
    const QJsonObject alarm = objectOf(messages[2].payload);
    QCOMPARE(alarm.value("device_class").toString(), QStringLiteral("problem"));
    // The test for none comes first: the alarm of a board that is down is null, which also counts
    // as false and would otherwise read as OFF. An alarm of 1 gives ON, 0 gives OFF.
    QCOMPARE(
        alarm.value("value_template").toString(),
        QStringLiteral("{% if value_json.alarm is none %}None{% elif value_json.alarm %}ON{% else %}OFF{% endif %}"));
    QVERIFY(!alarm.contains("unit_of_measurement"));
    QVERIFY(!alarm.contains("state_class"));
    QCOMPARE(alarm.value("availability").toArray(), availability);
    QCOMPARE(alarm.value("unique_id").toString(), QStringLiteral("ht4730_cold-room-1_alarm"));
    QCOMPARE(serve::discoveryBirthTopic(QStringLiteral("homeassistant")), QStringLiteral("homeassistant/status"));
}

void TestMqttMessages::discoveryWithoutInformation()
{
    // A board that did not answer the information request at start, under a prefix with a level of its own.
    const auto messages =
        serve::discoveryMessages(QStringLiteral("ha"), QStringLiteral("site/ht"), {"库库 1", "b", 2, {}});
    // In ids a character outside the plain set becomes an underscore and its hexadecimal code: the
    // slash is _2f, 库 is _5e93, the space is _20. The ending "_201" is thus the space followed by
    // the 1 of the name. State topics differ: there the characters of the name stay.
    QCOMPARE(messages[0].topic, QStringLiteral("ha/sensor/site_2fht__5e93_5e93_201/temperature/config"));
    const QJsonObject device = objectOf(messages[0].payload).value("device").toObject();
    // Without an information text, model and sw_version are left out and not sent empty. The name
    // shown to people keeps its characters; only the identifier is encoded.
    QCOMPARE(device, QJsonObject({{"identifiers", QJsonArray{"site_2fht__5e93_5e93_201"}}, {"name", "库库 1"}}));
}

QTEST_GUILESS_MAIN(TestMqttMessages)
#include "tst_mqtt_messages.moc"
