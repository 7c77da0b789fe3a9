#pragma once

#include "ctl/output.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

// The board's ten registers by the names the command line uses, in register order. The register number is
// the row of the window's value grid; the parameters (temp-cal to baud) are the grid's writable rows.
struct NamedValue {
    std::string_view name;
    int gridRow;
    std::string_view unit; // empty for the alarm state
};

inline constexpr std::array<NamedValue, 10> kNamedValues = {{
    {"temperature", 0, "°C"},
    {"humidity", 1, "%RH"},
    {"alarm", 2, ""},
    {"temp-cal", 3, "°C"},
    {"hum-cal", 4, "%RH"},
    {"temp-high", 5, "°C"},
    {"temp-low", 6, "°C"},
    {"hum-high", 7, "%RH"},
    {"hum-low", 8, "%RH"},
    {"baud", 9, "baud"},
}};

// The value of that name; only the parameters when `writableOnly`.
std::optional<NamedValue> namedValue(std::string_view name, bool writableOnly);
// The parameter row (0 to 6) of a writable value.
int parameterRowOf(const NamedValue &value);
// "temp-cal hum-cal ..." for messages.
std::string_view writableNames();

// The register values of an intact function-3 answer, first register first.
std::vector<std::uint16_t> registersOf(const std::vector<std::uint8_t> &answer);

// The field of one value under `name`: the decoded text, its unit and the register value behind it.
Field valueField(const NamedValue &value, std::uint16_t raw, const std::string &name);

// Fields of the named values from the registers of a read that started at register `first`.
Record valueFields(const std::vector<std::uint16_t> &registers, int first);

} // namespace ctl
