#pragma once

// What the scrape is served: the boards held in memory in Prometheus's text format (0.0.4), and a short page
// of the buses and boards for a person. Made from the store alone, never from a bus.
//
// Every board's series carry `bus`, `station` and `name`. A board that is down has no value series at all (no
// stale value served as fresh); its `up`, the time of its last good reading and its counters stay. With a
// broker configured, whether the service is connected to it.

#include "serve/board_state.h"

#include <optional>
#include <string>

namespace serve {

inline constexpr const char *kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

struct BrokerStatus {
    std::string url; // mqtt://HOST:PORT, as the log names it
    bool connected = false;
};

std::string metricsText(const BoardStore &store, const std::optional<BrokerStatus> &broker = std::nullopt);
std::string statusPage(const BoardStore &store, const std::optional<BrokerStatus> &broker = std::nullopt);

} // namespace serve
