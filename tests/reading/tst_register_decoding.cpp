// Register replies into the texts of the value grid: row offset, encodings, and which replies count as the
// answer to the read.
#include "modbus/request_frame.h"
#include "reading/register_decoding.h"
#include "reading/reply_dispatch.h"
#include "support/frames.h"

#include <QtTest>

namespace {

// The ten rows as one line, "." for a row that keeps its text.
QString describe(const reading::GridTexts &rows)
{
    QStringList parts;
    // A row without a value means decoding leaves that cell alone, which differs from a decoded
    // zero: the dot and "0.00" must stay distinct, or a refused reply would look like a reply full
    // of zeros.
    for (const auto &row : rows)
        parts << (row ? QString::fromStdString(*row) : QStringLiteral("."));
    return parts.join(QLatin1Char(' '));
}

// Station 1, function 3, byte count 0x14, so twenty data bytes, then two CRC bytes: 25 in all. The
// truncation rows further down cut at 23 and 24 and depend on that length.
const QByteArray kTenRegisterReply = QByteArray::fromHex("010314092916260000FF69000023280000232800002580"
                                                         "2515");
// The first nine rows show hundredths and the last the plain number: 0x0929 is 2345, shown as
// 23.45, while 0x2580 is shown as 9600. 0xFF69 is 65385; less 65535 that is -150, hence -1.50.
const QString kTenRegisterRows = QStringLiteral("23.45 56.70 0.00 -1.50 0.00 90.00 0.00 90.00 0.00 9600");

} // namespace

class RegisterDecodingTest : public QObject {
    Q_OBJECT

private slots:
    void row_offset_data();
    void row_offset();
    void decoding_data();
    void decoding();
    void register_text_data();
    void register_text();
    void holds_asked_data();
    void holds_asked();
};

// The start is rounded down to a whole number n first. For n of 2 or more, and for negative n, the
// offset is 2 * (n - 1): 3 gives 4, 300 gives 598, -1 gives -4. Zero is the exception, sharing
// offset 0 with 1 instead of giving -2. Text that is no number also gives 0.
void RegisterDecodingTest::row_offset_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("offset");
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("1 goes to the same rows as 0") << "1" << 0;
    QTest::newRow("2") << "2" << 2;
    QTest::newRow("3") << "3" << 4;
    QTest::newRow("300") << "300" << 598;
    QTest::newRow("1.9 rounds down to 1") << "1.9" << 0;
    QTest::newRow("2.5 rounds down to 2") << "2.5" << 2;
    QTest::newRow("0.5 rounds down to 0") << "0.5" << 0;
    // Tells rounding down from cutting off the fraction: cutting would make this 0 and give offset
    // 0, while rounding down gives -1 and so 2 * (-1 - 1) = -4.
    QTest::newRow("-0.5 rounds down to -1") << "-0.5" << -4;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("blanks round it") << " 3 " << 4;
}

void RegisterDecodingTest::row_offset()
{
    QFETCH(QString, start);
    QFETCH(int, offset);
    QCOMPARE(reading::registerRowOffset(start.toStdString()), offset);
}

void RegisterDecodingTest::decoding_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("rows");

    QTest::newRow("ten registers") << "0" << kTenRegisterReply << kTenRegisterRows;
    QTest::newRow("ten registers, start 1") << "1" << kTenRegisterReply << kTenRegisterRows;
    // The row a value lands in decides its format, not its place in the reply. The eighth
    // register, 9000, falls on the last row here and reads 9000, where with start 0 it reads
    // 90.00.
    QTest::newRow("ten registers, start 2: last two off the grid")
        << "2" << kTenRegisterReply << ". . 23.45 56.70 0.00 -1.50 0.00 90.00 0.00 9000";
    QTest::newRow("start 3 puts the first register in row 4")
        << "3" << registersReply({2345, 5670}) << ". . . . 23.45 56.70 . . . .";
    QTest::newRow("start 300: nothing on the grid") << "300" << kTenRegisterReply << ". . . . . . . . . .";
    // These starts are far outside the range of int, so the offset must not wrap round to a row
    // that is on the grid; in both directions every row keeps its text.
    QTest::newRow("start beyond any reply") << "1e300" << kTenRegisterReply << ". . . . . . . . . .";
    QTest::newRow("start far below") << "-1e300" << kTenRegisterReply << ". . . . . . . . . .";
    // Offset -4 drops registers one to four, and the fifth lands in row 0. The tenth, 9600, ends
    // in row 5 and is therefore shown in hundredths as 96.00.
    QTest::newRow("start -1: first four registers above the grid")
        << "-1" << kTenRegisterReply << "0.00 90.00 0.00 90.00 0.00 96.00 . . . .";
    QTest::newRow("start read at decode time is letters") << "x" << kTenRegisterReply << kTenRegisterRows;
    QTest::newRow("one register") << "0" << QByteArray::fromHex("01030209297FCA") << "23.45 . . . . . . . . .";

    // Rows 0 and 1 turn negative above 20000, much earlier than the other hundredths rows. 20001
    // less 65535 is -45534, shown as -455.34. Since 65535 and not 65536 is taken off, 65535 itself
    // reads as 0.00 and 65534 as -0.01.
    QTest::newRow("temperature 20000") << "0" << registersReply({20000}) << "200.00 . . . . . . . . .";
    QTest::newRow("temperature 20001") << "0" << registersReply({20001}) << "-455.34 . . . . . . . . .";
    QTest::newRow("temperature 65534") << "0" << registersReply({65534}) << "-0.01 . . . . . . . . .";
    QTest::newRow("temperature 65535") << "0" << registersReply({65535}) << "0.00 . . . . . . . . .";
    QTest::newRow("temperature 65436") << "0" << registersReply({65436}) << "-0.99 . . . . . . . . .";
    QTest::newRow("temperature 5") << "0" << registersReply({5}) << "0.05 . . . . . . . . .";
    QTest::newRow("humidity thresholds") << "0" << registersReply({20001, 20000}) << "-455.34 200.00 . . . . . . . .";
    // Start 2 puts these in rows 2 to 5, where the sign changes above 32768: 32769 less 65535 is
    // -32766, shown as -327.66. 20001 stays positive here, unlike in rows 0 and 1.
    QTest::newRow("settings 32768 and 32769")
        << "2" << registersReply({32768, 32769, 20001, 65535}) << ". . 327.68 -327.66 200.01 0.00 . . . .";
    QTest::newRow("alarm state 1") << "2" << registersReply({1}) << ". . 0.01 . . . . . . .";
    QTest::newRow("calibration written as -1.50 reads back")
        << "0" << registersReply({0, 0, 0, 65385}) << "0.00 0.00 0.00 -1.50 . . . . . .";
    QTest::newRow("alarm limit written as -20.00 reads back as -19.99")
        << "2" << registersReply({0, 0, 0, 63536}) << ". . 0.00 0.00 0.00 -19.99 . . . .";
    QTest::newRow("baud row 9600, then the rows above it") << "0" << registersReply({0, 0, 0, 0, 0, 0, 0, 0, 0, 9600})
                                                           << "0.00 0.00 0.00 0.00 0.00 0.00 0.00 0.00 0.00 9600";
    // The last row has no negative range, yet 65535 still reads as 0 there, while its neighbour
    // 65534 is shown unchanged.
    QTest::newRow("baud row 65535") << "0" << registersReply({0, 0, 0, 0, 0, 0, 0, 0, 0, 65535})
                                    << "0.00 0.00 0.00 0.00 0.00 0.00 0.00 0.00 0.00 0";
    QTest::newRow("baud row 65534 is not negative") << "0" << registersReply({0, 0, 0, 0, 0, 0, 0, 0, 0, 65534})
                                                    << "0.00 0.00 0.00 0.00 0.00 0.00 0.00 0.00 0.00 65534";

    QTest::newRow("byte count 0") << "0" << withCrc(QByteArray::fromHex("010300")) << ". . . . . . . . . .";
    QTest::newRow("byte count 1") << "0" << withCrc(QByteArray::fromHex("01030109")) << ". . . . . . . . . .";
    // An odd byte count answers no read.
    QTest::newRow("byte count 3") << "0" << withCrc(QByteArray::fromHex("0103030929AA")) << ". . . . . . . . . .";
    // The parentheses matter: they make a list of twelve registers of 100, where braces would make
    // a list of the two numbers 12 and 100. Registers eleven and twelve have no row and are
    // dropped.
    QTest::newRow("more registers than the grid holds")
        << "0" << registersReply(QList<int>(12, 100)) << "1.00 1.00 1.00 1.00 1.00 1.00 1.00 1.00 1.00 100";

    // Only whole replies with their right CRC reach the grid.
    QByteArray corrupted = kTenRegisterReply;
    // Changes the high byte of the first register from 0x09 to 0x0A and leaves the CRC as it was.
    // The twin below replaces the CRC, so the same data then decodes: 0x0A29 is 2601, shown as
    // 26.01. Together the two rows show that the CRC alone caused the refusal.
    corrupted[3] = '\x0A';
    QTest::newRow("bad CRC: one data byte changed") << "0" << corrupted << ". . . . . . . . . .";
    QTest::newRow("bad CRC: its twin with the right CRC")
        << "0" << withCrc(corrupted.left(23)) << "26.01 56.70 0.00 -1.50 0.00 90.00 0.00 90.00 0.00 9600";
    QTest::newRow("CRC bytes swapped") << "0" << QByteArray::fromHex("0103020929CA7F") << ". . . . . . . . . .";
    // Byte count 4 calls for nine bytes with the CRC and only five are here. The one register that
    // did arrive must not be shown.
    QTest::newRow("truncated: byte count 4, one register present")
        << "0" << QByteArray::fromHex("0103040929") << ". . . . . . . . . .";
    QTest::newRow("truncated: last CRC byte missing") << "0" << kTenRegisterReply.left(24) << ". . . . . . . . . .";
    QTest::newRow("truncated: CRC missing") << "0" << kTenRegisterReply.left(23) << ". . . . . . . . . .";
    // The leftover 01 03 02 makes the exception's own bytes look like the data and CRC of a
    // one-register reply, so they must not appear as a reading.
    QTest::newRow("exception reply behind leftover bytes")
        << "0" << (QByteArray::fromHex("010302") + QByteArray::fromHex("018302C0F1")) << ". . . . . . . . . .";
    QTest::newRow("exception reply alone") << "0" << QByteArray::fromHex("018302C0F1") << ". . . . . . . . . .";
    // The byte count fixes where the reply ends, so bytes after its CRC neither spoil the check
    // nor add registers.
    QTest::newRow("whole reply with trailing garbage")
        << "0" << (kTenRegisterReply + QByteArray::fromHex("FF00AB")) << kTenRegisterRows;
    QTest::newRow("whole reply followed by the start of the next")
        << "0" << (kTenRegisterReply + kTenRegisterReply.left(5)) << kTenRegisterRows;
    QTest::newRow("two bytes") << "0" << QByteArray::fromHex("0103") << ". . . . . . . . . .";
    QTest::newRow("nothing") << "0" << QByteArray() << ". . . . . . . . . .";
}

void RegisterDecodingTest::decoding()
{
    QFETCH(QString, start);
    QFETCH(QByteArray, reply);
    QFETCH(QString, rows);

    // Each reply is taken as the answer to a read of station 1 for as many registers as it carries; which
    // answers answer which read is the judgement's own table.
    const int carried = reply.size() > 2 ? static_cast<std::uint8_t>(reply[2]) / 2 : 10;
    // The cast to an unsigned byte above keeps byte counts from 128 up from turning negative where
    // char is signed. Replies too short to have a byte count are judged against a read of ten
    // registers. An odd count is halved downwards, so 3 is matched with a read of one register.
    const auto read = modbus::readRequest(1, 3, 0, static_cast<std::uint8_t>(carried));
    const auto decoded = reading::decodeReply(modbus::ReplyKind::Registers, modbus::buildFrame(read.payload),
                                              byteSpan(reply), start.toStdString());

    QCOMPARE(describe(decoded.values), rows);
}

// Text and number are tabled side by side because two separate functions produce them and they
// must agree on sign and scale for every row tested.
void RegisterDecodingTest::register_text_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("raw");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value"); // the number the text shows, in the row's unit
    QTest::newRow("row 0, 2345") << 0 << 2345 << "23.45" << 23.45;
    QTest::newRow("row 0, 0") << 0 << 0 << "0.00" << 0.0;
    QTest::newRow("row 0, 99") << 0 << 99 << "0.99" << 0.99;
    QTest::newRow("row 0, 100") << 0 << 100 << "1.00" << 1.0;
    QTest::newRow("row 1, 20000") << 1 << 20000 << "200.00" << 200.0;
    QTest::newRow("row 1, 20001") << 1 << 20001 << "-455.34" << -455.34;
    QTest::newRow("row 1, 65435: -100") << 1 << 65435 << "-1.00" << -1.0;
    QTest::newRow("row 2, 20001 is not negative") << 2 << 20001 << "200.01" << 200.01;
    QTest::newRow("row 8, 32768") << 8 << 32768 << "327.68" << 327.68;
    QTest::newRow("row 8, 32769") << 8 << 32769 << "-327.66" << -327.66;
    QTest::newRow("row 8, 65534") << 8 << 65534 << "-0.01" << -0.01;
    QTest::newRow("row 8, 65535") << 8 << 65535 << "0.00" << 0.0;
    QTest::newRow("row 9, 38400") << 9 << 38400 << "38400" << 38400.0;
    QTest::newRow("row 9, 65534") << 9 << 65534 << "65534" << 65534.0;
    QTest::newRow("row 9, 65535") << 9 << 65535 << "0" << 0.0;
}

void RegisterDecodingTest::register_text()
{
    QFETCH(int, row);
    QFETCH(int, raw);
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(QString::fromStdString(reading::registerText(row, static_cast<std::uint16_t>(raw))), text);
    // QCOMPARE compares doubles with a small relative tolerance, so the rounding of a division by
    // 100 does no harm. Where zero is expected that tolerance vanishes and the value must be
    // exactly zero.
    QCOMPARE(reading::registerValue(row, static_cast<std::uint16_t>(raw)), value);
}

// The asked value is judged as it would be sent, rounded to a whole hundredth, against the value
// the read-back register shows. Equal register numbers are not enough, as the negative limits
// show, and not required either, as 0 and 65535 show.
void RegisterDecodingTest::holds_asked_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("asked");
    QTest::addColumn<int>("readBack");
    QTest::addColumn<bool>("holds");
    // The register value the board reads back is written out; a write that took reads back what it sent.
    QTest::newRow("limit 50, read back 5000") << "temp-high" << 50.0 << 5000 << true;
    QTest::newRow("limit 50, the old 90 read back") << "temp-high" << 50.0 << 9000 << false;
    QTest::newRow("limit 0.005 rounds to 0.00") << "temp-high" << 0.005 << 0 << true;
    QTest::newRow("limit 0.015 rounds to 0.02, tie to even") << "temp-high" << 0.015 << 2 << true;
    QTest::newRow("limit 0.00 read back as 65535") << "temp-high" << 0.0 << 65535 << true;
    // A negative limit goes out with 65536 added and reads back with 65535 taken off: a hundredth higher.
    QTest::newRow("limit -1 sent as 65436 reads -0.99") << "temp-high" << -1.0 << 65436 << false;
    QTest::newRow("hum-low -20 sent as 63536 reads -19.99") << "hum-low" << -20.0 << 63536 << false;
    QTest::newRow("temp-low -655.35 sent as 1 reads 0.01") << "temp-low" << -655.35 << 1 << false;
    // 400.00 fits the register as 40000, but that is above 32768 and reads as 40000 - 65535 =
    // -25535, or -255.35.
    QTest::newRow("limit 400 sent as 40000 reads negative") << "temp-high" << 400.0 << 40000 << false;
    QTest::newRow("limit 327.68 sent as 32768") << "temp-high" << 327.68 << 32768 << true;
    // A negative calibration goes out with 65535 added and reads back as it was asked.
    QTest::newRow("calibration -1.5 sent as 65385") << "temp-cal" << -1.5 << 65385 << true;
    // -12.5 + 65535 ties to the even 65522: the board keeps -0.13, not -0.12.
    QTest::newRow("calibration -0.125 kept as -0.13") << "temp-cal" << -0.125 << 65522 << true;
    QTest::newRow("calibration -0.125 is not -0.12") << "temp-cal" << -0.125 << 65523 << false;
    QTest::newRow("baud 19200") << "baud" << 19200.0 << 19200 << true;
    QTest::newRow("baud 19200, the old 9600 read back") << "baud" << 19200.0 << 9600 << false;
    // 1e39 is larger than a float can hold, and a read-back of 0 must not pass for it.
    QTest::newRow("beyond single precision") << "temp-high" << 1e39 << 0 << false;
}

void RegisterDecodingTest::holds_asked()
{
    QFETCH(QString, name);
    QFETCH(double, asked);
    QFETCH(int, readBack);
    QFETCH(bool, holds);
    const board::Register *reg = board::registerNamed(name.toStdString());
    // QVERIFY leaves the function when it fails, so an unknown name ends the row here before the
    // pointer is dereferenced below.
    QVERIFY(reg);
    QCOMPARE(reading::holdsAsked(*reg, asked, static_cast<std::uint16_t>(readBack)), holds);
}

// Runs the tests without creating an application object, so a test added here cannot count on one
// or on its event loop.
QTEST_APPLESS_MAIN(RegisterDecodingTest)
#include "tst_register_decoding.moc"
