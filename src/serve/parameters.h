#pragma once

// The board's parameters as the service holds and publishes them: the written registers of the register
// table but the baud rate (the bus's own rate, which its configuration names), by their parameter rows. The
// table gives which registers they are, their order and their decoding; the service adds the names a
// subscriber knows them by, one row each.

#include "modbus/board_map.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace serve {

// The baud rate is the last written register, so the parameters are the parameter rows before it.
static_assert(board::kBaudParameterRow == board::kParameterRows - 1, "the baud rate is the last parameter row");
inline constexpr std::size_t kParameters = board::kParameterRows - 1;

// The values of one read, by parameter row.
struct Parameters {
    std::array<double, kParameters> values{};
    bool operator==(const Parameters &) const = default;
};

// How the scrape and the MQTT state message name a parameter.
struct ParameterNames {
    std::string_view reg;    // its name in the register table
    const char *metric;      // the scrape's family, ending in the register's unit
    const char *help;        // the family's help text
    const char *stateObject; // the object of the state message that holds it
    const char *stateKey;    // its key there
};

inline constexpr std::array<ParameterNames, kParameters> kParameterNames = {{
    {"temp-cal", "ht4730_temperature_calibration_celsius", "The board's temperature calibration offset.", "calibration",
     "temperature"},
    {"hum-cal", "ht4730_humidity_calibration_percent", "The board's humidity calibration offset.", "calibration",
     "humidity"},
    {"temp-high", "ht4730_temperature_high_limit_celsius", "The board's high temperature alarm limit.", "limits",
     "temperature_high"},
    {"temp-low", "ht4730_temperature_low_limit_celsius", "The board's low temperature alarm limit.", "limits",
     "temperature_low"},
    {"hum-high", "ht4730_humidity_high_limit_percent", "The board's high humidity alarm limit.", "limits",
     "humidity_high"},
    {"hum-low", "ht4730_humidity_low_limit_percent", "The board's low humidity alarm limit.", "limits", "humidity_low"},
}};

// Each row names the register of its parameter row, and its family ends in that register's unit.
constexpr bool namesFollowTheTable()
{
    for (std::size_t row = 0; row < kParameters; ++row) {
        const board::Register &reg = *board::parameterAt(static_cast<int>(row));
        const std::string_view metric = kParameterNames[row].metric;
        const std::string_view suffix = reg.unit == "°C" ? "_celsius" : reg.unit == "%RH" ? "_percent" : "";
        if (kParameterNames[row].reg != reg.name || suffix.empty() || !metric.ends_with(suffix))
            return false;
    }
    return true;
}
static_assert(namesFollowTheTable(), "one row of names a parameter row, in the table's order and unit");

} // namespace serve
