// ht4730ctl: the board's operations from the command line.
#include "ctl/commands.h"
#include "ctl/options.h"
#include "ctl/session.h"

#include <QCoreApplication>

#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = ctl::parseCommandLine(args);
    if (!parsed.invocation)
        return ctl::Session::usage(parsed.error);
    // The serial port's notifications need an application object; no window, no display.
    QCoreApplication app(argc, argv);
    return ctl::runCommand(*parsed.invocation);
}
