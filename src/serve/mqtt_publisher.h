#pragma once

// Publishes the boards held in memory to an MQTT broker: each good reading as the board's retained state, each
// change of up or down as its availability (a down board's state loses its values, so nothing stale stays on
// the broker as if fresh), and, with discovery, one Home Assistant device per board. It reads the store and
// never the bus; a broker that is slow or away costs at most one waiting message per topic. The limits and
// calibrations go with every tenth reading of a board, and with any reading that changed them.

#include "serve/board_state.h"
#include "serve/mqtt_config.h"
#include "serve/mqtt_link.h"
#include "serve/mqtt_outbox.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace serve {

class MqttPublisher : public QObject {
    Q_OBJECT

public:
    MqttPublisher(MqttConfig config, const BoardStore &store, MqttConnect connectStep = connectByName,
                  QObject *parent = nullptr);

    void start();
    // Every board that is up said down (its values withdrawn), the service's status `offline`, then a clean
    // disconnect; stopped() once done.
    void stop();
    // Removes every board's retained topics from the broker (before a stop for another prefix), so that no
    // board stays behind under the old one.
    void withdraw();
    // The board's information text as read at start, for its discovered device's model and firmware.
    void setDeviceInfo(const std::string &boardName, const std::string &info);

    const MqttOutbox &outbox() const { return m_outbox; }
    const MqttLink &link() const { return m_link; }
    const MqttConfig &config() const { return m_config; }

signals:
    void noted(const QString &line);
    void stopped();

private:
    struct Board {
        std::string bus;
        int station = 0;
        std::optional<std::string> info;
        std::optional<Reading> lastPublished;     // for on-change: the values the broker holds
        std::optional<Parameters> lastParameters; // as last published
        std::uint64_t readings = 0;               // good readings taken, for the limits every tenth
        std::chrono::steady_clock::time_point publishedAt;
        std::vector<QString> topics; // every topic of ours, to clear if the board leaves the configuration
    };

    void takeBoards();
    void takeReading(const BoardState &state);
    void takeUpChange(const BoardState &state);
    void putDiscovery(const std::string &name, Board &board);
    void put(Board &board, const QString &topic, QByteArray payload);
    bool worthPublishing(const Board &board, const Reading &reading) const;

    MqttConfig m_config;
    const BoardStore &m_store;
    MqttLink m_link;
    MqttOutbox m_outbox;
    std::map<std::string, Board> m_boards;
    QTimer m_drainLimit;
    bool m_stopping = false;
    bool m_withdrawn = false;
};

} // namespace serve
