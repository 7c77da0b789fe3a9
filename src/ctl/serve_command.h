#pragma once

#include "ctl/session.h"
#include "serve/bus_line.h"

namespace ctl {

// serve --config FILE [--check]: the boards of every bus of the file read on their schedule and served to
// Prometheus until SIGTERM or SIGINT; SIGHUP reads the file again.
int commandServe(Session &session, const CommandOptions &options);

// A bus's line as the other commands open it (the --port names, the gateway, the timing), one request at a
// time and no retries: the schedule decides when a board is asked again.
serve::BusLineFactory transportLines();

} // namespace ctl
