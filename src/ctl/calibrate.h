#pragma once

#include "ctl/session.h"

namespace ctl {

// ht4730ctl calibrate: a calibration offset from a reference instrument's reading.
int commandCalibrate(Session &session, const CommandOptions &options);

} // namespace ctl
