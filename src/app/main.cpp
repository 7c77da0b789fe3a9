#include "app/frm_main.h"
#include "app/language.h"
#include "serial/routed_comm_port.h"
#include "ui/main_layout.h"
#include "ui/message_box.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kUsage =
    "Usage: ht4730-tool [--lang en|zh]\n"
    "The commissioning window for the HT4730 temperature and humidity display board.\n"
    "It opens COM1 at 9600 baud when that port is free. COMn is the device named by HT4730_COM<n>, or else\n"
    "the n-th serial port of the system, USB adapters first. HT4730_COM<n>=tcp://HOST:PORT (RTU frames passed\n"
    "through) or modbus-tcp://HOST:PORT (Modbus TCP) makes COMn an Ethernet gateway to the line.\n"
    "  --lang en   the window in English (also HT4730_LANG=en); Chinese (zh) when none is chosen,\n"
    "              whatever the system's language\n"
    "See ht4730ctl(1) for the same board from the command line.\n";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before any window exists, so it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const app::LanguageChoice choice = app::chooseLanguage(arguments, qEnvironmentVariable("HT4730_LANG"));
    if (!choice.error.isEmpty()) {
        std::fprintf(stderr, "ht4730-tool: %s\n", qPrintable(choice.error));
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ht4730-tool"));
    const QString missing = app::useLanguage(choice.language);
    if (!missing.isEmpty())
        std::fprintf(stderr, "ht4730-tool: not found: %s; the window shows its Chinese texts\n", qPrintable(missing));

    RoutedCommPort port;
    ModalMessageBoxes messages;
    frmMain window(port, messages);
    // The desktop names the program by the window's title, in the chosen language, and so adds no second name
    // to its title bar; given before the native window is made (centreOnScreen makes it).
    QApplication::setApplicationDisplayName(window.windowTitle());
    messages.setParent(&window);
    centreOnScreen(&window);
    window.show();
    return QApplication::exec();
}
