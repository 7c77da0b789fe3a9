// The checks of every command that takes text from the window, with the frame each accepted input
// builds. Input: the box texts separated by line feeds, in this order: station, function, start
// register, register count, parameter value (tried on every parameter row), present address, new
// address, poll period, and a list of stations as --stations and the service's file take it. Missing boxes
// are empty.
#include "config/device_address.h"
#include "config/parameter_write.h"
#include "config/station_list.h"
#include "fuzz_support.h"
#include "modbus/crc16.h"
#include "modbus/number_text.h"
#include "modbus/request_frame.h"
#include "reading/poll_period.h"
#include "reading/read_request.h"
#include "reading/register_decoding.h"

#include <algorithm>
#include <cmath>

namespace {

enum Box { Station, Function, Start, Count, Value, Present, Target, Period, Stations, BoxCount };

// A number the parser accepted, cut down or rounded, when it fits [low, high].
std::optional<int> wholeOf(std::string_view text, bool halfEven, int low, int high)
{
    const auto value = modbus::parseNumber(text);
    if (!value)
        return std::nullopt;
    const double whole = halfEven ? std::nearbyint(*value) : std::floor(*value);
    if (!(whole >= low && whole <= high))
        return std::nullopt;
    return static_cast<int>(whole);
}

void checkFrame(const modbus::Request &request)
{
    const auto frame = modbus::buildFrame(request.payload);
    FUZZ_CHECK(modbus::hasValidCrc(frame));
    for (std::size_t i = 0; i < request.payload.size(); ++i)
        FUZZ_CHECK(frame[i] == request.payload[i]);
}

void checkReadRequest(const std::array<std::string_view, BoxCount> &box)
{
    const auto result = reading::checkReadInputs(box[Station], box[Function], box[Start], box[Count]);
    const auto station = wholeOf(box[Station], false, 0, 255);
    const auto function = wholeOf(box[Function], true, 0, 255);
    const auto start = wholeOf(box[Start], false, 0, 255);
    const auto count = wholeOf(box[Count], false, 1, 10);
    // The first failing check decides the refusal: every box is tested for a number first, then the
    // count's range, then whether station, function and start fit a byte.
    std::optional<modbus::Refusal> refusal;
    if (!modbus::parseNumber(box[Station]))
        refusal = modbus::Refusal::StationFormat;
    else if (!modbus::parseNumber(box[Function]))
        refusal = modbus::Refusal::FunctionFormat;
    else if (!modbus::parseNumber(box[Count]))
        refusal = modbus::Refusal::DataLengthFormat;
    else if (!modbus::parseNumber(box[Start]))
        refusal = modbus::Refusal::StartFormat;
    else if (!count)
        refusal = modbus::Refusal::DataLengthRange;
    else if (!station)
        refusal = modbus::Refusal::StationFormat;
    else if (!function)
        refusal = modbus::Refusal::FunctionFormat;
    else if (!start)
        refusal = modbus::Refusal::StartFormat;

    if (const auto *refused = std::get_if<modbus::Refusal>(&result)) {
        FUZZ_CHECK(refusal && *refused == *refusal);
        return;
    }
    FUZZ_CHECK(!refusal);
    const auto &request = std::get<modbus::Request>(result);
    const modbus::Payload expected = {static_cast<std::uint8_t>(*station),
                                      static_cast<std::uint8_t>(*function),
                                      0,
                                      static_cast<std::uint8_t>(*start),
                                      0,
                                      static_cast<std::uint8_t>(*count)};
    FUZZ_CHECK(request.payload == expected);
    FUZZ_CHECK(request.replyKind == modbus::ReplyKind::Registers);
    FUZZ_CHECK(request.replyThreshold == 2 * *count + 5);
    checkFrame(request);
}

// Reads a register value back the way the value grid shows it.
double readBack(int row, std::uint16_t raw)
{
    return std::stod(reading::registerText(row, raw));
}

void checkParameterWrite(std::string_view station, std::string_view text)
{
    const auto number = modbus::parseNumber(text);
    const auto stationResult = config::stationFromText(station);
    for (int row = -1; row <= board::kParameterRows; ++row) {
        const auto result = config::registerValueForRow(row, text);
        const auto *refused = std::get_if<modbus::Refusal>(&result);
        if (!number) {
            FUZZ_CHECK(refused && *refused == modbus::Refusal::ValueDigits);
            continue;
        }
        if (row < 0 || row >= board::kParameterRows) {
            FUZZ_CHECK(refused != nullptr);
            continue;
        }
        // The board takes the entry in single precision: beyond it the row refuses, and a tiny value
        // there is zero.
        const auto entered = modbus::toSingle(*number);
        if (!entered) {
            FUZZ_CHECK(refused != nullptr);
            continue;
        }
        const double value = static_cast<double>(*entered);
        if (board::isCalibrationRow(row)) {
            const bool inside = value >= -10.0 && value <= 10.0;
            FUZZ_CHECK(refused ? *refused == modbus::Refusal::CalibrationRange && !inside : inside);
        } else if (row == board::kBaudParameterRow) {
            const bool known = value == 2400 || value == 4800 || value == 9600 || value == 19200 || value == 38400;
            FUZZ_CHECK(refused ? *refused == modbus::Refusal::BaudValue && !known
                               : known && std::get<std::uint16_t>(result) == value);
        } else {
            // An alarm limit leaves the register far out, or a hair below zero, where the offset value
            // rounds up to 65536. The edges (655.355, -655.365, -0.005) are met after single-precision
            // steps, hence the margins.
            const bool clearlyOutside = std::fabs(value) > 655.37 || (value < 0.0 && value > -0.00495);
            const bool clearlyInside = std::fabs(value) < 655.35 && !(value < 0.0 && value > -0.00505);
            FUZZ_CHECK(refused ? *refused == modbus::Refusal::RegisterRange && !clearlyInside : !clearlyOutside);
        }
        if (refused)
            continue;

        const std::uint16_t n = std::get<std::uint16_t>(result);
        // What the grid shows after reading the register back: within half a hundredth, one hundredth
        // more on negative alarm limits, whose write and read encodings differ by one. The register is
        // signed only up to 327.68 on read-back.
        if (row != board::kBaudParameterRow && std::fabs(value) <= 327.0) {
            const bool offByOne = board::isAlarmRow(row) && value < 0.0;
            const double tolerance = (offByOne ? 0.015 : 0.005) + 0.00003 + std::fabs(value) * 1e-6;
            FUZZ_CHECK(std::fabs(readBack(row + board::kFirstParameterGridRow, n) - value) <= tolerance);
        }
        if (const auto *stationByte = std::get_if<std::uint8_t>(&stationResult)) {
            const auto request = modbus::parameterWriteRequest(*stationByte, row, n);
            FUZZ_CHECK(request.payload[0] == *stationByte && request.payload[1] == 6);
            FUZZ_CHECK(request.payload[2] == 0x0A && request.payload[3] == 2 * row);
            FUZZ_CHECK(request.payload[4] * 256 + request.payload[5] == n);
            FUZZ_CHECK(request.replyKind == modbus::ReplyKind::StationAddress && request.replyThreshold == 8);
            checkFrame(request);
        }
    }
}

void checkStation(std::string_view text)
{
    const auto result = config::stationFromText(text);
    const auto expected = wholeOf(text, true, 0, 255);
    if (const auto *station = std::get_if<std::uint8_t>(&result)) {
        FUZZ_CHECK(expected && *expected == *station);
        checkFrame(modbus::deviceInfoRequest(*station));
    } else {
        FUZZ_CHECK(!expected && std::get<modbus::Refusal>(result) == modbus::Refusal::StationFormat);
    }
}

void checkAddressChange(std::string_view present, std::string_view target)
{
    const auto result = config::checkAddressChange(present, target);
    const auto p = modbus::parseNumber(present);
    const auto q = modbus::parseNumber(target);
    if (const auto *refused = std::get_if<modbus::Refusal>(&result)) {
        if (!p)
            FUZZ_CHECK(*refused == modbus::Refusal::PresentAddressFormat);
        else if (!q)
            FUZZ_CHECK(*refused == modbus::Refusal::TargetAddressFormat);
        else if (std::floor(*p) == 0.0 || std::floor(*q) == 0.0)
            FUZZ_CHECK(*refused == modbus::Refusal::ZeroAddress);
        else
            FUZZ_CHECK(*refused == modbus::Refusal::AddressRange &&
                       !(wholeOf(present, false, 1, 255) && wholeOf(target, false, 1, 250)));
        return;
    }
    const auto &change = std::get<config::AddressChange>(result);
    FUZZ_CHECK(wholeOf(present, false, 1, 255) == change.present);
    FUZZ_CHECK(wholeOf(target, false, 1, config::kHighestTargetAddress) == change.target);
    const auto request = modbus::addressChangeRequest(change.present, change.target);
    FUZZ_CHECK(request.payload[0] == change.present && request.payload[5] == change.target);
    checkFrame(request);
}

void checkPeriod(std::string_view text)
{
    const auto result = reading::checkPollPeriod(text);
    const auto value = modbus::parseNumber(text);
    if (const auto *interval = std::get_if<int>(&result)) {
        FUZZ_CHECK(value && std::floor(*value) >= reading::kMinPollPeriod &&
                   std::floor(*value) <= reading::kMaxPollPeriod);
        FUZZ_CHECK(*interval == static_cast<int>(std::nearbyint(*value)));
        FUZZ_CHECK(*interval >= reading::kMinPollPeriod && *interval <= reading::kMaxPollPeriod + 1);
    } else {
        FUZZ_CHECK(std::get<modbus::Refusal>(result) ==
                   (value ? modbus::Refusal::PeriodRange : modbus::Refusal::PeriodFormat));
        if (value)
            FUZZ_CHECK(
                !(std::floor(*value) >= reading::kMinPollPeriod && std::floor(*value) <= reading::kMaxPollPeriod));
    }
}

// An accepted list holds stations from 1 to 250, each once, from a text of digits, blanks, commas and dashes
// with at least one station a place, and reads back the same written out one by one. A lone whole number
// from 1 to 250 in plain digits is that station.
void checkStationList(std::string_view text)
{
    std::string why;
    const auto list = config::parseStationList(text, why);
    const bool plainDigits = text.find_first_not_of("0123456789 \t") == std::string_view::npos;
    if (const auto lone = wholeOf(text, false, 1, 250); lone && plainDigits)
        FUZZ_CHECK(list && *list == std::vector<int>{*lone});
    if (!list) {
        FUZZ_CHECK(!why.empty());
        return;
    }
    FUZZ_CHECK(why.empty() && !list->empty());
    FUZZ_CHECK(text.find_first_not_of("0123456789 \t,-") == std::string_view::npos);
    FUZZ_CHECK(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) < list->size());
    std::array<bool, 251> seen{};
    std::string written;
    for (const int station : *list) {
        FUZZ_CHECK(station >= 1 && station <= 250 && !seen[static_cast<std::size_t>(station)]);
        seen[static_cast<std::size_t>(station)] = true;
        written += (written.empty() ? "" : ",") + std::to_string(station);
    }
    std::string again;
    FUZZ_CHECK(config::parseStationList(written, again) == list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::array<std::string_view, BoxCount> box{};
    std::string_view rest = fuzz::textOf(fuzz::bytesOf(data, size));
    for (auto &text : box) {
        const auto end = rest.find('\n');
        text = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }

    checkReadRequest(box);
    checkParameterWrite(box[Station], box[Value]);
    for (const Box each : {Station, Value})
        checkStation(box[each]);
    checkAddressChange(box[Present], box[Target]);
    checkPeriod(box[Period]);
    checkStationList(box[Stations]);
    // The start box is also read when a reply is decoded: any text gives an even offset.
    FUZZ_CHECK(reading::registerRowOffset(box[Start]) % 2 == 0);
    return 0;
}
