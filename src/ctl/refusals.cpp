#include "ctl/refusals.h"

#include "app/messages.h"

namespace ctl {

namespace {

std::string_view englishOf(modbus::Refusal refusal)
{
    using modbus::Refusal;
    switch (refusal) {
    case Refusal::StationFormat:
        return "the station must be a number from 0 to 255";
    case Refusal::FunctionFormat:
        return "the function code must be a number from 0 to 255";
    case Refusal::DataLengthFormat:
        return "the register count must be a number";
    case Refusal::StartFormat:
        return "the start register must be a number from 0 to 255";
    case Refusal::DataLengthRange:
        return "the register count must lie from 1 to 10";
    case Refusal::PeriodFormat:
        return "the period must be a number of milliseconds from 50 to 60000";
    case Refusal::PeriodRange:
        return "the period must lie from 50 to 60000 ms";
    case Refusal::ValueDigits:
        return "the value must be a number";
    case Refusal::CalibrationRange:
        return "a calibration must lie from -10 to 10";
    case Refusal::BaudValue:
        return "the baud rate must be 2400, 4800, 9600, 19200 or 38400";
    case Refusal::RegisterRange:
        return "the value does not fit the board's 16-bit register";
    case Refusal::PresentAddressFormat:
        return "the present address must be a number";
    case Refusal::TargetAddressFormat:
        return "the new address must be a number";
    case Refusal::ZeroAddress:
    case Refusal::AddressRange:
        return "an address must lie from 1 to 250";
    case Refusal::NoPortChosen:
    case Refusal::PortClosed:
    case Refusal::PortOpenFailed:
    case Refusal::SendFailed:
        break;
    }
    return "the value is refused";
}

} // namespace

std::string refusalText(modbus::Refusal refusal)
{
    return std::string(englishOf(refusal)) + " (" + std::string(app::messageText(refusal)) + ")";
}

} // namespace ctl
