/*
 * Listens on a serial line without sending and shows each exchange between a master and its
 * stations as a text or JSON line. Bytes from the port go to the frame splitter, whole frames to
 * the exchange pairer, and finished exchanges to the tally and to stdout. The port's signal, a
 * one-shot deadline timer and a polled interrupt flag drive this from one event loop. Frame
 * timing, pairing and printed times share the steady clock's seconds. The loop ends by count,
 * interrupt or loss of the port, and the tally's summary per station follows.
 */
#include "ctl/monitor.h"

#include "config/device_info.h"
#include "ctl/interrupt_flag.h"
#include "ctl/local_time.h"
#include "ctl/values.h"
#include "modbus/board_map.h"
#include "modbus/hex_text.h"
#include "reading/register_decoding.h"
#include "serial/comm_port.h"
#include "serial/gateway_address.h"
#include "serial/routed_comm_port.h"
#include "serial/terminal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

namespace ctl {

namespace {

// The usage text in commandMonitor spells out the same rates, so a change here needs one there.
constexpr long long kMonitorRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// An exchange stays open this long after its last frame for a second answer; a master waits no longer.
constexpr double kAnswerWindowSeconds = 1.0;
// The most bytes the system is asked to gather before it wakes the monitor.
constexpr std::size_t kMostBytesAWake = 255;

// Seconds from an arbitrary start, good only for differences and deadlines. Unlike the wall clock
// it does not jump when the system time is set, which would fake or hide a silence on the line.
double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string hexOf(const std::vector<std::uint8_t> &bytes)
{
    // The first character of receivedText is dropped; the empty case is tested because substr(1)
    // throws on an empty string.
    const std::string text = modbus::receivedText(bytes);
    return text.empty() ? text : text.substr(1);
}

// Joins two bytes, high byte first: 0x12 then 0x34 gives 0x1234. Nothing is checked here, so the
// caller must know that at + 1 is inside the frame.
unsigned wordAt(const std::vector<std::uint8_t> &bytes, std::size_t at)
{
    return static_cast<unsigned>(bytes[at] << 8 | bytes[at + 1]);
}

bool isAddressRead(const std::vector<std::uint8_t> &request)
{
    // Only the payload's own bytes are compared, so whatever follows them in the request plays no
    // part. The length test runs first, so that the comparison does not run past the end of a
    // short frame.
    const auto payload = modbus::addressReadRequest().payload;
    return request.size() == board::kRequestLength && std::equal(payload.begin(), payload.end(), request.begin());
}

std::string registerName(unsigned reg)
{
    // Four digits at least, padded with zeros: register 10 becomes 0x000A.
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", reg);
    return text;
}

// The name and value text of a register the board knows, else its number and raw value.
std::string namedRegisterValue(unsigned reg, std::uint16_t raw)
{
    if (const board::Register *value = board::registerAt(static_cast<long>(reg))) {
        std::string text = std::string(value->name) + " " + reading::registerText(*value, raw);
        if (!value->unit.empty())
            text += " " + std::string(value->unit);
        return text;
    }
    return registerName(reg) + " " + std::to_string(raw);
}

// One decimal place: 0.01234 seconds gives 12.3. The unit is left to the caller, since
// exchangeJson turns this text back into a number.
std::string millisecondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds * 1000.0);
    return text;
}

std::string percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return "-";
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return millisecondsText(values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)]) + " ms";
}

} // namespace

namespace {

// The standard functions another master may use on the line, by name: what the monitor frames and pairs but
// does not decode.
std::string functionText(std::uint8_t function)
{
    static const std::map<std::uint8_t, const char *> names = {
        {1, "read coils"},
        {2, "read discrete inputs"},
        {3, "read holding registers"},
        {4, "read input registers"},
        {5, "write single coil"},
        {6, "write single register"},
        {7, "read exception status"},
        {8, "diagnostics"},
        {11, "get comm event counter"},
        {12, "get comm event log"},
        {15, "write multiple coils"},
        {16, "write multiple registers"},
        {17, "report server id"},
        {20, "read file record"},
        {21, "write file record"},
        {22, "mask write register"},
        {23, "read/write multiple registers"},
        {24, "read FIFO queue"},
        {43, "encapsulated interface transport"},
    };
    // A number that is not in the table is still shown, without a name: 99 gives "function 99".
    const auto name = names.find(function);
    return "function " + std::to_string(function) + (name != names.end() ? std::string(" (") + name->second + ")" : "");
}

// Gates the switches in both requestText and answerText: a function given a case there must be
// added here as well, or it is shown by name only.
bool decodedFunction(std::uint8_t function)
{
    return function == board::kReadHoldingRegisters || function == board::kWriteSingleRegister ||
           function == board::kDeviceInformation;
}

} // namespace

std::string requestText(const std::vector<std::uint8_t> &request)
{
    // The function byte is read next, so a frame too short to hold one stops here.
    if (request.size() < 2)
        return "?";
    const std::uint8_t function = request[board::kFunctionAt];
    // A request of another length is named but not decoded, since the fields below are read at
    // fixed places.
    if (request.size() != board::kRequestLength || !decodedFunction(function))
        return functionText(function);
    // Bytes 2 and 3 hold the register; bytes 4 and 5 hold the count of a read or the value of a
    // write.
    const unsigned reg = wordAt(request, 2);
    const unsigned value = wordAt(request, 4);
    switch (function) {
    case board::kReadHoldingRegisters:
        // The address read uses the same function as a register read, so it must be recognised
        // first or it would be shown as a plain range.
        if (isAddressRead(request))
            return "address read";
        // The end is inclusive: start 0 and count 10 give "read 0..9". A count of 0 is shown as 1,
        // since the unsigned sum would otherwise wrap below register 0.
        return "read " + std::to_string(reg) + ".." + std::to_string(reg + std::max(value, 1u) - 1);
    case board::kWriteSingleRegister:
        // Only the low byte is shown as the address: 0x0105 gives 5.
        if (reg == board::kAddressRegister)
            return "address set " + std::to_string(value & 0xFFu);
        // A parameter is written at one register number but named under another. The row found by
        // its write register is looked up again as row + kFirstParameterGridRow, so the text
        // carries the parameter's name and unit.
        for (int row = 0; row < board::kParameterRows; ++row)
            if (reg == board::parameterRegister(row))
                return "write " + namedRegisterValue(static_cast<unsigned>(row + board::kFirstParameterGridRow),
                                                     static_cast<std::uint16_t>(value))
                                      .substr(0, std::string::npos);
        return "write " + registerName(reg) + " " + std::to_string(value);
    case board::kDeviceInformation:
        return "info";
    default:
        return "function " + std::to_string(function);
    }
}

// An answer has meaning only beside its request, so the cases that rule out decoding come first:
// no answer, a bad CRC or no request, an exception, a verdict other than intact. What cannot be
// decoded is given as hex, so the bytes are not lost. Fixed places in the answer are read only
// after the verdict is Intact.
std::string answerText(const modbus::BusExchange &exchange)
{
    if (!exchange.answer)
        return "-";
    const std::vector<std::uint8_t> &answer = exchange.answer->bytes;
    if (exchange.badCrc || !exchange.request)
        return hexOf(answer);
    const std::vector<std::uint8_t> &request = exchange.request->bytes;
    if (exchange.verdict.check == modbus::ReplyCheck::Exception)
        return "exception " + std::to_string(exchange.verdict.exceptionCode) + ": " +
               exceptionName(exchange.verdict.exceptionCode);
    if (exchange.verdict.check != modbus::ReplyCheck::Intact)
        return hexOf(answer);
    // An intact answer to a function the board does not have: framed and paired, its content not read.
    if (request.size() != board::kRequestLength || !decodedFunction(request[board::kFunctionAt]))
        return "not decoded: " + hexOf(answer);
    switch (request[board::kFunctionAt]) {
    case board::kReadHoldingRegisters: {
        if (isAddressRead(request))
            return "station " + std::to_string(answer[board::kStationAt]);
        // The answer carries values without register numbers, so these are counted up from the
        // request's start: with first = 3, the value at k = 2 belongs to register 5.
        const unsigned first = wordAt(request, 2);
        std::string text;
        const std::vector<std::uint16_t> registers = reading::registersOf(answer);
        for (std::size_t k = 0; k < registers.size(); ++k) {
            if (!text.empty())
                text += ", ";
            text += namedRegisterValue(first + static_cast<unsigned>(k), registers[k]);
        }
        return text;
    }
    case board::kWriteSingleRegister:
        if (wordAt(request, 2) == board::kAddressRegister)
            return "address " + std::to_string(answer[board::kChangedAddressAt]);
        return "echo";
    case board::kDeviceInformation:
        // Device information that cannot be read as such falls back to hex.
        return config::deviceInfoText(answer).value_or(hexOf(answer));
    default:
        return hexOf(answer);
    }
}

// Several flags can stand on one exchange. Text and JSON both take them from here, in this order,
// and the list is empty when nothing was wrong.
std::vector<std::string> exchangeFlags(const modbus::BusExchange &exchange)
{
    std::vector<std::string> flags;
    if (exchange.badCrc)
        flags.emplace_back("bad-crc");
    if (exchange.noRequest)
        flags.emplace_back("no-request");
    if (exchange.noAnswer)
        flags.emplace_back("no-answer");
    if (exchange.twoAnswers)
        flags.emplace_back("two-answers");
    return flags;
}

// An exchange without a station counts in the totals and as unplaced, but in no station's figures.
// The station counts plus the unplaced therefore add up to the total.
void MonitorTally::add(const modbus::BusExchange &exchange)
{
    ++m_exchanges;
    const bool failed = exchange.failed();
    if (failed)
        ++m_errors;
    const auto station = exchange.station();
    if (!station) {
        ++m_unplaced;
        return;
    }
    Station &tally = m_stations[*station];
    ++tally.exchanges;
    if (failed)
        ++tally.errors;
    // The turnaround of an exchange with a bad CRC stays out of the percentiles, though textLine
    // still prints it. The values are all kept, because a percentile needs the whole set.
    if (const auto turnaround = exchange.turnaround(); turnaround && !exchange.badCrc)
        tally.turnarounds.push_back(*turnaround);
}

std::vector<std::string> MonitorTally::summary() const
{
    std::vector<std::string> lines;
    // A station that had no usable turnaround shows "-" for both percentiles.
    for (const auto &[station, tally] : m_stations)
        lines.push_back("station " + std::to_string(station) + ": exchanges " + std::to_string(tally.exchanges) +
                        ", errors " + std::to_string(tally.errors) + ", turnaround p50 " +
                        percentile(tally.turnarounds, 0.50) + " p99 " + percentile(tally.turnarounds, 0.99));
    if (m_unplaced > 0)
        lines.push_back("no station (noise, broken frames): " + std::to_string(m_unplaced));
    if (lines.empty())
        lines.emplace_back("nothing on the line");
    return lines;
}

namespace {

// The local time of a moment of the steady clock, to the millisecond, with the offset from UTC as the log
// writes it: a monitor's lines set beside a log's rows must say the same moments.
class ExchangeClock {
public:
    // Ties one steady moment to one wall-clock moment. Later times are worked out from this pair,
    // so a wall clock set during the run does not disturb the spacing of the lines.
    ExchangeClock() : m_steadyAtStart(steadySeconds()), m_wallAtStartMs(QDateTime::currentMSecsSinceEpoch()) {}

    std::string text(double steady)
    {
        // With a steady start of 100.0, an exchange at 101.25 is placed 1250 ms after the wall
        // time taken at the start.
        return m_clock.at(m_wallAtStartMs + static_cast<qint64>(std::llround((steady - m_steadyAtStart) * 1000.0)));
    }

private:
    double m_steadyAtStart;
    qint64 m_wallAtStartMs;
    LocalClock m_clock;
};

// A part that did not come is shown as "-", while a missing turnaround is left out. An unanswered
// read of ten registers at station 1 ends up as the time, then "1  read 0..9 -> -  [no-answer]".
std::string textLine(const std::string &time, const modbus::BusExchange &exchange)
{
    const auto station = exchange.station();
    std::string line = time + "  " + (station ? std::to_string(*station) : std::string("-")) + "  ";
    line += exchange.request ? requestText(exchange.request->bytes) : std::string("-");
    line += " -> " + answerText(exchange);
    if (const auto turnaround = exchange.turnaround())
        line += "  " + millisecondsText(*turnaround) + " ms";
    const auto flags = exchangeFlags(exchange);
    for (const auto &flag : flags)
        line += "  [" + flag + "]";
    return line + "\n";
}

// One exchange as one JSON line, its keys named as the other commands name theirs; what did not come is null.
std::string exchangeJson(const std::string &time, const modbus::BusExchange &exchange)
{
    const auto text = [](const std::string &value) { return QJsonValue(QString::fromStdString(value)); };
    QJsonObject line;
    line.insert(QStringLiteral("time"), text(time));
    const auto station = exchange.station();
    line.insert(QStringLiteral("station"), station ? QJsonValue(*station) : QJsonValue());
    line.insert(QStringLiteral("request"),
                exchange.request ? text(requestText(exchange.request->bytes)) : QJsonValue());
    line.insert(QStringLiteral("answer"), exchange.answer ? text(answerText(exchange)) : QJsonValue());
    const auto turnaround = exchange.turnaround();
    // Goes through the text form so that JSON carries the same rounding as the text line: 0.01234
    // seconds becomes the number 12.3.
    line.insert(QStringLiteral("turnaround-ms"),
                turnaround ? QJsonValue(QString::fromStdString(millisecondsText(*turnaround)).toDouble())
                           : QJsonValue());
    QJsonArray flags;
    for (const auto &flag : exchangeFlags(exchange))
        flags.append(text(flag));
    // An exchange without flags gets an empty array here, not null.
    line.insert(QStringLiteral("flags"), flags);
    // The raw bytes go along with the decoded text, so a reader can still decode a function that
    // is only named here.
    line.insert(QStringLiteral("request-bytes"),
                exchange.request ? text(hexOf(exchange.request->bytes)) : QJsonValue());
    line.insert(QStringLiteral("answer-bytes"), exchange.answer ? text(hexOf(exchange.answer->bytes)) : QJsonValue());
    return jsonLine(line);
}

} // namespace

// Wrong arguments are turned away before the line is opened. A line that fails to open or goes
// away gives kExitBoard; errors seen in the exchanges themselves do not change kExitOk.
int commandMonitor(Session &session, const CommandOptions &options)
{
    if (!options.positional.empty())
        return Session::usage("monitor takes only --baud and --count");
    const Invocation &invocation = session.invocation();
    if (invocation.format == Format::Csv)
        return Session::usage("monitor writes text or json, not csv");
    const std::string baudText = options.value("--baud").value_or(invocation.baud);
    // The range only bounds the parsing; the list of rates decides. An unreadable number is tested
    // first, because the search dereferences the result.
    const auto baud = wholeArgument(baudText, 1, 1000000);
    if (!baud || std::find(std::begin(kMonitorRates), std::end(kMonitorRates), *baud) == std::end(kMonitorRates))
        return Session::usage("monitor --baud takes 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200, not '" +
                              baudText + "'");
    // Left empty, it means there is no limit.
    std::optional<long long> count;
    if (const auto countText = options.value("--count")) {
        count = wholeArgument(*countText, 1, 1000000000);
        if (!count)
            return Session::usage("--count takes a whole number from 1 to 1000000000, not '" + *countText + "'");
    }

    // The line as every command opens it, at the monitor's rate; nothing is ever sent on it.
    const LineSettings settings = lineAt(invocation, static_cast<int>(*baud));
    // A gateway passes on only the answers to its own client's requests, and most take one client at a time:
    // listening there would turn the real master away and hear nothing of the line.
    if (namesGateway(settings.port) || namesGateway(session::portNamed(settings.port).device))
        return Session::usage("monitor listens to a serial line; " + invocation.port +
                              " is an Ethernet gateway, whose connection would take the master's place: run the "
                              "monitor on an adapter on the RS-485 line itself");
    Line line(settings);
    std::string reason;
    if (!line.open(reason)) {
        Session::error(reason);
        return kExitBoard;
    }
    Session::error("listening on " + line.device().toStdString() + " at " + std::to_string(settings.baud) +
                   " baud, sending nothing; Ctrl-C ends with a summary");
    CommPort &port = line.port();
    port.setInBufferCount(0); // what waited on the line before we listened belongs to no exchange we saw
    // Wake at each byte to begin with; the local threshold below starts at the same 1 and must
    // agree with it.
    port.setRThreshold(1);

    const bool terminal = isTerminal(stdout);
    const bool json = invocation.format == Format::Json;
    // The rate is needed because Modbus RTU tells frames apart by silences measured in character
    // times.
    modbus::FrameSplitter splitter(settings.baud);
    modbus::ExchangePairer pairer(kAnswerWindowSeconds);
    MonitorTally tally;
    ExchangeClock clock;
    bool lost = false;

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // Qt's default coarse timer may be off by some percent, too loose for silences of a few
    // milliseconds.
    deadline.setTimerType(Qt::PreciseTimer);
    QTimer stopCheck;
    // Nothing wakes the loop when the interrupt flag is set, so it is polled; Ctrl-C is noticed
    // within about 50 ms.
    stopCheck.start(50);
    const InterruptFlag interrupt;

    // Flushed at each write, so that a program reading through a pipe gets an exchange as soon as
    // it is printed.
    const auto write = [&](const std::string &text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    // Returns to the start of the row and clears what remains of it, without a newline, so the
    // next output can overwrite the status.
    const auto status = [&] {
        return "\r" + std::to_string(tally.exchanges()) + " exchanges, " + std::to_string(tally.errors()) +
               " with errors\033[K";
    };
    const auto print = [&] {
        for (const auto &exchange : pairer.take()) {
            // Tallied before printing, so the status redrawn under the line and the test against
            // --count already include this exchange.
            tally.add(exchange);
            const std::string time = clock.text(exchange.start());
            const std::string text = json ? exchangeJson(time, exchange) : textLine(time, exchange);
            // On a terminal the status row is wiped, the exchange takes its place and the status
            // is drawn again below it.
            write(terminal ? "\r\033[K" + text + status() : text);
            // Once the count is reached, the rest of this batch is neither tallied nor printed
            // here.
            if (count && tally.exchanges() >= *count) {
                loop.quit();
                return;
            }
        }
    };
    // A frame that starts as the last request did (the master asking again, or the board answering) is
    // taken from the system once it may be whole, not a byte at a time: on a fast line that is most of the
    // monitor's work. Any other start (noise, another master) is taken byte by byte, so that a silence
    // after it is seen.
    std::array<std::uint8_t, 2> lastAsked{};
    // Mirrors what the port was last told. It changes only when the port accepts the new value, so
    // a refused change is tried again on the next pass.
    std::int16_t threshold = 1;
    const auto setThreshold = [&](std::int16_t wanted) {
        if (wanted != threshold && port.setRThreshold(wanted))
            threshold = wanted;
    };
    const auto nextThreshold = [&]() -> std::int16_t {
        const std::vector<std::uint8_t> &bytes = splitter.inProgress();
        if (bytes.size() <= board::kFunctionAt || bytes[board::kStationAt] != lastAsked[0] ||
            bytes[board::kFunctionAt] != lastAsked[1])
            return 1;
        // Looks for the nearest length at which the frame may be whole; 0 means none found yet.
        // With 3 bytes in and announced lengths of 8 and 25, 5 and 22 are missing, and 5 is taken.
        std::size_t missing = 0;
        for (std::size_t length : modbus::announcedLengths(bytes))
            if (length > bytes.size() && (missing == 0 || length - bytes.size() < missing))
                missing = length - bytes.size();
        // With no longer length announced, missing is 0 and becomes 1, so the next byte wakes the
        // monitor.
        return static_cast<std::int16_t>(std::clamp<std::size_t>(missing, 1, kMostBytesAWake));
    };
    // The order matters: frames ended by silence are handed to the pairer before its own idle, so
    // an answer just completed is paired before its window can be closed. Printing, the new
    // threshold and the timer then follow from the state this leaves.
    const auto pass = [&](double now) {
        splitter.idle(now);
        for (const auto &frame : splitter.take()) {
            // Only a frame with a valid CRC that looks like a request sets the expected start, so
            // noise does not make the monitor wait for more bytes.
            if (frame.crcValid() && modbus::looksLikeRequest(frame.bytes))
                lastAsked = {frame.bytes[board::kStationAt], frame.bytes[board::kFunctionAt]};
            pairer.frame(frame);
        }
        pairer.idle(now);
        print();
        setThreshold(nextThreshold());
        // One timer serves both the end of a frame and the end of an answer window, so it is set
        // to the earlier of the two.
        std::optional<double> next = splitter.deadline();
        if (const auto window = pairer.deadline())
            next = next ? std::min(*next, *window) : *window;
        // Rounded up, since a timer that fires early would find the silence not yet complete: 1.2
        // ms becomes 2. A deadline already past gives 0 and fires on the next turn of the loop.
        if (next)
            deadline.start(std::max(0, static_cast<int>(std::ceil((*next - steadySeconds()) * 1000.0))));
        else
            deadline.stop();
    };
    // Also runs from the deadline timer, when there may be nothing to read; the empty input then
    // adds no bytes and pass acts on the time alone.
    const auto take = [&] {
        const double now = steadySeconds();
        const QByteArray bytes = port.input();
        splitter.feed(std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                static_cast<std::size_t>(bytes.size())),
                      now);
        pass(now);
    };
    QObject::connect(&port, &CommPort::OnComm, &loop, [&] {
        // A lost port is not read again; the flag carries the cause past the loop to the exit
        // code.
        if (port.commEvent() == CommPort::PortLost) {
            lost = true;
            loop.quit();
            return;
        }
        if (port.commEvent() != CommPort::Receive)
            return;
        take();
    });
    // Processing events inside the deadline handler can run a take that arms the timer again, and
    // its timeout could then enter the handler a second time. This flag turns such a nested call
    // away.
    bool settling = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        if (settling)
            return;
        // Bytes that came before the timer was handled are taken first: a silence is only one when they
        // have not come.
        settling = true;
        setThreshold(1); // what the system holds back for a frame that did not come whole is handed over
        // Lets a waiting OnComm be delivered now, so its bytes are fed before the take below
        // judges the silence.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        settling = false;
        take();
    });
    QObject::connect(&stopCheck, &QTimer::timeout, &loop, [&] {
        if (interrupt.asked())
            loop.quit();
    });

    if (terminal)
        write(status());
    loop.exec();

    // When the run ended before its count, the unfinished frame is flushed first and then the
    // exchange still waiting for an answer, so the last traffic is shown as well. After a full
    // count this is skipped, as it would add lines beyond the number asked for.
    if (!count || tally.exchanges() < *count) {
        splitter.flush();
        for (const auto &frame : splitter.take())
            pairer.frame(frame);
        pairer.flush();
        print();
    }
    // Clears the status row so that the summary does not run into it.
    if (terminal)
        write("\r\033[K");
    // Given however the loop ended, a lost device included, and before the exit code is chosen.
    for (const std::string &text : tally.summary())
        Session::error(text);
    if (lost) {
        Session::error("the serial device went away");
        return kExitBoard;
    }
    return kExitOk;
}

} // namespace ctl
