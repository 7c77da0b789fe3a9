#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One board on the line: where it answers and what it reports.
struct BoardSpec {
    int station = 1;
    int baud = 9600; // the rate the board itself runs at
    std::string info = "HT4730K-V21";
    bool refuseWrites = false; // every write answered with exception 04, nothing changed
};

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
    bool mismatchNoise = false; // a request heard at another rate than the board's draws noise
    bool echo = false;          // the adapter's local echo: every byte the master sends comes back
    double noiseBetween = 0;    // a fraction of exchanges followed by noise bytes on the idle line
    bool invert = false;        // every byte of the answers inverted, as with A and B swapped
    int exceptionCode = 0;      // every request to the board answered with this exception; 0 none
    int absentException = 0;    // Modbus TCP: a request no board answers gets this exception (0A, 0B)
    enum class InfoReply { Answer, Refuse, Ignore };
    InfoReply infoReply = InfoReply::Answer; // the device information answered, refused (exception 01) or ignored
    bool standardEcho = false;               // the address change answered with the request's own bytes
    std::string monitorLink;                 // a second pseudo-terminal carrying a copy of the line's traffic
    int tcpPort = -1;                        // serve a gateway's TCP port instead of a line (0: any free port)
    bool modbusTcp = false;                  // that gateway speaks Modbus TCP; otherwise it passes RTU frames through
    std::string listen = "127.0.0.1";        // the address it listens on
    int closeAfter = 0;                      // close each connection after this many requests; 0 never
    int boards = 0;                          // boards served one after another; 0: the one board of --station
    double swapAfter = 0;                    // seconds each board stays plugged before the next; 0 never
    std::string control;                     // FIFO of commands: plug, unplug, next
    std::string bus;                         // file of boards sharing the line, one a line
    std::vector<int> refuseWrites;           // numbers of the boards (1 for the only one) that refuse every write
    bool keepNothing = false;                // every parameter write answered as taken, and nothing kept
    bool sameInfo = false;                   // --boards all report --info as it is, as one model and firmware do
    std::vector<long> dropAnswers;           // numbers of the answers (1 for the first) that never reach the line
    // An answer spoilt one way: its number (1 for the first) and how.
    struct Spoilt {
        enum class How { Drop, Crc, Cut, Station, Exception };
        long answer = 0;
        How how = How::Drop;
        int exceptionCode = 0; // for How::Exception
    };
    std::vector<Spoilt> spoiltAnswers;
    std::vector<BoardSpec> busBoards;  // read from the bus file
    std::optional<double> temperature; // hold the sensor at this value instead of drifting
    std::optional<double> humidity;
};

struct ParseResult {
    std::optional<Options> options; // empty on error or --help
    std::string error;              // set on error
    bool help = false;
};

// The rates a board can run at.
bool isBoardRate(long long baud);

ParseResult parseOptions(int argc, const char *const *argv);

// What is on the line at each plug: one board alone; with --boards, board k (1 to N) at the factory station
// and rate with information of its own; with --bus, every board of the file together.
std::vector<std::vector<BoardSpec>> boardSets(const Options &options);

// Parses a bus file's text: per line STATION RATE [INFO], blanks or commas between, # starts a comment.
// Returns an empty text on success, else what is wrong and on which line.
std::string parseBusText(const std::string &text, std::vector<BoardSpec> &boards);
const char *usageText();

} // namespace sim
