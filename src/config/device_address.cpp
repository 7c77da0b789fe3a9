#include "config/device_address.h"

#include "modbus/number_text.h"

namespace config {
namespace {

std::optional<std::uint8_t> nonZeroByteAt(std::span<const std::uint8_t> reply, std::size_t position)
{
    if (reply.size() <= position || reply[position] == 0)
        return std::nullopt;
    return reply[position];
}

} // namespace

std::variant<AddressChange, std::string> checkAddressChange(std::string_view present, std::string_view target)
{
    const auto presentNumber = modbus::parseNumber(present);
    if (!presentNumber)
        return std::string(kPresentAddressFormatMessage);
    const auto targetNumber = modbus::parseNumber(target);
    if (!targetNumber)
        return std::string(kTargetAddressFormatMessage);
    const double p = modbus::roundDown(*presentNumber);
    const double q = modbus::roundDown(*targetNumber);
    if (p == 0.0 || q == 0.0)
        return std::string(kZeroAddressMessage);
    if (q > kHighestTargetAddress)
        return std::string(kAddressRangeMessage);
    const auto presentByte = modbus::wholeInRange(p, 1, 255);
    const auto targetByte = modbus::wholeInRange(q, 1, kHighestTargetAddress);
    if (!presentByte || !targetByte)
        return std::string(kAddressRangeMessage);
    return AddressChange{static_cast<std::uint8_t>(*presentByte), static_cast<std::uint8_t>(*targetByte)};
}

std::optional<std::uint8_t> stationFromReply(std::span<const std::uint8_t> reply)
{
    return nonZeroByteAt(reply, 0);
}

std::optional<std::uint8_t> addressFromChangeReply(std::span<const std::uint8_t> reply)
{
    return nonZeroByteAt(reply, 3);
}

} // namespace config
