#include "modbus/request_frame.h"

#include "modbus/crc16.h"

namespace modbus {

RequestFrame buildFrame(const Payload &payload)
{
    RequestFrame frame{};
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame[i] = payload[i];
    const auto crc = crc16(payload);
    frame[6] = crcFirstByte(crc);
    frame[7] = crcSecondByte(crc);
    return frame;
}

Request readRequest(std::uint8_t station, std::uint8_t function, std::uint8_t startRegister, std::uint8_t count)
{
    return {{station, function, 0, startRegister, 0, count}, ReplyKind::Registers, readReplyLength(count)};
}

Request parameterWriteRequest(std::uint8_t station, int row, std::uint16_t value)
{
    return {{station, kWriteSingleRegister, kParameterRegisterHigh, static_cast<std::uint8_t>(2 * row),
             static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFFu)},
            ReplyKind::StationAddress,
            kWriteReplyThreshold};
}

Request addressChangeRequest(std::uint8_t presentAddress, std::uint8_t newAddress)
{
    return {{presentAddress, kWriteSingleRegister, kAddressRegisterHigh, 0, 0, newAddress},
            ReplyKind::AddressChange,
            kWriteReplyThreshold};
}

Request addressReadRequest()
{
    return {{kAddressReadStation, kReadHoldingRegisters, 0, 0, 0, 1}, ReplyKind::StationAddress, kWriteReplyThreshold};
}

Request deviceInfoRequest(std::uint8_t station)
{
    return {{station, kDeviceInformation, 0, 0, 0, 5}, ReplyKind::DeviceInfo, kDeviceInfoReplyThreshold};
}

} // namespace modbus
