#pragma once

// The service as a whole, on the main thread: the boards held in memory, one worker a bus, and the scrape.
// A configuration read again replaces the buses and boards at once; one that cannot be served (its scrape
// address taken) is refused and the running one kept.

#include "serve/board_state.h"
#include "serve/bus_line.h"
#include "serve/bus_worker.h"
#include "serve/config.h"
#include "serve/mqtt_link.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace serve {

class MetricsServer;
class MqttPublisher;

class Service {
public:
    // `mqttConnect` opens the broker's connections (off the main thread); a test gives one of its own.
    Service(BusLineFactory lineFactory, LogSink log, MqttConnect mqttConnect = connectByName);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Listens for the scrape (when the file asks for it) and starts the workers; false with `error` when
    // the scrape cannot listen, with nothing started.
    bool start(const ServeConfig &config, std::string &error);
    // The same with a new configuration in place of the running one, which is kept when the new one cannot
    // listen.
    bool reload(const ServeConfig &config, std::string &error);
    // Ends every worker (each after the request it has on the line), the publishing to the broker (its
    // `offline` out first) and the scrape.
    void stop();

    BoardStore &store() { return m_store; }
    // The port the scrape listens at, once listening.
    std::optional<int> metricsPort() const { return m_metricsPort; }

private:
    void startWorkers(const ServeConfig &config);
    void stopWorkers();
    void applyMqtt(const ServeConfig &config);
    void stopMqtt();

    BusLineFactory m_lineFactory;
    LogSink m_log;
    MqttConnect m_mqttConnect;
    BoardStore m_store;
    std::vector<std::unique_ptr<BusWorker>> m_workers;
    std::unique_ptr<MetricsServer> m_metrics;
    std::unique_ptr<MqttPublisher> m_mqtt;
    std::optional<ListenAddress> m_listening;
    std::optional<int> m_metricsPort;
};

} // namespace serve
