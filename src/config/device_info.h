#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace config {

// The board's information text: reply bytes 3 to 13. Bytes outside printable ASCII show as "." so the
// text keeps its eleven characters. A reply too short to hold all eleven gives nothing.
inline constexpr std::size_t kDeviceInfoFirstByte = 3;
inline constexpr std::size_t kDeviceInfoLength = 11;

std::optional<std::string> deviceInfoText(std::span<const std::uint8_t> reply);

} // namespace config
