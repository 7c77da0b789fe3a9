#pragma once

// What the service publishes to an MQTT broker, built from the boards held in memory: the topics under the
// prefix, each board's state as JSON, the availability words and the Home Assistant discovery configs. Pure
// functions of their arguments, so the exact bytes on the broker are tested without one.
//
//   PREFIX/status               online / offline (the service; offline also by the broker's last will)
//   PREFIX/BOARD/availability   online / offline (the board: down after two missed periods)
//   PREFIX/BOARD/state          {"temperature":23.45,"humidity":56.7,"alarm":0,"time":"...+08:00"}

#include "serve/board_state.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace serve {

QString statusTopic(const QString &prefix);
// A board's topic level: its configured name with the characters MQTT gives a meaning in topic names
// ('/', '+', '#') and NUL replaced by '_', so one board is always one level.
QString boardTopicLevel(const std::string &name);
QString stateTopic(const QString &prefix, const std::string &name);
QString availabilityTopic(const QString &prefix, const std::string &name);

// "2027-01-03T09:24:25.120+08:00": milliseconds and the offset from UTC, "+00:00" for UTC itself.
QString isoTime(std::chrono::system_clock::time_point time, int offsetFromUtcSeconds);
// The same at the offset of the local time zone at that moment.
QString localIsoTime(std::chrono::system_clock::time_point time);

// A good reading: the values, the alarm and the time; the limits and calibrations when this read took them.
QByteArray stateMessage(const Reading &reading, const QString &time);
// A board that is down: the values null, so that nothing stale stays on the broker as if fresh, and the time
// of the last good reading (null when there was none).
QByteArray downStateMessage(const std::optional<QString> &lastGoodTime);

// The board's information text ("HT4730K-V21") as the model and the firmware: the text up to its last '-',
// and what follows it. A text without '-' is all model.
struct ModelFirmware {
    QString model;
    QString firmware;
};
ModelFirmware modelAndFirmware(const std::string &info);

struct MqttMessage {
    QString topic;
    QByteArray payload;
};

// One device per board, with a temperature and a humidity sensor and the alarm as a binary sensor, each
// available only while both the service and the board are online. `info` is the board's information text as
// read at start, if it answered.
struct DiscoveredBoard {
    std::string name;
    std::string bus;
    int station = 0;
    std::optional<std::string> info;
};
std::vector<MqttMessage> discoveryMessages(const QString &discoveryPrefix, const QString &prefix,
                                           const DiscoveredBoard &board);
// Where Home Assistant announces that it (re)started: the discovery configs are sent again on "online".
QString discoveryBirthTopic(const QString &discoveryPrefix);

} // namespace serve
