// One answer of the board, written out as its bytes, from the read to what a subscriber sees: each register's
// value at its own metric family and at its own key of the MQTT state message, none at a neighbour's.
#include "serve/board_state.h"
#include "serve/bus_worker.h"
#include "serve/exposition.h"
#include "serve/mqtt_messages.h"
#include "support/frames.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Ten registers of station 1, each with a value no other register has: 23.45 °C, 56.7 %RH, alarm 1, then
// calibrations -0.5 and 1.25, limits 30, -10, 80 and 20.5, and 9600 baud.
const char *const kAnswer = "01 03 14 0929 1626 0001 FFCD 007D 0BB8 FC17 1F40 0802 2580";

serve::Reading readingOfTheAnswer()
{
    session::Exchange exchange;
    const QByteArray answer = withCrc(kAnswer);
    exchange.answer.assign(answer.begin(), answer.end());
    return serve::readingOf(exchange, std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)));
}

} // namespace

class TestPublishedValues : public QObject {
    Q_OBJECT

private slots:
    void eachRegisterAtItsOwnMetric();
    void eachRegisterAtItsOwnStateKey();
};

void TestPublishedValues::eachRegisterAtItsOwnMetric()
{
    serve::BoardStore store;
    serve::BoardState board;
    board.bus = "a";
    board.station = 1;
    board.name = "a-1";
    store.reset({{"a", "/dev/ttyUSB0", true}}, {board});
    serve::ReadReport report;
    report.result = serve::ReadResult::Ok;
    report.up = true;
    report.reading = readingOfTheAnswer();
    store.apply(report);

    const QStringList lines = QString::fromStdString(serve::metricsText(store)).split('\n');
    const QString labels = R"({bus="a",station="1",name="a-1"} )";
    for (const QString &line : {
             "ht4730_temperature_celsius" + labels + "23.45",
             "ht4730_humidity_percent" + labels + "56.7",
             "ht4730_alarm_state" + labels + "1",
             "ht4730_temperature_calibration_celsius" + labels + "-0.5",
             "ht4730_humidity_calibration_percent" + labels + "1.25",
             "ht4730_temperature_high_limit_celsius" + labels + "30",
             "ht4730_temperature_low_limit_celsius" + labels + "-10",
             "ht4730_humidity_high_limit_percent" + labels + "80",
             "ht4730_humidity_low_limit_percent" + labels + "20.5",
         })
        QVERIFY2(lines.contains(line), qPrintable("missing: " + line + "\nin:\n" + lines.join('\n')));
    // The baud rate is the bus's, not a value of the board's: no family carries 9600.
    QVERIFY(lines.filter(" 9600").isEmpty());
}

void TestPublishedValues::eachRegisterAtItsOwnStateKey()
{
    const QJsonObject state =
        QJsonDocument::fromJson(serve::stateMessage(readingOfTheAnswer(), QStringLiteral("T"))).object();
    QCOMPARE(
        state,
        QJsonObject({
            {"temperature", 23.45},
            {"humidity", 56.7},
            {"alarm", 1},
            {"time", "T"},
            {"limits",
             QJsonObject(
                 {{"temperature_high", 30}, {"temperature_low", -10}, {"humidity_high", 80}, {"humidity_low", 20.5}})},
            {"calibration", QJsonObject({{"temperature", -0.5}, {"humidity", 1.25}})},
        }));
}

QTEST_GUILESS_MAIN(TestPublishedValues)
#include "tst_published_values.moc"
