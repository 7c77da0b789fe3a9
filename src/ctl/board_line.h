#pragma once

// What the scan, the production station and the calibration share: the line at a rate of their choosing,
// a whole board read in one go, and the numbers behind the decoded texts.

#include "ctl/options.h"
#include "ctl/output.h"
#include "ctl/transport.h"
#include "modbus/refusal.h"

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ctl {

// The rates of the baud list, in the order a scan tries them: the factory rate first, then the others by
// how often boards are set to them.
inline constexpr int kScanRates[] = {9600, 19200, 4800, 38400, 2400};

// The line settings of the command line, at another rate.
LineSettings lineAt(const Invocation &invocation, int baud);

// The window's baud check on a rate given on the command line; the refusal when it fails.
std::optional<int> checkedBaud(const std::string &text, modbus::Refusal &refusal);

// A board as read: the ten registers at its station, and its information.
struct BoardReading {
    int station = 0;
    int baud = 0;
    std::string info;
    // Empty when the board gave its information; otherwise why not ("refused: exception 1 (illegal function)",
    // "not answered"). A board is found by its register read; the information is extra.
    std::string infoMissing;
    std::vector<std::uint16_t> registers; // 0 to 9
};

// Reads the ten registers and the information of the board at station. On failure (of the register read)
// `failed` holds the exchange that failed; a board that does not give its information is read all the same.
std::optional<BoardReading> readBoard(Line &transport, std::uint8_t station, Exchange &failed);

// The ten registers of the board at station, or nothing (with the failed exchange).
std::optional<std::vector<std::uint16_t>> readRegisters(Line &transport, std::uint8_t station, Exchange &failed);

// Whether a failed write may still have reached the board: its answer was lost or spoilt on the way back.
// A refusal, or a line that went away, says the write did not happen or cannot be checked.
bool answerMayBeLost(const Exchange &exchange);

// Whether the board answers at the station on the transport's rate: the look that decides whether a board
// whose answer was lost has moved. Asked up to three times, with reads of 2, 3 and 4 registers, so that one
// lost answer does not make a moved board a failure and a late answer is never taken for the next look.
// `last` holds the last look.
bool answersAt(Line &transport, std::uint8_t station, Exchange &last);

// The named error of a failed exchange on this transport, as the other commands print it.
std::string describeFailure(const Exchange &exchange, const Line &transport);

// The fields of a board for the scan list and the record: rate, station, information, the values.
Record boardFields(const BoardReading &board);

// Several records in one output: text blocks one after another, a JSON array, or CSV under one header.
std::string renderList(const std::vector<Record> &records, Format format);

// The one time format of every file ht4730ctl writes (log, record): the local time with milliseconds and
// the offset from UTC, ISO 8601 ("2026-03-01T14:05:09.120+08:00", "...Z" at UTC). Looking the local zone up
// costs several file lookups, too many for every read at a short period: a clock takes the offset once a
// minute, so a change of summer time shows in its rows within a minute.
class LocalClock {
public:
    std::string now();

private:
    std::int64_t m_offsetTakenAtMs = -1;
    int m_offsetSeconds = 0;
};

// The time now in that format, for a row written now and then.
std::string localTimestamp();

// Ctrl-C (or a termination request, or a hang-up) while a command runs: asked() turns true, and the command ends at
// its next safe point instead of wherever the signal found it.
class InterruptFlag {
public:
    InterruptFlag();
    ~InterruptFlag();
    InterruptFlag(const InterruptFlag &) = delete;
    InterruptFlag &operator=(const InterruptFlag &) = delete;
    bool asked() const;

private:
    void (*m_previousInt)(int) = nullptr;
    void (*m_previousTerm)(int) = nullptr;
    void (*m_previousHangUp)(int) = nullptr;
};

} // namespace ctl
