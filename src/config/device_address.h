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

// The station an intact answer to a parameter write or an address read names in byte 0. The broadcast
// address 0 is no board's address: taking it would make every later command a broadcast, so it gives nothing.
std::optional<std::uint8_t> answeringStation(std::span<const std::uint8_t> answer);

// The same, judged against the request first: nothing unless the reply is its intact answer.
std::optional<std::uint8_t> stationFromReply(std::span<const std::uint8_t> reply, const modbus::Payload &request);

// The address the board reports in byte 3 of an intact answer to an address change; 0 gives nothing, as above.
std::optional<std::uint8_t> addressFromChangeReply(std::span<const std::uint8_t> answer);

// The new address a standard Modbus answer to the change carries: such a board echoes the request, the value's
// low byte (byte 5) is the address it takes. 0 gives nothing.
std::optional<std::uint8_t> addressFromStandardEcho(std::span<const std::uint8_t> answer);

// The address both address boxes take from a reply to the address change: the board's own answer (byte 3),
// or the standard echo of the request (byte 5); nothing for any other reply.
std::optional<std::uint8_t> addressFromChangeAnswer(std::span<const std::uint8_t> reply,
                                                    const modbus::Payload &request);

} // namespace config
