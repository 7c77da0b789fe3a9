#pragma once

// The line to the board below both front ends: the request whose answer is awaited, the send steps every
// request takes on the serial component, and the take of one receive event judged against that request.
// It never waits: the window runs it inside its handlers, ht4730ctl inside a loop of its own.

#include "modbus/reply_check.h"
#include "modbus/request_frame.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

class CommPort;

namespace session {

// The request last prepared: what its answer goes to and how many bytes make it whole.
struct PendingRequest {
    modbus::RequestFrame frame{};
    // Bytes the component must hold before it raises its receive event: the whole normal answer.
    std::int16_t threshold = 0;

    modbus::Payload payload() const;
};

// The bytes one receive event took, and what they are to the pending request.
struct Take {
    QByteArray bytes;
    // Incomplete, with no frame length, while no request is pending.
    modbus::ReplyVerdict verdict;
    bool answered() const { return verdict.check == modbus::ReplyCheck::Intact; }
};

class BoardSession {
public:
    explicit BoardSession(CommPort &port);

    // The first send steps, made whether or not the port is open: received bytes still buffered are
    // discarded, one read takes the whole buffer, input is binary and no receive event fires while the
    // request is prepared; then the frame is built and the threshold armed with the whole answer's length.
    // The request is pending from here on.
    const PendingRequest &prepare(const modbus::Request &request);
    // Writes the pending frame. False with nothing pending, the port closed or the write refused.
    bool write();

    // What one receive event brings: everything the component holds, taken in one read; with
    // EmptyBuffer the buffer is then emptied as the window does (bytes arriving after the read wait for a
    // later event otherwise). Judged by itself against the pending request.
    enum class AfterTake { EmptyBuffer, KeepBuffer };
    Take take(AfterTake after = AfterTake::EmptyBuffer);

    // The judgement of any bytes (a take added to earlier ones) against the pending request.
    modbus::ReplyVerdict judge(std::span<const std::uint8_t> bytes) const;

    const std::optional<PendingRequest> &pending() const { return m_pending; }

private:
    CommPort &m_port;
    std::optional<PendingRequest> m_pending;
};

} // namespace session
