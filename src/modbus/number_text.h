#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace modbus {

// The one number-from-text rule of every box of the tool: blanks at either end, an optional sign, digits
// with an optional decimal point (at least one digit), an optional exponent. Anything else fails (empty
// text, letters, a lone sign or point, thousands separators, hex prefixes, full-width digits), and so does
// a number beyond double precision. Returns the value of the text.
std::optional<double> parseNumber(std::string_view text);

// Cut down to the largest whole number not above the value (2.7 gives 2, -0.5 gives -1).
double roundDown(double value);
// Rounded to the nearest whole number, a tie going to the even neighbour (2.5 gives 2, 3.5 gives 4).
double roundHalfEven(double value);
// Taken as a single-precision number; nothing when it lies beyond single precision.
std::optional<float> toSingle(double value);

// A whole number as an int when it lies within [low, high].
std::optional<int> wholeInRange(double whole, int low, int high);

// The number made whole by toWhole (roundDown or roundHalfEven), when it fits one byte (0 to 255).
std::optional<std::uint8_t> byteFromNumber(double value, double (*toWhole)(double));
// The text's number made whole by toWhole (roundDown or roundHalfEven), when it fits one byte (0 to 255).
std::optional<std::uint8_t> byteFromText(std::string_view text, double (*toWhole)(double));

} // namespace modbus
