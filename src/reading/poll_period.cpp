/*
 * Turns the typed poll period into a timer interval or a refusal.
 */
#include "reading/poll_period.h"

#include "modbus/number_text.h"

namespace reading {

std::variant<int, modbus::Refusal> checkPollPeriod(std::string_view text)
{
    const auto value = modbus::parseNumber(text);
    if (!value)
        return modbus::Refusal::PeriodFormat;
    // 49.9 is refused: it rounds down to 49, though to the nearest it is 50.
    if (!modbus::wholeInRange(modbus::roundDown(*value), kMinPollPeriod, kMaxPollPeriod))
        return modbus::Refusal::PeriodRange;
    return static_cast<int>(modbus::roundHalfEven(*value));
}

} // namespace reading
