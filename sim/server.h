#pragma once

#include "board.h"
#include "faults.h"
#include "line.h"
#include "options.h"
#include "rng.h"

#include <csignal>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

// Monotonic clock in seconds, the time base of the log.
double monotonicNow();

// Runs the board on its line until stop becomes non-zero: frames the requests, lets the board answer,
// applies the line's timing and faults, plugs and unplugs, and writes the log to stdout.
//
// The log, one line an event, "SECONDS WHAT [BYTES] [: NOTE]", SECONDS on the monotonic clock:
//   plug PATH               the line is there (again)
//   unplug                  the line has vanished
//   rx BYTES : VERDICT      a request, complete; ok, other-station, no-answer (broadcast) or bad-crc
//   tx BYTES : FAULTS       bytes sent, stamped when the first went out and logged once all are out;
//                           FAULTS "-" or corrupt=BYTE.BIT, truncate=KEPT, garbage=COUNT, late
//   hold BYTES : FAULTS     an answer kept back until the next request (late)
//   drop BYTES : drop       an answer never sent
class Server {
public:
    explicit Server(const Options &options);

    // Plugs the line and prints its path as the first line of output; then serves until stop is set.
    void run(const volatile std::sig_atomic_t &stop);

private:
    struct Answer {
        std::vector<std::uint8_t> wire;
        std::string note;
    };

    void plug(double now, bool first); // the first plug also prints the path, the first line of output
    void unplug(double now);
    void receive(double now);
    void takeFrames(double now);
    void process(std::vector<std::uint8_t> frame, double complete);
    void releaseHeld(double complete);
    void send(const Answer &answer);
    void sleepUntil(double when) const;
    double byteTime() const;
    double silence() const;  // the gap that ends a frame
    double frameEnd() const; // when the bytes waiting are a whole frame, by the silence after them
    void log(double at, const std::string &what, std::span<const std::uint8_t> bytes, const std::string &note);

    const volatile std::sig_atomic_t *m_stop = nullptr;
    Options m_options;
    Board m_board;
    Line m_line;
    FaultSchedule m_schedule;
    Rng m_faultRng;

    double m_phaseStart = 0; // when the line was last plugged or unplugged
    std::vector<std::uint8_t> m_pending;
    double m_firstByteAt = 0;
    double m_lastByteAt = 0;
    double m_lineFreeAt = 0;      // when the last byte we sent has left, paced
    std::optional<Answer> m_held; // a late answer waiting for the next request
};

} // namespace sim
