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

// The length of the frame at the start of the reply by its own function byte (and byte count): 0 while
// unknown.
std::size_t frameLengthOracle(std::span<const std::uint8_t> reply)
{
    if (reply.size() < 2)
        return 0;
    if (reply[1] >= 0x80)
        return 5;
    if (reply[1] == 6)
        return 8;
    if (reply[1] == 38)
        return 16;
    return reply.size() >= 3 ? 5u + reply[2] : 0;
}

// Whether the reply is the intact answer to the request, worked from the bytes alone: never the request's
// own bytes (but for a parameter write, whose answer they are), the whole frame with its CRC, no exception,
// the station that answers (any for the address read to 250, old or new for the address change), the
// function, and the content: byte count 2 x count, the whole echo, register 0x0B, byte count 11.
// Whether the reply begins with the request's own eight bytes, its CRC included.
bool echoesRequest(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> reply)
{
    if (reply.size() < 8)
        return false;
    const unsigned crc = fuzz::tableCrc(payload);
    bool same = reply[6] == (crc & 0xFFu) && reply[7] == (crc >> 8);
    for (std::size_t i = 0; i < 6; ++i)
        same = same && reply[i] == payload[i];
    return same;
}

bool answersOracle(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> reply)
{
    const bool change = payload[1] == 6 && payload[2] == 0x0B;
    const bool write = payload[1] == 6 && !change;
    const bool addressRead = payload[0] == 0xFA && payload[1] == 3 && payload[2] == 0 && payload[3] == 0 &&
                             payload[4] == 0 && payload[5] == 1;
    if (!write && echoesRequest(payload, reply))
        return false;
    // The frame ends where its own function and byte count say, or, for the request's function, where the
    // request's answer ends.
    const std::size_t own = frameLengthOracle(reply);
    const std::size_t expected = payload[1] == 6 ? 8u : payload[1] == 38 ? 16u : 2u * payload[5] + 5u;
    const bool ownEnds = own != 0 && crcEndsFrame(reply, own);
    if (!ownEnds && !(reply.size() >= 2 && reply[1] == payload[1] && crcEndsFrame(reply, expected)))
        return false;
    // A function with bit 7 set is an exception reply, even to a request that names such a function itself.
    if (reply[1] >= 0x80)
        return false;
    if (reply[1] != payload[1])
        return false;
    const bool stationRight = addressRead || reply[0] == payload[0] || (change && reply[0] == payload[5]);
    if (!stationRight)
        return false;
    if (change)
        return reply[2] == 0x0B;
    if (write)
        return std::equal(payload.begin(), payload.end(), reply.begin());
    if (payload[1] == 38)
        return reply[2] == 11;
    return reply[2] == 2u * payload[5];
}

// Where a reply of this kind ends once whole, to give it a right CRC there: 0 when its length follows from
// its byte count.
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
    if (!answersOracle(request, reply)) {
        // The address change answered as a standard write is, with its own bytes: the new address is byte 5.
        const bool change = request[1] == 6 && request[2] == 0x0B;
        if (kind == 5 && change && echoesRequest(request, reply) && reply[5] != 0)
            boxes.presentAddress = boxes.station = std::to_string(reply[5]);
        return boxes;
    }
    if (kind == 1) {
        const double offset = offsetOracle(startText);
        const std::size_t present = (reply.size() - 3) / 2;
        for (std::size_t k = 0; k < std::min<std::size_t>(reply[2] / 2u, present); ++k) {
            const double row = static_cast<double>(k) + offset;
            if (row >= 0.0 && row < 10.0) {
                const auto r = static_cast<std::size_t>(row);
                boxes.values[r] = registerTextOracle(r, reply[3 + 2 * k] * 256u + reply[4 + 2 * k]);
            }
        }
    } else if (kind == 5 || kind == 6) {
        const std::uint8_t station = reply[kind == 5 ? 3 : 0];
        if (station != 0)
            boxes.presentAddress = boxes.station = std::to_string(station);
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
