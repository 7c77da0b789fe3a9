#include "ctl/options.h"

#include "config/station_list.h"
#include "modbus/number_text.h"
#include "serial/gateway_address.h"

#include <algorithm>
#include <cmath>

namespace ctl {

namespace {

std::optional<Format> formatNamed(const std::string &name)
{
    if (name == "text")
        return Format::Text;
    if (name == "json")
        return Format::Json;
    if (name == "csv")
        return Format::Csv;
    return std::nullopt;
}

// Takes "--name=value" or "--name value" at args[i], moving i past the value. False when the value is missing.
bool takeOption(const std::vector<std::string> &args, std::size_t &i, std::string &name, std::string &value,
                std::string &error)
{
    const std::string &arg = args[i];
    if (const auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        return true;
    }
    name = arg;
    if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
    }
    value = args[++i];
    return true;
}

bool isKnownOption(const std::string &name, const std::vector<std::string> &known)
{
    return std::find(known.begin(), known.end(), name) != known.end();
}

// Options of a command that take no value; a command that knows one takes it as a flag.
const std::vector<std::string> kFlags = {"--all", "--reconnect", "--check", "--append"};

const std::vector<std::string> kLineOptions = {"--port", "--baud", "--station", "--timeout", "--retries", "--format"};

} // namespace

std::optional<long long> wholeArgument(const std::string &text, long long low, long long high)
{
    // The tool's one number rule, the boxes' and the values' alike (1e3 is 1000 everywhere); a count, a
    // station or a time in milliseconds must then be whole: 2.5 is refused, never rounded.
    const auto number = modbus::parseNumber(text);
    if (!number || *number != std::floor(*number) || *number < static_cast<double>(low) ||
        *number > static_cast<double>(high))
        return std::nullopt;
    return static_cast<long long>(*number);
}

ParsedCommandLine parseCommandLine(const std::vector<std::string> &args)
{
    ParsedCommandLine parsed;
    Invocation invocation;
    std::size_t i = 0;
    // Global options come before the command; everything from the command on belongs to it.
    for (; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            invocation.help = true;
            continue;
        }
        if (arg == "--version") {
            invocation.version = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0)
            break;
        // An option nobody knows is named as such, whether or not a value follows it.
        if (const std::string bare = arg.substr(0, arg.find('='));
            bare != "--echo" && !isKnownOption(bare, kLineOptions)) {
            parsed.error = "unknown option " + bare;
            return parsed;
        }
        if (arg == "--echo") {
            invocation.adapterEcho = true;
            continue;
        }
        std::string name;
        std::string value;
        if (!takeOption(args, i, name, value, parsed.error))
            return parsed;
        if (!isKnownOption(name, kLineOptions)) {
            parsed.error = "unknown option " + name;
            return parsed;
        }
        if (name == "--port") {
            if (value.empty()) {
                parsed.error =
                    "--port needs COMn, a device path or a gateway (tcp://HOST:PORT, modbus-tcp://HOST:PORT)";
                return parsed;
            }
            // A gateway's URL that cannot be one is bad usage, found before any line is opened.
            const QString port = QString::fromStdString(value);
            QString why;
            if (namesGateway(port) && !parseGatewayAddress(port, &why)) {
                parsed.error = "--port " + why.toStdString();
                return parsed;
            }
            invocation.port = value;
        } else if (name == "--baud") {
            invocation.baud = value;
            invocation.baudGiven = true;
        } else if (name == "--station") {
            // A station goes on the line as one byte, and a board takes 1 to 250: no rounding, no fraction,
            // and never 0, which every board would take as its own.
            const auto station = wholeArgument(value, config::kLowestStation, config::kHighestStation);
            if (!station) {
                parsed.error = "--station takes a whole number from 1 to 250, not '" + value + "'";
                return parsed;
            }
            invocation.station = std::to_string(*station);
            invocation.stationGiven = true;
        } else if (name == "--timeout") {
            const auto ms = wholeArgument(value, 1, 600000);
            if (!ms) {
                parsed.error = "--timeout takes a whole number of milliseconds from 1 to 600000, not '" + value + "'";
                return parsed;
            }
            invocation.timeoutMs = static_cast<int>(*ms);
        } else if (name == "--retries") {
            const auto n = wholeArgument(value, 0, 100);
            if (!n) {
                parsed.error = "--retries takes a whole number from 0 to 100, not '" + value + "'";
                return parsed;
            }
            invocation.retries = static_cast<int>(*n);
        } else {
            const auto format = formatNamed(value);
            if (!format) {
                parsed.error = "--format takes text, json or csv, not '" + value + "'";
                return parsed;
            }
            invocation.format = *format;
            invocation.formatGiven = true;
        }
    }
    if (i < args.size()) {
        invocation.command = args[i];
        invocation.arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    } else {
        invocation.noCommand = true;
    }
    parsed.invocation = invocation;
    return parsed;
}

std::optional<std::string> CommandOptions::value(const std::string &name) const
{
    std::optional<std::string> found;
    for (const auto &[key, text] : named) {
        if (key == name)
            found = text;
    }
    return found;
}

std::optional<CommandOptions> parseCommandOptions(const std::vector<std::string> &arguments,
                                                  const std::vector<std::string> &known, std::string &error)
{
    CommandOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &arg = arguments[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        // A negative number is a value (set temp-cal -1.5), not an option.
        const bool looksLikeOption = arg.size() > 2 && arg.rfind("--", 0) == 0;
        if (!looksLikeOption) {
            options.positional.push_back(arg);
            continue;
        }
        if (isKnownOption(arg, kFlags) && isKnownOption(arg, known)) {
            options.named.emplace_back(arg, "");
            continue;
        }
        std::string name;
        std::string value;
        if (!takeOption(arguments, i, name, value, error))
            return std::nullopt;
        if (!isKnownOption(name, known)) {
            error = "unknown option " + name;
            return std::nullopt;
        }
        if (isKnownOption(name, kFlags)) {
            error = name + " takes no value";
            return std::nullopt;
        }
        options.named.emplace_back(name, value);
    }
    return options;
}

} // namespace ctl
