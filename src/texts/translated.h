#pragma once

#include "texts/texts.h"

#include <QString>

namespace texts {

// The text in the language whose translation is installed (the window's); with none installed, the Chinese.
QString translated(const Text &text);

} // namespace texts
