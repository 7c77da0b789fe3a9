#include "reading/read_request.h"

#include "modbus/number_text.h"

#include <optional>

namespace reading {

std::variant<modbus::Request, std::string> checkReadInputs(std::string_view station, std::string_view function,
                                                           std::string_view start, std::string_view count)
{
    const auto stationByte = modbus::byteFromText(station, modbus::roundDown);
    if (!stationByte)
        return std::string(kStationFormatMessage);
    const auto functionByte = modbus::byteFromText(function, modbus::roundHalfEven);
    if (!functionByte)
        return std::string(kFunctionFormatMessage);
    const auto countValue = modbus::parseNumber(count);
    if (!countValue)
        return std::string(kDataLengthFormatMessage);
    const auto startByte = modbus::byteFromText(start, modbus::roundDown);
    if (!startByte)
        return std::string(kStartFormatMessage);
    const auto countWhole = modbus::wholeInRange(modbus::roundDown(*countValue), kMinReadCount, kMaxReadCount);
    if (!countWhole)
        return std::string(kDataLengthRangeMessage);
    return modbus::readRequest(*stationByte, *functionByte, *startByte, static_cast<std::uint8_t>(*countWhole));
}

} // namespace reading
