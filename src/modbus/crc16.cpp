#include "modbus/crc16.h"

namespace modbus {

std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            const bool lowBitSet = (crc & 1u) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (lowBitSet)
                crc ^= 0xA001;
        }
    }
    return crc;
}

bool hasValidCrc(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 3)
        return false;
    const auto crc = crc16(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == crcFirstByte(crc) && frame[frame.size() - 1] == crcSecondByte(crc);
}

} // namespace modbus
