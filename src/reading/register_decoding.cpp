#include "reading/register_decoding.h"

#include "modbus/crc16.h"
#include "modbus/number_text.h"

#include <algorithm>

namespace reading {
namespace {

// Start registers beyond this put every register of any reply (at most 127) off the grid already, so
// clamping keeps the arithmetic in range without changing a result.
constexpr double kStartClamp = 4096.0;

constexpr int kFirstSignedRow = 2;
constexpr int kBaudRow = 9;
constexpr std::int32_t kMeasuredNegativeAbove = 20000;
constexpr std::int32_t kSettingNegativeAbove = 32768;
// The board's encoding of negative values: 65535 is subtracted, not 65536.
constexpr std::int32_t kNegativeBias = 65535;

// "#0.00" of a number of hundredths: at least one digit before the point, exactly two after it.
std::string hundredthsText(std::int32_t hundredths)
{
    const bool negative = hundredths < 0;
    const std::int32_t magnitude = negative ? -hundredths : hundredths;
    const std::int32_t fraction = magnitude % 100;
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 100);
    text += '.';
    text += static_cast<char>('0' + fraction / 10);
    text += static_cast<char>('0' + fraction % 10);
    return text;
}

bool isWholeReply(std::span<const std::uint8_t> reply)
{
    if (reply.size() < 3)
        return false;
    const std::size_t frameLength = 3u + reply[2] + 2u;
    return reply.size() >= frameLength && modbus::hasValidCrc(reply.first(frameLength));
}

} // namespace

int registerRowOffset(std::string_view startText)
{
    const auto value = modbus::parseNumber(startText);
    if (!value)
        return 0;
    const int start = static_cast<int>(std::clamp(modbus::roundDown(*value), -kStartClamp, kStartClamp));
    return start == 0 ? 0 : (start - 1) * 2;
}

std::string registerText(int row, std::uint16_t raw)
{
    std::int32_t value = raw == 0xFFFF ? 0 : raw;
    if (row == kBaudRow)
        return std::to_string(value);
    const std::int32_t negativeAbove = row < kFirstSignedRow ? kMeasuredNegativeAbove : kSettingNegativeAbove;
    if (value > negativeAbove)
        value -= kNegativeBias;
    return hundredthsText(value);
}

std::array<std::optional<std::string>, kValueRows> decodeRegisters(std::span<const std::uint8_t> reply, int rowOffset)
{
    std::array<std::optional<std::string>, kValueRows> rows;
    if (!isWholeReply(reply))
        return rows;
    const int registers = reply[2] / 2;
    for (int k = 0; k < registers; ++k) {
        const long row = static_cast<long>(k) + rowOffset;
        if (row < 0 || row >= static_cast<long>(kValueRows))
            continue;
        const auto high = reply[3 + 2 * static_cast<std::size_t>(k)];
        const auto low = reply[4 + 2 * static_cast<std::size_t>(k)];
        rows[static_cast<std::size_t>(row)] =
            registerText(static_cast<int>(row), static_cast<std::uint16_t>(high << 8 | low));
    }
    return rows;
}

} // namespace reading
