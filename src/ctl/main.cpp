// ht4730ctl: the board's operations from the command line.
#include "ctl/commands.h"
#include "ctl/options.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = ctl::parseCommandLine(args);
    if (!parsed.invocation)
        return ctl::Session::usage(parsed.error);
    // The serial port's notifications need an application object. Only the plot paints, and then offscreen:
    // no window and no display, so it works on a headless box over SSH.
    if (parsed.invocation->command == "plot") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The offscreen platform asks for a runtime folder it never uses; its complaint is no news to the user.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type != QtDebugMsg && !message.startsWith(QLatin1String("QStandardPaths:")))
                std::fprintf(stderr, "%s\n", qPrintable(message));
        });
        QGuiApplication app(argc, argv);
        return ctl::runCommand(*parsed.invocation);
    }
    QCoreApplication app(argc, argv);
    return ctl::runCommand(*parsed.invocation);
}
