// The virtual board: a Modbus RTU slave on a pseudo-terminal or a serial device, for demos and tests.
#include "options.h"
#include "server.h"

#include <csignal>
#include <cstdio>
#include <exception>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

} // namespace

int main(int argc, char **argv)
{
    const sim::ParseResult parsed = sim::parseOptions(argc, argv);
    if (parsed.help) {
        std::fputs(sim::usageText(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "ht4730-sim: %s\n%s", parsed.error.c_str(), sim::usageText());
        return 2;
    }

    // No SA_RESTART: a signal must wake the line's poll so the loop sees the stop at once.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        sim::Server server(*parsed.options);
        server.run(g_stop);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ht4730-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
