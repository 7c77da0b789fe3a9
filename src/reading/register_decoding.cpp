#include "reading/register_decoding.h"

#include "config/parameter_write.h"
#include "modbus/board_map.h"
#include "modbus/number_text.h"

#include <algorithm>
#include <cmath>

namespace reading {
namespace {

// Start registers beyond this put every register of any reply (at most 127) off the grid already, so
// clamping keeps the arithmetic in range without changing a result.
constexpr double kStartClamp = 4096.0;

// The text of a number of steps of 1 / scale: the plain number for a scale of 1, else "#0.00" for hundredths (at
// least one digit before the point, one digit after it for each power of ten of the scale).
std::string stepsText(std::int32_t steps, std::int32_t scale)
{
    if (scale == board::kPlainNumber)
        return std::to_string(steps);
    const bool negative = steps < 0;
    const std::int32_t magnitude = negative ? -steps : steps;
    std::string fraction;
    for (std::int32_t rest = magnitude % scale, place = scale; place > 1; place /= 10, rest %= place)
        fraction += static_cast<char>('0' + rest / (place / 10));
    return (negative ? "-" : "") + std::to_string(magnitude / scale) + '.' + fraction;
}

// The register of a row of the grid; a row without a box reads as a setting in hundredths.
const board::Register &gridRegister(int row)
{
    const board::Register *reg = board::registerAt(row);
    return reg ? *reg : board::kRegisters[board::kFirstParameterGridRow];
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

std::vector<std::uint16_t> registersOf(std::span<const std::uint8_t> answer)
{
    std::vector<std::uint16_t> registers;
    if (answer.size() <= board::kByteCountAt)
        return registers;
    const std::size_t present = (answer.size() - board::kFirstRegisterAt) / 2;
    const std::size_t count = std::min<std::size_t>(answer[board::kByteCountAt] / 2u, present);
    registers.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = board::kFirstRegisterAt + 2 * k;
        registers.push_back(static_cast<std::uint16_t>(answer[at] << 8 | answer[at + 1]));
    }
    return registers;
}

std::int32_t registerSteps(const board::Register &reg, std::uint16_t raw)
{
    std::int32_t value = raw == board::kRawReadAsZero ? 0 : raw;
    if (value > reg.negativeAbove)
        value -= board::kReadNegativeBias;
    return value;
}

double registerValue(const board::Register &reg, std::uint16_t raw)
{
    const std::int32_t steps = registerSteps(reg, raw);
    return reg.scale == 1 ? steps : static_cast<double>(steps) / reg.scale;
}

std::string registerText(const board::Register &reg, std::uint16_t raw)
{
    return stepsText(registerSteps(reg, raw), reg.scale);
}

bool holdsAsked(const board::Register &reg, double asked, std::uint16_t readBack)
{
    const auto kept = config::keptValue(reg, asked);
    // In steps: the kept value is a whole number of them, so no rounding of a hundredth in a double may decide.
    constexpr double kHalfStep = 0.5;
    return kept && std::fabs(*kept * reg.scale - registerSteps(reg, readBack)) < kHalfStep;
}

std::int32_t registerSteps(int row, std::uint16_t raw)
{
    return registerSteps(gridRegister(row), raw);
}

double registerValue(int row, std::uint16_t raw)
{
    return registerValue(gridRegister(row), raw);
}

std::string registerText(int row, std::uint16_t raw)
{
    return registerText(gridRegister(row), raw);
}

GridTexts decodeRegisters(std::span<const std::uint8_t> reply, int rowOffset)
{
    GridTexts rows;
    const std::vector<std::uint16_t> registers = registersOf(reply);
    for (std::size_t k = 0; k < registers.size(); ++k) {
        const board::Register *reg = board::registerAt(static_cast<long>(k) + rowOffset);
        if (reg)
            rows[reg->number] = registerText(*reg, registers[k]);
    }
    return rows;
}

} // namespace reading
