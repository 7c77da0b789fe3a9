#pragma once

// What every command of ht4730ctl has: its exit codes, the parsed command line, the line to the board once
// opened, and the one way to print a result or an error.

#include "ctl/failure_text.h"
#include "ctl/options.h"
#include "ctl/output.h"
#include "modbus/refusal.h"

#include <memory>
#include <optional>
#include <string>

namespace ctl {

class InterruptFlag;
class StatusLine;

// The line settings of the command line, at another rate.
LineSettings lineAt(const Invocation &invocation, int baud);

// The window's baud check on a rate given on the command line; the refusal when it fails.
std::optional<int> checkedBaud(const std::string &text, modbus::Refusal &refusal);

// Waits for the line's device and opens the line as soon as it is there, trying again every half second: after
// the line went away ("the line went away (COM1 (/dev/ttyUSB0)); waiting for it to come back (Ctrl-C stops)"),
// or, `atStart`, for a device not there yet ("waiting for ... to appear"). Said once on stderr, so that a log
// or a pipe shows why nothing happens, and on a terminal's status line after `progress` while it lasts. False
// when Ctrl-C came first.
bool waitForLine(Line &line, bool atStart, const InterruptFlag &interrupt, StatusLine &status,
                 const std::string &progress = {});

enum ExitCode : int {
    kExitOk = 0,
    kExitBoard = 1,         // the board did not answer correctly
    kExitUsage = 2,         // bad usage, or a value refused before anything was sent
    kExitInterrupted = 130, // stopped by Ctrl-C (or termination) before the work was done, as a shell counts it
};

// What a command needs: the parsed command line and, once opened, the line to the board.
class Session {
public:
    explicit Session(Invocation invocation) : m_invocation(std::move(invocation)) {}

    const Invocation &invocation() const { return m_invocation; }
    // Checks the baud and opens the port; prints the reason and gives the exit code on failure.
    std::optional<int> openLine();
    // The same, and a device not there yet is waited for until it appears (kExitInterrupted at Ctrl-C first).
    std::optional<int> openLineWhenThere(const InterruptFlag &interrupt, StatusLine &status);
    Line &line() { return *m_line; }

    // After an echo mismatch (the adapter echoes without --echo, or not with it): the line is opened again with
    // the echo taken as it is, so that a write already sent can be read back, and the mismatch is named once
    // on stderr. False when it was no echo mismatch or the line does not open again.
    bool takeEchoAsItIs(const Exchange &failed);
    // The same where the caller saw the sign itself; `why` names it.
    bool turnEcho(const std::string &why);
    // Whether the line was turned so: answers before it were taken for echoes, or echoes for answers.
    bool echoTurned() const { return m_echoTurned; }

    // One exchange; on failure prints the named error and gives false.
    bool exchange(const modbus::Request &request, Exchange &result);

    // Writes to the standard output; a failed write is reported once, and the command's exit code becomes
    // kExitBoard whatever it was (a result nobody received is no success).
    bool print(const std::string &text) const;
    bool printRecord(const Record &record) const;
    bool outputFailed() const { return m_outputFailed; }
    // "ht4730ctl: " + text on stderr.
    static void error(const std::string &text);
    // A refusal of the board's checks: the English and the window's message; gives kExitUsage.
    static int refuse(const std::string &what, modbus::Refusal refusal);
    static int usage(const std::string &text);

private:
    std::optional<int> openLineOrWait(const InterruptFlag *interrupt, StatusLine *status);

    Invocation m_invocation;
    std::unique_ptr<Line> m_line;
    bool m_echoTurned = false;
    mutable bool m_outputFailed = false;
};

} // namespace ctl
