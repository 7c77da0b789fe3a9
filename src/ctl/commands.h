#pragma once

// The command table of ht4730ctl: the one place that knows every command. Each command checks its inputs with
// the board's own checks (nothing is sent when one fails), talks to the board through its session and prints
// one record in the chosen format. Nothing of the commands includes this file.

#include "ctl/options.h"

namespace ctl {

// Runs the command the invocation names and gives the exit code.
int runCommand(const Invocation &invocation);

} // namespace ctl
