#pragma once

// Whether the bytes of one receive event are the intact answer to the request that was sent: the one
// judgement every front end applies before it takes anything from an answer.

#include "modbus/request_frame.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace modbus {

// The first reason a reply is not the intact answer, in the order judgeReply looks.
enum class ReplyCheck {
    Intact,
    // Fewer bytes than the whole frame (or than an exception reply) holds.
    Incomplete,
    // The whole frame is there but its last two bytes are not its CRC.
    BadCrc,
    // An intact frame from a station that does not answer this request.
    OtherStation,
    // An intact frame of another function.
    OtherFunction,
    // An intact exception reply: the request's station, its function with bit 7 set, then the exception code.
    Exception,
    // An intact frame of the right station and function that answers another request: another count of
    // registers, an echo of another write, the address read's answer to a register read.
    OtherRequest,
    // The request's own eight bytes, as an adapter that echoes what it sends hands them back.
    Echo,
};

struct ReplyVerdict {
    ReplyCheck check = ReplyCheck::Incomplete;
    // The board's exception code, for ReplyCheck::Exception.
    std::uint8_t exceptionCode = 0;
    // Bytes of the frame that was judged, from its own function and byte count (0 while they are not yet
    // there); bytes past it belong to no answer.
    std::size_t frameLength = 0;
    bool operator==(const ReplyVerdict &) const = default;
};

// Judges the reply, first byte received first, against the payload of the request that was sent. Bytes past
// the frame are ignored; a frame is never looked for further on. What answers each request:
// - a register read: station and function of the request, byte count twice the count asked, CRC;
// - a parameter write: the whole eight-byte echo equal to the request, value included;
// - the address read: any station (every board answers it from its own), 03 02, one register, CRC;
// - the address change: 06 0B from the old or the new address, CRC (byte 3 carries the new address);
// - the device information: station, 38, byte count 11, eleven bytes, CRC: 16 bytes;
// - an exception reply: five bytes, the request's station and function with bit 7 set, CRC.
ReplyVerdict judgeReply(std::span<const std::uint8_t> reply, const Payload &request);

// Modbus exception codes by name, as libmodbus and Qt name them: 1 "illegal function" to
// 11 "gateway target failed to respond"; any other code is "unknown exception".
std::string_view exceptionName(std::uint8_t code);

// True when byte 1 is the function with the exception bit set.
bool isExceptionReply(std::span<const std::uint8_t> reply, std::uint8_t function);

} // namespace modbus
