#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// Everything the command line can set. Probabilities are fractions of answers (0 to 1).
struct Options {
    std::string link;   // symbolic link re-pointed at the line on every (re)plug
    std::string device; // serve this serial device instead of a new pseudo-terminal
    int station = 1;
    std::uint64_t seed = 1;
    std::string info = "HT4730K-V21";
    bool pace = false;
    int baud = 9600;
    double turnaroundMs = 0;
    double drop = 0;
    double corrupt = 0;
    double truncate = 0;
    double garbage = 0;
    double late = 0;
    double unplugAfter = 0; // seconds plugged before the line vanishes; 0 never
    double replugAfter = 0; // seconds unplugged before it comes back; 0 never
    bool log = false;
    std::optional<double> temperature; // hold the sensor at this value instead of drifting
    std::optional<double> humidity;
};

struct ParseResult {
    std::optional<Options> options; // empty on error or --help
    std::string error;              // set on error
    bool help = false;
};

ParseResult parseOptions(int argc, const char *const *argv);
const char *usageText();

} // namespace sim
