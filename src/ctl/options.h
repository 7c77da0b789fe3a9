#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ctl {

enum class Format { Text, Json, Csv };

// What the command line asks for before the command itself is looked at. The station and the baud are
// kept as the user typed them: each command puts them through the board's own checks.
struct Invocation {
    std::string port = "COM1"; // COMn (the window's mapping) or a device path
    std::string baud = "9600";
    std::string station = "1";    // a whole number from 1 to 250, checked when the command line is read
    std::optional<int> timeoutMs; // empty: from the wire time at the baud
    int retries = 0;
    bool adapterEcho = false; // --echo: the adapter hands back each request before the board's answer
    Format format = Format::Text;
    bool formatGiven = false;
    bool baudGiven = false;             // --baud on the command line, not the default
    bool stationGiven = false;          // --station on the command line, not the default
    bool help = false;                  // --help (or -h) before the command
    bool version = false;               // --version
    bool noCommand = false;             // nothing after the line options
    std::string command;                // empty when help is asked without a command
    std::vector<std::string> arguments; // after the command, its own options included
};

struct ParsedCommandLine {
    std::optional<Invocation> invocation;
    std::string error; // set when the command line is malformed
};

ParsedCommandLine parseCommandLine(const std::vector<std::string> &args);

// The options of one command: --name VALUE pairs and flags, the rest in order as positional arguments.
struct CommandOptions {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> named;
    bool help = false;

    std::optional<std::string> value(const std::string &name) const;
    // Whether a flag (an option without a value, such as --all) was given.
    bool flag(const std::string &name) const { return value(name).has_value(); }
};

// Takes apart a command's arguments; every --name must be one of `known` and be followed by its value.
std::optional<CommandOptions> parseCommandOptions(const std::vector<std::string> &arguments,
                                                  const std::vector<std::string> &known, std::string &error);

// A whole number given on the command line, by the one number rule of the values, within [low, high].
std::optional<long long> wholeArgument(const std::string &text, long long low, long long high);

} // namespace ctl
