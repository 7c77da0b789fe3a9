#pragma once

// Whether the bytes of one receive event are the intact answer to a request.

#include "modbus/request_frame.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace modbus {

// The first reason a reply is not the intact answer, in the order checkReply looks.
enum class ReplyCheck {
    Intact,
    // Fewer bytes than the whole answer (or than an exception reply) holds.
    Incomplete,
    // The whole frame is there but its last two bytes are not its CRC.
    BadCrc,
    // An intact frame from a station other than the one asked.
    OtherStation,
    // An intact frame of another function.
    OtherFunction,
    // An intact exception reply: the request's function with bit 7 set, then the exception code.
    Exception,
};

struct ReplyVerdict {
    ReplyCheck check = ReplyCheck::Incomplete;
    // The board's exception code, for ReplyCheck::Exception.
    std::uint8_t exceptionCode = 0;
    bool operator==(const ReplyVerdict &) const = default;
};

// True when the reply holds at least the whole frame of that length.
bool holdsWholeFrame(std::span<const std::uint8_t> reply, std::size_t frameLength);

// True when the reply holds a whole frame of that length (bytes past it ignored) whose last two bytes are
// the CRC of the bytes before them, low-order byte first.
bool frameCrcRight(std::span<const std::uint8_t> reply, std::size_t frameLength);

// True when byte 1 is the function with the exception bit set.
bool isExceptionReply(std::span<const std::uint8_t> reply, std::uint8_t function);

// Length of the whole normal answer to a request: 2 x count + 5 for a register read, the echo's 8 for a
// write, 16 for the device information; an exception reply's 5 for any other function.
std::size_t wholeReplyLength(const Payload &request);

// Checks the reply against what was asked: an exception reply is judged on its own 5 bytes, any other on
// the frame length given (bytes past it are ignored). station nothing: any station may answer (the address
// read goes to every board). Checks run in this order: whole frame present, CRC, station, function.
ReplyVerdict checkReply(std::span<const std::uint8_t> reply, std::optional<std::uint8_t> station, std::uint8_t function,
                        std::size_t frameLength);

// The same for the request that was sent, with the length of its whole answer; the address read accepts
// any station.
ReplyVerdict checkReply(std::span<const std::uint8_t> reply, const Payload &request);

// For an intact reply (checkReply gave Intact): whether its content answers this very request and not another
// one of the same function, as a late or stray answer on the line would. A register read's byte count is
// twice the count asked; a parameter write's echo repeats register and value; the address change's answer
// names register 0x0B (byte 3 carries the new address). The device information is not looked at further.
bool answersRequest(std::span<const std::uint8_t> reply, const Payload &request);

} // namespace modbus
