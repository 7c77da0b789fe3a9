#pragma once

// The board's registers, their encodings and the shapes of its replies, named once for the whole tool.
// The virtual board keeps its own copy of these facts, so that a mistake here cannot hide in both.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// Reading a register: 65535 stands for 0 on every register; above the register's threshold a value is
// negative and has 65535 subtracted (not 65536).
inline constexpr std::uint16_t kRawReadAsZero = 0xFFFF;
inline constexpr std::int32_t kReadNegativeBias = 65535;
// The threshold of a register that is never negative: no raw value is above it once 65535 reads as 0.
inline constexpr std::int32_t kNeverNegative = 0xFFFF;

// What a written register takes before its value is encoded. A value outside is refused with the range's own
// message; once encoded it must also fit the register (0 to 65535).
enum class WriteRange : std::uint8_t {
    None,        // any number whose encoding fits the register
    Calibration, // -10 to 10, both included
    BaudRate,    // one of kBaudRates
};

inline constexpr float kCalibrationLimit = 10.0f;
inline constexpr std::array<float, 5> kBaudRates = {2400.0f, 4800.0f, 9600.0f, 19200.0f, 38400.0f};

// One register of the board: how it is read, named, shown and, for a parameter, written.
struct Register {
    std::uint8_t number;        // read with function 3; also the row of the window's value grid
    std::string_view name;      // as the command line names it
    std::string_view caption;   // the window's label of the row (its Chinese source text)
    std::string_view unit;      // as ht4730ctl prints it; empty for the alarm state
    std::int32_t scale;         // register steps per unit: hundredths, or the plain number
    std::int32_t negativeAbove; // raw values above this read as negative
    // A parameter: written with function 6 to 0x0A00 + 2 x its parameter row (its place among the written).
    bool written;
    float negativeWriteBias; // added to a negative scaled value before it is sent
    WriteRange range;
    std::string_view factoryDefault; // what the defaults button puts in its box
};

// The measured values turn negative above 20000, the settings above 32768. A negative calibration goes out
// with 65535 added (one less than its two's complement, and the board relies on it), any other negative value
// with 65536.
inline constexpr std::int32_t kHundredths = 100;
inline constexpr std::int32_t kPlainNumber = 1;
inline constexpr std::int32_t kMeasuredNegativeAbove = 20000;
inline constexpr std::int32_t kSettingNegativeAbove = 32768;
inline constexpr float kCalibrationNegativeOffset = 65535.0f;
inline constexpr float kNegativeOffset = 65536.0f;

// The board's registers in register order, read together from register 0 as the window's value grid.
inline constexpr std::array<Register, 10> kRegisters = {{
    // clang-format off
    // number, name, caption, unit, scale, negative above; written, bias of a negative value, range, default
    {0, "temperature", "温度值", "°C", kHundredths, kMeasuredNegativeAbove, false, 0, WriteRange::None, ""},
    {1, "humidity", "湿度值", "%RH", kHundredths, kMeasuredNegativeAbove, false, 0, WriteRange::None, ""},
    {2, "alarm", "报警状态", "", kHundredths, kSettingNegativeAbove, false, 0, WriteRange::None, ""},
    {3, "temp-cal", "温度误差校准", "°C", kHundredths, kSettingNegativeAbove, true, kCalibrationNegativeOffset, WriteRange::Calibration, "0"},
    {4, "hum-cal", "湿度误差校准", "%RH", kHundredths, kSettingNegativeAbove, true, kCalibrationNegativeOffset, WriteRange::Calibration, "0"},
    {5, "temp-high", "温度报警上限", "°C", kHundredths, kSettingNegativeAbove, true, kNegativeOffset, WriteRange::None, "90"},
    {6, "temp-low", "温度报警下限", "°C", kHundredths, kSettingNegativeAbove, true, kNegativeOffset, WriteRange::None, "0"},
    {7, "hum-high", "湿度报警上限", "%RH", kHundredths, kSettingNegativeAbove, true, kNegativeOffset, WriteRange::None, "90"},
    {8, "hum-low", "湿度报警下限", "%RH", kHundredths, kSettingNegativeAbove, true, kNegativeOffset, WriteRange::None, "0"},
    {9, "baud", "波特率", "baud", kPlainNumber, kNeverNegative, true, kNegativeOffset, WriteRange::BaudRate, "9600"},
    // clang-format on
}};

// The register of that name, or nothing.
constexpr const Register *registerNamed(std::string_view name)
{
    for (const Register &reg : kRegisters)
        if (reg.name == name)
            return &reg;
    return nullptr;
}

// The value grid: one row per register read from register 0.
inline constexpr std::size_t kValueRows = kRegisters.size();
inline constexpr int kBaudGridRow = registerNamed("baud")->number;

// The register behind a row of the value grid, or nothing for a row without a box.
constexpr const Register *registerAt(long row)
{
    return row >= 0 && row < static_cast<long>(kRegisters.size()) ? &kRegisters[static_cast<std::size_t>(row)]
                                                                  : nullptr;
}

// Writable parameters: the written registers, one after another in the table; parameter row i is grid row
// i + kFirstParameterGridRow and register 0x0A00 + 2 * i.
constexpr int countWritten()
{
    int written = 0;
    for (const Register &reg : kRegisters)
        written += reg.written ? 1 : 0;
    return written;
}
constexpr int firstWritten()
{
    for (const Register &reg : kRegisters)
        if (reg.written)
            return reg.number;
    return static_cast<int>(kRegisters.size());
}
inline constexpr int kParameterRows = countWritten();
inline constexpr int kFirstParameterGridRow = firstWritten();
inline constexpr int kBaudParameterRow = kBaudGridRow - kFirstParameterGridRow;
inline constexpr std::uint8_t kParameterRegisterHigh = 0x0A;
constexpr std::uint8_t parameterRegisterLow(int parameterRow)
{
    return static_cast<std::uint8_t>(2 * parameterRow);
}
constexpr std::uint16_t parameterRegister(int parameterRow)
{
    return static_cast<std::uint16_t>(kParameterRegisterHigh << 8 | parameterRegisterLow(parameterRow));
}
// The parameter row of a written register.
constexpr int parameterRowOf(const Register &reg)
{
    return reg.number - kFirstParameterGridRow;
}
// The written register of a parameter row, or nothing.
constexpr const Register *parameterAt(int parameterRow)
{
    return parameterRow >= 0 && parameterRow < kParameterRows ? registerAt(parameterRow + kFirstParameterGridRow)
                                                              : nullptr;
}
constexpr bool isCalibrationRow(int parameterRow)
{
    const Register *reg = parameterAt(parameterRow);
    return reg && reg->range == WriteRange::Calibration;
}
constexpr bool isAlarmRow(int parameterRow)
{
    const Register *reg = parameterAt(parameterRow);
    return reg && reg->range == WriteRange::None;
}

// Registers in register order, the written ones together, so that parameter rows and grid rows keep one order.
constexpr bool writtenTogether()
{
    for (std::size_t k = 0; k < kRegisters.size(); ++k) {
        const int row = static_cast<int>(k);
        if (kRegisters[k].number != k ||
            kRegisters[k].written != (row >= kFirstParameterGridRow && row < kFirstParameterGridRow + kParameterRows))
            return false;
    }
    return true;
}
static_assert(writtenTogether(), "registers in register order, the written ones together");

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
