#include "reading/register_decoding.h"

#include "modbus/board_map.h"
#include "modbus/number_text.h"

#include <algorithm>

namespace reading {
namespace {

// Start registers beyond this put every register of any reply (at most 127) off the grid already, so
// clamping keeps the arithmetic in range without changing a result.
constexpr double kStartClamp = 4096.0;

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

} // namespace

int registerRowOffset(std::string_view startText)
{
    const auto value = modbus::parseNumber(startText);
    if (!value)
        return 0;
    const int start = static_cast<int>(std::clamp(modbus::roundDown(*value), -kStartClamp, kStartClamp));
    return start == 0 ? 0 : (start - 1) * 2;
}

std::int32_t registerSteps(int row, std::uint16_t raw)
{
    std::int32_t value = raw == board::kRawReadAsZero ? 0 : raw;
    if (row == board::kBaudGridRow)
        return value;
    const std::int32_t negativeAbove =
        board::isMeasuredRow(row) ? board::kMeasuredNegativeAbove : board::kSettingNegativeAbove;
    if (value > negativeAbove)
        value -= board::kReadNegativeBias;
    return value;
}

double registerValue(int row, std::uint16_t raw)
{
    constexpr double kHundredths = 100.0;
    const std::int32_t steps = registerSteps(row, raw);
    return row == board::kBaudGridRow ? steps : steps / kHundredths;
}

std::string registerText(int row, std::uint16_t raw)
{
    const std::int32_t steps = registerSteps(row, raw);
    return row == board::kBaudGridRow ? std::to_string(steps) : hundredthsText(steps);
}

GridTexts decodeRegisters(std::span<const std::uint8_t> reply, int rowOffset)
{
    GridTexts rows;
    if (reply.size() <= board::kByteCountAt)
        return rows;
    const std::size_t present = (reply.size() - board::kFirstRegisterAt) / 2;
    const int registers = static_cast<int>(std::min<std::size_t>(reply[board::kByteCountAt] / 2u, present));
    for (int k = 0; k < registers; ++k) {
        const long row = static_cast<long>(k) + rowOffset;
        if (row < 0 || row >= static_cast<long>(board::kValueRows))
            continue;
        const auto high = reply[board::kFirstRegisterAt + 2 * static_cast<std::size_t>(k)];
        const auto low = reply[board::kFirstRegisterAt + 2 * static_cast<std::size_t>(k) + 1];
        rows[static_cast<std::size_t>(row)] =
            registerText(static_cast<int>(row), static_cast<std::uint16_t>(high << 8 | low));
    }
    return rows;
}

} // namespace reading
