#include "ctl/refusals.h"

#include "texts/texts.h"

namespace ctl {

std::string refusalText(modbus::Refusal refusal)
{
    const texts::Text text = texts::message(refusal).text;
    // The window's message for a period that is no number names 100 as the lowest period, its range message
    // 50, which is what the check takes. A line that gives both languages must not contradict itself: beside
    // the English stands the window's message that names the range the period is checked against.
    const texts::Text beside =
        refusal == modbus::Refusal::PeriodFormat ? texts::message(modbus::Refusal::PeriodRange).text : text;
    return std::string(text.english) + " (" + std::string(beside.chinese) + ")";
}

} // namespace ctl
