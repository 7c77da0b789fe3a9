/*
 * Cuts the information text out of a reply by position alone, so the caller must already know the
 * reply is intact; bytes such as 10 or 200 become dots.
 */
#include "config/device_info.h"

#include "modbus/board_map.h"

namespace config {

std::optional<std::string> deviceInfoText(std::span<const std::uint8_t> reply)
{
    if (reply.size() < board::kDeviceInfoFirstByte + board::kDeviceInfoLength)
        return std::nullopt;
    std::string text;
    for (const std::uint8_t byte : reply.subspan(board::kDeviceInfoFirstByte, board::kDeviceInfoLength))
        text += (byte >= 32 && byte <= 126) ? static_cast<char>(byte) : '.';
    return text;
}

} // namespace config
