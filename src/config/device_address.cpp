#include "config/device_address.h"

#include "modbus/number_text.h"
#include "modbus/reply_check.h"

#include <algorithm>

namespace config {
namespace {

using modbus::Refusal;

// The reply starts with these bytes (from position `from` on) and is no exception reply; when it holds the
// whole frame, the frame's CRC is right.
bool answersWith(std::span<const std::uint8_t> reply, std::size_t from, std::span<const std::uint8_t> header,
                 std::uint8_t function, std::size_t wholeLength)
{
    if (modbus::isExceptionReply(reply, function))
        return false;
    if (reply.size() < from + header.size())
        return false;
    const auto taken = reply.subspan(from, header.size());
    if (!std::equal(header.begin(), header.end(), taken.begin()))
        return false;
    return !modbus::holdsWholeFrame(reply, wholeLength) || modbus::frameCrcRight(reply, wholeLength);
}

std::optional<std::uint8_t> nonZeroByteAt(std::span<const std::uint8_t> reply, std::size_t position)
{
    if (reply.size() <= position || reply[position] == 0)
        return std::nullopt;
    return reply[position];
}

} // namespace

std::variant<AddressChange, Refusal> checkAddressChange(std::string_view present, std::string_view target)
{
    const auto presentNumber = modbus::parseNumber(present);
    if (!presentNumber)
        return Refusal::PresentAddressFormat;
    const auto targetNumber = modbus::parseNumber(target);
    if (!targetNumber)
        return Refusal::TargetAddressFormat;
    const double p = modbus::roundDown(*presentNumber);
    const double q = modbus::roundDown(*targetNumber);
    if (p == 0.0 || q == 0.0)
        return Refusal::ZeroAddress;
    if (q > kHighestTargetAddress)
        return Refusal::AddressRange;
    const auto presentByte = modbus::wholeInRange(p, 1, 255);
    const auto targetByte = modbus::wholeInRange(q, 1, kHighestTargetAddress);
    if (!presentByte || !targetByte)
        return Refusal::AddressRange;
    return AddressChange{static_cast<std::uint8_t>(*presentByte), static_cast<std::uint8_t>(*targetByte)};
}

std::optional<std::uint8_t> stationFromReply(std::span<const std::uint8_t> reply, const modbus::Payload &request)
{
    if (request[board::kFunctionAt] == board::kWriteSingleRegister) {
        const auto echoed = std::span(request).first(board::kEchoHeaderLength);
        if (!answersWith(reply, board::kStationAt, echoed, board::kWriteSingleRegister, board::kWriteEchoLength))
            return std::nullopt;
    } else {
        constexpr std::uint8_t header[] = {board::kReadHoldingRegisters, 2};
        if (!answersWith(reply, board::kFunctionAt, header, board::kReadHoldingRegisters,
                         board::kAddressReadReplyLength))
            return std::nullopt;
    }
    return nonZeroByteAt(reply, board::kStationAt);
}

std::optional<std::uint8_t> addressFromChangeReply(std::span<const std::uint8_t> reply)
{
    constexpr std::uint8_t header[] = {board::kWriteSingleRegister, board::kAddressRegisterHigh};
    if (!answersWith(reply, board::kFunctionAt, header, board::kWriteSingleRegister, board::kWriteEchoLength))
        return std::nullopt;
    return nonZeroByteAt(reply, board::kChangedAddressAt);
}

} // namespace config
