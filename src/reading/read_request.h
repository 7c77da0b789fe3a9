#pragma once

#include "modbus/refusal.h"
#include "modbus/request_frame.h"

#include <string_view>
#include <variant>

namespace reading {

// Registers one read may ask for.
inline constexpr int kMinReadCount = 1;
inline constexpr int kMaxReadCount = 10;

// Checks the four Modbus boxes of a read and builds its request, or names the first check that fails:
// first that each text is a number (station, function, count, start), then the count's range 1 to 10,
// then that station, function and start fit a byte, each refused with its own box's format refusal. So a
// text the technician mistyped is named before a number that is merely too big. Station and start are
// rounded down, the function code to the nearest (ties to even), the count rounded down. A value that does
// not fit its byte is refused rather than sent as 0: a frame must never carry a value the user did not ask
// for (station 0 would be a broadcast).
std::variant<modbus::Request, modbus::Refusal> checkReadInputs(std::string_view station, std::string_view function,
                                                               std::string_view start, std::string_view count);

// The read of every register (modbus::fullReadRequest) at the station the text names, checked as the read
// box checks it: a number, rounded down, 0 to 255, else the station's format refusal.
std::variant<modbus::Request, modbus::Refusal> checkFullRead(std::string_view station);

} // namespace reading
