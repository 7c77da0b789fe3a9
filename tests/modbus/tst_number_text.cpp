// The number-from-text rule shared by every box of the tool, and its three conversions.
#include "modbus/number_text.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <string>

// Pins the rule that turns text into a number and the conversions applied to such a number. Text
// goes through parseNumber, which yields a double or nothing; roundDown and roundHalfEven make a
// double whole, toSingle narrows it to float, and wholeInRange turns a whole double into an int
// between two bounds. Each step is tested on its own with rows from a _data slot. Those that can
// refuse do so by an empty result, which the tests check before they read a value.
class NumberTextTest : public QObject {
    Q_OBJECT

private slots:
    void grammar_data();
    void grammar();
    void negative_zero_keeps_its_sign();
    void round_down_data();
    void round_down();
    void round_half_even_data();
    void round_half_even();
    void single_precision_data();
    void single_precision();
    void whole_in_range_data();
    void whole_in_range();
};

// In the refused rows the 0.0 is only a filler, because the value is compared for accepted texts
// alone.
void NumberTextTest::grammar_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("value");

    QTest::newRow("blanks at both ends") << QByteArray(" 12 ") << true << 12.0;
    QTest::newRow("tabs at both ends") << QByteArray("\t7\t") << true << 7.0;
    QTest::newRow("plus sign") << QByteArray("+5") << true << 5.0;
    QTest::newRow("minus zero") << QByteArray("-0") << true << 0.0;
    QTest::newRow("leading zeros") << QByteArray("0010") << true << 10.0;
    QTest::newRow("exponent") << QByteArray("1e3") << true << 1000.0;
    QTest::newRow("upper-case exponent, negative") << QByteArray("1.5E-2") << true << 0.015;
    QTest::newRow("no digit before the point") << QByteArray(".5") << true << 0.5;
    QTest::newRow("no digit after the point") << QByteArray("5.") << true << 5.0;
    QTest::newRow("sign, bare fraction, signed exponent") << QByteArray("-.5e+1") << true << -5.0;
    QTest::newRow("point then exponent") << QByteArray("5.e3") << true << 5000.0;
    QTest::newRow("largest double") << QByteArray("1.7976931348623157e308") << true
                                    << std::numeric_limits<double>::max();
    // A number too small for a double becomes zero and is accepted, while one too large is
    // refused, as the 1e400 row shows.
    QTest::newRow("below the smallest double is zero") << QByteArray("1e-400") << true << 0.0;
    QTest::newRow("ten thousand fraction digits")
        << (QByteArray("0.") + QByteArray(10000, '1')) << true << 0.11111111111111111;
    // The digits alone make 1e400, past the range of a double, and the exponent brings the number
    // back to 1e100. Range has to be judged on the whole number, not on its digits first.
    QTest::newRow("many digits with an exponent that brings them back")
        << (QByteArray("1") + QByteArray(400, '0') + "e-300") << true << 1e100;

    QTest::newRow("empty") << QByteArray("") << false << 0.0;
    QTest::newRow("blanks only") << QByteArray(" ") << false << 0.0;
    QTest::newRow("letters") << QByteArray("abc") << false << 0.0;
    QTest::newRow("digits then letters") << QByteArray("12a") << false << 0.0;
    QTest::newRow("lone plus") << QByteArray("+") << false << 0.0;
    QTest::newRow("lone minus") << QByteArray("-") << false << 0.0;
    QTest::newRow("lone point") << QByteArray(".") << false << 0.0;
    QTest::newRow("two signs") << QByteArray("+-5") << false << 0.0;
    QTest::newRow("thousands separator") << QByteArray("1,000") << false << 0.0;
    QTest::newRow("decimal comma") << QByteArray("1,5") << false << 0.0;
    // The C library's strtod takes this form, and nan and inf below, so a plain call to it would
    // accept too much.
    QTest::newRow("hex prefix") << QByteArray("0x10") << false << 0.0;
    QTest::newRow("full-width digits") << QByteArray("\xEF\xBC\x91\xEF\xBC\x92") << false << 0.0;
    QTest::newRow("exponent without digits") << QByteArray("1e") << false << 0.0;
    QTest::newRow("exponent with a sign only") << QByteArray("1e+") << false << 0.0;
    QTest::newRow("exponent without mantissa") << QByteArray("e5") << false << 0.0;
    QTest::newRow("point then exponent without digits") << QByteArray(".e3") << false << 0.0;
    QTest::newRow("two points") << QByteArray("1.2.3") << false << 0.0;
    QTest::newRow("nan") << QByteArray("nan") << false << 0.0;
    QTest::newRow("inf") << QByteArray("inf") << false << 0.0;
    QTest::newRow("infinity") << QByteArray("infinity") << false << 0.0;
    QTest::newRow("minus inf") << QByteArray("-inf") << false << 0.0;
    QTest::newRow("beyond double by its exponent") << QByteArray("1e400") << false << 0.0;
    QTest::newRow("just beyond the largest double") << QByteArray("1.8e308") << false << 0.0;
    QTest::newRow("huge exponent") << QByteArray("1e99999999999999999999999") << false << 0.0;
    // The exponent is already 2^63 - 1. The second digit of the 10 is worth one more power of ten,
    // and adding it to the exponent would overflow a signed 64-bit integer.
    QTest::newRow("exponent at the largest long") << QByteArray("10e9223372036854775807") << false << 0.0;
    // The mirror case: three places after the point would take the exponent below -2^63. The
    // result is still zero and accepted, like 1e-400.
    QTest::newRow("negative exponent at the largest long") << QByteArray("0.001e-9223372036854775807") << true << 0.0;
    QTest::newRow("ten thousand digits") << QByteArray(10000, '1') << false << 0.0;
    QTest::newRow("blank after the sign") << QByteArray("- 5") << false << 0.0;
    QTest::newRow("blank inside") << QByteArray("5 5") << false << 0.0;
    // Blanks and tabs at the ends are trimmed but a line break isn't, so a general whitespace trim
    // would be too wide.
    QTest::newRow("line break at the end") << QByteArray("5\n") << false << 0.0;
    // The literal is split because \05 in one piece would be a single octal escape, and the size 3
    // is given because a plain C string would end at the nul.
    QTest::newRow("embedded nul") << QByteArray("5\0"
                                                "5",
                                                3)
                                  << false << 0.0;
}

void NumberTextTest::grammar()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QFETCH(double, value);

    const auto parsed = modbus::parseNumber(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));

    QCOMPARE(parsed.has_value(), accepted);
    // Only an accepted text has a value to read. QCOMPARE on doubles allows a relative difference
    // of about 1e-12, but against 0.0 only a zero passes.
    if (accepted)
        QCOMPARE(*parsed, value);
}

void NumberTextTest::negative_zero_keeps_its_sign()
{
    // Rounded down, "-0" must still be the whole number 0, not -1.
    const auto parsed = modbus::parseNumber("-0");
    QVERIFY(parsed.has_value());
    QCOMPARE(modbus::roundDown(*parsed), 0.0);
    QCOMPARE(modbus::roundHalfEven(*parsed), 0.0);
}

void NumberTextTest::round_down_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected");
    QTest::newRow("2.7") << 2.7 << 2.0;
    QTest::newRow("-0.5") << -0.5 << -1.0;
    QTest::newRow("10.9") << 10.9 << 10.0;
    QTest::newRow("49.9") << 49.9 << 49.0;
    QTest::newRow("whole") << 5.0 << 5.0;
    QTest::newRow("-3") << -3.0 << -3.0;
    QTest::newRow("tiny positive") << 1e-300 << 0.0;
    // Rounding goes toward minus infinity: a value just under zero becomes -1, where dropping the
    // fraction would give 0.
    QTest::newRow("tiny negative") << -1e-300 << -1.0;
}

void NumberTextTest::round_down()
{
    QFETCH(double, value);
    QFETCH(double, expected);
    QCOMPARE(modbus::roundDown(value), expected);
}

// Only ties go to the even neighbour: 2.5 lies midway between 2 and 3 and gives 2, 3.5 gives 4,
// while 2.4999 and 2.5001 go to the nearer side.
void NumberTextTest::round_half_even_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected");
    QTest::newRow("2.5 to 2") << 2.5 << 2.0;
    QTest::newRow("3.5 to 4") << 3.5 << 4.0;
    QTest::newRow("-2.5 to -2") << -2.5 << -2.0;
    QTest::newRow("-3.5 to -4") << -3.5 << -4.0;
    QTest::newRow("0.5 to 0") << 0.5 << 0.0;
    QTest::newRow("-0.5 to 0") << -0.5 << 0.0;
    QTest::newRow("1.5 to 2") << 1.5 << 2.0;
    QTest::newRow("2.4999 to 2") << 2.4999 << 2.0;
    QTest::newRow("2.5001 to 3") << 2.5001 << 3.0;
    QTest::newRow("-2.6 to -3") << -2.6 << -3.0;
    QTest::newRow("60000.6 to 60001") << 60000.6 << 60001.0;
    QTest::newRow("60000.5 to 60000") << 60000.5 << 60000.0;
    QTest::newRow("49.9 to 50") << 49.9 << 50.0;
    QTest::newRow("whole stays") << 7.0 << 7.0;
    // A double this large has no fraction and fits no built-in integer type, so it must come back
    // unchanged without passing through one.
    QTest::newRow("beyond exact fractions") << 1e300 << 1e300;
}

void NumberTextTest::round_half_even()
{
    QFETCH(double, value);
    QFETCH(double, expected);
    QCOMPARE(modbus::roundHalfEven(value), expected);
}

void NumberTextTest::single_precision_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<float>("expected");
    QTest::newRow("1.5") << 1.5 << true << 1.5f;
    QTest::newRow("-1.5") << -1.5 << true << -1.5f;
    QTest::newRow("0.1 to the nearest single") << 0.1 << true << 0.1f;
    // This lies just under the largest float, about 3.4028e38. The 1e39 below is past it and is
    // refused instead of becoming infinity.
    QTest::newRow("3.4e38") << 3.4e38 << true << 3.4e38f;
    QTest::newRow("-3.4e38") << -3.4e38 << true << -3.4e38f;
    QTest::newRow("1e39") << 1e39 << false << 0.0f;
    QTest::newRow("-1e39") << -1e39 << false << 0.0f;
    QTest::newRow("largest double") << std::numeric_limits<double>::max() << false << 0.0f;
}

void NumberTextTest::single_precision()
{
    QFETCH(double, value);
    QFETCH(bool, accepted);
    QFETCH(float, expected);
    const auto single = modbus::toSingle(value);
    QCOMPARE(single.has_value(), accepted);
    if (accepted)
        QCOMPARE(*single, expected);
}

void NumberTextTest::whole_in_range_data()
{
    QTest::addColumn<double>("whole");
    QTest::addColumn<bool>("inRange");
    QTest::addColumn<int>("expected");
    QTest::newRow("low end") << 0.0 << true << 0;
    QTest::newRow("high end") << 255.0 << true << 255;
    QTest::newRow("minus zero") << -0.0 << true << 0;
    QTest::newRow("below") << -1.0 << false << 0;
    QTest::newRow("above") << 256.0 << false << 0;
    // The bounds must be checked while the value is still a double, since converting one beyond
    // the range of int is undefined in C++.
    QTest::newRow("far above") << 1e300 << false << 0;
    // Every ordered comparison with NaN is false, so a check that only asks whether the value is
    // below or above the bounds would let it through.
    QTest::newRow("nan") << std::nan("") << false << 0;
}

void NumberTextTest::whole_in_range()
{
    QFETCH(double, whole);
    QFETCH(bool, inRange);
    QFETCH(int, expected);
    const auto result = modbus::wholeInRange(whole, 0, 255);
    QCOMPARE(result.has_value(), inRange);
    if (inRange)
        QCOMPARE(*result, expected);
}

QTEST_APPLESS_MAIN(NumberTextTest)
#include "tst_number_text.moc"
