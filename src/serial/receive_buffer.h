#pragma once

// The serial component's receive buffer and the rules of its buffer properties, whatever the link: bounded, an overrun
// said once until room is made, a receive event once at least the threshold is held after bytes were kept.

#include <QByteArray>

#include <cstdint>

class ReceiveBuffer {
public:
    // What keeping newly arrived bytes calls for.
    struct Arrival {
        bool overrun = false; // bytes were dropped, not said since room was last made
        bool receive = false; // bytes were kept and the threshold is reached
    };

    // Keeps what fits of the bytes; the rest is dropped.
    Arrival keep(const QByteArray &bytes);
    // One read of Input: the first InputLen bytes, or all of them when InputLen is 0 or more are asked.
    QByteArray take();
    // InBufferCount = 0, or a port closed: nothing is held and an overrun may be said again.
    void clear();

    qsizetype size() const { return m_bytes.size(); }
    const QByteArray &bytes() const { return m_bytes; }

    // The properties, refused as the component refuses them: the value in force then stays.
    bool setInputLen(std::int16_t length);
    bool setRThreshold(std::int16_t count);
    std::int16_t rThreshold() const { return m_rThreshold; }
    // Properties with one value only: binary input, discarding (InBufferCount and OutBufferCount 0), no
    // transmit events (SThreshold 0).
    static bool acceptsInputMode(std::int16_t mode) { return mode == 1; }
    static bool acceptsDiscard(std::int16_t count) { return count == 0; }
    static bool acceptsSThreshold(std::int16_t count) { return count == 0; }

private:
    QByteArray m_bytes;
    std::int16_t m_inputLen = 0;
    std::int16_t m_rThreshold = 0;
    bool m_overrunRaised = false;
};
