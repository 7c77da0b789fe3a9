#include "ctl/plot.h"

#include "modbus/number_text.h"

#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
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

std::string xmlEscaped(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string coordinate(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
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

} // namespace

std::optional<std::vector<LogSample>> readLog(const std::string &content, std::string &error)
{
    std::istringstream stream(content);
    std::string line;
    if (!std::getline(stream, line)) {
        error = "the log is empty";
        return std::nullopt;
    }
    const std::vector<std::string> header = cellsOf(line);
    const auto column = [&header](const std::string &name) -> std::optional<std::size_t> {
        const auto found = std::find(header.begin(), header.end(), name);
        if (found == header.end())
            return std::nullopt;
        return static_cast<std::size_t>(found - header.begin());
    };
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

    std::vector<LogSample> samples;
    int number = 1;
    while (std::getline(stream, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::vector<std::string> cells = cellsOf(line);
        const std::string where = "line " + std::to_string(number) + ": ";
        if (cells.size() != header.size()) {
            error =
                where + std::to_string(cells.size()) + " columns where the header has " + std::to_string(header.size());
            return std::nullopt;
        }
        LogSample sample;
        const auto seconds = modbus::parseNumber(cells[*elapsed]);
        if (!seconds || (!samples.empty() && *seconds < samples.back().elapsed)) {
            error = where + "the elapsed time '" + cells[*elapsed] + "' is no number after the one before";
            return std::nullopt;
        }
        sample.elapsed = *seconds;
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
    return samples;
}

Scene layoutPlot(const std::vector<LogSample> &samples, int width, int height, const std::string &title)
{
    Scene scene;
    scene.width = width;
    scene.height = height;
    const double x0 = kLeft;
    const double x1 = width - kRight;
    const double y0 = kTop;
    const double y1 = height - kBottom;

    const LogSample &first = *std::find_if(samples.begin(), samples.end(), [](const LogSample &s) { return s.ok; });
    double tLow = first.temperature, tHigh = first.temperature, hLow = first.humidity, hHigh = first.humidity;
    for (const LogSample &s : samples) {
        if (!s.ok)
            continue;
        tLow = std::min(tLow, s.temperature);
        tHigh = std::max(tHigh, s.temperature);
        hLow = std::min(hLow, s.humidity);
        hHigh = std::max(hHigh, s.humidity);
    }
    // The limits in force when the log began, so that each shows where the values stood against it.
    for (int i = 0; i < 4; ++i) {
        if (!first.limits[i])
            continue;
        double &low = i < 2 ? tLow : hLow;
        double &high = i < 2 ? tHigh : hHigh;
        low = std::min(low, *first.limits[i]);
        high = std::max(high, *first.limits[i]);
    }
    double tStep = 1, hStep = 1, xStep = 1;
    const Range tRange = niceRange(tLow, tHigh, tStep);
    const Range hRange = niceRange(hLow, hHigh, hStep);
    const Range xRange = niceRange(samples.front().elapsed, samples.back().elapsed, xStep);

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
    for (double v = xRange.low; v <= xRange.high + xStep / 2; v += xStep) {
        items.push_back(line("tick time", {xAt(v), y1}, {xAt(v), y1 + 5}, kInkColour));
        items.push_back(text("tick time", {xAt(v), y1 + 20}, numberText(v, xStep), kInkColour, SceneItem::Middle));
    }
    items.push_back(line("axis temperature", {x0, y0}, {x0, y1}, kTemperatureColour, 1.5));
    items.push_back(line("axis humidity", {x1, y0}, {x1, y1}, kHumidityColour, 1.5));
    items.push_back(line("axis time", {x0, y1}, {x1, y1}, kInkColour, 1.5));
    items.push_back(text("label temperature", {22, (y0 + y1) / 2}, "temperature (°C)", kTemperatureColour,
                         SceneItem::Middle, true));
    items.push_back(text("label humidity", {width - 14.0, (y0 + y1) / 2}, "humidity (%RH)", kHumidityColour,
                         SceneItem::Middle, true));
    items.push_back(
        text("label time", {(x0 + x1) / 2, height - 18.0}, "elapsed time (s)", kInkColour, SceneItem::Middle));
    items.push_back(text("title", {x0, 30}, title, kInkColour, SceneItem::Start));

    for (int i = 0; i < 4; ++i) {
        if (!first.limits[i])
            continue;
        const bool isTemperature = i < 2;
        const double y = isTemperature ? tAt(*first.limits[i]) : hAt(*first.limits[i]);
        const std::string &colour = isTemperature ? kTemperatureColour : kHumidityColour;
        items.push_back(line(std::string("limit ") + kLimitNames[i], {x0, y}, {x1, y}, colour, 1, true));
        // Temperature limits are named at the left, beside their axis, humidity limits at the right.
        items.push_back(text(std::string("limit-label ") + kLimitNames[i], {isTemperature ? x0 + 4 : x1 - 4, y - 4},
                             std::string(kLimitNames[i]) + " " + numberText(*first.limits[i], 0.01), colour,
                             isTemperature ? SceneItem::Start : SceneItem::End));
    }

    // One polyline a run of good reads: a failed read leaves a gap.
    for (const bool isTemperature : {true, false}) {
        SceneItem run;
        run.kind = SceneItem::Polyline;
        run.role = isTemperature ? "temperature" : "humidity";
        run.colour = isTemperature ? kTemperatureColour : kHumidityColour;
        run.width = 2;
        const auto close = [&] {
            if (!run.points.empty())
                items.push_back(run);
            run.points.clear();
        };
        for (const LogSample &s : samples) {
            if (!s.ok) {
                close();
                continue;
            }
            run.points.push_back({xAt(s.elapsed), isTemperature ? tAt(s.temperature) : hAt(s.humidity)});
        }
        close();
    }
    return scene;
}

std::string svgOf(const Scene &scene)
{
    std::string out;
    const auto put = [&out](std::initializer_list<std::string_view> pieces) {
        for (const std::string_view piece : pieces)
            out += piece;
    };
    const std::string width = std::to_string(scene.width);
    const std::string height = std::to_string(scene.height);
    put({"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"", width,
         "\" height=\"", height, "\" viewBox=\"0 0 ", width, " ", height,
         "\" font-family=\"sans-serif\" font-size=\"13\">\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"});
    for (const SceneItem &item : scene.items) {
        const std::string lineWidth = coordinate(item.width);
        const auto stroke = [&] {
            put({" stroke=\"", item.colour, "\" stroke-width=\"", lineWidth, "\""});
            if (item.dashed)
                put({" stroke-dasharray=\"8 5\""});
        };
        switch (item.kind) {
        case SceneItem::Line:
            put({"<line class=\"", item.role, "\" x1=\"", coordinate(item.points[0].x), "\" y1=\"",
                 coordinate(item.points[0].y), "\" x2=\"", coordinate(item.points[1].x), "\" y2=\"",
                 coordinate(item.points[1].y), "\""});
            stroke();
            put({"/>\n"});
            break;
        case SceneItem::Polyline: {
            put({"<polyline class=\"", item.role, "\" points=\""});
            for (std::size_t k = 0; k < item.points.size(); ++k)
                put({k ? " " : "", coordinate(item.points[k].x), ",", coordinate(item.points[k].y)});
            put({"\" fill=\"none\""});
            stroke();
            put({"/>\n"});
            break;
        }
        case SceneItem::Text: {
            const char *anchor = item.anchor == SceneItem::Start    ? "start"
                                 : item.anchor == SceneItem::Middle ? "middle"
                                                                    : "end";
            const std::string x = coordinate(item.points[0].x);
            const std::string y = coordinate(item.points[0].y);
            put({"<text class=\"", item.role, "\" x=\"", x, "\" y=\"", y, "\" fill=\"", item.colour,
                 "\" text-anchor=\"", anchor, "\""});
            if (item.vertical)
                put({" transform=\"rotate(-90 ", x, " ", y, ")\""});
            put({">", xmlEscaped(item.text), "</text>\n"});
            break;
        }
        }
    }
    put({"</svg>\n"});
    return out;
}

bool writePng(const Scene &scene, const std::string &path)
{
    QImage image(scene.width, scene.height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font;
    font.setPixelSize(13);
    painter.setFont(font);
    for (const SceneItem &item : scene.items) {
        QPen pen{QColor(QString::fromStdString(item.colour))};
        pen.setWidthF(item.width);
        if (item.dashed)
            pen.setDashPattern({8.0 / item.width, 5.0 / item.width});
        painter.setPen(pen);
        switch (item.kind) {
        case SceneItem::Line:
            painter.drawLine(QPointF(item.points[0].x, item.points[0].y), QPointF(item.points[1].x, item.points[1].y));
            break;
        case SceneItem::Polyline: {
            QPolygonF polygon;
            for (const Point &p : item.points)
                polygon << QPointF(p.x, p.y);
            if (polygon.size() == 1)
                painter.drawPoint(polygon.front());
            else
                painter.drawPolyline(polygon);
            break;
        }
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
    painter.end();
    return image.save(QString::fromStdString(path), "PNG");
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

    std::ifstream file(logPath, std::ios::binary);
    if (!file) {
        Session::error("cannot read " + logPath);
        return kExitUsage;
    }
    std::ostringstream content;
    content << file.rdbuf();
    std::string error;
    const auto samples = readLog(content.str(), error);
    if (!samples) {
        Session::error(logPath + ": " + error);
        return kExitUsage;
    }
    const Scene scene = layoutPlot(*samples, width, height, "temperature and humidity: " + logPath);
    bool written = false;
    if (svg) {
        const std::string picture = svgOf(scene);
        std::ofstream target(output, std::ios::binary | std::ios::trunc);
        written = static_cast<bool>(target.write(picture.data(), static_cast<std::streamsize>(picture.size())));
    } else {
        written = writePng(scene, output);
    }
    if (!written) {
        Session::error("cannot write " + output);
        return kExitUsage;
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
    return commandPlot(session, *options);
}

} // namespace ctl
