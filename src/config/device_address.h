#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace config {

// Messages of the address change, UTF-8. The range message comes in two forms, with and without the
// closing "!", each for its own check.
inline constexpr std::string_view kPresentAddressFormatMessage = "你输入的原设备地址格式有误!";
inline constexpr std::string_view kTargetAddressFormatMessage = "你输入的目标设备地址格式有误!";
inline constexpr std::string_view kZeroAddressMessage = "请指定正确的设备地址，正确值范围为1-250";
inline constexpr std::string_view kAddressRangeMessage = "请指定正确的设备地址，正确值范围为1-250!";

inline constexpr int kHighestTargetAddress = 250;

struct AddressChange {
    std::uint8_t present;
    std::uint8_t target;
};

// Checks the present and the new address boxes in their fixed order; both are cut down to whole numbers.
// Addresses that cannot go on the line as one byte (negative, or a present address above 255) are refused
// with the range message rather than sent as some other board's address.
std::variant<AddressChange, std::string> checkAddressChange(std::string_view present, std::string_view target);

// The station that answered an address read or a parameter write (byte 0). The broadcast address 0 is no
// board's address: taking it would make every later command a broadcast, so it gives nothing.
std::optional<std::uint8_t> stationFromReply(std::span<const std::uint8_t> reply);

// The address the board reports in byte 3 of its answer to an address change; 0 gives nothing, as above.
std::optional<std::uint8_t> addressFromChangeReply(std::span<const std::uint8_t> reply);

} // namespace config
