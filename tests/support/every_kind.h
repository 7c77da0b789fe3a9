/*
 * Two compile-time arrays give tests something to loop over, since C++ cannot list the enumerators
 * of an enum by itself.
 */
#pragma once

// Every refusal and every reply verdict, written out, for tests that go through each row of the table of texts.

#include "modbus/refusal.h"
#include "modbus/reply_check.h"

// Nothing ties this list to the enum: an enumerator added there still compiles without a line
// here, and loops over the array then pass it by.
inline constexpr modbus::Refusal kEveryRefusal[] = {
    modbus::Refusal::StationFormat,       modbus::Refusal::FunctionFormat,  modbus::Refusal::DataLengthFormat,
    modbus::Refusal::StartFormat,         modbus::Refusal::DataLengthRange, modbus::Refusal::PeriodFormat,
    modbus::Refusal::PeriodRange,         modbus::Refusal::ValueDigits,     modbus::Refusal::CalibrationRange,
    modbus::Refusal::BaudValue,           modbus::Refusal::RegisterRange,   modbus::Refusal::PresentAddressFormat,
    modbus::Refusal::TargetAddressFormat, modbus::Refusal::ZeroAddress,     modbus::Refusal::AddressRange,
    modbus::Refusal::NoPortChosen,        modbus::Refusal::PortClosed,      modbus::Refusal::PortOpenFailed,
    modbus::Refusal::SendFailed,
};

// Intact stands among the failures, so a loop meant for failed replies alone has to leave it out.
inline constexpr modbus::ReplyCheck kEveryReplyCheck[] = {
    modbus::ReplyCheck::Intact,       modbus::ReplyCheck::Incomplete,    modbus::ReplyCheck::BadCrc,
    modbus::ReplyCheck::OtherStation, modbus::ReplyCheck::OtherFunction, modbus::ReplyCheck::Exception,
    modbus::ReplyCheck::OtherRequest, modbus::ReplyCheck::Echo,
};
