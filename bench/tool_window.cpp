// The tool started as its own main() starts it, with the probes of a footprint run. Besides the common
// phases: --poll-cpu S clicks "循环" with a 50 ms period and prints the CPU time of S seconds of polling.
#include "footprint.h"

#include "app/frm_main.h"
#include "serial/qt_comm_port.h"
#include "ui/main_layout.h"
#include "ui/message_box.h"

#include <QLabel>
#include <QLineEdit>

#include <cstdio>

int main(int argc, char *argv[])
{
    bench::FootprintApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ht4730-tool"));
    QApplication::setApplicationDisplayName(QStringLiteral("HT4730K温湿度看板工具软件"));

    QtCommPort port;
    ModalMessageBoxes messages;
    frmMain window(port, messages);
    messages.setParent(&window);

    app.setExtraPhase([&app, &window] {
        bool ok = false;
        const double seconds = app.option("--poll-cpu").toDouble(&ok);
        if (!ok || seconds <= 0)
            return false;
        window.controls().txtTimerSet->setText(QStringLiteral("50"));
        window.cmdOneM_Click();
        app.measureCpu(QStringLiteral("poll"), seconds, [&window] {
            window.cmdStopOnce_Click();
            std::printf("requests=%s events=%s\n", qPrintable(window.controls().lblCounter->text()),
                        qPrintable(window.controls().lblErrCounter->text()));
            std::fflush(stdout);
            QCoreApplication::quit();
        });
        return true;
    });

    centreOnScreen(&window);
    window.show();
    return QApplication::exec();
}
