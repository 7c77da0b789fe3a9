/*
 * Builds the six-byte payload of each command and pairs it with the reply's decoder and the byte
 * counts to wait for. The builders all end in tableRow, which takes both counts from answerLength;
 * readRequest then sets its own threshold. A Request carries no CRC: buildFrame adds it when a
 * payload is turned into a frame.
 */
#include "modbus/request_frame.h"

#include "modbus/crc16.h"

namespace modbus {
namespace {

// A count byte of 255 gives 2 x 255 + 5 = 515, so the narrowing to 16 bits loses nothing.
constexpr std::int16_t thresholdOf(std::size_t length)
{
    return static_cast<std::int16_t>(length);
}

Request tableRow(const Payload &payload, ReplyKind kind)
{
    const auto whole = thresholdOf(answerLength(payload));
    return {payload, kind, whole, whole};
}

} // namespace

std::size_t answerLength(const Payload &payload)
{
    switch (payload[board::kFunctionAt]) {
    case board::kWriteSingleRegister:
        return board::kWriteEchoLength;
    case board::kDeviceInformation:
        return board::kDeviceInfoReplyLength;
    default:
        return board::readReplyLength(payload[board::kCountLowAt]);
    }
}

RequestFrame buildFrame(const Payload &payload)
{
    RequestFrame frame{};
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame[i] = payload[i];
    // The CRC covers the six payload bytes only, not the two places it is written to.
    const auto crc = crc16(payload);
    frame[board::kRequestCrcLowAt] = crcFirstByte(crc);
    frame[board::kRequestCrcHighAt] = crcSecondByte(crc);
    return frame;
}

Request readRequest(std::uint8_t station, std::uint8_t function, std::uint8_t startRegister, std::uint8_t count)
{
    // The read box takes any function code; the port waits for a register read's answer whichever it is.
    auto request = tableRow({station, function, 0, startRegister, 0, count}, ReplyKind::Registers);
    // Differs from answerLength only for functions with a fixed answer: function 6 with count 10
    // has answerLength 8 but a threshold of 25.
    request.replyThreshold = thresholdOf(board::readReplyLength(count));
    return request;
}

Request fullReadRequest(std::uint8_t station)
{
    return readRequest(station, board::kReadHoldingRegisters, 0, static_cast<std::uint8_t>(board::kRegisters.size()));
}

Request parameterWriteRequest(std::uint8_t station, int row, std::uint16_t value)
{
    // The value goes high byte first: 2345 (0x0929) is sent as 9, then 41.
    return tableRow({station, board::kWriteSingleRegister, board::kParameterRegisterHigh,
                     board::parameterRegisterLow(row), static_cast<std::uint8_t>(value >> 8),
                     static_cast<std::uint8_t>(value & 0xFFu)},
                    ReplyKind::StationAddress);
}

Request addressChangeRequest(std::uint8_t presentAddress, std::uint8_t newAddress)
{
    return tableRow({presentAddress, board::kWriteSingleRegister, board::kAddressRegisterHigh,
                     board::kAddressRegisterLow, 0, newAddress},
                    ReplyKind::AddressChange);
}

Request addressReadRequest()
{
    return tableRow({board::kAddressReadStation, board::kReadHoldingRegisters, 0, 0, 0, 1}, ReplyKind::StationAddress);
}

Request deviceInfoRequest(std::uint8_t station)
{
    return tableRow({station, board::kDeviceInformation, 0, 0, 0, 5}, ReplyKind::DeviceInfo);
}

} // namespace modbus
