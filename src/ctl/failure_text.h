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

// The exchange's judgements: a gateway's word that no board answered, and whether an answer may have been lost
// (and so whether a request is made again).
using session::answerMayBeLost;
using session::gatewayFoundNoBoard;

// The adapter's echo is not as the line's settings say: it echoes each request without --echo, or does not
// with it.
bool echoMismatch(const Exchange &exchange);

// One line of English naming the failure for stderr, e.g. "timeout on COM1 (/dev/ttyUSB0): no answer within
// 240 ms (3 attempts)". The line is named (when `line` is given) for every failure but an exception, which is
// the board's own answer.
std::string describe(const Exchange &exchange, int timeoutMs, bool throughGateway = false,
                     const std::string &line = {});

// The attempts that failed and were made again, counted by how each failed, in the words a summary gives them:
// "went unanswered" only of an answer that did not come (whole), a bad CRC, a cut answer, another station's
// answer named as such. A board's refusal and a line that went away are never made again.
class RepeatTally {
public:
    // One attempt made again.
    void add(Failure failure, std::uint8_t exceptionCode = 0);
    // The attempts the exchange itself made again (--retries).
    void addRepeatsOf(const Exchange &exchange);
    int total() const;
    // "1 request went unanswered and was asked again; 2 answers had a bad CRC and were asked again"; empty when
    // nothing was made again.
    std::string text() const;
    // The same without "asked again": "1 request went unanswered, 2 answers had a bad CRC".
    std::string list() const;

private:
    enum Kind { Unanswered, BadCrc, Cut, OtherStation, NotTheAnswer, Echo, kKinds };
    friend std::string whatBecameOfTheAnswer(const Exchange &exchange);
    static Kind kindOf(Failure failure, std::uint8_t exceptionCode);
    std::string clauses(bool askedAgain) const;
    int m_counts[kKinds] = {};
};

// What became of the answer to a request whose answer may have been lost, after "the answer": "was lost", "had a
// bad CRC", "was cut short", "came from another station", ...
std::string whatBecameOfTheAnswer(const Exchange &exchange);

// The named error of a failed exchange on this line, as the commands print it, with the doctor's hint.
std::string describeFailure(const Exchange &exchange, const Line &line);
// The same without the hint, for a record's reason column.
std::string failureOnLine(const Exchange &exchange, const Line &line);

// The message of a failed exchange as every other command prints it, with the pointer to the doctor after a
// time-out, a bad CRC or a cut answer.
std::string withDoctorHint(const Exchange &exchange, std::string message);

} // namespace ctl
