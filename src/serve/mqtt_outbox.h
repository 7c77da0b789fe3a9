#pragma once

// The retained messages the service keeps on the broker, one slot per topic. A slot holds the newest payload
// for its topic and at most one publish of it in flight: a new payload put while the broker has not yet taken
// the last one replaces the unsent one, so a slow or absent broker costs one message per topic and never a
// queue, and nothing older than the newest is ever sent after it. On every new connection each slot is sent
// again, since a restarted broker may have lost its retained messages.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace serve {

class MqttOutbox {
public:
    // Hands one message to the client; the message id when it was taken, nothing when it was not (no
    // connection): the slot then stays unsent until the next connection.
    using Send = std::function<std::optional<int>(const QString &topic, const QByteArray &payload)>;

    explicit MqttOutbox(Send send) : m_send(std::move(send)) {}

    // The newest payload for `topic`. An empty payload removes the retained message from the broker and then
    // the slot.
    void put(const QString &topic, QByteArray payload);

    void connected();
    void disconnected();
    // The broker took the message with this id (QoS 1: its acknowledgement; QoS 0: written out).
    void delivered(int mid);

    std::size_t topics() const { return m_slots.size(); }
    std::size_t unsent() const;
    std::size_t inFlight() const { return m_byMid.size(); }
    // The payload the broker will hold for `topic` once everything is delivered.
    std::optional<QByteArray> payload(const QString &topic) const;

private:
    struct Slot {
        QByteArray payload;
        bool unsent = true;
        std::optional<int> mid;
    };
    void trySend(const QString &topic, Slot &slot);

    Send m_send;
    bool m_connected = false;
    std::map<QString, Slot> m_slots;
    // The topics in the order they were first put: sent again in that order, so that a board's state
    // goes out before the word that it is offline.
    std::vector<QString> m_order;
    std::unordered_map<int, QString> m_byMid;
};

} // namespace serve
