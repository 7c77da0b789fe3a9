#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace modbus {

// Two upper-case hex digits: "00" to "FF".
std::string formatHex(std::uint8_t byte);

// Request as shown in the sent-data box: each byte followed by one space ("01 03 ... CD ").
std::string sentText(std::span<const std::uint8_t> bytes);

// Reply as shown in the received-data box: each byte preceded by one space (" 01 03 ...").
std::string receivedText(std::span<const std::uint8_t> bytes);

} // namespace modbus
