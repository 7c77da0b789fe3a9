// The MQTT publisher alone: N boards in the store, each given a reading once a period (spread over the period as
// the bus workers spread them), with the publisher on a broker or with none. Prints the process's CPU over the
// run, so that the publishing's own cost per reading is seen apart from the buses'.
//   ht4730-bench-mqtt-publisher --boards 250 --period-ms 1000 --seconds 30 [--broker PORT]
#include "serve/mqtt_publisher.h"
#include "serve/board_state.h"
#include "serve/mqtt_messages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int boards = 250;
    int periodMs = 1000;
    int seconds = 30;
    int brokerPort = 0;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const int value = args[i + 1].toInt();
        if (args[i] == "--boards")
            boards = value;
        else if (args[i] == "--period-ms")
            periodMs = value;
        else if (args[i] == "--seconds")
            seconds = value;
        else if (args[i] == "--broker")
            brokerPort = value;
    }

    serve::BoardStore store;
    std::vector<serve::BoardState> states;
    for (int b = 0; b < boards; ++b) {
        serve::BoardState state;
        state.busIndex = static_cast<std::size_t>(b % 8);
        state.bus = "bus" + std::to_string(b % 8 + 1);
        state.station = b / 8 + 1;
        state.name = state.bus + "-" + std::to_string(state.station);
        states.push_back(state);
    }
    store.reset({}, std::move(states));

    std::unique_ptr<serve::MqttPublisher> publisher;
    if (brokerPort) {
        serve::MqttConfig config;
        config.enabled = true;
        config.topic = QStringLiteral("bench");
        config.endpoint.host = QStringLiteral("127.0.0.1");
        config.endpoint.port = brokerPort;
        config.endpoint.clientId = QStringLiteral("ht4730-bench-publisher");
        config.endpoint.statusTopic = serve::statusTopic(config.topic);
        publisher = std::make_unique<serve::MqttPublisher>(config, store);
        publisher->start();
    }

    // One reading every period / boards, round the boards, as the workers hand them over.
    std::uint64_t given = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(std::max(1, periodMs / boards));
    const int perTick = std::max(1, boards * tick.interval() / periodMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        for (int i = 0; i < perTick; ++i, ++given) {
            serve::ReadReport report;
            report.board = static_cast<std::size_t>(given % static_cast<std::uint64_t>(boards));
            report.result = serve::ReadResult::Ok;
            serve::Reading reading;
            reading.temperatureC = 20 + static_cast<double>(given % 500) / 100;
            reading.humidityPercent = 50 + static_cast<double>(given % 300) / 100;
            reading.takenAt = std::chrono::system_clock::now();
            if ((given / static_cast<std::uint64_t>(boards)) % 10 == 0)
                reading.parameters = serve::Parameters{0.5, -1, 8, 2, 90, 30};
            report.reading = reading;
            report.up = true;
            store.apply(report);
        }
    });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    tick.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    const double elapsed = static_cast<double>(wall.elapsed()) / 1000;
    std::printf("# boards=%d period_ms=%d seconds=%.1f readings=%llu cpu_s=%.4f cpu_per_s=%.5f us_per_reading=%.2f "
                "unsent=%zu in_flight=%zu\n",
                boards, periodMs, elapsed, static_cast<unsigned long long>(given), cpu, cpu / elapsed,
                given ? cpu / static_cast<double>(given) * 1e6 : 0.0, publisher ? publisher->outbox().unsent() : 0,
                publisher ? publisher->outbox().inFlight() : 0);
    return 0;
}
