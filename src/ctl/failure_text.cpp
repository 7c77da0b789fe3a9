#include "ctl/failure_text.h"

#include "modbus/hex_text.h"
#include "modbus/reply_check.h"
#include "texts/texts.h"

namespace ctl {

namespace {

// A reply verdict in the words of the one table of texts, which the window's English shares.
std::string verdictText(modbus::ReplyCheck check)
{
    return std::string(texts::replyVerdict(check).english);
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

bool echoMismatch(const Exchange &exchange)
{
    return exchange.failure == Failure::AdapterEcho || exchange.failure == Failure::EchoMissing;
}

bool gatewayFoundNoBoard(const Exchange &exchange)
{
    constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
    constexpr std::uint8_t kGatewayTargetFailed = 0x0B;
    return exchange.failure == Failure::Exception &&
           (exchange.exceptionCode == kGatewayPathUnavailable || exchange.exceptionCode == kGatewayTargetFailed);
}

std::string describe(const Exchange &exchange, int timeoutMs, bool throughGateway, const std::string &line)
{
    std::string text;
    switch (exchange.failure) {
    case Failure::None:
        return "ok";
    case Failure::Timeout:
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
        if (gatewayFoundNoBoard(exchange))
            text += " (the gateway's own answer: no board answered at station " +
                    std::to_string(exchange.request.empty() ? 0 : exchange.request[0]) + ")";
        break;
    case Failure::WrongStation:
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
        // What came instead of the echo stands before the fix, so that the fix ends the line.
        text =
            "echo: --echo is given, but the answer does not begin with the request's own bytes" +
            (exchange.answer.empty() ? std::string() : " (" + modbus::receivedText(exchange.answer).substr(1) + ")") +
            ": the adapter does not echo; leave --echo out";
        break;
    }
    // Which line failed, where a technician has several adapters plugged in: after the kind of failure.
    if (!line.empty() && exchange.failure != Failure::Exception) {
        const std::size_t kindEnds = text.find(':');
        text.insert(kindEnds == std::string::npos ? text.size() : kindEnds, " on " + line);
    }
    // The bytes of an answer that was refused for its content; an exception is named by its code already.
    if (!exchange.answer.empty() && exchange.failure != Failure::Timeout && exchange.failure != Failure::Exception &&
        exchange.failure != Failure::AdapterEcho && exchange.failure != Failure::EchoMissing)
        text += ": " + modbus::receivedText(exchange.answer).substr(1);
    if (exchange.attempts > 1)
        text += " (" + std::to_string(exchange.attempts) + " attempts)";
    return text;
}

std::string describeFailure(const Exchange &exchange, const Line &line)
{
    return withDoctorHint(exchange, failureOnLine(exchange, line));
}

std::string failureOnLine(const Exchange &exchange, const Line &line)
{
    modbus::Payload payload{};
    std::copy_n(exchange.request.begin(), std::min(exchange.request.size(), payload.size()), payload.begin());
    return describe(exchange, line.timeoutFor(payload), line.throughGateway(), line.name());
}

std::string withDoctorHint(const Exchange &exchange, std::string message)
{
    if (exchange.failure == Failure::Timeout || exchange.failure == Failure::BadCrc ||
        exchange.failure == Failure::ShortAnswer)
        message += "; " + std::string(texts::kDoctorHint);
    return message;
}

} // namespace ctl
