#include "modbus/reply_check.h"

#include "modbus/board_map.h"
#include "modbus/crc16.h"

#include <algorithm>

namespace modbus {

bool holdsWholeFrame(std::span<const std::uint8_t> reply, std::size_t frameLength)
{
    return reply.size() >= frameLength;
}

bool frameCrcRight(std::span<const std::uint8_t> reply, std::size_t frameLength)
{
    return frameLength >= 3 && holdsWholeFrame(reply, frameLength) && hasValidCrc(reply.first(frameLength));
}

bool isExceptionReply(std::span<const std::uint8_t> reply, std::uint8_t function)
{
    return reply.size() > board::kFunctionAt && reply[board::kFunctionAt] == (function | board::kExceptionBit);
}

std::size_t wholeReplyLength(const Payload &request)
{
    switch (request[board::kFunctionAt]) {
    case board::kReadHoldingRegisters:
        return board::readReplyLength(request[board::kCountLowAt]);
    case board::kWriteSingleRegister:
        return board::kWriteEchoLength;
    case board::kDeviceInformation:
        return board::kDeviceInfoReplyLength;
    default:
        return board::kExceptionReplyLength;
    }
}

ReplyVerdict checkReply(std::span<const std::uint8_t> reply, std::optional<std::uint8_t> station, std::uint8_t function,
                        std::size_t frameLength)
{
    const bool exception = isExceptionReply(reply, function);
    const std::size_t length = exception ? board::kExceptionReplyLength : frameLength;
    if (!holdsWholeFrame(reply, length))
        return {ReplyCheck::Incomplete};
    if (!frameCrcRight(reply, length))
        return {ReplyCheck::BadCrc};
    if (station && reply[board::kStationAt] != *station)
        return {ReplyCheck::OtherStation};
    if (exception)
        return {ReplyCheck::Exception, reply[board::kExceptionCodeAt]};
    if (reply[board::kFunctionAt] != function)
        return {ReplyCheck::OtherFunction};
    return {ReplyCheck::Intact};
}

ReplyVerdict checkReply(std::span<const std::uint8_t> reply, const Payload &request)
{
    const bool anyStation = request == addressReadRequest().payload;
    return checkReply(reply, anyStation ? std::nullopt : std::optional(request[board::kStationAt]),
                      request[board::kFunctionAt], wholeReplyLength(request));
}

bool answersRequest(std::span<const std::uint8_t> reply, const Payload &request)
{
    switch (request[board::kFunctionAt]) {
    case board::kReadHoldingRegisters:
        return reply.size() > board::kByteCountAt && reply[board::kByteCountAt] == 2 * request[5];
    case board::kWriteSingleRegister:
        if (request[2] == board::kAddressRegisterHigh)
            return reply.size() > 2 && reply[2] == board::kAddressRegisterHigh;
        return reply.size() >= board::kRequestPayloadLength &&
               std::equal(request.begin() + 2, request.end(), reply.begin() + 2);
    default:
        return true;
    }
}

} // namespace modbus
