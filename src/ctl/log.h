#pragma once

#include "ctl/session.h"

namespace ctl {

// log --period MS [--count N] [--output FILE]: reads the ten registers at the period and writes one row per
// read, each row flushed as it is written; ends after N reads or at SIGINT/SIGTERM with a summary on stderr.
int commandLog(Session &session, const CommandOptions &options);

// The log's columns, in order: time, elapsed, status, then the ten named values.
std::vector<std::string> logColumns();

} // namespace ctl
