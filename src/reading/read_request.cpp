/*
 * Turns the texts of the read boxes into a request, or returns the refusal of the first check that
 * fails. checkReadInputs parses all four texts before it tests any range, so the order of the
 * checks decides which refusal the user sees. checkFullRead needs only the station.
 */
#include "reading/read_request.h"

#include "modbus/number_text.h"

namespace reading {

std::variant<modbus::Request, modbus::Refusal> checkReadInputs(std::string_view station, std::string_view function,
                                                               std::string_view start, std::string_view count)
{
    using modbus::Refusal;
    const auto stationValue = modbus::parseNumber(station);
    if (!stationValue)
        return Refusal::StationFormat;
    const auto functionValue = modbus::parseNumber(function);
    if (!functionValue)
        return Refusal::FunctionFormat;
    const auto countValue = modbus::parseNumber(count);
    if (!countValue)
        return Refusal::DataLengthFormat;
    const auto startValue = modbus::parseNumber(start);
    if (!startValue)
        return Refusal::StartFormat;
    // Rounding comes before the range test: 10.9 counts as 10 and passes, 0.9 counts as 0 and is
    // refused.
    const auto countWhole = modbus::wholeInRange(modbus::roundDown(*countValue), kMinReadCount, kMaxReadCount);
    if (!countWhole)
        return Refusal::DataLengthRange;

    const auto stationByte = modbus::byteFromNumber(*stationValue, modbus::roundDown);
    if (!stationByte)
        return Refusal::StationFormat;
    // Ties go to the even code: 2.5 gives 2 and 3.5 gives 4.
    const auto functionByte = modbus::byteFromNumber(*functionValue, modbus::roundHalfEven);
    if (!functionByte)
        return Refusal::FunctionFormat;
    const auto startByte = modbus::byteFromNumber(*startValue, modbus::roundDown);
    if (!startByte)
        return Refusal::StartFormat;
    // The count is 1 to 10 by now, so the cast to a byte keeps its value.
    return modbus::readRequest(*stationByte, *functionByte, *startByte, static_cast<std::uint8_t>(*countWhole));
}

std::variant<modbus::Request, modbus::Refusal> checkFullRead(std::string_view station)
{
    // One call parses, rounds and tests the range, since both failures give the same refusal here.
    const auto stationByte = modbus::byteFromText(station, modbus::roundDown);
    if (!stationByte)
        return modbus::Refusal::StationFormat;
    return modbus::fullReadRequest(*stationByte);
}

} // namespace reading
