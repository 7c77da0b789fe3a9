#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace config {

// The board's information text: reply bytes 3 to 13, taken only from an intact frame (at least 16 bytes,
// bytes 14 and 15 the CRC of bytes 0 to 13, low byte first), so noise or a flipped bit never shows as the
// board's name. Bytes 0 to 2 are not looked at otherwise. Bytes outside printable ASCII show as "." so the
// text keeps its eleven characters.
std::optional<std::string> deviceInfoText(std::span<const std::uint8_t> reply);

} // namespace config
