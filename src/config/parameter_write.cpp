#include "config/parameter_write.h"

#include "modbus/number_text.h"
#include "reading/read_request.h"

#include <optional>

namespace config {
namespace {

constexpr std::array<float, 5> kBaudRates = {2400.0f, 4800.0f, 9600.0f, 19200.0f, 38400.0f};

// The range message a row gives for an entry it cannot take; rows without a range check of their own
// can only overflow the register.
std::string rangeMessageOf(int row)
{
    if (isCalibrationRow(row))
        return std::string(kCalibrationRangeMessage);
    if (row == kBaudRow)
        return std::string(kBaudMessage);
    return std::string(kRegisterRangeMessage);
}

bool isBaudRate(float value)
{
    for (const float rate : kBaudRates) {
        if (value == rate)
            return true;
    }
    return false;
}

// Every step is stored back into a float so that no intermediate keeps more than single precision.
float scaled(int row, float value)
{
    if (isCalibrationRow(row)) {
        value = static_cast<float>(value * 100.0f);
        if (value < 0.0f)
            value = static_cast<float>(value + 65535.0f);
    } else if (isAlarmRow(row)) {
        value = static_cast<float>(value * 100.0f);
    }
    if (value < 0.0f)
        value = static_cast<float>(value + 65536.0f);
    return value;
}

} // namespace

std::variant<std::uint16_t, std::string> registerValueForRow(int row, std::string_view text)
{
    const auto number = modbus::parseNumber(text);
    if (!number)
        return std::string(kDigitsMessage);
    if (row < 0 || row >= kParameterRows)
        return std::string(kRegisterRangeMessage);
    const auto entered = modbus::toSingle(*number);
    if (!entered)
        return rangeMessageOf(row);
    if (isCalibrationRow(row) && !(*entered >= -10.0f && *entered <= 10.0f))
        return std::string(kCalibrationRangeMessage);
    if (row == kBaudRow && !isBaudRate(*entered))
        return std::string(kBaudMessage);
    const auto n = modbus::wholeInRange(modbus::roundHalfEven(static_cast<double>(scaled(row, *entered))), 0, 65535);
    if (!n)
        return std::string(kRegisterRangeMessage);
    return static_cast<std::uint16_t>(*n);
}

std::variant<std::uint8_t, std::string> stationFromText(std::string_view text)
{
    const auto station = modbus::byteFromText(text, modbus::roundHalfEven);
    if (!station)
        return std::string(reading::kStationFormatMessage);
    return *station;
}

} // namespace config
