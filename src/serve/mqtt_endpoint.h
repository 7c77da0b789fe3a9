#pragma once

// Where the service's MQTT client connects, and as whom.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace serve {

struct MqttEndpoint {
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile; // with TLS: this CA instead of the system's store
    QString clientId;
    QString username;
    std::optional<QByteArray> password;
    int qos = 1;
    QString statusTopic; // the service's availability, also its last will
    std::chrono::seconds keepalive{30};
    // For messages: mqtt://HOST:PORT or mqtts://HOST:PORT.
    QString url() const;
};

} // namespace serve
