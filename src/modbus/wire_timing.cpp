/*
 * Turns a baud rate into the durations of characters and of the silence between frames.
 */
#include "modbus/wire_timing.h"

#include <algorithm>

namespace modbus {

namespace {

constexpr int kBitsPerCharacter = 10;
constexpr double kShortestSilenceSeconds = 0.00175;

} // namespace

// A rate of 0 or less becomes 1, so no division below meets zero.
WireTiming::WireTiming(int baud) : m_baud(std::max(baud, 1)) {}

double WireTiming::characterSeconds() const
{
    return static_cast<double>(kBitsPerCharacter) / m_baud;
}

double WireTiming::silenceSeconds() const
{
    // At 9600 baud this is about 3.65 ms; above 20000 baud the floor applies.
    return std::max(3.5 * kBitsPerCharacter / m_baud, kShortestSilenceSeconds);
}

double WireTiming::secondsFor(std::size_t characters) const
{
    return static_cast<double>(characters * kBitsPerCharacter) / m_baud;
}

} // namespace modbus
