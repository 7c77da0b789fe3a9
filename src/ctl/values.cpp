#include "ctl/values.h"

#include "config/parameter_write.h"
#include "modbus/board_map.h"
#include "reading/register_decoding.h"

namespace ctl {

std::optional<NamedValue> namedValue(std::string_view name, bool writableOnly)
{
    for (const NamedValue &value : kNamedValues) {
        if (value.name == name && (!writableOnly || value.gridRow >= board::kFirstParameterGridRow))
            return value;
    }
    return std::nullopt;
}

int parameterRowOf(const NamedValue &value)
{
    return value.gridRow - board::kFirstParameterGridRow;
}

std::string_view writableNames()
{
    return "temp-cal hum-cal temp-high temp-low hum-high hum-low baud";
}

std::vector<std::uint16_t> registersOf(const std::vector<std::uint8_t> &answer)
{
    std::vector<std::uint16_t> registers;
    if (answer.size() < 3)
        return registers;
    const std::size_t count = answer[2] / 2u;
    for (std::size_t k = 0; k < count && 4 + 2 * k < answer.size(); ++k)
        registers.push_back(static_cast<std::uint16_t>(answer[3 + 2 * k] << 8 | answer[4 + 2 * k]));
    return registers;
}

Field valueField(const NamedValue &value, std::uint16_t raw, const std::string &name)
{
    return Field{name, reading::registerText(value.gridRow, raw), true, std::string(value.unit), raw};
}

Record valueFields(const std::vector<std::uint16_t> &registers, int first)
{
    Record record;
    for (std::size_t k = 0; k < registers.size(); ++k) {
        const auto row = static_cast<std::size_t>(first) + k;
        if (row >= kNamedValues.size())
            break;
        record.push_back(valueField(kNamedValues[row], registers[k], std::string(kNamedValues[row].name)));
    }
    return record;
}

} // namespace ctl
