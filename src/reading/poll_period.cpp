#include "reading/poll_period.h"

#include "modbus/number_text.h"

namespace reading {

std::variant<int, std::string> checkPollPeriod(std::string_view text)
{
    const auto value = modbus::parseNumber(text);
    if (!value)
        return std::string(kPeriodFormatMessage);
    if (!modbus::wholeInRange(modbus::roundDown(*value), kMinPollPeriod, kMaxPollPeriod))
        return std::string(kPeriodRangeMessage);
    return static_cast<int>(modbus::roundHalfEven(*value));
}

} // namespace reading
