#include "serial/tcp_comm_port.h"

#include "serial/os_socket.h"

#include <QTimer>

#include <algorithm>
#include <span>
#include <vector>

namespace {

// Seconds within which a silent gateway counts as gone: long enough for a gateway busy on a slow line.
constexpr int kSilentGatewaySeconds = 15;

class CallGuard {
public:
    explicit CallGuard(int &depth) : m_depth(depth) { ++m_depth; }
    ~CallGuard() { --m_depth; }
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;

private:
    int &m_depth;
};

QString connectFailureText(const QTcpSocket &socket, int timeoutMs, bool timedOut)
{
    if (timedOut)
        return QStringLiteral("no connection within %1 s").arg(timeoutMs / 1000.0);
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("host not found");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("network unreachable (%1)").arg(socket.errorString());
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("no connection within %1 s").arg(timeoutMs / 1000.0);
    default:
        return socket.errorString();
    }
}

} // namespace

TcpCommPort::TcpCommPort(QObject *parent) : CommPort(parent)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &TcpCommPort::readArrived);
    connect(&m_socket, &QTcpSocket::disconnected, this, &TcpCommPort::lost);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpCommPort::lost);
}

TcpCommPort::~TcpCommPort()
{
    // No event may reach a window that is being torn down with us.
    m_socket.disconnect(this);
    m_socket.abort();
}

bool TcpCommPort::setCommPort(std::int16_t number)
{
    if (m_open || number < 1 || number > kHighestPortNumber)
        return false;
    m_commPort = number;
    return true;
}

bool TcpCommPort::setSettings(const QString &settings)
{
    LineSettings parsed;
    if (m_open || !parseSettings(settings, parsed))
        return false;
    m_settings = settings;
    return true;
}

bool TcpCommPort::setPortOpen(bool open)
{
    const CallGuard guard(m_callDepth);
    if (!open) {
        close();
        return true;
    }
    if (m_open)
        return false;
    m_failure = {};
    m_failure.device = m_address.text;
    if (m_address.host.isEmpty()) {
        m_failure.kind = OpenFailure::Kind::NoDevice;
        return false;
    }
    m_socket.abort();
    m_socket.connectToHost(m_address.host, m_address.port);
    const bool connected = m_socket.waitForConnected(m_connectTimeoutMs);
    if (!connected || m_socket.state() != QAbstractSocket::ConnectedState) {
        const bool timedOut = m_socket.error() == QAbstractSocket::SocketTimeoutError ||
                              m_socket.state() != QAbstractSocket::UnconnectedState;
        m_failure.kind = OpenFailure::Kind::Other;
        m_failure.systemText =
            QStringLiteral("%1 (%2)").arg(connectFailureText(m_socket, m_connectTimeoutMs, timedOut), m_address.text);
        m_socket.abort();
        return false;
    }
    // A request must leave at once, not wait for the answer to the previous one; a gateway that vanished
    // must be noticed even while the tool only listens.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    os_socket::noticeSilentPeerWithin(m_socket.socketDescriptor(), kSilentGatewaySeconds);
    m_open = true;
    // Whatever the gateway sent before the connection was ours belongs to nobody's request.
    m_socket.readAll();
    m_buffer.clear();
    m_bytesReceived = 0;
    m_reader = {};
    return true;
}

bool TcpCommPort::setInputMode(std::int16_t mode)
{
    return ReceiveBuffer::acceptsInputMode(mode);
}

bool TcpCommPort::setInputLen(std::int16_t length)
{
    return m_buffer.setInputLen(length);
}

bool TcpCommPort::setInBufferCount(std::int16_t count)
{
    const CallGuard guard(m_callDepth);
    if (!ReceiveBuffer::acceptsDiscard(count))
        return false;
    // What the connection still holds is discarded too, but through the MBAP reader: it must keep its place
    // in the stream, or the rest of a half-read frame would be taken for a header.
    if (m_open && m_socket.bytesAvailable() > 0)
        readArrived();
    m_buffer.clear();
    return true;
}

bool TcpCommPort::setOutBufferCount(std::int16_t count)
{
    // What was handed to the connection cannot be called back; nothing else waits.
    return ReceiveBuffer::acceptsDiscard(count);
}

bool TcpCommPort::setSThreshold(std::int16_t count)
{
    return ReceiveBuffer::acceptsSThreshold(count);
}

bool TcpCommPort::setRThreshold(std::int16_t count)
{
    return m_buffer.setRThreshold(count);
}

bool TcpCommPort::output(const QByteArray &bytes)
{
    const CallGuard guard(m_callDepth);
    if (!m_open)
        return false;
    if (bytes.isEmpty())
        return true;
    QByteArray wire = bytes;
    if (m_address.mode == GatewayAddress::Mode::ModbusTcp) {
        const auto frame = std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                     static_cast<std::size_t>(bytes.size()));
        ++m_transactionId;
        const auto request = modbus::mbapRequest(m_transactionId, frame);
        // Without its CRC a damaged frame would reach the board as a good request.
        if (!request)
            return false;
        m_reader.expect(m_transactionId, frame[0], modbus::anyUnitMayAnswer(frame));
        wire = QByteArray(reinterpret_cast<const char *>(request->data()), static_cast<qsizetype>(request->size()));
    }
    if (m_socket.write(wire) != wire.size()) {
        lost();
        return false;
    }
    m_socket.flush();
    return m_open;
}

QByteArray TcpCommPort::input()
{
    return m_buffer.take();
}

void TcpCommPort::readArrived()
{
    if (!m_open)
        return;
    const QByteArray arrived = m_socket.readAll();
    if (arrived.isEmpty())
        return;
    m_bytesReceived += arrived.size();
    if (m_address.mode == GatewayAddress::Mode::ModbusTcp) {
        std::vector<std::uint8_t> rtu;
        m_reader.take(std::span(reinterpret_cast<const std::uint8_t *>(arrived.constData()),
                                static_cast<std::size_t>(arrived.size())),
                      rtu);
        if (!rtu.empty())
            keep(reinterpret_cast<const char *>(rtu.data()), static_cast<qsizetype>(rtu.size()));
    } else {
        keep(arrived.constData(), arrived.size());
    }
}

void TcpCommPort::keep(const char *bytes, qsizetype size)
{
    const auto arrival = m_buffer.keep(bytes, size);
    if (m_callDepth > 0)
        return; // the caller is discarding the input; no event for bytes nobody will see
    if (arrival.overrun)
        raise(ReceiveOverrun);
    if (arrival.receive)
        raise(Receive);
}

void TcpCommPort::lost()
{
    // Only a connection that was working can be lost; failures to connect are answered by setPortOpen.
    if (!m_open)
        return;
    // Bytes that came with the gateway's goodbye are still delivered before the loss.
    if (m_socket.bytesAvailable() > 0)
        readArrived();
    close();
    if (m_callDepth > 0)
        QTimer::singleShot(0, this, [this] { raise(PortLost); });
    else
        raise(PortLost);
}

void TcpCommPort::raise(Event event)
{
    m_event = event;
    emit OnComm();
}

void TcpCommPort::close()
{
    m_open = false;
    m_socket.abort();
    m_buffer.clear();
    m_reader.reset();
}
