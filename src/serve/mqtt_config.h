#pragma once

// The [mqtt] table of the service's configuration: where the readings are published besides the scrape.
//
//   [mqtt]
//   broker = "mqtt://127.0.0.1:1883"   # mqtt://HOST[:PORT] (1883), or mqtts://HOST[:PORT] (8883) with TLS
//   ca_file = "/etc/ht4730/ca.pem"     # optional, mqtts only: this CA instead of the system's store
//   topic = "ht4730"                   # the prefix of every topic
//   client_id = "ht4730-serve-HOST"    # optional; from the host name by default
//   username = "serve"                 # optional, with password_file (never the password itself here)
//   password_file = "/etc/ht4730/mqtt-password"
//   qos = 1                            # 0, 1 or 2
//   discovery = "homeassistant"        # optional: Home Assistant's discovery prefix
//   publish = "on-change"              # optional: only changed readings, and one every heartbeat_s
//   heartbeat_s = 60

#include "serve/config_problems.h"
#include "serve/mqtt_endpoint.h"

#include <QString>

#include <toml++/toml.h>

#include <chrono>
#include <optional>

namespace serve {

enum class PublishMode {
    EveryReading, // each good reading, changed or not: subscribers see the board alive
    OnChange,     // a reading whose values changed, and the last one again every heartbeat
};

inline constexpr int kDefaultHeartbeatSeconds = 60;

struct MqttConfig {
    bool enabled = false; // an [mqtt] table was given and accepted
    MqttEndpoint endpoint;
    QString topic = QStringLiteral("ht4730");
    std::optional<QString> discovery;
    PublishMode publish = PublishMode::EveryReading;
    std::chrono::seconds heartbeat{kDefaultHeartbeatSeconds};
};

// Reads the [mqtt] table into `config`; each key it does not accept is a problem at the key's place. The
// configuration reader calls it for the table when the file has one. The password is read from its file here,
// so that a file that cannot be read is refused with the rest.
void readMqttSection(const toml::table &table, MqttConfig &config, ConfigProblems &problems);

// Whether two tables publish the same way to the same broker: a configuration read again with the same [mqtt]
// keeps its connection.
bool sameSettings(const MqttConfig &a, const MqttConfig &b);

// "ht4730-serve-" and the host name: one client per host, so two services never take each other's session.
QString defaultClientId();

} // namespace serve
