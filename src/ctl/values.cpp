#include "ctl/values.h"

#include "config/parameter_write.h"

namespace ctl {

std::optional<NamedValue> namedValue(std::string_view name, bool writableOnly)
{
    for (const NamedValue &value : kNamedValues) {
        if (value.name == name && (!writableOnly || value.gridRow >= config::kFirstParameterBox))
            return value;
    }
    return std::nullopt;
}

int parameterRowOf(const NamedValue &value)
{
    return value.gridRow - config::kFirstParameterBox;
}

std::string_view writableNames()
{
    return "temp-cal hum-cal temp-high temp-low hum-high hum-low baud";
}

} // namespace ctl
