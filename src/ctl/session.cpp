/*
 * Opens a command's line to the board, carries its exchanges and prints its results and errors.
 * The rate is checked before a line is built; a missing device is waited for when the caller
 * passed an interrupt flag and a status line. If the adapter's echo proves to differ from the
 * setting, the line is replaced by one with the opposite setting. The line must have been opened
 * before exchange, which uses it without a test.
 */
#include "ctl/session.h"

#include "config/parameter_write.h"
#include "ctl/interrupt_flag.h"
#include "ctl/output_file.h"
#include "ctl/refusals.h"
#include "ctl/status_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <variant>

namespace ctl {

namespace {

constexpr std::string_view kProgram = "ht4730ctl: ";
// How often a line that went away is tried again, and the slices of that pause in which Ctrl-C is seen.
constexpr auto kLineRetryPause = std::chrono::milliseconds(500);
constexpr auto kStopCheckSlice = std::chrono::milliseconds(50);

} // namespace

bool waitForLine(Line &line, bool atStart, const InterruptFlag &interrupt, StatusLine &status,
                 const std::string &progress)
{
    const std::string name = line.name();
    // The status line shares stderr with the message below, so it is wiped first or the message
    // would start on its row.
    status.clear();
    // A COMn that stands for no device yet gets one when its adapter is plugged in.
    const std::string nothingBehind = line.device().isEmpty() ? ": no device stands behind it yet" : "";
    Session::error(atStart ? "waiting for " + name + " to appear" + nothingBehind + " (Ctrl-C stops)"
                           : "the line went away (" + name + "); waiting for it to come back (Ctrl-C stops)");
    const std::string waiting = (progress.empty() ? std::string() : progress + " · ") + "waiting for " + name +
                                (atStart ? " to appear" : " to come back");
    // Filled by a failed attempt but not printed: the wait was announced above, and a reason twice
    // a second would flood a log.
    std::string reason;
    while (!interrupt.asked()) {
        status.show(waiting);
        if (line.reopen(reason)) {
            status.clear();
            return true;
        }
        // The 500 ms pause is slept in slices of 50 ms, so Ctrl-C is noticed after about one slice
        // and not after the whole pause.
        const auto until = std::chrono::steady_clock::now() + kLineRetryPause;
        while (!interrupt.asked() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(kStopCheckSlice);
    }
    line.close();
    status.clear();
    return false;
}

// The turnaround margin is not set here and keeps the default of LineSettings.
LineSettings lineAt(const Invocation &invocation, int baud)
{
    LineSettings settings;
    settings.port = QString::fromStdString(invocation.port);
    settings.baud = baud;
    settings.timeoutMs = invocation.timeoutMs;
    settings.retries = invocation.retries;
    settings.adapterEcho = invocation.adapterEcho;
    return settings;
}

std::optional<int> checkedBaud(const std::string &text, modbus::Refusal &refusal)
{
    // The check gives either a refusal or the register value; for this row that value is taken as
    // the rate itself.
    const auto checked = config::registerValueForRow(board::kBaudParameterRow, text);
    if (const auto *message = std::get_if<modbus::Refusal>(&checked)) {
        refusal = *message;
        return std::nullopt;
    }
    return std::get<std::uint16_t>(checked);
}

std::optional<int> Session::openLine()
{
    return openLineOrWait(nullptr, nullptr);
}

std::optional<int> Session::openLineWhenThere(const InterruptFlag &interrupt, StatusLine &status)
{
    return openLineOrWait(&interrupt, &status);
}

// The result reads the other way round from a success flag: nullopt means the line is open, a
// number is the exit code the command should end with.
std::optional<int> Session::openLineOrWait(const InterruptFlag *interrupt, StatusLine *status)
{
    modbus::Refusal refusal{};
    const auto baud = checkedBaud(m_invocation.baud, refusal);
    if (!baud)
        return refuse("--baud " + m_invocation.baud, refusal);
    m_line = std::make_unique<Line>(lineAt(m_invocation, *baud));
    std::string reason;
    if (m_line->open(reason))
        return std::nullopt;
    // Only a device that is not there comes by itself; one in use, or no serial device, is said as it is.
    if (!interrupt || !status || m_line->openFailure().kind != OpenFailure::Kind::NoDevice) {
        error(reason);
        return kExitBoard;
    }
    if (!waitForLine(*m_line, true, *interrupt, *status))
        return kExitInterrupted;
    return std::nullopt;
}

bool Session::takeEchoAsItIs(const Exchange &failed)
{
    if (!m_line || !echoMismatch(failed))
        return false;
    return turnEcho(describeFailure(failed, *m_line));
}

// Once a turn has succeeded a second is refused, so the setting cannot flip back and forth on a
// line that fails either way.
bool Session::turnEcho(const std::string &why)
{
    if (!m_line || m_echoTurned)
        return false;
    LineSettings settings = m_line->settings();
    // The message is built before the flip: if the setting was on, the line goes on as if --echo
    // were left out.
    error("warning: " + why + "; going on as if --echo were " + (settings.adapterEcho ? "left out" : "given"));
    settings.adapterEcho = !settings.adapterEcho;
    // Answers taken for echoes (and echoes for answers) may still be on their way: a failed request waits for
    // the line to fall silent and is asked again.
    settings.retries = std::max(settings.retries, 2);
    m_line->letLineFallSilent();
    // The old line must be closed before the new one opens, since both name the same port.
    m_line->close();
    auto line = std::make_unique<Line>(settings);
    std::string reason;
    // On failure the old line object stays in m_line, closed, and m_echoTurned stays false.
    if (!line->open(reason)) {
        error(reason);
        return false;
    }
    m_line = std::move(line);
    m_echoTurned = true;
    return true;
}

bool Session::exchange(const modbus::Request &request, Exchange &result)
{
    result = m_line->exchange(request);
    if (result.ok())
        return true;
    error(describeFailure(result, *m_line));
    return false;
}

bool Session::print(const std::string &text) const
{
    std::string reason;
    if (writeWhole(stdout, text, reason))
        return true;
    // A command may print many rows; the flag keeps a broken pipe from being reported for each of
    // them.
    if (!m_outputFailed)
        error("cannot write the standard output: " + reason);
    m_outputFailed = true;
    return false;
}

bool Session::printRecord(const Record &record) const
{
    return print(render(record, m_invocation.format));
}

void Session::error(const std::string &text)
{
    const std::string line = std::string(kProgram) + text + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

int Session::refuse(const std::string &what, modbus::Refusal refusal)
{
    error(what + ": " + refusalText(refusal));
    return kExitUsage;
}

int Session::usage(const std::string &text)
{
    error(text + " (see ht4730ctl --help)");
    return kExitUsage;
}

} // namespace ctl
