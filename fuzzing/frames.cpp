// CRC, request frames and their hex texts. Any input is taken as line bytes; its first six bytes are
// also the payload of a request.
#include "fuzz_support.h"
#include "modbus/crc16.h"
#include "modbus/hex_text.h"
#include "modbus/request_frame.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto bytes = fuzz::bytesOf(data, size);
    const std::uint16_t crc = modbus::crc16(bytes);
    FUZZ_CHECK(crc == fuzz::tableCrc(bytes));
    FUZZ_CHECK(modbus::crcFirstByte(crc) == (crc & 0xFF) && modbus::crcSecondByte(crc) == crc >> 8);

    const bool tailIsCrc = size >= 3 && fuzz::tableCrc(bytes.first(size - 2)) == (data[size - 2] | data[size - 1] << 8);
    FUZZ_CHECK(modbus::hasValidCrc(bytes) == tailIsCrc);

    const auto sent = fuzz::bytesFromHex(modbus::sentText(bytes), false);
    const auto received = fuzz::bytesFromHex(modbus::receivedText(bytes), true);
    FUZZ_CHECK(sent && std::equal(sent->begin(), sent->end(), bytes.begin(), bytes.end()));
    FUZZ_CHECK(received && std::equal(received->begin(), received->end(), bytes.begin(), bytes.end()));
    if (size > 0)
        FUZZ_CHECK(modbus::formatHex(data[0]) == modbus::sentText(bytes.first(1)).substr(0, 2));

    if (size < 6)
        return 0;
    modbus::Payload payload;
    std::copy_n(data, payload.size(), payload.begin());
    const auto frame = modbus::buildFrame(payload);
    FUZZ_CHECK(std::equal(payload.begin(), payload.end(), frame.begin()));
    FUZZ_CHECK(modbus::hasValidCrc(frame));
    // The CRC over a whole frame, its own CRC included, is zero; and every single-bit error is seen.
    FUZZ_CHECK(fuzz::tableCrc(frame) == 0);
    for (std::size_t bit = 0; bit < 8 * frame.size(); ++bit) {
        auto damaged = frame;
        damaged[bit / 8] = static_cast<std::uint8_t>(damaged[bit / 8] ^ (1u << (bit % 8)));
        FUZZ_CHECK(!modbus::hasValidCrc(damaged));
    }

    // The request table: constant bytes, the kind of the reply and the bytes to wait for.
    const auto read = modbus::readRequest(data[0], data[1], data[3], data[5]);
    FUZZ_CHECK(read.payload == (modbus::Payload{data[0], data[1], 0, data[3], 0, data[5]}));
    FUZZ_CHECK(read.replyKind == modbus::ReplyKind::Registers && read.replyThreshold == 2 * data[5] + 5);
    // A read with the write's or the information's function code is answered as that request is.
    const std::size_t readAnswer = data[1] == 6 ? 8u : data[1] == 38 ? 16u : 2u * data[5] + 5u;
    FUZZ_CHECK(static_cast<std::size_t>(read.answerLength) == readAnswer &&
               modbus::answerLength(read.payload) == readAnswer);
    const int row = data[3] % 8;
    const auto write = modbus::parameterWriteRequest(data[0], row, static_cast<std::uint16_t>(data[4] << 8 | data[5]));
    FUZZ_CHECK(write.payload ==
               (modbus::Payload{data[0], 6, 0x0A, static_cast<std::uint8_t>(2 * row), data[4], data[5]}));
    FUZZ_CHECK(write.replyKind == modbus::ReplyKind::StationAddress && write.replyThreshold == 8);
    const auto change = modbus::addressChangeRequest(data[0], data[5]);
    FUZZ_CHECK(change.payload == (modbus::Payload{data[0], 6, 0x0B, 0, 0, data[5]}));
    FUZZ_CHECK(change.replyKind == modbus::ReplyKind::AddressChange && change.replyThreshold == 8);
    const auto info = modbus::deviceInfoRequest(data[0]);
    FUZZ_CHECK(info.payload == (modbus::Payload{data[0], 38, 0, 0, 0, 5}));
    FUZZ_CHECK(info.replyKind == modbus::ReplyKind::DeviceInfo && info.replyThreshold == 16);
    const auto address = modbus::addressReadRequest();
    FUZZ_CHECK(address.replyKind == modbus::ReplyKind::StationAddress && address.replyThreshold == 7);
    FUZZ_CHECK(modbus::buildFrame(address.payload) ==
               (modbus::RequestFrame{0xFA, 0x03, 0x00, 0x00, 0x00, 0x01, 0x91, 0x81}));
    return 0;
}
