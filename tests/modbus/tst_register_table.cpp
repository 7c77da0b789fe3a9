// The board's register table: every register by its name, read from the answer to the full read, written with
// its own encoding, and the value the board keeps for an entry. Frames and texts are written out literally.
#include "config/parameter_write.h"
#include "modbus/board_map.h"
#include "modbus/request_frame.h"
#include "reading/read_request.h"
#include "reading/register_decoding.h"
#include "support/frames.h"

#include <QtTest>

#include <variant>

namespace {

// The answer to the full read of station 1 with the factory settings and a calibration of -1.50.
const char *const kFactoryAnswer = "01 03 14 09 29 16 26 00 00 FF 69 00 00 23 28 00 00 23 28 00 00 25 80 25 15";

// Looks a register up by name and stops the whole test program when the name is unknown, since a
// reference has no way to say so. Callers can use the result without a check.
const board::Register &named(const QString &name)
{
    const board::Register *reg = board::registerNamed(name.toStdString());
    if (!reg)
        qFatal("no register is named %s", qPrintable(name));
    return *reg;
}

// Puts a value or a refusal into one text, so that QCOMPARE can compare two outcomes and print
// both: 150 becomes "150", and a refusal becomes "refused" with its number, which no value's text
// can equal.
QString encodedOrRefused(const std::variant<std::uint16_t, modbus::Refusal> &encoded)
{
    if (const auto *value = std::get_if<std::uint16_t>(&encoded))
        return QString::number(*value);
    return QStringLiteral("refused %1").arg(static_cast<int>(std::get<modbus::Refusal>(encoded)));
}

} // namespace

// Follows a register in both directions. Requests for the full read are built and compared as
// frames; a literal answer is split by registersOf into raw 16-bit values, which registerText and
// registerValue turn into texts and numbers by the register's own scale and sign rule. The other
// way, encodeParameter turns typed text into a raw value or a refusal, and parameterWriteRequest
// makes the write from it. The number from keptValue is then held against what decoding the
// encoded value gives. Both directions work from the same table rows.
class RegisterTableTest : public QObject {
    Q_OBJECT

private slots:
    void full_read_is_every_register_from_zero_data();
    void full_read_is_every_register_from_zero();
    void full_read_checks_the_station_as_the_read_box_does_data();
    void full_read_checks_the_station_as_the_read_box_does();
    void registers_of_an_answer_data();
    void registers_of_an_answer();
    void each_register_by_name_data();
    void each_register_by_name();
    void written_registers_by_name_data();
    void written_registers_by_name();
    void kept_value_data();
    void kept_value();
    void kept_value_is_the_read_back_where_the_encoding_holds_it();
    void defaults_are_the_factory_values();
    void a_register_in_tenths_data();
    void a_register_in_tenths();
};

void RegisterTableTest::full_read_is_every_register_from_zero_data()
{
    QTest::addColumn<int>("station");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("station 1, the window's default read") << 1 << bytesFromHex("01 03 00 00 00 0A C5 CD");
    // Ten registers, not one: at station 250 a read of one register from 0 is the address read.
    QTest::newRow("station 250") << 250 << withCrc("FA 03 00 00 00 0A");
}

void RegisterTableTest::full_read_is_every_register_from_zero()
{
    QFETCH(int, station);
    QFETCH(QByteArray, frame);
    const modbus::Request request = modbus::fullReadRequest(static_cast<std::uint8_t>(station));
    const auto built = modbus::buildFrame(request.payload);
    QCOMPARE(hexOf(toByteArray(built)), hexOf(frame));
    QCOMPARE(request.replyKind, modbus::ReplyKind::Registers);
    // Address, function and byte count take 3 bytes, ten registers 20 and the CRC 2, which makes
    // 25.
    QCOMPARE(request.replyThreshold, 25);
    QCOMPARE(request.answerLength, 25);
}

void RegisterTableTest::full_read_checks_the_station_as_the_read_box_does_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QByteArray>("frame"); // empty: refused as the station's format
    QTest::newRow("1") << "1" << bytesFromHex("01 03 00 00 00 0A C5 CD");
    QTest::newRow("1.9 rounds down") << "1.9" << bytesFromHex("01 03 00 00 00 0A C5 CD");
    QTest::newRow("255") << "255" << withCrc("FF 03 00 00 00 0A");
    QTest::newRow("256") << "256" << QByteArray();
    QTest::newRow("-1") << "-1" << QByteArray();
    QTest::newRow("letters") << "abc" << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
}

void RegisterTableTest::full_read_checks_the_station_as_the_read_box_does()
{
    QFETCH(QString, station);
    QFETCH(QByteArray, frame);
    const std::string text = station.toStdString();
    const auto checked = reading::checkFullRead(text);
    // The window's read with its default boxes (function 3, start 0, count 10) answers the same.
    const auto window = reading::checkReadInputs(text, "3", "0", "10");
    // A built frame is never empty, so an empty expectation is free to mean a refusal.
    if (frame.isEmpty()) {
        QVERIFY(std::holds_alternative<modbus::Refusal>(checked));
        QCOMPARE(std::get<modbus::Refusal>(checked), modbus::Refusal::StationFormat);
        // Here std::get throws if the window's check accepted the text, so the test also fails
        // when the two checks disagree on accepting it.
        QCOMPARE(std::get<modbus::Refusal>(window), modbus::Refusal::StationFormat);
        return;
    }
    QVERIFY(std::holds_alternative<modbus::Request>(checked));
    const auto built = modbus::buildFrame(std::get<modbus::Request>(checked).payload);
    QCOMPARE(hexOf(toByteArray(built)), hexOf(frame));
    QCOMPARE(hexOf(toByteArray(modbus::buildFrame(std::get<modbus::Request>(window).payload))), hexOf(frame));
}

void RegisterTableTest::registers_of_an_answer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QList<int>>("registers");
    // Values stay raw here: FF69 is not yet a negative number. The byte count 14 hex is 20, so ten
    // registers are taken and the CRC behind them is left alone.
    QTest::newRow("ten registers") << bytesFromHex(kFactoryAnswer)
                                   << QList<int>{0x0929, 0x1626, 0, 0xFF69, 0, 0x2328, 0, 0x2328, 0, 0x2580};
    QTest::newRow("one register") << withCrc("01 03 02 09 29") << QList<int>{0x0929};
    QTest::newRow("an odd byte count drops the fraction") << withCrc("01 03 03 09 29 16") << QList<int>{0x0929};
    // The byte count promises 4 but only 2 data bytes follow, so the bytes present limit the
    // result as well as the count.
    QTest::newRow("cut short: only the registers present") << bytesFromHex("01 03 04 09 29") << QList<int>{0x0929};
    QTest::newRow("byte count 0") << withCrc("01 03 00") << QList<int>{};
    // The byte count would be the third byte, which isn't there, so the length has to be checked
    // before it is read.
    QTest::newRow("no byte count") << bytesFromHex("01 03") << QList<int>{};
    QTest::newRow("nothing") << QByteArray() << QList<int>{};
}

void RegisterTableTest::registers_of_an_answer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QList<int>, registers);
    QList<int> taken;
    for (const std::uint16_t value : reading::registersOf(byteSpan(answer)))
        taken << value;
    QCOMPARE(taken, registers);
}

// The texts come from the raw values in the factory answer: 0929 hex is 2345, shown in hundredths
// as 23.45, while the baud rate 2580 hex is 9600 and has no scale.
void RegisterTableTest::each_register_by_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text"); // in the factory answer
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("written");
    QTest::newRow("temperature") << "temperature" << 0 << "23.45"
                                 << "°C"
                                 << "温度值" << false;
    QTest::newRow("humidity") << "humidity" << 1 << "56.70"
                              << "%RH"
                              << "湿度值" << false;
    QTest::newRow("alarm") << "alarm" << 2 << "0.00"
                           << ""
                           << "报警状态" << false;
    // The raw value FF69 hex is 65385. Taking off 65535, not the 65536 of two's complement, gives
    // -150 and so -1.50.
    QTest::newRow("temp-cal") << "temp-cal" << 3 << "-1.50"
                              << "°C"
                              << "温度误差校准" << true;
    QTest::newRow("hum-cal") << "hum-cal" << 4 << "0.00"
                             << "%RH"
                             << "湿度误差校准" << true;
    QTest::newRow("temp-high") << "temp-high" << 5 << "90.00"
                               << "°C"
                               << "温度报警上限" << true;
    QTest::newRow("temp-low") << "temp-low" << 6 << "0.00"
                              << "°C"
                              << "温度报警下限" << true;
    QTest::newRow("hum-high") << "hum-high" << 7 << "90.00"
                              << "%RH"
                              << "湿度报警上限" << true;
    QTest::newRow("hum-low") << "hum-low" << 8 << "0.00"
                             << "%RH"
                             << "湿度报警下限" << true;
    QTest::newRow("baud") << "baud" << 9 << "9600"
                          << "baud"
                          << "波特率" << true;
}

void RegisterTableTest::each_register_by_name()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    QFETCH(QString, text);
    QFETCH(QString, unit);
    QFETCH(QString, caption);
    QFETCH(bool, written);
    const board::Register &reg = named(name);
    QCOMPARE(int(reg.number), number);
    QCOMPARE(QString::fromUtf8(reg.unit.data(), qsizetype(reg.unit.size())), unit);
    QCOMPARE(QString::fromUtf8(reg.caption.data(), qsizetype(reg.caption.size())), caption);
    QCOMPARE(reg.written, written);
    // The temporary byte array is gone after this statement, so registersOf has to return values
    // of its own and not a view into the answer.
    const auto registers = reading::registersOf(byteSpan(bytesFromHex(kFactoryAnswer)));
    QCOMPARE(QString::fromStdString(reading::registerText(reg, registers.at(reg.number))), text);
    // The window's grid shows the same text in the register's row.
    const auto grid = reading::decodeRegisters(byteSpan(bytesFromHex(kFactoryAnswer)), 0);
    QCOMPARE(QString::fromStdString(grid.at(reg.number).value_or("")), text);
    // The text 1 is a plain number, so the refusal comes from the register being read-only and not
    // from the entry.
    if (!written)
        QCOMPARE(encodedOrRefused(config::encodeParameter(reg, "1")), encodedOrRefused(modbus::Refusal::RegisterRange));
}

void RegisterTableTest::written_registers_by_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QByteArray>("payload"); // of the write to station 1, or empty when refused
    QTest::addColumn<int>("refusal");
    // Refusals are stored as ints in their column, and the test takes 0 or more as a refusal,
    // which leaves -1 free.
    const int none = -1;
    const auto refused = [](modbus::Refusal refusal) { return static_cast<int>(refusal); };
    // Written registers have addresses of their own: the calibration read as number 3 is written
    // at 0A00, and each next number lies two further on, up to 0A0C for number 9. The value is 1.5
    // in hundredths, 150 or 96 hex.
    QTest::newRow("temp-cal 1.5") << "temp-cal"
                                  << "1.5" << bytesFromHex("01 06 0A 00 00 96") << none;
    // The sum is -150 + 65535 = 65385, or FF69 hex, the same raw value the factory answer shows as
    // -1.50.
    QTest::newRow("hum-cal -1.5, 65535 added") << "hum-cal"
                                               << "-1.5" << bytesFromHex("01 06 0A 02 FF 69") << none;
    QTest::newRow("hum-cal 10.01") << "hum-cal"
                                   << "10.01" << QByteArray() << refused(modbus::Refusal::CalibrationRange);
    QTest::newRow("temp-high 35.5") << "temp-high"
                                    << "35.5" << bytesFromHex("01 06 0A 04 0D DE") << none;
    // Limits add 65536 where calibrations add 65535: -2000 + 65536 = 63536, or F830 hex.
    QTest::newRow("temp-low -20, 65536 added") << "temp-low"
                                               << "-20" << bytesFromHex("01 06 0A 06 F8 30") << none;
    QTest::newRow("hum-high 90") << "hum-high"
                                 << "90" << bytesFromHex("01 06 0A 08 23 28") << none;
    // In hundredths this is 65536, one more than sixteen bits can hold.
    QTest::newRow("hum-low 655.36 is past the register")
        << "hum-low"
        << "655.36" << QByteArray() << refused(modbus::Refusal::RegisterRange);
    QTest::newRow("baud 38400") << "baud"
                                << "38400" << bytesFromHex("01 06 0A 0C 96 00") << none;
    QTest::newRow("baud 1200") << "baud"
                               << "1200" << QByteArray() << refused(modbus::Refusal::BaudValue);
    QTest::newRow("letters") << "temp-high"
                             << "abc" << QByteArray() << refused(modbus::Refusal::ValueDigits);
}

void RegisterTableTest::written_registers_by_name()
{
    QFETCH(QString, name);
    QFETCH(QString, asked);
    QFETCH(QByteArray, payload);
    QFETCH(int, refusal);
    const board::Register &reg = named(name);
    const auto encoded = config::encodeParameter(reg, asked.toStdString());
    if (refusal >= 0) {
        QCOMPARE(encodedOrRefused(encoded), encodedOrRefused(static_cast<modbus::Refusal>(refusal)));
        return;
    }
    QVERIFY2(std::holds_alternative<std::uint16_t>(encoded), qPrintable(encodedOrRefused(encoded)));
    const modbus::Request request =
        modbus::parameterWriteRequest(1, board::parameterRowOf(reg), std::get<std::uint16_t>(encoded));
    QCOMPARE(hexOf(toByteArray(modbus::buildFrame(request.payload))), hexOf(withCrc(payload)));
    // The parameter row's own check is the register's.
    QCOMPARE(encodedOrRefused(config::registerValueForRow(board::parameterRowOf(reg), asked.toStdString())),
             encodedOrRefused(encoded));
}

void RegisterTableTest::kept_value_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("asked");
    QTest::addColumn<double>("kept");
    QTest::addColumn<double>("readBack"); // of the register value the write sends
    QTest::newRow("temp-high 35.5") << "temp-high" << 35.5 << 35.5 << 35.5;
    // In single precision 35.555 times 100 is exactly 3555.5, and the even neighbour is 3556.
    QTest::newRow("temp-high 35.555: the tie in single precision goes to even")
        << "temp-high" << 35.555 << 35.56 << 35.56;
    QTest::newRow("temp-high 0.125 to even") << "temp-high" << 0.125 << 0.12 << 0.12;
    QTest::newRow("hum-low 0.375 to even") << "hum-low" << 0.375 << 0.38 << 0.38;
    QTest::newRow("temp-cal -1.5") << "temp-cal" << -1.5 << -1.5 << -1.5;
    // A calibration is rounded after the offset is added: -12.5 + 65535 = 65522.5 goes to the even
    // 65522, which stands for -13. Rounding -12.5 itself would give -12.
    QTest::newRow("temp-cal -0.125: the tie rounds as the register value does")
        << "temp-cal" << -0.125 << -0.13 << -0.13;
    // Here the same rule goes the other way: -999.5 + 65535 = 64535.5 goes to the even 64536,
    // which stands for -999.
    QTest::newRow("temp-cal -9.995") << "temp-cal" << -9.995 << -9.99 << -9.99;
    QTest::newRow("temp-cal -0.004 is zero") << "temp-cal" << -0.004 << 0.0 << 0.0;
    // Where the encoding cannot hold the value, the read back differs from what is kept.
    QTest::newRow("temp-low -20 reads back a hundredth higher") << "temp-low" << -20.0 << -20.0 << -19.99;
    // The kept value is -12.5 rounded to the even -12. The write sends 65536 - 12.5 = 65523.5,
    // rounded to 65524, and decoding takes off 65535, which leaves -11.
    QTest::newRow("temp-high -0.125") << "temp-high" << -0.125 << -0.12 << -0.11;
    QTest::newRow("temp-high 327.68") << "temp-high" << 327.68 << 327.68 << 327.68;
    // Raw 32768 in the row above still reads as positive, but 32769 reads as 32769 - 65535 =
    // -32766.
    QTest::newRow("temp-high 327.69 reads back negative") << "temp-high" << 327.69 << 327.69 << -327.66;
    QTest::newRow("baud 9600") << "baud" << 9600.0 << 9600.0 << 9600.0;
}

void RegisterTableTest::kept_value()
{
    QFETCH(QString, name);
    QFETCH(double, asked);
    QFETCH(double, kept);
    QFETCH(double, readBack);
    const board::Register &reg = named(name);
    const auto value = config::keptValue(reg, asked);
    QVERIFY(value.has_value());
    QCOMPARE(*value, kept);
    // Seventeen significant digits bring a double back exactly, so the encoder sees the same
    // number keptValue was given.
    const auto encoded = config::encodeParameter(reg, QByteArray::number(asked, 'g', 17).toStdString());
    QVERIFY2(std::holds_alternative<std::uint16_t>(encoded), qPrintable(encodedOrRefused(encoded)));
    QCOMPARE(reading::registerValue(reg, std::get<std::uint16_t>(encoded)), readBack);
    // The number 1e39 doesn't fit single precision, so there is no value to keep, for the baud
    // rate as well as for the scaled registers.
    QVERIFY(!config::keptValue(reg, 1e39).has_value());
}

void RegisterTableTest::kept_value_is_the_read_back_where_the_encoding_holds_it()
{
    // Every entry of a calibration's range in thousandths, and every positive limit up to 327.68: the board
    // reads back exactly the number kept, so a comparison of the two never needs a tolerance.
    int compared = 0;
    for (const board::Register &reg : board::kRegisters) {
        // Read-only registers have no encoding to compare, and the baud rate has no hundredths to
        // step through.
        if (!reg.written || reg.range == board::WriteRange::BaudRate)
            continue;
        const bool calibration = reg.range == board::WriteRange::Calibration;
        // Limits start at 0 because a negative one reads back a hundredth higher, and stop at
        // 327.68 because the next hundredth reads back negative.
        const int least = calibration ? -10000 : 0;
        const int most = calibration ? 10000 : 327680;
        // A step of 7 shares no factor with 10, so the limits still meet every last digit, the 5
        // of a tie included.
        for (int thousandths = least; thousandths <= most; thousandths += calibration ? 1 : 7) {
            const double asked = thousandths / 1000.0;
            const auto encoded = config::encodeParameter(reg, QByteArray::number(asked, 'g', 17).toStdString());
            QVERIFY(std::holds_alternative<std::uint16_t>(encoded));
            const double readBack = reading::registerValue(reg, std::get<std::uint16_t>(encoded));
            // The doubles are compared with != because QCOMPARE would let a small relative
            // difference pass.
            if (*config::keptValue(reg, asked) != readBack)
                QFAIL(qPrintable(QStringLiteral("%1 %2: kept %3, read back %4")
                                     .arg(QString::fromUtf8(reg.name.data(), qsizetype(reg.name.size())))
                                     .arg(asked)
                                     .arg(*config::keptValue(reg, asked))
                                     .arg(readBack)));
            ++compared;
        }
    }
    // Fails if the table offered no register to compare, which the loop alone would pass over in
    // silence.
    QVERIFY(compared > 0);
}

// Joining the pairs into one text checks the names, the default texts and the table's order at
// once, and a missing or extra written register shows up too.
void RegisterTableTest::defaults_are_the_factory_values()
{
    QStringList defaults;
    for (const board::Register &reg : board::kRegisters)
        if (reg.written)
            defaults << QString::fromUtf8(reg.name.data(), qsizetype(reg.name.size())) + QLatin1Char(' ') +
                            QString::fromUtf8(reg.factoryDefault.data(), qsizetype(reg.factoryDefault.size()));
    QCOMPARE(defaults.join(QStringLiteral(", ")),
             QStringLiteral("temp-cal 0, hum-cal 0, temp-high 90, temp-low 0, hum-high 90, hum-low 0, baud 9600"));
}

void RegisterTableTest::a_register_in_tenths_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("2345") << 2345 << "234.5" << 234.5;
    QTest::newRow("5") << 5 << "0.5" << 0.5;
    QTest::newRow("0") << 0 << "0.0" << 0.0;
    QTest::newRow("65534 is -1") << 65534 << "-0.1" << -0.1;
    // The sign rule gives 20001 - 65535 = -45534 tenths. This row therefore turns negative below
    // 20001, far earlier than temp-high, where 32768 is still positive.
    QTest::newRow("20001 is negative") << 20001 << "-4553.4" << -4553.4;
}

void RegisterTableTest::a_register_in_tenths()
{
    // A row of the table with another scale reads in its own steps: one decimal for tenths.
    constexpr board::Register tenths{
        0, "tenths", "", "", 10, board::kMeasuredNegativeAbove, false, 0, board::WriteRange::None, ""};
    QFETCH(int, raw);
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(QString::fromStdString(reading::registerText(tenths, static_cast<std::uint16_t>(raw))), text);
    QCOMPARE(reading::registerValue(tenths, static_cast<std::uint16_t>(raw)), value);
}

// No application object is created, so a test added here can't rely on an event loop.
QTEST_APPLESS_MAIN(RegisterTableTest)
#include "tst_register_table.moc"
