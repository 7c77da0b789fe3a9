#pragma once

// The scrape over HTTP (Qt HttpServer): /metrics in Prometheus's text format and / as a short page, both made
// from the boards held in memory on the main thread, so a scrape never waits for a line.

#include "serve/config.h"

#include <memory>
#include <optional>
#include <string>

class QHttpServer;

namespace serve {

class BoardStore;

class MetricsServer {
public:
    explicit MetricsServer(const BoardStore &store);
    ~MetricsServer();
    MetricsServer(const MetricsServer &) = delete;
    MetricsServer &operator=(const MetricsServer &) = delete;

    // Listens at the address; the port listened at (the one chosen when 0 was asked), or nothing with
    // `error` saying why.
    std::optional<int> listen(const ListenAddress &address, std::string &error);

private:
    const BoardStore &m_store;
    std::unique_ptr<QHttpServer> m_server;
};

} // namespace serve
