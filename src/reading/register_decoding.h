#pragma once

#include "modbus/board_map.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reading {

// Box texts of the value grid, one entry per row, nothing for a row that keeps its text.
using GridTexts = std::array<std::optional<std::string>, board::kValueRows>;

// Row of the value grid that the first register of a reply goes to, from the start register's text at
// decode time: start 0 and 1 both give 0, start n > 1 gives (n - 1) * 2; a text that is no number gives 0.
int registerRowOffset(std::string_view startText);

// The registers of a function-3 answer: as many as its byte count announces (two bytes each, the fraction
// dropped) and the answer holds, none for an answer too short to hold its byte count; register k of them, high
// byte first. Every reader of an answer's registers takes them so.
std::size_t registerCount(std::span<const std::uint8_t> answer);
std::uint16_t registerIn(std::span<const std::uint8_t> answer, std::size_t k);
// Their values, first register first.
std::vector<std::uint16_t> registersOf(std::span<const std::uint8_t> answer);

// Box texts of the value grid for an intact answer to a register read (judged against its request before);
// a row the answer does not reach gets nothing. Register k goes to row k + rowOffset; bytes past the
// registers the byte count announces are ignored.
GridTexts decodeRegisters(std::span<const std::uint8_t> reply, int rowOffset);

// The number one raw register value stands for, in steps of the register's unit (its scale): 65535 counts as
// 0, and above the register's threshold the value is negative with 65535 subtracted.
std::int32_t registerSteps(const board::Register &reg, std::uint16_t raw);
// That number in the register's unit: 23.45 (°C) for 2345 of the temperature, 9600 (baud) of the baud rate.
double registerValue(const board::Register &reg, std::uint16_t raw);
// Text of one raw register value as the window shows it: two decimals for hundredths ("#0.00"), else the
// plain number.
std::string registerText(const board::Register &reg, std::uint16_t raw);

// Whether a register that reads back `readBack` holds `asked`, to the register's resolution and rounded as the
// write rounds it: the one judgement of whether a write took what was asked. Given the register value the
// write of `asked` sends, it says before anything is sent whether the encoding can hold the number at all (a
// negative alarm limit reads back a hundredth higher, a value past 327.68 as negative).
bool holdsAsked(const board::Register &reg, double asked, std::uint16_t readBack);

// The same by row of the value grid (0 to 9).
std::int32_t registerSteps(int row, std::uint16_t raw);
double registerValue(int row, std::uint16_t raw);
std::string registerText(int row, std::uint16_t raw);

} // namespace reading
