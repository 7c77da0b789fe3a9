#include "serve/service.h"

#include "serve/metrics_server.h"
#include "serve/mqtt_publisher.h"

#include <QEventLoop>

namespace serve {

namespace {

bool sameAddress(const std::optional<ListenAddress> &a, const std::optional<ListenAddress> &b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->host == b->host && a->port == b->port;
}

} // namespace

Service::Service(BusLineFactory lineFactory, LogSink log, MqttConnect mqttConnect)
    : m_lineFactory(std::move(lineFactory)), m_log(std::move(log)), m_mqttConnect(std::move(mqttConnect))
{
}

Service::~Service()
{
    stop();
}

bool Service::start(const ServeConfig &config, std::string &error)
{
    return reload(config, error);
}

bool Service::reload(const ServeConfig &config, std::string &error)
{
    // The new scrape listens before the old one is let go: a new address that is taken keeps everything.
    // The same address asked again (port 0 included) keeps its server and port.
    const bool keepServer = m_metrics && sameAddress(config.prometheus, m_listening);
    std::unique_ptr<MetricsServer> server;
    std::optional<int> port;
    if (config.prometheus && !keepServer) {
        server = std::make_unique<MetricsServer>(m_store, [this]() -> std::optional<BrokerStatus> {
            if (!m_mqtt)
                return std::nullopt;
            return BrokerStatus{m_mqtt->link().endpoint().url().toStdString(), m_mqtt->link().isConnected()};
        });
        port = server->listen(*config.prometheus, error);
        if (!port)
            return false;
    }
    stopWorkers();
    if (!keepServer) {
        m_metrics = std::move(server);
        m_metricsPort = port;
        m_listening = config.prometheus;
        if (m_metricsPort)
            m_log(
                "/metrics at http://" +
                (m_listening->host.find(':') != std::string::npos ? "[" + m_listening->host + "]" : m_listening->host) +
                ":" + std::to_string(*m_metricsPort) + "/metrics");
    }
    startWorkers(config);
    applyMqtt(config);
    return true;
}

void Service::applyMqtt(const ServeConfig &config)
{
    // The same table read again keeps its connection; the store's reset has told the publisher of the boards.
    if (m_mqtt && config.mqtt.enabled && sameSettings(m_mqtt->config(), config.mqtt))
        return;
    // Under another prefix (or none) the boards would stay behind as they were: they are taken off first.
    if (m_mqtt && (!config.mqtt.enabled || m_mqtt->config().topic != config.mqtt.topic ||
                   m_mqtt->config().discovery != config.mqtt.discovery))
        m_mqtt->withdraw();
    stopMqtt();
    if (!config.mqtt.enabled)
        return;
    m_mqtt = std::make_unique<MqttPublisher>(config.mqtt, m_store, m_mqttConnect);
    QObject::connect(m_mqtt.get(), &MqttPublisher::noted,
                     [log = m_log](const QString &line) { log(line.toStdString()); });
    m_mqtt->start();
}

void Service::stopMqtt()
{
    if (!m_mqtt)
        return;
    // `offline` goes out before the connection closes; the link gives up on a broker that takes nothing.
    QEventLoop untilStopped;
    bool stopped = false;
    QObject::connect(m_mqtt.get(), &MqttPublisher::stopped, &untilStopped, [&] {
        stopped = true;
        untilStopped.quit();
    });
    m_mqtt->stop();
    if (!stopped)
        untilStopped.exec();
    m_mqtt.reset();
}

void Service::startWorkers(const ServeConfig &config)
{
    std::vector<BusState> buses;
    std::vector<BoardState> boards;
    for (std::size_t b = 0; b < config.buses.size(); ++b) {
        const BusConfig &bus = config.buses[b];
        buses.push_back({bus.name, bus.port, false});
        for (const BoardConfig &board : bus.boards) {
            BoardState state;
            state.busIndex = b;
            state.bus = bus.name;
            state.station = board.station;
            state.name = board.name;
            boards.push_back(std::move(state));
        }
    }
    m_store.reset(std::move(buses), std::move(boards));
    std::size_t firstBoard = 0;
    for (std::size_t b = 0; b < config.buses.size(); ++b) {
        m_workers.push_back(std::make_unique<BusWorker>(b, config.buses[b], config.periodMs, firstBoard, m_store,
                                                        m_lineFactory, m_log));
        firstBoard += config.buses[b].boards.size();
    }
    for (const auto &worker : m_workers) {
        // Discovery shows each board's model and firmware, from its device information.
        worker->askInformation(config.mqtt.enabled && config.mqtt.discovery.has_value());
        worker->start();
    }
}

void Service::stopWorkers()
{
    for (const auto &worker : m_workers)
        worker->stop();
    for (const auto &worker : m_workers)
        worker->wait();
    m_workers.clear();
}

void Service::stop()
{
    stopWorkers();
    stopMqtt();
    m_metrics.reset();
    m_metricsPort.reset();
    m_listening.reset();
}

} // namespace serve
