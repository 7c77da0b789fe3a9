#pragma once

#include "modbus/board_map.h"
#include "modbus/refusal.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

namespace config {

// Factory values the defaults button puts into the parameter rows, row 0 first.
inline constexpr std::array<std::string_view, board::kParameterRows> kParameterDefaults = {"0",  "0", "90",  "0",
                                                                                           "90", "0", "9600"};

// Checks the text of a parameter row in its fixed order and converts it to the board's register form, or
// names the first check that fails. The board takes the value as computed in single precision, each
// intermediate rounded to single, then rounded to nearest with ties to even.
std::variant<std::uint16_t, modbus::Refusal> registerValueForRow(int row, std::string_view text);

// The station of the parameter write and of the device information: txtStationID rounded to nearest,
// ties to even, 0 to 255.
std::variant<std::uint8_t, modbus::Refusal> stationFromText(std::string_view text);

} // namespace config
