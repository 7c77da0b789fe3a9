#include "ctl/refusals.h"

#include "config/device_address.h"
#include "config/parameter_write.h"
#include "reading/poll_period.h"
#include "reading/read_request.h"

#include <array>
#include <utility>

namespace ctl {

namespace {

const std::array<std::pair<std::string_view, std::string_view>, 13> kEnglish = {{
    {reading::kStationFormatMessage, "the station must be a number from 0 to 255"},
    {reading::kFunctionFormatMessage, "the function code must be a number from 0 to 255"},
    {reading::kDataLengthFormatMessage, "the register count must be a number"},
    {reading::kStartFormatMessage, "the start register must be a number from 0 to 255"},
    {reading::kDataLengthRangeMessage, "the register count must lie from 1 to 10"},
    {reading::kPeriodFormatMessage, "the period must be a number of milliseconds from 50 to 60000"},
    {reading::kPeriodRangeMessage, "the period must lie from 50 to 60000 ms"},
    {config::kDigitsMessage, "the value must be a number"},
    {config::kCalibrationRangeMessage, "a calibration must lie from -10 to 10"},
    {config::kBaudMessage, "the baud rate must be 2400, 4800, 9600, 19200 or 38400"},
    {config::kRegisterRangeMessage, "the value does not fit the board's 16-bit register"},
    {config::kPresentAddressFormatMessage, "the present address must be a number"},
    {config::kTargetAddressFormatMessage, "the new address must be a number"},
}};

} // namespace

std::string refusalText(std::string_view windowMessage)
{
    std::string_view english = "the value is refused";
    if (windowMessage == config::kZeroAddressMessage || windowMessage == config::kAddressRangeMessage)
        english = "an address must lie from 1 to 250";
    for (const auto &[chinese, text] : kEnglish) {
        if (chinese == windowMessage)
            english = text;
    }
    return std::string(english) + " (" + std::string(windowMessage) + ")";
}

} // namespace ctl
