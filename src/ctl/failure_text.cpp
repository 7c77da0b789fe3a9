/*
 * Turns the result of a Modbus exchange into the English that commands print: a one-word name, a
 * full sentence on the failure, and counts of attempts made again. describe() builds the sentence,
 * failureOnLine() feeds it the line's time-out and name, and describeFailure() adds the doctor's
 * hint last. RepeatTally sorts failed attempts into kinds, and the kind is the index into one
 * table of phrases, which describe() and whatBecameOfTheAnswer() share through it. The only state
 * is the counts inside each tally.
 */
#include "ctl/failure_text.h"

#include "modbus/hex_text.h"
#include "modbus/reply_check.h"
#include "texts/texts.h"

namespace ctl {

namespace {

// A reply verdict in the words of the one table of texts, which the window's English shares.
std::string verdictText(modbus::ReplyCheck check)
{
    // The explicit std::string gives describe() an owned string that it can join to literals with
    // +.
    return std::string(texts::replyVerdict(check).english);
}

// What became of the attempts that were made again, one row a kind, as one and as several, and what became of
// the answer after "the answer".
struct RepeatWords {
    const char *one;
    const char *several;
    const char *answer;
};
// Indexed by RepeatTally::Kind, so the rows must stand in the order of that enum: index 2 is Cut,
// "was cut short". kKinds is the number of rows and has none of its own, so a new kind needs its
// row at the same position.
constexpr RepeatWords kRepeatWords[] = {
    {"request went unanswered", "requests went unanswered", "was lost"},
    {"answer had a bad CRC", "answers had a bad CRC", "had a bad CRC"},
    {"answer was cut short", "answers were cut short", "was cut short"},
    {"answer came from another station", "answers came from another station", "came from another station"},
    {"answer was not the answer to the request", "answers were not the answer to the request",
     "was not the answer to the request"},
    {"answer was not as --echo says (the adapter's echo)", "answers were not as --echo says (the adapter's echo)",
     "was not as --echo says (the adapter's echo)"},
};

} // namespace

// Gives the table row for a failure, or kKinds for one that is not counted as a lost or spoilt
// answer. Callers must test for kKinds before they use the result as an index.
RepeatTally::Kind RepeatTally::kindOf(Failure failure, std::uint8_t exceptionCode)
{
    switch (failure) {
    case Failure::BadCrc:
        return BadCrc;
    case Failure::ShortAnswer:
        return Cut;
    case Failure::WrongStation:
        return OtherStation;
    case Failure::WrongFunction:
    case Failure::Mismatch:
        return NotTheAnswer;
    case Failure::AdapterEcho:
    case Failure::EchoMissing:
        return Echo;
    case Failure::Exception: {
        // Only a gateway's word that no board answered is made again: it tells of an answer that did not come.
        Exchange said;
        // gatewayFoundNoBoard() judges a whole Exchange, so one is filled with just the failure
        // and the code. A board's own refusal fails that test and becomes kKinds.
        said.failure = failure;
        said.exceptionCode = exceptionCode;
        return gatewayFoundNoBoard(said) ? Unanswered : kKinds;
    }
    case Failure::Timeout:
        return Unanswered;
    case Failure::None:
    case Failure::PortLost:
        break;
    }
    return kKinds;
}

void RepeatTally::add(Failure failure, std::uint8_t exceptionCode)
{
    // kKinds would index one past the end of m_counts, so such a failure is dropped here and
    // total() does not include it.
    if (const Kind kind = kindOf(failure, exceptionCode); kind != kKinds)
        ++m_counts[kind];
}

void RepeatTally::addRepeatsOf(const Exchange &exchange)
{
    for (const session::RepeatedAttempt &attempt : exchange.repeated)
        add(attempt.failure, attempt.exceptionCode);
}

int RepeatTally::total() const
{
    int sum = 0;
    for (const int count : m_counts)
        sum += count;
    return sum;
}

// Goes through the kinds in enum order, not in the order the attempts failed, so equal counts give
// equal text; describe() relies on this when it compares two lists. One answer from another
// station and then two cut ones give "2 answers were cut short, 1 answer came from another
// station".
std::string RepeatTally::clauses(bool askedAgain) const
{
    std::string text;
    for (int kind = 0; kind < kKinds; ++kind) {
        const int count = m_counts[kind];
        if (count == 0)
            continue;
        if (!text.empty())
            text += askedAgain ? "; " : ", ";
        text += std::to_string(count) + " " + (count == 1 ? kRepeatWords[kind].one : kRepeatWords[kind].several);
        if (askedAgain)
            text += count == 1 ? " and was asked again" : " and were asked again";
    }
    return text;
}

std::string whatBecameOfTheAnswer(const Exchange &exchange)
{
    const RepeatTally::Kind kind = RepeatTally::kindOf(exchange.failure, exchange.exceptionCode);
    // Failures without a row, such as PortLost or a board's refusal, also read "was lost", so the
    // phrase only fits where an answer may have been lost.
    return kind == RepeatTally::kKinds ? "was lost" : kRepeatWords[kind].answer;
}

std::string RepeatTally::text() const
{
    return clauses(true);
}

std::string RepeatTally::list() const
{
    return clauses(false);
}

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
    // Both ways the echo can disagree with the settings share one name; describe() tells them
    // apart.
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

// Works in stages whose order matters: the kind and a colon first, then the line's name before
// that colon, then the bytes received, then the attempts.
std::string describe(const Exchange &exchange, int timeoutMs, bool throughGateway, const std::string &line)
{
    std::string text;
    switch (exchange.failure) {
    case Failure::None:
        // Returns before the later stages, so a success after repeats is still plain "ok".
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
        // Byte 0 of a frame is the station and byte 1 the function. The size checks here and in
        // the next case print 0 where the frame is too short to hold that byte.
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
        // The first colon ends the kind, so "crc: ..." on COM1 becomes "crc on COM1: ...". The
        // search comes before the insertion because a gateway's name can hold colons itself.
        const std::size_t kindEnds = text.find(':');
        text.insert(kindEnds == std::string::npos ? text.size() : kindEnds, " on " + line);
    }
    // The bytes of an answer that was refused for its content; an exception is named by its code already.
    if (!exchange.answer.empty() && exchange.failure != Failure::Timeout && exchange.failure != Failure::Exception &&
        exchange.failure != Failure::AdapterEcho && exchange.failure != Failure::EchoMissing)
        text += ": " + modbus::receivedText(exchange.answer).substr(1);
    // The attempts before the last are named where they failed otherwise: "went unanswered" is said of none that
    // had an answer.
    if (exchange.attempts > 1) {
        // `before` counts how the earlier attempts really failed, `alike` the same number as if
        // each had failed like the last. Equal lists mean there is nothing to add: three time-outs
        // end in "(3 attempts)". A time-out, then a bad CRC, then a final bad CRC end in "(3
        // attempts; before it 1 request went unanswered, 1 answer had a bad CRC)".
        RepeatTally before;
        RepeatTally alike;
        before.addRepeatsOf(exchange);
        for (std::size_t k = 0; k < exchange.repeated.size(); ++k)
            alike.add(exchange.failure, exchange.exceptionCode);
        const std::string earlier = before.list();
        text += " (" + std::to_string(exchange.attempts) + " attempts" +
                (earlier.empty() || earlier == alike.list() ? "" : "; before it " + earlier) + ")";
    }
    return text;
}

std::string describeFailure(const Exchange &exchange, const Line &line)
{
    return withDoctorHint(exchange, failureOnLine(exchange, line));
}

std::string failureOnLine(const Exchange &exchange, const Line &line)
{
    // timeoutFor() takes a Payload, so the request is copied into a zeroed one. The smaller of the
    // two sizes bounds the copy: a short request leaves zeros behind it, a long one is cut.
    modbus::Payload payload{};
    std::copy_n(exchange.request.begin(), std::min(exchange.request.size(), payload.size()), payload.begin());
    return describe(exchange, line.timeoutFor(payload), line.throughGateway(), line.name());
}

std::string withDoctorHint(const Exchange &exchange, std::string message)
{
    // Only these three failures get the hint; the others pass through unchanged, so this can be
    // called on any failed exchange.
    if (exchange.failure == Failure::Timeout || exchange.failure == Failure::BadCrc ||
        exchange.failure == Failure::ShortAnswer)
        message += "; " + std::string(texts::kDoctorHint);
    return message;
}

} // namespace ctl
