// Validation and register form of the parameter write, its station, and the frames it puts on the line.
#include "config/parameter_write.h"
#include "modbus/hex_text.h"
#include "modbus/request_frame.h"
#include "texts/texts.h"

#include <QtTest>

namespace {

// The text comes as a view with its own length and need not end in a zero byte, so the size is
// passed along with the pointer.
QString textOf(modbus::Refusal refusal)
{
    const std::string_view text = texts::message(refusal).text.chinese;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The register value as text, or the refusal's message, so one column compares both outcomes.
template <typename Value> QString outcome(const std::variant<Value, modbus::Refusal> &result)
{
    // The one- and two-byte register types are promoted to int here, so station 5 gives the text
    // "5" and not the character with code 5.
    if (const auto *value = std::get_if<Value>(&result))
        return QString::number(*value);
    return textOf(std::get<modbus::Refusal>(result));
}

// Compares whole frames, the two CRC bytes included. The text form puts a blank after each byte,
// the last one too, which is why the expected frames end in a blank.
QString frameText(const modbus::Request &request)
{
    return QString::fromStdString(modbus::sentText(modbus::buildFrame(request.payload)));
}

} // namespace

// Checks the path from typed text to the bytes on the line. A parameter's text goes through
// registerValueForRow and a station's through stationFromText; both give a number or a refusal,
// which outcome() flattens to one text that a data table can name. worked_frames joins the two
// numbers in a request and compares the built frame byte for byte. Parameter rows follow three
// sets of rules: 0 and 1 are calibrations, 2 to 5 alarm limits, and kBaudParameterRow is the baud
// rate.
class ParameterWriteTest : public QObject {
    Q_OBJECT

private slots:
    void register_value_data();
    void register_value();
    void station_data();
    void station();
    void worked_frames_data();
    void worked_frames();
    void defaults_fill_every_row_with_a_value_it_accepts();
};

void ParameterWriteTest::register_value_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // These come from the same table as the actual text, so a data row checks which refusal is
    // given and a reworded message does not break it.
    const QString digits = textOf(modbus::Refusal::ValueDigits);
    const QString calibration = textOf(modbus::Refusal::CalibrationRange);
    const QString baud = textOf(modbus::Refusal::BaudValue);
    const QString beyondRegister = textOf(modbus::Refusal::RegisterRange);

    // Entries every row refuses with the digits message, whatever its own checks.
    for (int row = 0; row < board::kParameterRows; ++row) {
        for (const char *text : {"", "abc", "1a", "1,5", "0x10", " ", "-", "."})
            QTest::addRow("row %d refuses '%s'", row, text) << row << QString::fromLatin1(text) << digits;
    }

    // Calibrations are multiplied by 100, and a negative one has 65535 added before the rounding
    // to the nearest whole number. The order shows: -0.125 gives -12.5, then 65522.5, then 65522,
    // while rounding first would give 65523.
    for (const int row : {0, 1}) {
        const auto add = [row](const char *text, const QString &expected) {
            QTest::addRow("calibration row %d: %s", row, text) << row << QString::fromLatin1(text) << expected;
        };
        add("1.5", "150");
        add("-1.5", "65385"); // 65535 added, one less than the two's complement
        add("0", "0");
        add("-0", "0");
        add("10", "1000");
        add("-10", "64535");
        // 999.9 rounds up to the same 1000 that the upper bound gives.
        add("9.999", "1000");
        add("10.01", calibration);
        add("-10.01", calibration);
        add("100", calibration);
        add("0.125", "12");        // 12.5: tie goes to even
        add("0.375", "38");        // 37.5
        add("-0.125", "65522");    // 65522.5
        add("1.015", "102");       // 101.49999... in double, 101.5 once the product is single
        add("-0.015002", "65534"); // the sum is 65533.4998 in double, 65533.5 in single
        add("-0.001", "65535");
        // A plus sign, blanks around the number and an exponent are all read as part of a number,
        // not refused as digits.
        add("+2.5", "250");
        add(" 2.5 ", "250");
        add("1e0", "100");
        add("1e39", calibration); // beyond single precision
        add("-1e39", calibration);
    }

    // Alarm limits add 65536 to a negative entry, so -10 is 64536 here but 64535 in a calibration
    // row. Their one bound is that the rounded result fits a register, 0 to 65535.
    for (int row = 2; row <= 5; ++row) {
        const auto add = [row](const char *text, const QString &expected) {
            QTest::addRow("alarm row %d: %s", row, text) << row << QString::fromLatin1(text) << expected;
        };
        add("90", "9000");
        add("0", "0");
        add("-20", "63536"); // the two's complement
        add("10", "1000");
        add("-10", "64536");
        add("10.01", "1001"); // no range of their own
        add("-10.01", "64535");
        add("0.125", "12");
        add("0.375", "38");
        add("-0.125", "65524"); // 65523.5
        add("1.015", "102");
        add("655.35", "65535");
        add("655.36", beyondRegister);
        add("1000", beyondRegister);
        add("-0.001", beyondRegister); // 65535.9 rounds up to 65536
        add("-0.005", beyondRegister); // 65535.5: the tie goes to the even 65536
        // -0.6 plus 65536 is 65535.4, which rounds down and just fits. Negative entries closer to
        // zero than this, as in the two rows above, end at 65536.
        add("-0.006", "65535");
        // The lowest entry that fits: -65536 plus 65536 is 0. One hundredth lower gives -1.
        add("-655.36", "0");
        add("-655.37", beyondRegister);
        add("1e30", beyondRegister);
        add("1e39", beyondRegister);
        add("-1e39", beyondRegister);
    }

    const auto addBaud = [](const char *text, const QString &expected) {
        QTest::addRow("baud row: %s", text) << board::kBaudParameterRow << QString::fromLatin1(text) << expected;
    };
    // The rate goes into the register without the factor of 100. The entry is matched as a number,
    // not as text, so 9600.0 and 96e2 both pass as 9600.
    addBaud("2400", "2400");
    addBaud("4800", "4800");
    addBaud("9600", "9600");
    addBaud("19200", "19200");
    addBaud("38400", "38400");
    addBaud("9600.0", "9600");
    addBaud("96e2", "9600");
    addBaud("1200", baud);
    addBaud("57600", baud);
    // Rounding to even would turn this into 9600, so the refusal shows that the entry is matched
    // before any rounding.
    addBaud("9600.5", baud);
    addBaud("-9600", baud);
    addBaud("0", baud);
    addBaud("1e39", baud);
}

void ParameterWriteTest::register_value()
{
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // A string_view owns no bytes, so the converted text needs a variable that outlives the call.
    const QByteArray utf8 = text.toUtf8();
    QCOMPARE(outcome(config::registerValueForRow(row, std::string_view(utf8.constData(), utf8.size()))), expected);
}

void ParameterWriteTest::station_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The wording is spelled out here, unlike in register_value_data, so this test also fails when
    // the message itself changes.
    const QString refused = QStringLiteral("你输入的设备地址格式有误!");
    QTest::newRow("1") << "1"
                       << "1";
    QTest::newRow("2.5 to even") << "2.5"
                                 << "2";
    QTest::newRow("3.5 to even") << "3.5"
                                 << "4";
    QTest::newRow("2.6") << "2.6"
                         << "3";
    // Zero passes: the bounds are those of a byte and apply after rounding. So -0.5 becomes 0 and
    // passes while -0.6 becomes -1 and is refused; at the top 254.5 becomes 254 and 255.5 becomes
    // 256.
    QTest::newRow("0") << "0"
                       << "0";
    QTest::newRow("-0.5 to even zero") << "-0.5"
                                       << "0";
    QTest::newRow("255") << "255"
                         << "255";
    QTest::newRow("254.5 to even") << "254.5"
                                   << "254";
    QTest::newRow("255.5 rounds past a byte") << "255.5" << refused;
    QTest::newRow("256") << "256" << refused;
    QTest::newRow("-0.6") << "-0.6" << refused;
    QTest::newRow("-1") << "-1" << refused;
    QTest::newRow("letters") << "a" << refused;
    QTest::newRow("empty") << "" << refused;
}

void ParameterWriteTest::station()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QByteArray latin = text.toLatin1();
    QCOMPARE(outcome(config::stationFromText(std::string_view(latin.constData(), latin.size()))), expected);
}

void ParameterWriteTest::worked_frames_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("frame");
    // A frame is the station, function 06, the register and the value with their high bytes first,
    // then the CRC with its low byte first. The register is 0x0A00 plus twice the row, so row 3 is
    // 0A 06 and row 6 is 0A 0C. The value 1.5 is sent as 150, 00 96.
    QTest::newRow("station 1, temperature calibration 1.5") << "1" << 0 << "1.5"
                                                            << "01 06 0A 00 00 96 0A 7C ";
    // 65385 is FF 69; the two's complement of 150 would be FF 6A.
    QTest::newRow("station 2, temperature calibration -1.5") << "2" << 0 << "-1.5"
                                                             << "02 06 0A 00 FF 69 0B FF ";
    QTest::newRow("station 2, temperature upper limit 90") << "2" << 2 << "90"
                                                           << "02 06 0A 04 23 28 D2 CE ";
    QTest::newRow("station 2, humidity calibration 10 (value 1000)") << "2" << 1 << "10"
                                                                     << "02 06 0A 02 03 E8 2B 5F ";
    QTest::newRow("station 1, alarm lower limit -20") << "1" << 3 << "-20"
                                                      << "01 06 0A 06 F8 30 29 C7 ";
    QTest::newRow("station 1, baud 9600") << "1" << 6 << "9600"
                                          << "01 06 0A 0C 25 80 51 21 ";
    // 38400 is above 32767, so the value has to stay unsigned all the way to the frame.
    QTest::newRow("station 1, baud 38400") << "1" << 6 << "38400"
                                           << "01 06 0A 0C 96 00 25 B1 ";
    // 1.5 is a tie that goes to the even 2, so the frame equals that of the humidity row for
    // station 2.
    QTest::newRow("station 1.5 rounds to 2") << "1.5" << 1 << "10"
                                             << "02 06 0A 02 03 E8 2B 5F ";
}

void ParameterWriteTest::worked_frames()
{
    QFETCH(QString, station);
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(QString, frame);
    const QByteArray stationText = station.toLatin1();
    const QByteArray valueText = text.toLatin1();
    const auto stationByte = config::stationFromText(std::string_view(stationText.constData(), stationText.size()));
    const auto value = config::registerValueForRow(row, std::string_view(valueText.constData(), valueText.size()));
    // A failed check leaves the test here, before std::get below would throw on a refusal.
    QVERIFY(std::holds_alternative<std::uint8_t>(stationByte));
    QVERIFY(std::holds_alternative<std::uint16_t>(value));
    const auto request =
        modbus::parameterWriteRequest(std::get<std::uint8_t>(stationByte), row, std::get<std::uint16_t>(value));
    QCOMPARE(frameText(request), frame);
    QCOMPARE(request.replyKind, modbus::ReplyKind::StationAddress);
    // Modbus answers function 06 with an echo of the request, eight bytes like each frame in the
    // table.
    QCOMPARE(request.replyThreshold, std::int16_t{8});
}

void ParameterWriteTest::defaults_fill_every_row_with_a_value_it_accepts()
{
    // One register value for each parameter row, in row order; a further row needs a further entry
    // here, since the loop runs to kParameterRows.
    const QStringList expected = {"0", "0", "9000", "0", "9000", "0", "9600"};
    for (int row = 0; row < board::kParameterRows; ++row)
        QCOMPARE(outcome(config::registerValueForRow(row, config::kParameterDefaults[static_cast<std::size_t>(row)])),
                 expected[row]);
}

QTEST_APPLESS_MAIN(ParameterWriteTest)
#include "tst_parameter_write.moc"
