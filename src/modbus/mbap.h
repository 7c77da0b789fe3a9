#pragma once

// Modbus TCP framing (the MBAP header) for a gateway that carries the board's requests over TCP: the tool
// keeps speaking RTU frames, and this turns each request into its Modbus TCP form and each answer back into
// the RTU frame the board would have sent on its line.
//
// MBAP header, big-endian: transaction id (2), protocol id (2, always 0), length (2: the bytes that follow,
// unit id included), unit id (1); then the PDU, function code first, no CRC.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace modbus {

inline constexpr std::size_t kMbapHeaderLength = 7;
// The longest PDU of Modbus (an RTU frame of 256 bytes less station and CRC), so length 2 to 254.
inline constexpr std::size_t kLongestPdu = 253;

struct MbapHeader {
    std::uint16_t transactionId = 0;
    std::uint16_t protocolId = 0;
    std::uint16_t length = 0; // unit id and PDU
    std::uint8_t unitId = 0;
};

// The header at the front of bytes; nothing when fewer than seven bytes are there.
std::optional<MbapHeader> readMbapHeader(std::span<const std::uint8_t> bytes);
// Protocol 0 and a length that holds a unit id and a PDU of 1 to kLongestPdu bytes.
bool isWellFormed(const MbapHeader &header);

// The Modbus TCP request for an RTU request frame: unit id the frame's station, the PDU the frame without
// station and CRC. Nothing when the frame is too short to hold a function or its CRC is wrong: a gateway
// would pass such a request on as a good one.
std::optional<std::vector<std::uint8_t>> mbapRequest(std::uint16_t transactionId,
                                                     std::span<const std::uint8_t> rtuFrame);
// An ADU of header and PDU, for the answering side.
std::vector<std::uint8_t> mbapFrame(std::uint16_t transactionId, std::uint8_t unitId,
                                    std::span<const std::uint8_t> pdu);
// The RTU frame of a unit id and a PDU: station, PDU, CRC low byte first.
std::vector<std::uint8_t> rtuFrame(std::uint8_t station, std::span<const std::uint8_t> pdu);

// Whether an answer to this RTU request may come from any unit: the address read goes to station 250 and
// the board answers from its own address, which a gateway passes on as the answer's unit id.
bool anyUnitMayAnswer(std::span<const std::uint8_t> rtuRequest);

// Takes the byte stream from a gateway and gives back, as RTU frames, only the answers to the request in
// flight: same transaction id and unit id (any unit id for a request that any unit may answer). A whole answer to
// anything else (a late answer to an earlier request, another unit) is dropped and counted as mismatched. A malformed
// header (another protocol, a length outside 2 to 254) leaves no way to find the next frame in the stream: it is
// counted as malformed, everything held and the rest of the bytes given are dropped, and the next bytes given start a
// header.
class MbapAnswerReader {
public:
    struct Counts {
        std::uint64_t answers = 0;    // passed on
        std::uint64_t mismatched = 0; // whole answers to another request or unit
        std::uint64_t malformed = 0;  // headers that could not be read
        bool operator==(const Counts &) const = default;
    };

    // The request sent last; an answer to any earlier one no longer counts.
    void expect(std::uint16_t transactionId, std::uint8_t unitId, bool anyUnit = false);
    // A new connection: nothing in flight, nothing half read.
    void reset();
    // Appends to rtu the RTU frames of the answers the bytes complete.
    void take(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> &rtu);
    const Counts &counts() const { return m_counts; }
    // Bytes of a frame not yet complete: at most a header and the longest PDU.
    std::size_t held() const { return m_held.size(); }

private:
    std::vector<std::uint8_t> m_held;
    std::optional<std::uint16_t> m_transactionId;
    std::uint8_t m_unitId = 0;
    bool m_anyUnit = false;
    Counts m_counts;
};

} // namespace modbus
