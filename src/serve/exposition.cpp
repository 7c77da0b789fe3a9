/*
 * Turns the in-memory board store into Prometheus text and into a small HTML page. metricsText
 * drives a Writer that appends to one string: a family's header first, then its samples, with the
 * per-board labels built once and reused. Simple gauges and counters go through family() with a
 * function that returns a value or nothing, and nothing means no line. Families with several
 * samples per board, or with samples per bus, call header() and sample() directly. statusPage
 * reads the same store but builds its text by itself.
 */
#include "serve/exposition.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace serve {

namespace {

// A label value with its backslashes, quotes and line ends escaped.
void appendLabelValue(std::string &out, const std::string &value)
{
    // One pass over the input, so the backslashes added here are not escaped again: a"b comes out
    // as a\"b.
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

// The pairs come without the surrounding braces, so that a caller can append another label such as
// ,code="2" before sample() closes the set.
std::string boardLabels(const BoardState &board)
{
    std::string labels = "bus=\"";
    appendLabelValue(labels, board.bus);
    labels += "\",station=\"" + std::to_string(board.station) + "\",name=\"";
    appendLabelValue(labels, board.name);
    labels += '"';
    return labels;
}

// Shortest text that reads back as the same double, as Prometheus parses it.
std::string number(double value)
{
    // The longest %.17g text (sign, 17 digits, point, exponent such as e-308) is 24 characters, so
    // 32 hold it with its terminator.
    char text[32];
    // %g drops trailing zeros, so 23.4 is done at six digits as "23.4". 1234567 becomes
    // 1.23457e+06 at six, which reads back as another number, and is right at seven. Seventeen
    // digits are enough for any finite double, so the last pass needs no fallback.
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

// Holds the store by reference and must not outlive it. Samples land in the text in call order,
// and the format wants a family's lines together, so finish one family before starting the next.
class Writer {
public:
    explicit Writer(const BoardStore &store) : m_store(store) { m_out.reserve(256 * store.boards().size() + 4096); }

    // One metric family: its help and type, then a sample per board that has one.
    void family(const char *name, const char *type, const char *help,
                const std::function<std::optional<double>(const BoardState &)> &value)
    {
        header(name, type, help);
        for (std::size_t i = 0; i < m_store.boards().size(); ++i) {
            const BoardState &board = m_store.boards()[i];
            // Nothing leaves the line out, while a 0 would be a real sample. The header stays even
            // when no board has a value.
            if (const auto v = value(board))
                sample(name, labelsOf(i), *v);
        }
    }

    void header(const char *name, const char *type, const char *help)
    {
        m_out += "# HELP ";
        m_out += name;
        m_out += ' ';
        m_out += help;
        m_out += "\n# TYPE ";
        m_out += name;
        m_out += ' ';
        m_out += type;
        m_out += '\n';
    }

    // Writes `labels` as given: its values must already be escaped.
    void sample(const std::string &name, const std::string &labels, double value)
    {
        m_out += name;
        m_out += '{';
        m_out += labels;
        m_out += "} ";
        m_out += number(value);
        m_out += '\n';
    }

    // Builds the labels of all the boards on the first call and then serves them by index, since
    // each family asks for them again. The reference stays good as long as the store's number of
    // boards does not change, because only a size mismatch rebuilds the list.
    const std::string &labelsOf(std::size_t board)
    {
        if (m_labels.size() != m_store.boards().size()) {
            m_labels.clear();
            for (const BoardState &b : m_store.boards())
                m_labels.push_back(boardLabels(b));
        }
        return m_labels[board];
    }

    // Moves the text out, so this is the last call on a Writer.
    std::string take() { return std::move(m_out); }

private:
    const BoardStore &m_store;
    std::string m_out;
    std::vector<std::string> m_labels;
};

// The value of a board that is up; nothing while it is down.
std::function<std::optional<double>(const BoardState &)> whileUp(double (*of)(const Reading &))
{
    return [of](const BoardState &board) -> std::optional<double> {
        // `up` is tested as well as lastGood because a board that went down keeps its last good
        // reading, which must not be shown as current.
        if (!board.up || !board.lastGood)
            return std::nullopt;
        return of(*board.lastGood);
    };
}

std::function<std::optional<double>(const BoardState &)> parameterWhileUp(std::size_t row)
{
    return [row](const BoardState &board) -> std::optional<double> {
        // A reading may come without parameters, and then the board has no parameter series. `row`
        // must be below kParameters, since it is used unchecked as an index.
        if (!board.up || !board.lastGood || !board.lastGood->parameters)
            return std::nullopt;
        return board.lastGood->parameters->values[row];
    };
}

std::string htmlEscaped(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

} // namespace

std::string metricsText(const BoardStore &store, const std::optional<BrokerStatus> &broker)
{
    Writer w(store);
    w.family("ht4730_up", "gauge", "Whether the board answered its last reads (1) or is down (0).",
             [](const BoardState &b) -> std::optional<double> { return b.up ? 1 : 0; });
    w.family("ht4730_temperature_celsius", "gauge", "Temperature the board measured, in degrees Celsius.",
             whileUp([](const Reading &r) { return r.temperatureC; }));
    w.family("ht4730_humidity_percent", "gauge", "Relative humidity the board measured, in percent.",
             whileUp([](const Reading &r) { return r.humidityPercent; }));
    w.family("ht4730_alarm_state", "gauge", "The board's alarm state register.",
             whileUp([](const Reading &r) { return static_cast<double>(r.alarm); }));
    // One index picks both the metric's name and its value, so kParameterNames and the reading's
    // `values` must keep the same order.
    for (std::size_t row = 0; row < kParameters; ++row)
        w.family(kParameterNames[row].metric, "gauge", kParameterNames[row].help, parameterWhileUp(row));
    w.family("ht4730_last_reading_timestamp_seconds", "gauge",
             "When the board's last good reading was taken, in seconds since the epoch.",
             [](const BoardState &b) -> std::optional<double> {
                 if (!b.lastGood)
                     return std::nullopt;
                 // Milliseconds first: nanoseconds as a double would not come back to the millisecond taken.
                 const auto ms =
                     std::chrono::duration_cast<std::chrono::milliseconds>(b.lastGood->takenAt.time_since_epoch());
                 // 1700000000123 ms gives 1700000000.123, which number() writes in full with 13
                 // digits.
                 return static_cast<double>(ms.count()) / 1000.0;
             });
    w.family("ht4730_achieved_period_seconds", "gauge", "Time between the starts of the board's last two reads.",
             [](const BoardState &b) -> std::optional<double> {
                 // Zero or less counts as no period measured, and the series is left out.
                 if (b.achievedPeriodSeconds <= 0)
                     return std::nullopt;
                 return b.achievedPeriodSeconds;
             });
    w.family(
        "ht4730_missed_periods_total", "counter", "Periods in which the board was due and was not read.",
        [](const BoardState &b) -> std::optional<double> { return static_cast<double>(b.counters.missedPeriods); });

    w.header("ht4730_reads_total", "counter", "Reads of the board by what they came to.");
    for (std::size_t i = 0; i < store.boards().size(); ++i) {
        const BoardState &board = store.boards()[i];
        // Goes over all the results, zero counts included, so that each series exists before its
        // first event. The cast needs ReadResult to run from 0 to kReadResults - 1 in the order of
        // byResult.
        for (std::size_t r = 0; r < kReadResults; ++r)
            w.sample("ht4730_reads_total",
                     w.labelsOf(i) + ",result=\"" + readResultName(static_cast<ReadResult>(r)) + "\"",
                     static_cast<double>(board.counters.byResult[r]));
    }
    w.header("ht4730_read_exceptions_total", "counter", "Reads the board refused with a Modbus exception, by code.");
    // Unlike the results above, only codes held in the board's counters get a line, so a board
    // without entries has none.
    for (std::size_t i = 0; i < store.boards().size(); ++i)
        for (const auto &[code, count] : store.boards()[i].counters.exceptionsByCode)
            w.sample("ht4730_read_exceptions_total", w.labelsOf(i) + ",code=\"" + std::to_string(code) + "\"",
                     static_cast<double>(count));

    w.header("ht4730_answer_seconds", "histogram", "Time from a read's request to its whole good answer.");
    for (std::size_t i = 0; i < store.boards().size(); ++i) {
        const AnswerTimes &times = store.boards()[i].answerTimes;
        const std::string &labels = w.labelsOf(i);
        // The counts go out as stored, and Prometheus reads buckets as cumulative: counts[k] has
        // to include the answers that also fit the lower bounds.
        for (std::size_t k = 0; k < AnswerTimes::kBounds.size(); ++k)
            w.sample("ht4730_answer_seconds_bucket", labels + ",le=\"" + number(AnswerTimes::kBounds[k]) + "\"",
                     static_cast<double>(times.counts[k]));
        // The +Inf bucket and _count must be equal in a histogram, so both are written from
        // times.count.
        w.sample("ht4730_answer_seconds_bucket", labels + ",le=\"+Inf\"", static_cast<double>(times.count));
        w.sample("ht4730_answer_seconds_sum", labels, times.sumSeconds);
        w.sample("ht4730_answer_seconds_count", labels, static_cast<double>(times.count));
    }

    w.header("ht4730_line_open", "gauge", "Whether the bus's line is open (1) or away and being reopened (0).");
    // A sample per bus rather than per board, so the label set holds `bus` alone and labelsOf()
    // does not apply.
    for (const BusState &bus : store.buses()) {
        std::string labels = "bus=\"";
        appendLabelValue(labels, bus.name);
        labels += '"';
        w.sample("ht4730_line_open", labels, bus.lineOpen ? 1 : 0);
    }
    // Without a broker the whole family is missing, header included, so a 0 means a configured
    // broker that is not connected.
    if (broker) {
        w.header("ht4730_mqtt_connected", "gauge",
                 "Whether the service is connected to its MQTT broker (1) or is trying to reach it (0).");
        std::string labels = "broker=\"";
        appendLabelValue(labels, broker->url);
        labels += '"';
        w.sample("ht4730_mqtt_connected", labels, broker->connected ? 1 : 0);
    }
    return w.take();
}

std::string statusPage(const BoardStore &store, const std::optional<BrokerStatus> &broker)
{
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>ht4730ctl serve</title></head>"
                       "<body>\n<h1>ht4730ctl serve</h1>\n<p><a href=\"/metrics\">/metrics</a></p>\n";
    if (broker)
        page += "<p>MQTT broker " + htmlEscaped(broker->url) + ": " +
                (broker->connected ? "connected" : "not connected") + "</p>\n";
    for (std::size_t bus = 0; bus < store.buses().size(); ++bus) {
        const BusState &state = store.buses()[bus];
        page += "<h2>" + htmlEscaped(state.name) + " (" + htmlEscaped(state.port) + "): line " +
                (state.lineOpen ? "open" : "away") +
                "</h2>\n<table>\n"
                "<tr><th>station</th><th>name</th><th>state</th><th>temperature</th><th>humidity</th></tr>\n";
        // Goes through all the boards for each bus and keeps those whose busIndex is this bus's
        // position in store.buses(). A bus without boards still gets its heading and an empty
        // table.
        for (const BoardState &board : store.boards()) {
            if (board.busIndex != bus)
                continue;
            // Guards the two reads of lastGood below. A board that is down keeps its row, with
            // blank value cells.
            const bool values = board.up && board.lastGood;
            page += "<tr><td>" + std::to_string(board.station) + "</td><td>" + htmlEscaped(board.name) + "</td><td>" +
                    (board.up ? "up" : "down") + "</td><td>" +
                    (values ? number(board.lastGood->temperatureC) + " °C" : "") + "</td><td>" +
                    (values ? number(board.lastGood->humidityPercent) + " %RH" : "") + "</td></tr>\n";
        }
        page += "</table>\n";
    }
    page += "</body></html>\n";
    return page;
}

} // namespace serve
