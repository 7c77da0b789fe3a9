#pragma once

#include "ctl/session.h"

namespace ctl {

// ht4730ctl provision: the production station: one board after another gets the plan's settings, each with a record
// row.
int commandProvision(Session &session, const CommandOptions &options);

} // namespace ctl
