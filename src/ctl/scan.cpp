// ht4730ctl scan: finds the boards on a line whose rate and stations are unknown.
//
// Every board answers the address read at station 250 from its own station, so at each rate one probe
// finds a lone board. Several boards at one rate answer it at once and their answers collide; then, or when
// the stations to look at are given, each station is asked in turn at the rates where anything answered.
#include "ctl/scan.h"

#include "config/device_address.h"
#include "config/parameter_write.h"
#include "ctl/board_line.h"
#include "reading/read_request.h"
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
constexpr int kLastSweptStation = 247;
constexpr int kHighestStation = 249; // 250 is the address read that every board answers

struct Found {
    std::vector<BoardReading> boards;
    std::vector<std::pair<int, int>> collisions; // rate, station
};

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

// "1-247", "37", "1,5,10-20": whole stations from 1 to 249.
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

std::string rateList(const std::vector<int> &rates)
{
    std::string text;
    for (int rate : rates)
        text += (text.empty() ? "" : ", ") + std::to_string(rate);
    return text;
}

// The live line on a terminal: the rate, the station and the time the rest of the plan can take.
class Progress {
public:
    explicit Progress(bool shown) : m_shown(shown) {}
    ~Progress() { clear(); }
    void show(int rate, int station, int done, int total, double secondsLeft)
    {
        if (!m_shown)
            return;
        constexpr int kWidth = 24;
        const int filled = total > 0 ? kWidth * done / total : 0;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(kWidth, '.');
        std::fprintf(stderr, "\r[%s] %6d baud, station %3d, %4.0f s left ", bar.c_str(), rate, station,
                     std::ceil(secondsLeft));
        std::fflush(stderr);
        m_dirty = true;
    }
    void clear()
    {
        if (m_dirty)
            std::fprintf(stderr, "\r%60s\r", "");
        m_dirty = false;
    }

private:
    bool m_shown;
    bool m_dirty = false;
};

class Scanner {
public:
    Scanner(Session &session, std::vector<int> stations)
        : m_session(session), m_stations(std::move(stations)), m_progress(isTerminal(stderr))
    {
    }

    // False when the port cannot be opened (the reason is printed).
    // sweep: ask each station where anything answered; sweepAnyway: whatever answered.
    bool atRate(int rate, bool sweep, bool sweepAnyway, bool &traffic, Found &found)
    {
        LineSettings settings = lineAt(m_session.invocation(), rate);
        settings.retries = 0; // a probe that draws nothing means nothing is there; repeating it only costs
        settings.turnaroundMarginMs = kScanTurnaroundMarginMs;
        Transport transport(settings);
        std::string reason;
        if (!transport.open(reason)) {
            Session::error(reason);
            return false;
        }
        m_throughGateway = transport.throughGateway();
        m_progress.show(rate, board::kAddressReadStation, 0, 1, 0);
        const Exchange probe = transport.exchange(modbus::addressReadRequest());
        bool garbled = false;
        if (probe.ok()) {
            traffic = true;
            Exchange failed;
            const auto station = config::stationFromReply(probe.answer, modbus::addressReadRequest().payload);
            const auto board = station ? readBoard(transport, *station, failed) : std::nullopt;
            if (board)
                found.boards.push_back(*board);
            else
                garbled = true;
        } else if (probe.answer.size() >= kTrafficBytes || probe.failure == Failure::Exception) {
            traffic = true;
            garbled = true;
        }
        if (garbled || (sweep && traffic) || sweepAnyway)
            sweepAt(transport, rate, found);
        m_progress.clear();
        return true;
    }

    // Through a gateway the rate is the gateway's: one pass finds every board there is, by its unit id.
    bool throughGateway() const { return m_throughGateway; }

private:
    void sweepAt(Transport &transport, int rate, Found &found)
    {
        std::set<int> answered;
        std::set<int> collided;
        const int perProbeMs = transport.timeoutFor(probeFor(1).payload);
        const int total = static_cast<int>(m_stations.size());
        for (int i = 0; i < total; ++i) {
            const int station = m_stations[static_cast<std::size_t>(i)];
            m_progress.show(rate, station, i, total, (total - i) * perProbeMs / 1000.0);
            const Exchange ex = transport.exchange(probeFor(station));
            switch (ex.failure) {
            case Failure::None:
            case Failure::Exception: // a board is there, even if it refuses this read
                answered.insert(station);
                break;
            case Failure::WrongStation: // an intact answer that came late, from the station asked before
                answered.insert(ex.answer[0]);
                break;
            case Failure::PortLost:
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
        // One register: the shortest answer a board gives, so a station with nobody costs the least.
        return std::get<modbus::Request>(reading::checkReadInputs(std::to_string(station), "3", "0", "1"));
    }

    Session &m_session;
    std::vector<int> m_stations;
    Progress m_progress;
    bool m_throughGateway = false;
};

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

} // namespace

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
    for (int s = kFirstStation; s <= kLastSweptStation; ++s)
        stations.push_back(s);
    const auto stationsText = options.value("--stations");
    if (stationsText) {
        const auto parsed = parseStations(*stationsText);
        if (!parsed)
            return Session::usage("--stations " + *stationsText +
                                  ": stations from 1 to 249, such as 1-247 or 5,7,20-30");
        stations = *parsed;
    }
    const bool all = options.flag("--all");

    Scanner scanner(session, stations);
    Found found;
    bool anyTraffic = false;
    for (int rate : rates) {
        bool traffic = false;
        if (!scanner.atRate(rate, stationsText.has_value(), false, traffic, found))
            return kExitBoard;
        anyTraffic = anyTraffic || traffic;
        if ((!found.boards.empty() && !all) || scanner.throughGateway())
            break;
    }
    // Asked for stations and nothing answered the station-250 probe anywhere: a board that does not answer
    // it may still answer at its own station.
    if (stationsText && !anyTraffic)
        for (int rate : rates) {
            bool traffic = false;
            if (!scanner.atRate(rate, true, true, traffic, found))
                return kExitBoard;
            if ((!found.boards.empty() && !all) || scanner.throughGateway())
                break;
        }

    std::vector<Record> records;
    for (const BoardReading &board : found.boards) {
        Record record = boardFields(board);
        record.push_back(Field{"status", "ok", false, {}, std::nullopt});
        records.push_back(record);
    }
    for (auto [rate, station] : found.collisions) {
        Session::error("warning: two or more boards answer at station " + std::to_string(station) + " at " +
                       std::to_string(rate) + " baud: their answers collide; give them different addresses");
        records.push_back(collisionFields(rate, station));
    }
    if (!records.empty())
        session.print(renderList(records, session.invocation().format));
    if (found.boards.empty()) {
        if (found.collisions.empty())
            Session::error("nothing found: no board answered at " + rateList(rates) + " baud");
        return kExitBoard;
    }
    return kExitOk;
}

} // namespace ctl
