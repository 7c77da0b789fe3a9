#include "reading/register_decoding.h"

#include "config/parameter_write.h"
#include "modbus/board_map.h"
#include "modbus/number_text.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace reading {
namespace {

// Start registers beyond this put every register of any reply (at most 127) off the grid already, so
// clamping keeps the arithmetic in range without changing a result.
constexpr double kStartClamp = 4096.0;

// The text of a number of steps of 1 / scale: the plain number for a scale of 1, else "#0.00" for hundredths (at
// least one digit before the point, one digit after it for each power of ten of the scale). Written backwards
// into a buffer: the grid's ten texts are made on every reply.
std::string stepsText(std::int32_t steps, std::int32_t scale)
{
    const bool negative = steps < 0;
    std::uint32_t magnitude = negative ? 0u - static_cast<std::uint32_t>(steps) : static_cast<std::uint32_t>(steps);
    char text[32];
    char *at = std::end(text);
    for (std::int32_t place = scale; place > 1; place /= 10) {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    if (scale > 1)
        *--at = '.';
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (negative)
        *--at = '-';
    return {at, std::end(text)};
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

std::size_t registerCount(std::span<const std::uint8_t> answer)
{
    if (answer.size() <= board::kByteCountAt)
        return 0;
    const std::size_t present = (answer.size() - board::kFirstRegisterAt) / 2;
    return std::min<std::size_t>(answer[board::kByteCountAt] / 2u, present);
}

std::uint16_t registerIn(std::span<const std::uint8_t> answer, std::size_t k)
{
    const std::size_t at = board::kFirstRegisterAt + 2 * k;
    return static_cast<std::uint16_t>(answer[at] << 8 | answer[at + 1]);
}

std::vector<std::uint16_t> registersOf(std::span<const std::uint8_t> answer)
{
    std::vector<std::uint16_t> registers(registerCount(answer));
    for (std::size_t k = 0; k < registers.size(); ++k)
        registers[k] = registerIn(answer, k);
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
    const std::size_t registers = registerCount(reply);
    for (std::size_t k = 0; k < registers; ++k) {
        const board::Register *reg = board::registerAt(static_cast<long>(k) + rowOffset);
        if (reg)
            rows[reg->number] = registerText(*reg, registerIn(reply, k));
    }
    return rows;
}

} // namespace reading
