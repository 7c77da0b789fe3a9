/*
 * Turns the command line into checked Options, and Options into the boards to simulate.
 * parseOptions runs each valued option through a table of handlers, remembers which names were
 * given and checks combinations once all arguments are read. With --bus it then reads the named
 * file through parseBusText, which fills options.busBoards. boardSets works on the finished
 * Options and lays the boards out as sets. Errors travel as texts: an empty one means success, and
 * a handler's text says what the value should have been, so that one place can build the whole
 * message.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

namespace sim {

namespace {

// Accepts a decimal number that fills the whole text. from_chars skips no blanks and takes no plus
// sign, so " 5" and "+5" fail; "12x" fails because ptr stops at the x, and a number too large for
// long long comes back with an error code.
bool parseInteger(std::string_view text, long long &out)
{
    if (text.empty())
        return false;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// For an unsigned type from_chars does not accept a minus sign, so "-1" is refused instead of
// wrapping round to a huge number.
bool parseUnsigned(std::string_view text, std::uint64_t &out)
{
    if (text.empty())
        return false;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// strtod needs a terminated string and a string_view may be a slice of a longer one, hence the
// copy. strtod also reads "inf" and "nan"; isfinite turns them away here, since a nan would pass
// range checks of the form v < low || v > high.
bool parseNumber(std::string_view text, double &out)
{
    if (text.empty())
        return false;
    std::string copy(text);
    char *end = nullptr;
    out = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size() && std::isfinite(out);
}

// Where char is signed, a byte above 127 is negative and fails c < 32; where it is unsigned, it
// fails c > 126. UTF-8 letters outside ASCII are refused either way.
bool validInfo(std::string_view v)
{
    if (v.empty() || v.size() > 11)
        return false;
    for (char c : v)
        if (c < 32 || c > 126)
            return false;
    return true;
}

// These two texts are worded to follow both "is not" in parseOptions and "must be" in
// parseBusText.
constexpr const char *kInfoWanted = "1 to 11 printable ASCII characters";
constexpr const char *kBaudWanted = "one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200";

// Board k of a series: the first eight characters of the base text and k in three digits.
std::string numberedInfo(const std::string &base, int k)
{
    // Eight characters and three digits make 11, the most that validInfo allows: "HT4730K-V21"
    // with k = 7 gives "HT4730K-007". A base shorter than eight characters is used whole.
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", k);
    return base.substr(0, 8) + digits;
}

// The carriage return is among them so that a file with CRLF line ends reads the same. Runs of
// separators count as one: "1,,9600" gives the same two fields as "1 9600".
bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == '\r';
}

} // namespace

// The list must agree with speedOf() in line.cpp, which sets a rate it does not know as 9600, and
// with the wording of kBaudWanted.
bool isBoardRate(long long baud)
{
    for (long long b : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        if (baud == b)
            return true;
    return false;
}

// Appends one board per listed line and returns an empty text, or stops at the first bad line and
// returns what is wrong with it. Boards read before that line stay in the vector, so the caller
// must not use it after an error. Generated information texts are numbered from the vector's size,
// so it should come in empty.
std::string parseBusText(const std::string &text, std::vector<BoardSpec> &boards)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Blank and comment lines are counted too, so that the number in a message is the one an
        // editor shows.
        ++number;
        std::size_t at = 0;
        auto skip = [&] {
            while (at < line.size() && isSeparator(line[at]))
                ++at;
        };
        // Returns a view into line, good until the next getline. At the end of the line the view
        // is empty and parseInteger refuses it, so a missing rate is reported just like a wrong
        // one.
        auto field = [&] {
            skip();
            const std::size_t start = at;
            while (at < line.size() && !isSeparator(line[at]))
                ++at;
            return std::string_view(line).substr(start, at - start);
        };
        skip();
        // A # opens a comment only as the first character after separators. Later on it is text:
        // "1 9600 A#1" gives the information "A#1".
        if (at == line.size() || line[at] == '#')
            continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        BoardSpec board;
        long long station = 0;
        if (!parseInteger(field(), station) || station < 1 || station > 250)
            return where + "the station must be from 1 to 250";
        board.station = static_cast<int>(station);
        long long baud = 0;
        if (!parseInteger(field(), baud) || !isBoardRate(baud))
            return where + "the rate must be " + kBaudWanted;
        board.baud = static_cast<int>(baud);
        skip();
        // The information is the rest of the line, with its inner blanks and commas kept: "1 9600
        // Hall, east" gives "Hall, east". A tab inside it stays as well, and validInfo then
        // refuses the line.
        std::string info = line.substr(at);
        while (!info.empty() && isSeparator(info.back()))
            info.pop_back();
        // Numbered by place in the list, not by station: a third board at station 40 becomes
        // "HT4730K-003".
        if (info.empty())
            info = numberedInfo("HT4730K-", static_cast<int>(boards.size()) + 1);
        if (!validInfo(info))
            return where + "the information must be " + kInfoWanted;
        board.info = info;
        boards.push_back(board);
    }
    // Reached by an empty file or one of nothing but blank lines and comments.
    if (boards.empty())
        return "it lists no board";
    return {};
}

// The boards of one set share the line; the sets follow one another. A bus gives a single set with
// all its boards, and everything else gives one set per board, each with a single entry: --boards
// 3 makes three sets of one. The result has at least one set with at least one board.
std::vector<std::vector<BoardSpec>> boardSets(const Options &options)
{
    // Board numbers count from 1, as in the --refuse-writes list. A number listed twice makes no
    // difference.
    auto refuses = [&options](int k) {
        for (int n : options.refuseWrites)
            if (n == k)
                return true;
        return false;
    };
    std::vector<std::vector<BoardSpec>> sets;
    if (!options.busBoards.empty()) {
        std::vector<BoardSpec> all = options.busBoards;
        // The place in the file counts, not the station: --refuse-writes 2 means the second board
        // listed.
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i].refuseWrites = refuses(static_cast<int>(i) + 1);
        sets.push_back(all);
        return sets;
    }
    // options.boards is 0 when --boards was not given, which still means one board.
    const int count = std::max(options.boards, 1);
    for (int k = 1; k <= count; ++k) {
        // The values go in by position, so a change to the order of BoardSpec's members has to be
        // followed here.
        BoardSpec board{options.station, options.baud, options.info, refuses(k)};
        // Numbering depends on whether --boards was given, not on how many boards there are:
        // --boards 1 turns the default information into "HT4730K-001", while without the option it
        // stays as it is.
        if (options.boards > 0 && !options.sameInfo)
            board.info = numberedInfo(options.info, k);
        sets.push_back({board});
    }
    return sets;
}

// A string literal with static lifetime, not to be freed. The defaults and ranges in it are typed
// by hand, so a change to a default in Options or to a range in parseOptions has to be repeated
// here.
const char *usageText()
{
    return "usage: ht4730-sim [options]\n"
           "  --link PATH         symbolic link to the line (kept across replugs, removed on exit)\n"
           "  --device PATH       serve this serial device instead of a new pseudo-terminal\n"
           "  --station N         station address, 1 to 250 (default 1)\n"
           "  --seed N            seed of the drift and of the faults (default 1)\n"
           "  --info TEXT         device information, up to 11 printable ASCII characters (default HT4730K-V21)\n"
           "  --temp C            hold the temperature at C degrees (-99 to 199.99) instead of drifting\n"
           "  --hum RH            hold the humidity at RH percent (0 to 100) instead of drifting\n"
           "  --pace              send and receive at the board's rate (10 bits a byte, 3.5 characters between\n"
           "                      frames)\n"
           "  --baud N            the board's own rate, 1200 to 115200 (default 9600); on a pseudo-terminal it\n"
           "                      answers only while the line is set to it; a write of register 0A0C moves\n"
           "                      it after the echo\n"
           "  --turnaround MS     wait MS milliseconds before each answer\n"
           "  --drop P            leave a fraction P (0 to 1) of answers unsent\n"
           "  --corrupt P         flip one bit in a fraction P of answers\n"
           "  --truncate P        cut a fraction P of answers short\n"
           "  --garbage P         send 1 to 4 noise bytes before a fraction P of answers\n"
           "  --late P            hold a fraction P of answers until the next request has arrived\n"
           "  --unplug-after S    the line vanishes after S seconds plugged\n"
           "  --replug-after S    and comes back after S seconds unplugged (needs --unplug-after)\n"
           "  --mismatch-noise    answer a request heard at another rate than the board's with noise\n"
           "                      (without it the board stays silent, as a real one does)\n"
           "  --boards N          N boards (1 to 999) one after another, each at --station and --baud, with\n"
           "                      the information of --info cut to 8 characters and its number: HT4730K-001 ...\n"
           "  --swap-after S      each board stays S seconds, then the next one is plugged under the same link\n"
           "                      (after --replug-after seconds if given)\n"
           "  --control PATH      FIFO (made if missing) taking the lines next, unplug and plug\n"
           "  --bus FILE          several boards on one line: STATION RATE [INFO] per line of FILE;\n"
           "                      two answers at once collide into garbage\n"
           "  --refuse-writes LIST  the boards numbered in LIST (1 for the only one) answer every write\n"
           "                      with exception 04 and change nothing\n"
           "  --echo              the adapter's local echo: every byte the master sends comes back to it\n"
           "  --noise-between P   after a fraction P (0 to 1) of exchanges, 1 to 4 noise bytes on the idle line\n"
           "  --invert            invert every byte of the answers, as A and B swapped do\n"
           "  --exception CODE    answer every request to the board with exception CODE (1 to 255)\n"
           "  --info-reply HOW    refuse: the device information (function 38) answered with exception 01, as\n"
           "                      a firmware without it does; ignore: never answered (default: answered)\n"
           "  --standard-echo     answer the address change with the request's own bytes, as a standard write\n"
           "                      does, instead of the board's own answer with the new address in byte 3\n"
           "  --absent-exception CODE  with --modbus-tcp: a request that no board answers (another unit, an\n"
           "                      answer lost on the gateway's line) gets exception 0A or 0B from the gateway\n"
           "  --monitor-link PATH a second pseudo-terminal (linked at PATH) carrying a copy of every byte of\n"
           "                      the line, both directions, paced as on the wire\n"
           "  --same-info         with --boards, every board reports --info as it is (one model, one firmware)\n"
           "  --keep-nothing      answer every parameter write as a board that took it, and keep nothing\n"
           "  --drop-answers LIST leave the answers numbered in LIST (1 for the board's first) unsent, the\n"
           "                      request carried out all the same\n"
           "  --spoil-answers LIST the answers numbered in LIST spoilt as each item says, N:HOW with HOW drop,\n"
           "                      crc (a bit of the CRC flipped), cut (the last two bytes left out), station\n"
           "                      (another station's, CRC intact) or exception=CODE (the request refused with\n"
           "                      CODE instead), e.g. 2:crc,3:exception=4; the request carried out all the same\n"
           "  --tcp PORT          be an Ethernet gateway passing RTU frames through a TCP port (0: any free\n"
           "                      port) instead of a line; one client at a time; prints tcp://ADDR:PORT first\n"
           "  --modbus-tcp PORT   the same as a Modbus TCP gateway (MBAP requests and answers); an answer\n"
           "                      damaged on its line (--corrupt, --truncate, --garbage) is answered with\n"
           "                      exception 0B, as a gateway does\n"
           "  --listen ADDR       the address the gateway listens on (default 127.0.0.1)\n"
           "  --close-after N     the gateway closes each connection after N requests\n"
           "  --log               print every frame, both directions, with a monotonic timestamp\n"
           "  --help              this text\n";
}

// Works in two passes: the loop handles the arguments one by one and checks each value by itself,
// then the checks below it compare options with one another, which makes their order on the
// command line irrelevant. The first problem found ends the parse, so one run reports one error.
ParseResult parseOptions(int argc, const char *const *argv)
{
    ParseResult result;
    // Filled separately and copied into result at the very end, so that after an error or --help
    // result.options is still empty and a caller cannot start with half-read options.
    Options options;
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };

    // Makes a handler bound to one field of options. The handler holds a reference, which is good
    // here because the table that stores it and options both live until parseOptions returns.
    auto probability = [](double &field) {
        return [&field](std::string_view v) {
            // Parsed into a local first, so the field changes only for a value that passes.
            double p = 0;
            if (!parseNumber(v, p) || p < 0 || p > 1)
                return std::string("a probability from 0 to 1");
            field = p;
            return std::string();
        };
    };
    // Zero is refused because the checks further down read a time of 0 as "not given".
    auto seconds = [](double &field) {
        return [&field](std::string_view v) {
            double s = 0;
            if (!parseNumber(v, s) || s <= 0 || s > 1e6)
                return std::string("a number of seconds above 0");
            field = s;
            return std::string();
        };
    };

    // Both gateway options set the same port field and differ in the flag alone. Port 0 is a valid
    // value here, which is why a negative port, not zero, means that there is no gateway.
    auto tcpPort = [&options](bool modbusTcp) {
        return [&options, modbusTcp](std::string_view v) {
            long long n = 0;
            if (!parseInteger(v, n) || n < 0 || n > 65535)
                return std::string("a TCP port from 0 to 65535");
            options.tcpPort = static_cast<int>(n);
            options.modbusTcp = modbusTcp;
            return std::string();
        };
    };

    // Each handler returns an empty text on success, or what the value should have been.
    using Handler = std::function<std::string(std::string_view)>;
    // The keys are views of string literals, so they outlive the table. The handlers write
    // straight into options; a value that one stores and then rejects goes no further, as the
    // error ends the parse.
    const std::map<std::string_view, Handler> withValue = {
        {"--link",
         [&](std::string_view v) {
             options.link = v;
             return v.empty() ? std::string("a path") : std::string();
         }},
        {"--device",
         [&](std::string_view v) {
             options.device = v;
             return v.empty() ? std::string("a path") : std::string();
         }},
        {"--station",
         [&](std::string_view v) {
             long long n = 0;
             if (!parseInteger(v, n) || n < 1 || n > 250)
                 return std::string("a station address from 1 to 250");
             options.station = static_cast<int>(n);
             return std::string();
         }},
        {"--seed",
         [&](std::string_view v) {
             return parseUnsigned(v, options.seed) ? std::string() : std::string("a whole number 0 or above");
         }},
        {"--info",
         [&](std::string_view v) {
             if (!validInfo(v))
                 return std::string(kInfoWanted);
             options.info = v;
             return std::string();
         }},
        {"--temp",
         [&](std::string_view v) {
             double t = 0;
             if (!parseNumber(v, t) || t < -99 || t > 199.99)
                 return std::string("a temperature from -99 to 199.99");
             options.temperature = t;
             return std::string();
         }},
        {"--hum",
         [&](std::string_view v) {
             double h = 0;
             if (!parseNumber(v, h) || h < 0 || h > 100)
                 return std::string("a humidity from 0 to 100");
             options.humidity = h;
             return std::string();
         }},
        {"--baud",
         [&](std::string_view v) {
             long long b = 0;
             if (!parseInteger(v, b) || !isBoardRate(b))
                 return std::string(kBaudWanted);
             options.baud = static_cast<int>(b);
             return std::string();
         }},
        {"--turnaround",
         [&](std::string_view v) {
             double ms = 0;
             if (!parseNumber(v, ms) || ms < 0 || ms > 60000)
                 return std::string("milliseconds from 0 to 60000");
             options.turnaroundMs = ms;
             return std::string();
         }},
        {"--drop", probability(options.drop)},
        {"--corrupt", probability(options.corrupt)},
        {"--truncate", probability(options.truncate)},
        {"--garbage", probability(options.garbage)},
        {"--late", probability(options.late)},
        {"--noise-between", probability(options.noiseBetween)},
        {"--exception",
         [&](std::string_view v) {
             long long code = 0;
             if (!parseInteger(v, code) || code < 1 || code > 255)
                 return std::string("an exception code from 1 to 255");
             options.exceptionCode = static_cast<int>(code);
             return std::string();
         }},
        {"--absent-exception",
         [&](std::string_view v) {
             // Written as a gateway's manual writes it (0A, 0B), or in decimal.
             std::string code(v);
             // toupper is defined for values of unsigned char and EOF, so a char that may be
             // negative is converted first.
             for (char &c : code)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             // "0b" and "11" both give 0x0B. The match is on the exact text, so "A" and "0x0A" are
             // refused.
             if (code == "0A" || code == "10")
                 options.absentException = 0x0A;
             else if (code == "0B" || code == "11")
                 options.absentException = 0x0B;
             else
                 return std::string("0A (gateway path unavailable) or 0B (gateway target failed to respond)");
             return std::string();
         }},
        {"--info-reply",
         [&](std::string_view v) {
             if (v == "answer")
                 options.infoReply = Options::InfoReply::Answer;
             else if (v == "refuse")
                 options.infoReply = Options::InfoReply::Refuse;
             else if (v == "ignore")
                 options.infoReply = Options::InfoReply::Ignore;
             else
                 return std::string("refuse, ignore or answer");
             return std::string();
         }},
        {"--monitor-link",
         [&](std::string_view v) {
             options.monitorLink = v;
             return v.empty() ? std::string("a path") : std::string();
         }},
        {"--unplug-after", seconds(options.unplugAfter)},
        {"--replug-after", seconds(options.replugAfter)},
        {"--swap-after", seconds(options.swapAfter)},
        {"--boards",
         [&](std::string_view v) {
             long long n = 0;
             if (!parseInteger(v, n) || n < 1 || n > 999)
                 return std::string("a number of boards from 1 to 999");
             options.boards = static_cast<int>(n);
             return std::string();
         }},
        {"--control",
         [&](std::string_view v) {
             options.control = v;
             return v.empty() ? std::string("a path") : std::string();
         }},
        {"--bus",
         [&](std::string_view v) {
             options.bus = v;
             return v.empty() ? std::string("a path") : std::string();
         }},
        {"--drop-answers",
         [&](std::string_view v) {
             // Cleared so that a repeated option replaces the earlier list instead of adding to
             // it.
             options.dropAnswers.clear();
             std::size_t start = 0;
             // The <= makes an empty last item count: in "2," start reaches 2, the size, and the
             // empty item is refused, as is an empty value. In "2,5" the second item ends at
             // min(npos, 3) = 3, start becomes 4 and the loop is done.
             while (start <= v.size()) {
                 const std::size_t comma = std::min(v.find(',', start), v.size());
                 long long n = 0;
                 if (!parseInteger(v.substr(start, comma - start), n) || n < 1 || n > 1000000000)
                     return std::string("a list of answer numbers such as 2,5");
                 options.dropAnswers.push_back(static_cast<long>(n));
                 start = comma + 1;
             }
             return std::string();
         }},
        {"--spoil-answers",
         [&](std::string_view v) {
             // As with --drop-answers, a later list replaces an earlier one and an empty item is
             // an error.
             options.spoiltAnswers.clear();
             std::string wrong = "a list of N:HOW such as 2:crc,3:exception=4 (HOW: drop, crc, cut, station, "
                                 "exception=CODE)";
             std::size_t start = 0;
             while (start <= v.size()) {
                 const std::size_t comma = std::min(v.find(',', start), v.size());
                 const std::string_view item = v.substr(start, comma - start);
                 // Split at the first colon: "3:exception=4" gives the number "3" and the text
                 // "exception=4".
                 const std::size_t colon = item.find(':');
                 long long n = 0;
                 // The missing colon is tested here, before colon + 1 is used: npos + 1 would wrap
                 // to 0 and take the whole item for the kind of damage.
                 if (colon == std::string_view::npos || !parseInteger(item.substr(0, colon), n) || n < 1 ||
                     n > 1000000000)
                     return wrong;
                 Options::Spoilt spoilt;
                 spoilt.answer = static_cast<long>(n);
                 const std::string_view how = item.substr(colon + 1);
                 // The prefix comparison comes first in the condition below. A text shorter than
                 // the prefix simply compares unequal, and the substr past the prefix is reached
                 // only when the prefix is there, so it cannot throw.
                 constexpr std::string_view kException = "exception=";
                 long long code = 0;
                 if (how == "drop")
                     spoilt.how = Options::Spoilt::How::Drop;
                 else if (how == "crc")
                     spoilt.how = Options::Spoilt::How::Crc;
                 else if (how == "cut")
                     spoilt.how = Options::Spoilt::How::Cut;
                 else if (how == "station")
                     spoilt.how = Options::Spoilt::How::Station;
                 else if (how.substr(0, kException.size()) == kException &&
                          parseInteger(how.substr(kException.size()), code) && code >= 1 && code <= 255) {
                     // The code has been checked to lie from 1 to 255, so it fits the single byte
                     // that an exception answer has for it.
                     spoilt.how = Options::Spoilt::How::Exception;
                     spoilt.exceptionCode = static_cast<int>(code);
                 } else
                     return wrong;
                 options.spoiltAnswers.push_back(spoilt);
                 start = comma + 1;
             }
             return std::string();
         }},
        {"--tcp", tcpPort(false)},
        {"--modbus-tcp", tcpPort(true)},
        {"--listen",
         [&](std::string_view v) {
             options.listen = v;
             return v.empty() ? std::string("an address") : std::string();
         }},
        {"--close-after",
         [&](std::string_view v) {
             long long n = 0;
             if (!parseInteger(v, n) || n < 1 || n > 1000000)
                 return std::string("a number of requests from 1 to 1000000");
             options.closeAfter = static_cast<int>(n);
             return std::string();
         }},
        {"--refuse-writes",
         [&](std::string_view v) {
             // A repeated option starts the list afresh. 999 is the most that --boards allows;
             // whether a board of that number exists is checked after the loop, when the number of
             // boards is known.
             options.refuseWrites.clear();
             std::size_t start = 0;
             while (start <= v.size()) {
                 const std::size_t comma = std::min(v.find(',', start), v.size());
                 long long n = 0;
                 if (!parseInteger(v.substr(start, comma - start), n) || n < 1 || n > 999)
                     return std::string("a list of board numbers such as 1,3");
                 options.refuseWrites.push_back(static_cast<int>(n));
                 start = comma + 1;
             }
             return std::string();
         }},
    };
    // Records that an option was written, which its value cannot tell: "--station 1" equals the
    // default, yet it must still clash with --bus. The views come from the table's keys, not from
    // argv.
    std::set<std::string_view> given;

    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Ends the parse at once, so later arguments are not looked at; an error in an earlier one
        // has already been returned instead.
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            return result;
        }
        // The options without a value are compared with the whole argument, so "--pace=1" does not
        // match here and falls through to the table lookup.
        if (arg == "--pace") {
            options.pace = true;
            continue;
        }
        if (arg == "--log") {
            options.log = true;
            continue;
        }
        if (arg == "--mismatch-noise") {
            options.mismatchNoise = true;
            continue;
        }
        if (arg == "--echo") {
            options.echo = true;
            continue;
        }
        if (arg == "--invert") {
            options.invert = true;
            continue;
        }
        if (arg == "--keep-nothing") {
            options.keepNothing = true;
            continue;
        }
        if (arg == "--same-info") {
            options.sameInfo = true;
            continue;
        }
        if (arg == "--standard-echo") {
            options.standardEcho = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Split at the first equals sign, so the value may hold more of them:
        // "--spoil-answers=3:exception=4" gives the value "3:exception=4".
        if (auto eq = arg.find('='); eq != std::string_view::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        auto it = withValue.find(name);
        if (it == withValue.end()) {
            // Gets here for a form such as "--log=1", the plain form having been handled above. A
            // new option without a value belongs in this list too, or giving it a value is
            // reported as an unknown option.
            if (name == "--pace" || name == "--log" || name == "--mismatch-noise" || name == "--echo" ||
                name == "--invert" || name == "--keep-nothing" || name == "--same-info" || name == "--standard-echo")
                return fail("option '" + std::string(name) + "' takes no value");
            return fail("unknown option '" + std::string(arg) + "'");
        }
        // "--link=" has a value, an empty one, and goes to the handler, which refuses it; a
        // missing value is the case where no equals sign was written.
        if (!value) {
            if (i + 1 >= argc)
                return fail("option '" + std::string(name) + "' needs a value");
            // The next argument is taken as the value whatever it starts with, which is what lets
            // "--temp -5" work. The increment keeps the loop from reading it again as an option.
            value = argv[++i];
        }
        // The handler's text ends the sentence: "--station 0" gives "option '--station': '0' is
        // not a station address from 1 to 250".
        if (std::string wanted = it->second(*value); !wanted.empty())
            return fail("option '" + std::string(name) + "': '" + std::string(*value) + "' is not " + wanted);
        given.insert(it->first);
    }

    // Both write the same port field, so without this check the one written last would win
    // unnoticed.
    if (given.count("--tcp") && given.count("--modbus-tcp"))
        return fail("options '--tcp' and '--modbus-tcp' cannot be used together");
    if (given.count("--absent-exception") && !options.modbusTcp)
        return fail("option '--absent-exception' needs '--modbus-tcp': only a Modbus TCP gateway answers for a "
                    "board that is not there");
    // A port still negative means that neither gateway option was given.
    if (options.tcpPort < 0) {
        for (std::string_view gatewayOnly : {"--listen", "--close-after"})
            if (given.count(gatewayOnly))
                return fail("option '" + std::string(gatewayOnly) + "' needs '--tcp' or '--modbus-tcp'");
    } else {
        // given is asked here rather than the fields, in the same way as for the options that need
        // a gateway.
        for (std::string_view lineOnly : {"--link", "--device"})
            if (given.count(lineOnly))
                return fail("option '" + std::string(lineOnly) + "' names a line; a gateway ('--tcp', " +
                            "'--modbus-tcp') has none");
        if (options.modbusTcp && options.echo)
            return fail("option '--echo' cannot be used with '--modbus-tcp': a Modbus TCP gateway does not pass "
                        "its line's echo on");
    }
    // The fields are compared with 0 because the handlers let no given time be 0 or less.
    if (options.replugAfter > 0 && options.unplugAfter <= 0 && options.swapAfter <= 0)
        return fail("option '--replug-after' needs '--unplug-after' or '--swap-after'");
    // Each line replaces a symbolic link it finds under its name, so with one shared path the
    // second would take the link away from the first. The paths are compared as text.
    if (!options.monitorLink.empty() && options.monitorLink == options.link)
        return fail("option '--monitor-link' needs a path of its own, not that of '--link'");
    // 0 means that --boards was not given; --boards 1 passes.
    if (options.swapAfter > 0 && options.boards == 0)
        return fail("option '--swap-after' needs '--boards'");
    if (options.swapAfter > 0 && options.unplugAfter > 0)
        return fail("option '--swap-after' and '--unplug-after' cannot be used together");
    // Without a timer or a control FIFO the boards after the first would not get their turn. A
    // single board needs neither.
    if (options.boards > 1 && options.swapAfter <= 0 && options.control.empty())
        return fail("option '--boards' needs '--swap-after' or '--control' to bring the next board");
    // The file is opened only after the clash check, so a clash is reported even when the file
    // cannot be read.
    if (!options.bus.empty()) {
        for (std::string_view other : {"--boards", "--station", "--baud", "--info"})
            if (given.count(other))
                return fail("option '--bus' gives every board's station, rate and information; drop '" +
                            std::string(other) + "'");
        std::ifstream file(options.bus);
        if (!file)
            return fail("option '--bus': cannot read '" + options.bus + "'");
        std::ostringstream text;
        // For an empty file this inserts nothing and sets the stream's fail bit, but text.str() is
        // still an empty string, which parseBusText reports as listing no board.
        text << file.rdbuf();
        if (std::string wrong = parseBusText(text.str(), options.busBoards); !wrong.empty())
            return fail("option '--bus': '" + options.bus + "' " + wrong);
    }
    // Has to come after the bus file is read, since busBoards gives the count there. It counts the
    // same boards as boardSets numbers, so a number that passes below belongs to one of them.
    const int boardCount =
        !options.busBoards.empty() ? static_cast<int>(options.busBoards.size()) : std::max(options.boards, 1);
    for (int n : options.refuseWrites)
        if (n > boardCount)
            return fail("option '--refuse-writes': there is no board " + std::to_string(n));
    // The one place that fills result.options; main takes its absence, without help, as an error.
    result.options = options;
    return result;
}

} // namespace sim
