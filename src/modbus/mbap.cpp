#include "modbus/mbap.h"

#include "modbus/crc16.h"
#include "modbus/request_frame.h"

#include <algorithm>

namespace modbus {

namespace {

std::uint16_t bigEndianAt(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void appendBigEndian(std::vector<std::uint8_t> &bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFFu));
}

} // namespace

std::optional<MbapHeader> readMbapHeader(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kMbapHeaderLength)
        return std::nullopt;
    return MbapHeader{bigEndianAt(bytes, 0), bigEndianAt(bytes, 2), bigEndianAt(bytes, 4), bytes[6]};
}

bool isWellFormed(const MbapHeader &header)
{
    return header.protocolId == 0 && header.length >= 2 && header.length <= kLongestPdu + 1;
}

std::vector<std::uint8_t> mbapFrame(std::uint16_t transactionId, std::uint8_t unitId, std::span<const std::uint8_t> pdu)
{
    std::vector<std::uint8_t> adu;
    adu.reserve(kMbapHeaderLength + pdu.size());
    appendBigEndian(adu, transactionId);
    appendBigEndian(adu, 0);
    appendBigEndian(adu, static_cast<std::uint16_t>(pdu.size() + 1));
    adu.push_back(unitId);
    adu.insert(adu.end(), pdu.begin(), pdu.end());
    return adu;
}

std::optional<std::vector<std::uint8_t>> mbapRequest(std::uint16_t transactionId,
                                                     std::span<const std::uint8_t> rtuFrame)
{
    // Station, function, CRC: four bytes at least; a PDU longer than Modbus allows has no MBAP length.
    if (rtuFrame.size() < 4 || rtuFrame.size() - 3 > kLongestPdu || !hasValidCrc(rtuFrame))
        return std::nullopt;
    return mbapFrame(transactionId, rtuFrame[0], rtuFrame.subspan(1, rtuFrame.size() - 3));
}

std::vector<std::uint8_t> rtuFrame(std::uint8_t station, std::span<const std::uint8_t> pdu)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(pdu.size() + 3);
    frame.push_back(station);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const std::uint16_t crc = crc16(frame);
    frame.push_back(crcFirstByte(crc));
    frame.push_back(crcSecondByte(crc));
    return frame;
}

bool anyUnitMayAnswer(std::span<const std::uint8_t> rtuRequest)
{
    const Payload addressRead = addressReadRequest().payload;
    return rtuRequest.size() == board::kRequestLength &&
           std::equal(addressRead.begin(), addressRead.end(), rtuRequest.begin());
}

void MbapAnswerReader::expect(std::uint16_t transactionId, std::uint8_t unitId, bool anyUnit)
{
    m_transactionId = transactionId;
    m_unitId = unitId;
    m_anyUnit = anyUnit;
}

void MbapAnswerReader::reset()
{
    m_held.clear();
    m_transactionId.reset();
}

void MbapAnswerReader::take(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> &rtu)
{
    while (!bytes.empty()) {
        // Complete the header first, then the rest of the frame it announces; never more than one frame held.
        const std::size_t wanted = [&] {
            const auto header = readMbapHeader(m_held);
            return header ? kMbapHeaderLength - 1 + header->length : kMbapHeaderLength;
        }();
        const std::size_t step = std::min(wanted - m_held.size(), bytes.size());
        m_held.insert(m_held.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(step));
        bytes = bytes.subspan(step);
        if (m_held.size() < wanted)
            continue;

        const auto header = readMbapHeader(m_held);
        if (m_held.size() == kMbapHeaderLength && !isWellFormed(*header)) {
            ++m_counts.malformed;
            m_held.clear();
            return;
        }
        if (m_held.size() == kMbapHeaderLength)
            continue; // the PDU is still to come
        const bool inFlight =
            m_transactionId && header->transactionId == *m_transactionId && (m_anyUnit || header->unitId == m_unitId);
        if (inFlight) {
            const auto frame =
                rtuFrame(header->unitId, std::span<const std::uint8_t>(m_held).subspan(kMbapHeaderLength));
            rtu.insert(rtu.end(), frame.begin(), frame.end());
            ++m_counts.answers;
            m_transactionId.reset();
        } else {
            ++m_counts.mismatched;
        }
        m_held.clear();
    }
}

} // namespace modbus
