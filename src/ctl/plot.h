#pragma once

// plot LOG.csv: temperature and humidity of a log against time, as PNG (Qt's painter on an image, no window)
// or SVG. The picture is laid out once as a scene of lines, polylines and texts, and each format draws that
// same scene, so the two files show the same thing.

#include "ctl/commands.h"

#include <optional>
#include <string>
#include <vector>

namespace ctl {

int commandPlot(Session &session, const CommandOptions &options);
// The plot command of an invocation, in the helper program that has a GUI application.
int runPlotCommand(const Invocation &invocation);

// One read of a log file: elapsed seconds, and the values when the read succeeded.
struct LogSample {
    double elapsed = 0;
    bool ok = false;
    double temperature = 0;
    double humidity = 0;
    std::optional<double> limits[4]; // temp-high, temp-low, hum-high, hum-low
};

// The samples of a log written by `log --format csv`; on a malformed file, nothing and the reason.
std::optional<std::vector<LogSample>> readLog(const std::string &text, std::string &error);

struct Point {
    double x;
    double y;
};

struct SceneItem {
    enum Kind { Line, Polyline, Text } kind = Line;
    std::string role; // "axis", "grid", "temperature", "humidity", "limit temp-high", "label", ...
    std::vector<Point> points;
    std::string text;
    std::string colour; // #rrggbb
    double width = 1;
    bool dashed = false;
    enum Anchor { Start, Middle, End } anchor = Start;
    bool vertical = false; // text turned a quarter to the left
};

struct Scene {
    int width = 0;
    int height = 0;
    std::vector<SceneItem> items;
};

Scene layoutPlot(const std::vector<LogSample> &samples, int width, int height, const std::string &title);
std::string svgOf(const Scene &scene);
// False when the image cannot be written.
bool writePng(const Scene &scene, const std::string &path);

} // namespace ctl
