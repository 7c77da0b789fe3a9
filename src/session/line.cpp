#include "session/line.h"

#include "serial/comm_port.h"
#include "serial/port_names.h"
#include "serial/routed_comm_port.h"

#include <QCoreApplication>

namespace session {

namespace {

// Through a gateway the answer crosses a network as well, which may hold its pieces back far longer than
// the silence that ends a frame on the line.
constexpr double kGatewaySilenceSeconds = 0.1;

// COM1 to COM255, any case; anything else is a device path. (No regular expression: compiling one costs a
// one-shot read a noticeable part of its start-up.)
std::optional<int> comNumber(const QString &port)
{
    const QString prefix = QStringLiteral("COM");
    const qsizetype digits = port.size() - prefix.size();
    if (!port.startsWith(prefix, Qt::CaseInsensitive) || digits < 1 || digits > 3)
        return std::nullopt;
    bool isNumber = false;
    const int n = port.mid(prefix.size()).toInt(&isNumber);
    if (!isNumber || !port.back().isDigit() || !port.at(prefix.size()).isDigit() || n < 1 ||
        n > CommPort::kHighestPortNumber)
        return std::nullopt;
    return n;
}

} // namespace

NamedPort portNamed(const QString &name)
{
    NamedPort named;
    auto serial = std::make_unique<RoutedCommPort>();
    if (const auto n = comNumber(name)) {
        named.device = deviceForPort(*n);
        if (named.device.isEmpty()) {
            const std::string com = name.toUpper().toStdString();
            named.error = com + ": no device stands behind it (no adapter is plugged in as " + com + "; HT4730_" + com +
                          " can name one)";
            return named;
        }
        serial->setCommPort(static_cast<std::int16_t>(*n));
    } else {
        named.device = name;
        serial->setDevicePath(name);
    }
    named.port = std::move(serial);
    return named;
}

Line::Line(LineSettings settings) : m_settings(std::move(settings)) {}

Line::Line(LineSettings settings, CommPort &port) : m_settings(std::move(settings)), m_port(&port)
{
    m_device = m_settings.port;
}

Line::~Line()
{
    if (m_exchange && m_port->portOpen())
        m_exchange->letLateAnswerGo();
}

bool Line::open(std::string &reason)
{
    if (!m_port) {
        NamedPort named = portNamed(m_settings.port);
        m_device = named.device;
        if (!named.port) {
            reason = named.error;
            return false;
        }
        m_ownPort = std::move(named.port);
        m_port = m_ownPort.get();
    }
    m_port->setSettings(QString::number(m_settings.baud) + QStringLiteral(",N,8,1"));
    if (!m_port->setPortOpen(true) || !m_port->waitForOpen()) {
        reason = "cannot open " + m_settings.port.toStdString();
        if (m_device != m_settings.port)
            reason += " (" + m_device.toStdString() + ")";
        const QString why = describeOpenFailure(m_port->openFailure());
        reason += ": " + (why.isEmpty() ? std::string("missing, or in use by another program") : why.toStdString());
        return false;
    }
    m_port->setInputMode(1);
    m_port->setInputLen(0);
    m_exchange = std::make_unique<BlockingExchange>(*m_port, m_settings, networkSilenceSeconds());
    m_connectionAnswered = false;
    // Whatever the line carried before it was ours (a late answer from an earlier run) belongs to nobody.
    m_exchange->discardInput();
    return true;
}

bool Line::reopen(std::string &reason)
{
    close();
    return open(reason);
}

bool Line::changeBaud(int baud, std::string &reason)
{
    close();
    m_settings.baud = baud;
    return open(reason);
}

std::vector<std::uint8_t> Line::letLineFallSilent()
{
    if (m_exchange && isOpen())
        return m_exchange->letLineFallSilent();
    return {};
}

void Line::close()
{
    if (m_exchange && m_port->portOpen())
        m_exchange->letLateAnswerGo();
    if (m_port)
        m_port->setPortOpen(false);
}

bool Line::isOpen() const
{
    return m_port && m_port->portOpen();
}

Exchange Line::exchange(const modbus::Request &request)
{
    if (!m_exchange) {
        Exchange never;
        const modbus::RequestFrame frame = modbus::buildFrame(request.payload);
        never.request.assign(frame.begin(), frame.end());
        never.failure = Failure::PortLost;
        return never;
    }
    if (!throughGateway())
        return m_exchange->run(request);
    // Some gateways close the connection after each answer, or after a few: the next request connects again,
    // once. A gateway that closes without having answered on the connection is lost as it is.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); // a close since the last answer
    std::string reason;
    bool connectedAgain = false;
    if (!isOpen() && m_connectionAnswered) {
        if (!reopen(reason))
            return m_exchange->run(request);
        connectedAgain = true;
        ++m_reconnections;
    }
    const bool answeredBefore = m_connectionAnswered;
    Exchange result = m_exchange->run(request);
    // The close may cross the request on its way out: nothing came for it, and the gateway never took it.
    if (result.failure == Failure::PortLost && result.answer.empty() && answeredBefore && !connectedAgain &&
        reopen(reason)) {
        ++m_reconnections;
        result = m_exchange->run(request);
    }
    m_connectionAnswered = m_connectionAnswered || result.failure != Failure::PortLost;
    return result;
}

std::string Line::name() const
{
    // A COMn is said as Windows writes it, however it was typed.
    std::string name = (comNumber(m_settings.port) ? m_settings.port.toUpper() : m_settings.port).toStdString();
    if (!m_device.isEmpty() && m_device != m_settings.port)
        name += " (" + m_device.toStdString() + ")";
    return name;
}

bool Line::throughGateway() const
{
    return m_ownPort && m_ownPort->throughGateway();
}

OpenFailure Line::openFailure() const
{
    if (m_port)
        return m_port->openFailure();
    // The name stood for no device: nothing was there to open.
    OpenFailure failure;
    failure.kind = OpenFailure::Kind::NoDevice;
    return failure;
}

CommPort &Line::port()
{
    return *m_port;
}

int Line::timeoutFor(const modbus::Payload &request) const
{
    return attemptTimeoutMs(m_settings, request);
}

double Line::networkSilenceSeconds() const
{
    return throughGateway() ? kGatewaySilenceSeconds : 0;
}

double Line::silenceSeconds() const
{
    return m_exchange ? m_exchange->silenceSeconds() : wireTiming().silenceSeconds();
}

} // namespace session
