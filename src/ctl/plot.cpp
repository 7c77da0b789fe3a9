#include "ctl/plot.h"

#include "ctl/input_file.h"
#include "ctl/output_file.h"
#include "modbus/board_map.h"
#include "modbus/number_text.h"
#include "reading/register_decoding.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string_view>

namespace ctl {

namespace {

constexpr int kDefaultWidth = 1200;
constexpr int kDefaultHeight = 600;
constexpr int kSmallestSide = 200;
constexpr int kLargestSide = 10000;

constexpr double kLeft = 80;
constexpr double kRight = 80;
constexpr double kTop = 50;
constexpr double kBottom = 60;
constexpr double kMarkerRadius = 3;
constexpr double kFontPixels = 13;

const std::string kTemperatureColour = "#c0392b";
const std::string kHumidityColour = "#2471a3";
const std::string kInkColour = "#333333";
const std::string kGridColour = "#dddddd";

const char *const kLimitNames[4] = {"temp-high", "temp-low", "hum-high", "hum-low"};

std::vector<std::string> cellsOf(const std::string &line)
{
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream stream(line);
    while (std::getline(stream, cell, ','))
        cells.push_back(cell);
    if (!line.empty() && line.back() == ',')
        cells.emplace_back();
    return cells;
}

struct Range {
    double low = 0;
    double high = 0;
};

// A step of 1, 2 or 5 times a power of ten giving about `ticks` intervals.
double niceStep(double span, int ticks)
{
    const double raw = span / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= raw)
            return factor * power;
    }
    return 10.0 * power;
}

// The values' range widened to whole ticks.
Range niceRange(double low, double high, double &step)
{
    if (high - low < 1e-9) {
        low -= 1;
        high += 1;
    }
    step = niceStep(high - low, 6);
    return {std::floor(low / step) * step, std::ceil(high / step) * step};
}

std::string numberText(double value, double step)
{
    char text[32];
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

SceneItem line(const std::string &role, Point from, Point to, const std::string &colour, double width = 1,
               bool dashed = false)
{
    SceneItem item;
    item.kind = SceneItem::Line;
    item.role = role;
    item.points = {from, to};
    item.colour = colour;
    item.width = width;
    item.dashed = dashed;
    return item;
}

SceneItem text(const std::string &role, Point at, const std::string &content, const std::string &colour,
               SceneItem::Anchor anchor, bool vertical = false)
{
    SceneItem item;
    item.kind = SceneItem::Text;
    item.role = role;
    item.points = {at};
    item.text = content;
    item.colour = colour;
    item.anchor = anchor;
    item.vertical = vertical;
    return item;
}

std::optional<std::pair<int, int>> sizeOf(const std::string &text)
{
    const auto x = text.find('x');
    if (x == std::string::npos)
        return std::nullopt;
    const auto width = wholeArgument(text.substr(0, x), kSmallestSide, kLargestSide);
    const auto height = wholeArgument(text.substr(x + 1), kSmallestSide, kLargestSide);
    if (!width || !height)
        return std::nullopt;
    return std::make_pair(static_cast<int>(*width), static_cast<int>(*height));
}

bool endsWith(std::string text, const std::string &ending)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// What the board can report of a measured value: from its first negative raw value to the last one below it.
Range boardReach(const char *name)
{
    const board::Register &reg = *board::registerNamed(name);
    const auto negative = static_cast<std::uint16_t>(reg.negativeAbove + 1);
    return {reading::registerValue(reg, negative), reading::registerValue(reg, negative - 1)};
}

std::string secondsText(long long ms)
{
    char text[32];
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%lld s", ms / 1000);
    else
        std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// The first of some rows and how many there were, for one warning however many rows it covers.
struct Seen {
    int count = 0;
    int line = 0;     // the first one's
    std::string what; // what it held

    void add(int number, const std::string &held)
    {
        if (count++ == 0) {
            line = number;
            what = held;
        }
    }
};

} // namespace

std::optional<std::vector<LogSample>> readLog(const std::string &content, std::string &error,
                                              std::vector<std::string> &warnings)
{
    std::istringstream stream(content);
    std::string headerLine;
    if (!std::getline(stream, headerLine)) {
        error = "the log is empty";
        return std::nullopt;
    }
    if (!headerLine.empty() && headerLine.back() == '\r')
        headerLine.pop_back();
    const std::vector<std::string> header = cellsOf(headerLine);
    const auto column = [&header](const std::string &name) -> std::optional<std::size_t> {
        const auto found = std::find(header.begin(), header.end(), name);
        if (found == header.end())
            return std::nullopt;
        return static_cast<std::size_t>(found - header.begin());
    };
    const auto time = column("time");
    const auto elapsed = column("elapsed");
    const auto status = column("status");
    const auto temperature = column("temperature");
    const auto humidity = column("humidity");
    if (!elapsed || !status || !temperature || !humidity) {
        error = "line 1: not a log header (it needs the columns elapsed, status, temperature and humidity)";
        return std::nullopt;
    }
    std::optional<std::size_t> limitColumns[4];
    for (int i = 0; i < 4; ++i)
        limitColumns[i] = column(kLimitNames[i]);
    const bool endsWhole = !content.empty() && content.back() == '\n';

    const Range reach[2] = {boardReach("temperature"), boardReach("humidity")};
    Seen stepsBack;
    Seen beyond[2];

    std::vector<LogSample> samples;
    bool newRun = false;
    double runStart = 0;                  // elapsed of the row before, within this run
    std::optional<long long> clockBefore; // the time of the row before, within this run
    int number = 1;
    std::string line;
    while (std::getline(stream, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        // A log appended to with >> starts a new run under a header of its own; a row cut off by a power cut
        // or a full disk may have the next run's header glued to it.
        if (line == headerLine || (line.size() > headerLine.size() && line.ends_with(headerLine))) {
            if (line != headerLine)
                warnings.push_back(where + "a row cut off before a new run; the row is left out");
            newRun = !samples.empty();
            runStart = 0;
            clockBefore.reset();
            continue;
        }
        const std::vector<std::string> cells = cellsOf(line);
        if (cells.size() != header.size()) {
            if (stream.peek() == std::char_traits<char>::eof() && !endsWhole) {
                warnings.push_back(where + "the last row was cut off (" + std::to_string(cells.size()) + " of " +
                                   std::to_string(header.size()) + " columns); it is left out");
                break;
            }
            error =
                where + std::to_string(cells.size()) + " columns where the header has " + std::to_string(header.size());
            return std::nullopt;
        }
        LogSample sample;
        const auto seconds = modbus::parseNumber(cells[*elapsed]);
        if (!seconds || *seconds < runStart) {
            error = where + "the elapsed time '" + cells[*elapsed] + "' is no number after the one before";
            return std::nullopt;
        }
        runStart = *seconds;
        sample.elapsed = *seconds;
        sample.newRun = newRun;
        newRun = false;
        if (time) {
            const QDateTime at = QDateTime::fromString(QString::fromStdString(cells[*time]), Qt::ISODateWithMs);
            if (!at.isValid()) {
                error = where + "the time '" + cells[*time] + "' is no ISO 8601 time";
                return std::nullopt;
            }
            sample.clockMs = at.toMSecsSinceEpoch();
            sample.offsetSeconds = at.offsetFromUtc();
            // Times carry their offset, so the end of summer time is no step; a clock set back by hand or by
            // NTP is.
            if (clockBefore && *sample.clockMs < *clockBefore) {
                sample.clockStepsBack = true;
                stepsBack.add(number, secondsText(*clockBefore - *sample.clockMs));
            }
            clockBefore = sample.clockMs;
        }
        sample.ok = cells[*status] == "ok";
        if (sample.ok) {
            const auto t = modbus::parseNumber(cells[*temperature]);
            const auto h = modbus::parseNumber(cells[*humidity]);
            if (!t || !h) {
                error = where + "a read marked ok without a temperature and a humidity";
                return std::nullopt;
            }
            sample.temperature = *t;
            sample.humidity = *h;
            sample.temperatureBeyond = *t < reach[0].low || *t > reach[0].high;
            sample.humidityBeyond = *h < reach[1].low || *h > reach[1].high;
            if (sample.temperatureBeyond)
                beyond[0].add(number, cells[*temperature]);
            if (sample.humidityBeyond)
                beyond[1].add(number, cells[*humidity]);
            for (int i = 0; i < 4; ++i) {
                if (limitColumns[i])
                    sample.limits[i] = modbus::parseNumber(cells[*limitColumns[i]]);
            }
        } else if (cells[*status].empty()) {
            error = where + "no status";
            return std::nullopt;
        }
        samples.push_back(sample);
    }
    if (samples.empty()) {
        error = "the log holds no reads";
        return std::nullopt;
    }
    if (std::none_of(samples.begin(), samples.end(), [](const LogSample &s) { return s.ok; })) {
        error = "the log holds no successful read";
        return std::nullopt;
    }
    if (stepsBack.count == 1)
        warnings.push_back("line " + std::to_string(stepsBack.line) + ": the clock steps back " + stepsBack.what +
                           "; the curve breaks there");
    else if (stepsBack.count > 1)
        warnings.push_back("the clock steps back " + std::to_string(stepsBack.count) + " times, the first on line " +
                           std::to_string(stepsBack.line) + " (" + stepsBack.what + "); the curve breaks at each step");
    const char *const names[2] = {"temperature", "humidity"};
    const char *const plurals[2] = {"temperatures", "humidities"};
    const char *const units[2] = {" °C", " %RH"};
    for (int i = 0; i < 2; ++i) {
        const Seen &seen = beyond[i];
        if (seen.count == 0)
            continue;
        const std::string what = "beyond what the board reports (" + numberText(reach[i].low, 0.01) + " to " +
                                 numberText(reach[i].high, 0.01) + units[i] + ")";
        std::string warning = seen.count == 1
                                  ? "line " + std::to_string(seen.line) + ": " + names[i] + " " + seen.what + " is "
                                  : std::to_string(seen.count) + " " + plurals[i] + " ";
        warning += what;
        if (seen.count > 1)
            warning += ", the first on line " + std::to_string(seen.line) + " (" + seen.what + ")";
        warning += "; marked at the frame's edge, the scale left to the other reads";
        warnings.push_back(warning);
    }
    return samples;
}

namespace {

// Steps of a clock axis, in seconds: round minutes and hours, as a reader of a wall clock expects.
constexpr double kTimeSteps[] = {1,   2,    5,    10,   15,    30,    60,    120,   300,    600,
                                 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800};

double timeStep(double span, int ticks)
{
    for (const double step : kTimeSteps)
        if (span / step <= ticks)
            return step;
    return niceStep(span, ticks);
}

QDateTime clockAt(long long ms, int offsetSeconds)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offsetSeconds);
}

std::string offsetText(int offsetSeconds)
{
    const int minutes = std::abs(offsetSeconds) / 60;
    char text[16];
    std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

// The values' range with a margin, and the limits near enough to be drawn across it. A limit far off the data
// (the factory's 0 and 90 around a room's 23 °C) would flatten the curve into a line: it is marked at the edge.
Range valueRange(double low, double high, const std::optional<double> &limitA, const std::optional<double> &limitB,
                 double &step)
{
    const double reach = std::max(high - low, 2.0);
    for (const auto *limit : {&limitA, &limitB})
        if (*limit && **limit >= low - reach && **limit <= high + reach) {
            low = std::min(low, **limit);
            high = std::max(high, **limit);
        }
    const double margin = std::max((high - low) * 0.08, 0.05);
    return niceRange(low - margin, high + margin, step);
}

// The room a label is given: its letters at the width of a wide sans font's (DejaVu's digits take 0.64 of the
// font's size), so that the text a painter draws in any usual font stays inside it.
constexpr double kLetterWidth = 0.65 * kFontPixels;
constexpr double kLabelAscent = kFontPixels;        // above the baseline
constexpr double kLabelDescent = 0.3 * kFontPixels; // below it
constexpr double kLabelPitch = kLabelAscent + kLabelDescent + 2;
constexpr double kLabelInset = 4; // from the frame's side

double labelWidth(const std::string &text)
{
    // Letters, not bytes: the continuation bytes of UTF-8 are no letters of their own.
    const auto letters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    return static_cast<double>(letters) * kLetterWidth;
}

// An alarm limit's label: where it would stand, what it says, and what it says where that is too wide.
struct LimitLabel {
    int limit = 0; // 0 to 3, the order of kLimitNames
    double baseline = 0;
    std::string text;
    std::string shortText;
    std::string colour;
    bool left = true; // the temperature's, beside its axis; the humidity's stand at the right
};

struct Frame {
    double x0, y0, x1, y1;
};

// The labels stacked so that none covers another and all stay in the frame: each as near its line as the
// others let it, in the order of the lines, the upper limit above the lower where they are equal. Where the
// labels of both sides would not fit side by side, they are stacked as one column; a label too wide for the
// frame is shortened, or left out (the dashed line and the axis still say where the limit lies).
void placeLabels(std::vector<LimitLabel> labels, const Frame &frame, std::vector<SceneItem> &items)
{
    const double room = frame.x1 - frame.x0 - 2 * kLabelInset;
    std::vector<LimitLabel> shown;
    for (LimitLabel &label : labels) {
        if (labelWidth(label.text) > room)
            label.text = label.shortText;
        if (labelWidth(label.text) <= room)
            shown.push_back(label);
    }
    double widest[2] = {0, 0};
    for (const LimitLabel &label : shown)
        widest[label.left ? 0 : 1] = std::max(widest[label.left ? 0 : 1], labelWidth(label.text));
    const bool sideBySide = widest[0] + widest[1] + 2 * kLabelInset <= room;

    std::sort(shown.begin(), shown.end(), [](const LimitLabel &a, const LimitLabel &b) {
        return a.baseline != b.baseline ? a.baseline < b.baseline : a.limit < b.limit;
    });
    const double top = frame.y0 + kLabelAscent + 1;
    const double bottom = frame.y1 - kLabelDescent - 1;
    for (const bool left : {true, false}) {
        std::vector<LimitLabel *> column;
        for (LimitLabel &label : shown)
            if (!sideBySide || label.left == left)
                column.push_back(&label);
        if (!sideBySide && !left)
            break;
        // Down from the top, each below the one above it; then up from the bottom where the last ran past it.
        // Four labels take less than the smallest frame's height (90 px at 200 px).
        for (std::size_t i = 0; i < column.size(); ++i)
            column[i]->baseline = std::max(column[i]->baseline, i == 0 ? top : column[i - 1]->baseline + kLabelPitch);
        for (std::size_t i = column.size(); i-- > 0;)
            column[i]->baseline =
                std::min(column[i]->baseline, i + 1 == column.size() ? bottom : column[i + 1]->baseline - kLabelPitch);
    }
    for (const LimitLabel &label : shown)
        items.push_back(text(std::string("limit-label ") + kLimitNames[label.limit],
                             {label.left ? frame.x0 + kLabelInset : frame.x1 - kLabelInset, label.baseline}, label.text,
                             label.colour, label.left ? SceneItem::Start : SceneItem::End));
}

} // namespace

Scene layoutPlot(const std::vector<LogSample> &samples, int width, int height, const std::string &name)
{
    Scene scene;
    scene.width = width;
    scene.height = height;
    const double x0 = kLeft;
    const double x1 = width - kRight;
    const double y0 = kTop;
    const double y1 = height - kBottom;

    const LogSample &first = *std::find_if(samples.begin(), samples.end(), [](const LogSample &s) { return s.ok; });
    // Each axis scaled to the values the board could have given; the others are marked at the edge.
    std::optional<Range> tSpan, hSpan;
    const auto widen = [](std::optional<Range> &span, double value) {
        span = span ? Range{std::min(span->low, value), std::max(span->high, value)} : Range{value, value};
    };
    for (const LogSample &s : samples) {
        if (s.ok && !s.temperatureBeyond)
            widen(tSpan, s.temperature);
        if (s.ok && !s.humidityBeyond)
            widen(hSpan, s.humidity);
    }
    const double tLow = tSpan ? tSpan->low : 0, tHigh = tSpan ? tSpan->high : 0;
    const double hLow = hSpan ? hSpan->low : 0, hHigh = hSpan ? hSpan->high : 0;
    double tStep = 1, hStep = 1, xStep = 1;
    // The limits in force when the log began, so that each shows where the values stood against it.
    const Range tRange = valueRange(tLow, tHigh, first.limits[0], first.limits[1], tStep);
    const Range hRange = valueRange(hLow, hHigh, first.limits[2], first.limits[3], hStep);

    // Clock time when every row has one; the elapsed seconds of an older log otherwise. The axis runs from the
    // earliest row to the latest, wherever they stand in the log: a clock set back, or logs of different days
    // appended to one another, stay inside the frame.
    const bool clock = std::all_of(samples.begin(), samples.end(), [](const LogSample &s) { return s.clockMs; });
    const auto earliest = std::min_element(samples.begin(), samples.end(), [&](const LogSample &a, const LogSample &b) {
        return clock ? *a.clockMs < *b.clockMs : a.elapsed < b.elapsed;
    });
    const long long startMs = clock ? *earliest->clockMs : 0;
    const int offset = samples.front().offsetSeconds;
    const auto xOf = [&](const LogSample &s) {
        return clock ? static_cast<double>(*s.clockMs - startMs) / 1000.0 : s.elapsed;
    };
    double xLast = xOf(*earliest);
    for (const LogSample &s : samples)
        xLast = std::max(xLast, xOf(s));
    const double xFirst = xOf(*earliest);
    const double spanSeconds = std::max(xLast - xFirst, 1.0);
    Range xRange;
    if (clock) {
        // Ticks at round times of the log's own clock, not at round seconds from its start.
        xStep = timeStep(spanSeconds, 6);
        const double startOfDay = std::fmod(static_cast<double>(startMs) / 1000.0 + offset, 86400.0);
        const double firstTick = std::ceil(startOfDay / xStep - 1e-9) * xStep - startOfDay;
        xRange = {0, spanSeconds};
        for (double v = firstTick; v <= spanSeconds + 1e-9; v += xStep)
            scene.ticks.push_back(v);
    } else {
        xRange = niceRange(xFirst, xFirst + spanSeconds, xStep);
        for (double v = xRange.low; v <= xRange.high + xStep / 2; v += xStep)
            scene.ticks.push_back(v);
    }

    const auto xAt = [&](double seconds) {
        return x0 + (seconds - xRange.low) / (xRange.high - xRange.low) * (x1 - x0);
    };
    const auto tAt = [&](double value) { return y1 - (value - tRange.low) / (tRange.high - tRange.low) * (y1 - y0); };
    const auto hAt = [&](double value) { return y1 - (value - hRange.low) / (hRange.high - hRange.low) * (y1 - y0); };

    auto &items = scene.items;
    for (double v = tRange.low; v <= tRange.high + tStep / 2; v += tStep) {
        items.push_back(line("grid", {x0, tAt(v)}, {x1, tAt(v)}, kGridColour));
        items.push_back(
            text("tick temperature", {x0 - 6, tAt(v) + 4}, numberText(v, tStep), kTemperatureColour, SceneItem::End));
    }
    for (double v = hRange.low; v <= hRange.high + hStep / 2; v += hStep)
        items.push_back(
            text("tick humidity", {x1 + 6, hAt(v) + 4}, numberText(v, hStep), kHumidityColour, SceneItem::Start));
    const bool severalDays = spanSeconds >= 86400;
    for (const double v : scene.ticks) {
        std::string label = numberText(v, xStep);
        if (clock) {
            const QDateTime at = clockAt(startMs + static_cast<long long>(std::llround(v * 1000)), offset);
            const char *format = severalDays ? "MM-dd HH:mm" : xStep < 60 ? "HH:mm:ss" : "HH:mm";
            label = at.toString(QString::fromLatin1(format)).toStdString();
        }
        items.push_back(line("tick time", {xAt(v), y1}, {xAt(v), y1 + 5}, kInkColour));
        items.push_back(text("tick time", {xAt(v), y1 + 20}, label, kInkColour, SceneItem::Middle));
    }
    items.push_back(line("axis temperature", {x0, y0}, {x0, y1}, kTemperatureColour, 1.5));
    items.push_back(line("axis humidity", {x1, y0}, {x1, y1}, kHumidityColour, 1.5));
    items.push_back(line("axis time", {x0, y1}, {x1, y1}, kInkColour, 1.5));
    items.push_back(text("label temperature", {22, (y0 + y1) / 2}, "temperature (°C)", kTemperatureColour,
                         SceneItem::Middle, true));
    items.push_back(text("label humidity", {width - 14.0, (y0 + y1) / 2}, "humidity (%RH)", kHumidityColour,
                         SceneItem::Middle, true));
    std::string title = "temperature and humidity: " + name;
    std::string timeLabel = "elapsed time (s)";
    if (clock) {
        const QDateTime start = clockAt(startMs, offset);
        title +=
            ", from " + start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + " " + offsetText(offset);
        timeLabel = severalDays ? "date and time (" + offsetText(offset) + ")"
                                : "time on " + start.toString(QStringLiteral("yyyy-MM-dd")).toStdString() + " (" +
                                      offsetText(offset) + ")";
    }
    items.push_back(text("label time", {(x0 + x1) / 2, height - 18.0}, timeLabel, kInkColour, SceneItem::Middle));
    items.push_back(text("title", {x0, 30}, title, kInkColour, SceneItem::Start));

    const Frame frame{x0, y0, x1, y1};
    std::vector<LimitLabel> labels;
    for (int i = 0; i < 4; ++i) {
        if (!first.limits[i])
            continue;
        const bool isTemperature = i < 2;
        const Range &range = isTemperature ? tRange : hRange;
        const double value = *first.limits[i];
        LimitLabel label;
        label.limit = i;
        label.colour = isTemperature ? kTemperatureColour : kHumidityColour;
        label.left = isTemperature;
        label.text = label.shortText = std::string(kLimitNames[i]) + " " + numberText(value, 0.01);
        if (value >= range.low && value <= range.high) {
            const double y = isTemperature ? tAt(value) : hAt(value);
            items.push_back(line(std::string("limit ") + kLimitNames[i], {x0, y}, {x1, y}, label.colour, 1, true));
            label.baseline = y - 4;
        } else {
            // Off the scale: a short dashed stub at the edge it lies beyond, its label inside that edge.
            const bool above = value > range.high;
            const double edge = above ? y0 + 2 : y1 - 2;
            const double stubFrom = isTemperature ? x0 : x1 - 40;
            items.push_back(line(std::string("limit ") + kLimitNames[i], {stubFrom, edge}, {stubFrom + 40, edge},
                                 label.colour, 1, true));
            label.text += above ? " (above the scale)" : " (below the scale)";
            label.baseline = above ? edge + kLabelAscent + 1 : edge - kLabelDescent - 1;
        }
        labels.push_back(label);
    }
    placeLabels(labels, frame, items);

    // One polyline a run of good reads: a failed read, or a new run of an appended log, leaves a gap; a good
    // read alone between gaps is a marker.
    for (const bool isTemperature : {true, false}) {
        SceneItem run;
        run.kind = SceneItem::Polyline;
        run.role = isTemperature ? "temperature" : "humidity";
        run.colour = isTemperature ? kTemperatureColour : kHumidityColour;
        run.width = 2;
        const auto close = [&] {
            if (run.points.size() == 1)
                run.kind = SceneItem::Marker;
            if (!run.points.empty())
                items.push_back(run);
            run.points.clear();
            run.kind = SceneItem::Polyline;
        };
        for (const LogSample &s : samples) {
            const bool beyond = isTemperature ? s.temperatureBeyond : s.humidityBeyond;
            if (!s.ok || s.newRun || s.clockStepsBack || beyond)
                close();
            if (!s.ok)
                continue;
            const double x = xAt(xOf(s));
            if (beyond) {
                // A triangle inside the edge the value lies beyond, pointing at it.
                const double value = isTemperature ? s.temperature : s.humidity;
                const Range &range = isTemperature ? tRange : hRange;
                const bool above = value > range.high;
                const double tip = above ? y0 + 1 : y1 - 1;
                const double base = above ? y0 + 8 : y1 - 8;
                const double middle = std::clamp(x, x0 + 4, x1 - 4);
                SceneItem mark;
                mark.kind = SceneItem::Polyline;
                mark.role = std::string("beyond ") + run.role;
                mark.colour = run.colour;
                mark.points = {{middle - 4, base}, {middle, tip}, {middle + 4, base}, {middle - 4, base}};
                items.push_back(mark);
                continue;
            }
            run.points.push_back({x, isTemperature ? tAt(s.temperature) : hAt(s.humidity)});
        }
        close();
    }
    return scene;
}

void paintScene(const Scene &scene, QPainter &painter)
{
    painter.fillRect(QRectF(0, 0, scene.width, scene.height), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font;
    font.setPixelSize(static_cast<int>(kFontPixels));
    painter.setFont(font);
    for (const SceneItem &item : scene.items) {
        const QColor colour(QString::fromStdString(item.colour));
        QPen pen{colour};
        pen.setWidthF(item.width);
        if (item.dashed)
            pen.setDashPattern({8.0 / item.width, 5.0 / item.width});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        switch (item.kind) {
        case SceneItem::Line:
            painter.drawLine(QPointF(item.points[0].x, item.points[0].y), QPointF(item.points[1].x, item.points[1].y));
            break;
        case SceneItem::Polyline: {
            QPolygonF polygon;
            for (const Point &p : item.points)
                polygon << QPointF(p.x, p.y);
            painter.drawPolyline(polygon);
            break;
        }
        case SceneItem::Marker:
            painter.setBrush(colour);
            for (const Point &p : item.points)
                painter.drawEllipse(QPointF(p.x, p.y), kMarkerRadius, kMarkerRadius);
            break;
        case SceneItem::Text: {
            const QString content = QString::fromStdString(item.text);
            const double advance = painter.fontMetrics().horizontalAdvance(content);
            const double shift = item.anchor == SceneItem::Start    ? 0
                                 : item.anchor == SceneItem::Middle ? advance / 2
                                                                    : advance;
            painter.save();
            painter.translate(item.points[0].x, item.points[0].y);
            if (item.vertical)
                painter.rotate(-90);
            painter.drawText(QPointF(-shift, 0), content);
            painter.restore();
            break;
        }
        }
    }
}

// The picture's bytes, painted in memory.
QByteArray pictureOf(const Scene &scene, bool svg)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (svg) {
        QSvgGenerator generator;
        generator.setOutputDevice(&buffer);
        generator.setSize(QSize(scene.width, scene.height));
        generator.setViewBox(QRect(0, 0, scene.width, scene.height));
        generator.setTitle(QStringLiteral("temperature and humidity"));
        QPainter painter(&generator);
        paintScene(scene, painter);
    } else {
        QImage image(scene.width, scene.height, QImage::Format_RGB32);
        {
            QPainter painter(&image);
            paintScene(scene, painter);
        }
        image.save(&buffer, "PNG");
    }
    return bytes;
}

bool writePicture(const Scene &scene, const std::string &path, bool svg, std::string &reason)
{
    const QByteArray bytes = pictureOf(scene, svg);
    // The one writer of the command's files: a new file beside the name, renamed when whole, so that a full
    // disk leaves no half picture and an older one as it was; a device or a pipe written as it is; a failure
    // with the system's reason.
    RowFile file;
    return file.create(path, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), reason) &&
           file.close(reason);
}

int commandPlot(Session &session, const CommandOptions &options)
{
    if (options.positional.size() != 1)
        return Session::usage("plot takes one log file");
    const std::string &logPath = options.positional[0];
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    if (const auto size = options.value("--size")) {
        const auto parsed = sizeOf(*size);
        if (!parsed)
            return Session::usage("--size takes WIDTHxHEIGHT, each from " + std::to_string(kSmallestSide) + " to " +
                                  std::to_string(kLargestSide) + ", not '" + *size + "'");
        std::tie(width, height) = *parsed;
    }
    std::string output = logPath;
    if (const auto named = options.value("--output")) {
        output = *named;
    } else {
        const auto dot = output.find_last_of('.');
        const auto slash = output.find_last_of('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            output.erase(dot);
        output += ".png";
    }
    const bool svg = endsWith(output, ".svg");
    if (!svg && !endsWith(output, ".png"))
        return Session::usage("the picture's name must end in .png or .svg, not '" + output + "'");

    if (QFileInfo(QString::fromStdString(output)).isDir()) {
        Session::error(output + " is a folder, not a picture");
        return kExitUsage;
    }

    std::string content;
    std::string error;
    if (!readWholeFile(logPath, "log", content, error)) {
        Session::error(error);
        return kExitUsage;
    }
    std::vector<std::string> warnings;
    const auto samples = readLog(content, error, warnings);
    if (!samples) {
        Session::error(logPath + ": " + error);
        return kExitUsage;
    }
    const std::string warningStart = "warning: " + logPath + ": ";
    for (const std::string &warning : warnings)
        Session::error(warningStart + warning);
    const Scene scene = layoutPlot(*samples, width, height, logPath);
    std::string reason;
    if (!writePicture(scene, output, svg, reason)) {
        Session::error("cannot write " + output + ": " + reason);
        return kExitBoard;
    }
    const auto failed = std::count_if(samples->begin(), samples->end(), [](const LogSample &s) { return !s.ok; });
    session.printRecord({Field{"output", output, false, {}, std::nullopt},
                         Field{"width", std::to_string(width), true, {}, std::nullopt},
                         Field{"height", std::to_string(height), true, {}, std::nullopt},
                         Field{"reads", std::to_string(samples->size()), true, {}, std::nullopt},
                         Field{"failed", std::to_string(failed), true, {}, std::nullopt}});
    return kExitOk;
}

int runPlotCommand(const Invocation &invocation)
{
    std::string error;
    const auto options = parseCommandOptions(invocation.arguments, {"--output", "--size"}, error);
    if (!options)
        return Session::usage("plot: " + error);
    Session session(invocation);
    const int code = commandPlot(session, *options);
    return session.outputFailed() ? kExitBoard : code;
}

} // namespace ctl
