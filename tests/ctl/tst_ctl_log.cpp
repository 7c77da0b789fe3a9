// ht4730ctl log and plot: rows as promised, nothing lost or halved at SIGINT, and pictures of a log with a
// gap, checked by their elements and size rather than their pixels.
#include "support/ctl_process.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <csignal>

namespace {

// One cell for each name in the log's header, baud included. A failed read's row keeps the same
// count by its bare commas, so a row that splits into fewer cells was cut.
constexpr int kColumns = 13;

// Splits at each line break, so a file that ends with a whole line yields an empty last string:
// "older\n" gives {"older", ""}. A file that cannot be opened gives an empty list, which lets
// interruptKeepsEveryRow poll for a log that does not exist yet.
QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n');
}

// Three good reads, three failed ones, two good ones: the failed reads must leave a gap.
const char *const kLogWithGap =
    "time,elapsed,status,temperature,humidity,alarm,temp-cal,hum-cal,temp-high,temp-low,hum-high,hum-low,baud\n"
    "2026-01-01T10:00:00.000+01:00,0.000,ok,23.10,55.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
    "2026-01-01T10:00:01.000+01:00,1.000,ok,23.20,55.50,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
    "2026-01-01T10:00:02.000+01:00,2.000,ok,23.30,56.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
    "2026-01-01T10:00:03.000+01:00,3.000,timeout,,,,,,,,,,\n"
    "2026-01-01T10:00:04.000+01:00,4.000,crc,,,,,,,,,,\n"
    "2026-01-01T10:00:05.000+01:00,5.000,timeout,,,,,,,,,,\n"
    "2026-01-01T10:00:06.000+01:00,6.000,ok,23.60,57.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
    "2026-01-01T10:00:07.000+01:00,7.000,ok,23.70,57.50,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n";

// Every shape of an SVG of the plot where it stands in the picture, its group's transform applied: the points
// of a polyline, the centre of a marker, the anchor of a text (its baseline's start, or its end where the
// painter drew it right-aligned).
struct SvgShape {
    // Decides which of the fields below mean something: only a Text fills text, fontSize and
    // rightAligned.
    enum Kind { Polyline, Marker, Text } kind = Polyline;
    QString colour; // the stroke of a line, the fill of a marker or a text
    // Taken from the group for each kind of shape. frameOf and the key in svgContent tell the
    // axes, the curves and the marks apart by it.
    double strokeWidth = 1;
    bool dashed = false;
    // In the picture's coordinates. A marker and a text have exactly one point, a polyline as many
    // as its points attribute lists.
    QList<QPointF> points;
    QString text;
    double fontSize = 0;
    bool rightAligned = false;
};

// Reads the SVG as a stream and keeps a stack of the open groups, because a shape's transform,
// stroke and mostly its fill stand on the group around it. Only the innermost group counts: the
// transforms of groups further out are not multiplied in. Shapes come back in the order they are
// drawn. A file that cannot be opened gives an empty list, and broken XML ends the loop with the
// shapes read until then.
QList<SvgShape> svgShapes(const QString &path, QString *viewBox = nullptr)
{
    QList<SvgShape> shapes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return shapes;
    QXmlStreamReader xml(&file);
    QList<QXmlStreamAttributes> groups;
    // An attribute that is absent or not a number reads as 0, not as an error.
    const auto number = [](const QXmlStreamAttributes &a, const char *name) { return a.value(name).toDouble(); };
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // Each closing g takes off what its opening tag put on the stack, so the last entry is the
        // group around the next shape. The check for an empty stack is needed because removeLast
        // must not be called on an empty list.
        if (token == QXmlStreamReader::EndElement && xml.name() == u"g" && !groups.isEmpty())
            groups.removeLast();
        if (token != QXmlStreamReader::StartElement)
            continue;
        const auto attributes = xml.attributes();
        // The size is wanted by svgContent only; the other callers pass no pointer.
        if (xml.name() == u"svg" && viewBox)
            *viewBox = attributes.value("viewBox").toString();
        if (xml.name() == u"g") {
            groups << attributes;
            continue;
        }
        // A shape outside a group has no style or transform to read and is skipped, as is any
        // other element, a path or a rect for instance.
        if (groups.isEmpty() ||
            (xml.name() != u"polyline" && xml.name() != u"ellipse" && xml.name() != u"circle" && xml.name() != u"text"))
            continue;
        // The reference stays good for the rest of this turn of the loop: the stack changes only
        // at a g tag, and those turns have ended above.
        const auto &group = groups.last();
        // matrix(a,b,c,d,e,f): x' = a x + c y + e, y' = b x + d y + f
        QList<double> m{1, 0, 0, 1, 0, 0};
        // Anything but a matrix of six numbers leaves the identity above in place, so the shape
        // keeps its own coordinates.
        const QString transform = group.value("transform").toString();
        if (transform.startsWith("matrix(")) {
            // mid(7) drops "matrix(" and chopped(1) the closing bracket: "matrix(1,0,0,1,80,50)"
            // becomes "1,0,0,1,80,50", six parts.
            const QStringList parts = transform.mid(7).chopped(1).split(',');
            if (parts.size() == 6)
                for (int i = 0; i < 6; ++i)
                    m[i] = parts[i].toDouble();
        }
        // With the matrix 2,0,0,2,10,20 the point (3,4) lands on (2*3 + 10, 2*4 + 20) = (16,28).
        const auto at = [&m](double x, double y) {
            return QPointF(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]);
        };
        SvgShape shape;
        shape.strokeWidth = number(group, "stroke-width");
        // The attribute being there is enough; its pattern is not looked at.
        shape.dashed = group.hasAttribute("stroke-dasharray");
        if (xml.name() == u"polyline") {
            shape.colour = group.value("stroke").toString();
            // The points are written as "x,y x,y ". Without SkipEmptyParts a space at the end
            // would give an empty pair, which would read as a false point at 0,0 and spoil both
            // the counts and the check against the frame.
            for (const QString &pair : attributes.value("points").toString().split(' ', Qt::SkipEmptyParts)) {
                const QStringList xy = pair.split(',');
                shape.points << at(xy.value(0).toDouble(), xy.value(1).toDouble());
            }
        } else if (xml.name() == u"text") {
            shape.kind = SvgShape::Text;
            // A text carries its own fill, while a marker and a line take their colour from the
            // group.
            shape.colour = attributes.value("fill").toString();
            shape.fontSize = number(attributes, "font-size");
            const double x = number(attributes, "x");
            // A right-aligned text is drawn leftwards from its group's origin, so its start has a
            // negative x and its end lies at 0. That is why the anchor is set again below with x =
            // 0: a start at -90 would otherwise be taken for the anchor.
            shape.rightAligned = x < 0;
            shape.points << at(x, number(attributes, "y"));
            if (shape.rightAligned)
                shape.points[0] = at(0, number(attributes, "y"));
            // This moves the reader on to the text's closing tag, so it comes after everything
            // read from the opening one. The closing tag is no g, so the stack of groups is not
            // upset.
            shape.text = xml.readElementText().trimmed();
        } else {
            shape.kind = SvgShape::Marker;
            shape.colour = group.value("fill").toString();
            // The centre alone is kept; a marker's radius plays no part in the checks.
            shape.points << at(number(attributes, "cx"), number(attributes, "cy"));
        }
        shapes << shape;
    }
    return shapes;
}

// What an SVG of the plot holds: its view box, the points of each polyline by "stroke width" of the group
// around it, the dashed lines, the filled markers and the texts.
struct SvgContent {
    QString viewBox;
    // The key is the colour and the width, such as "#c0392b 2", and the value has one point count
    // for each polyline, in drawing order. A curve broken once into three and two reads is
    // therefore {3, 2}.
    QMap<QString, QList<int>> polylines;
    int dashed = 0;
    int markers = 0;
    QStringList texts;
};

// Boils svgShapes down to counts and texts for the tests that ask what was drawn and not where.
// Positions are lost here; a test that needs them calls svgShapes itself.
SvgContent svgContent(const QString &path)
{
    SvgContent content;
    // The view box is filled in by the call, before the first turn of the loop. The loop keeps the
    // returned list alive until it ends.
    for (const SvgShape &shape : svgShapes(path, &content.viewBox)) {
        if (shape.kind == SvgShape::Polyline) {
            content.dashed += shape.dashed ? 1 : 0;
            // QString::number writes 2.0 as "2" and 1.5 as "1.5", so a lookup must use "#c0392b 2"
            // and not "2.0".
            content.polylines[shape.colour + " " + QString::number(shape.strokeWidth)] << int(shape.points.size());
        } else if (shape.kind == SvgShape::Marker) {
            ++content.markers;
        } else {
            content.texts << shape.text;
        }
    }
    return content;
}

// The frame the data is drawn in: the rectangle of the three axes (the lines drawn 1.5 wide).
QRectF frameOf(const QList<SvgShape> &shapes)
{
    // The bounds start the wrong way round so that the first point replaces all four. If no axis
    // is found they stay so, and the rectangle has a negative width and height, which no
    // comparison with a real frame can pass.
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    for (const SvgShape &shape : shapes)
        if (shape.kind == SvgShape::Polyline && shape.strokeWidth == 1.5)
            for (const QPointF &p : shape.points) {
                left = std::min(left, p.x());
                right = std::max(right, p.x());
                top = std::min(top, p.y());
                bottom = std::max(bottom, p.y());
            }
    // Built from two corners, since QRectF's other constructor takes a width and a height.
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// The order matters: each upper limit is directly followed by its lower one, so an even index i
// pairs with i + 1. limitLabelsNeverOverlap sorts by this list and relies on the pairs.
const QStringList kLimitNames{"temp-high", "temp-low", "hum-high", "hum-low"};

// The space after the name makes sure that a value follows: "temp-high 30.00 (above the scale)" is
// a label, a text that is just "temp-high" is not.
bool isLimitLabel(const SvgShape &shape)
{
    return shape.kind == SvgShape::Text && std::any_of(kLimitNames.begin(), kLimitNames.end(), [&](const QString &n) {
               return shape.text.startsWith(n + " ");
           });
}

// A label's box as the plot reserves it: 0.65 of the font's size a letter, the font's size above the baseline
// and 0.3 of it below.
QRectF labelBox(const SvgShape &label)
{
    // "temp-high 25.00" has 15 letters, so at a font size of 10 the box is 0.65 * 10 * 15 = 97.5
    // wide and 13 high. It is an estimate by the letter count, not a measured width, which keeps
    // the check independent of the fonts installed.
    const double width = 0.65 * label.fontSize * static_cast<double>(label.text.size());
    const QPointF anchor = label.points.value(0);
    // The anchor of a right-aligned label is its right end, so the box runs to the left of it.
    const double left = label.rightAligned ? anchor.x() - width : anchor.x();
    return QRectF(left, anchor.y() - label.fontSize, width, 1.3 * label.fontSize);
}

// The edges belong to the frame: a curve's highest value may lie right on the top line.
bool inside(const QRectF &frame, QPointF p)
{
    constexpr double kSlack = 0.01; // the generator's rounding
    return p.x() >= frame.left() - kSlack && p.x() <= frame.right() + kSlack && p.y() >= frame.top() - kSlack &&
           p.y() <= frame.bottom() + kSlack;
}

// Two opposite corners are enough, as neither rectangle is turned. QRectF's bottomRight is the
// true corner, without the one pixel less that QRect has.
bool inside(const QRectF &frame, const QRectF &box)
{
    return inside(frame, box.topLeft()) && inside(frame, box.bottomRight());
}

// What lies outside the frame of a plot that must lie inside it: a point of a line or a curve, a marker, a
// limit's label; anything else (an axis's ticks and names, the title) outside the picture. Empty when all is well.
QStringList outsideTheFrame(const QList<SvgShape> &shapes, const QRectF &frame, const QRectF &picture)
{
    // One line of text for each offender, so that a failing test can print all of them at once.
    QStringList outside;
    constexpr const char *kInk = "#333333"; // the time axis's ticks, below the frame
    for (const SvgShape &shape : shapes) {
        // The condition before the question mark is the whole "or": texts that are not limit
        // labels, and everything in the ink colour, are held to the picture, all else to the
        // frame.
        const QRectF &bound =
            (shape.kind == SvgShape::Text && !isLimitLabel(shape)) || shape.colour == kInk ? picture : frame;
        // A limit label must fit with its whole box. For the other texts only the anchor is
        // checked, in the loop below, not how far their letters reach.
        if (isLimitLabel(shape) && !inside(bound, labelBox(shape)))
            outside << "label '" + shape.text + "'";
        for (const QPointF &p : shape.points)
            if (!inside(bound, p))
                outside << QString("%1 %2 at %3,%4").arg(shape.colour, shape.text).arg(p.x()).arg(p.y());
    }
    return outside;
}

// The rows of a log: time (empty for a log without the time column), elapsed, temperature (empty for a failed
// read) and humidity, the limits 30, 10, 70 and 20.
QByteArray logOf(const QList<QStringList> &rows, bool withTime = true)
{
    QByteArray log;
    // The first operand is made a QByteArray because two plain C strings cannot be joined with +.
    const QByteArray header = QByteArray(withTime ? "time," : "") +
                              "elapsed,status,temperature,humidity,alarm,temp-cal,hum-cal,temp-high,temp-low,hum-high,"
                              "hum-low,baud\n";
    // A row whose first cell is "header" stands for a new run appended to the log: it writes the
    // header line again and nothing else. The first row gets a header in any case, so a list need
    // not begin with that marker. No rows at all give an empty log.
    for (const QStringList &row : rows) {
        if (row.value(0) == "header" || log.isEmpty())
            log += header;
        if (row.value(0) == "header")
            continue;
        // The first cell must be there even for a log without times; it is simply not written
        // then.
        const QString time = withTime ? row[0] + "," : QString();
        // The temperature alone decides between a failed read and a good one. An empty one writes
        // a timeout row and the humidity given is ignored.
        log += (row[2].isEmpty()
                    ? time + row[1] + ",timeout,,,,,,,,,,\n"
                    : time + row[1] + ",ok," + row[2] + "," + row[3] + ",0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n")
                   .toUtf8();
    }
    return log;
}

// Rows a second apart from 10:00:00, the temperature rising 0.1 a row from 23.0.
QList<QStringList> steadyRows(int count, const QString &day = "2026-01-01", int firstSecond = 0)
{
    // The elapsed time starts at 0 whatever firstSecond is, as a new run's does. firstSecond +
    // count must not pass 60, since the minute is fixed and 10:00:60 is no valid time.
    QList<QStringList> rows;
    for (int i = 0; i < count; ++i)
        rows << QStringList{QString("%1T10:00:%2.000+01:00").arg(day).arg(firstSecond + i, 2, 10, QChar('0')),
                            QString("%1.000").arg(i), QString::number(23.0 + 0.1 * i, 'f', 2), "55.00"};
    return rows;
}

} // namespace

// The log tests run the tool against a simulated board and check the rows, the summary on standard
// error and the exit code. Most plot tests write a log by hand, have it drawn as an SVG and read
// that back through svgShapes. Qt Test runs each private slot as a test; a slot ending in _data
// fills the table from which the test of the same name is run once a row. The class has no fields,
// so no test depends on another, and files go to a temporary folder made by the test itself.
class TestCtlLog : public QObject {
    Q_OBJECT

private slots:
    void countedRows();
    void jsonRows();
    void interruptKeepsEveryRow();
    void reconnectWaitsForADeviceNotThereYet_data();
    void reconnectWaitsForADeviceNotThereYet();
    void aMissingDeviceEndsALogWithoutReconnect();
    void plotOfALogWithAGap();
    void plotOfACutAndAnAppendedLog_data();
    void plotOfACutAndAnAppendedLog();
    void plotOfALoggedBoard();
    void plotRefusesBadLogs_data();
    void plotRefusesBadLogs();
    void plotNamesAPathThatIsNoFile_data();
    void plotNamesAPathThatIsNoFile();
    void plotStaysInsideItsFrame_data();
    void plotStaysInsideItsFrame();
    void limitLabelsNeverOverlap_data();
    void limitLabelsNeverOverlap();
};

// The board reports one fixed temperature, so the minimum, mean and maximum in the summary must
// all be 21.50 and each row can be checked for the same text.
void TestCtlLog::countedRows()
{
    QTemporaryDir dir;
    CtlBench bench;
    QVERIFY(bench.start({"--temp", "21.5"}));
    const QString path = dir.filePath("board.csv");
    const CtlRun run = bench.run({}, {"log", "--period", "50", "--count", "6", "--output", path});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // With --output the rows go to the file and the summary to standard error, so nothing may show
    // up on standard output.
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.errText().contains("reads 6, answered 6, timeouts 0, CRC errors 0"), run.err.constData());
    QVERIFY2(run.errText().contains("temperature min 21.50 mean 21.50 max 21.50 °C"), run.err.constData());

    const QStringList lines = linesOf(path);
    QCOMPARE(lines.size(), 8); // header, six rows, the empty text after the last line break
    QCOMPARE(lines.first(), QString("time,elapsed,status,temperature,humidity,alarm,temp-cal,hum-cal,temp-high,"
                                    "temp-low,hum-high,hum-low,baud"));
    QCOMPARE(lines.last(), QString());
    QDateTime previousTime;
    // Below any real elapsed time, so the first row passes the strict comparison even when it
    // reads 0.000.
    double previousElapsed = -1;
    for (int i = 1; i <= 6; ++i) {
        const QStringList cells = lines[i].split(',');
        QCOMPARE(cells.size(), kColumns);
        const QDateTime time = QDateTime::fromString(cells[0], Qt::ISODateWithMs);
        QVERIFY2(time.isValid(), qPrintable(cells[0]));
        // Checked apart from the parsing, since Qt also accepts an ISO time without a fraction of
        // a second.
        QVERIFY(cells[0].contains('.')); // milliseconds
        // A default QDateTime is invalid, so the first row has nothing to be compared with.
        if (previousTime.isValid())
            QVERIFY(time > previousTime);
        const double elapsed = cells[1].toDouble();
        QVERIFY(elapsed > previousElapsed);
        previousTime = time;
        // After the loop this holds the sixth row's time, which the check below sets against 5 *
        // 0.05 = 0.25 s.
        previousElapsed = elapsed;
        QCOMPARE(cells[2], QString("ok"));
        QCOMPARE(cells[3], QString("21.50"));
    }
    // The period holds from start to start: five periods of 50 ms at least between the first and the last.
    QVERIFY(previousElapsed >= 0.25);
}

// Each read is to give one JSON object on a line of its own, whether it was answered or not. The
// board loses about half of its answers so that both forms turn up in one run.
void TestCtlLog::jsonRows()
{
    CtlBench bench;
    QVERIFY(bench.start({"--drop", "0.5", "--hum", "40"}));
    const CtlRun run = runCtl({"--port", bench.board().linePath(), "--timeout", "300", "--format", "json", "log",
                               "--period", "0", "--count", "12"});
    // Lost answers are rows of the log, not a failure of the command.
    QCOMPARE(run.exitCode, 0);
    // The output ends with a line break, which would otherwise count as a thirteenth, empty line.
    const QStringList lines = run.outText().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 12);
    int answered = 0;
    for (const QString &line : lines) {
        QJsonParseError error;
        // A line that is valid JSON but not an object gives an empty object here, whose empty
        // status then fails the comparison below.
        const QJsonObject row = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QString status = row.value("status").toString();
        if (status == "ok") {
            ++answered;
            QCOMPARE(row.value("humidity").toDouble(), 40.0);
        } else {
            QCOMPARE(status, QString("timeout"));
            // A failed read keeps the key with a null value, so a reader of the rows finds the
            // same keys in each and cannot take a missed humidity for 0.
            QVERIFY(row.contains("humidity") && row.value("humidity").isNull());
        }
    }
    // Half the answers are dropped over a hundred, so these twelve have both kinds.
    QVERIFY(answered > 0 && answered < 12);
}

// The log runs without --count and is stopped by SIGINT in the middle of its work. The test then
// checks that the file ends with a whole line and that the summary counts exactly the rows in the
// file. It needs a QProcess of its own, as the signal must be sent while the tool runs.
void TestCtlLog::interruptKeepsEveryRow()
{
    QTemporaryDir dir;
    CtlBench bench;
    QVERIFY(bench.start());
    const QString path = dir.filePath("interrupted.csv");
    QProcess log;
    log.start(HT4730_CTL_PATH,
              {"--port", bench.board().linePath(), "--timeout", "3000", "log", "--period", "50", "--output", path});
    QVERIFY(log.waitForStarted());
    const QDeadlineTimer deadline(20000);
    // Eight pieces are the header, six rows and what follows the last line break, so logging is
    // well under way before the signal. The deadline keeps a log that writes nothing from hanging
    // the test.
    while (linesOf(path).size() < 8 && !deadline.hasExpired())
        QTest::qWait(20);
    // Asked again because the loop also ends when the time is up.
    QVERIFY(linesOf(path).size() >= 8);
    ::kill(static_cast<pid_t>(log.processId()), SIGINT);
    QVERIFY(log.waitForFinished(10000));
    // A process that SIGINT had killed would report CrashExit; a normal exit shows that the tool
    // caught the signal and ended by itself.
    QCOMPARE(log.exitStatus(), QProcess::NormalExit);
    QCOMPARE(log.exitCode(), 0);

    QStringList lines = linesOf(path);
    // takeLast also removes the empty piece, so the list below holds the header and the rows only.
    QCOMPARE(lines.takeLast(), QString()); // the file ends with a whole line
    for (const QString &line : lines)
        QCOMPARE(line.split(',').size(), kColumns);
    const QString summary = QString::fromUtf8(log.readAllStandardError());
    // The header is taken off: 9 lines mean 8 rows and "reads 8, answered 8,". arg fills both %1
    // at once. A read counted but not written, or written but not counted, would break the match.
    QVERIFY2(summary.contains(QString("reads %1, answered %1,").arg(lines.size() - 1)), qPrintable(summary));
}

void TestCtlLog::reconnectWaitsForADeviceNotThereYet_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<bool>("plugged"); // false: Ctrl-C comes before the device
    QTest::newRow("instant line") << QStringList{} << true;
    QTest::newRow("paced line") << QStringList{"--pace"} << true;
    QTest::newRow("Ctrl-C before the device appears") << QStringList{} << false;
}

// An unattended log started before its adapter is plugged in: it says what it waits for, and logs once the
// device is there. Stopped first, it has written nothing.
void TestCtlLog::reconnectWaitsForADeviceNotThereYet()
{
    // Extra options for the simulated board, used only once it is started further down.
    QFETCH(QStringList, board);
    QFETCH(bool, plugged);
    QTemporaryDir dir;
    // Nothing has this name yet. The simulated board is given the same path as its --link below,
    // which plays the part of plugging the adapter in.
    const QString link = dir.filePath("ttyUSB0");
    const QString path = dir.filePath("board.csv");
    QProcess log;
    log.start(HT4730_CTL_PATH, {"--port", link, "--timeout", "1000", "log", "--period", "100", "--count", "5",
                                "--reconnect", "--output", path});
    QVERIFY(log.waitForStarted());
    const QByteArray waiting = "ht4730ctl: waiting for " + link.toUtf8() + " to appear (Ctrl-C stops)\n";
    // Waiting for the message before going on makes sure the tool has found the device absent.
    // Started too early, the board might be there at the first look and the test would prove
    // nothing.
    QByteArray err = stderrUntil(log, waiting);
    QCOMPARE(err, waiting);
    // The output file is not created while the tool waits, so a log stopped now leaves no empty
    // file behind.
    QVERIFY(!QFile::exists(path));
    if (!plugged) {
        ::kill(static_cast<pid_t>(log.processId()), SIGINT);
        QVERIFY(log.waitForFinished(10000));
        QCOMPARE(log.exitStatus(), QProcess::NormalExit);
        // 130 is 128 + 2, the shell's convention for a program ended by SIGINT. A log interrupted
        // after it began to read ends with 0 instead, as interruptKeepsEveryRow shows.
        QCOMPARE(log.exitCode(), 130);
        // The interrupt adds nothing to standard error, neither an error nor a summary of no
        // reads.
        QCOMPARE(err + log.readAllStandardError(), waiting);
        QVERIFY(!QFile::exists(path));
        return;
    }
    // Declared in the test's own scope, so that the board lives on until the log has its five
    // reads.
    SimProcess sim;
    QVERIFY2(sim.start(board + QStringList{"--temp", "23.45", "--hum", "56.7", "--link", link}),
             qPrintable(sim.errors()));
    QVERIFY(log.waitForFinished(60000));
    err += log.readAllStandardError();
    QCOMPARE(log.exitStatus(), QProcess::NormalExit);
    QVERIFY2(log.exitCode() == 0, err.constData());
    // The wait is announced once and not at each new look for the device.
    QCOMPARE(err.count("to appear"), 1);
    QVERIFY2(err.contains("reads 5, answered 5,"), err.constData());
    QStringList lines = linesOf(path);
    QCOMPARE(lines.takeLast(), QString());
    // The header and five rows; takeLast above has removed the empty piece.
    QCOMPARE(lines.size(), 6);
    for (const QString &line : lines.mid(1)) {
        // section counts from 0, so 2 is the status, and 3 to 4 gives the temperature and the
        // humidity with the comma between them.
        QCOMPARE(line.section(',', 2, 2), QString("ok"));
        QCOMPARE(line.section(',', 3, 4), QString("23.45,56.70"));
    }
}

// Without --reconnect a device that is not there is an error at once, and an older log stays as it was.
void TestCtlLog::aMissingDeviceEndsALogWithoutReconnect()
{
    // The output path already holds a log when the command fails, so the test also shows that the
    // tool does not empty that file before it has the device.
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyUSB0");
    const QString path = dir.filePath("board.csv");
    QFile older(path);
    QVERIFY(older.open(QIODevice::WriteOnly) && older.write("older\n") == 6);
    // Closed before the run, so that the six bytes are on the disk and not in this process's
    // buffer.
    older.close();
    const CtlRun run = runCtl({"--port", link, "log", "--period", "100", "--count", "5", "--output", path});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.errText(), "ht4730ctl: cannot open " + link + ": no such device (" + link + ")\n");
    // Neither emptied nor given a header at its end.
    QCOMPARE(linesOf(path), (QStringList{"older", ""}));
}

// Draws one log twice. Of the PNG only the size and the summary are checked; the SVG is taken
// apart for the curves, the lines and the texts.
void TestCtlLog::plotOfALogWithAGap()
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath("gap.csv");
    QVERIFY(writeFile(logPath, kLogWithGap));

    const QString png = dir.filePath("gap.png");
    const CtlRun drawn = runCtl({"--format", "json", "plot", logPath, "--output", png, "--size", "640x320"});
    QVERIFY2(drawn.exitCode == 0, drawn.err.constData());
    QCOMPARE(drawn.errText(), QString());
    const QJsonObject summary = QJsonDocument::fromJson(drawn.out).object();
    // The reads include the failed ones: 8 rows, of which 3 failed and 5 are drawn.
    QCOMPARE(summary.value("reads").toInt(), 8);
    QCOMPARE(summary.value("failed").toInt(), 3);
    const QImage image(png);
    QCOMPARE(image.size(), QSize(640, 320));

    const QString svg = dir.filePath("gap.svg");
    // No option names the format; only the ending of the output path differs from the run above.
    QCOMPARE(runCtl({"plot", logPath, "--output", svg, "--size", "800x400"}).exitCode, 0);
    const SvgContent content = svgContent(svg);
    QCOMPARE(content.viewBox, QString("0 0 800 400"));
    // Each series in two runs (three reads before the gap, two after it), drawn two pixels wide in its colour.
    QCOMPARE(content.polylines.value("#c0392b 2"), (QList<int>{3, 2}));
    // The humidity breaks at the same rows as the temperature, since a failed read has neither
    // value.
    QCOMPARE(content.polylines.value("#2471a3 2"), (QList<int>{3, 2}));
    // The limits lie far off the data (30 and 10 °C around 23 °C): marked at the edges, not drawn across.
    QCOMPARE(content.dashed, 4);
    for (const char *label :
         {"temp-high 30.00 (above the scale)", "temp-low 10.00 (below the scale)", "hum-high 70.00 (above the scale)",
          "hum-low 20.00 (below the scale)", "temperature (°C)", "humidity (%RH)", "time on 2026-01-01 (UTC+01:00)",
          "10:00:00", "10:00:06", "temperature and humidity: "})
        QVERIFY2(std::any_of(content.texts.begin(), content.texts.end(),
                             [&](const QString &t) { return t.startsWith(QString::fromUtf8(label)); }),
                 label);
    QVERIFY(content.texts.contains("temperature and humidity: " + logPath + ", from 2026-01-01 10:00:00 UTC+01:00"));
    // The temperature axis is scaled to the data: 23.10 to 23.70 fill it, its ticks lie within a degree.
    QVERIFY(content.texts.contains("23.0") || content.texts.contains("23.00"));
    // A tick at 30 would mean that the axis had been stretched to reach the upper limit, which
    // would flatten the curve.
    QVERIFY(!content.texts.contains("30") && !content.texts.contains("30.0"));
}

// Logs as they are left by a full disk or by several runs written to one file. Each row gives the
// warning expected, the reads counted and the points of each piece of the temperature curve.
void TestCtlLog::plotOfACutAndAnAppendedLog_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("reads");
    QTest::addColumn<QList<int>>("runs"); // the temperature polylines' points
    const QByteArray log(kLogWithGap);
    // Up to and including the first line break, so that rows can be joined straight on to it.
    const QByteArray header = log.left(log.indexOf('\n') + 1);
    // A run an hour later whose elapsed time begins at 0 again.
    const QByteArray laterRun =
        "2026-01-01T11:00:00.000+01:00,0.000,ok,23.20,55.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
        "2026-01-01T11:00:01.000+01:00,1.000,ok,23.30,55.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n";
    QTest::newRow("the last row cut by a full disk")
        << log + "2026-01-01T10:00:08.000+01:00,8.000,ok,23.8"
        << "line 10: the last row was cut off (4 of 13 columns); it is left out" << 8 << QList<int>{3, 2};
    // 8 + 2 = 10 reads. The second header starts a new curve, so its two points are not joined to
    // the 2 before them.
    QTest::newRow("appended to with >>") << log + header + laterRun << "" << 10 << QList<int>{3, 2, 2};
    QTest::newRow("cut, then appended to")
        << log + "2026-01-01T10:00:08.000+01:00,8.0" + header + laterRun
        << "line 10: a row cut off before a new run; the row is left out" << 10 << QList<int>{3, 2, 2};
    // mid takes the log's first row with its line break. With the rows added this gives ok,
    // timeout, ok, timeout: each good read stands alone, and a single point makes no line.
    QTest::newRow("a lone read between gaps")
        << header + log.mid(header.size(), log.indexOf("\n2026-01-01T10:00:01") + 1 - header.size()) +
               "2026-01-01T10:00:01.000+01:00,1.000,timeout,,,,,,,,,,\n"
               "2026-01-01T10:00:02.000+01:00,2.000,ok,23.30,56.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
               "2026-01-01T10:00:03.000+01:00,3.000,timeout,,,,,,,,,,\n"
        << "" << 4 << QList<int>{};
}

void TestCtlLog::plotOfACutAndAnAppendedLog()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    QFETCH(int, reads);
    QFETCH(QList<int>, runs);
    QTemporaryDir dir;
    const QString logPath = dir.filePath("board.csv");
    QVERIFY(writeFile(logPath, content));
    const QString svg = dir.filePath("board.svg");
    const CtlRun run = runCtl({"--format", "json", "plot", logPath, "--output", svg});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(QJsonDocument::fromJson(run.out).object().value("reads").toInt(), reads);
    // The whole of standard error is compared, so a second warning or an unexpected one fails the
    // test too.
    QCOMPARE(run.errText(), warning.isEmpty() ? QString() : "ht4730ctl: warning: " + logPath + ": " + warning + "\n");
    const SvgContent picture = svgContent(svg);
    // A key that is not in the map gives an empty list, which is what a log of lone reads should
    // show.
    QCOMPARE(picture.polylines.value("#c0392b 2"), runs);
    // Lone reads are markers, one per series.
    QCOMPARE(picture.markers, runs.isEmpty() ? 4 : 0);
}

// Takes the log from the tool itself, lost answers included, so the two commands must agree on the
// format. With no --output the picture goes beside the log under its name with .png, at the
// default size.
void TestCtlLog::plotOfALoggedBoard()
{
    QTemporaryDir dir;
    CtlBench bench;
    QVERIFY(bench.start({"--drop", "0.2"}));
    const QString logPath = dir.filePath("board.csv");
    QCOMPARE(runCtl({"--port", bench.board().linePath(), "--timeout", "300", "log", "--period", "0", "--count", "15",
                     "--output", logPath})
                 .exitCode,
             0);
    const CtlRun drawn = runCtl({"plot", logPath});
    QVERIFY2(drawn.exitCode == 0, drawn.err.constData());
    // A picture that was not written loads as a null image of size 0x0 and fails here.
    QCOMPARE(QImage(dir.filePath("board.png")).size(), QSize(1200, 600));
}

void TestCtlLog::plotRefusesBadLogs_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    const QByteArray header = QByteArray(kLogWithGap).left(QByteArray(kLogWithGap).indexOf('\n') + 1);
    QTest::newRow("empty file") << QByteArray() << "the log is empty";
    QTest::newRow("header only") << header << "the log holds no reads";
    QTest::newRow("no header") << QByteArray("1,2,3\n") << "line 1: not a log header";
    QTest::newRow("short row") << header + "2026-01-01T10:00:00.000,0.000,ok,23.10\n"
                               << "line 2: 4 columns";
    QTest::newRow("elapsed not a number")
        << header + "2026-01-01T10:00:00.000,soon,ok,23.10,55.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,9600\n"
        << "line 2: the elapsed time 'soon'";
    // The row has all 13 columns, so it passes the column count and must be refused for its empty
    // values.
    QTest::newRow("ok without a value") << header + "2026-01-01T10:00:00.000,0.000,ok,,,,,,,,,,\n"
                                        << "line 2: a read marked ok";
    // This log is well formed, but no value in it could give the axes a scale.
    QTest::newRow("only failed reads") << header + "2026-01-01T10:00:00.000,0.000,timeout,,,,,,,,,,\n"
                                       << "no successful read";
}

void TestCtlLog::plotRefusesBadLogs()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString logPath = dir.filePath("bad.csv");
    QVERIFY(writeFile(logPath, content));
    const CtlRun run = runCtl({"plot", logPath, "--output", dir.filePath("bad.svg")});
    // A log that cannot be used gives 2, the code that also stands for a wrong path in
    // plotNamesAPathThatIsNoFile.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errText().contains(message), run.err.constData());
    // The log is refused before a picture is begun, so no empty or half-drawn file is left.
    QVERIFY(!QFile::exists(dir.filePath("bad.svg")));
}

void TestCtlLog::plotNamesAPathThatIsNoFile_data()
{
    // The log and the picture by their names in a folder of the test's own: "log.csv" is a good log, "folder"
    // and "picture.svg" are folders, "missing.csv" and "gone/" do not exist.
    QTest::addColumn<QString>("log");
    // Empty means that --output is not given.
    QTest::addColumn<QString>("picture");
    // 2 where the path named is wrong in itself, 1 where the picture cannot be written.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // with the folder's path for "DIR/"
    QTest::newRow("the log is a folder") << "folder"
                                         << "out.svg" << 2 << "DIR/folder is a folder, not a log";
    QTest::newRow("the log is a folder, with a slash") << "folder/"
                                                       << "out.svg" << 2 << "DIR/folder/ is a folder, not a log";
    QTest::newRow("no such log") << "missing.csv"
                                 << "out.svg" << 2 << "DIR/missing.csv: no such file";
    // Without a picture named, the message must still be about the log and not about a path
    // derived from it.
    QTest::newRow("no such log, no picture named") << "missing.csv"
                                                   << "" << 2 << "DIR/missing.csv: no such file";
    QTest::newRow("the log in no folder") << "gone/board.csv"
                                          << "out.svg" << 2 << "DIR/gone/board.csv: no such file";
    QTest::newRow("the picture is a folder") << "log.csv"
                                             << "picture.svg" << 2 << "DIR/picture.svg is a folder, not a picture";
    QTest::newRow("the picture in no folder")
        << "log.csv"
        << "gone/out.svg" << 1 << "cannot write DIR/gone/out.svg: No such file or directory";
}

void TestCtlLog::plotNamesAPathThatIsNoFile()
{
    QFETCH(QString, log);
    QFETCH(QString, picture);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("log.csv"), kLogWithGap));
    QVERIFY(QDir(dir.path()).mkdir("folder") && QDir(dir.path()).mkdir("picture.svg"));
    // Taken after the test's own files are made, to be compared with the folder once the command
    // has failed.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QStringList arguments{"plot", dir.filePath(log)};
    if (!picture.isEmpty())
        arguments << "--output" << dir.filePath(picture);
    const CtlRun run = runCtl(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // A copy is changed because QFETCH makes the value const. "DIR" stands for the temporary
    // folder, whose name is known only now.
    QCOMPARE(run.errText(), "ht4730ctl: " + QString(message).replace("DIR", dir.path()) + "\n");
    QCOMPARE(run.out, QByteArray());
    // Nothing was written: no picture, nothing beside one, the folders as they were.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // The first listing shows only that picture.svg is still there; this one shows that nothing
    // was put inside it.
    QCOMPARE(QDir(dir.filePath("picture.svg")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestCtlLog::plotStaysInsideItsFrame_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");   // after "warning: LOG: ", empty for none
    QTest::addColumn<QList<int>>("curves"); // the points of each temperature polyline
    QTest::addColumn<int>("marks");         // values beyond the scale, marked at the edge

    QList<QStringList> setBack = steadyRows(6);
    for (int i = 0; i < 6; ++i)
        setBack << QStringList{QString("2026-01-01T09:00:%1.000+01:00").arg(i, 2, 10, QChar('0')),
                               QString("%1.000").arg(6 + i), "24.00", "56.00"};
    QTest::newRow("the clock set back an hour")
        << logOf(setBack) << "line 8: the clock steps back 3605 s; the curve breaks there" << QList<int>{6, 6} << 0;

    QList<QStringList> twice = steadyRows(4);
    twice << QStringList{"2026-01-01T10:00:01.500+01:00", "4.000", "24.00", "56.00"}
          << QStringList{"2026-01-01T10:00:02.500+01:00", "5.000", "24.10", "56.00"}
          << QStringList{"2026-01-01T10:00:00.000+01:00", "6.000", "24.20", "56.00"};
    QTest::newRow("the clock set back twice")
        << logOf(twice) << "the clock steps back 2 times, the first on line 6 (1.500 s); the curve breaks at each step"
        << QList<int>{4, 2} << 0;

    // The wall clock goes back an hour, but 02:59:59+02:00 is 00:59:59 UTC and 02:00:00+01:00 is
    // 01:00:00 UTC, one second later. Comparing the local times would report a step that never
    // was.
    const QList<QStringList> summerTimeEnds{{"2026-10-25T02:59:58.000+02:00", "0.000", "23.00", "55.00"},
                                            {"2026-10-25T02:59:59.000+02:00", "1.000", "23.10", "55.00"},
                                            {"2026-10-25T02:00:00.000+01:00", "2.000", "23.20", "55.00"},
                                            {"2026-10-25T02:00:01.000+01:00", "3.000", "23.30", "55.00"}};
    QTest::newRow("summer time ends: no step") << logOf(summerTimeEnds) << "" << QList<int>{4} << 0;

    QList<QStringList> earlierDayAppended = steadyRows(5, "2026-01-02");
    // The new header starts a new run, so its earlier date breaks the curve without a warning;
    // steps back are reported within a run.
    earlierDayAppended << QStringList{"header"} << steadyRows(3, "2026-01-01", 30);
    QTest::newRow("an earlier day's log appended") << logOf(earlierDayAppended) << "" << QList<int>{5, 3} << 0;

    // Without clock times each run counts its seconds from its own start.
    QList<QStringList> untimed = steadyRows(8);
    untimed << QStringList{"header"} << steadyRows(3);
    QTest::newRow("a log without times appended to") << logOf(untimed, false) << "" << QList<int>{8, 3} << 0;

    // Two values far out and two just a hundredth past either end of the board's range, to pin the
    // bounds themselves.
    for (const char *value : {"9999", "-9999", "200.01", "-455.35"}) {
        QList<QStringList> rows = steadyRows(7);
        rows[3][2] = value;
        QTest::addRow("temperature %s", value)
            << logOf(rows)
            << QString("line 5: temperature %1 is beyond what the board reports (-455.34 to 200.00 °C); marked at "
                       "the frame's edge, the scale left to the other reads")
                   .arg(value)
            << QList<int>{3, 3} << 1;
    }
    QList<QStringList> humid = steadyRows(7);
    humid[2][3] = "9999";
    humid[5][3] = "-9999";
    QTest::newRow("humidity 9999 and -9999")
        << logOf(humid)
        << "2 humidities beyond what the board reports (-455.34 to 200.00 %RH), the first on line 4 (9999); marked at "
           "the frame's edge, the scale left to the other reads"
        << QList<int>{7} << 2;

    // With no temperature left to set the scale, the axis must still be drawn and all four values
    // marked at its edge.
    QList<QStringList> allBeyond = steadyRows(4);
    for (QStringList &row : allBeyond)
        row[2] = "9999";
    QTest::newRow("every temperature beyond")
        << logOf(allBeyond)
        << "4 temperatures beyond what the board reports (-455.34 to 200.00 °C), the first on line 2 (9999); marked "
           "at the frame's edge, the scale left to the other reads"
        << QList<int>{} << 4;

    // The values the board can give, however far apart, are on the scale.
    QList<QStringList> extremes = steadyRows(4);
    // Exactly on the two bounds, so both belong to the range: one curve of 4 points, no mark and
    // no warning.
    extremes[1][2] = "200.00";
    extremes[2][2] = "-455.34";
    QTest::newRow("the board's own extremes") << logOf(extremes) << "" << QList<int>{4} << 0;
}

void TestCtlLog::plotStaysInsideItsFrame()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    QFETCH(QList<int>, curves);
    QFETCH(int, marks);
    QTemporaryDir dir;
    const QString logPath = dir.filePath("board.csv");
    QVERIFY(writeFile(logPath, content));
    // The smaller size squeezes the same data into a narrow frame. Both turns write to the same
    // path, and svgShapes reads the picture before the next one replaces it.
    for (const QSize size : {QSize(1200, 600), QSize(400, 240)}) {
        const QString svg = dir.filePath("board.svg");
        const CtlRun run =
            runCtl({"plot", logPath, "--output", svg, "--size", QString("%1x%2").arg(size.width()).arg(size.height())});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.errText(),
                 warning.isEmpty() ? QString() : "ht4730ctl: warning: " + logPath + ": " + warning + "\n");
        const QList<SvgShape> shapes = svgShapes(svg);
        const QRectF frame = frameOf(shapes);
        // The margins are 80 left and right, 50 above and 60 below. At 1200x600 the frame is 1040
        // by 490, at 400x240 it is 240 by 130. This also proves that frameOf found the axes, on
        // which the checks below depend.
        QCOMPARE(frame, QRectF(80, 50, size.width() - 160, size.height() - 110));
        const QStringList outside = outsideTheFrame(shapes, frame, QRectF(0, 0, size.width(), size.height()));
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join("; ")));

        QList<int> temperatureCurves;
        int beyond = 0;
        for (const SvgShape &shape : shapes) {
            if (shape.kind != SvgShape::Polyline)
                continue;
            // Width 2 marks the curve; the same colour is also used for thinner shapes, which must
            // not be counted here.
            if (shape.colour == "#c0392b" && shape.strokeWidth == 2)
                temperatureCurves << int(shape.points.size());
            // The mark of a value beyond the scale: a triangle in the series' colour, hard against the edge.
            if ((shape.colour == "#c0392b" || shape.colour == "#2471a3") && shape.strokeWidth == 1 && !shape.dashed &&
                shape.points.size() == 4) {
                ++beyond;
                // One corner within 2 pixels of the top or bottom is enough, as the rest of the
                // triangle points into the frame.
                const bool atAnEdge = std::any_of(shape.points.begin(), shape.points.end(), [&](QPointF p) {
                    return std::abs(p.y() - frame.top()) < 2 || std::abs(p.y() - frame.bottom()) < 2;
                });
                QVERIFY(atAnEdge);
            }
        }
        QCOMPARE(temperatureCurves, curves);
        QCOMPARE(beyond, marks);
    }
}

// Limits chosen to crowd their labels: almost equal, equal, on one side of the scale, and in
// pictures too small for them. An empty list of labels means that none may be drawn.
void TestCtlLog::limitLabelsNeverOverlap_data()
{
    QTest::addColumn<QStringList>("limits"); // temp-high, temp-low, hum-high, hum-low
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("labels"); // the labels drawn, in the order of the limits
    const QStringList close{"25.00", "24.90", "60.00", "59.90"};
    const QStringList equal{"25.00", "25.00", "60.00", "60.00"};
    const QStringList closeLabels{"temp-high 25.00", "temp-low 24.90", "hum-high 60.00", "hum-low 59.90"};
    const QStringList equalLabels{"temp-high 25.00", "temp-low 25.00", "hum-high 60.00", "hum-low 60.00"};
    QTest::newRow("a tenth apart") << close << QSize(1200, 600) << closeLabels;
    QTest::newRow("equal") << equal << QSize(1200, 600) << equalLabels;
    QTest::newRow("a tenth apart, 400x240: one column") << close << QSize(400, 240) << closeLabels;
    QTest::newRow("equal, 400x240") << equal << QSize(400, 240) << equalLabels;
    QTest::newRow("equal, 300x200") << equal << QSize(300, 200) << equalLabels;
    // With the margins that plotStaysInsideItsFrame checks, the frame is only 200 - 160 = 40 wide,
    // so the labels are left out altogether.
    QTest::newRow("equal, 200x200: no room for any") << equal << QSize(200, 200) << QStringList{};
    // 25 lies among the temperatures but far under the humidities of about 60, so only the two
    // humidity labels carry the remark.
    QTest::newRow("all four equal") << QStringList{"25.00", "25.00", "25.00", "25.00"} << QSize(800, 400)
                                    << QStringList{"temp-high 25.00", "temp-low 25.00",
                                                   "hum-high 25.00 (below the scale)",
                                                   "hum-low 25.00 (below the scale)"};
    QTest::newRow("both above the scale")
        << QStringList{"40.00", "39.90", "90.00", "89.90"} << QSize(1200, 600)
        << QStringList{"temp-high 40.00 (above the scale)", "temp-low 39.90 (above the scale)",
                       "hum-high 90.00 (above the scale)", "hum-low 89.90 (above the scale)"};
    QTest::newRow("both below the scale")
        << QStringList{"0.10", "0.00", "0.10", "0.00"} << QSize(1200, 600)
        << QStringList{"temp-high 0.10 (below the scale)", "temp-low 0.00 (below the scale)",
                       "hum-high 0.10 (below the scale)", "hum-low 0.00 (below the scale)"};
    // The remark in brackets is dropped for want of room, while the name and the value stay.
    QTest::newRow("below the scale, 300x200: shortened")
        << QStringList{"0.10", "0.00", "0.10", "0.00"} << QSize(300, 200)
        << QStringList{"temp-high 0.10", "temp-low 0.00", "hum-high 0.10", "hum-low 0.00"};
}

void TestCtlLog::limitLabelsNeverOverlap()
{
    QFETCH(QStringList, limits);
    QFETCH(QSize, size);
    QFETCH(QStringList, labels);
    // Readings around the limits: 24.5 to 25.4 °C and 59.5 to 60.4 %RH.
    QByteArray log = "time,elapsed,status,temperature,humidity,alarm,temp-cal,hum-cal,temp-high,temp-low,hum-high,"
                     "hum-low,baud\n";
    // Ten good rows, a second apart. The four limits are joined by commas into one argument, which
    // fills their four columns, so they must come in the header's order.
    for (int i = 0; i < 10; ++i)
        log += QString("2026-01-01T10:00:%1.000+01:00,%2.000,ok,%3,%4,0.00,0.00,0.00,%5,9600\n")
                   .arg(i, 2, 10, QChar('0'))
                   .arg(i)
                   .arg(24.5 + 0.1 * i, 0, 'f', 2)
                   .arg(59.5 + 0.1 * i, 0, 'f', 2)
                   .arg(limits.join(','))
                   .toUtf8();
    QTemporaryDir dir;
    const QString logPath = dir.filePath("board.csv");
    QVERIFY(writeFile(logPath, log));
    const QString svg = dir.filePath("board.svg");
    const CtlRun run =
        runCtl({"plot", logPath, "--output", svg, "--size", QString("%1x%2").arg(size.width()).arg(size.height())});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QList<SvgShape> shapes = svgShapes(svg);
    const QRectF frame = frameOf(shapes);
    QList<SvgShape> drawn;
    for (const SvgShape &shape : shapes)
        if (isLimitLabel(shape))
            drawn << shape;
    // Sorted by the label's first word into the order of kLimitNames, so that the result does not
    // depend on the order of drawing and each upper limit comes just before its lower one.
    std::sort(drawn.begin(), drawn.end(), [](const SvgShape &a, const SvgShape &b) {
        return kLimitNames.indexOf(a.text.section(' ', 0, 0)) < kLimitNames.indexOf(b.text.section(' ', 0, 0));
    });
    QStringList texts;
    for (const SvgShape &label : drawn)
        texts << label.text;
    // The exact list, so a label left out, shortened or drawn twice fails before any position is
    // looked at.
    QCOMPARE(texts, labels);
    for (qsizetype i = 0; i < drawn.size(); ++i) {
        // The reserved box, not the anchor alone, must lie in the frame, or a long label could run
        // over the axis.
        const QRectF box = labelBox(drawn[i]);
        QVERIFY2(inside(frame, box), qPrintable(drawn[i].text));
        // Starting at i + 1 compares each pair once. Boxes that only touch along an edge do not
        // count as overlapping, by QRectF's own rule.
        for (qsizetype j = i + 1; j < drawn.size(); ++j)
            QVERIFY2(!box.intersects(labelBox(drawn[j])), qPrintable(drawn[i].text + " covers " + drawn[j].text));
        // The upper limit's label stands above the lower one's, as their lines do.
        if (i % 2 == 0 && i + 1 < drawn.size() && drawn[i + 1].text.startsWith(kLimitNames[i + 1]) &&
            drawn[i].rightAligned == drawn[i + 1].rightAligned)
            QVERIFY(drawn[i].points[0].y() < drawn[i + 1].points[0].y());
    }
}

// Runs the tests with a QCoreApplication, so no display is needed; QImage works without one. The
// moc file is included below because the class with Q_OBJECT is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestCtlLog)
#include "tst_ctl_log.moc"
