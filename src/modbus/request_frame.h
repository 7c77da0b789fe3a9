#pragma once

#include "modbus/board_map.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace modbus {

// Station, function, register high, register low, count or value high, count or value low.
using Payload = std::array<std::uint8_t, board::kRequestPayloadLength>;
// The payload followed by its CRC, low-order byte first: every request of the tool is exactly this long.
using RequestFrame = std::array<std::uint8_t, board::kRequestLength>;

RequestFrame buildFrame(const Payload &payload);

// Which decoder handles the next reply. 2, 3 and 4 are never set; any value not listed selects none.
enum class ReplyKind : std::int16_t {
    None = 0,
    Registers = 1,
    AddressChange = 5,
    StationAddress = 6,
    DeviceInfo = 7,
};

// A payload together with what its reply is handed to, how many reply bytes the port must hold first and how
// long the whole normal answer is. Every answer is waited for whole, so that its CRC is always judged; an
// exception reply (5 bytes) is shorter than any and reaches no threshold.
struct Request {
    Payload payload;
    ReplyKind replyKind;
    std::int16_t replyThreshold;
    std::int16_t answerLength;
};

// Length of the whole normal answer to a request: the echo's 8 for a function-6 write (the address change
// included), 16 for the device information, 2 x count + 5 for a read of any other function.
std::size_t answerLength(const Payload &payload);

Request readRequest(std::uint8_t station, std::uint8_t function, std::uint8_t startRegister, std::uint8_t count);
// The read of every register of the board, from register 0, at the station: the read the window's default
// boxes make and every read of ht4730ctl. A command takes the registers it wants from its answer; one register
// alone from 0 would, at station 250, be byte for byte the address read, which every board answers.
Request fullReadRequest(std::uint8_t station);
Request parameterWriteRequest(std::uint8_t station, int row, std::uint16_t value);
Request addressChangeRequest(std::uint8_t presentAddress, std::uint8_t newAddress);
Request addressReadRequest();
Request deviceInfoRequest(std::uint8_t station);

} // namespace modbus
