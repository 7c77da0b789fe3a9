#pragma once

#include "ctl/session.h"

#include <string>
#include <vector>

namespace ctl {

// ht4730ctl doctor: probes the line as configured, then at every rate and station, then the quality of the
// line where a board answers, and says what is wrong and what to do. It only reads: nothing is written to a
// board.
int commandDoctor(Session &session, const CommandOptions &options);

// One thing the doctor found: its code (silent, echo, garbage, wrong-rate, wrong-station, collision, noise,
// slow, exceptions, ok, or port-missing, port-permission, port-busy, port, gateway-unreachable,
// gateway-closed), what it saw, what to do.
struct Finding {
    std::string code;
    std::string seen;
    std::string todo;
};

} // namespace ctl
