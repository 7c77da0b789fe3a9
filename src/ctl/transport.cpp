#include "ctl/transport.h"

#include "modbus/board_map.h"
#include "modbus/crc16.h"
#include "modbus/hex_text.h"
#include "modbus/reply_check.h"
#include "serial/open_failure.h"
#include "serial/port_names.h"
#include "serial/routed_comm_port.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace ctl {

namespace {

constexpr int kBitsPerCharacter = 10; // start, eight data bits, stop
// Below this a silence cannot be told from the system handing bytes over in pieces.
constexpr double kShortestSilenceSeconds = 0.00175;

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
    }
    return "unknown";
}

std::string exceptionName(std::uint8_t code)
{
    switch (code) {
    case 1:
        return "illegal function";
    case 2:
        return "illegal data address";
    case 3:
        return "illegal data value";
    case 4:
        return "server device failure";
    case 5:
        return "acknowledge";
    case 6:
        return "server device busy";
    case 8:
        return "memory parity error";
    case 10:
        return "gateway path unavailable";
    case 11:
        return "gateway target device failed to respond";
    default:
        return "unknown exception";
    }
}

std::string describe(const Exchange &exchange, int timeoutMs)
{
    std::string text;
    switch (exchange.failure) {
    case Failure::None:
        return "ok";
    case Failure::Timeout:
        text = exchange.answer.empty() ? "timeout: no answer within " + std::to_string(timeoutMs) + " ms"
                                       : "timeout: answer incomplete after " + std::to_string(timeoutMs) + " ms (" +
                                             std::to_string(exchange.answer.size()) + " bytes)";
        break;
    case Failure::BadCrc:
        text = "crc: the answer's CRC is wrong";
        break;
    case Failure::Exception:
        text = "exception " + std::to_string(exchange.exceptionCode) + ": " + exceptionName(exchange.exceptionCode);
        break;
    case Failure::WrongStation:
        text = "station: answer from station " + std::to_string(exchange.answer.empty() ? 0 : exchange.answer[0]) +
               ", asked " + std::to_string(exchange.request.empty() ? 0 : exchange.request[0]);
        break;
    case Failure::WrongFunction:
        text = "function: answer with function " + std::to_string(exchange.answer.size() > 1 ? exchange.answer[1] : 0) +
               ", asked " + std::to_string(exchange.request.size() > 1 ? exchange.request[1] : 0);
        break;
    case Failure::ShortAnswer:
        text = "short: the answer stopped after " + std::to_string(exchange.answer.size()) + " bytes";
        break;
    case Failure::Mismatch:
        text = "mismatch: the answer is not the answer to this request";
        break;
    case Failure::PortLost:
        text = "port: the serial device went away";
        break;
    }
    // The bytes of an answer that was refused for its content; an exception is named by its code already.
    if (!exchange.answer.empty() && exchange.failure != Failure::Timeout && exchange.failure != Failure::Exception)
        text += ": " + modbus::receivedText(exchange.answer).substr(1);
    if (exchange.attempts > 1)
        text += " (" + std::to_string(exchange.attempts) + " attempts)";
    return text;
}

Transport::Transport(LineSettings settings)
    : m_settings(std::move(settings)), m_port(std::make_unique<RoutedCommPort>())
{
}

Transport::~Transport() = default;

bool Transport::open(std::string &reason)
{
    if (const auto n = comNumber(m_settings.port)) {
        m_device = deviceForPort(*n);
        m_port->setCommPort(static_cast<std::int16_t>(*n));
        if (m_device.isEmpty()) {
            reason = m_settings.port.toUpper().toStdString() + " stands for no device";
            return false;
        }
    } else {
        m_device = m_settings.port;
        m_port->setDevicePath(m_device);
    }
    m_port->setSettings(QString::number(m_settings.baud) + QStringLiteral(",N,8,1"));
    if (!m_port->setPortOpen(true)) {
        reason = "cannot open " + m_settings.port.toStdString();
        if (m_device != m_settings.port)
            reason += " (" + m_device.toStdString() + ")";
        const QString why = describeOpenFailure(m_port->openFailure());
        reason += ": " + (why.isEmpty() ? std::string("missing, or in use by another program") : why.toStdString());
        return false;
    }
    m_port->setInputMode(1);
    m_port->setInputLen(0);
    return true;
}

bool Transport::changeBaud(int baud, std::string &reason)
{
    m_port->setPortOpen(false);
    m_settings.baud = baud;
    return open(reason);
}

QString Transport::device() const
{
    return m_device;
}

bool Transport::throughGateway() const
{
    return m_port->throughGateway();
}

CommPort &Transport::port()
{
    return *m_port;
}

double Transport::silenceSeconds() const
{
    return std::max(3.5 * kBitsPerCharacter / m_settings.baud, kShortestSilenceSeconds);
}

int Transport::timeoutFor(const modbus::Payload &request) const
{
    return timeoutForLength(modbus::wholeReplyLength(request));
}

int Transport::timeoutForLength(std::size_t answerLength) const
{
    if (m_settings.timeoutMs)
        return *m_settings.timeoutMs;
    const double wire =
        static_cast<double>((board::kRequestLength + answerLength) * kBitsPerCharacter) / m_settings.baud;
    return static_cast<int>(std::ceil(wire * 1000.0)) + m_settings.turnaroundMarginMs;
}

Exchange Transport::exchange(const modbus::Request &request)
{
    const modbus::RequestFrame frame = modbus::buildFrame(request.payload);
    Exchange result;
    result.request.assign(frame.begin(), frame.end());
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i <= m_settings.retries; ++i) {
        if (i > 0)
            drain();
        result.attempts = i + 1;
        attempt(request.payload, result);
        if (result.ok() || result.failure == Failure::PortLost)
            break;
    }
    result.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return result;
}

// Lets the rest of a bad answer (or a late one) go by, so it is not taken for the next answer.
void Transport::drain()
{
    if (!m_port->portOpen())
        return;
    QEventLoop loop;
    QTimer silence;
    silence.setTimerType(Qt::PreciseTimer);
    silence.setSingleShot(true);
    const int silenceMs = static_cast<int>(std::ceil(silenceSeconds() * 1000.0));
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&silence, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto connection = QObject::connect(m_port.get(), &CommPort::OnComm, &loop, [&] {
        m_port->input();
        if (m_port->commEvent() == CommPort::PortLost)
            loop.quit();
        else
            silence.start(silenceMs);
    });
    m_port->setRThreshold(1);
    m_port->input();
    silence.start(silenceMs);
    bound.start(timeoutForLength(board::kExceptionReplyLength));
    loop.exec();
    QObject::disconnect(connection);
    m_port->setRThreshold(0);
    m_port->setInBufferCount(0);
}

void Transport::attempt(const modbus::Payload &request, Exchange &result)
{
    result.answer.clear();
    result.exceptionCode = 0;
    if (!m_port->portOpen()) {
        result.failure = Failure::PortLost;
        return;
    }
    m_port->setRThreshold(0);
    m_port->setInBufferCount(0);

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QTimer stall;
    stall.setSingleShot(true);
    stall.setTimerType(Qt::PreciseTimer);
    const double character = static_cast<double>(kBitsPerCharacter) / m_settings.baud;
    const std::uint8_t function = request[board::kFunctionAt];
    std::size_t expected = modbus::wholeReplyLength(request);
    bool lost = false;
    bool silent = false;

    const auto complete = [&] { return result.answer.size() >= expected; };
    // The port wakes us once the bytes asked for are there, not once a byte: first the station and the
    // function (which tell an exception's five bytes), then the rest in one piece.
    const auto waitFor = [&] {
        const std::size_t functionKnown = board::kFunctionAt + 1;
        const std::size_t next = result.answer.size() < functionKnown ? 1 : expected - result.answer.size();
        m_port->setRThreshold(static_cast<std::int16_t>(next));
    };
    const auto connection = QObject::connect(m_port.get(), &CommPort::OnComm, &loop, [&] {
        if (m_port->commEvent() == CommPort::PortLost) {
            lost = true;
            loop.quit();
            return;
        }
        if (m_port->commEvent() != CommPort::Receive)
            return;
        const QByteArray arrived = m_port->input();
        result.answer.insert(result.answer.end(), arrived.begin(), arrived.end());
        if (modbus::isExceptionReply(result.answer, function))
            expected = board::kExceptionReplyLength;
        if (complete()) {
            loop.quit();
            return;
        }
        waitFor();
        // The rest cannot be there before its wire time. Waiting for it asleep rather than in the port's poll
        // spares a wake-up a byte in the system; the last character is left to the poll, so that nothing is
        // late for it. Never past the deadline.
        const double missing = static_cast<double>(expected - result.answer.size()) * character;
        if (result.answer.size() > board::kFunctionAt && missing > 2 * character) {
            const auto nap = std::chrono::duration<double>(missing - character);
            const auto left = std::chrono::milliseconds(std::max(0, deadline.remainingTime()));
            std::this_thread::sleep_for(std::min<std::chrono::duration<double>>(nap, left));
        }
        // The rest takes its wire time; 3.5 characters of silence past that, the answer has stopped.
        const double rest = missing + silenceSeconds();
        stall.start(static_cast<int>(std::ceil(rest * 1000.0)));
    });
    // A timer may be handled before the port's notice of bytes that arrived just in time: take those first.
    const auto settle = [&] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return complete() || lost;
    };
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        settle();
        loop.quit();
    });
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        if (settle()) {
            loop.quit();
            return;
        }
        if (stall.isActive())
            return; // more bytes came in meanwhile, and the wait for the rest began anew
        silent = true;
        loop.quit();
    });

    waitFor();
    const modbus::RequestFrame frame = modbus::buildFrame(request);
    const QByteArray bytes(reinterpret_cast<const char *>(frame.data()), static_cast<qsizetype>(frame.size()));
    if (!m_port->output(bytes)) {
        QObject::disconnect(connection);
        result.failure = Failure::PortLost;
        return;
    }
    deadline.start(timeoutFor(request));
    loop.exec();
    QObject::disconnect(connection);
    m_port->setRThreshold(0);

    if (lost || !m_port->portOpen()) {
        result.failure = Failure::PortLost;
        return;
    }
    if (!complete()) {
        result.failure = silent ? Failure::ShortAnswer : Failure::Timeout;
        return;
    }
    // Bytes past the frame belong to nobody's request; the next request discards them.
    result.answer.resize(expected);
    const modbus::ReplyVerdict verdict = modbus::checkReply(result.answer, request);
    switch (verdict.check) {
    case modbus::ReplyCheck::Intact:
        result.failure = modbus::answersRequest(result.answer, request) ? Failure::None : Failure::Mismatch;
        return;
    case modbus::ReplyCheck::OtherRequest:
    case modbus::ReplyCheck::Echo:
        result.failure = Failure::Mismatch;
        return;
    case modbus::ReplyCheck::Incomplete:
        result.failure = Failure::ShortAnswer;
        return;
    case modbus::ReplyCheck::BadCrc:
        result.failure = Failure::BadCrc;
        return;
    case modbus::ReplyCheck::OtherStation:
        result.failure = Failure::WrongStation;
        return;
    case modbus::ReplyCheck::OtherFunction:
        result.failure = Failure::WrongFunction;
        return;
    case modbus::ReplyCheck::Exception:
        result.failure = Failure::Exception;
        result.exceptionCode = verdict.exceptionCode;
        return;
    }
}

} // namespace ctl
