/*
 * Gives the board commands their line settings, board reads, printed records, timestamps and
 * interrupt handling. A reading runs from readRegisters through readBoard into boardFields, and
 * renderList prints a list of such records; a failed exchange goes to describeFailure instead. The
 * interrupt flag is one variable for the whole process, set in the signal handler and polled
 * through InterruptFlag, while the cached time offset belongs to each LocalClock.
 */
#include "ctl/board_line.h"

#include "config/device_info.h"
#include "config/parameter_write.h"
#include "ctl/doctor.h"
#include "ctl/session.h"
#include "ctl/values.h"
#include "reading/register_decoding.h"

#include <QDateTime>

#include <algorithm>
#include <variant>

namespace ctl {

namespace {

// volatile sig_atomic_t is what a signal handler may portably write, so the handler does nothing
// beyond setting it.
volatile std::sig_atomic_t g_interrupted = 0;

void onInterrupt(int)
{
    g_interrupted = 1;
}

} // namespace

LineSettings lineAt(const Invocation &invocation, int baud)
{
    LineSettings settings;
    settings.port = QString::fromStdString(invocation.port);
    settings.baud = baud;
    settings.timeoutMs = invocation.timeoutMs;
    settings.retries = invocation.retries;
    settings.adapterEcho = invocation.adapterEcho;
    return settings;
}

std::optional<int> checkedBaud(const std::string &text, modbus::Refusal &refusal)
{
    // The rate passes the same check and encoding as the baud row's entry, so the result is the
    // register value a write would send.
    const auto checked = config::registerValueForRow(board::kBaudParameterRow, text);
    if (const auto *message = std::get_if<modbus::Refusal>(&checked)) {
        refusal = *message;
        return std::nullopt;
    }
    return std::get<std::uint16_t>(checked);
}

std::optional<std::vector<std::uint16_t>> readRegisters(Line &transport, std::uint8_t station, Exchange &failed)
{
    // Assigned on success too, so `failed` describes a failure only when nothing is returned.
    failed = transport.exchange(modbus::fullReadRequest(station));
    if (!failed.ok())
        return std::nullopt;
    return reading::registersOf(failed.answer);
}

bool answerMayBeLost(const Exchange &exchange)
{
    // Only the kind of failure is looked at, so ask this of an exchange that has failed; a
    // successful one would also give true.
    return exchange.failure != Failure::Exception && exchange.failure != Failure::PortLost;
}

bool answersAt(Line &transport, std::uint8_t station, Exchange &last)
{
    // Each look differs from the one before, so none waits for a short read to take a late answer off the
    // line. (One register from 0 at station 250 would be the address read, which any board answers.)
    constexpr int kLooks = 3;
    for (int k = 0; k < kLooks; ++k) {
        last = transport.exchange(
            modbus::readRequest(station, board::kReadHoldingRegisters, 0, static_cast<std::uint8_t>(2 + k)));
        if (last.ok())
            return true;
        // Only a lost port ends the looks early. An exception or a timeout uses up one look and
        // the next is still sent.
        if (last.failure == Failure::PortLost)
            break;
    }
    return false;
}

std::optional<BoardReading> readBoard(Line &transport, std::uint8_t station, Exchange &failed)
{
    BoardReading board;
    board.station = station;
    board.baud = transport.settings().baud;
    // This read alone decides whether there is a board; without it the information request is not
    // sent.
    const auto registers = readRegisters(transport, station, failed);
    if (!registers)
        return std::nullopt;
    board.registers = *registers;
    // Many Modbus boards have no function 38: they refuse it, or never answer it.
    const Exchange info = transport.exchange(modbus::deviceInfoRequest(station));
    const auto text = info.ok() ? config::deviceInfoText(info.answer) : std::nullopt;
    // The order of these cases matters. An intact answer too short for the text is "incomplete",
    // and an exception that gatewayFoundNoBoard recognises counts as silence, not as the board's
    // refusal.
    if (text)
        board.info = *text;
    else if (info.ok())
        board.infoMissing = "incomplete";
    else if (info.failure == Failure::Exception && !gatewayFoundNoBoard(info))
        board.infoMissing =
            "refused: exception " + std::to_string(info.exceptionCode) + ", " + exceptionName(info.exceptionCode);
    else if (info.failure == Failure::Timeout || gatewayFoundNoBoard(info))
        board.infoMissing = "not answered";
    else
        board.infoMissing = "not read: " + failureName(info.failure);
    return board;
}

std::string describeFailure(const Exchange &exchange, const Line &transport)
{
    modbus::Payload payload{};
    // The copy is bounded by both sizes: a shorter request leaves zeros at the payload's end, a
    // longer one is cut. The payload serves only to work out the timeout quoted in the message.
    std::copy_n(exchange.request.begin(), std::min(exchange.request.size(), payload.size()), payload.begin());
    return withDoctorHint(
        exchange, describe(exchange, transport.timeoutFor(payload), transport.throughGateway(), transport.name()));
}

Record boardFields(const BoardReading &board)
{
    // The reason for missing information goes in parentheses, which sets it apart from a text the
    // board gave.
    Record record{
        Field{"baud", std::to_string(board.baud), true, {}, std::nullopt},
        Field{"station", std::to_string(board.station), true, {}, std::nullopt},
        board.infoMissing.empty() ? Field{"info", board.info, false, {}, std::nullopt}
                                  : Field{"info", "(" + board.infoMissing + ")", false, {}, std::nullopt},
    };
    const Record values = valueFields(board.registers, 0);
    for (const Field &field : values)
        if (field.name == "temperature" || field.name == "humidity")
            record.push_back(field);
    return record;
}

// An empty list gives "[]" in JSON and no output at all in CSV or text.
std::string renderList(const std::vector<Record> &records, Format format)
{
    std::string text;
    switch (format) {
    case Format::Json:
        text = "[";
        for (std::size_t i = 0; i < records.size(); ++i) {
            std::string object = jsonOf(records[i]);
            // The object's own line end has to go so that the comma or the closing bracket follows
            // it directly.
            while (!object.empty() && object.back() == '\n')
                object.pop_back();
            text += (i ? ",\n " : "") + object;
        }
        return text + "]\n";
    case Format::Csv:
        if (records.empty())
            return text;
        // The header comes from the first record alone, so all records need the same fields in the
        // same order.
        text = csvHeaderOf(records.front());
        for (const Record &record : records)
            text += csvRowOf(record);
        return text;
    case Format::Text:
        for (std::size_t i = 0; i < records.size(); ++i)
            text += (i ? "\n" : "") + textOf(records[i]);
        return text;
    }
    return text;
}

std::string LocalClock::now()
{
    constexpr std::int64_t kOffsetRefreshMs = 60000;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // The initial -1 forces a lookup on the first call. After that an offset taken at time t
    // serves until t + 59999 ms, while the time itself is read afresh on every call.
    if (m_offsetTakenAtMs < 0 || ms - m_offsetTakenAtMs >= kOffsetRefreshMs) {
        m_offsetSeconds = QDateTime::currentDateTime().offsetFromUtc();
        m_offsetTakenAtMs = ms;
    }
    // With the offset: a file read in another zone, or across a change of summer time, still says when.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, m_offsetSeconds)
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

std::string localTimestamp()
{
    // A new clock has no offset yet, so each call pays for the zone lookup; a loop that writes
    // many rows should keep a LocalClock.
    return LocalClock().now();
}

InterruptFlag::InterruptFlag()
{
    // Cleared before the handlers go in: the other way round, a signal arriving in between would
    // be wiped out. It also clears a request that an earlier InterruptFlag received.
    g_interrupted = 0;
    m_previousInt = std::signal(SIGINT, onInterrupt);
    m_previousTerm = std::signal(SIGTERM, onInterrupt);
#ifdef SIGHUP
    // A closed terminal or a dropped SSH session ends the command as Ctrl-C does: summary, files closed.
    m_previousHangUp = std::signal(SIGHUP, onInterrupt);
#endif
}

InterruptFlag::~InterruptFlag()
{
    // SIG_ERR means that installing the handler failed and is no handler to put back, so the
    // default action is set instead. Objects that overlap must end in reverse order, or an older
    // handler is restored too soon.
    std::signal(SIGINT, m_previousInt == SIG_ERR ? SIG_DFL : m_previousInt);
    std::signal(SIGTERM, m_previousTerm == SIG_ERR ? SIG_DFL : m_previousTerm);
#ifdef SIGHUP
    std::signal(SIGHUP, m_previousHangUp == SIG_ERR ? SIG_DFL : m_previousHangUp);
#endif
}

bool InterruptFlag::asked() const
{
    // The request stays set until another InterruptFlag is constructed; neither asking nor
    // destruction clears it.
    return g_interrupted != 0;
}

} // namespace ctl
