/*
 * A topic's slot is marked unsent by put() or connected(), handed over by trySend(), which files
 * its message id, and found again from that id by delivered(). m_slots, m_order and m_byMid
 * describe the same messages and have to change together.
 */
#include "serve/mqtt_outbox.h"

#include <algorithm>

namespace serve {

void MqttOutbox::put(const QString &topic, QByteArray payload)
{
    auto found = m_slots.find(topic);
    if (found == m_slots.end()) {
        if (payload.isEmpty())
            return; // nothing of ours is on the broker under this topic
        found = m_slots.emplace(topic, Slot{}).first;
        m_order.push_back(topic);
    }
    Slot &slot = found->second;
    slot.payload = std::move(payload);
    // Set even when the payload equals the last one, so putting an unchanged message again does
    // send it again.
    slot.unsent = true;
    if (!slot.mid)
        trySend(topic, slot);
}

void MqttOutbox::connected()
{
    m_connected = true;
    m_byMid.clear();
    // The old ids go from all slots before the first send, since trySend() passes over a slot that
    // still has one.
    for (auto &[topic, slot] : m_slots) {
        slot.mid.reset();
        slot.unsent = true;
    }
    for (const QString &topic : m_order)
        trySend(topic, m_slots.at(topic));
}

void MqttOutbox::disconnected()
{
    m_connected = false;
    m_byMid.clear();
    for (auto &[topic, slot] : m_slots) {
        if (slot.mid) {
            // The broker may or may not have it: send it again on the next connection.
            slot.mid.reset();
            slot.unsent = true;
        }
    }
}

void MqttOutbox::delivered(int mid)
{
    const auto byMid = m_byMid.find(mid);
    if (byMid == m_byMid.end())
        return;
    const QString topic = byMid->second;
    m_byMid.erase(byMid);
    const auto found = m_slots.find(topic);
    if (found == m_slots.end())
        return;
    Slot &slot = found->second;
    slot.mid.reset();
    // The payload was replaced in flight: with "1" out as id 7, then "2" and "3" put, delivered(7)
    // sends "3" and "2" is never sent.
    if (slot.unsent)
        trySend(topic, slot);
    else if (slot.payload.isEmpty()) {
        m_slots.erase(found);
        // connected() looks up each topic of m_order with at(), which throws when the slot is
        // gone.
        m_order.erase(std::find(m_order.begin(), m_order.end(), topic));
    }
}

std::size_t MqttOutbox::unsent() const
{
    return static_cast<std::size_t>(
        std::count_if(m_slots.begin(), m_slots.end(), [](const auto &entry) { return entry.second.unsent; }));
}

std::optional<QByteArray> MqttOutbox::payload(const QString &topic) const
{
    const auto found = m_slots.find(topic);
    if (found == m_slots.end())
        return std::nullopt;
    return found->second.payload;
}

void MqttOutbox::trySend(const QString &topic, Slot &slot)
{
    if (!m_connected || slot.mid || !slot.unsent)
        return;
    const auto mid = m_send(topic, slot.payload);
    if (!mid)
        return;
    slot.mid = mid;
    slot.unsent = false;
    m_byMid[*mid] = topic;
}

} // namespace serve
