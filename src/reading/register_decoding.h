#pragma once

#include "modbus/board_map.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace reading {

// Box texts of the value grid, one entry per row, nothing for a row that keeps its text.
using GridTexts = std::array<std::optional<std::string>, board::kValueRows>;

// Row of the value grid that the first register of a reply goes to, from the start register's text at
// decode time: start 0 and 1 both give 0, start n > 1 gives (n - 1) * 2; a text that is no number gives 0.
int registerRowOffset(std::string_view startText);

// Box texts of the value grid for an intact answer to a register read (judged against its request before);
// a row the answer does not reach gets nothing. Register k goes to row k + rowOffset; bytes past the
// registers the byte count announces are ignored.
GridTexts decodeRegisters(std::span<const std::uint8_t> reply, int rowOffset);

// The number one raw register value stands for on the given row, in steps of the row's unit: hundredths on
// rows 0 to 8 (negative above 20000 on rows 0 and 1, above 32768 on rows 2 to 8, 65535 subtracted), the plain
// number on row 9; 65535 counts as 0 on every row.
std::int32_t registerSteps(int row, std::uint16_t raw);

// That number in the row's unit: 23.45 (°C) for 2345 on row 0, 9600 (baud) on row 9.
double registerValue(int row, std::uint16_t raw);

// Text of one raw register value as the given row shows it: that number with two decimals on rows 0 to 8,
// the plain number on row 9.
std::string registerText(int row, std::uint16_t raw);

} // namespace reading
