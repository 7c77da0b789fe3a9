/*
 * Opens a port by name or uses one the caller supplies, runs Modbus requests over it and puts
 * failures into words. Opening resolves the name, applies the rate and builds the blocking
 * exchange that later requests go through. A change of rate closes the port and takes the same
 * path again, so that the exchange is rebuilt with timing for the new rate. The text functions
 * read the recorded result of an exchange and need no open port.
 */
#include "ctl/transport.h"

#include "ctl/port_factory.h"
#include "modbus/hex_text.h"
#include "modbus/reply_check.h"
#include "serial/comm_port.h"
#include "serial/open_failure.h"
#include "serial/routed_comm_port.h"
#include "texts/texts.h"

namespace ctl {

namespace {

// Through a gateway the answer crosses a network as well, which may hold its pieces back far longer than
// the silence that ends a frame on the line.
constexpr double kGatewaySilenceSeconds = 0.1;

// The network silence keeps its default here. The opening sets it on its own copy of the timing
// when the line runs through a gateway, so timeoutFor computes without it.
session::LineTiming timingOf(const LineSettings &settings)
{
    session::LineTiming timing;
    timing.baud = settings.baud;
    timing.timeoutMs = settings.timeoutMs;
    timing.turnaroundMarginMs = settings.turnaroundMarginMs;
    timing.retries = settings.retries;
    timing.adapterEcho = settings.adapterEcho;
    return timing;
}

// A reply verdict in the words of the one table of texts, which the window's English shares.
std::string verdictText(modbus::ReplyCheck check)
{
    return std::string(texts::replyVerdict(check).english);
}

} // namespace

// One short word for each kind of failure. The two echo failures share "echo"; describe tells them
// apart. The last return is reached just by a value outside the listed cases.
std::string failureName(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return "ok";
    case Failure::Timeout:
        return "timeout";
    case Failure::BadCrc:
        return "crc";
    case Failure::Exception:
        return "exception";
    case Failure::WrongStation:
        return "station";
    case Failure::WrongFunction:
        return "function";
    case Failure::ShortAnswer:
        return "short";
    case Failure::Mismatch:
        return "mismatch";
    case Failure::PortLost:
        return "port";
    case Failure::AdapterEcho:
    case Failure::EchoMissing:
        return "echo";
    }
    return "unknown";
}

std::string exceptionName(std::uint8_t code)
{
    return std::string(modbus::exceptionName(code));
}

// Each failure text except the exception's is built as a kind, a colon and the detail, because the
// line's name is inserted at the first colon further down. A new case should keep that form.
std::string describe(const Exchange &exchange, int timeoutMs, bool throughGateway, const std::string &line)
{
    std::string text;
    switch (exchange.failure) {
    case Failure::None:
        return "ok";
    case Failure::Timeout:
        // An empty answer means silence; a partial one gives its length, e.g. "timeout: answer
        // incomplete after 300 ms (4 bytes)".
        text = exchange.answer.empty() ? "timeout: no answer within " + std::to_string(timeoutMs) + " ms"
                                       : "timeout: answer incomplete after " + std::to_string(timeoutMs) + " ms (" +
                                             std::to_string(exchange.answer.size()) + " bytes)";
        if (exchange.echoCame)
            text += ", after the adapter's echo of the request";
        break;
    case Failure::BadCrc:
        text = "crc: " + verdictText(modbus::ReplyCheck::BadCrc);
        break;
    case Failure::Exception:
        text = "exception " + std::to_string(exchange.exceptionCode) + ": " + exceptionName(exchange.exceptionCode);
        break;
    case Failure::WrongStation:
        // In a Modbus RTU frame byte 0 is the station and byte 1 the function. A byte that is not
        // there is shown as 0, so a short or empty frame is not read past its end.
        text = "station: " + verdictText(modbus::ReplyCheck::OtherStation) + " (" +
               std::to_string(exchange.answer.empty() ? 0 : exchange.answer[0]) + ", asked " +
               std::to_string(exchange.request.empty() ? 0 : exchange.request[0]) + ")";
        break;
    case Failure::WrongFunction:
        text = "function: " + verdictText(modbus::ReplyCheck::OtherFunction) + " (" +
               std::to_string(exchange.answer.size() > 1 ? exchange.answer[1] : 0) + ", asked " +
               std::to_string(exchange.request.size() > 1 ? exchange.request[1] : 0) + ")";
        break;
    case Failure::ShortAnswer:
        // The line fell silent: how far the answer came says more than the verdict's words.
        text = "short: the answer stopped after " + std::to_string(exchange.answer.size()) + " bytes";
        break;
    case Failure::Mismatch:
        text = "mismatch: " + verdictText(modbus::ReplyCheck::OtherRequest);
        break;
    case Failure::PortLost:
        text = throughGateway ? "port: the gateway closed the connection" : "port: the serial device went away";
        break;
    case Failure::AdapterEcho:
        text = "echo: " + verdictText(modbus::ReplyCheck::Echo) + ": use --echo";
        break;
    case Failure::EchoMissing:
        text = "echo: the line did not begin with the adapter's echo of the request; without --echo if the "
               "adapter does not echo";
        break;
    }
    // Which line failed, where a technician has several adapters plugged in: after the kind of failure.
    if (!line.empty() && exchange.failure != Failure::Exception) {
        // With the line "COM1", "timeout: no answer within 300 ms" becomes "timeout on COM1: no
        // answer within 300 ms". Without a colon the name would go at the end.
        const std::size_t kindEnds = text.find(':');
        text.insert(kindEnds == std::string::npos ? text.size() : kindEnds, " on " + line);
    }
    // The bytes of an answer that was refused for its content; an exception is named by its code already.
    if (!exchange.answer.empty() && exchange.failure != Failure::Timeout && exchange.failure != Failure::Exception &&
        exchange.failure != Failure::AdapterEcho)
        text += ": " + modbus::receivedText(exchange.answer).substr(1);
    if (exchange.attempts > 1)
        text += " (" + std::to_string(exchange.attempts) + " attempts)";
    return text;
}

Transport::Transport(LineSettings settings) : m_settings(std::move(settings)) {}

// The caller keeps ownership of the port, which must outlive this object: the destructor may still
// use it. As m_port is set, the opening skips the lookup by name.
Transport::Transport(LineSettings settings, CommPort &port) : m_settings(std::move(settings)), m_port(&port)
{
    m_device = m_settings.port;
}

Transport::~Transport()
{
    // The exchange is tested first because m_port is null when no port was ever resolved; an
    // exchange exists only after a port has opened.
    if (m_exchange && m_port->portOpen())
        m_exchange->letLateAnswerGo();
}

bool Transport::open(std::string &reason)
{
    // A failed lookup leaves m_port null, so the next attempt looks the name up again and can find
    // a device plugged in meanwhile. Once found, the port is kept for later openings.
    if (!m_port) {
        NamedPort named = portNamed(m_settings.port);
        m_device = named.device;
        if (!named.port) {
            reason = named.error;
            return false;
        }
        // Taken before the move empties named.port. Afterwards m_routed and m_port both point at
        // the object m_ownPort owns; m_routed keeps the type that can be asked about a gateway.
        m_routed = named.port.get();
        m_ownPort = std::move(named.port);
        m_port = m_ownPort.get();
    }
    // A rate of 4800 gives "4800,N,8,1": no parity, eight data bits, one stop bit.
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
    session::LineTiming timing = timingOf(m_settings);
    if (throughGateway())
        timing.networkSilenceSeconds = kGatewaySilenceSeconds;
    m_exchange = std::make_unique<session::BlockingExchange>(*m_port, timing);
    // Whatever the line carried before it was ours (a late answer from an earlier run) belongs to nobody.
    m_exchange->discardInput();
    return true;
}

bool Transport::changeBaud(int baud, std::string &reason)
{
    // This must come before the close and the new rate, while the port can still receive at the
    // old one. Before a first opening both tests fail and the call amounts to open at the given
    // rate.
    if (m_exchange && m_port->portOpen())
        m_exchange->letLateAnswerGo();
    if (m_port)
        m_port->setPortOpen(false);
    // The new rate stays stored even if the opening fails, so a later attempt uses it too.
    m_settings.baud = baud;
    return open(reason);
}

QString Transport::device() const
{
    return m_device;
}

std::string Transport::lineName() const
{
    std::string name = m_settings.port.toStdString();
    // A port "COM1" that stands for "/dev/ttyUSB0" gives "COM1 (/dev/ttyUSB0)"; with no device, or
    // one of the same name, the port's name stands alone.
    if (!m_device.isEmpty() && m_device != m_settings.port)
        name += " (" + m_device.toStdString() + ")";
    return name;
}

bool Transport::throughGateway() const
{
    return m_routed && m_routed->throughGateway();
}

CommPort &Transport::port()
{
    return *m_port;
}

OpenFailure Transport::openFailure() const
{
    if (m_port)
        return m_port->openFailure();
    // The name stood for no device: nothing was there to open.
    OpenFailure failure;
    // NoDevice is the kind for which openLineOrWait waits instead of giving up.
    failure.kind = OpenFailure::Kind::NoDevice;
    return failure;
}

double Transport::silenceSeconds() const
{
    // Before the first successful opening the silence is worked out from the rate alone, without
    // the longer one for a gateway.
    return m_exchange ? m_exchange->silenceSeconds() : session::frameSilenceSeconds(m_settings.baud);
}

int Transport::timeoutFor(const modbus::Payload &request) const
{
    return session::attemptTimeoutMs(timingOf(m_settings), request);
}

Exchange Transport::exchange(const modbus::Request &request)
{
    // Before a successful opening nothing is sent. The result still carries the frame built from
    // the request, so that a caller can show what was asked, and reports the port as lost.
    if (!m_exchange) {
        Exchange never;
        const modbus::RequestFrame frame = modbus::buildFrame(request.payload);
        never.request.assign(frame.begin(), frame.end());
        never.failure = Failure::PortLost;
        return never;
    }
    return m_exchange->run(request);
}

} // namespace ctl
