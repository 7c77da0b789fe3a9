#include "config/parameter_write.h"

#include "modbus/number_text.h"

#include <algorithm>

namespace config {
namespace {

using modbus::Refusal;

// The refusal a row gives for an entry it cannot take; rows without a range check of their own can only
// overflow the register.
Refusal rangeRefusalOf(int row)
{
    if (board::isCalibrationRow(row))
        return Refusal::CalibrationRange;
    if (row == board::kBaudParameterRow)
        return Refusal::BaudValue;
    return Refusal::RegisterRange;
}

bool isBaudRate(float value)
{
    return std::find(board::kBaudRates.begin(), board::kBaudRates.end(), value) != board::kBaudRates.end();
}

// Every step is stored back into a float so that no intermediate keeps more than single precision.
float scaled(int row, float value)
{
    if (board::isCalibrationRow(row)) {
        value = static_cast<float>(value * board::kParameterScale);
        if (value < 0.0f)
            value = static_cast<float>(value + board::kCalibrationNegativeOffset);
    } else if (board::isAlarmRow(row)) {
        value = static_cast<float>(value * board::kParameterScale);
    }
    if (value < 0.0f)
        value = static_cast<float>(value + board::kNegativeOffset);
    return value;
}

} // namespace

std::variant<std::uint16_t, Refusal> registerValueForRow(int row, std::string_view text)
{
    const auto number = modbus::parseNumber(text);
    if (!number)
        return Refusal::ValueDigits;
    if (row < 0 || row >= board::kParameterRows)
        return Refusal::RegisterRange;
    const auto entered = modbus::toSingle(*number);
    if (!entered)
        return rangeRefusalOf(row);
    if (board::isCalibrationRow(row) &&
        !(*entered >= -board::kCalibrationLimit && *entered <= board::kCalibrationLimit))
        return Refusal::CalibrationRange;
    if (row == board::kBaudParameterRow && !isBaudRate(*entered))
        return Refusal::BaudValue;
    const auto n = modbus::wholeInRange(modbus::roundHalfEven(static_cast<double>(scaled(row, *entered))), 0, 65535);
    if (!n)
        return Refusal::RegisterRange;
    return static_cast<std::uint16_t>(*n);
}

std::variant<std::uint8_t, Refusal> stationFromText(std::string_view text)
{
    const auto station = modbus::byteFromText(text, modbus::roundHalfEven);
    if (!station)
        return Refusal::StationFormat;
    return *station;
}

} // namespace config
