// The Modbus TCP answer reader on any byte stream a gateway might send. The first three bytes are the
// transaction id and unit id in flight, the fourth the size of the segments the stream arrives in.
#include "modbus/mbap.h"
#include "fuzz_support.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    const auto transactionId = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const std::uint8_t unitId = data[2];
    const std::size_t segment = 1 + data[3] % 64;
    const auto stream = fuzz::bytesOf(data + 4, size - 4);

    modbus::MbapAnswerReader reader;
    reader.expect(transactionId, unitId);
    std::vector<std::uint8_t> rtu;
    for (std::size_t at = 0; at < stream.size(); at += segment) {
        reader.take(stream.subspan(at, std::min(segment, stream.size() - at)), rtu);
        FUZZ_CHECK(reader.held() <= modbus::kMbapHeaderLength + modbus::kLongestPdu);
    }

    // At most the one answer in flight comes out, as a whole RTU frame of that unit with its CRC.
    FUZZ_CHECK(reader.counts().answers <= 1);
    FUZZ_CHECK(rtu.empty() == (reader.counts().answers == 0));
    if (!rtu.empty()) {
        FUZZ_CHECK(rtu.size() >= 4 && rtu.size() <= modbus::kLongestPdu + 3);
        FUZZ_CHECK(rtu[0] == unitId);
        FUZZ_CHECK(fuzz::tableCrc(rtu) == 0);
    }

    // A stream that opens with the whole answer in flight passes exactly its PDU on.
    const auto header = modbus::readMbapHeader(stream);
    if (header && modbus::isWellFormed(*header) && header->transactionId == transactionId && header->unitId == unitId &&
        stream.size() >= modbus::kMbapHeaderLength - 1 + header->length) {
        const auto pdu = stream.subspan(modbus::kMbapHeaderLength, header->length - 1u);
        FUZZ_CHECK(rtu.size() == pdu.size() + 3 && std::equal(pdu.begin(), pdu.end(), rtu.begin() + 1));
    }

    // Requests: what goes out is the frame's PDU under a header of the right length, or nothing for a frame
    // whose CRC is wrong.
    const auto request = modbus::mbapRequest(transactionId, stream);
    const bool crcRight = stream.size() >= 4 && fuzz::tableCrc(stream) == 0;
    FUZZ_CHECK(request.has_value() == (crcRight && stream.size() - 3 <= modbus::kLongestPdu));
    if (request) {
        const auto sent = modbus::readMbapHeader(*request);
        FUZZ_CHECK(sent && modbus::isWellFormed(*sent) && sent->transactionId == transactionId);
        FUZZ_CHECK(sent->unitId == stream[0] && sent->length == stream.size() - 2);
        FUZZ_CHECK(std::equal(stream.begin() + 1, stream.end() - 2, request->begin() + modbus::kMbapHeaderLength,
                              request->end()));
    }
    return 0;
}
