#pragma once

#include "modbus/board_map.h"
#include "modbus/refusal.h"
#include "modbus/request_frame.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace config {

inline constexpr int kHighestTargetAddress = 250;

struct AddressChange {
    std::uint8_t present;
    std::uint8_t target;
};

// Checks the present and the new address boxes in their fixed order; both are cut down to whole numbers.
// Addresses that cannot go on the line as one byte (negative, or a present address above 255) are refused
// with the range refusal rather than sent as some other board's address.
std::variant<AddressChange, modbus::Refusal> checkAddressChange(std::string_view present, std::string_view target);

// The station that answered (byte 0) a parameter write or an address read, the request given. Only the
// answer to that request counts, or noise on the line would become the station of every later command:
// - a parameter write's echo repeats the request's bytes 0 to 3 (station, 06, 0A, 2i);
// - the address read's answer starts station, 03, 02;
// - when the whole answer is in the bytes (8 for the echo, 7 for the read) its CRC must be right; a take
//   cut short after the header, as the port's threshold of 6 allows, is judged on the header alone;
// - an exception reply counts for nothing.
// The broadcast address 0 is no board's address: taking it would make every later command a broadcast.
std::optional<std::uint8_t> stationFromReply(std::span<const std::uint8_t> reply, const modbus::Payload &request);

// The address the board reports in byte 3 of its answer to an address change, which starts station, 06,
// 0B; with the whole 8 bytes there its CRC must be right. 0 gives nothing, as above.
std::optional<std::uint8_t> addressFromChangeReply(std::span<const std::uint8_t> reply);

} // namespace config
