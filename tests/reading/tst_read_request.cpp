// The checks of a read request and the frame it builds, in the order the checks run.
#include "modbus/request_frame.h"
#include "reading/read_request.h"
#include "support/frames.h"
#include "texts/texts.h"

#include <QtTest>

namespace {

// The messages exactly as the technician sees them.
const QString kStation = QStringLiteral("你输入的设备地址格式有误!");
// The station, function and start messages serve twice, for a text that is no number and for a
// number that does not fit a byte. The count alone has a separate message for its range.
const QString kFunction = QStringLiteral("你输入的功能码格式有误!");
const QString kDataLength = QStringLiteral("你输入的数据长度格式有误!");
const QString kStart = QStringLiteral("你输入的起始地址格式有误!");
const QString kCountRange = QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-10!");

// Takes the text by pointer and size, so the view needs no terminating zero, and decodes it as
// UTF-8 to match the literals above.
QString textOf(modbus::Refusal refusal)
{
    const std::string_view text = texts::message(refusal).text.chinese;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// checks() runs once for each row of checks_data(), which Qt Test finds by the shared name.
class ReadRequestTest : public QObject {
    Q_OBJECT

private slots:
    void checks_data();
    void checks();
};

// Accepted rows give the whole frame with its CRC and the length of the expected answer, 5 bytes
// plus 2 per register. Refused rows give the message and threshold 0, a length no answer has.
void ReadRequestTest::checks_data()
{
    // The four texts stand in the order of the arguments of checkReadInputs. The checks run in
    // another order, with the count before the start, which matters when reading the rows on order
    // below.
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("count");
    // Either the frame as sent text and the receive threshold, or the message (threshold 0).
    QTest::addColumn<QString>("frameOrMessage");
    QTest::addColumn<int>("threshold");

    // Station 01, function 03, start 00 00, count 00 0A, then the CRC. The space at the end is
    // part of the expected text, and checks() adds one to match.
    QTest::newRow("start-up texts") << "1"
                                    << "3"
                                    << "0"
                                    << "10"
                                    << "01 03 00 00 00 0A C5 CD " << 25;
    QTest::newRow("count 1") << "1"
                             << "3"
                             << "0"
                             << "1"
                             << "01 03 00 00 00 01 84 0A " << 7;
    // Five registers: 5 + 2 * 5 = 15 bytes.
    QTest::newRow("count 5") << "1"
                             << "3"
                             << "0"
                             << "5"
                             << "01 03 00 00 00 05 85 C9 " << 15;
    // The count is rounded down before its range is tested, so 10.9 passes as 10 while 11 is
    // refused.
    QTest::newRow("count 10.9 is 10") << "1"
                                      << "3"
                                      << "0"
                                      << "10.9"
                                      << "01 03 00 00 00 0A C5 CD " << 25;
    // Exponent notation counts as a number.
    QTest::newRow("count 1e1 is 10") << "1"
                                     << "3"
                                     << "0"
                                     << "1e1"
                                     << "01 03 00 00 00 0A C5 CD " << 25;
    QTest::newRow("start 1") << "1"
                             << "3"
                             << "1"
                             << "10"
                             << "01 03 00 01 00 0A 94 0D " << 25;
    QTest::newRow("start 2") << "1"
                             << "3"
                             << "2"
                             << "10"
                             << "01 03 00 02 00 0A 64 0D " << 25;
    QTest::newRow("start 8") << "1"
                             << "3"
                             << "8"
                             << "10"
                             << "01 03 00 08 00 0A 44 0F " << 25;
    // The largest start accepted. The frame has two bytes for it, but the first stays 00 because
    // the start must fit one byte.
    QTest::newRow("start 255") << "1"
                               << "3"
                               << "255"
                               << "10"
                               << "01 03 00 FF 00 0A F5 FD " << 25;
    // Rounded to nearest this would be 256 and refused; rounding down keeps it at 255.
    QTest::newRow("start 255.9 rounds down") << "1"
                                             << "3"
                                             << "255.9"
                                             << "10"
                                             << "01 03 00 FF 00 0A F5 FD " << 25;
    // The function is rounded to the nearest whole number, unlike the station, count and start,
    // which are rounded down.
    QTest::newRow("function 3.5 is 4") << "1"
                                       << "3.5"
                                       << "0"
                                       << "10"
                                       << "01 04 00 00 00 0A 70 0D " << 25;
    // A tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The threshold stays 25, since
    // the answer is taken to have the form of a register read whatever the function.
    QTest::newRow("function 2.5 is 2") << "1"
                                       << "2.5"
                                       << "0"
                                       << "10"
                                       << "01 02 00 00 00 0A F8 0D " << 25;
    // The tie goes to 0, which fits a byte. The same text as a station is rounded down to -1 and
    // refused further below.
    QTest::newRow("function -0.5 is 0") << "1"
                                        << "-0.5"
                                        << "0"
                                        << "10"
                                        << "01 00 00 00 00 0A 81 CD " << 25;
    // The even neighbour of 255.5 is 256, one more than a byte holds, so the limit is tested after
    // rounding.
    QTest::newRow("function 255.5 is 256") << "1"
                                           << "255.5"
                                           << "0"
                                           << "10" << kFunction << 0;
    // Just below the tie, the result is 255, sent as FF.
    QTest::newRow("function 255.4 is 255") << "1"
                                           << "255.4"
                                           << "0"
                                           << "10"
                                           << "01 FF 00 00 00 0A 95 D9 " << 25;
    QTest::newRow("station 2") << "2"
                               << "3"
                               << "0"
                               << "10"
                               << "02 03 00 00 00 0A C5 FE " << 25;
    // Rounded down; the function's rule would have made it 3 and addressed another station.
    QTest::newRow("station 2.7 is 2") << "2.7"
                                      << "3"
                                      << "0"
                                      << "10"
                                      << "02 03 00 00 00 0A C5 FE " << 25;
    QTest::newRow("station 255") << "255"
                                 << "3"
                                 << "0"
                                 << "10"
                                 << "FF 03 00 00 00 0A D0 13 " << 25;
    // Station 0 is a number that fits a byte, so it is neither refused nor replaced.
    QTest::newRow("station 0 as typed") << "0"
                                        << "3"
                                        << "0"
                                        << "10"
                                        << "00 03 00 00 00 0A C4 1C " << 25;
    // Blanks on either side and a leading plus sign do not stop a text from being a number.
    QTest::newRow("blanks and a plus sign") << " +1 "
                                            << " 3 "
                                            << " 0 "
                                            << " 10 "
                                            << "01 03 00 00 00 0A C5 CD " << 25;

    // Whole numbers that do not fit a byte are refused, never sent as 0.
    QTest::newRow("station 300") << "300"
                                 << "3"
                                 << "0"
                                 << "10" << kStation << 0;
    // The smallest number too large for a byte. Its low eight bits are 0, so a plain conversion
    // would address station 0.
    QTest::newRow("station 256") << "256"
                                 << "3"
                                 << "0"
                                 << "10" << kStation << 0;
    // Cut to a byte, -1 would become FF, a station that is accepted when typed as 255.
    QTest::newRow("station -1") << "-1"
                                << "3"
                                << "0"
                                << "10" << kStation << 0;
    // Cutting off the fraction would give 0 and let it pass; rounding down gives -1.
    QTest::newRow("station -0.5 rounds down to -1") << "-0.5"
                                                    << "3"
                                                    << "0"
                                                    << "10" << kStation << 0;
    // Far beyond any integer type, so the size has to be tested before a conversion to an integer.
    QTest::newRow("station 1e300") << "1e300"
                                   << "3"
                                   << "0"
                                   << "10" << kStation << 0;
    QTest::newRow("function 256") << "1"
                                  << "256"
                                  << "0"
                                  << "10" << kFunction << 0;
    QTest::newRow("function -1") << "1"
                                 << "-1"
                                 << "0"
                                 << "10" << kFunction << 0;
    // Would fit the two start bytes of the frame, but the check allows one byte only.
    QTest::newRow("start 256") << "1"
                               << "3"
                               << "256"
                               << "10" << kStart << 0;
    QTest::newRow("start 300") << "1"
                               << "3"
                               << "300"
                               << "10" << kStart << 0;
    // As with the station, a fraction below zero goes down to -1 and not to 0.
    QTest::newRow("start -0.1 rounds down to -1") << "1"
                                                  << "3"
                                                  << "-0.1"
                                                  << "10" << kStart << 0;

    QTest::newRow("count 0") << "1"
                             << "3"
                             << "0"
                             << "0" << kCountRange << 0;
    QTest::newRow("count -3") << "1"
                              << "3"
                              << "0"
                              << "-3" << kCountRange << 0;
    // Rounded down to 0, so it falls below the lowest count of 1.
    QTest::newRow("count 0.5") << "1"
                               << "3"
                               << "0"
                               << "0.5" << kCountRange << 0;
    // The first count above the limit of ten registers.
    QTest::newRow("count 11") << "1"
                              << "3"
                              << "0"
                              << "11" << kCountRange << 0;
    // A number however large, so the range message applies and not the one for a wrong format.
    QTest::newRow("count 1e300") << "1"
                                 << "3"
                                 << "0"
                                 << "1e300" << kCountRange << 0;
    // No number at all, so the format message comes instead of the range.
    QTest::newRow("count of letters") << "1"
                                      << "3"
                                      << "0"
                                      << "ten" << kDataLength << 0;
    // An empty text is treated like letters; it does not fall back to 0 or to a default.
    QTest::newRow("count empty") << "1"
                                 << "3"
                                 << "0"
                                 << "" << kDataLength << 0;
    QTest::newRow("station of letters") << "a"
                                        << "3"
                                        << "0"
                                        << "10" << kStation << 0;
    QTest::newRow("station empty") << ""
                                   << "3"
                                   << "0"
                                   << "10" << kStation << 0;
    QTest::newRow("function of letters") << "1"
                                         << "x"
                                         << "0"
                                         << "10" << kFunction << 0;
    // Hex notation is not read as a number, neither as 16 nor as the 0 before the x.
    QTest::newRow("start of letters") << "1"
                                      << "3"
                                      << "0x10"
                                      << "10" << kStart << 0;

    // The first failing check decides the message: every text is tested for a number first (station,
    // function, count, start), then the count's range, and only then whether station, function and start
    // fit their byte.
    QTest::newRow("order: station before function") << "a"
                                                    << "b"
                                                    << "0"
                                                    << "10" << kStation << 0;
    // 300 passes the first round because it is a number; the function fails there, before sizes
    // are looked at.
    QTest::newRow("order: function of letters before station out of range") << "300"
                                                                            << "x"
                                                                            << "0"
                                                                            << "10" << kFunction << 0;
    // Both values are out of range, and the count is tested before the start has to fit its byte.
    QTest::newRow("order: count range before start out of range") << "1"
                                                                  << "3"
                                                                  << "300"
                                                                  << "11" << kCountRange << 0;
    QTest::newRow("order: station out of range alone") << "300"
                                                       << "3"
                                                       << "0"
                                                       << "10" << kStation << 0;
    // In the last round the station comes first, then the function, then the start. The next
    // two-fault row, with function 256 and start 300, covers the second half of that order.
    QTest::newRow("order: station out of range before function out of range") << "300"
                                                                              << "256"
                                                                              << "0"
                                                                              << "10" << kStation << 0;
    QTest::newRow("order: function out of range before start out of range") << "1"
                                                                            << "256"
                                                                            << "300"
                                                                            << "10" << kFunction << 0;
    // The start is the last text tested for being a number, and that still comes before the
    // station's size.
    QTest::newRow("order: start of letters before station out of range") << "300"
                                                                         << "3"
                                                                         << "x"
                                                                         << "10" << kStart << 0;
    // Three texts are no numbers, and the function is the first of them to be tested.
    QTest::newRow("order: function before count") << "1"
                                                  << "b"
                                                  << "c"
                                                  << "d" << kFunction << 0;
    // The start stands before the count in the columns, but the count is tested first.
    QTest::newRow("order: count format before start") << "1"
                                                      << "3"
                                                      << "c"
                                                      << "d" << kDataLength << 0;
    // The count 11 is a number, so the first round goes on to the start and fails there. The range
    // of the count is not reached.
    QTest::newRow("order: start before count range") << "1"
                                                     << "3"
                                                     << "c"
                                                     << "11" << kStart << 0;
    // The same order as with count 11 above, now at the lower end of the range.
    QTest::newRow("order: count range before start out of range, count 0") << "1"
                                                                           << "3"
                                                                           << "256"
                                                                           << "0" << kCountRange << 0;
    // The function 256 is a number and would be refused only in the last round, so the count's
    // format decides.
    QTest::newRow("order: count format before function out of range") << "1"
                                                                      << "256"
                                                                      << "0"
                                                                      << "x" << kDataLength << 0;
}

// One body serves both kinds of row, with the threshold choosing between message and frame.
void ReadRequestTest::checks()
{
    QFETCH(QString, station);
    QFETCH(QString, function);
    QFETCH(QString, start);
    QFETCH(QString, count);
    QFETCH(QString, frameOrMessage);
    QFETCH(int, threshold);

    // Start goes in before count. The parameters here are all given as strings, so swapping two
    // would still compile and only the rows would show it.
    const auto result = reading::checkReadInputs(station.toStdString(), function.toStdString(), start.toStdString(),
                                                 count.toStdString());

    if (threshold == 0) {
        QVERIFY(std::holds_alternative<modbus::Refusal>(result));
        QCOMPARE(textOf(std::get<modbus::Refusal>(result)), frameOrMessage);
        // Leaves the row here, because the checks below need a Request and a refused row has none.
        return;
    }
    // Returns from the test on failure, so std::get below is reached only with a Request inside.
    QVERIFY(std::holds_alternative<modbus::Request>(result));
    const auto &request = std::get<modbus::Request>(result);
    // The payload carries no CRC; buildFrame adds it. Comparing the finished frame therefore
    // covers the typed values, their places in the frame and the CRC in one go.
    QCOMPARE(hexOf(toByteArray(modbus::buildFrame(request.payload))) + QLatin1Char(' '), frameOrMessage);
    // Holds for each accepted row, including functions 0, 2, 4 and 255: the kind of reply does not
    // follow the function code.
    QCOMPARE(request.replyKind, modbus::ReplyKind::Registers);
    // QCOMPARE wants the same type on both sides. The braces refuse a narrowing conversion, so a
    // threshold type that int could not hold would fail to compile.
    QCOMPARE(int{request.replyThreshold}, threshold);
}

// No application object is created, as the checks work on plain values. The moc include after it
// supplies the meta-object code for the class defined in this source file.
QTEST_APPLESS_MAIN(ReadRequestTest)
#include "tst_read_request.moc"
