#include "modbus/request_frame.h"

#include "modbus/crc16.h"

namespace modbus {
namespace {

constexpr std::int16_t thresholdOf(std::size_t length)
{
    return static_cast<std::int16_t>(length);
}

} // namespace

RequestFrame buildFrame(const Payload &payload)
{
    RequestFrame frame{};
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame[i] = payload[i];
    const auto crc = crc16(payload);
    frame[board::kRequestCrcLowAt] = crcFirstByte(crc);
    frame[board::kRequestCrcHighAt] = crcSecondByte(crc);
    return frame;
}

Request readRequest(std::uint8_t station, std::uint8_t function, std::uint8_t startRegister, std::uint8_t count)
{
    return {{station, function, 0, startRegister, 0, count},
            ReplyKind::Registers,
            thresholdOf(board::readReplyLength(count))};
}

Request parameterWriteRequest(std::uint8_t station, int row, std::uint16_t value)
{
    return {{station, board::kWriteSingleRegister, board::kParameterRegisterHigh, board::parameterRegisterLow(row),
             static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFFu)},
            ReplyKind::StationAddress,
            thresholdOf(board::kStationReplyThreshold)};
}

Request addressChangeRequest(std::uint8_t presentAddress, std::uint8_t newAddress)
{
    return {{presentAddress, board::kWriteSingleRegister, board::kAddressRegisterHigh, board::kAddressRegisterLow, 0,
             newAddress},
            ReplyKind::AddressChange,
            thresholdOf(board::kStationReplyThreshold)};
}

Request addressReadRequest()
{
    return {{board::kAddressReadStation, board::kReadHoldingRegisters, 0, 0, 0, 1},
            ReplyKind::StationAddress,
            thresholdOf(board::kStationReplyThreshold)};
}

Request deviceInfoRequest(std::uint8_t station)
{
    return {{station, board::kDeviceInformation, 0, 0, 0, 5},
            ReplyKind::DeviceInfo,
            thresholdOf(board::kDeviceInfoReplyLength)};
}

} // namespace modbus
