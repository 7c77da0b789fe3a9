// Replies from the line through the reply function the window runs on every receive event.
// Input: ReplyKind (one signed byte), flags (bit 0: give each reply a right CRC where its whole frame ends,
// so that mutated replies still reach the decoders), the six payload bytes of the request that was sent,
// length and text of the start-register box, then receive events, each a length byte followed by that
// many reply bytes.
#include "reading/reply_dispatch.h"
#include "fuzz_support.h"
#include "modbus/hex_text.h"
#include "modbus/number_text.h"
#include "modbus/request_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// What one receive event may change on the window.
struct Boxes {
    std::string received;               // txtState
    std::array<std::string, 10> values; // txtValue(0..9)
    std::string presentAddress;         // txtSetID(0)
    std::string station;                // txtStationID
    std::string deviceInfo;             // TXTtype
    bool operator==(const Boxes &) const = default;
};

// The window's steps for one receive event: show the bytes, then apply what the reply function gives.
void dispatch(modbus::ReplyKind kind, const modbus::RequestFrame &request, std::string_view startText,
              std::span<const std::uint8_t> reply, Boxes &boxes)
{
    boxes.received = modbus::receivedText(reply);
    const auto effect = reading::decodeReply(kind, request, reply, startText);
    for (std::size_t row = 0; row < effect.values.size(); ++row) {
        if (effect.values[row])
            boxes.values[row] = *effect.values[row];
    }
    if (effect.station)
        boxes.presentAddress = boxes.station = std::to_string(*effect.station);
    if (effect.deviceInfo)
        boxes.deviceInfo = *effect.deviceInfo;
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

// The first `length` bytes are there and end in the CRC of the bytes before them.
bool crcEndsFrame(std::span<const std::uint8_t> reply, std::size_t length)
{
    if (length < 3 || reply.size() < length)
        return false;
    const unsigned crc = fuzz::tableCrc(reply.first(length - 2));
    return reply[length - 2] == (crc & 0xFFu) && reply[length - 1] == (crc >> 8);
}

bool isWholeReplyOracle(std::span<const std::uint8_t> reply)
{
    return reply.size() >= 3 && crcEndsFrame(reply, 5u + reply[2]);
}

// Where the reply to the request must end to be whole: 0 when its length follows from its byte count.
std::size_t wholeLengthOracle(std::int16_t kind, std::span<const std::uint8_t> request)
{
    if (kind == 7)
        return 16;
    if (kind == 5 || (kind == 6 && request[1] == 6))
        return 8;
    if (kind == 6)
        return 7;
    return 0;
}

// Station replies count only when they start as the answer to the request and, once whole, end in their
// CRC: the echo of a write repeats the request's first four bytes; the address read's answer is any
// station, 03, 02; the address change's answer is any station, 06, 0B, the new address.
std::optional<std::uint8_t> stationOracle(std::int16_t kind, std::span<const std::uint8_t> request,
                                          std::span<const std::uint8_t> reply)
{
    const std::size_t whole = wholeLengthOracle(kind, request);
    std::size_t at = 0;
    bool header = false;
    if (kind == 5) {
        header = reply.size() >= 4 && reply[1] == 0x06 && reply[2] == 0x0B;
        at = 3;
    } else if (request[1] == 6) {
        header = reply.size() >= 4 && std::equal(request.begin(), request.begin() + 4, reply.begin());
    } else {
        header = reply.size() >= 3 && reply[1] == 0x03 && reply[2] == 0x02;
    }
    if (!header || (reply.size() >= whole && !crcEndsFrame(reply, whole)) || reply[at] == 0)
        return std::nullopt;
    return reply[at];
}

// What the boxes must read after the event, worked out from the bytes alone.
Boxes expectedAfter(std::int16_t kind, std::span<const std::uint8_t> request, std::string_view startText,
                    std::span<const std::uint8_t> reply, Boxes boxes)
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
            if (row >= 0.0 && row < 10.0) {
                const auto r = static_cast<std::size_t>(row);
                boxes.values[r] = registerTextOracle(r, reply[3 + 2 * k] * 256u + reply[4 + 2 * k]);
            }
        }
    } else if (kind == 5 || kind == 6) {
        if (const auto station = stationOracle(kind, request, reply))
            boxes.presentAddress = boxes.station = std::to_string(*station);
    } else if (kind == 7 && crcEndsFrame(reply, 16)) {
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
    if (size < 9)
        return 0;
    const auto kindValue = static_cast<std::int16_t>(static_cast<std::int8_t>(data[0]));
    const bool fixCrc = (data[1] & 1u) != 0;
    modbus::Payload payload{};
    std::copy_n(data + 2, payload.size(), payload.begin());
    const modbus::RequestFrame request = modbus::buildFrame(payload);
    const std::size_t startLength = std::min<std::size_t>(data[8], size - 9);
    const std::string startText(reinterpret_cast<const char *>(data + 9), startLength);
    std::size_t at = 9 + startLength;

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
        std::size_t whole = wholeLengthOracle(kindValue, payload);
        if (whole == 0 && reply.size() >= 3)
            whole = 5u + reply[2];
        if (fixCrc && whole >= 3 && reply.size() >= whole) {
            const unsigned crc = fuzz::tableCrc(std::span(reply).first(whole - 2));
            reply[whole - 2] = static_cast<std::uint8_t>(crc & 0xFFu);
            reply[whole - 1] = static_cast<std::uint8_t>(crc >> 8);
        }

        const Boxes expected = expectedAfter(kindValue, payload, startText, reply, boxes);
        dispatch(static_cast<modbus::ReplyKind>(kindValue), request, startText, reply, boxes);
        FUZZ_CHECK(boxes == expected);
        checkForms(boxes);
    }
    return 0;
}
