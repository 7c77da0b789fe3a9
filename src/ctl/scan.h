#pragma once

#include "ctl/board_reads.h"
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
};

// "1-250", "37", "1,5,10-20": whole stations from 1 to 250, in order; nothing when the text is none.
std::optional<std::vector<int>> parseStations(const std::string &text);

// At each rate in turn: the station-250 read, then a sweep of `stations` where the answers were garbled, or
// where anything answered when `sweep` is set; when nothing answered anywhere and `sweep` is set, the stations
// are asked at every rate. Stops at the first rate with a board unless `all`. False when the port could not
// be opened (the reason is printed).
bool scanLine(Session &session, const std::vector<int> &rates, const std::vector<int> &stations, bool sweep, bool all,
              ScanFindings &found);

// ht4730ctl scan: finds the boards on a line of unknown rate and addresses.
int commandScan(Session &session, const CommandOptions &options);

} // namespace ctl
