#include "options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <system_error>

namespace sim {

namespace {

bool parseInteger(std::string_view text, long long &out)
{
    if (text.empty())
        return false;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

bool parseUnsigned(std::string_view text, std::uint64_t &out)
{
    if (text.empty())
        return false;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

bool parseNumber(std::string_view text, double &out)
{
    if (text.empty())
        return false;
    std::string copy(text);
    char *end = nullptr;
    out = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size() && std::isfinite(out);
}

bool isStandardBaud(long long baud)
{
    for (long long b : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        if (baud == b)
            return true;
    return false;
}

} // namespace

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
           "  --pace              send and receive at --baud (10 bits a byte, 3.5 characters between frames)\n"
           "  --baud N            line speed, 1200 to 115200 (default 9600)\n"
           "  --turnaround MS     wait MS milliseconds before each answer\n"
           "  --drop P            leave a fraction P (0 to 1) of answers unsent\n"
           "  --corrupt P         flip one bit in a fraction P of answers\n"
           "  --truncate P        cut a fraction P of answers short\n"
           "  --garbage P         send 1 to 4 noise bytes before a fraction P of answers\n"
           "  --late P            hold a fraction P of answers until the next request has arrived\n"
           "  --unplug-after S    the line vanishes after S seconds plugged\n"
           "  --replug-after S    and comes back after S seconds unplugged (needs --unplug-after)\n"
           "  --log               print every frame, both directions, with a monotonic timestamp\n"
           "  --help              this text\n";
}

ParseResult parseOptions(int argc, const char *const *argv)
{
    ParseResult result;
    Options options;
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };

    auto probability = [](double &field) {
        return [&field](std::string_view v) {
            double p = 0;
            if (!parseNumber(v, p) || p < 0 || p > 1)
                return std::string("a probability from 0 to 1");
            field = p;
            return std::string();
        };
    };
    auto seconds = [](double &field) {
        return [&field](std::string_view v) {
            double s = 0;
            if (!parseNumber(v, s) || s <= 0 || s > 1e6)
                return std::string("a number of seconds above 0");
            field = s;
            return std::string();
        };
    };

    // Each handler returns an empty text on success, or what the value should have been.
    using Handler = std::function<std::string(std::string_view)>;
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
             if (v.empty() || v.size() > 11)
                 return std::string("1 to 11 printable ASCII characters");
             for (char c : v)
                 if (c < 32 || c > 126)
                     return std::string("1 to 11 printable ASCII characters");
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
             if (!parseInteger(v, b) || !isStandardBaud(b))
                 return std::string("one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200");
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
        {"--unplug-after", seconds(options.unplugAfter)},
        {"--replug-after", seconds(options.replugAfter)},
    };

    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            return result;
        }
        if (arg == "--pace") {
            options.pace = true;
            continue;
        }
        if (arg == "--log") {
            options.log = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (auto eq = arg.find('='); eq != std::string_view::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        auto it = withValue.find(name);
        if (it == withValue.end()) {
            if (name == "--pace" || name == "--log")
                return fail("option '" + std::string(name) + "' takes no value");
            return fail("unknown option '" + std::string(arg) + "'");
        }
        if (!value) {
            if (i + 1 >= argc)
                return fail("option '" + std::string(name) + "' needs a value");
            value = argv[++i];
        }
        if (std::string wanted = it->second(*value); !wanted.empty())
            return fail("option '" + std::string(name) + "': '" + std::string(*value) + "' is not " + wanted);
    }

    if (options.replugAfter > 0 && options.unplugAfter <= 0)
        return fail("option '--replug-after' needs '--unplug-after'");
    result.options = options;
    return result;
}

} // namespace sim
