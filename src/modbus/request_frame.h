#pragma once

#include <array>
#include <cstdint>

namespace modbus {

// Station, function, register high, register low, count or value high, count or value low.
using Payload = std::array<std::uint8_t, 6>;
// The payload followed by its CRC, low-order byte first: every request of the tool is exactly this long.
using RequestFrame = std::array<std::uint8_t, 8>;

RequestFrame buildFrame(const Payload &payload);

// Which decoder handles the next reply. 2, 3 and 4 are never set; any value not listed selects none.
enum class ReplyKind : std::int16_t {
    None = 0,
    Registers = 1,
    AddressChange = 5,
    StationAddress = 6,
    DeviceInfo = 7,
};

// A payload together with what its reply is handed to and how many reply bytes the port must hold first.
struct Request {
    Payload payload;
    ReplyKind replyKind;
    std::int16_t replyThreshold;
};

constexpr std::uint8_t kReadHoldingRegisters = 3;
constexpr std::uint8_t kWriteSingleRegister = 6;
// Vendor function: reply is station, 38, 11, eleven text bytes, CRC (16 bytes).
constexpr std::uint8_t kDeviceInformation = 38;
// Station that every board answers for the address read.
constexpr std::uint8_t kAddressReadStation = 250;
// Parameter registers are 0x0A00 + 2 * row; the station address register is 0x0B00.
constexpr std::uint8_t kParameterRegisterHigh = 0x0A;
constexpr std::uint8_t kAddressRegisterHigh = 0x0B;

constexpr std::int16_t kWriteReplyThreshold = 6;
constexpr std::int16_t kDeviceInfoReplyThreshold = 16;

// Full length of a function-3 reply: station, function, byte count, two bytes a register, CRC.
constexpr std::int16_t readReplyLength(std::uint8_t count)
{
    return static_cast<std::int16_t>(2 * count + 5);
}

Request readRequest(std::uint8_t station, std::uint8_t function, std::uint8_t startRegister, std::uint8_t count);
Request parameterWriteRequest(std::uint8_t station, int row, std::uint16_t value);
Request addressChangeRequest(std::uint8_t presentAddress, std::uint8_t newAddress);
Request addressReadRequest();
Request deviceInfoRequest(std::uint8_t station);

} // namespace modbus
