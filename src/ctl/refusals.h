#pragma once

#include "modbus/refusal.h"

#include <string>

namespace ctl {

// The message for a value the board's checks refuse before anything is sent: English first, the window's
// own text beside it in parentheses, e.g. "a calibration must lie from -10 to 10
// (你输入的值有误，正确的值范围为-10到10!)".
std::string refusalText(modbus::Refusal refusal);

} // namespace ctl
