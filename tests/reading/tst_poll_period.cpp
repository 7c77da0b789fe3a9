// The period box of the poll loop: which texts start polling, at what interval, and the two messages.
#include "reading/poll_period.h"
#include "texts/texts.h"

#include <QtTest>

namespace {

// Expected for texts that are no number; kRange is for numbers outside the limits. Both are
// compared whole, character by character.
const QString kFormat = QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!");
const QString kRange = QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");

} // namespace

class PollPeriodTest : public QObject {
    Q_OBJECT

private slots:
    void period_data();
    void period();
};

// An interval of 0 can stand for a refusal because 0 is itself refused.
void PollPeriodTest::period_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("interval"); // 0: refused with the message
    QTest::addColumn<QString>("message");

    QTest::newRow("1000") << "1000" << 1000 << "";
    QTest::newRow("50") << "50" << 50 << "";
    QTest::newRow("80, below the 100 of the format message") << "80" << 80 << "";
    QTest::newRow("60000") << "60000" << 60000 << "";
    // The limit is applied to the number rounded down, 60000, and the interval is rounded to
    // nearest, 60001. Typed as such, 60001 is refused.
    QTest::newRow("60000.6 gives 60001") << "60000.6" << 60001 << "";
    QTest::newRow("60000.5 ties to even") << "60000.5" << 60000 << "";
    // With rounding half up this would be 51; the next row alone could not tell the two rules
    // apart.
    QTest::newRow("50.5 ties to even") << "50.5" << 50 << "";
    QTest::newRow("51.5 ties to even") << "51.5" << 52 << "";
    QTest::newRow("1e3") << "1e3" << 1000 << "";
    QTest::newRow("blanks") << " 200 " << 200 << "";
    QTest::newRow("49.9 rounds down to 49") << "49.9" << 0 << kRange;
    QTest::newRow("49") << "49" << 0 << kRange;
    QTest::newRow("60001") << "60001" << 0 << kRange;
    QTest::newRow("0") << "0" << 0 << kRange;
    QTest::newRow("negative") << "-1000" << 0 << kRange;
    // A number, so it gets the range message, though no int could hold it.
    QTest::newRow("1e300") << "1e300" << 0 << kRange;
    QTest::newRow("letters") << "abc" << 0 << kFormat;
    QTest::newRow("empty") << "" << 0 << kFormat;
    QTest::newRow("unit written after the number") << "100ms" << 0 << kFormat;
}

void PollPeriodTest::period()
{
    QFETCH(QString, text);
    QFETCH(int, interval);
    QFETCH(QString, message);

    const auto result = reading::checkPollPeriod(text.toStdString());

    if (interval == 0) {
        // The kind of result is checked first, since std::get throws on the wrong alternative.
        QVERIFY(std::holds_alternative<modbus::Refusal>(result));
        QCOMPARE(QString::fromStdString(std::string(texts::message(std::get<modbus::Refusal>(result)).text.chinese)),
                 message);
    } else {
        QVERIFY(std::holds_alternative<int>(result));
        QCOMPARE(std::get<int>(result), interval);
    }
}

QTEST_APPLESS_MAIN(PollPeriodTest)
#include "tst_poll_period.moc"
