/*
 * Builds the topic names and JSON payloads that describe the boards over MQTT, and sends nothing
 * itself. A good reading becomes a state message stamped with a time that carries its UTC offset,
 * and a down board gets the same four keys with nulls. The discovery messages point Home Assistant
 * at the same topics and hold templates that pick values out of that JSON, so topic builders,
 * payload keys and templates must change together. The functions share no changing state and need
 * no order of calls.
 */
#include "serve/mqtt_messages.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cstdlib>

namespace serve {

// A board's topics have one level more below the prefix, so even a board named "status" does not
// collide with this one.
QString statusTopic(const QString &prefix)
{
    return prefix + QStringLiteral("/status");
}

// Makes a board's name fit in exactly one topic level: '/' would split it, '+' and '#' are
// wildcards that MQTT forbids in a published topic, and so is the null character. "hall/2" becomes
// "hall_2".
QString boardTopicLevel(const std::string &name)
{
    QString level = QString::fromStdString(name);
    for (QChar &c : level) {
        if (c == u'/' || c == u'+' || c == u'#' || c == QChar::Null)
            c = u'_';
    }
    return level;
}

// Discovery announces the topic through this same function, so publisher and subscriber agree on
// the cleaned name.
QString stateTopic(const QString &prefix, const std::string &name)
{
    return prefix + u'/' + boardTopicLevel(name) + QStringLiteral("/state");
}

QString availabilityTopic(const QString &prefix, const std::string &name)
{
    return prefix + u'/' + boardTopicLevel(name) + QStringLiteral("/availability");
}

QString isoTime(std::chrono::system_clock::time_point time, int offsetFromUtcSeconds)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // The date and clock digits are worked out in the given offset, so they agree with the suffix
    // added below.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone(offsetFromUtcSeconds));
    // Qt writes "Z" for a zero offset; subscribers that compare offsets expect the same form every time.
    const int minutes = std::abs(offsetFromUtcSeconds) / 60;
    // The sign is written apart from the size, which keeps it for offsets under an hour. For
    // -12600 s, minutes is 210, which gives "-03:30".
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offsetFromUtcSeconds < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QChar(u'0')).arg(minutes % 60, 2, 10, QChar(u'0'));
}

QString localIsoTime(std::chrono::system_clock::time_point time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // The offset is the one in force at that moment, not now, so a time from before a clock change
    // keeps its own offset.
    return isoTime(time, QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc());
}

QByteArray stateMessage(const Reading &reading, const QString &time)
{
    QJsonObject state{
        {QStringLiteral("temperature"), reading.temperatureC},
        {QStringLiteral("humidity"), reading.humidityPercent},
        {QStringLiteral("alarm"), reading.alarm},
        {QStringLiteral("time"), time},
    };
    if (const auto &p = reading.parameters) {
        for (std::size_t row = 0; row < kParameters; ++row) {
            // Rows that name the same object are gathered in it. toObject() gives a copy, empty
            // for the first such row, so the copy has to be put back after each insert or the
            // value is lost.
            const QString object = QString::fromUtf8(kParameterNames[row].stateObject);
            QJsonObject held = state.value(object).toObject();
            held.insert(QString::fromUtf8(kParameterNames[row].stateKey), p->values[row]);
            state.insert(object, held);
        }
    }
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

// The keys stay, with null values, so the templates still find them. The time is that of the last
// good reading, or null when there has been none.
QByteArray downStateMessage(const std::optional<QString> &lastGoodTime)
{
    const QJsonObject state{
        {QStringLiteral("temperature"), QJsonValue::Null},
        {QStringLiteral("humidity"), QJsonValue::Null},
        {QStringLiteral("alarm"), QJsonValue::Null},
        {QStringLiteral("time"), lastGoodTime ? QJsonValue(*lastGoodTime) : QJsonValue(QJsonValue::Null)},
    };
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

// Splits at the last dash, so a model may contain dashes itself: "AB-10-1.2" gives "AB-10" and
// "1.2". Without a dash the whole trimmed text is the model and the firmware is empty.
ModelFirmware modelAndFirmware(const std::string &info)
{
    const QString text = QString::fromStdString(info).trimmed();
    const auto dash = text.lastIndexOf(u'-');
    if (dash < 0)
        return {text, QString()};
    return {text.left(dash), text.mid(dash + 1)};
}

namespace {

// Home Assistant takes only ASCII letters, digits, '_' and '-' in the node and object ids of a discovery topic;
// any other character is written as its code point, so that two names never come to one id.
QString discoveryId(const QString &text)
{
    QString id;
    // Going by code points keeps a character outside the 16-bit range whole instead of as two
    // surrogates. "Büro" becomes "B_fcro".
    for (const char32_t c : text.toUcs4()) {
        const bool allowed =
            (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_' || c == U'-';
        if (allowed)
            id += QChar(static_cast<char16_t>(c));
        else
            id += QStringLiteral("_%1").arg(static_cast<unsigned>(c), 0, 16);
    }
    return id;
}

// A string as a JSON (and so a template) literal, quotes and escapes included.
QString jsonString(const QString &text)
{
    // QJsonDocument takes only an array or an object at the top, so the string is wrapped in an
    // array and the two brackets are cut off again.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// One row for each entity a board shows; `object` ends both its discovery topic and its unique id.
struct Entity {
    const char *component;
    const char *object;
    const char *name;
    const char *valueTemplate;
    const char *deviceClass;
    const char *unit; // nullptr for the binary sensor
};

// The templates read the keys written by stateMessage() and downStateMessage(), so a key renamed
// there must be renamed here.
constexpr Entity kEntities[] = {
    {"sensor", "temperature", "Temperature", "{{ value_json.temperature }}", "temperature", "°C"},
    {"sensor", "humidity", "Humidity", "{{ value_json.humidity }}", "humidity", "%"},
    // A down board's alarm is null: "None" is Home Assistant's word for unknown, never "off".
    {"binary_sensor", "alarm", "Alarm",
     "{% if value_json.alarm is none %}None{% elif value_json.alarm %}ON{% else %}OFF{% endif %}", "problem", nullptr},
};

} // namespace

// Gives one message for each row of kEntities, all with the same device block, so that Home
// Assistant groups them as one board.
std::vector<MqttMessage> discoveryMessages(const QString &discoveryPrefix, const QString &prefix,
                                           const DiscoveredBoard &board)
{
    const QString node = discoveryId(prefix) + u'_' + discoveryId(QString::fromStdString(board.name));
    QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), QString::fromStdString(board.name)},
    };
    if (board.info) {
        const auto [model, firmware] = modelAndFirmware(*board.info);
        device.insert(QStringLiteral("model"), model);
        if (!firmware.isEmpty())
            device.insert(QStringLiteral("sw_version"), firmware);
    }
    // With the mode "all" below, an entity is available only while both the service and its board
    // say so.
    const QJsonArray availability{
        QJsonObject{{QStringLiteral("topic"), statusTopic(prefix)}},
        QJsonObject{{QStringLiteral("topic"), availabilityTopic(prefix, board.name)}},
    };
    // The bus and the station as attributes of each entity: they say where the board is wired.
    const QString where = QStringLiteral("{{ {\"bus\": %1, \"station\": %2} | tojson }}")
                              .arg(jsonString(QString::fromStdString(board.bus)))
                              .arg(board.station);
    // Also serves as the attributes topic: that template ignores the message's content, and each
    // state message merely causes it to be evaluated.
    const QString state = stateTopic(prefix, board.name);

    std::vector<MqttMessage> messages;
    for (const Entity &entity : kEntities) {
        QJsonObject config{
            {QStringLiteral("name"), QString::fromUtf8(entity.name)},
            {QStringLiteral("unique_id"), node + u'_' + QString::fromUtf8(entity.object)},
            {QStringLiteral("state_topic"), state},
            {QStringLiteral("value_template"), QString::fromUtf8(entity.valueTemplate)},
            {QStringLiteral("device_class"), QString::fromUtf8(entity.deviceClass)},
            {QStringLiteral("availability"), availability},
            {QStringLiteral("availability_mode"), QStringLiteral("all")},
            {QStringLiteral("json_attributes_topic"), state},
            {QStringLiteral("json_attributes_template"), where},
            {QStringLiteral("device"), device},
        };
        // A state class marks a numeric measurement, so the alarm, which has no unit, gets neither
        // key.
        if (entity.unit) {
            config.insert(QStringLiteral("unit_of_measurement"), QString::fromUtf8(entity.unit));
            config.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
        }
        // Prefixes "homeassistant" and "ht4730" with a board "hall" give
        // "homeassistant/sensor/ht4730_hall/temperature/config".
        messages.push_back({discoveryPrefix + u'/' + QString::fromUtf8(entity.component) + u'/' + node + u'/' +
                                QString::fromUtf8(entity.object) + QStringLiteral("/config"),
                            QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    return messages;
}

QString discoveryBirthTopic(const QString &discoveryPrefix)
{
    return discoveryPrefix + QStringLiteral("/status");
}

} // namespace serve
