#pragma once

#include "modbus/request_frame.h"

#include <string>
#include <string_view>
#include <variant>

namespace reading {

// Messages of the read request, UTF-8.
inline constexpr std::string_view kStationFormatMessage = "你输入的设备地址格式有误!";
inline constexpr std::string_view kFunctionFormatMessage = "你输入的功能码格式有误!";
inline constexpr std::string_view kDataLengthFormatMessage = "你输入的数据长度格式有误!";
inline constexpr std::string_view kStartFormatMessage = "你输入的起始地址格式有误!";
inline constexpr std::string_view kDataLengthRangeMessage = "你输入的数据长度格式有误,正确的值应该为1-10!";
inline constexpr std::string_view kPortClosedMessage = "打开串口出错，请确定串口是否已被占用";

// Registers one read may ask for.
inline constexpr int kMinReadCount = 1;
inline constexpr int kMaxReadCount = 10;

// Checks the four Modbus boxes of a read in their fixed order and builds its request, or gives the message
// of the first check that fails. Station and start register are rounded down, the function code to the
// nearest (ties to even), the count rounded down. A station, function or start whose whole number does not
// fit a byte fails its box's format check: a frame must never carry a value the user did not ask for
// (station 0 would be a broadcast).
std::variant<modbus::Request, std::string> checkReadInputs(std::string_view station, std::string_view function,
                                                           std::string_view start, std::string_view count);

} // namespace reading
