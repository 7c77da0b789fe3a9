#include "app/frm_main.h"
#include "serial/routed_comm_port.h"
#include "ui/main_layout.h"
#include "ui/message_box.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kUsage =
    "Usage: ht4730-tool\n"
    "The commissioning window for the HT4730 temperature and humidity display board.\n"
    "It opens COM1 at 9600 baud when that port is free and takes no options. COMn is the device\n"
    "named by HT4730_COM<n>, or else the n-th serial port of the system, USB adapters first.\n"
    "See ht4730ctl(1) for the same board from the command line.\n";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before any window exists, so it works without a display.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ht4730-tool"));
    QApplication::setApplicationDisplayName(QStringLiteral("HT4730K温湿度看板工具软件"));

    RoutedCommPort port;
    ModalMessageBoxes messages;
    frmMain window(port, messages);
    messages.setParent(&window);
    centreOnScreen(&window);
    window.show();
    return QApplication::exec();
}
