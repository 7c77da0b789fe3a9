#pragma once

// The look along a line of unknown rate and addresses, which the scan lists and the doctor reads its findings
// from. Every board answers the address read at station 250 from its own station, so at each rate one probe
// finds a lone board. Several boards at one rate answer it at once and their answers collide; then, or when
// the stations to look at are given, each station is asked in turn at the rates where anything answered.

#include "ctl/board_reads.h"
#include "ctl/interrupt_flag.h"
#include "ctl/session.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ctl {

// The rates of the baud list, in the order a scan tries them: the factory rate first, then the others by
// how often boards are set to them.
inline constexpr int kScanRates[] = {9600, 19200, 4800, 38400, 2400};

// What a look along the line found: the boards read whole, and the stations where answers collided.
struct ScanFindings {
    std::vector<BoardReading> boards;
    std::vector<std::pair<int, int>> collisions;               // rate, station
    bool traffic = false;                                      // anything at all answered, at any rate looked at
    std::vector<int> ratesTried;                               // the rates looked at, in order (one through a gateway)
    std::vector<std::pair<int, int>> addressAnswers;           // rate, station: intact answers to the station-250 read
    std::vector<std::pair<int, Exchange>> garbledAddressReads; // rate, the station-250 read that no board's was
    bool portLost = false;                                     // the line went away (or a gateway closed)
    bool throughGateway = false; // the line was a gateway's, looked along once at its own rate
    // The adapter's echo not as --echo says, named as the other commands name it: the look ends there, since
    // every station would seem to answer (or none).
    std::string echoMismatch;
};

// What a look along the line tells as it goes: the scan lists each board and collision at once; the doctor
// passes none and says what was found in its own words. The live line is cleared before each.
class ScanListener {
public:
    virtual ~ScanListener() = default;
    virtual void board(const BoardReading &board) = 0;
    virtual void collision(int rate, int station) = 0;
};

// At each rate in turn: the station-250 read, then a sweep of `stations` where the answers were garbled, or
// where anything answered when `sweep` is set; when nothing answered anywhere and `sweep` is set, the stations
// are asked at every rate. Stops at the first rate with a board unless `all`. False when the port could not
// be opened (the reason is printed). A live line on a terminal shows where the look is; `interrupt` ends it
// at the next station.
bool scanLine(Session &session, const std::vector<int> &rates, const std::vector<int> &stations, bool sweep, bool all,
              const InterruptFlag &interrupt, ScanFindings &found, ScanListener *listener = nullptr);

} // namespace ctl
