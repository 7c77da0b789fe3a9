#pragma once

#include "modbus/refusal.h"

#include <string_view>
#include <variant>

namespace reading {

inline constexpr int kMinPollPeriod = 50;
inline constexpr int kMaxPollPeriod = 60000;

// The poll timer's interval in milliseconds for the period box's text, or the refusal of the failed check.
// The range is tested on the value rounded down, the interval is the value rounded half to even, so a
// period of 60000.6 is accepted and gives 60001 ms.
std::variant<int, modbus::Refusal> checkPollPeriod(std::string_view text);

} // namespace reading
