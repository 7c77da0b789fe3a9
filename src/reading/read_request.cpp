#include "reading/read_request.h"

#include "modbus/number_text.h"

#include <optional>

namespace reading {
namespace {

// The whole number of a box as a byte, or nothing when the text is no number or it does not fit.
std::optional<std::uint8_t> byteOf(std::string_view text, double (*toWhole)(double))
{
    const auto value = modbus::parseNumber(text);
    if (!value)
        return std::nullopt;
    const auto whole = modbus::wholeInRange(toWhole(*value), 0, 255);
    if (!whole)
        return std::nullopt;
    return static_cast<std::uint8_t>(*whole);
}

} // namespace

std::variant<modbus::Request, std::string> checkReadInputs(std::string_view station, std::string_view function,
                                                           std::string_view start, std::string_view count)
{
    const auto stationByte = byteOf(station, modbus::roundDown);
    if (!stationByte)
        return std::string(kStationFormatMessage);
    const auto functionByte = byteOf(function, modbus::roundHalfEven);
    if (!functionByte)
        return std::string(kFunctionFormatMessage);
    const auto countValue = modbus::parseNumber(count);
    if (!countValue)
        return std::string(kDataLengthFormatMessage);
    const auto startByte = byteOf(start, modbus::roundDown);
    if (!startByte)
        return std::string(kStartFormatMessage);
    const auto countWhole = modbus::wholeInRange(modbus::roundDown(*countValue), kMinReadCount, kMaxReadCount);
    if (!countWhole)
        return std::string(kDataLengthRangeMessage);
    return modbus::readRequest(*stationByte, *functionByte, *startByte, static_cast<std::uint8_t>(*countWhole));
}

} // namespace reading
