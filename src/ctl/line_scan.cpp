#include "ctl/line_scan.h"

#include "config/device_address.h"
#include "ctl/status_line.h"
#include "serial/terminal.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace ctl {

namespace {

// A board answers within milliseconds; the line's usual margin would make a sweep of every station
// take a minute at any rate.
constexpr int kScanTurnaroundMarginMs = 100;

// The live line on a terminal: the rate, the station and the time the rest of the plan can take.
class Progress {
public:
    explicit Progress(bool shown) : m_line(shown) {}
    void show(int rate, int station, int done, int total, double secondsLeft)
    {
        if (!m_line.shown())
            return;
        char where[48];
        std::snprintf(where, sizeof where, "%6d baud, station %3d", rate, station);
        m_line.showProgress(done, total, where, secondsLeft);
    }
    void clear() { m_line.clear(); }

private:
    StatusLine m_line;
};

class Scanner {
public:
    Scanner(Session &session, std::vector<int> stations, bool stationsGiven, const InterruptFlag &interrupt,
            Progress &progress, ScanListener *listener)
        : m_session(session), m_stations(std::move(stations)), m_stationsGiven(stationsGiven), m_interrupt(interrupt),
          m_progress(progress), m_listener(listener)
    {
    }

    // False when the port cannot be opened (the reason is printed).
    // sweep: ask each station where anything answered; sweepAnyway: whatever answered.
    bool atRate(int rate, bool sweep, bool sweepAnyway, bool &traffic, ScanFindings &found)
    {
        LineSettings settings = lineAt(m_session.invocation(), rate);
        settings.retries = 0; // a probe that draws nothing means nothing is there; repeating it only costs
        settings.turnaroundMarginMs = kScanTurnaroundMarginMs;
        Line line(settings);
        std::string reason;
        if (!line.open(reason)) {
            Session::error(reason);
            return false;
        }
        m_throughGateway = line.throughGateway();
        m_progress.show(rate, board::kAddressReadStation, 0, 1, 0);
        const Exchange probe = line.exchange(modbus::addressReadRequest());
        if (std::find(found.ratesTried.begin(), found.ratesTried.end(), rate) == found.ratesTried.end())
            found.ratesTried.push_back(rate);
        found.portLost = found.portLost || probe.failure == Failure::PortLost;
        if (echoMismatch(probe)) {
            found.echoMismatch = describeFailure(probe, line);
            return true;
        }
        bool garbled = false;
        if (probe.ok()) {
            traffic = true;
            Exchange failed;
            const auto station = config::stationFromReply(probe.answer, modbus::addressReadRequest().payload);
            if (station)
                found.addressAnswers.emplace_back(rate, *station);
            const auto board = station ? readBoard(line, *station, failed) : std::nullopt;
            if (board) {
                found.boards.push_back(*board);
                if (m_stationsGiven && !std::binary_search(m_stations.begin(), m_stations.end(), board->station)) {
                    m_progress.clear();
                    Session::error("the board at station " + std::to_string(board->station) + ", " +
                                   std::to_string(rate) +
                                   " baud answered the address read at station 250, which every board answers; "
                                   "it is listed although it lies outside --stations");
                }
                tell(*board);
            } else {
                garbled = true;
            }
        } else if (gatewayFoundNoBoard(probe)) {
            // The gateway's word that nothing answered on its bus.
        } else if (answersCollided(probe) || probe.failure == Failure::Exception) {
            // Line noise, fewer bytes than an answer, starts no sweep.
            traffic = true;
            garbled = true;
            found.garbledAddressReads.emplace_back(rate, probe);
        }
        if (!m_interrupt.asked() && (garbled || (sweep && traffic) || sweepAnyway))
            sweepAt(line, rate, found);
        m_progress.clear();
        return true;
    }

    // Through a gateway the rate is the gateway's: one pass finds every board there is, by its unit id.
    bool throughGateway() const { return m_throughGateway; }

private:
    // What is found is told the moment it is found: a sweep of a bus takes half a minute at a rate.
    void tell(const BoardReading &board)
    {
        if (!m_listener)
            return;
        m_progress.clear();
        m_listener->board(board);
    }
    void tellCollision(int rate, int station, ScanFindings &found)
    {
        found.collisions.emplace_back(rate, station);
        if (!m_listener)
            return;
        m_progress.clear();
        m_listener->collision(rate, station);
    }

    // Each station in turn; a board that answers is read at once, a station whose answers collide is named at
    // once. A late answer from the station before is read after the sweep.
    void sweepAt(Line &line, int rate, ScanFindings &found)
    {
        std::set<int> lateAnswers;
        std::set<int> collided;
        const auto known = [&](int station) {
            return std::any_of(found.boards.begin(), found.boards.end(),
                               [&](const BoardReading &b) { return b.baud == rate && b.station == station; });
        };
        const auto readAt = [&](int station) {
            if (collided.count(station) || known(station))
                return;
            Exchange failed;
            if (const auto board = readBoard(line, static_cast<std::uint8_t>(station), failed)) {
                found.boards.push_back(*board);
                tell(*board);
            } else if (answersCollided(failed)) {
                collided.insert(station);
                tellCollision(rate, station, found);
            }
        };
        const int perProbeMs = line.timeoutFor(probeFor(1).payload);
        const int total = static_cast<int>(m_stations.size());
        for (int i = 0; i < total && !m_interrupt.asked(); ++i) {
            const int station = m_stations[static_cast<std::size_t>(i)];
            m_progress.show(rate, station, i, total, (total - i) * perProbeMs / 1000.0);
            const Exchange ex = line.exchange(probeFor(station));
            if (gatewayFoundNoBoard(ex))
                continue; // the gateway says nobody answered there
            switch (ex.failure) {
            case Failure::None:
            case Failure::Exception: // a board is there, even if it refuses this read
                readAt(station);
                break;
            case Failure::WrongStation: // an intact answer that came late, from the station asked before
                lateAnswers.insert(ex.answer[0]);
                break;
            case Failure::PortLost:
                found.portLost = true;
                return;
            default:
                if (answersCollided(ex) && collided.insert(station).second)
                    tellCollision(rate, station, found);
                break;
            }
        }
        for (int station : lateAnswers)
            if (!m_interrupt.asked())
                readAt(station);
        // A board found by the station-250 probe that the sweep saw collide is not one board after all.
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
    ScanListener *m_listener;
    bool m_throughGateway = false;
};

} // namespace

bool scanLine(Session &session, const std::vector<int> &rates, const std::vector<int> &stations, bool sweep, bool all,
              const InterruptFlag &interrupt, ScanFindings &found, ScanListener *listener)
{
    Progress progress(isTerminal(stderr));
    Scanner scanner(session, stations, sweep, interrupt, progress, listener);
    // Rate after rate, until a board is found (unless all are asked for), after a gateway's one pass, or at a
    // stop. False when the port could not be opened.
    const auto lookAtEachRate = [&](bool sweepHere, bool sweepAnyway) {
        for (int rate : rates) {
            bool traffic = false;
            if (!scanner.atRate(rate, sweepHere, sweepAnyway, traffic, found))
                return false;
            found.traffic = found.traffic || traffic;
            if ((!found.boards.empty() && !all) || scanner.throughGateway() || interrupt.asked() ||
                !found.echoMismatch.empty())
                break;
        }
        return true;
    };
    if (!lookAtEachRate(sweep, false))
        return false;
    // Asked for stations and nothing answered the station-250 probe anywhere: a board that does not answer
    // it may still answer at its own station.
    if (sweep && !found.traffic && !interrupt.asked() && found.echoMismatch.empty() && !lookAtEachRate(true, true))
        return false;
    found.throughGateway = scanner.throughGateway();
    return true;
}

} // namespace ctl
