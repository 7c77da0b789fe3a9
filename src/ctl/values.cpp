#include "ctl/values.h"

#include "config/parameter_write.h"
#include "modbus/board_map.h"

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

} // namespace ctl
