#pragma once

#include <string>

namespace ctl {

// The text of --help: of the program when command is empty, else of that command (empty for an unknown one).
std::string helpText(const std::string &command);

} // namespace ctl
