// Replies from the line, as the reply handler hands them to the decoder that the pending request named.
// Input: ReplyKind (one signed byte), flags (bit 0: give each reply a correct CRC so that mutated replies
// still reach the decoders), length and text of the start-register box, then receive events, each a
// length byte followed by that many reply bytes.
#include "config/device_address.h"
#include "config/device_info.h"
#include "fuzz_support.h"
#include "modbus/hex_text.h"
#include "modbus/number_text.h"
#include "modbus/request_frame.h"
#include "reading/register_decoding.h"

#include <cmath>
#include <cstdio>

namespace {

// What one receive event may change on the window.
struct Boxes {
    std::string received;                                // txtState
    std::array<std::string, reading::kValueRows> values; // txtValue(0..9)
    std::string presentAddress;                          // txtSetID(0)
    std::string station;                                 // txtStationID
    std::string deviceInfo;                              // TXTtype
    bool operator==(const Boxes &) const = default;
};

// The handler's steps for one receive event: show the bytes, then run the decoder of the kind.
void dispatch(modbus::ReplyKind kind, std::string_view startText, std::span<const std::uint8_t> reply, Boxes &boxes)
{
    boxes.received = modbus::receivedText(reply);
    switch (kind) {
    case modbus::ReplyKind::Registers: {
        const auto rows = reading::decodeRegisters(reply, reading::registerRowOffset(startText));
        for (std::size_t row = 0; row < rows.size(); ++row) {
            if (rows[row])
                boxes.values[row] = *rows[row];
        }
        break;
    }
    case modbus::ReplyKind::AddressChange:
        if (const auto address = config::addressFromChangeReply(reply))
            boxes.presentAddress = boxes.station = std::to_string(*address);
        break;
    case modbus::ReplyKind::StationAddress:
        if (const auto address = config::stationFromReply(reply))
            boxes.presentAddress = boxes.station = std::to_string(*address);
        break;
    case modbus::ReplyKind::DeviceInfo:
        if (const auto text = config::deviceInfoText(reply))
            boxes.deviceInfo = *text;
        break;
    case modbus::ReplyKind::None:
        break;
    }
}

// The row offset of the start-register box worked in doubles, without any clamping.
double offsetOracle(std::string_view startText)
{
    const auto value = modbus::parseNumber(startText);
    if (!value)
        return 0.0;
    const double whole = std::floor(*value);
    return whole == 0.0 ? 0.0 : (whole - 1.0) * 2.0;
}

std::string registerTextOracle(std::size_t row, unsigned raw)
{
    long value = raw == 0xFFFF ? 0 : static_cast<long>(raw);
    if (row == 9)
        return std::to_string(value);
    if (value > (row <= 1 ? 20000L : 32768L))
        value -= 65535L;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value) / 100.0);
    return text;
}

bool isWholeReplyOracle(std::span<const std::uint8_t> reply)
{
    if (reply.size() < 3)
        return false;
    const std::size_t end = 3u + reply[2];
    if (reply.size() < end + 2)
        return false;
    const unsigned crc = fuzz::tableCrc(reply.first(end));
    return reply[end] == (crc & 0xFFu) && reply[end + 1] == (crc >> 8);
}

// What the boxes must read after the event, worked out from the bytes alone.
Boxes expectedAfter(std::int16_t kind, std::string_view startText, std::span<const std::uint8_t> reply, Boxes boxes)
{
    boxes.received.clear();
    for (const std::uint8_t byte : reply) {
        char text[4];
        std::snprintf(text, sizeof text, " %02X", byte);
        boxes.received += text;
    }
    if (kind == 1 && isWholeReplyOracle(reply)) {
        const double offset = offsetOracle(startText);
        for (std::size_t k = 0; k < reply[2] / 2u; ++k) {
            const double row = static_cast<double>(k) + offset;
            if (row >= 0.0 && row < static_cast<double>(reading::kValueRows)) {
                const auto r = static_cast<std::size_t>(row);
                boxes.values[r] = registerTextOracle(r, reply[3 + 2 * k] * 256u + reply[4 + 2 * k]);
            }
        }
    } else if ((kind == 5 && reply.size() > 3 && reply[3] != 0) || (kind == 6 && !reply.empty() && reply[0] != 0)) {
        boxes.presentAddress = boxes.station = std::to_string(reply[kind == 5 ? 3 : 0]);
    } else if (kind == 7 && reply.size() >= 14) {
        boxes.deviceInfo.clear();
        for (std::size_t i = 3; i < 14; ++i)
            boxes.deviceInfo += (reply[i] >= 32 && reply[i] <= 126) ? static_cast<char>(reply[i]) : '.';
    }
    return boxes;
}

void checkForms(const Boxes &boxes)
{
    FUZZ_CHECK(fuzz::bytesFromHex(boxes.received, true).has_value());
    for (std::size_t row = 0; row < 9; ++row)
        FUZZ_CHECK(boxes.values[row].rfind("old", 0) == 0 ||
                   (fuzz::isHundredthsForm(boxes.values[row]) && boxes.values[row] != "-0.00"));
    FUZZ_CHECK(boxes.values[9].rfind("old", 0) == 0 ||
               (fuzz::isPlainWhole(boxes.values[9]) && std::stol(boxes.values[9]) <= 65534));
    for (const std::string *address : {&boxes.presentAddress, &boxes.station})
        FUZZ_CHECK(*address == "1" || (fuzz::isPlainWhole(*address) && std::stoi(*address) <= 255));
    FUZZ_CHECK(boxes.deviceInfo == "1000" || boxes.deviceInfo.size() == 11);
    for (const char c : boxes.deviceInfo)
        FUZZ_CHECK(c >= 32 && c <= 126);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const auto kindValue = static_cast<std::int16_t>(static_cast<std::int8_t>(data[0]));
    const bool fixCrc = (data[1] & 1u) != 0;
    const std::size_t startLength = std::min<std::size_t>(data[2], size - 3);
    const std::string startText(reinterpret_cast<const char *>(data + 3), startLength);
    std::size_t at = 3 + startLength;

    // The core's offset must agree with the unclamped one wherever a row can still be reached.
    const double offset = offsetOracle(startText);
    if (std::fabs(offset) < 8000.0)
        FUZZ_CHECK(reading::registerRowOffset(startText) == static_cast<int>(offset));

    Boxes boxes;
    for (std::size_t row = 0; row < boxes.values.size(); ++row)
        boxes.values[row] = "old" + std::to_string(row);
    boxes.presentAddress = boxes.station = "1";
    boxes.deviceInfo = "1000";

    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        std::vector<std::uint8_t> reply(data + at + 1, data + at + 1 + length);
        at += 1 + length;
        if (fixCrc && reply.size() >= 3 && reply.size() >= reply[2] + 5u) {
            const unsigned crc = fuzz::tableCrc(std::span(reply).first(3u + reply[2]));
            reply[3u + reply[2]] = static_cast<std::uint8_t>(crc & 0xFFu);
            reply[4u + reply[2]] = static_cast<std::uint8_t>(crc >> 8);
        }

        const Boxes expected = expectedAfter(kindValue, startText, reply, boxes);
        dispatch(static_cast<modbus::ReplyKind>(kindValue), startText, reply, boxes);
        FUZZ_CHECK(boxes == expected);
        checkForms(boxes);
    }
    return 0;
}
