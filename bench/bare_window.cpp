// The yardstick of the tool's footprint: an empty Qt window of the tool's client size, started the same way.
#include "footprint.h"

#include <QWidget>

int main(int argc, char *argv[])
{
    bench::FootprintApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ht4730-bench-bare-window"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(615, 482);
    bench::centreWindow(&window);
    window.show();
    return QApplication::exec();
}
