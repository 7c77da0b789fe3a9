// ht4730ctl scan: finds the boards on a line whose rate and stations are unknown.
//
// Every board answers the address read at station 250 from its own station, so at each rate one probe
// finds a lone board. Several boards at one rate answer it at once and their answers collide; then, or when
// the stations to look at are given, each station is asked in turn at the rates where anything answered.
#include "ctl/scan.h"

#include "config/device_address.h"
#include "config/parameter_write.h"
#include "ctl/board_reads.h"
#include "ctl/interrupt_flag.h"
#include "ctl/status_line.h"
#include "serial/terminal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <variant>

namespace ctl {

namespace {

// A board answers within milliseconds; the transport's usual margin would make a sweep of every station
// take a minute at any rate.
constexpr int kScanTurnaroundMarginMs = 100;
// Fewer bytes than an exception answer are line noise, not a board: they start no sweep.
constexpr std::size_t kTrafficBytes = 5;
constexpr int kFirstStation = 1;
constexpr int kHighestStation = 250; // the address change gives 1 to 250

using Found = ScanFindings;

// The rates of the list; on a refusal, the rate refused and the window's message.
std::optional<std::vector<int>> parseRates(const std::string &text, std::string &refused, modbus::Refusal &refusal)
{
    std::vector<int> rates;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        const auto rate = checkedBaud(item, refusal);
        if (!rate) {
            refused = item;
            return std::nullopt;
        }
        if (std::find(rates.begin(), rates.end(), *rate) == rates.end())
            rates.push_back(*rate);
    }
    if (rates.empty()) {
        refusal = modbus::Refusal::BaudValue;
        return std::nullopt;
    }
    return rates;
}

std::string rateList(const std::vector<int> &rates)
{
    std::string text;
    for (int rate : rates)
        text += (text.empty() ? "" : ", ") + std::to_string(rate);
    return text;
}

Record collisionFields(int rate, int station)
{
    return {
        Field{"baud", std::to_string(rate), true, {}, std::nullopt},
        Field{"station", std::to_string(station), true, {}, std::nullopt},
        Field{"info", "", false, {}, std::nullopt},
        Field{"temperature", "", false, {}, std::nullopt},
        Field{"humidity", "", false, {}, std::nullopt},
        Field{"status", "collision", false, {}, std::nullopt},
    };
}

// The live line on a terminal: the rate, the station and the time the rest of the plan can take.
class Progress {
public:
    explicit Progress(bool shown) : m_line(shown) {}
    void show(int rate, int station, int done, int total, double secondsLeft)
    {
        if (!m_line.shown())
            return;
        constexpr int kWidth = 24;
        const int filled = total > 0 ? kWidth * done / total : 0;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(kWidth, '.');
        char text[96];
        std::snprintf(text, sizeof text, "[%s] %6d baud, station %3d, %4.0f s left", bar.c_str(), rate, station,
                      std::ceil(secondsLeft));
        m_line.show(text);
    }
    void clear() { m_line.clear(); }

private:
    StatusLine m_line;
};

// The boards as they are found: text blocks and CSV rows at once, so that a long sweep shows what it has and
// a Ctrl-C loses nothing found; JSON is one array, written at the end.
class Report {
public:
    // quiet: nothing printed, for a caller that reports what was found in its own words.
    Report(Session &session, Progress &progress, bool quiet = false)
        : m_session(session), m_progress(progress), m_quiet(quiet)
    {
    }
    void board(const BoardReading &board)
    {
        Record record = boardFields(board);
        // The board pads its information with blanks; a script wants the text, or nothing where there is none.
        if (m_session.invocation().format != Format::Text)
            for (Field &field : record)
                if (field.name == "info")
                    field.value = board.infoMissing.empty() ? trimmedInfo(field.value) : std::string();
        if (!board.infoMissing.empty() && !m_quiet) {
            m_progress.clear();
            Session::error("note: the board at station " + std::to_string(board.station) + ", " +
                           std::to_string(board.baud) +
                           " baud answers its reads; its device information: " + board.infoMissing);
        }
        record.push_back(Field{"status", "ok", false, {}, std::nullopt});
        put(record);
        ++m_boards;
    }
    void collision(int rate, int station)
    {
        m_progress.clear();
        if (m_quiet)
            return;
        Session::error("warning: two or more boards answer at station " + std::to_string(station) + " at " +
                       std::to_string(rate) + " baud: their answers collide; give them different addresses");
        m_collisions.push_back(collisionFields(rate, station));
    }
    // The collisions after the boards, and the JSON array.
    void finish()
    {
        for (const Record &record : m_collisions)
            put(record);
        m_collisions.clear();
        if (m_session.invocation().format == Format::Json && !m_json.empty())
            m_session.print(renderList(m_json, Format::Json));
    }
    int boards() const { return m_boards; }
    bool anything() const { return m_boards > 0 || m_rows > 0; }

private:
    void put(const Record &record)
    {
        ++m_rows;
        m_progress.clear();
        if (m_quiet)
            return;
        switch (m_session.invocation().format) {
        case Format::Json:
            m_json.push_back(record);
            return;
        case Format::Csv:
            m_session.print((m_rows == 1 ? csvHeaderOf(record) : std::string()) + csvRowOf(record));
            return;
        case Format::Text:
            m_session.print((m_rows == 1 ? std::string() : std::string("\n")) + textOf(record));
            return;
        }
    }

    Session &m_session;
    Progress &m_progress;
    bool m_quiet;
    std::vector<Record> m_json;
    std::vector<Record> m_collisions;
    int m_boards = 0;
    int m_rows = 0;
};

class Scanner {
public:
    Scanner(Session &session, std::vector<int> stations, bool stationsGiven, const InterruptFlag &interrupt,
            Progress &progress, Report &report)
        : m_session(session), m_stations(std::move(stations)), m_stationsGiven(stationsGiven), m_interrupt(interrupt),
          m_progress(progress), m_report(report)
    {
    }

    // False when the port cannot be opened (the reason is printed).
    // sweep: ask each station where anything answered; sweepAnyway: whatever answered.
    bool atRate(int rate, bool sweep, bool sweepAnyway, bool &traffic, Found &found)
    {
        LineSettings settings = lineAt(m_session.invocation(), rate);
        settings.retries = 0; // a probe that draws nothing means nothing is there; repeating it only costs
        settings.turnaroundMarginMs = kScanTurnaroundMarginMs;
        Line transport(settings);
        std::string reason;
        if (!transport.open(reason)) {
            Session::error(reason);
            return false;
        }
        m_throughGateway = transport.throughGateway();
        m_progress.show(rate, board::kAddressReadStation, 0, 1, 0);
        const Exchange probe = transport.exchange(modbus::addressReadRequest());
        if (std::find(found.ratesTried.begin(), found.ratesTried.end(), rate) == found.ratesTried.end())
            found.ratesTried.push_back(rate);
        found.portLost = found.portLost || probe.failure == Failure::PortLost;
        bool garbled = false;
        if (probe.ok()) {
            traffic = true;
            Exchange failed;
            const auto station = config::stationFromReply(probe.answer, modbus::addressReadRequest().payload);
            if (station)
                found.addressAnswers.emplace_back(rate, *station);
            const auto board = station ? readBoard(transport, *station, failed) : std::nullopt;
            if (board) {
                found.boards.push_back(*board);
                if (m_stationsGiven && !std::binary_search(m_stations.begin(), m_stations.end(), board->station)) {
                    m_progress.clear();
                    Session::error("the board at station " + std::to_string(board->station) + ", " +
                                   std::to_string(rate) +
                                   " baud answered the address read at station 250, which every board answers; "
                                   "it is listed although it lies outside --stations");
                }
            } else {
                garbled = true;
            }
        } else if (gatewayFoundNoBoard(probe)) {
            // The gateway's word that nothing answered on its bus.
        } else if (probe.answer.size() >= kTrafficBytes || probe.failure == Failure::Exception) {
            traffic = true;
            garbled = true;
            found.garbledAddressReads.emplace_back(rate, probe);
        }
        const std::size_t boardsBefore = found.boards.size() - (probe.ok() && !garbled ? 1 : 0);
        const std::size_t collisionsBefore = found.collisions.size();
        if (!m_interrupt.asked() && (garbled || (sweep && traffic) || sweepAnyway))
            sweepAt(transport, rate, found);
        m_progress.clear();
        for (std::size_t i = std::min(boardsBefore, found.boards.size()); i < found.boards.size(); ++i)
            m_report.board(found.boards[i]);
        for (std::size_t i = collisionsBefore; i < found.collisions.size(); ++i)
            m_report.collision(found.collisions[i].first, found.collisions[i].second);
        return true;
    }

    // Through a gateway the rate is the gateway's: one pass finds every board there is, by its unit id.
    bool throughGateway() const { return m_throughGateway; }

private:
    void sweepAt(Line &transport, int rate, Found &found)
    {
        std::set<int> answered;
        std::set<int> collided;
        const int perProbeMs = transport.timeoutFor(probeFor(1).payload);
        const int total = static_cast<int>(m_stations.size());
        for (int i = 0; i < total && !m_interrupt.asked(); ++i) {
            const int station = m_stations[static_cast<std::size_t>(i)];
            m_progress.show(rate, station, i, total, (total - i) * perProbeMs / 1000.0);
            const Exchange ex = transport.exchange(probeFor(station));
            if (gatewayFoundNoBoard(ex))
                continue; // the gateway says nobody answered there
            switch (ex.failure) {
            case Failure::None:
            case Failure::Exception: // a board is there, even if it refuses this read
                answered.insert(station);
                break;
            case Failure::WrongStation: // an intact answer that came late, from the station asked before
                answered.insert(ex.answer[0]);
                break;
            case Failure::PortLost:
                found.portLost = true;
                return;
            default:
                if (ex.answer.size() >= kTrafficBytes)
                    collided.insert(station);
                break;
            }
        }
        for (int station : answered) {
            if (collided.count(station))
                continue;
            Exchange failed;
            if (const auto board = readBoard(transport, static_cast<std::uint8_t>(station), failed)) {
                const bool known = std::any_of(found.boards.begin(), found.boards.end(), [&](const BoardReading &b) {
                    return b.baud == rate && b.station == station;
                });
                if (!known)
                    found.boards.push_back(*board);
            } else if (failed.answer.size() >= kTrafficBytes) {
                collided.insert(station);
            }
        }
        for (int station : collided)
            found.collisions.emplace_back(rate, station);
        // Boards found by the station-250 probe that the sweep saw collide are not one board after all.
        found.boards.erase(
            std::remove_if(found.boards.begin(), found.boards.end(),
                           [&](const BoardReading &b) { return b.baud == rate && collided.count(b.station) > 0; }),
            found.boards.end());
    }

    static modbus::Request probeFor(int station)
    {
        // One register: the shortest answer a board gives, so a station with nobody costs the least. At station
        // 250 one register from 0 is the address read, which every board answers: two ask for the board there.
        const std::uint8_t count = station == board::kAddressReadStation ? 2 : 1;
        return modbus::readRequest(static_cast<std::uint8_t>(station), board::kReadHoldingRegisters, 0, count);
    }

    Session &m_session;
    std::vector<int> m_stations;
    bool m_stationsGiven;
    const InterruptFlag &m_interrupt;
    Progress &m_progress;
    Report &m_report;
    bool m_throughGateway = false;
};

} // namespace

std::optional<std::vector<int>> parseStations(const std::string &text)
{
    std::set<int> stations;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        const auto dash = item.find('-');
        const auto low = wholeArgument(item.substr(0, dash), kFirstStation, kHighestStation);
        const auto high =
            dash == std::string::npos ? low : wholeArgument(item.substr(dash + 1), kFirstStation, kHighestStation);
        if (!low || !high || *high < *low)
            return std::nullopt;
        for (long long s = *low; s <= *high; ++s)
            stations.insert(static_cast<int>(s));
    }
    if (stations.empty())
        return std::nullopt;
    return std::vector<int>(stations.begin(), stations.end());
}

bool scanLine(Session &session, const std::vector<int> &rates, const std::vector<int> &stations, bool sweep, bool all,
              ScanFindings &found)
{
    const InterruptFlag interrupt;
    Progress progress(isTerminal(stderr));
    Report report(session, progress, true);
    Scanner scanner(session, stations, sweep, interrupt, progress, report);
    for (int rate : rates) {
        bool traffic = false;
        if (!scanner.atRate(rate, sweep, false, traffic, found))
            return false;
        found.traffic = found.traffic || traffic;
        if ((!found.boards.empty() && !all) || scanner.throughGateway() || interrupt.asked())
            break;
    }
    // Asked for stations and nothing answered the station-250 probe anywhere: a board that does not answer
    // it may still answer at its own station.
    if (sweep && !found.traffic && !interrupt.asked())
        for (int rate : rates) {
            bool traffic = false;
            if (!scanner.atRate(rate, true, true, traffic, found))
                return false;
            found.traffic = found.traffic || traffic;
            if ((!found.boards.empty() && !all) || scanner.throughGateway() || interrupt.asked())
                break;
        }
    return true;
}

int commandScan(Session &session, const CommandOptions &options)
{
    if (!options.positional.empty())
        return Session::usage("scan takes no arguments, only --bauds, --stations and --all");
    std::vector<int> rates(std::begin(kScanRates), std::end(kScanRates));
    if (const auto text = options.value("--bauds")) {
        std::string refused;
        modbus::Refusal refusal{};
        const auto parsed = parseRates(*text, refused, refusal);
        if (!parsed)
            return Session::refuse("--bauds " + refused, refusal);
        rates = *parsed;
    }
    std::vector<int> stations;
    for (int s = kFirstStation; s <= kHighestStation; ++s)
        stations.push_back(s);
    const auto stationsText = options.value("--stations");
    if (stationsText) {
        const auto parsed = parseStations(*stationsText);
        if (!parsed)
            return Session::usage("--stations " + *stationsText +
                                  ": stations from 1 to 250, such as 1-250 or 5,7,20-30");
        stations = *parsed;
    }
    const bool all = options.flag("--all");

    const InterruptFlag interrupt;
    Progress progress(isTerminal(stderr));
    Report report(session, progress);
    Scanner scanner(session, stations, stationsText.has_value(), interrupt, progress, report);
    Found found;
    bool anyTraffic = false;
    for (int rate : rates) {
        bool traffic = false;
        if (!scanner.atRate(rate, stationsText.has_value(), false, traffic, found))
            return kExitBoard;
        anyTraffic = anyTraffic || traffic;
        if ((!found.boards.empty() && !all) || scanner.throughGateway() || interrupt.asked())
            break;
    }
    // Asked for stations and nothing answered the station-250 probe anywhere: a board that does not answer
    // it may still answer at its own station.
    if (stationsText && !anyTraffic && !interrupt.asked())
        for (int rate : rates) {
            bool traffic = false;
            if (!scanner.atRate(rate, true, true, traffic, found))
                return kExitBoard;
            if ((!found.boards.empty() && !all) || scanner.throughGateway() || interrupt.asked())
                break;
        }
    report.finish();
    if (interrupt.asked())
        Session::error("scan stopped: " + std::to_string(report.boards()) + " board(s) found before the stop");
    if (found.boards.empty()) {
        if (found.collisions.empty() && !interrupt.asked()) {
            if (scanner.throughGateway() && found.portLost)
                Session::error("nothing found: the gateway closed the connection before any board answered");
            else if (scanner.throughGateway())
                Session::error("nothing found: no board answered through the gateway (at its own rate)");
            else
                Session::error("nothing found: no board answered at " + rateList(found.ratesTried) + " baud");
        }
        return kExitBoard;
    }
    return kExitOk;
}

} // namespace ctl
