// The drawing floor of polling: the tool's own window with its controls, texts, places and font, and no
// line. Every period it shows what a poll cycle shows, in the tool's two steps: at the tick the reply box
// emptied, the request count and the yellow lamp; a wire time later the reply's hex text, the values that
// changed (the board's temperature and humidity move once a second), the receive count and the green lamp.
// Whatever the tool spends above this while polling is the line, the timer and the decoding.
//   ht4730-bench-drawing-floor --seconds S [--period MS] [--exchange MS] [--paints]
// Prints a '#' summary with the CPU time of the process over the run; --paints also lists every control
// painted during the run with its paints a cycle.
#include "footprint.h"

#include "modbus/crc16.h"
#include "modbus/hex_text.h"
#include "ui/hex_box.h"
#include "ui/main_layout.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

QString option(const QStringList &args, const char *name, const QString &fallback = {})
{
    const auto at = args.indexOf(QString::fromLatin1(name));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

// The board's answer to a read of its ten registers in the second `second` of the run.
std::vector<std::uint8_t> replyOf(int second)
{
    const std::array<int, 10> registers{
        2300 + second % 7, 5500 + 3 * (second % 5), 0, 0, 0, 8000, -2000, 9000, 1000, 9600};
    std::vector<std::uint8_t> reply{0x01, 0x03, 20};
    for (const int value : registers) {
        reply.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
        reply.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    const std::uint16_t crc = modbus::crc16(reply);
    reply.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    reply.push_back(static_cast<std::uint8_t>(crc >> 8));
    return reply;
}

// The grid's texts as the decoder writes them: hundredths with two decimals, the baud rate whole.
QString valueText(int row, int value)
{
    return row == 9 ? QString::number(value) : QString::number(value / 100.0, 'f', 2);
}

void setUnlessShown(QLineEdit *box, const QString &text)
{
    if (box->text() != text)
        box->setText(text);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const double seconds = option(args, "--seconds", QStringLiteral("10")).toDouble();
    const int period = option(args, "--period", QStringLiteral("50")).toInt();
    const int exchange = option(args, "--exchange", QStringLiteral("38")).toInt();

    QWidget window;
    const MainControls ui = buildMainLayout(&window);
    centreOnScreen(&window);
    window.show();
    ui.txtCommand->setPlainText(QStringLiteral("01 03 00 00 00 0A C5 CD "));

    long requests = 1;
    long events = 1;
    long cycles = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(period);
    QObject::connect(&tick, &QTimer::timeout, &window, [&] {
        ui.txtState->clear();
        ui.lblCounter->setText(QString::number(++requests));
        ui.ImgYellow->raise();
        QTimer::singleShot(exchange, Qt::PreciseTimer, &window, [&] {
            const int second = static_cast<int>(cycles++ * period / 1000);
            const std::vector<std::uint8_t> reply = replyOf(second);
            ui.txtState->setPlainText(QString::fromStdString(modbus::receivedText(reply)));
            for (int row = 0; row < 10; ++row) {
                const auto value = static_cast<std::int16_t>((reply[3 + 2 * row] << 8) | reply[4 + 2 * row]);
                setUnlessShown(ui.txtValue[static_cast<std::size_t>(row)],
                               valueText(row, row == 9 ? static_cast<std::uint16_t>(value) : value));
            }
            ui.lblErrCounter->setText(QString::number(++events));
            ui.imgConnected->raise();
        });
    });

    bench::PaintCounter counter;
    const bool countPaints = args.contains(QStringLiteral("--paints"));
    double cpuStart = 0;
    std::int64_t wallStart = 0;
    // A second to settle after the window is shown, as the tool's run starts after its start-up.
    QTimer::singleShot(1000, &window, [&] {
        cpuStart = bench::cpuSecondsOfProcess();
        wallStart = bench::monotonicNs();
        if (countPaints)
            QCoreApplication::instance()->installEventFilter(&counter);
        tick.start();
        QTimer::singleShot(static_cast<int>(seconds * 1000.0), Qt::PreciseTimer, &window, [&] {
            tick.stop();
            const double cpu = bench::cpuSecondsOfProcess() - cpuStart;
            const double wall = static_cast<double>(bench::monotonicNs() - wallStart) / 1e9;
            QCoreApplication::instance()->removeEventFilter(&counter);
            counter.print(cycles);
            std::printf("# cycles=%ld cpu_s=%.6f wall_s=%.6f\n", cycles, cpu, wall);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
    return QApplication::exec();
}
