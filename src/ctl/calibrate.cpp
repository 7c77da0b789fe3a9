// ht4730ctl calibrate: the board's calibration offset set from a reference instrument's reading.
//
// The board adds its offset to what its sensor measures. Averaged over K reads, the value shown is
// sensor + offset; to show the reference instead the offset must grow by (reference - mean). The new
// offset goes through the window's check and encoding of the calibration rows.
#include "ctl/calibrate.h"

#include "config/parameter_write.h"
#include "ctl/board_line.h"
#include "ctl/values.h"
#include "modbus/number_text.h"
#include "reading/read_request.h"

#include <cmath>
#include <cstdio>
#include <variant>

namespace ctl {

namespace {

constexpr int kDefaultSamples = 10;
constexpr int kMostSamples = 1000;

struct Quantity {
    const NamedValue &measured;
    const NamedValue &offset;
};

std::optional<Quantity> quantityNamed(const std::string &name)
{
    if (name == "temp")
        return Quantity{kNamedValues[0], kNamedValues[3]};
    if (name == "hum")
        return Quantity{kNamedValues[1], kNamedValues[4]};
    return std::nullopt;
}

std::string hundredths(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    // -0.00 is 0.00: the window's encoding of a negative zero would be 65535.
    return std::string(text) == "-0.00" ? std::string("0.00") : std::string(text);
}

// The mean of `samples` reads of one row, and the offset register as the last read found it.
bool sample(Session &session, std::uint8_t station, const Quantity &quantity, int samples, double &mean,
            std::uint16_t &offsetRaw)
{
    const auto request =
        reading::checkReadInputs(std::to_string(station), "3", "0", std::to_string(kNamedValues.size()));
    double sum = 0;
    for (int i = 0; i < samples; ++i) {
        Exchange read;
        if (!session.exchange(std::get<modbus::Request>(request), read))
            return false;
        const auto registers = registersOf(read.answer);
        sum += registerNumber(quantity.measured.gridRow, registers.at(quantity.measured.gridRow));
        offsetRaw = registers.at(quantity.offset.gridRow);
    }
    mean = sum / samples;
    return true;
}

} // namespace

int commandCalibrate(Session &session, const CommandOptions &options)
{
    if (options.positional.size() != 1 || !quantityNamed(options.positional[0]))
        return Session::usage("calibrate takes temp or hum, then --reference VALUE");
    const Quantity quantity = *quantityNamed(options.positional[0]);
    const auto referenceText = options.value("--reference");
    if (!referenceText)
        return Session::usage("calibrate needs --reference VALUE, the reference instrument's reading");
    const auto reference = modbus::parseNumber(*referenceText);
    if (!reference)
        return Session::usage("--reference " + *referenceText + ": not a number");
    int samples = kDefaultSamples;
    if (const auto text = options.value("--samples")) {
        const auto n = wholeArgument(*text, 1, kMostSamples);
        if (!n)
            return Session::usage("--samples " + *text + ": a whole number from 1 to 1000");
        samples = static_cast<int>(*n);
    }
    const auto station = config::stationFromText(session.invocation().station);
    if (const auto *refusal = std::get_if<modbus::Refusal>(&station))
        return Session::refuse("--station " + session.invocation().station, *refusal);
    if (const auto ended = session.openLine())
        return *ended;

    double before = 0;
    std::uint16_t offsetRaw = 0;
    const std::uint8_t address = std::get<std::uint8_t>(station);
    if (!sample(session, address, quantity, samples, before, offsetRaw))
        return kExitBoard;
    const double offsetBefore = registerNumber(quantity.offset.gridRow, offsetRaw);
    const std::string offsetText = hundredths(offsetBefore + (*reference - before));
    const int row = parameterRowOf(quantity.offset);
    const auto value = config::registerValueForRow(row, offsetText);
    if (const auto *refusal = std::get_if<modbus::Refusal>(&value))
        return Session::refuse(std::string(quantity.offset.name) + " " + offsetText + " (present offset " +
                                   hundredths(offsetBefore) + ", mean " + hundredths(before) + ")",
                               *refusal);

    Exchange written;
    const auto write = modbus::parameterWriteRequest(address, row, std::get<std::uint16_t>(value));
    if (!session.exchange(write, written))
        return kExitBoard;

    double after = 0;
    std::uint16_t offsetAfterRaw = 0;
    if (!sample(session, address, quantity, samples, after, offsetAfterRaw))
        return kExitBoard;
    const std::string unit(quantity.measured.unit);
    session.printRecord({
        Field{"reference", hundredths(*reference), true, unit, std::nullopt},
        Field{"samples", std::to_string(samples), true, {}, std::nullopt},
        Field{"mean-before", hundredths(before), true, unit, std::nullopt},
        Field{"offset-before", hundredths(offsetBefore), true, unit, offsetRaw},
        Field{"offset-after", hundredths(registerNumber(quantity.offset.gridRow, offsetAfterRaw)), true, unit,
              offsetAfterRaw},
        Field{"mean-after", hundredths(after), true, unit, std::nullopt},
        Field{"difference", hundredths(*reference - after), true, unit, std::nullopt},
    });
    return kExitOk;
}

} // namespace ctl
