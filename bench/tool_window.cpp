// The tool started as its own main() starts it, with the probes of a footprint run.
#include "footprint.h"

#include "app/frm_main.h"
#include "serial/qt_comm_port.h"
#include "ui/main_layout.h"
#include "ui/message_box.h"

int main(int argc, char *argv[])
{
    bench::FootprintApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ht4730-tool"));
    QApplication::setApplicationDisplayName(QStringLiteral("HT4730K温湿度看板工具软件"));

    QtCommPort port;
    ModalMessageBoxes messages;
    frmMain window(port, messages);
    messages.setParent(&window);

    centreOnScreen(&window);
    window.show();
    return QApplication::exec();
}
