#pragma once

#include <cstdint>
#include <span>

namespace modbus {

// CRC-16/MODBUS: polynomial 0x8005 worked in its reflected form 0xA001, initial 0xFFFF, no final XOR.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// On the line the low-order byte of the CRC comes first.
constexpr std::uint8_t crcFirstByte(std::uint16_t crc)
{
    return static_cast<std::uint8_t>(crc & 0xFFu);
}
constexpr std::uint8_t crcSecondByte(std::uint16_t crc)
{
    return static_cast<std::uint8_t>(crc >> 8);
}

// True when the frame's last two bytes are the CRC of everything before them.
bool hasValidCrc(std::span<const std::uint8_t> frame);

} // namespace modbus
