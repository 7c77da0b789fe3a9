#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace reading {

inline constexpr std::string_view kPeriodFormatMessage = "你输入的定时时长格式有误，应该为数字，值范围为100-60000!";
inline constexpr std::string_view kPeriodRangeMessage = "你输入的定时时长格式有误，应该为数字，值范围为50-60000!";

inline constexpr int kMinPollPeriod = 50;
inline constexpr int kMaxPollPeriod = 60000;

// The poll timer's interval in milliseconds for the period box's text, or the message of the failed check.
// The range is tested on the value rounded down, the interval is the value rounded half to even, so a
// period of 60000.6 is accepted and gives 60001 ms.
std::variant<int, std::string> checkPollPeriod(std::string_view text);

} // namespace reading
