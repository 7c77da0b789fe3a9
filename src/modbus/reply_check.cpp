#include "modbus/reply_check.h"

#include "modbus/board_map.h"
#include "modbus/crc16.h"

#include <algorithm>

namespace modbus {
namespace {

// Bytes of the frame that starts the reply, told from its own function and byte count; 0 while the byte
// that tells it has not arrived.
std::size_t ownFrameLength(std::span<const std::uint8_t> reply)
{
    if (reply.size() <= board::kFunctionAt)
        return 0;
    const std::uint8_t function = reply[board::kFunctionAt];
    if ((function & board::kExceptionBit) != 0)
        return board::kExceptionReplyLength;
    if (function == board::kWriteSingleRegister)
        return board::kWriteEchoLength;
    if (function == board::kDeviceInformation)
        return board::kDeviceInfoReplyLength;
    if (reply.size() <= board::kByteCountAt)
        return 0;
    return board::kFirstRegisterAt + reply[board::kByteCountAt] + 2u;
}

bool isEchoOf(std::span<const std::uint8_t> reply, const Payload &request)
{
    const RequestFrame frame = buildFrame(request);
    return reply.size() >= frame.size() && std::equal(frame.begin(), frame.end(), reply.begin());
}

bool isAddressChange(const Payload &request)
{
    return request[board::kFunctionAt] == board::kWriteSingleRegister && request[2] == board::kAddressRegisterHigh;
}

bool stationAnswers(std::uint8_t station, const Payload &request)
{
    if (request == addressReadRequest().payload)
        return true;
    if (isAddressChange(request))
        return station == request[board::kStationAt] || station == request[board::kCountLowAt];
    return station == request[board::kStationAt];
}

// Station and function are right and the frame is intact: whether its content answers this request.
bool contentAnswers(std::span<const std::uint8_t> frame, const Payload &request)
{
    switch (request[board::kFunctionAt]) {
    case board::kWriteSingleRegister:
        if (isAddressChange(request))
            return frame[2] == board::kAddressRegisterHigh;
        return std::equal(request.begin(), request.end(), frame.begin());
    case board::kDeviceInformation:
        return frame[board::kByteCountAt] == board::kDeviceInfoLength;
    default:
        return frame[board::kByteCountAt] == 2 * request[board::kCountLowAt];
    }
}

} // namespace

ReplyVerdict judgeReply(std::span<const std::uint8_t> reply, const Payload &request)
{
    const std::uint8_t function = request[board::kFunctionAt];
    // An adapter's echo is a whole frame too; only a parameter write is answered by its own bytes.
    const bool writeEchoAnswers = function == board::kWriteSingleRegister && !isAddressChange(request);
    if (!writeEchoAnswers && isEchoOf(reply, request))
        return {ReplyCheck::Echo, 0, board::kRequestLength};

    // The frame is as long as its own function and byte count say. A frame of the request's function that
    // ends in its CRC where the request's answer ends is judged there, whatever its byte count claims.
    const std::size_t own = ownFrameLength(reply);
    const std::size_t expected = answerLength(request);
    std::size_t length = 0;
    if (own != 0 && reply.size() >= own && hasValidCrc(reply.first(own)))
        length = own;
    else if (reply.size() >= expected && reply[board::kFunctionAt] == function && hasValidCrc(reply.first(expected)))
        length = expected;
    if (length == 0) {
        // Incomplete only while bytes are still to come: once the whole answer's length is there, the bytes
        // are wrong, not missing.
        if (own == 0 || (reply.size() < own && reply.size() < expected))
            return {ReplyCheck::Incomplete, 0, own};
        return {ReplyCheck::BadCrc, 0, own};
    }
    const auto frame = reply.first(length);

    const std::uint8_t station = frame[board::kStationAt];
    if (frame[board::kFunctionAt] == (function | board::kExceptionBit)) {
        if (station != request[board::kStationAt])
            return {ReplyCheck::OtherStation, 0, length};
        return {ReplyCheck::Exception, frame[board::kExceptionCodeAt], length};
    }
    if (!stationAnswers(station, request))
        return {ReplyCheck::OtherStation, 0, length};
    if (frame[board::kFunctionAt] != function)
        return {ReplyCheck::OtherFunction, 0, length};
    if (!contentAnswers(frame, request))
        return {ReplyCheck::OtherRequest, 0, length};
    return {ReplyCheck::Intact, 0, length};
}

std::string_view exceptionName(std::uint8_t code)
{
    switch (code) {
    case 1:
        return "illegal function";
    case 2:
        return "illegal data address";
    case 3:
        return "illegal data value";
    case 4:
        return "server device failure";
    case 5:
        return "acknowledge";
    case 6:
        return "server device busy";
    case 7:
        return "negative acknowledge";
    case 8:
        return "memory parity error";
    case 10:
        return "gateway path unavailable";
    case 11:
        return "gateway target failed to respond";
    default:
        return "unknown exception";
    }
}

bool isExceptionReply(std::span<const std::uint8_t> reply, std::uint8_t function)
{
    return reply.size() > board::kFunctionAt && reply[board::kFunctionAt] == (function | board::kExceptionBit);
}

} // namespace modbus
