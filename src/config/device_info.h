#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace config {

// The board's information text: bytes 3 to 13 of an intact answer to the device information request
// (nothing when fewer bytes are there). Bytes outside printable ASCII show as "." so the text keeps its
// eleven characters.
std::optional<std::string> deviceInfoText(std::span<const std::uint8_t> reply);

} // namespace config
