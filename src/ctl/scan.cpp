// ht4730ctl scan: finds the boards on a line whose rate and stations are unknown (the look itself is
// line_scan's), and lists them as they are found.
#include "ctl/scan.h"

#include "config/station_list.h"
#include "ctl/line_scan.h"

#include <algorithm>
#include <sstream>

namespace ctl {

namespace {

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

// What the colliding answers leave unknown has no value: null in JSON, a dash in text, empty in CSV.
Record collisionFields(int rate, int station)
{
    return {
        Field{"baud", std::to_string(rate), true, {}, std::nullopt},
        Field{"station", std::to_string(station), true, {}, std::nullopt},
        Field{"info", "", true, {}, std::nullopt},
        Field{"temperature", "", true, {}, std::nullopt},
        Field{"humidity", "", true, {}, std::nullopt},
        Field{"status", "collision", false, {}, std::nullopt},
    };
}

// The boards and the collisions as they are found, in every format (JSON one object a line), so that a long
// sweep shows what it has and a Ctrl-C loses nothing found.
class Report final : public ScanListener {
public:
    explicit Report(Session &session) : m_session(session) {}
    void board(const BoardReading &board) override
    {
        Record record = boardFields(board);
        // The board pads its information with blanks; a script wants the text, or nothing where there is none.
        if (m_session.invocation().format != Format::Text)
            for (Field &field : record)
                if (field.name == "info") {
                    field.value = board.infoMissing.empty() ? trimmedInfo(field.value) : std::string();
                    // An information that did not come is null in JSON, not an empty text.
                    field.numeric = !board.infoMissing.empty();
                }
        if (!board.infoMissing.empty()) {
            Session::error("note: the board at station " + std::to_string(board.station) + ", " +
                           std::to_string(board.baud) +
                           " baud answers its reads; its device information: " + board.infoMissing);
        }
        record.push_back(Field{"status", "ok", false, {}, std::nullopt});
        put(record);
        ++m_boards;
    }
    void collision(int rate, int station) override
    {
        Session::error("warning: two or more boards answer at station " + std::to_string(station) + " at " +
                       std::to_string(rate) + " baud: their answers collide; give them different addresses");
        put(collisionFields(rate, station));
    }
    int boards() const { return m_boards; }

private:
    void put(const Record &record)
    {
        ++m_rows;
        switch (m_session.invocation().format) {
        case Format::Json:
            m_session.print(jsonOf(record));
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
    int m_boards = 0;
    int m_rows = 0;
};

} // namespace

int commandScan(Session &session, const CommandOptions &options)
{
    if (!options.positional.empty())
        return Session::usage("scan takes no arguments, only --bauds, --stations and --all");
    // A scan sweeps stations and rates itself: a --station or --baud it would not use is no silent no-op.
    if (session.invocation().stationGiven)
        return Session::usage("scan takes no --station: it asks station 250, or each of --stations RANGE");
    if (session.invocation().baudGiven)
        return Session::usage("scan takes no --baud: it tries each rate of --bauds LIST");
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
    for (int s = config::kLowestStation; s <= config::kHighestStation; ++s)
        stations.push_back(s);
    const auto stationsText = options.value("--stations");
    if (stationsText) {
        std::string why;
        const auto parsed = config::parseStationList(*stationsText, why);
        if (!parsed)
            return Session::usage("--stations " + *stationsText + ": " + std::string(config::kStationListForm));
        stations = *parsed;
    }
    const bool all = options.flag("--all");

    const InterruptFlag interrupt;
    Report report(session);
    ScanFindings found;
    if (!scanLine(session, rates, stations, stationsText.has_value(), all, interrupt, found, &report))
        return kExitBoard;
    if (!found.echoMismatch.empty()) {
        Session::error(found.echoMismatch + "; nothing was looked at past the station-250 read");
        return kExitBoard;
    }
    // A stopped scan is no complete one, whatever it found: a script tells the two apart by the exit status.
    if (interrupt.asked()) {
        Session::error("scan stopped: " + std::to_string(report.boards()) + " board(s) found before the stop");
        return kExitInterrupted;
    }
    if (found.boards.empty()) {
        if (found.collisions.empty() && !interrupt.asked()) {
            if (found.throughGateway && found.portLost)
                Session::error("nothing found: the gateway closed the connection before any board answered");
            else if (found.throughGateway)
                Session::error("nothing found: no board answered through the gateway (at its own rate)");
            else
                Session::error("nothing found: no board answered at " + rateList(found.ratesTried) + " baud");
        }
        return kExitBoard;
    }
    return kExitOk;
}

} // namespace ctl
