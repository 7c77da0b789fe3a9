#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace config {

// Messages of the parameter write, UTF-8.
inline constexpr std::string_view kDigitsMessage = "你输入的值有误，请输入0-9的数据，不能含字母！";
inline constexpr std::string_view kCalibrationRangeMessage = "你输入的值有误，正确的值范围为-10到10!";
inline constexpr std::string_view kBaudMessage = "你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!";
inline constexpr std::string_view kRegisterRangeMessage = "你输入的值超出寄存器范围!";

// Rows of the value grid that can be written: cmdSet(i) writes txtValue(i + 3) to register 0x0A00 + 2 * i.
inline constexpr int kParameterRows = 7;
inline constexpr int kFirstParameterBox = 3;
inline constexpr int kBaudRow = 6;
constexpr bool isCalibrationRow(int row)
{
    return row == 0 || row == 1;
}
constexpr bool isAlarmRow(int row)
{
    return row >= 2 && row <= 5;
}

// Factory values the defaults button puts into the parameter rows, row 0 first.
inline constexpr std::array<std::string_view, kParameterRows> kParameterDefaults = {"0",  "0", "90",  "0",
                                                                                    "90", "0", "9600"};

// Checks the text of a parameter row in its fixed order and converts it to the board's register form, or
// gives the message of the first check that fails. The board takes the value as computed in single
// precision, each intermediate rounded to single, then rounded to nearest with ties to even; negative
// calibrations carry 65535 added (not 65536) and the board relies on it.
std::variant<std::uint16_t, std::string> registerValueForRow(int row, std::string_view text);

// The station of the parameter write and of the device information: txtStationID rounded to nearest,
// ties to even, 0 to 255.
std::variant<std::uint8_t, std::string> stationFromText(std::string_view text);

} // namespace config
