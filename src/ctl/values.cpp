#include "ctl/values.h"

#include "reading/register_decoding.h"

namespace ctl {

namespace {

std::string namesOf(bool writableOnly)
{
    std::string names;
    for (const board::Register &reg : board::kRegisters)
        if (!writableOnly || reg.written)
            names += (names.empty() ? "" : " ") + std::string(reg.name);
    return names;
}

} // namespace

const board::Register *namedValue(std::string_view name, bool writableOnly)
{
    const board::Register *reg = board::registerNamed(name);
    return reg && (!writableOnly || reg->written) ? reg : nullptr;
}

std::string allNames()
{
    return namesOf(false);
}

std::string writableNames()
{
    return namesOf(true);
}

Field valueField(const board::Register &value, std::uint16_t raw, const std::string &name)
{
    return Field{name, reading::registerText(value, raw), true, std::string(value.unit), raw};
}

Record valueFields(const std::vector<std::uint16_t> &registers, int first)
{
    Record record;
    for (std::size_t k = 0; k < registers.size(); ++k) {
        const board::Register *reg = board::registerAt(static_cast<long>(first) + static_cast<long>(k));
        if (!reg)
            break;
        record.push_back(valueField(*reg, registers[k], std::string(reg->name)));
    }
    return record;
}

} // namespace ctl
