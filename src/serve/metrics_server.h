#pragma once

// The scrape over HTTP (Qt HttpServer): /metrics in Prometheus's text format and / as a short page, both made
// from the boards held in memory on the main thread, so a scrape never waits for a line.

#include "serve/config.h"
#include "serve/exposition.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QHttpServer;

namespace serve {

class BoardStore;

class MetricsServer {
public:
    // `broker` says, at each scrape, how the connection to the MQTT broker stands (nothing without one).
    using BrokerState = std::function<std::optional<BrokerStatus>()>;
    explicit MetricsServer(const BoardStore &store, BrokerState broker = {});
    ~MetricsServer();
    MetricsServer(const MetricsServer &) = delete;
    MetricsServer &operator=(const MetricsServer &) = delete;

    // Listens at the address; the port listened at (the one chosen when 0 was asked), or nothing with
    // `error` saying why.
    std::optional<int> listen(const ListenAddress &address, std::string &error);

private:
    std::optional<BrokerStatus> brokerStatus() const;

    const BoardStore &m_store;
    BrokerState m_broker;
    std::unique_ptr<QHttpServer> m_server;
};

} // namespace serve
