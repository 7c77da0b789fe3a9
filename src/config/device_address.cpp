/*
 * Checks the two entries of an address change and picks a board's address out of raw reply bytes.
 * The extractors share one helper that turns a missing or zero byte into nothing; they differ in
 * which byte they read and in whether they judge the reply against its request first.
 * addressFromChangeAnswer lets that judgement choose the byte.
 */
#include "config/device_address.h"

#include "modbus/number_text.h"
#include "modbus/reply_check.h"

namespace config {
namespace {

using modbus::Refusal;

// The size test has to come first: a reply of exactly `position` bytes has no byte there to index.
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
    // Tested after the cut to whole numbers, so an entry of 0.5 counts as 0 and gets the zero
    // refusal.
    if (p == 0.0 || q == 0.0)
        return Refusal::ZeroAddress;
    if (q > kHighestTargetAddress)
        return Refusal::AddressRange;
    // The tests above let a present address of 300 or a negative entry through; the range here
    // stops them before the narrowing to one byte.
    const auto presentByte = modbus::wholeInRange(p, 1, 255);
    const auto targetByte = modbus::wholeInRange(q, 1, kHighestTargetAddress);
    if (!presentByte || !targetByte)
        return Refusal::AddressRange;
    return AddressChange{static_cast<std::uint8_t>(*presentByte), static_cast<std::uint8_t>(*targetByte)};
}

std::optional<std::uint8_t> answeringStation(std::span<const std::uint8_t> answer)
{
    return nonZeroByteAt(answer, board::kStationAt);
}

std::optional<std::uint8_t> stationFromReply(std::span<const std::uint8_t> reply, const modbus::Payload &request)
{
    if (modbus::judgeReply(reply, request).check != modbus::ReplyCheck::Intact)
        return std::nullopt;
    // answeringStation judges nothing itself, so it may be reached only with an intact reply.
    return answeringStation(reply);
}

std::optional<std::uint8_t> addressFromChangeReply(std::span<const std::uint8_t> answer)
{
    return nonZeroByteAt(answer, board::kChangedAddressAt);
}

std::optional<std::uint8_t> addressFromStandardEcho(std::span<const std::uint8_t> answer)
{
    return nonZeroByteAt(answer, board::kCountLowAt);
}

std::optional<std::uint8_t> addressFromChangeAnswer(std::span<const std::uint8_t> reply, const modbus::Payload &request)
{
    switch (modbus::judgeReply(reply, request).check) {
    case modbus::ReplyCheck::Intact:
        return addressFromChangeReply(reply);
    case modbus::ReplyCheck::Echo:
        // Only the change itself is answered by its own bytes; another request's are an adapter's echo.
        if (request[board::kFunctionAt] != board::kWriteSingleRegister || request[2] != board::kAddressRegisterHigh)
            return std::nullopt;
        return addressFromStandardEcho(reply);
    default:
        return std::nullopt;
    }
}

} // namespace config
