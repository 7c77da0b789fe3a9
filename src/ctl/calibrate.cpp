// ht4730ctl calibrate: the board's calibration offset set from a reference instrument's reading.
//
// The board adds its offset to what its sensor measures. Averaged over K reads, the value shown is
// sensor + offset; to show the reference instead the offset must grow by (reference - mean). The new
// offset goes through the window's check and encoding of the calibration rows.
#include "ctl/calibrate.h"

#include "config/parameter_write.h"
#include "ctl/board_reads.h"
#include "ctl/values.h"
#include "modbus/number_text.h"
#include "reading/register_decoding.h"

#include <cmath>
#include <cstdio>
#include <variant>

namespace ctl {

namespace {

constexpr int kDefaultSamples = 10;
constexpr int kMostSamples = 1000;

struct Quantity {
    const board::Register &measured;
    const board::Register &offset;
};

std::optional<Quantity> quantityNamed(const std::string &name)
{
    if (name == "temp")
        return Quantity{*board::registerNamed("temperature"), *board::registerNamed("temp-cal")};
    if (name == "hum")
        return Quantity{*board::registerNamed("humidity"), *board::registerNamed("hum-cal")};
    return std::nullopt;
}

std::string hundredths(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    // -0.00 is 0.00: the window's encoding of a negative zero would be 65535.
    return std::string(text) == "-0.00" ? std::string("0.00") : std::string(text);
}

struct Samples {
    double mean = 0;
    std::uint16_t offsetRaw = 0; // the offset register as the last read found it
    RepeatTally repeated;        // the reads that failed and were made again, by how
    std::string failure;         // set when a read was refused, or too many failed
};

// The mean of `count` good reads of the board. A read whose answer was lost or spoilt on the way is made again,
// up to as many times as there are samples: one bad answer on a noisy line must not end a calibration half
// done. A refusal is the board's answer, and ends it.
Samples sample(Line &transport, std::uint8_t station, const Quantity &quantity, int count)
{
    const modbus::Request request = modbus::fullReadRequest(station);
    Samples result;
    double sum = 0;
    int madeAgain = 0;
    for (int taken = 0; taken < count;) {
        const Exchange read = transport.exchange(request);
        result.repeated.addRepeatsOf(read);
        if (!read.ok()) {
            if (!answerMayBeLost(read) || ++madeAgain > count) {
                result.failure = describeFailure(read, transport);
                return result;
            }
            result.repeated.add(read.failure, read.exceptionCode);
            continue;
        }
        const auto registers = reading::registersOf(read.answer);
        sum += reading::registerValue(quantity.measured, registers.at(quantity.measured.number));
        result.offsetRaw = registers.at(quantity.offset.number);
        ++taken;
    }
    result.mean = sum / count;
    return result;
}

void warnOfRepeatedReads(const RepeatTally &repeated, const char *when)
{
    if (repeated.total() > 0)
        Session::error("warning: of the reads " + std::string(when) + ", " + repeated.text());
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

    const std::uint8_t address = std::get<std::uint8_t>(station);
    Line &transport = session.line();
    const Samples before = sample(transport, address, quantity, samples);
    if (!before.failure.empty()) {
        Session::error(before.failure + "; nothing was written");
        return kExitBoard;
    }
    warnOfRepeatedReads(before.repeated, "before the write");
    const double offsetBefore = reading::registerValue(quantity.offset, before.offsetRaw);
    const std::string offsetText = hundredths(offsetBefore + (*reference - before.mean));
    const int row = board::parameterRowOf(quantity.offset);
    const auto value = config::encodeParameter(quantity.offset, offsetText);
    if (const auto *refusal = std::get_if<modbus::Refusal>(&value))
        return Session::refuse(std::string(quantity.offset.name) + " " + offsetText + " (present offset " +
                                   hundredths(offsetBefore) + ", mean " + hundredths(before.mean) + ")",
                               *refusal);

    const std::uint16_t offsetRaw = std::get<std::uint16_t>(value);
    const std::string offsetName(quantity.offset.name);
    const Exchange written = transport.exchange(modbus::parameterWriteRequest(address, row, offsetRaw));
    if (!written.ok() && !answerMayBeLost(written)) {
        Session::error(offsetName + " " + offsetText + ": " + describeFailure(written, transport));
        return kExitBoard;
    }
    // With the write's answer lost the board may still have taken it: the reads after it tell.
    const Samples after = sample(transport, address, quantity, samples);
    if (!after.failure.empty()) {
        Session::error(offsetName + " " + offsetText +
                       (written.ok() ? " was written (the board acknowledged it)"
                                     : " was sent (its answer " + whatBecameOfTheAnswer(written) + ")") +
                       ", but the reads after it failed: " + after.failure +
                       "; whether the board keeps it is unknown (try: ht4730ctl get " + offsetName + ")");
        return kExitBoard;
    }
    warnOfRepeatedReads(after.repeated, "after the write");
    const std::string unit(quantity.measured.unit);
    session.printRecord({
        Field{"reference", hundredths(*reference), true, unit, std::nullopt},
        Field{"samples", std::to_string(samples), true, {}, std::nullopt},
        Field{"mean-before", hundredths(before.mean), true, unit, std::nullopt},
        Field{"offset-before", hundredths(offsetBefore), true, unit, before.offsetRaw},
        Field{"offset-after", hundredths(reading::registerValue(quantity.offset, after.offsetRaw)), true, unit,
              after.offsetRaw},
        Field{"mean-after", hundredths(after.mean), true, unit, std::nullopt},
        Field{"difference", hundredths(*reference - after.mean), true, unit, std::nullopt},
    });
    // The offset is asked in hundredths, which the calibration's encoding always holds: the read back decides.
    const double offsetAsked = *modbus::parseNumber(offsetText);
    if (!reading::holdsAsked(quantity.offset, offsetAsked, after.offsetRaw)) {
        Session::error(offsetName + " did not take: written " + offsetText + ", the board keeps " +
                       hundredths(reading::registerValue(quantity.offset, after.offsetRaw)));
        return kExitBoard;
    }
    if (!written.ok())
        Session::error("warning: the answer to the write of " + offsetName + " " + whatBecameOfTheAnswer(written) +
                       ", but the board reads back the offset written");
    return kExitOk;
}

} // namespace ctl
