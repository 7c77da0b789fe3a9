#include "serial/tcp_link.h"

#include "serial/os_socket.h"

#include <span>
#include <vector>

namespace {

// Seconds within which a silent gateway counts as gone: long enough for a gateway busy on a slow line.
constexpr int kSilentGatewaySeconds = 15;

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

std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

QByteArray arrayOf(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

} // namespace

TcpLink::TcpLink(QObject *parent) : ByteLink(parent)
{
    m_connectLimit.setSingleShot(true);
    connect(&m_connectLimit, &QTimer::timeout, this, [this] { connectFailed(true); });
    connect(&m_socket, &QTcpSocket::connected, this, &TcpLink::connected);
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
        if (!m_open)
            return;
        if (const QByteArray bytes = readWire(); !bytes.isEmpty())
            emit bytesArrived(bytes);
    });
    connect(&m_socket, &QTcpSocket::disconnected, this, &TcpLink::failed);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpLink::failed);
}

TcpLink::~TcpLink()
{
    // No news may reach a component that is being torn down with us.
    m_socket.disconnect(this);
    m_socket.abort();
}

ByteLink::Opening TcpLink::open(std::int16_t, const CommPort::LineSettings &)
{
    if (m_open || m_connecting)
        return Opening::Failed;
    m_failure = {};
    m_failure.device = m_address.text;
    if (m_address.host.isEmpty()) {
        m_failure.kind = OpenFailure::Kind::NoDevice;
        return Opening::Failed;
    }
    m_socket.abort();
    m_connecting = true;
    m_insideOpen = true;
    m_socket.connectToHost(m_address.host, m_address.port);
    m_insideOpen = false;
    if (m_connecting) {
        m_connectLimit.start(m_connectTimeoutMs);
        return Opening::Pending;
    }
    return m_open ? Opening::Open : Opening::Failed;
}

void TcpLink::connected()
{
    if (!m_connecting)
        return;
    m_connecting = false;
    m_connectLimit.stop();
    // A request must leave at once, not wait for the answer to the previous one; a gateway that vanished
    // must be noticed even while the tool only listens.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    os_socket::noticeSilentPeerWithin(m_socket.socketDescriptor(), kSilentGatewaySeconds);
    m_open = true;
    // Whatever the gateway sent before the connection was ours belongs to nobody's request.
    m_socket.readAll();
    m_bytesReceived = 0;
    connectionOpened();
    if (!m_insideOpen)
        emit openFinished(true);
}

void TcpLink::connectFailed(bool timedOut)
{
    m_connecting = false;
    m_connectLimit.stop();
    m_failure.kind = OpenFailure::Kind::Other;
    m_failure.systemText =
        QStringLiteral("%1 (%2)").arg(connectFailureText(m_socket, m_connectTimeoutMs, timedOut), m_address.text);
    m_socket.abort();
    if (!m_insideOpen)
        emit openFinished(false);
}

void TcpLink::failed()
{
    if (m_connecting) {
        connectFailed(false);
        return;
    }
    // Only a connection that was working can be lost.
    if (!m_open)
        return;
    // Bytes that came with the gateway's goodbye are still delivered before the loss.
    if (m_socket.bytesAvailable() > 0) {
        if (const QByteArray bytes = readWire(); !bytes.isEmpty())
            emit bytesArrived(bytes);
    }
    close();
    emit lost();
}

void TcpLink::close()
{
    m_open = false;
    m_connecting = false;
    m_connectLimit.stop();
    m_socket.abort();
    connectionClosed();
}

bool TcpLink::write(const QByteArray &bytes)
{
    const QByteArray wire = framed(bytes);
    if (wire.isEmpty())
        return false;
    if (m_socket.write(wire) != wire.size()) {
        failed();
        return false;
    }
    m_socket.flush();
    return m_open;
}

void TcpLink::discardInput()
{
    // Through the framing: it must keep its place in the stream, or the rest of a half-read frame would be
    // taken for a header.
    if (m_socket.bytesAvailable() > 0)
        readWire();
}

QByteArray TcpLink::readWire()
{
    const QByteArray wire = m_socket.readAll();
    m_bytesReceived += wire.size();
    return wire.isEmpty() ? wire : unframed(wire);
}

QByteArray ModbusTcpLink::framed(const QByteArray &frame)
{
    const auto rtu = bytesOf(frame);
    ++m_transactionId;
    const auto request = modbus::mbapRequest(m_transactionId, rtu);
    // Without its CRC a damaged frame would reach the board as a good request.
    if (!request)
        return {};
    m_reader.expect(m_transactionId, rtu[0], modbus::anyUnitMayAnswer(rtu));
    return arrayOf(*request);
}

QByteArray ModbusTcpLink::unframed(const QByteArray &wire)
{
    std::vector<std::uint8_t> rtu;
    m_reader.take(bytesOf(wire), rtu);
    return arrayOf(rtu);
}
