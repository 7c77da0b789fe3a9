#pragma once

// Why the tool refuses an input or an action. The core names the reason; the window (and any other front
// end) turns it into its own text through one message table.

namespace modbus {

enum class Refusal {
    // The read request's boxes.
    StationFormat,
    FunctionFormat,
    DataLengthFormat,
    StartFormat,
    DataLengthRange,
    // The poll period box.
    PeriodFormat,
    PeriodRange,
    // A parameter row.
    ValueDigits,
    CalibrationRange,
    BaudValue,
    RegisterRange,
    // The address change boxes; the range refusal comes in two forms, each for its own check.
    PresentAddressFormat,
    TargetAddressFormat,
    ZeroAddress,
    AddressRange,
    // The port.
    NoPortChosen,
    PortClosed,
    PortOpenFailed,
    SendFailed,
};

} // namespace modbus
