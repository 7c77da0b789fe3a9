#pragma once

// The board's registers, their encodings and the shapes of its replies, named once for the whole tool.
// The virtual board keeps its own copy of these facts, so that a mistake here cannot hide in both.

#include <array>
#include <cstddef>
#include <cstdint>

namespace board {

// Positions in every frame, request or reply.
inline constexpr std::size_t kStationAt = 0;
inline constexpr std::size_t kFunctionAt = 1;

// Request payload: station, function, register high and low, count (or value) high and low.
inline constexpr std::size_t kCountLowAt = 5;
// A function-6 echo repeats the request; its first four bytes (station, function, register) name what it
// answers before the value and the CRC.
inline constexpr std::size_t kEchoHeaderLength = 4;

// Request frame: six payload bytes, then their CRC, low-order byte first.
inline constexpr std::size_t kRequestPayloadLength = 6;
inline constexpr std::size_t kRequestLength = 8;
inline constexpr std::size_t kRequestCrcLowAt = 6;
inline constexpr std::size_t kRequestCrcHighAt = 7;

// Every frame ends in its CRC: these are the positions of its two bytes in a frame of the given length.
constexpr std::size_t crcLowAt(std::size_t frameLength)
{
    return frameLength - 2;
}
constexpr std::size_t crcHighAt(std::size_t frameLength)
{
    return frameLength - 1;
}

// An exception reply carries the request's function with this bit set, then its code: station, function,
// code, CRC.
inline constexpr std::uint8_t kExceptionBit = 0x80;
inline constexpr std::size_t kExceptionCodeAt = 2;
inline constexpr std::size_t kExceptionReplyLength = 5;

// Function codes the board answers.
inline constexpr std::uint8_t kReadHoldingRegisters = 3;
inline constexpr std::uint8_t kWriteSingleRegister = 6;
// Vendor function: the reply is station, 38, 11, eleven text bytes, CRC.
inline constexpr std::uint8_t kDeviceInformation = 38;

// Station that every board answers for the address read, each from its own station.
inline constexpr std::uint8_t kAddressReadStation = 250;

// The value grid: one row per register read from register 0.
inline constexpr std::size_t kValueRows = 10;
inline constexpr int kTemperatureRow = 0;
inline constexpr int kHumidityRow = 1;
inline constexpr int kAlarmStateRow = 2;
inline constexpr int kBaudGridRow = 9;

// Reading a register: 65535 stands for 0 on every row; above the row's threshold a value is negative and
// has 65535 subtracted (not 65536). The measured rows turn negative above 20000, the others above 32768.
inline constexpr std::uint16_t kRawReadAsZero = 0xFFFF;
inline constexpr std::int32_t kMeasuredNegativeAbove = 20000;
inline constexpr std::int32_t kSettingNegativeAbove = 32768;
inline constexpr std::int32_t kReadNegativeBias = 65535;
constexpr bool isMeasuredRow(int gridRow)
{
    return gridRow == kTemperatureRow || gridRow == kHumidityRow;
}

// Writable parameters: parameter row i is grid row i + 3 and register 0x0A00 + 2 * i.
inline constexpr int kParameterRows = 7;
inline constexpr int kFirstParameterGridRow = 3;
inline constexpr int kBaudParameterRow = 6;
inline constexpr std::uint8_t kParameterRegisterHigh = 0x0A;
constexpr std::uint8_t parameterRegisterLow(int parameterRow)
{
    return static_cast<std::uint8_t>(2 * parameterRow);
}
constexpr std::uint16_t parameterRegister(int parameterRow)
{
    return static_cast<std::uint16_t>(kParameterRegisterHigh << 8 | parameterRegisterLow(parameterRow));
}
constexpr bool isCalibrationRow(int parameterRow)
{
    return parameterRow == 0 || parameterRow == 1;
}
constexpr bool isAlarmRow(int parameterRow)
{
    return parameterRow >= 2 && parameterRow <= 5;
}

// Writing a parameter: hundredths on every row but the baud rate; a negative calibration goes out with
// 65535 added (one less than its two's complement, and the board relies on it), a negative limit with 65536.
inline constexpr float kParameterScale = 100.0f;
inline constexpr float kCalibrationLimit = 10.0f;
inline constexpr float kCalibrationNegativeOffset = 65535.0f;
inline constexpr float kNegativeOffset = 65536.0f;
inline constexpr std::array<float, 5> kBaudRates = {2400.0f, 4800.0f, 9600.0f, 19200.0f, 38400.0f};

// The station address register; its value's low byte is the new address.
inline constexpr std::uint8_t kAddressRegisterHigh = 0x0B;
inline constexpr std::uint8_t kAddressRegisterLow = 0x00;
inline constexpr std::uint16_t kAddressRegister = kAddressRegisterHigh << 8 | kAddressRegisterLow;
// The board's answer to an address change carries the new address where an echo has the register's low byte.
inline constexpr std::size_t kChangedAddressAt = 3;

// Replies. A function-3 reply is station, function, byte count, two bytes a register, CRC.
inline constexpr std::size_t kByteCountAt = 2;
inline constexpr std::size_t kFirstRegisterAt = 3;
constexpr std::size_t readReplyLength(std::size_t registers)
{
    return 2 * registers + 5;
}
// Whole answer to the address read: one register.
inline constexpr std::size_t kAddressReadReplyLength = readReplyLength(1);
// Whole echo of a function-6 write: the request itself.
inline constexpr std::size_t kWriteEchoLength = kRequestLength;
// The device information: station, 38, 11, the text, CRC.
inline constexpr std::size_t kDeviceInfoReplyLength = 16;
inline constexpr std::size_t kDeviceInfoFirstByte = 3;
inline constexpr std::size_t kDeviceInfoLength = 11;

} // namespace board
