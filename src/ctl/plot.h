#pragma once

// plot LOG.csv: temperature and humidity of a log against time, as PNG or SVG, offscreen (no window). The
// picture is laid out once as a scene of lines, polylines, markers and texts, and one painter draws that scene
// onto an image or an SVG generator, so the two files show the same thing.

#include "ctl/session.h"

#include <optional>

class QPainter;
#include <string>
#include <vector>

namespace ctl {

int commandPlot(Session &session, const CommandOptions &options);
// The plot command of an invocation, in the helper program that has a GUI application.
int runPlotCommand(const Invocation &invocation);

// One read of a log file: elapsed seconds, and the values when the read succeeded.
struct LogSample {
    double elapsed = 0;
    std::optional<long long> clockMs; // the row's time, when the log has a time column
    int offsetSeconds = 0;            // its offset from UTC
    bool newRun = false;              // the first row under a repeated header (a log appended to)
    bool clockStepsBack = false;      // its time lies before the row's above it: the clock was set back
    bool ok = false;
    double temperature = 0;
    double humidity = 0;
    // A value the board cannot report (a log edited by hand, a corrupted row): not on the scale.
    bool temperatureBeyond = false;
    bool humidityBeyond = false;
    std::optional<double> limits[4]; // temp-high, temp-low, hum-high, hum-low
};

// The samples of a log written by `log --format csv`; on a malformed file, nothing and the reason. A last row
// cut off (a power cut, a full disk) is left out with a warning; a repeated header starts a new run. A clock
// that steps back within a run, and values the board cannot report, are kept, marked and warned of.
std::optional<std::vector<LogSample>> readLog(const std::string &text, std::string &error,
                                              std::vector<std::string> &warnings);

struct Point {
    double x;
    double y;
};

struct SceneItem {
    enum Kind { Line, Polyline, Marker, Text } kind = Line;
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
    std::vector<double> ticks; // the time axis's ticks, in seconds from the first row
};

// The picture of the log named `name`: clock time (with the date and the start in the title) on the time axis
// when the log has it, both value axes scaled to the data.
Scene layoutPlot(const std::vector<LogSample> &samples, int width, int height, const std::string &name);
// Paints the scene with one painter, onto an image for PNG or a QSvgGenerator for SVG.
void paintScene(const Scene &scene, QPainter &painter);
// Writes the picture; false with the reason when it cannot be written whole.
bool writePicture(const Scene &scene, const std::string &path, bool svg, std::string &reason);

} // namespace ctl
