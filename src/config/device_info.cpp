#include "config/device_info.h"

namespace config {

std::optional<std::string> deviceInfoText(std::span<const std::uint8_t> reply)
{
    if (reply.size() < kDeviceInfoFirstByte + kDeviceInfoLength)
        return std::nullopt;
    std::string text;
    for (const std::uint8_t byte : reply.subspan(kDeviceInfoFirstByte, kDeviceInfoLength))
        text += (byte >= 32 && byte <= 126) ? static_cast<char>(byte) : '.';
    return text;
}

} // namespace config
