#pragma once

// The service's configuration file (TOML): the period, where the scrape is served, and the buses with their
// boards. A file is accepted whole or refused whole, with every problem at its place, before anything opens.
//
//   period_ms = 1000            # 50 to 3600000, or 0: back to back, as fast as the line allows
//   [prometheus]
//   listen = "127.0.0.1:9730"   # HOST:PORT, IPv6 in brackets; port 0: any free one
//   [[bus]]
//   name = "cold-rooms"         # optional; bus1, bus2, ... by order
//   port = "/dev/ttyUSB0"       # as --port: COMn, a path, tcp://HOST:PORT, modbus-tcp://HOST:PORT
//   baud = 9600
//   echo = false
//   timeout_ms = 300            # optional, as --timeout
//   boards = [ { station = 1, name = "cold-room-1" } ]
//   stations = "2-8,10"         # more boards, each named BUS-STATION

#include "config/station_list.h"
#include "serve/config_problems.h"
#include "serve/mqtt_config.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serve {

inline constexpr int kLowestPeriodMs = 50;
inline constexpr int kHighestPeriodMs = 3600000;
using config::kHighestStation;
using config::kLowestStation;

struct BoardConfig {
    int station = 0;
    std::string name;
};

struct BusConfig {
    std::string name;
    std::string port;
    int baud = 9600;
    bool echo = false;
    std::optional<int> timeoutMs;
    std::vector<BoardConfig> boards; // in the file's order
};

struct ListenAddress {
    std::string host = "127.0.0.1"; // an address, without brackets
    int port = 9730;
};

struct ServeConfig {
    int periodMs = 1000;
    std::optional<ListenAddress> prometheus; // no [prometheus] table: no scrape served
    MqttConfig mqtt;
    std::vector<BusConfig> buses;
};

struct ConfigRead {
    std::optional<ServeConfig> config; // empty when the file is refused
    std::vector<ConfigProblem> problems;
};

ConfigRead readConfigText(std::string_view text, const std::string &fileName);
// The file itself; a file that cannot be read is one problem at line 0.
ConfigRead readConfigFile(const std::string &path);

// The file's `stations = "1-8"` is the command line's --stations list.
using config::parseStationList;

// "HOST:PORT" or "[IPv6]:PORT"; empty when the text is not one.
std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string &error);

} // namespace serve
