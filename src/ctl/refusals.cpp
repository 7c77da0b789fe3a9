#include "ctl/refusals.h"

#include "texts/texts.h"

namespace ctl {

std::string refusalText(modbus::Refusal refusal)
{
    const texts::Text text = texts::message(refusal).text;
    return std::string(text.english) + " (" + std::string(text.chinese) + ")";
}

} // namespace ctl
