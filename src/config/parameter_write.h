#pragma once

#include "modbus/board_map.h"
#include "modbus/refusal.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace config {

// Factory values the defaults button puts into the parameter rows, row 0 first.
inline constexpr auto kParameterDefaults = [] {
    std::array<std::string_view, board::kParameterRows> defaults{};
    for (int row = 0; row < board::kParameterRows; ++row)
        defaults[static_cast<std::size_t>(row)] = board::parameterAt(row)->factoryDefault;
    return defaults;
}();

// Checks the text entered for a written register in its fixed order and converts it to the board's register
// form, or names the first check that fails: a number, the register's range, then that the encoding fits the
// register. The board takes the value as computed in single precision, each intermediate rounded to single,
// then rounded to nearest with ties to even: scaled to register steps, and a negative value gets the
// register's bias added.
std::variant<std::uint16_t, modbus::Refusal> encodeParameter(const board::Register &reg, std::string_view text);

// The same for parameter row `row` (0 to 6), the row's register.
std::variant<std::uint16_t, modbus::Refusal> registerValueForRow(int row, std::string_view text);

// The number the board keeps for `asked` on that register, in the register's unit: asked to the register's
// resolution (a hundredth, or one), rounded as the write rounds it, ties included. Read back with
// reading::registerValue, the register shows exactly this number when the board kept what was asked; where
// the encoding cannot hold it the read back shows another (a negative alarm limit reads back a hundredth
// higher, a value past 327.68 as negative). Whether the register can hold the value at all is the write's
// check (encodeParameter). Nothing for a number beyond single precision.
std::optional<double> keptValue(const board::Register &reg, double asked);

// The station of the parameter write and of the device information: txtStationID rounded to nearest,
// ties to even, 0 to 255.
std::variant<std::uint8_t, modbus::Refusal> stationFromText(std::string_view text);

} // namespace config
