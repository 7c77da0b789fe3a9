// The tool's line to a board through a gateway, with no window: the board session's send steps on the serial
// component over TCP, its receive event, the take judged against the request and the ten values decoded. This
// is what a read costs the tool below its controls, beside a bare libmodbus client on the same gateway.
//   --device URL   modbus-tcp://HOST:PORT or tcp://HOST:PORT
//   --reads N      N reads one after another, each timed from the request's first send step to its values
//                  decoded; one line per read in microseconds, then a '#' summary
#include "footprint.h"

#include "reading/reply_dispatch.h"
#include "serial/tcp_comm_port.h"
#include "session/board_session.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kLostAfterMs = 1000;

QString option(const QStringList &args, const char *name)
{
    const auto at = args.indexOf(QString::fromLatin1(name));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// Reads one after another, the next sent from the handler of the last one's answer, as a client loop does.
class Reads : public QObject {
public:
    Reads(CommPort &port, long count) : m_port(port), m_session(port), m_count(count)
    {
        connect(&port, &CommPort::OnComm, this, &Reads::received);
        m_watchdog.setSingleShot(true);
        m_watchdog.setInterval(kLostAfterMs);
        connect(&m_watchdog, &QTimer::timeout, this, [this] {
            ++m_lost;
            next();
        });
    }

    void next()
    {
        if (m_done == m_count + 1 || m_lost > m_count) {
            std::printf("# reads=%ld errors=%ld\n", m_done > 0 ? m_done - 1 : 0, m_lost);
            std::fflush(stdout);
            QCoreApplication::exit(m_done > 1 ? 0 : 1);
            return;
        }
        m_watchdog.start();
        m_start = bench::monotonicNs();
        m_session.prepare(m_request);
        m_session.write();
    }

private:
    void received()
    {
        if (m_port.commEvent() != CommPort::Receive || !m_session.pending())
            return;
        const session::Take taken = m_session.take();
        if (!taken.answered())
            return;
        const auto effect =
            reading::decodeReply(m_request.replyKind, m_session.pending()->frame, bytesOf(taken.bytes), "0");
        const std::int64_t end = bench::monotonicNs();
        if (!effect.values[9])
            return;
        m_watchdog.stop();
        if (m_done++ > 0) // the first read warms the connection and is not counted
            std::printf("%.3f\n", static_cast<double>(end - m_start) / 1000.0);
        next();
    }

    CommPort &m_port;
    session::BoardSession m_session;
    const modbus::Request m_request = modbus::readRequest(1, 3, 0, 10);
    long m_count;
    QTimer m_watchdog;
    long m_done = 0;
    long m_lost = 0;
    std::int64_t m_start = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QString why;
    const auto address = parseGatewayAddress(option(args, "--device"), &why);
    bool ok = false;
    const long reads = option(args, "--reads").toLong(&ok);
    if (!address || !ok || reads < 1) {
        std::fprintf(stderr, "usage: ht4730-bench-gateway-link --device URL --reads N %s\n", qPrintable(why));
        return 2;
    }
    TcpCommPort port;
    port.setAddress(*address);
    if (!port.setPortOpen(true) || !port.waitForOpen()) {
        std::fprintf(stderr, "%s did not open: %s\n", qPrintable(address->text),
                     qPrintable(port.openFailure().systemText));
        return 1;
    }
    Reads loop(port, reads);
    QTimer::singleShot(0, &loop, &Reads::next);
    return QCoreApplication::exec();
}
