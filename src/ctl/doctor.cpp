// ht4730ctl doctor: what is wrong with the line, and how to put it right.
//
// In this order: the port itself; a few reads at the settings given (the first one waiting long, so that a
// slow board shows as slow and not as absent); when nothing answers there, a look along the line at every
// rate by the station-250 read (the scan's own); then, where a board answers, a quality run of N reads.
// Everything sent is a read: the doctor never changes a board.
#include "ctl/doctor.h"

#include "config/station_list.h"
#include "ctl/board_reads.h"
#include "ctl/interrupt_flag.h"
#include "ctl/line_scan.h"
#include "ctl/status_line.h"
#include "ctl/values.h"
#include "modbus/board_map.h"
#include "modbus/crc16.h"
#include "modbus/hex_text.h"
#include "modbus/wire_timing.h"
#include "reading/read_request.h"
#include "serial/comm_port.h"
#include "serial/gateway_address.h"
#include "serial/terminal.h"
#include "texts/texts.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <variant>

namespace ctl {

namespace {

// The first read waits this long: a board slower than the master's time-out still shows.
constexpr int kSlowProbeMs = 1500;
// Further reads at the settings given before the line is looked along: one good answer shows the board.
constexpr int kMoreProbes = 4;
// With 50 reads one failure weighs 2 % of the run, and the nearest-rank p99 comes out as the
// slowest answer.
constexpr long long kDefaultSamples = 50;

// The format must take exactly one double, since nothing else is passed to snprintf. Text longer
// than 31 characters is cut there and still ends properly.
std::string number(double value, const char *format = "%.1f")
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string hexOf(const std::vector<std::uint8_t> &bytes)
{
    // The first character of the text is dropped. The empty case is returned as it is, because
    // substr(1) on an empty string throws std::out_of_range.
    const std::string text = modbus::receivedText(bytes);
    return text.empty() ? text : text.substr(1);
}

// Percentile by nearest rank: the smallest value that at least the share p of the values does not
// exceed, so the result is one that was really measured and not an interpolation. The vector comes
// by value because it is sorted here; the caller's order stays.
double percentileOf(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Ranks count from 1. With 50 values p = 0.5 gives rank 25 and so index 24, and p = 0.99 gives
    // ceil(49.5) = 50 and so index 49, the largest. The next line keeps rank 0 (p = 0) from
    // wrapping below zero and holds the index within the vector.
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// An echo shows in two ways: the exchange already named it, or the answer begins with the request
// byte for byte. An empty request is ruled out because std::equal over an empty range is true,
// which would make an echo of every answer.
bool echoes(const Exchange &exchange)
{
    return exchange.failure == Failure::AdapterEcho ||
           (exchange.answer.size() >= exchange.request.size() && !exchange.request.empty() &&
            std::equal(exchange.request.begin(), exchange.request.end(), exchange.answer.begin()));
}

// The bytes of a board whose A and B are swapped come inverted: inverted again, they start as the answer to
// the read would (station, function, byte count), and a whole frame of them passes its CRC.
bool invertedAnswer(const Exchange &exchange)
{
    const auto &a = exchange.answer;
    const auto &r = exchange.request;
    // The header bytes up to the byte count are indexed below, in the answer and in the request,
    // so both must be long enough first.
    if (a.size() <= board::kByteCountAt || r.size() != board::kRequestLength)
        return false;
    // Worked on a copy: the exchange keeps the bytes as they came, and the findings print those. A
    // read of 10 registers expects byte count 20, 14 in hex, which swapped wires deliver as EB;
    // inverting gives 14 back.
    std::vector<std::uint8_t> inverted(a);
    for (auto &b : inverted)
        b = static_cast<std::uint8_t>(~b);
    const bool header = inverted[board::kStationAt] == r[board::kStationAt] &&
                        inverted[board::kFunctionAt] == r[board::kFunctionAt] &&
                        inverted[board::kByteCountAt] == 2 * r[board::kCountLowAt];
    // An answer shorter than the whole frame is judged by its header alone, as its CRC has not
    // come. A longer one is checked over the first frame's length only, so bytes trailing behind
    // it do not spoil the CRC.
    const std::size_t whole = board::readReplyLength(r[board::kCountLowAt]);
    return header && (inverted.size() < whole || modbus::hasValidCrc(std::span(inverted).first(whole)));
}

// A read answer whose station, function and byte count are right and whose CRC is not: what two boards
// answering at once leave on the line, where their answers share the header.
bool rightHeaderWrongCrc(const Exchange &exchange)
{
    // Only a failure already classed as a bad CRC counts, so a short or silent answer is not taken
    // for a collision. The size checks guard the header positions compared here.
    const auto &a = exchange.answer;
    const auto &r = exchange.request;
    return exchange.failure == Failure::BadCrc && a.size() > board::kByteCountAt && r.size() == board::kRequestLength &&
           a[board::kStationAt] == r[board::kStationAt] && a[board::kFunctionAt] == r[board::kFunctionAt] &&
           a[board::kByteCountAt] == 2 * r[board::kCountLowAt];
}

// The station-250 read answered by several boards at once: bytes no CRC passes, which inverted do not start
// as one board's answer would (A and B swapped). Taken so only where the reads of the station drew nothing: no
// board there, and at least two elsewhere that answer the one read every board answers.
bool addressReadCollided(const Exchange &exchange)
{
    // The shortest Modbus RTU reply is an exception: station, function, code and two CRC bytes.
    // Fewer bytes than that are not taken as a collision; the limit also keeps the positions read
    // below inside the answer.
    constexpr std::size_t kExceptionLength = 5;
    const auto &a = exchange.answer;
    if (exchange.ok() || exchange.failure == Failure::Exception || a.size() < kExceptionLength)
        return false;
    // The address read asks for one register, so a single board's reply has function 3 and byte
    // count 2. Over swapped wires these arrive as FC and FD; an answer with both of them is put
    // down to the wires and not to several boards.
    const auto inverted = [&](std::size_t at) { return static_cast<std::uint8_t>(~a[at]); };
    return !(inverted(board::kFunctionAt) == board::kReadHoldingRegisters && inverted(board::kByteCountAt) == 2);
}

std::string nameOf(const BoardReading &board)
{
    std::string info = board.info;
    // Where the text is all spaces or empty, find_last_not_of gives npos, and npos + 1 wraps to 0,
    // so everything is erased and the name falls back to the bare station number.
    info.erase(info.find_last_not_of(' ') + 1);
    if (info.empty())
        return "station " + std::to_string(board.station);
    return "station " + std::to_string(board.station) + " (" + info + ")";
}

// Gives a clause that starts with its own separator, or nothing at all, so a caller can append it
// to a sentence without asking whether boards were found.
std::string alsoOnTheLine(const ScanFindings &found)
{
    std::string boards;
    for (const BoardReading &board : found.boards)
        boards += (boards.empty() ? "" : ", ") + nameOf(board) + " at " + std::to_string(board.baud) + " baud";
    return boards.empty() ? boards : "; also on the line: " + boards;
}

// What a failed open becomes in the findings: its code and the advice. The reason itself is not in
// here; open() takes it from the line and adds it as what was seen.
struct PortProblem {
    FindingCode code;
    std::string todo;
};

// The gateway is asked about first, so the failure kind plays no part there: device advice such as
// plugging in an adapter would mislead about a network address.
PortProblem portProblem(const OpenFailure &failure, bool gateway)
{
    // A gateway that cannot be reached is no adapter and no driver: its address, its network, its server.
    if (gateway)
        return {FindingCode::GatewayUnreachable,
                "check the gateway's address and port, that it is powered and on this network, that its TCP server "
                "(RTU over TCP or Modbus TCP, as the URL says) is on, and that no firewall is in the way"};
    // What the reason says (the group worth joining, the holder, a stale lock) is the serial layer's word.
    switch (failure.kind) {
    case OpenFailure::Kind::NoDevice:
        return {FindingCode::PortMissing, "plug the adapter in, or name its device with --port"};
    case OpenFailure::Kind::PermissionDenied:
        return {FindingCode::PortPermission,
                "get the permission as the reason says: join the group it names, or where it names none, open the "
                "port as the device's owner or give the device to a group of yours"};
    case OpenFailure::Kind::Busy:
        return {FindingCode::PortBusy, "close the program that holds the port, or remove the stale lock file it names"};
    case OpenFailure::Kind::NotSerialDevice:
        return {FindingCode::PortNotSerial, "name the adapter's device with --port, such as /dev/ttyUSB0 or COM3"};
    // None and Other share the general advice after the switch. There is no default label, so a
    // compiler that warns about unhandled enumerators can point here when a new kind is added.
    case OpenFailure::Kind::None:
    case OpenFailure::Kind::Other:
        break;
    }
    return {FindingCode::Port, "check the adapter and its driver"};
}

// One run of the diagnosis. atGivenSettings() fills m_probes and either ends with a finding or
// hands over to lookAlongTheLine(), which reads those same probes again to judge what the scan
// found. Both end in qualityRun() where a board answers. Findings gather in m_findings in the
// order they are made. An object is meant for one run(), since neither probes nor findings are
// emptied.
class Doctor {
public:
    // The session and the interrupt flag are kept by reference and must outlive this object. The
    // station is taken as already checked, and samples must be at least 1 because the quality run
    // divides by it.
    Doctor(Session &session, int baud, std::uint8_t station, long long samples, std::vector<int> stations,
           const InterruptFlag &interrupt)
        : m_session(session), m_baud(baud), m_station(station), m_samples(samples), m_stations(std::move(stations)),
          m_read(readOf(station)), m_interrupt(interrupt), m_status(isTerminal(stderr))
    {
    }

    // The findings, each judged on everything it needs: a Ctrl-C ends the run at the next read, and what it
    // interrupted is left unjudged (stoppedDuring() says what that was).
    std::vector<Finding> run()
    {
        // The look along the line happens only where the given settings drew no answer and no
        // finding that explains it. A failed port, an echo or a finished quality run ends the
        // diagnosis before it.
        if (atGivenSettings())
            lookAlongTheLine();
        // Takes the live line off the terminal before the caller prints the findings.
        m_status.clear();
        return m_findings;
    }

    const std::string &stoppedDuring() const { return m_stoppedDuring; }

private:
    static modbus::Request readOf(int station) { return modbus::fullReadRequest(static_cast<std::uint8_t>(station)); }

    void add(FindingCode code, std::string seen, std::string todo)
    {
        // The order of the calls is the order of the printed records, so a wrong rate or station
        // stands before what the quality run there says.
        m_findings.push_back(Finding{code, std::move(seen), std::move(todo)});
    }

    // True, and what was under way noted, once Ctrl-C was pressed.
    bool stopped(const std::string &during)
    {
        // The flag is polled between exchanges, so a read under way is finished, or times out,
        // before the stop takes effect.
        if (!m_interrupt.asked())
            return false;
        // The first note wins: as the stop passes up through the callers, a later check cannot
        // replace the step that was really interrupted.
        if (m_stoppedDuring.empty())
            m_stoppedDuring = during;
        return true;
    }

    // The live line on a terminal, in the look of the scan's: the rate, the station, the step, the time left.
    void progress(int rate, int station, int done, long long total, const std::string &step, double secondsLeft)
    {
        m_status.showProgress(done, static_cast<int>(total),
                              std::to_string(rate) + " baud, station " + std::to_string(station) + ", " + step,
                              secondsLeft);
    }

    // The line at a rate, with a time-out of its own if given; nothing when the port does not open.
    std::unique_ptr<Line> open(int rate, std::optional<int> timeoutMs, bool reportFailure,
                               std::optional<bool> adapterEcho = std::nullopt)
    {
        // Starts from the invocation's own settings at this rate; the parameters replace only what
        // they are given for. Without a time-out here the line keeps the one it would use anyway.
        LineSettings settings = lineAt(m_session.invocation(), rate);
        settings.retries = 0; // every attempt counts on its own
        if (timeoutMs)
            settings.timeoutMs = timeoutMs;
        if (adapterEcho)
            settings.adapterEcho = *adapterEcho;
        auto line = std::make_unique<Line>(settings);
        std::string reason;
        if (line->open(reason))
            return line;
        // Optional probes pass false here, so that a port failing for them adds no finding of its
        // own. The caller then has only the null pointer to go by.
        if (reportFailure) {
            const PortProblem problem = portProblem(line->openFailure(), namesGateway(settings.port));
            add(problem.code, reason, problem.todo);
        }
        return nullptr;
    }

    // Time the bytes alone need at this rate. Request and answer are added up because they share
    // the bus one after the other; what an exchange takes beyond this is the board's turnaround.
    double wireSeconds(int rate, std::size_t answerLength) const
    {
        return modbus::WireTiming(rate).secondsFor(board::kRequestLength + answerLength);
    }

    // False when the doctor is done: the port failed, or the findings at these settings say it all.
    bool atGivenSettings()
    {
        auto line = open(m_baud, std::nullopt, true);
        if (!line)
            return false;
        // The ordinary time-out for this read is taken from a line opened with the given settings,
        // and later steps measure against it. It must be set before the probes, as the patient
        // wait, the progress line and the judgement of a slow board all use it.
        m_timeoutMs = line->timeoutFor(m_read.payload);
        // Closed before the port is opened again with another time-out, so the doctor does not
        // hold it twice and find itself as the program that keeps it busy.
        line.reset();
        // A time-out longer than the slow probe's is kept. With 300 ms the first read waits 1500
        // ms; with 2000 ms it waits 2000.
        const int patientMs = std::max(m_timeoutMs, kSlowProbeMs);
        constexpr int kProbes = 1 + kMoreProbes;
        const auto showProbe = [&](int done) {
            // The most the remaining probes can take. With a time-out of 300 ms that is 1500 + 4 *
            // 300 = 2700 ms before the first probe, and 4 * 300 = 1200 ms once it is done.
            const int leftMs = done == 0 ? patientMs + kMoreProbes * m_timeoutMs : (kProbes - done) * m_timeoutMs;
            progress(m_baud, m_station, done, kProbes,
                     "probe " + std::to_string(done + 1) + " of " + std::to_string(kProbes), leftMs / 1000.0);
        };
        const std::string probing =
            "the reads of station " + std::to_string(m_station) + " at " + std::to_string(m_baud) + " baud";
        showProbe(0);
        // The patient line lives only within this if and else, so the port is free again before
        // the ordinary line is opened below.
        if (auto patient = open(m_baud, patientMs, true))
            m_probes.push_back(patient->exchange(m_read));
        else
            return false;
        if (stopped(probing))
            return false;
        // A gateway's 0A or 0B says that no board answered, not that one refused.
        const auto answered = [](const Exchange &e) {
            return e.ok() || (e.failure == Failure::Exception && !gatewayFoundNoBoard(e));
        };
        // An answer or an echo in the first probe settles the matter, and no more are sent.
        // Otherwise up to four more follow at the ordinary time-out, until one is answered, so
        // m_probes holds from one to five exchanges.
        if (!answered(m_probes.front()) && !echoes(m_probes.front())) {
            line = open(m_baud, std::nullopt, true);
            if (!line)
                return false;
            for (int i = 0; i < kMoreProbes && !answered(m_probes.back()); ++i) {
                if (stopped(probing))
                    return false;
                showProbe(i + 1);
                m_probes.push_back(line->exchange(m_read));
            }
            // Frees the port for what comes next: the probe with the echo taken, the scan or the
            // quality run each open it themselves.
            line.reset();
            if (stopped(probing))
                return false;
        }
        // All probes must have lost the connection. One that ended in another way shows that the
        // gateway does serve this master, and the later checks judge that case.
        if (namesGateway(QString::fromStdString(m_session.invocation().port)) &&
            std::all_of(m_probes.begin(), m_probes.end(),
                        [](const Exchange &e) { return e.failure == Failure::PortLost; })) {
            add(FindingCode::GatewayClosed,
                "the gateway took the connection and closed it before it answered any of " +
                    std::to_string(m_probes.size()) + " reads of station " + std::to_string(m_station),
                "the gateway turns this master away: another master may hold its only connection (close it), or "
                "its list of allowed clients leaves this host out; check its connection settings (idle time, "
                "number of clients)");
            return false;
        }
        // The reverse of the check after it: here the echo was expected and came back in none of
        // the probes, so the setting and not the line explains the failures.
        if (std::all_of(m_probes.begin(), m_probes.end(),
                        [](const Exchange &e) { return e.failure == Failure::EchoMissing; })) {
            add(FindingCode::Echo,
                "--echo is given, but none of " + std::to_string(m_probes.size()) +
                    " requests came back before the answer",
                "leave --echo out: this adapter does not echo");
            return false;
        }
        if (std::any_of(m_probes.begin(), m_probes.end(), echoes)) {
            const auto count = std::count_if(m_probes.begin(), m_probes.end(), echoes);
            // The text behind the echo is built from the first probe, and the extra probe below
            // may add to it. Both end up in the one finding about the echo.
            std::string behind = behindTheEcho();
            // An extra read with the echo taken off shows whether a board is behind it. It is no
            // condition of the finding: if the port does not open or the read fails, the finding
            // is just shorter.
            if (auto echoing = open(m_baud, std::nullopt, false, true)) {
                progress(m_baud, m_station, 0, 1, "probe with --echo", m_timeoutMs / 1000.0);
                const Exchange taken = echoing->exchange(m_read);
                if (taken.ok())
                    behind += "; with --echo the board at station " + std::to_string(m_station) + " answers";
            }
            add(FindingCode::Echo,
                std::to_string(count) + " of " + std::to_string(m_probes.size()) +
                    " requests came back before the answer: " + hexOf(m_probes.front().request) + behind,
                "switch the adapter's local echo off (its RS-485 echo or duplex setting), or let ht4730ctl take "
                "the echo with --echo");
            return false;
        }
        // No probe was answered, and neither the echo nor a closing gateway explains it, so the
        // caller goes on to the scan. The probes stay in m_probes for it.
        if (std::none_of(m_probes.begin(), m_probes.end(), answered))
            return true;
        const Exchange &first = m_probes.front();
        // Only the first probe waited long enough to show this. With a time-out of 300 ms an
        // answer after 700 ms is good here, yet the master would have given up on it. Where the
        // first probe failed and a later one was answered, the board counts as not slow.
        const bool slow = first.ok() && first.seconds * 1000.0 > m_timeoutMs;
        qualityRun(m_baud, m_station, slow);
        return false;
    }

    // The bytes that followed the echo of the first probe: the board's answer starting, when it is there.
    std::string behindTheEcho() const
    {
        const Exchange &first = m_probes.front();
        // Nothing came after the echo, or less than the echo itself; the iterators below would
        // otherwise pass the end of the answer.
        if (first.answer.size() <= first.request.size())
            return {};
        const std::vector<std::uint8_t> rest(first.answer.begin() + static_cast<long>(first.request.size()),
                                             first.answer.end());
        // At most three bytes are shown, which in a read answer are station, function and byte
        // count: enough to recognise a board's answer.
        return ", then " +
               hexOf(std::vector<std::uint8_t>(rest.begin(),
                                               rest.begin() + std::min<long>(3, static_cast<long>(rest.size())))) +
               " ...";
    }

    void lookAlongTheLine()
    {
        // The given rate goes first and is left out of the rest, so it is in the list once, even
        // where it is none of the scan's own rates.
        std::vector<int> rates{m_baud};
        for (int rate : kScanRates)
            if (rate != m_baud)
                rates.push_back(rate);
        // With --stations the whole list is asked at the rates; without it only the station given
        // is, beside the station-250 read.
        const bool sweep = !m_stations.empty();
        ScanFindings found;
        m_status.clear(); // the look draws its own line
        if (!scanLine(m_session, rates, sweep ? m_stations : std::vector<int>{m_station}, sweep, false, m_interrupt,
                      found))
            return;
        // A look cut short would call absent what it never asked: nothing is judged from it.
        if (stopped("the look along the line at every rate"))
            return;

        // Bytes that may have come from the board's side of the line. An exception by which a
        // gateway reports no board is the gateway's own frame, so it must not count as signs of
        // life on the bus.
        std::size_t bytes = 0;
        for (const Exchange &probe : m_probes)
            if (!gatewayFoundNoBoard(probe))
                bytes += probe.answer.size();
        const auto gatewaySaid = std::count_if(m_probes.begin(), m_probes.end(), gatewayFoundNoBoard);
        const auto inverted = std::count_if(m_probes.begin(), m_probes.end(), invertedAnswer);
        const auto collided = std::count_if(m_probes.begin(), m_probes.end(), rightHeaderWrongCrc);
        const std::string probes = std::to_string(m_probes.size()) + " reads of station " + std::to_string(m_station) +
                                   " at " + std::to_string(m_baud) + " baud";

        // A board whose answer to the address read passed is there, at that rate and station, even where its
        // reads were lost on the way: the quality run there says how the line is.
        std::vector<BoardReading> boards = found.boards;
        // Address answers stand in only where the scan read no board in full. Such an entry has
        // just station and rate, so nameOf() gives it no model text.
        if (boards.empty())
            for (const auto &[rate, station] : found.addressAnswers)
                boards.push_back(BoardReading{station, rate, {}, {}, {}});
        // Where the given station itself collides, a board found elsewhere does not explain the
        // silence. The wrong-rate and wrong-station findings and the quality run are skipped then,
        // and the collision is reported further down.
        const bool collidesHere =
            collided > 0 || std::find(found.collisions.begin(), found.collisions.end(),
                                      std::pair{m_baud, int(m_station)}) != found.collisions.end();
        if (!boards.empty() && !collidesHere) {
            // The board with the station asked for is preferred, whatever its rate; failing that,
            // the first one found.
            auto board = std::find_if(boards.begin(), boards.end(),
                                      [&](const BoardReading &b) { return b.station == m_station; });
            if (board == boards.end())
                board = boards.begin();
            const std::string who = nameOf(*board);
            const std::string reach =
                "--baud " + std::to_string(board->baud) + " --station " + std::to_string(board->station);
            // Rate and station are judged apart, and both findings can be made. Asked for station
            // 1 at 9600 baud with a board found as station 5 at 19200, the run reports a wrong
            // rate and then a wrong station; the same board as station 1 gives only the wrong
            // rate.
            if (board->baud != m_baud)
                add(FindingCode::WrongRate,
                    "no answer to " + probes + "; the board at " + who + " answers at " + std::to_string(board->baud) +
                        " baud",
                    "reach it with " + reach + ", or give it " + std::to_string(m_baud) + " baud: ht4730ctl " + reach +
                        " set baud " + std::to_string(m_baud));
            if (board->station != m_station)
                add(FindingCode::WrongStation,
                    "no answer to " + probes + "; the board at " + std::to_string(board->baud) + " baud answers as " +
                        who,
                    "reach it with " + reach + ", or give it station " + std::to_string(m_station) + ": ht4730ctl " +
                        reach + " address set " + std::to_string(m_station));
            // False means the run was interrupted, so nothing more is judged. True goes on to the
            // checks below, which can still add a finding about the first probes or about
            // collisions elsewhere on the line.
            if (!qualityRun(board->baud, static_cast<std::uint8_t>(board->station), false))
                return;
        }
        if (inverted > 0) {
            add(FindingCode::Garbage,
                std::to_string(bytes) + " bytes in answer to " + probes +
                    ", never a valid frame; inverted, they start as the board's answer would",
                "A and B are swapped: exchange the two wires at the adapter or at the board");
            return;
        }
        // Either sign is enough: wrong CRCs behind the right header in the probes, or collisions
        // the scan met at other stations or rates.
        if (collided > 0 || !found.collisions.empty()) {
            std::string where;
            for (auto [rate, station] : found.collisions)
                where += (where.empty() ? "" : ", ") + std::string("station ") + std::to_string(station) + " at " +
                         std::to_string(rate) + " baud";
            // No collision in the scan's list means the probes alone showed it, so the place is
            // the one the user gave.
            if (where.empty())
                where = "station " + std::to_string(m_station) + " at " + std::to_string(m_baud) + " baud";
            // The command in the advice needs one rate and one station: the scan's first
            // collision, or the given settings where the scan had none. The sentence before it
            // still lists all of the scan's places.
            const auto [rate, station] =
                found.collisions.empty() ? std::pair{m_baud, int(m_station)} : found.collisions.front();
            // What was seen: the reads of the station given, or the sweep's answers elsewhere.
            const std::string seenHere = collided > 0
                                             ? std::to_string(collided) + " of " + std::to_string(m_probes.size()) +
                                                   " answers had the right station, function and length and a wrong CRC"
                                             : "the sweep's answers there came garbled, never one board's whole frame";
            add(FindingCode::Collision,
                "two or more boards answer at " + where + ": " + seenHere + alsoOnTheLine(found),
                "leave one of them on the line (unplug the others) and give it a free address: ht4730ctl --baud " +
                    std::to_string(rate) + " --station " + std::to_string(station) +
                    " address set NEW; then the next one");
            return;
        }
        // A board was found and its quality run is done. The checks below explain a line on which
        // none could be named, and would contradict the findings already made.
        if (!boards.empty())
            return;
        // Every board answers the address read at once: where its answer has the right function and length and
        // a wrong CRC, several boards answered together, at stations nobody asked for yet.
        const auto clash = std::find_if(found.garbledAddressReads.begin(), found.garbledAddressReads.end(),
                                        [](const auto &read) { return addressReadCollided(read.second); });
        // The reads of the given station must have drawn nothing. Bytes there would mean something
        // answers or disturbs at that station, which the garbage check further down covers.
        if (clash != found.garbledAddressReads.end() && bytes == 0) {
            const std::string rate = std::to_string(clash->first);
            add(FindingCode::Collision,
                "the station-250 read at " + rate + " baud, which every board answers, came back as " +
                    std::to_string(clash->second.answer.size()) + " bytes that no CRC passes (" +
                    hexOf(clash->second.answer) + "): two or more boards answer at once, and none at station " +
                    std::to_string(m_station),
                "find them with ht4730ctl --baud " + rate +
                    " scan (it asks each station in turn); then leave one on the line at a time and give each a "
                    "free address: ht4730ctl --baud " +
                    rate + " --station S address set NEW");
            return;
        }
        if (bytes == 0 && !found.garbledAddressReads.empty()) {
            // Only the read every board answers drew bytes: what they were says what is wrong.
            const auto &[rate, read] = found.garbledAddressReads.front();
            const std::string drew = "no answer to " + probes + "; the station-250 read at " + std::to_string(rate) +
                                     " baud drew " + std::to_string(read.answer.size()) +
                                     " bytes that no CRC passes (" + hexOf(read.answer) + ")";
            if (addressReadCollided(read))
                add(FindingCode::Garbage, drew + ", and no valid frame came at any rate",
                    "check that A and B are not swapped, that the line runs 8 data bits, no parity, 1 stop bit, and "
                    "that the ground is connected");
            else
                add(FindingCode::Garbage, drew + "; inverted, they start as a board's answer would",
                    "A and B are swapped: exchange the two wires at the adapter or at the board");
            return;
        }
        // Traffic seen by the scan is enough even where the probes themselves drew no byte; a line
        // that carries something is not reported as silent.
        if (bytes > 0 || found.traffic) {
            add(FindingCode::Garbage,
                std::to_string(bytes) + " bytes in answer to " + probes + ", and never a valid frame at any rate (" +
                    std::to_string(m_probes.size()) + " probes here)",
                "check that A and B are not swapped, that the line runs 8 data bits, no parity, 1 stop bit, and "
                "that the ground is connected");
            return;
        }
        std::string rates_;
        for (int rate : found.ratesTried)
            rates_ += (rates_.empty() ? "" : ", ") + std::to_string(rate);
        const bool gateway = namesGateway(QString::fromStdString(m_session.invocation().port));
        // The connection was lost during the scan and no probe brought a gateway exception. Had
        // the gateway reported a silent bus even once, it would be serving this master, and the
        // next check would tell of the bus instead.
        if (gateway && found.portLost && gatewaySaid == 0) {
            add(FindingCode::GatewayClosed,
                "the gateway closed the connection before it answered the station-250 read, and answered none of " +
                    probes,
                "the gateway turns this master away: another master may hold its only connection (close it), or "
                "its list of allowed clients leaves this host out; check its connection settings");
            return;
        }
        // The text of the probes begins with their count, so 3 such exceptions among 5 probes read
        // as "3 of 5 reads of station ...". The code shown is that of the first one; find_if
        // cannot miss here, as the count is above zero.
        if (gatewaySaid > 0) {
            const Exchange &said = *std::find_if(m_probes.begin(), m_probes.end(), gatewayFoundNoBoard);
            add(FindingCode::Silent,
                "the gateway answered " + std::to_string(gatewaySaid) + " of " + probes + " with exception " +
                    std::to_string(said.exceptionCode) + " (" + exceptionName(said.exceptionCode) +
                    "): no board answered on its bus, nor to the station-250 read through it",
                "check the board's power, its A and B wires to the gateway, the gateway's serial settings (rate, "
                "parity) and the board's address switch");
            return;
        }
        // Kept apart from the serial case because the rates tried say nothing here: the gateway
        // sets the rate on its own bus.
        if (gateway) {
            add(FindingCode::Silent,
                "no answer to " + probes +
                    " through the gateway, nor to the station-250 read (the rate is the "
                    "gateway's own)",
                "check the board's power, its A and B wires to the gateway, the gateway's serial settings (rate, "
                "parity, its time for an answer) and the board's address switch");
            return;
        }
        // The last case left: a serial port that opened, no byte in the probes, and neither a
        // board, a collision nor traffic in the scan.
        add(FindingCode::Silent,
            "not one byte in answer to " + probes + ", nor to the station-250 read at " + rates_ + " baud",
            "check the board's power, the A and B wires, the adapter's direction control (its RTS or automatic "
            "send switch) and the board's address switch");
    }

    // False when it was stopped before its findings could be judged.
    bool qualityRun(int rate, std::uint8_t station, bool slow)
    {
        const modbus::Request read = readOf(station);
        // A slow board gets the patient time-out again; with the ordinary one its reads would
        // count as lost, and there would be no turnaround to suggest a time-out from.
        const int timeoutMs = slow ? std::max(m_timeoutMs, kSlowProbeMs) : m_timeoutMs;
        auto line = open(rate, slow ? std::optional(timeoutMs) : m_session.invocation().timeoutMs, true);
        // The failed open has already added its finding. True is returned because the run was not
        // interrupted.
        if (!line)
            return true;
        const int lineTimeoutMs = line->timeoutFor(read.payload);
        long ok = 0, crc = 0, cut = 0, lost = 0, other = 0;
        long gatewayLost = 0; // answers the gateway said never came from its line (0A, 0B)
        std::vector<std::pair<std::string, std::uint8_t>> refused; // what, code
        std::vector<double> turnarounds;
        // Bytes on the wire for a read of the whole register table, the same for each sample. It
        // is taken off each measured time and later printed beside the average.
        const double wire = wireSeconds(rate, board::readReplyLength(board::kRegisters.size()));
        QElapsedTimer clock;
        clock.start();
        for (long long i = 0; i < m_samples; ++i) {
            if (stopped("the quality run of station " + std::to_string(station) + " at " + std::to_string(rate) +
                        " baud, after " + std::to_string(i) + " of " + std::to_string(m_samples) + " reads"))
                return false;
            // Until a read has come back, the time left is the most the reads can take.
            const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            // The average so far times the reads left: 10 of 50 reads in 2 s make 0.2 s each and 8
            // s to go. Before the first read there is no average, and i = 0 would divide by zero.
            const double eachSoFar = i > 0 ? elapsed / static_cast<double>(i) : lineTimeoutMs / 1000.0;
            progress(rate, station, static_cast<int>(i), m_samples,
                     "read " + std::to_string(i + 1) + " of " + std::to_string(m_samples),
                     eachSoFar * static_cast<double>(m_samples - i));
            const Exchange e = line->exchange(read);
            switch (e.failure) {
            case Failure::None:
                ++ok;
                // The calculated wire time can come out above the measured one; the turnaround is
                // held at zero so that no negative value enters the percentiles.
                turnarounds.push_back(std::max(0.0, e.seconds - wire));
                break;
            case Failure::BadCrc:
                ++crc;
                break;
            case Failure::ShortAnswer:
                ++cut;
                break;
            case Failure::Timeout:
                // A time-out with no byte at all is a lost answer; one after some bytes is an
                // answer cut on the way, counted with the short ones.
                ++(e.answer.empty() ? lost : cut);
                break;
            case Failure::Exception:
                if (gatewayFoundNoBoard(e))
                    ++gatewayLost;
                else
                    refused.emplace_back("read 0..9", e.exceptionCode);
                break;
            case Failure::PortLost:
                if (line->throughGateway())
                    add(FindingCode::GatewayClosed,
                        "the gateway closed the connection during the quality run after " + std::to_string(i) +
                            " reads, and took no new one",
                        "check the gateway's connection settings (idle time, number of clients) and its network");
                else
                    add(FindingCode::Port, "the serial device went away during the quality run",
                        "check the adapter's cable");
                // The counts so far are dropped: a lost connection or device is the finding, and
                // the failures before it would be blamed on the bus. True, as this was no Ctrl-C.
                return true;
            // Takes the failures without a case of their own, among them an echo or a missing one.
            // They count as bad reads and are reported as not the answer.
            default:
                ++other;
                break;
            }
        }
        // Taken before the device information is asked for, so that exchange does not count into
        // the average per read.
        const double perRead = static_cast<double>(clock.nsecsElapsed()) / 1e9 / static_cast<double>(m_samples);
        progress(rate, station, static_cast<int>(m_samples), m_samples, "device info", lineTimeoutMs / 1000.0);
        const Exchange info = line->exchange(modbus::deviceInfoRequest(station));
        // Many boards have no device information: with the reads answering, its refusal or its silence is worth
        // a note, not a fault. A board that refuses its reads as well is in a fault state, and says so.
        const bool infoRefused = info.failure == Failure::Exception && !gatewayFoundNoBoard(info);
        // The refused information joins the list only after refused reads, so it cannot make an
        // exception finding by itself.
        if (infoRefused && !refused.empty())
            refused.emplace_back("info", info.exceptionCode);
        // The note is used in the healthy finding alone; where something else is found, it is not
        // shown. Silence is explained by the firmware only if reads were answered and, through a
        // gateway, none was reported lost, since otherwise the line could be the reason.
        std::string infoNote;
        if (infoRefused && refused.empty())
            infoNote = "; note: the board refuses the device information (function 38) with exception " +
                       std::to_string(info.exceptionCode) + " (" + exceptionName(info.exceptionCode) +
                       "), as a firmware without it does";
        else if (ok > 0 && (info.failure == Failure::Timeout || (gatewayFoundNoBoard(info) && gatewayLost == 0)))
            infoNote = "; note: the board does not answer the device information (function 38), as a firmware "
                       "without it does";

        const std::string at = "station " + std::to_string(station) + " at " + std::to_string(rate) + " baud";
        const std::string turnaround = "turnaround p50 " + number(percentileOf(turnarounds, 0.5) * 1000.0) +
                                       " ms, p99 " + number(percentileOf(turnarounds, 0.99) * 1000.0) + " ms";
        const auto samples = std::to_string(m_samples);
        if (slow && !turnarounds.empty()) {
            const double p99 = percentileOf(turnarounds, 0.99);
            // Half as much again as the p99 turnaround, plus the wire time, rounded up to full 100
            // ms. A p99 of 0.30 s and 0.03 s on the wire make 0.48 s; times 10 that is 4.8,
            // rounded up 5, so 500 ms.
            const int suggested = static_cast<int>(std::ceil((p99 * 1.5 + wire) * 10.0)) * 100;
            add(FindingCode::Slow,
                "answers of " + at + " start after the " + std::to_string(m_timeoutMs) +
                    " ms the master waits: " + turnaround,
                "let it take longer: --timeout " + std::to_string(suggested));
        }
        // Refused reads are left out: an exception is a sound frame, so it says something about
        // the board and nothing against the line.
        const long bad = crc + cut + lost + other + gatewayLost;
        if (bad > 0)
            add(FindingCode::Noise,
                number(100.0 * static_cast<double>(bad) / static_cast<double>(m_samples), "%.0f") + " % of " + samples +
                    " answers of " + at + " failed: " + std::to_string(crc) + " bad CRC, " + std::to_string(cut) +
                    " cut, " + std::to_string(lost) + " lost" +
                    (gatewayLost ? ", " + std::to_string(gatewayLost) +
                                       " reported lost by the gateway (exception 0A or 0B: no answer on its line)"
                                 : "") +
                    (other ? ", " + std::to_string(other) + " not the answer" : ""),
                "terminate the bus (120 ohm at both ends), add bias resistors, check the cable and its screen, or "
                "run a lower rate");
        if (!refused.empty()) {
            std::string what;
            for (const auto &[request, code] : refused)
                if (what.find(request) == std::string::npos)
                    what += (what.empty() ? "" : "; ") + request + ": exception " + std::to_string(code) + " (" +
                            exceptionName(code) + ")";
            add(FindingCode::Exceptions, "the board at " + at + " refuses " + what,
                "the board does not take these requests: check its model and firmware against the register map");
        }
        // Healthy needs a run without any finding so far, at the rate and station the user gave. A
        // board found elsewhere has already brought a wrong-rate or wrong-station finding, so a
        // good quality run there adds nothing.
        if (m_findings.empty() && rate == m_baud && station == m_station)
            add(FindingCode::Ok,
                "the line is healthy at " + at + ": " + samples + " reads, errors 0, " + turnaround + ", " +
                    number(perRead * 1000.0) + " ms a read against " + number(wire * 1000.0) + " ms on the wire" +
                    infoNote +
                    (line->reconnections() > 0
                         ? "; note: the gateway closed the connection after answering, " +
                               std::to_string(line->reconnections()) + " times, and was connected to again each time"
                         : std::string()),
                "nothing");
        return true;
    }

    Session &m_session;
    int m_baud;
    std::uint8_t m_station;
    long long m_samples;
    std::vector<int> m_stations;
    modbus::Request m_read;
    // Zero until atGivenSettings() has asked the line; the steps that use it come after that.
    int m_timeoutMs = 0;
    // The exchanges at the given settings, the patient one first. Later code calls front() on
    // them, so at least one must be in before any judging.
    std::vector<Exchange> m_probes;
    std::vector<Finding> m_findings;
    const InterruptFlag &m_interrupt;
    StatusLine m_status;
    std::string m_stoppedDuring;
};

} // namespace

// All arguments are checked before the Doctor is built, so a wrong one ends in a message with
// nothing sent. The findings then become one record each, and the exit code sums them up.
int commandDoctor(Session &session, const CommandOptions &options)
{
    if (!options.positional.empty())
        return Session::usage("doctor takes only --stations and --samples");
    const Invocation &invocation = session.invocation();
    long long samples = kDefaultSamples;
    if (const auto text = options.value("--samples")) {
        // The lower limit keeps the quality run from dividing by zero, and the upper one fits the
        // int that the progress line casts the count to.
        const auto parsed = wholeArgument(*text, 1, 100000);
        if (!parsed)
            return Session::usage("--samples takes a whole number from 1 to 100000, not '" + *text + "'");
        samples = *parsed;
    }
    std::vector<int> stations;
    if (const auto text = options.value("--stations")) {
        std::string why;
        const auto parsed = config::parseStationList(*text, why);
        if (!parsed)
            return Session::usage("--stations " + *text + ": " + std::string(config::kStationListForm));
        stations = *parsed;
    }
    modbus::Refusal refusal{};
    const auto baud = checkedBaud(invocation.baud, refusal);
    if (!baud)
        return Session::refuse("--baud " + invocation.baud, refusal);
    const auto read = reading::checkFullRead(invocation.station);
    if (const auto *refused = std::get_if<modbus::Refusal>(&read))
        return Session::refuse("--station " + invocation.station, *refused);
    // The station number is read back from the checked request instead of parsing the text a
    // second time, so the doctor uses just what the check accepted.
    const auto station = std::get<modbus::Request>(read).payload[board::kStationAt];
    if (station == 0)
        return Session::usage("--station 0 is the broadcast, which no board answers: name the board's station");

    // Declared before the Doctor, which keeps a reference to it, and so destroyed after it.
    const InterruptFlag interrupt;
    Doctor doctor(session, *baud, station, samples, stations, interrupt);
    const std::vector<Finding> findings = doctor.run();
    std::string codes;
    for (const Finding &finding : findings)
        codes += (codes.empty() ? "" : ", ") + std::string(findingName(finding.code));
    // Stopped with nothing judged: no empty list is printed, only the message. With findings in
    // hand the same stop is handled after they are printed.
    if (!doctor.stoppedDuring().empty() && findings.empty()) {
        Session::error("doctor stopped during " + doctor.stoppedDuring() + ": nothing found before the stop");
        return kExitInterrupted;
    }
    std::vector<Record> records;
    records.reserve(findings.size());
    for (const Finding &finding : findings)
        records.push_back({Field{"finding", std::string(findingName(finding.code)), false, {}, std::nullopt},
                           Field{"seen", finding.seen, false, {}, std::nullopt},
                           Field{"do", finding.todo, false, {}, std::nullopt}});
    session.print(renderList(records, invocation.format));
    // What was judged before a stop is printed as found; the exit status tells a script the run was not whole.
    if (!doctor.stoppedDuring().empty()) {
        Session::error("doctor stopped during " + doctor.stoppedDuring() + "; found before the stop: " + codes);
        return kExitInterrupted;
    }
    // Exactly one finding, and that one Ok, gives the good exit code. Any other result is reported
    // to the caller as a board error, a slow board or a wrong rate included.
    const bool healthy = findings.size() == 1 && findings.front().code == FindingCode::Ok;
    return healthy ? kExitOk : kExitBoard;
}

} // namespace ctl
