// ht4730ctl-plot: the plot command of ht4730ctl, which runs this program for it with the same arguments.
#include "ctl/options.h"
#include "ctl/plot.h"
#include "ctl/session.h"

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
    if (parsed.invocation->command != "plot")
        return ctl::Session::usage("ht4730ctl-plot runs the plot command only");
    // Painting needs a GUI application, but never a window or a display: it works on a headless box.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform asks for a runtime folder it never uses; its complaint is no news to the user.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg && !message.startsWith(QLatin1String("QStandardPaths:")))
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    QGuiApplication app(argc, argv);
    return ctl::runPlotCommand(*parsed.invocation);
}
