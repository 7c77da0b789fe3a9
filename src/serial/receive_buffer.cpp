/*
 * Stores received bytes up to a fixed limit and hands them out in portions. The overrun flag links
 * the calls: keep sets it, and take or clear resets it.
 */
#include "serial/receive_buffer.h"

#include "serial/comm_port.h"

#include <algorithm>

ReceiveBuffer::Arrival ReceiveBuffer::keep(const QByteArray &bytes)
{
    const qsizetype room = CommPort::kReceiveBufferSize - m_bytes.size();
    const qsizetype size = bytes.size();
    m_bytes.append(bytes.constData(), std::min(room, size));
    Arrival arrival;
    if (size > room && !m_overrunRaised) {
        m_overrunRaised = true;
        arrival.overrun = true;
    }
    // An already full buffer keeps nothing and so calls for no receive event; a threshold of 0
    // turns the event off.
    arrival.receive = room > 0 && m_rThreshold >= 1 && m_bytes.size() >= m_rThreshold;
    return arrival;
}

QByteArray ReceiveBuffer::take()
{
    QByteArray taken;
    // With 10 bytes held, a length of 4 leaves 6, while 0 or 12 empties the buffer.
    if (m_inputLen == 0 || m_inputLen >= m_bytes.size()) {
        taken.swap(m_bytes);
    } else {
        taken = m_bytes.left(m_inputLen);
        m_bytes.remove(0, m_inputLen);
    }
    if (m_bytes.size() < CommPort::kReceiveBufferSize)
        m_overrunRaised = false;
    return taken;
}

void ReceiveBuffer::clear()
{
    m_bytes.clear();
    m_overrunRaised = false;
}

bool ReceiveBuffer::setInputLen(std::int16_t length)
{
    if (length < 0)
        return false;
    m_inputLen = length;
    return true;
}

bool ReceiveBuffer::setRThreshold(std::int16_t count)
{
    if (count < 0)
        return false;
    m_rThreshold = count;
    return true;
}
