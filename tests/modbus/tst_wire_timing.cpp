// The wire time of the line at each rate: ten bits a character, the 3.5-character silence that ends a frame
// (never under 1.75 ms, where a fast line's silence drowns in the system's hand-over of bytes), and the time a
// request and its answer take. The figures are worked out by hand, not by the code under test.
#include "modbus/wire_timing.h"

#include <QtTest>

class WireTimingTest : public QObject {
    Q_OBJECT

private slots:
    void timing_data();
    void timing();
    void noRateIsNoDivisionByZero();
};

void WireTimingTest::timing_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<double>("characterMs");
    QTest::addColumn<double>("silenceMs");
    QTest::addColumn<double>("fullReadExchangeMs"); // 8 request bytes and the 25 of the ten registers' answer

    QTest::newRow("2400") << 2400 << 4.1666667 << 14.583333 << 137.5;
    QTest::newRow("9600") << 9600 << 1.0416667 << 3.6458333 << 34.375;
    QTest::newRow("19200 just above the floor") << 19200 << 0.5208333 << 1.8229167 << 17.1875;
    QTest::newRow("38400 at the floor") << 38400 << 0.2604167 << 1.75 << 8.59375;
    QTest::newRow("115200 at the floor") << 115200 << 0.0868056 << 1.75 << 2.8645833;
}

void WireTimingTest::timing()
{
    QFETCH(int, baud);
    QFETCH(double, characterMs);
    QFETCH(double, silenceMs);
    QFETCH(double, fullReadExchangeMs);
    const modbus::WireTiming wire(baud);
    QCOMPARE(wire.baud(), baud);
    QVERIFY2(qAbs(wire.characterSeconds() * 1000 - characterMs) < 1e-6,
             qPrintable(QString::number(wire.characterSeconds())));
    QVERIFY2(qAbs(wire.silenceSeconds() * 1000 - silenceMs) < 1e-6, qPrintable(QString::number(wire.silenceSeconds())));
    QVERIFY2(qAbs(wire.secondsFor(33) * 1000 - fullReadExchangeMs) < 1e-6,
             qPrintable(QString::number(wire.secondsFor(33))));
}

void WireTimingTest::noRateIsNoDivisionByZero()
{
    // A rate of 0 never reaches a line, but a slip must give a long time, not infinity.
    const modbus::WireTiming wire(0);
    QVERIFY(std::isfinite(wire.characterSeconds()));
    QVERIFY(std::isfinite(wire.silenceSeconds()));
    QVERIFY(wire.silenceSeconds() > 1.0);
}

QTEST_APPLESS_MAIN(WireTimingTest)
#include "tst_wire_timing.moc"
