/*
 * Carries one request at a time over the port: prepare stores it, write sends it, and take judges
 * what arrives against that same stored request. Nothing here clears the pending request; it stays
 * until the next prepare replaces it, even after a good answer.
 */
#include "session/board_session.h"

#include "serial/comm_port.h"

#include <algorithm>

namespace session {

modbus::Payload PendingRequest::payload() const
{
    modbus::Payload bytes{};
    // Copies only as many leading frame bytes as a payload holds, so what follows them in the
    // frame is left out.
    std::copy_n(frame.begin(), bytes.size(), bytes.begin());
    return bytes;
}

BoardSession::BoardSession(CommPort &port) : m_port(port) {}

const PendingRequest &BoardSession::prepare(const modbus::Request &request)
{
    // Whatever still waits belongs to an earlier request; the threshold stays off until the new one is armed,
    // so that no receive event fires for bytes of the old.
    m_port.setInBufferCount(0);
    m_port.setInputLen(0);
    m_port.setInputMode(1);
    m_port.setRThreshold(0);

    PendingRequest pending;
    pending.frame = modbus::buildFrame(request.payload);
    pending.threshold = request.replyThreshold;
    m_pending = pending;

    // Armed after m_pending is set, so an event raised from here on is judged against the new
    // request.
    m_port.setRThreshold(pending.threshold);
    return *m_pending;
}

bool BoardSession::write()
{
    if (!m_pending || !m_port.portOpen())
        return false;
    const auto &frame = m_pending->frame;
    return m_port.output(
        QByteArray(reinterpret_cast<const char *>(frame.data()), static_cast<qsizetype>(frame.size())));
}

Take BoardSession::take(AfterTake after)
{
    Take taken;
    taken.bytes = m_port.input();
    // Bytes that arrive between the read and this reset are dropped unjudged; a caller joining
    // several takes into one answer needs KeepBuffer.
    if (after == AfterTake::EmptyBuffer)
        m_port.setInBufferCount(0);
    taken.verdict = judge(std::span(reinterpret_cast<const std::uint8_t *>(taken.bytes.constData()),
                                    static_cast<std::size_t>(taken.bytes.size())));
    return taken;
}

modbus::ReplyVerdict BoardSession::judge(std::span<const std::uint8_t> bytes) const
{
    if (!m_pending)
        return {};
    return modbus::judgeReply(bytes, m_pending->payload());
}

} // namespace session
