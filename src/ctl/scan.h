#pragma once

#include "ctl/session.h"

namespace ctl {

// ht4730ctl scan: finds the boards on a line of unknown rate and addresses.
int commandScan(Session &session, const CommandOptions &options);

} // namespace ctl
