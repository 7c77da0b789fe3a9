/*
 * Checks a configuration file and, unless only a check was asked for, serves its buses until a
 * signal ends the run. A usable file is handed to the service, which logs through a function
 * guarded by a mutex. The main thread then sits in the Qt event loop, where a timer polls two
 * atomic flags raised by the signal handlers and turns them into a quit or a reload.
 */
#include "ctl/serve_command.h"

#include "serve/bus_line.h"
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
        // With a bus of three boards and a bus of one, FILE gives "FILE: ok, 2 buses, 4 boards".
        const auto counted = [](std::size_t n, const std::string &one, const std::string &many) {
            return std::to_string(n) + " " + (n == 1 ? one : many);
        };
        return session.print(*file + ": ok, " + counted(read.config->buses.size(), "bus", "buses") + ", " +
                             counted(boards, "board", "boards") + "\n")
                   ? kExitOk
                   : kExitBoard;
    }

    serve::Service service(serve::sessionLines(), logLine);
    std::string error;
    if (!service.start(*read.config, error)) {
        Session::error("serve: " + error);
        return kExitBoard;
    }

    // Cleared before the handlers go in, so that a request left from an earlier call does not end
    // or reload this run at once.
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
        // The exchange reads and clears in one step: a signal that lands while the file is being
        // read raises its flag again and is served at the next tick. The end is looked at first,
        // so it wins when both were asked for.
        if (g_endAsked.exchange(0)) {
            QCoreApplication::quit();
            return;
        }
        if (!g_readAgainAsked.exchange(0))
            return;
        // The file is parsed whole before the service is touched; a refused one has its problems
        // logged and changes nothing.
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
    // The handlers stay in place during the stop, so a second Ctrl-C raises a flag and does not
    // cut the stop short.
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
