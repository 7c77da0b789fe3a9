#include "config/parameter_write.h"

#include "modbus/number_text.h"

#include <algorithm>

namespace config {
namespace {

using modbus::Refusal;

// The refusal a register gives for an entry it cannot take; a register without a range of its own can only
// overflow.
Refusal rangeRefusalOf(const board::Register &reg)
{
    switch (reg.range) {
    case board::WriteRange::Calibration:
        return Refusal::CalibrationRange;
    case board::WriteRange::BaudRate:
        return Refusal::BaudValue;
    case board::WriteRange::None:
        break;
    }
    return Refusal::RegisterRange;
}

bool withinRange(const board::Register &reg, float value)
{
    switch (reg.range) {
    case board::WriteRange::Calibration:
        return value >= -board::kCalibrationLimit && value <= board::kCalibrationLimit;
    case board::WriteRange::BaudRate:
        return std::find(board::kBaudRates.begin(), board::kBaudRates.end(), value) != board::kBaudRates.end();
    case board::WriteRange::None:
        break;
    }
    return true;
}

// The entered value in register steps, in single precision: every step is stored back into a float so that no
// intermediate keeps more than single precision.
float steps(const board::Register &reg, float value)
{
    return static_cast<float>(value * static_cast<float>(reg.scale));
}

// The register value the write sends for that many steps before it is made to fit 16 bits: a negative value
// with the register's bias added, rounded to nearest, ties to even.
double encoded(const board::Register &reg, float scaled)
{
    if (scaled < 0.0f)
        scaled = static_cast<float>(scaled + reg.negativeWriteBias);
    return modbus::roundHalfEven(static_cast<double>(scaled));
}

} // namespace

std::variant<std::uint16_t, Refusal> encodeParameter(const board::Register &reg, std::string_view text)
{
    const auto number = modbus::parseNumber(text);
    if (!number)
        return Refusal::ValueDigits;
    if (!reg.written)
        return Refusal::RegisterRange;
    const auto entered = modbus::toSingle(*number);
    if (!entered)
        return rangeRefusalOf(reg);
    if (!withinRange(reg, *entered))
        return rangeRefusalOf(reg);
    const auto n = modbus::wholeInRange(encoded(reg, steps(reg, *entered)), 0, 65535);
    if (!n)
        return Refusal::RegisterRange;
    return static_cast<std::uint16_t>(*n);
}

std::variant<std::uint16_t, Refusal> registerValueForRow(int row, std::string_view text)
{
    const board::Register *reg = board::parameterAt(row);
    if (!reg) {
        // A row without a register refuses every entry, a text that is no number first.
        return modbus::parseNumber(text) ? Refusal::RegisterRange : Refusal::ValueDigits;
    }
    return encodeParameter(*reg, text);
}

std::optional<double> keptValue(const board::Register &reg, double asked)
{
    const auto entered = modbus::toSingle(asked);
    if (!entered)
        return std::nullopt;
    // The steps the write means, its bias taken off again: the ties of a negative value round as the board's
    // register value does.
    const float scaled = steps(reg, *entered);
    const double n = encoded(reg, scaled);
    const double meant = scaled < 0.0f ? n - static_cast<double>(reg.negativeWriteBias) : n;
    return reg.scale == 1 ? meant : meant / reg.scale;
}

std::variant<std::uint8_t, Refusal> stationFromText(std::string_view text)
{
    const auto station = modbus::byteFromText(text, modbus::roundHalfEven);
    if (!station)
        return Refusal::StationFormat;
    return *station;
}

} // namespace config
