#pragma once

#include "ctl/output.h"
#include "modbus/board_map.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

// The board's registers by the names the command line uses are the board map's table (board::kRegisters),
// in register order; the parameters (temp-cal to baud) are its written registers.

// The register of that name; only a written one when `writableOnly`.
const board::Register *namedValue(std::string_view name, bool writableOnly);
// "temperature humidity ..." and "temp-cal hum-cal ..." for messages.
std::string allNames();
std::string writableNames();

// The field of one value under `name`: the decoded text, its unit and the register value behind it.
Field valueField(const board::Register &value, std::uint16_t raw, const std::string &name);

// Fields of the named values from the registers of a read that started at register `first`.
Record valueFields(const std::vector<std::uint16_t> &registers, int first);

} // namespace ctl
