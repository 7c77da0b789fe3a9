#include "ctl/log.h"

#include "config/station_list.h"
#include "ctl/interrupt_flag.h"
#include "ctl/line_scan.h"
#include "ctl/local_time.h"
#include "ctl/output_file.h"
#include "ctl/status_line.h"
#include "ctl/values.h"
#include "modbus/number_text.h"
#include "reading/poll_period.h"
#include "reading/read_request.h"
#include "reading/register_decoding.h"
#include "serial/terminal.h"
#include "serve/bus_schedule.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <thread>

namespace ctl {

namespace {

// Sleeping in short slices lets a Ctrl-C end the log within this time.
constexpr auto kStopCheckSlice = std::chrono::milliseconds(50);
// The two values the summary sums up.
constexpr const board::Register *kTemperature = board::registerNamed("temperature");
constexpr const board::Register *kHumidity = board::registerNamed("humidity");

struct Tally {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double sum = 0;
    long count = 0;
    void add(double value)
    {
        min = std::min(min, value);
        max = std::max(max, value);
        sum += value;
        ++count;
    }
    std::string text(const char *unit) const
    {
        if (count == 0)
            return "no value";
        char line[96];
        std::snprintf(line, sizeof line, "min %.2f mean %.2f max %.2f %s", min, sum / static_cast<double>(count), max,
                      unit);
        return line;
    }
};

struct Summary {
    long reads = 0;
    long answered = 0;
    long timeouts = 0;
    long crcErrors = 0;
    long exceptions = 0;
    long otherErrors = 0;
    Tally temperature;
    Tally humidity;
    RepeatTally repeated; // the attempts --retries made again, by how each failed

    Failure lastFailure = Failure::None;
    // For the live line: the last values read, with their station on a log of several, and the station of
    // the latest read.
    std::string lastValues;
    std::string latestStation;

    void count(const Exchange &exchange)
    {
        ++reads;
        lastFailure = exchange.failure;
        repeated.addRepeatsOf(exchange);
        switch (exchange.failure) {
        case Failure::None:
            ++answered;
            break;
        case Failure::Timeout:
            ++timeouts;
            break;
        case Failure::BadCrc:
            ++crcErrors;
            break;
        case Failure::Exception:
            ++exceptions;
            break;
        default:
            ++otherErrors;
            break;
        }
    }
    std::string counts() const
    {
        return "reads " + std::to_string(reads) + ", answered " + std::to_string(answered) + ", timeouts " +
               std::to_string(timeouts) + ", CRC errors " + std::to_string(crcErrors) + ", exceptions " +
               std::to_string(exceptions) + ", other errors " + std::to_string(otherErrors);
    }
    std::string text() const
    {
        const std::string again = repeated.total() > 0 ? "; asked again: " + repeated.list() : std::string();
        return counts() + again + "; temperature " + temperature.text("°C") + "; humidity " + humidity.text("%RH");
    }
    // What a technician glances at while the log runs: "rows 12 · last 23.45 °C 56.70 %RH · 2 lost", and the
    // latest failure while the board does not answer. Lost are the reads whose answer did not come; one that came
    // spoilt, or the board's refusal, is named as such.
    std::string live() const
    {
        const long refused = exceptions;
        const long spoilt = reads - answered - timeouts - refused;
        std::string text = "rows " + std::to_string(reads) + " · " +
                           (lastValues.empty() ? std::string("no value yet") : "last " + lastValues) + " · " +
                           std::to_string(timeouts) + " lost";
        if (spoilt > 0)
            text += ", " + std::to_string(spoilt) + " spoilt";
        if (refused > 0)
            text += ", " + std::to_string(refused) + " refused";
        if (reads > 0 && lastFailure != Failure::None)
            text += ", the latest " + latestStation + failureName(lastFailure);
        return text;
    }
};

// One row: the time, the elapsed seconds and the status, then the values when the read succeeded.
Record rowOf(const std::string &time, double elapsed, const Exchange &exchange, std::optional<int> station = {})
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", elapsed);
    Record row{Field{"time", time, false, {}, std::nullopt}, Field{"elapsed", seconds, true, {}, std::nullopt}};
    if (station)
        row.push_back(Field{"station", std::to_string(*station), true, {}, std::nullopt});
    row.push_back(Field{"status", failureName(exchange.failure), false, {}, std::nullopt});
    if (exchange.ok()) {
        const Record values = valueFields(reading::registersOf(exchange.answer), 0);
        row.insert(row.end(), values.begin(), values.end());
    } else {
        for (const board::Register &value : board::kRegisters)
            row.push_back(Field{std::string(value.name), "", true, {}, std::nullopt});
    }
    return row;
}

// Fixed columns for people: wide enough for every value the board can report.
std::string textRow(const Record &row)
{
    std::string line;
    // A log of several stations has the station between the elapsed time and the status.
    const bool stationColumn = row.size() > 2 && row[2].name == "station";
    const std::size_t statusAt = stationColumn ? 3 : 2;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const std::size_t width = i == 0 ? 29 : i == 1 ? 10 : i == statusAt ? 9 : stationColumn && i == 2 ? 7 : 11;
        const std::string &cell = row[i].value;
        const std::string pad(cell.size() < width ? width - cell.size() : 0, ' ');
        if (i > 0)
            line += ' ';
        // Time and status to the left, numbers to the right.
        if (i < 2 || i == statusAt)
            line.append(cell).append(pad);
        else
            line.append(pad).append(cell);
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line + '\n';
}

std::vector<std::string> columnsOf(bool stations)
{
    std::vector<std::string> columns = logColumns();
    if (stations)
        columns.insert(columns.begin() + 2, "station");
    return columns;
}

std::string textHeader(bool stations)
{
    Record header;
    for (const auto &name : columnsOf(stations))
        header.push_back(Field{name, name, false, {}, std::nullopt});
    return textRow(header);
}

std::string jsonRow(const Record &row)
{
    // A failed read has no values: they are null, and the registers behind them are left out as they are in CSV.
    Record values;
    for (const Field &field : row)
        values.push_back(Field{field.name, field.value, field.numeric, {}, std::nullopt});
    return jsonOf(values);
}

} // namespace

std::vector<std::string> logColumns()
{
    std::vector<std::string> columns{"time", "elapsed", "status"};
    for (const board::Register &value : board::kRegisters)
        columns.emplace_back(value.name);
    return columns;
}

int commandLog(Session &session, const CommandOptions &options)
{
    if (!options.positional.empty())
        return Session::usage("log takes only --period, --count, --output, --append, --stations and --reconnect");
    const auto periodText = options.value("--period");
    if (!periodText)
        return Session::usage("log needs --period MS (0 for back to back)");
    int periodMs = 0;
    // 0 by the one number rule (0.0 and 0e0 alike) reads back to back; any other period is the window's.
    if (modbus::parseNumber(*periodText) != 0.0) {
        const auto period = reading::checkPollPeriod(*periodText);
        if (const auto *refusal = std::get_if<modbus::Refusal>(&period))
            return Session::refuse("--period " + *periodText, *refusal);
        periodMs = std::get<int>(period);
    }
    std::optional<long long> count;
    if (const auto countText = options.value("--count")) {
        count = wholeArgument(*countText, 1, 1000000000);
        if (!count)
            return Session::usage("--count takes a whole number from 1 to 1000000000, not '" + *countText + "'");
    }
    std::vector<int> stations;
    if (const auto stationsText = options.value("--stations")) {
        std::string why;
        const auto parsed = config::parseStationList(*stationsText, why);
        if (!parsed)
            return Session::usage("--stations " + *stationsText + ": " + std::string(config::kStationListForm));
        stations = *parsed;
    }
    const auto request =
        reading::checkFullRead(stations.empty() ? session.invocation().station : std::to_string(stations.front()));
    if (const auto *refusal = std::get_if<modbus::Refusal>(&request))
        return Session::refuse("--station " + session.invocation().station, *refusal);
    const Format format = session.invocation().formatGiven ? session.invocation().format : Format::Csv;

    const auto outputPath = options.value("--output");
    if (outputPath && outputPath->empty())
        return Session::usage("--output needs a file name, not an empty one (leave it out for the standard output)");
    const bool append = options.flag("--append");
    if (append && !outputPath)
        return Session::usage("--append adds to the file of --output FILE, which is not given");
    const bool reconnect = options.flag("--reconnect");
    // The live line goes to a terminal's stderr, and never where the rows themselves are shown on one.
    const bool liveStatus = isTerminal(stderr) && (outputPath || !isTerminal(stdout));
    StatusLine status(liveStatus);
    const InterruptFlag interrupt;
    // The line first: a port that cannot be opened leaves an existing log as it was. An unattended log may be
    // started before its adapter is plugged in.
    if (const auto failed = reconnect ? session.openLineWhenThere(interrupt, status) : session.openLine())
        return *failed;

    const bool severalStations = !stations.empty();
    std::string header;
    if (format == Format::Csv) {
        Record columns;
        for (const auto &name : columnsOf(severalStations))
            columns.push_back(Field{name, name, false, {}, std::nullopt});
        header = csvRowOf(columns);
    } else if (format == Format::Text) {
        header = textHeader(severalStations);
    }
    RowFile file;
    std::string reason;
    const std::string target = outputPath ? *outputPath : std::string("the standard output");
    bool cut = false;
    // Added to, a log takes this run's header again: a repeated header starts a run of its own, with its own
    // columns, where plot and a reader of the file see it.
    const bool opened = !outputPath ? writeWhole(stdout, header, reason)
                        : append    ? file.openForAppend(*outputPath, cut, reason) && file.append(header, reason)
                                    : file.create(*outputPath, header, reason);
    if (!opened) {
        Session::error("cannot write " + target + ": " + reason);
        return kExitBoard;
    }
    if (cut)
        Session::error("warning: the last row of " + target +
                       " was cut off (a full disk or a power cut); it stays as it is, and this run starts a line of "
                       "its own");
    if (file.replaced() > 0)
        Session::error("note: replacing " + target + " (" + std::to_string(file.replaced()) +
                       " bytes); --append adds to it instead");
    // Each row goes out in one write and is flushed at once: a crash or a kill loses no row and halves none.
    const auto writeOut = [&](const std::string &text) {
        return outputPath ? file.append(text, reason) : writeWhole(stdout, text, reason);
    };
    Summary summary;
    QElapsedTimer clock;
    clock.start();
    const auto started = std::chrono::steady_clock::now();
    auto next = started;
    const auto period = std::chrono::milliseconds(periodMs);
    const auto &readRequest = std::get<modbus::Request>(request);
    LocalClock localTime;
    bool unwritable = false;
    bool lost = false;
    const auto waitUntil = [&](std::chrono::steady_clock::time_point when) {
        while (!interrupt.asked() && std::chrono::steady_clock::now() < when)
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                kStopCheckSlice, when - std::chrono::steady_clock::now()));
    };
    // What every read does with its exchange: counted, its row written, the line waited for when it went away
    // with --reconnect. False when the log ends here.
    const auto take = [&](const Exchange &exchange, const std::string &time, double elapsed,
                          std::optional<int> station) {
        summary.count(exchange);
        const Record row = rowOf(time, elapsed, exchange, station);
        summary.latestStation = station ? "station " + std::to_string(*station) + " " : std::string();
        if (exchange.ok()) {
            const auto registers = reading::registersOf(exchange.answer);
            summary.temperature.add(reading::registerValue(*kTemperature, registers.at(kTemperature->number)));
            summary.humidity.add(reading::registerValue(*kHumidity, registers.at(kHumidity->number)));
            const auto cellOf = [&row](const board::Register &named) {
                const auto field =
                    std::find_if(row.begin(), row.end(), [&named](const Field &f) { return f.name == named.name; });
                return field->value + " " + std::string(named.unit);
            };
            summary.lastValues = (station ? "station " + std::to_string(*station) + ": " : std::string()) +
                                 cellOf(*kTemperature) + " " + cellOf(*kHumidity);
        }
        if (!writeOut(format == Format::Csv ? csvRowOf(row) : format == Format::Json ? jsonRow(row) : textRow(row))) {
            unwritable = true;
            return false;
        }
        status.show(summary.live());
        if (exchange.failure != Failure::PortLost)
            return true;
        if (!reconnect) {
            lost = true;
            return false;
        }
        // Unattended logging outlives an unplugged adapter: the port's row marks the gap, and the log goes on
        // once the device is back.
        waitForLine(session.line(), false, interrupt, status, summary.live());
        return true;
    };

    std::vector<int> neverAnswered;
    if (severalStations) {
        // The service's schedule on this one bus: each board once a period, a board that stops answering
        // backed off so that it never holds up the others, one request on the line at a time.
        using Clock = std::chrono::steady_clock;
        serve::BusSchedule schedule(stations.size(), period, Clock::now());
        std::vector<long long> rows(stations.size());
        std::vector<bool> answered(stations.size());
        const auto silence =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(session.line().silenceSeconds()));
        Clock::time_point lastEnd = Clock::now() - silence;
        // With --count: every board has its rows, or is down and only probed now and then.
        const auto done = [&] {
            if (!count)
                return false;
            for (std::size_t i = 0; i < stations.size(); ++i)
                if (!schedule.retired(i) && !schedule.down(i))
                    return false;
            return true;
        };
        while (!interrupt.asked() && !done()) {
            const serve::BusSchedule::Next due = schedule.next();
            waitUntil(std::max(due.at, lastEnd + silence));
            if (interrupt.asked())
                break;
            const std::string time = localTime.now();
            const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            const Clock::time_point startedAt = Clock::now();
            const int station = stations[due.board];
            const Exchange exchange =
                session.line().exchange(modbus::fullReadRequest(static_cast<std::uint8_t>(station)));
            lastEnd = Clock::now();
            schedule.record(due.board, exchange.ok(), startedAt, lastEnd);
            answered[due.board] = answered[due.board] || exchange.ok();
            if (count && ++rows[due.board] >= *count)
                schedule.retire(due.board);
            if (!take(exchange, time, elapsed, station))
                break;
            if (exchange.failure == Failure::PortLost) {
                schedule.lineBack(Clock::now());
                for (std::size_t i = 0; i < stations.size(); ++i)
                    if (count && rows[i] >= *count)
                        schedule.retire(i);
            }
        }
        for (std::size_t i = 0; i < stations.size(); ++i)
            if (!answered[i])
                neverAnswered.push_back(stations[i]);
    }
    while (!severalStations && !interrupt.asked() && (!count || summary.reads < *count)) {
        const std::string time = localTime.now();
        const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const Exchange exchange = session.line().exchange(readRequest);
        if (!take(exchange, time, elapsed, std::nullopt))
            break;
        if (exchange.failure == Failure::PortLost) {
            next = std::chrono::steady_clock::now();
            continue;
        }
        if (count && summary.reads >= *count)
            break; // the last read ends the log, not one more period after it
        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (next < now)
            next = now; // a slow read is not made up for with a burst
        waitUntil(next);
    }
    status.clear();
    if (!unwritable && !file.close(reason))
        unwritable = true;
    std::string said = summary.text();
    if (!neverAnswered.empty()) {
        said += "; never answered: station";
        for (std::size_t i = 0; i < neverAnswered.size(); ++i)
            said += (i == 0 ? " " : ", ") + std::to_string(neverAnswered[i]);
    }
    Session::error(said);
    if (unwritable) {
        Session::error("cannot write " + target + ": " + reason + "; the log ends at the last whole row");
        return kExitBoard;
    }
    if (lost)
        Session::error((session.line().throughGateway() ? "the gateway closed the connection: "
                                                        : "the serial device went away: ") +
                       session.line().name() + " (--reconnect waits for it to come back)");
    if (lost || (summary.reads > 0 && summary.answered == 0) || !neverAnswered.empty())
        return kExitBoard;
    return kExitOk;
}

} // namespace ctl
