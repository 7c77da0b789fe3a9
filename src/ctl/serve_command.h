#pragma once

#include "ctl/session.h"

namespace ctl {

// serve --config FILE [--check]: the boards of every bus of the file read on their schedule and served to
// Prometheus until SIGTERM or SIGINT; SIGHUP reads the file again.
int commandServe(Session &session, const CommandOptions &options);

} // namespace ctl
