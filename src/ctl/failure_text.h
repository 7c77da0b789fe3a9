#pragma once

// The failures of the line in the command line's English: a short name for log columns and scripts, and the
// line a technician reads on stderr. The line itself is the session's (session/line.h).

#include "session/blocking_exchange.h"
#include "session/line.h"

#include <cstdint>
#include <string>

namespace ctl {

using Line = session::Line;
using LineSettings = session::LineSettings;
using Failure = session::Failure;
using Exchange = session::Exchange;

// Short name for log columns and scripts: ok, timeout, crc, exception, station, function, short, mismatch, port,
// echo.
std::string failureName(Failure failure);
// Modbus exception codes by name, as the core names them: 1 illegal function, 2 illegal data address, ...
std::string exceptionName(std::uint8_t code);

// Exceptions 0A and 0B are a gateway speaking of its own bus (no path to the unit, no answer from it): no
// board answered there, whatever a board's own refusal would mean.
bool gatewayFoundNoBoard(const Exchange &exchange);

// The adapter's echo is not as the line's settings say: it echoes each request without --echo, or does not
// with it.
bool echoMismatch(const Exchange &exchange);

// One line of English naming the failure for stderr, e.g. "timeout on COM1 (/dev/ttyUSB0): no answer within
// 240 ms (3 attempts)". The line is named (when `line` is given) for every failure but an exception, which is
// the board's own answer.
std::string describe(const Exchange &exchange, int timeoutMs, bool throughGateway = false,
                     const std::string &line = {});

// The named error of a failed exchange on this line, as the commands print it, with the doctor's hint.
std::string describeFailure(const Exchange &exchange, const Line &line);
// The same without the hint, for a record's reason column.
std::string failureOnLine(const Exchange &exchange, const Line &line);

// The message of a failed exchange as every other command prints it, with the pointer to the doctor after a
// time-out, a bad CRC or a cut answer.
std::string withDoctorHint(const Exchange &exchange, std::string message);

} // namespace ctl
