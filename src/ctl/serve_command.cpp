#include "ctl/serve_command.h"

#include "ctl/board_line.h"
#include "ctl/transport.h"
#include "serve/config.h"
#include "serve/service.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>

namespace ctl {

namespace {

class TransportBusLine final : public serve::BusLine {
public:
    explicit TransportBusLine(const serve::BusConfig &bus)
    {
        m_settings.port = QString::fromStdString(bus.port);
        m_settings.baud = bus.baud;
        m_settings.timeoutMs = bus.timeoutMs;
        m_settings.adapterEcho = bus.echo;
        m_settings.retries = 0;
    }

    bool open(std::string &reason) override
    {
        m_transport = std::make_unique<Transport>(m_settings);
        if (m_transport->open(reason))
            return true;
        m_transport.reset();
        return false;
    }
    void close() override { m_transport.reset(); }
    session::Exchange readBoard(std::uint8_t station) override { return m_transport->exchange(fullReadAt(station)); }
    double silenceSeconds() const override
    {
        return m_transport ? m_transport->silenceSeconds() : session::frameSilenceSeconds(m_settings.baud);
    }
    std::string name() const override { return m_transport ? m_transport->lineName() : m_settings.port.toStdString(); }

private:
    LineSettings m_settings;
    std::unique_ptr<Transport> m_transport;
};

// Log lines come from every bus's thread: one line at a time, each whole.
void logLine(const std::string &line)
{
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::fputs(("ht4730ctl serve: " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

int refuseFile(const std::vector<serve::ConfigProblem> &problems)
{
    for (const serve::ConfigProblem &problem : problems)
        Session::error(problem.text());
    return kExitUsage;
}

std::atomic<int> g_endAsked{0};
std::atomic<int> g_readAgainAsked{0};

extern "C" void askEnd(int)
{
    g_endAsked = 1;
}

extern "C" void askReadAgain(int)
{
    g_readAgainAsked = 1;
}

} // namespace

serve::BusLineFactory transportLines()
{
    return [](const serve::BusConfig &bus) { return std::make_unique<TransportBusLine>(bus); };
}

int commandServe(Session &session, const CommandOptions &options)
{
    const auto file = options.value("--config");
    if (!file || file->empty() || !options.positional.empty())
        return Session::usage("serve: --config FILE is needed (serve --config FILE [--check])");
    const serve::ConfigRead read = serve::readConfigFile(*file);
    if (!read.config)
        return refuseFile(read.problems);
    if (options.flag("--check")) {
        std::size_t boards = 0;
        for (const serve::BusConfig &bus : read.config->buses)
            boards += bus.boards.size();
        const auto counted = [](std::size_t n, const std::string &one, const std::string &many) {
            return std::to_string(n) + " " + (n == 1 ? one : many);
        };
        return session.print(*file + ": ok, " + counted(read.config->buses.size(), "bus", "buses") + ", " +
                             counted(boards, "board", "boards") + "\n")
                   ? kExitOk
                   : kExitBoard;
    }

    serve::Service service(transportLines(), logLine);
    std::string error;
    if (!service.start(*read.config, error)) {
        Session::error("serve: " + error);
        return kExitBoard;
    }

    g_endAsked = 0;
    g_readAgainAsked = 0;
    const auto previousInt = std::signal(SIGINT, askEnd);
    const auto previousTerm = std::signal(SIGTERM, askEnd);
#ifdef SIGHUP
    const auto previousHangUp = std::signal(SIGHUP, askReadAgain);
#endif
    // The handlers only raise flags; the main thread looks at them between its events.
    QTimer signalLook;
    QObject::connect(&signalLook, &QTimer::timeout, [&] {
        if (g_endAsked.exchange(0)) {
            QCoreApplication::quit();
            return;
        }
        if (!g_readAgainAsked.exchange(0))
            return;
        const serve::ConfigRead again = serve::readConfigFile(*file);
        if (!again.config) {
            for (const serve::ConfigProblem &problem : again.problems)
                logLine(problem.text());
            logLine("the file read again is refused; the running configuration is kept");
            return;
        }
        std::string why;
        if (service.reload(*again.config, why))
            logLine("the file read again is served");
        else
            logLine(why + "; the running configuration is kept");
    });
    signalLook.start(100);
    QCoreApplication::exec();
    service.stop();
    logLine("ended");
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
#ifdef SIGHUP
    std::signal(SIGHUP, previousHangUp);
#endif
    return kExitOk;
}

} // namespace ctl
