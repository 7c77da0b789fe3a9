#include "session/blocking_exchange.h"

#include "modbus/board_map.h"
#include "modbus/reply_check.h"
#include "modbus/wire_timing.h"
#include "serial/comm_port.h"
#include "session/board_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <thread>

namespace session {

namespace {

using Bytes = std::vector<std::uint8_t>;

// However noisy the line, a drain ends this long after it would have ended on a quiet one.
constexpr int kLongestDrainExtraMs = 1000;
// A frame that begins like the request this far is no answer (every answer differs by byte 2 at the latest).
constexpr std::size_t kEchoTellsAt = 3;

bool anyStationAnswers(const modbus::Payload &request)
{
    return request == modbus::addressReadRequest().payload;
}

// Whether the answer to one request could be taken for the answer to the other.
bool lookAlike(const modbus::Payload &a, const modbus::Payload &b)
{
    const bool sameStation =
        a[board::kStationAt] == b[board::kStationAt] || anyStationAnswers(a) || anyStationAnswers(b);
    return sameStation && a[board::kFunctionAt] == b[board::kFunctionAt] &&
           modbus::answerLength(a) == modbus::answerLength(b);
}

// Whether the bytes so far may be the start of the answer to this request: its function (or its
// exception), and for a read its byte count.
bool mayBeginAnswerTo(std::span<const std::uint8_t> bytes, const modbus::Payload &request)
{
    const std::uint8_t function = request[board::kFunctionAt];
    if (bytes.size() <= board::kFunctionAt || modbus::isExceptionReply(bytes, function))
        return true;
    if (bytes[board::kFunctionAt] != function)
        return false;
    return function != board::kReadHoldingRegisters || bytes.size() <= board::kByteCountAt ||
           bytes[board::kByteCountAt] == 2 * request[board::kCountLowAt];
}

// The bytes of the whole answer to the request that the bytes begin: an exception's five, or the answer's.
std::size_t frameLengthFor(std::span<const std::uint8_t> bytes, const modbus::Payload &request)
{
    return modbus::isExceptionReply(bytes, request[board::kFunctionAt]) ? board::kExceptionReplyLength
                                                                        : modbus::answerLength(request);
}

struct Verdict {
    Failure failure = Failure::None;
    std::uint8_t exceptionCode = 0;
};

Verdict failureOf(const modbus::ReplyVerdict &verdict)
{
    switch (verdict.check) {
    case modbus::ReplyCheck::Intact:
        return {Failure::None};
    case modbus::ReplyCheck::Incomplete:
        return {Failure::ShortAnswer};
    case modbus::ReplyCheck::BadCrc:
        return {Failure::BadCrc};
    case modbus::ReplyCheck::OtherStation:
        return {Failure::WrongStation};
    case modbus::ReplyCheck::OtherFunction:
        return {Failure::WrongFunction};
    case modbus::ReplyCheck::Exception:
        return {Failure::Exception, verdict.exceptionCode};
    case modbus::ReplyCheck::OtherRequest:
        return {Failure::Mismatch};
    case modbus::ReplyCheck::Echo:
        return {Failure::AdapterEcho};
    }
    return {Failure::Mismatch};
}

// Whether the bytes begin with (as much as there is of) the frame.
bool beginsLike(std::span<const std::uint8_t> bytes, const modbus::RequestFrame &frame)
{
    const std::size_t n = std::min(bytes.size(), frame.size());
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), frame.begin());
}

// Runs the port's events once, so that notices of bytes already there are handled.
void handlePendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

BlockingExchange::BlockingExchange(CommPort &port, const LineSettings &settings, double networkSilenceSeconds)
    : m_port(port), m_settings(settings), m_networkSilenceSeconds(networkSilenceSeconds)
{
}

void BlockingExchange::discardInput()
{
    m_port.setRThreshold(0);
    m_port.setInBufferCount(0);
    m_owed.reset();
}

void BlockingExchange::letLateAnswerGo()
{
    if (m_owed)
        drain(true);
}

namespace {

int timeoutForAnswerOf(const LineSettings &settings, std::size_t answerBytes)
{
    if (settings.timeoutMs)
        return *settings.timeoutMs;
    const std::size_t echo = settings.adapterEcho ? board::kRequestLength : 0;
    const double wire = modbus::WireTiming(settings.baud).secondsFor(board::kRequestLength + echo + answerBytes);
    return static_cast<int>(std::ceil(wire * 1000.0)) + settings.turnaroundMarginMs;
}

} // namespace

bool gatewayFoundNoBoard(const Exchange &exchange)
{
    constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
    constexpr std::uint8_t kGatewayTargetFailed = 0x0B;
    return exchange.failure == Failure::Exception &&
           (exchange.exceptionCode == kGatewayPathUnavailable || exchange.exceptionCode == kGatewayTargetFailed);
}

bool answerMayBeLost(const Exchange &exchange)
{
    switch (exchange.failure) {
    case Failure::None:
    case Failure::PortLost:
        return false;
    case Failure::Exception:
        return gatewayFoundNoBoard(exchange);
    case Failure::Timeout:
    case Failure::BadCrc:
    case Failure::WrongStation:
    case Failure::WrongFunction:
    case Failure::ShortAnswer:
    case Failure::Mismatch:
    case Failure::AdapterEcho:
    case Failure::EchoMissing:
        return true;
    }
    return false;
}

int attemptTimeoutMs(const LineSettings &settings, const modbus::Payload &request)
{
    return timeoutForAnswerOf(settings, modbus::answerLength(request));
}

int BlockingExchange::timeoutFor(const modbus::Payload &request) const
{
    return attemptTimeoutMs(m_settings, request);
}

double BlockingExchange::silenceSeconds() const
{
    return modbus::WireTiming(m_settings.baud).silenceSeconds() + m_networkSilenceSeconds;
}

Exchange BlockingExchange::run(const modbus::Request &request)
{
    const modbus::RequestFrame frame = modbus::buildFrame(request.payload);
    Exchange result;
    result.request.assign(frame.begin(), frame.end());
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i <= m_settings.retries; ++i) {
        if (i > 0)
            result.repeated.push_back({result.failure, result.exceptionCode});
        result.attempts = i + 1;
        const Attempt tried = attempt(request);
        result.failure = tried.failure;
        result.answer = tried.answer;
        result.exceptionCode = tried.exceptionCode;
        result.echoCame = tried.echoCame;
        result.timeoutMs = tried.timeoutMs;
        result.pastTheAnswer = tried.pastTheAnswer;
        result.lateAnswersLetGo += tried.lateAnswersLetGo;
        // An echo where none is expected comes again on every attempt: asked again, the request could only be
        // answered by the answer to the attempt before, one request late.
        if (!answerMayBeLost(result) || result.failure == Failure::AdapterEcho)
            break;
        // Before a retry, a timed-out answer that is still on its way is waited for and let go, and after any
        // other failure the rest of the bad answer goes by. A next exchange lets a late answer go as it comes
        // (it is owed), and the line is listened to before it is given up (letLateAnswerGo).
        if (i < m_settings.retries)
            drain(result.failure == Failure::Timeout);
    }
    // The echo ends the attempt before the board's answer behind it has begun: it is waited for as a late answer
    // is and let pass, so that what goes out next, from this program or the next one to open the port, is
    // neither sent over it nor answered by it.
    if (result.failure == Failure::AdapterEcho)
        drain(true);
    result.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return result;
}

std::optional<modbus::Request> BlockingExchange::syncReadBefore(const modbus::Payload &request) const
{
    // Only a read asked again needs it: its late answer would carry older values under the new request. A write
    // asked again is answered alike either way, and the address read is answered by whichever board is there
    // with the same address however late, and by nothing else.
    if (!m_owed || *m_owed != request || request[board::kFunctionAt] != board::kReadHoldingRegisters ||
        anyStationAnswers(request))
        return std::nullopt;
    // A few registers from 0: never one (at station 250 that is the address read), never the full read.
    for (std::uint8_t count = 2; count < board::kValueRows; ++count) {
        const modbus::Request sync =
            modbus::readRequest(request[board::kStationAt], board::kReadHoldingRegisters, 0, count);
        if (!lookAlike(sync.payload, request))
            return sync;
    }
    return std::nullopt;
}

BlockingExchange::Attempt BlockingExchange::attempt(const modbus::Request &request)
{
    if (const auto sync = syncReadBefore(request.payload)) {
        Attempt synced = once(*sync);
        if (synced.failure != Failure::None)
            return synced;
        Attempt own = once(request);
        own.lateAnswersLetGo += synced.lateAnswersLetGo;
        return own;
    }
    return once(request);
}

int BlockingExchange::letGoOfLateAnswer(Bytes &bytes, const modbus::Payload *current)
{
    if (!m_owed)
        return 0;
    const modbus::ReplyVerdict late = modbus::judgeReply(bytes, *m_owed);
    if (late.check != modbus::ReplyCheck::Intact ||
        (current && modbus::judgeReply(bytes, *current).check == modbus::ReplyCheck::Intact))
        return 0;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(late.frameLength));
    m_owed.reset();
    return 1;
}

std::vector<std::uint8_t> BlockingExchange::drain(bool afterTimeout)
{
    if (!m_port.portOpen())
        return {};
    Bytes drained;
    QEventLoop loop;
    QTimer silence;
    silence.setTimerType(Qt::PreciseTimer);
    silence.setSingleShot(true);
    QTimer margin;
    margin.setTimerType(Qt::PreciseTimer);
    margin.setSingleShot(true);
    QTimer bound;
    bound.setSingleShot(true);
    const int silenceMs = static_cast<int>(std::ceil(silenceSeconds() * 1000.0));
    const auto endIfQuiet = [&] {
        if (!silence.isActive() && !margin.isActive())
            loop.quit();
    };
    QObject::connect(&silence, &QTimer::timeout, &loop, endIfQuiet);
    QObject::connect(&margin, &QTimer::timeout, &loop, endIfQuiet);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto take = [&] {
        const QByteArray arrived = m_port.input();
        drained.insert(drained.end(), arrived.begin(), arrived.end());
        return !arrived.isEmpty();
    };
    const auto connection = QObject::connect(&m_port, &CommPort::OnComm, &loop, [&] {
        if (m_port.commEvent() == CommPort::PortLost) {
            loop.quit();
            return;
        }
        if (take())
            silence.start(silenceMs);
    });
    m_port.setRThreshold(1);
    take();
    const int marginMs = afterTimeout ? m_settings.turnaroundMarginMs : 0;
    silence.start(silenceMs);
    if (marginMs > 0)
        margin.start(marginMs);
    bound.start(std::max(marginMs, silenceMs) + timeoutForAnswerOf(m_settings, board::kDeviceInfoReplyLength) +
                kLongestDrainExtraMs);
    loop.exec();
    QObject::disconnect(connection);
    take();
    m_port.setRThreshold(0);
    m_port.setInBufferCount(0);
    letGoOfLateAnswer(drained, nullptr);
    return drained;
}

BlockingExchange::Attempt BlockingExchange::once(const modbus::Request &asked)
{
    const modbus::Payload &request = asked.payload;
    Attempt result;
    result.timeoutMs = timeoutFor(request);
    if (!m_port.portOpen()) {
        result.failure = Failure::PortLost;
        return result;
    }
    // The send steps every request takes: what still waits is discarded, no receive event while it is
    // prepared, then the frame.
    BoardSession line(m_port);
    const modbus::RequestFrame frame = line.prepare(asked).frame;
    bool echoPending = m_settings.adapterEcho;
    Bytes &bytes = result.answer; // what came after the echo and the late answers
    std::size_t needed = echoPending ? frame.size() : modbus::answerLength(request);
    bool done = false;
    bool lost = false;

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QTimer stall;
    stall.setSingleShot(true);
    stall.setTimerType(Qt::PreciseTimer);
    const double character = modbus::WireTiming(m_settings.baud).characterSeconds();

    const auto finish = [&](Failure failure, std::uint8_t code = 0) {
        result.failure = failure;
        result.exceptionCode = code;
        done = true;
    };
    // Looks at the bytes so far: takes off the echo and late answers, and either ends the attempt with a
    // verdict or sets how many bytes the answer needs.
    const auto examine = [&] {
        if (echoPending) {
            if (!beginsLike(bytes, frame)) {
                finish(Failure::EchoMissing);
                needed = bytes.size();
                return;
            }
            if (bytes.size() < frame.size()) {
                needed = frame.size();
                return;
            }
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(frame.size()));
            echoPending = false;
            result.echoCame = true;
            needed = modbus::answerLength(request);
        }
        if (const int late = letGoOfLateAnswer(bytes, &request); late > 0) {
            result.lateAnswersLetGo += late;
            // The board answers this request only once the late answer is out.
            deadline.start(result.timeoutMs);
        }
        // As long as the bytes are the request's own, wait for all eight: only then can the adapter's echo be told.
        const bool mayBeEcho = bytes.size() >= kEchoTellsAt && bytes.size() < frame.size() && beginsLike(bytes, frame);
        const modbus::ReplyVerdict verdict = line.judge(bytes);
        // Until the judgement can be made, a frame whose own length is told is waited for, else the answer's
        // length; once it is made, it holds for the frame it was made on.
        if (verdict.check == modbus::ReplyCheck::Incomplete)
            needed = verdict.frameLength > bytes.size() ? verdict.frameLength : frameLengthFor(bytes, request);
        else
            needed = verdict.frameLength == 0 ? bytes.size() : std::min(verdict.frameLength, bytes.size());
        if (mayBeEcho)
            needed = std::max(needed, frame.size());
        // The front may be a late answer, longer than this one's: wait for all of it before judging.
        if (m_owed && !mayBeginAnswerTo(bytes, request) && mayBeginAnswerTo(bytes, *m_owed))
            needed = std::max(needed, frameLengthFor(bytes, *m_owed));
        if (verdict.check != modbus::ReplyCheck::Incomplete && bytes.size() >= needed) {
            const Verdict judged = failureOf(verdict);
            finish(judged.failure, judged.exceptionCode);
        }
    };
    // The port wakes us once the bytes asked for are there, not once a byte: first the station and the
    // function (which tell an exception's five bytes), then the rest in one piece.
    const auto waitForMore = [&] {
        const std::size_t functionKnown = board::kFunctionAt + 1;
        const std::size_t next = bytes.size() < functionKnown && !echoPending ? 1 : needed - bytes.size();
        m_port.setRThreshold(static_cast<std::int16_t>(std::max<std::size_t>(next, 1)));
    };
    // Every byte the component holds; bytes arriving meanwhile stay for the next take.
    const auto take = [&] {
        const Take taken = line.take(BoardSession::AfterTake::KeepBuffer);
        bytes.insert(bytes.end(), taken.bytes.begin(), taken.bytes.end());
        return !taken.bytes.isEmpty();
    };
    // Bytes short of the threshold wait with the system: lower it to one and let the port hand them over.
    const auto takeWhatTheSystemHolds = [&] {
        m_port.setRThreshold(1);
        handlePendingEvents();
        if (done || lost)
            return;
        take();
        examine();
    };

    const auto connection = QObject::connect(&m_port, &CommPort::OnComm, &loop, [&] {
        if (m_port.commEvent() == CommPort::PortLost) {
            lost = true;
            loop.quit();
            return;
        }
        if (done || m_port.commEvent() != CommPort::Receive || !take())
            return;
        examine();
        if (done) {
            loop.quit();
            return;
        }
        waitForMore();
        if (bytes.empty()) {
            // Only the echo or a late answer so far: this answer has not begun, and may take the board's time.
            stall.stop();
            return;
        }
        // The rest cannot be there before its wire time. Waiting for it asleep rather than in the port's poll
        // spares a wake-up a byte in the system; the last character is left to the poll, so that nothing is
        // late for it. Never past the deadline.
        const double missing = static_cast<double>(needed - bytes.size()) * character;
        if (bytes.size() > board::kFunctionAt && missing > 2 * character) {
            const auto nap = std::chrono::duration<double>(missing - character);
            const auto left = std::chrono::milliseconds(std::max(0, deadline.remainingTime()));
            std::this_thread::sleep_for(std::min<std::chrono::duration<double>>(nap, left));
        }
        // The rest takes its wire time; 3.5 characters of silence past that, the answer has stopped.
        stall.start(static_cast<int>(std::ceil((missing + silenceSeconds()) * 1000.0)));
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        // A timer may be handled before the port's notice of bytes that arrived just in time: take those first.
        takeWhatTheSystemHolds();
        loop.quit();
    });
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        takeWhatTheSystemHolds();
        if (done || lost) {
            loop.quit();
            return;
        }
        if (stall.isActive() || bytes.empty())
            return; // more bytes came in meanwhile and the wait began anew, or the answer has not begun
        finish(Failure::ShortAnswer);
        loop.quit();
    });

    waitForMore();
    if (!line.write()) {
        QObject::disconnect(connection);
        m_port.setRThreshold(0);
        result.failure = Failure::PortLost;
        return result;
    }
    deadline.start(result.timeoutMs);
    loop.exec();
    QObject::disconnect(connection);
    m_port.setRThreshold(0);

    if (lost || !m_port.portOpen()) {
        result.failure = Failure::PortLost;
        return result;
    }
    if (!done)
        result.failure = Failure::Timeout;
    else if (bytes.size() > needed) {
        // Bytes past the frame belong to nobody's request (another board's answer, where any board answers); the
        // next request discards them.
        result.pastTheAnswer.assign(bytes.begin() + static_cast<std::ptrdiff_t>(needed), bytes.end());
        bytes.resize(needed);
    }
    // A board answers in order: an answer owed from before this request, late as it may be, comes while this
    // one is out; once it is over nothing older comes any more. Only this request's own answer may now be late.
    m_owed.reset();
    if (result.failure == Failure::Timeout)
        m_owed = request;
    return result;
}

} // namespace session
