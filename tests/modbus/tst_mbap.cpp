// Modbus TCP framing: requests in their MBAP form, answers turned back into RTU frames only when they answer
// the request in flight, and whatever else a gateway's stream may hold dropped and counted.
#include "modbus/mbap.h"
#include "support/frames.h"

#include <QtTest>

#include <cstdlib>
#include <vector>

namespace {

// Turns a refused request into the text "none", so one comparison covers both outcomes. Those four
// letters can't be mistaken for a framed request, because an MBAP header alone takes seven bytes.
QByteArray requestOf(std::uint16_t transactionId, const QByteArray &rtu)
{
    const auto adu = modbus::mbapRequest(transactionId, byteSpan(rtu));
    return adu ? toByteArray(*adu) : QByteArray("none");
}

} // namespace

// Qt Test calls a slot once for each row its _data partner adds, and a fetched variable has to
// match its column in name and type. The rows first pin how a request is framed and which request
// any unit may answer, then feed an MbapAnswerReader with segments and check both the bytes it
// puts out and its three counters. The noise test has no rows and runs once.
class MbapTest : public QObject {
    Q_OBJECT

private slots:
    void request_data();
    void request();
    void any_unit_data();
    void any_unit();
    void answers_data();
    void answers();
    void garbage_stays_bounded();
};

// The rtu column carries a checksum and the adu column doesn't: eight bytes lose their CRC,
// leaving six, and gain a transaction id, protocol 0 and the length 00 06, which counts from the
// unit id to the last data byte.
void MbapTest::request_data()
{
    QTest::addColumn<int>("transactionId");
    QTest::addColumn<QByteArray>("rtu");
    QTest::addColumn<QByteArray>("adu"); // "none": refused
    QTest::newRow("register read") << 1 << bytesFromHex("01 03 00 00 00 0A C5 CD")
                                   << bytesFromHex("00 01 00 00 00 06 01 03 00 00 00 0A");
    QTest::newRow("highest transaction id")
        << 0xFFFF << bytesFromHex("01 03 00 00 00 0A C5 CD") << bytesFromHex("FF FF 00 00 00 06 01 03 00 00 00 0A");
    QTest::newRow("parameter write at station 37")
        << 0x1234 << withCrc("25 06 0A 04 13 88") << bytesFromHex("12 34 00 00 00 06 25 06 0A 04 13 88");
    QTest::newRow("address read to station 250")
        << 7 << bytesFromHex("FA 03 00 00 00 01 91 81") << bytesFromHex("00 07 00 00 00 06 FA 03 00 00 00 01");
    QTest::newRow("device information, function 38")
        << 2 << withCrc("01 26 00 00 00 05") << bytesFromHex("00 02 00 00 00 06 01 26 00 00 00 05");
    QTest::newRow("bad CRC") << 1 << bytesFromHex("01 03 00 00 00 0A C5 CE") << QByteArray("none");
    // The checksum over the lone address is good, so the refusal comes from the missing function
    // byte and not from the CRC.
    QTest::newRow("no function") << 1 << withCrc("01") << QByteArray("none");
    QTest::newRow("empty") << 1 << QByteArray() << QByteArray("none");
}

// The second and third rows each change one thing about the address read, the register count or
// the station, and either change is enough to tie the answer to the unit asked.
void MbapTest::any_unit_data()
{
    QTest::addColumn<QByteArray>("rtu");
    QTest::addColumn<bool>("anyUnit");
    QTest::newRow("the address read") << bytesFromHex("FA 03 00 00 00 01 91 81") << true;
    QTest::newRow("a register read of station 250") << withCrc("FA 03 00 00 00 0A") << false;
    QTest::newRow("a register read of station 1") << bytesFromHex("01 03 00 00 00 01 84 0A") << false;
}

void MbapTest::any_unit()
{
    QFETCH(QByteArray, rtu);
    QFETCH(bool, anyUnit);
    QCOMPARE(modbus::anyUnitMayAnswer(byteSpan(rtu)), anyUnit);
}

void MbapTest::request()
{
    QFETCH(int, transactionId);
    QFETCH(QByteArray, rtu);
    QFETCH(QByteArray, adu);
    QCOMPARE(requestOf(static_cast<std::uint16_t>(transactionId), rtu), adu);
}

// The stream from a gateway in the segments TCP delivered it, the request in flight, and what comes out.
void MbapTest::answers_data()
{
    QTest::addColumn<QStringList>("segments");
    QTest::addColumn<int>("transactionId"); // -1: nothing in flight
    QTest::addColumn<int>("unitId");
    QTest::addColumn<QByteArray>("rtu");
    QTest::addColumn<int>("answers");
    QTest::addColumn<int>("mismatched");
    QTest::addColumn<int>("malformed");

    // Length 5 covers unit, function, byte count and two data bytes. The reader passes on those
    // five with a CRC added, which gives this seven-byte RTU frame.
    const QByteArray oneRegister = withCrc("01 03 02 09 29");
    QTest::newRow("an answer in one segment")
        << QStringList{"00 01 00 00 00 05 01 03 02 09 29"} << 1 << 1 << oneRegister << 1 << 0 << 0;
    QTest::newRow("the header split across segments")
        << QStringList{"00 01 00", "00 00 05 01 03", "02 09", "29"} << 1 << 1 << oneRegister << 1 << 0 << 0;
    QStringList byByte;
    for (const QString &b : QStringLiteral("00 01 00 00 00 05 01 03 02 09 29").split(u' '))
        byByte << b;
    QTest::newRow("byte by byte") << byByte << 1 << 1 << oneRegister << 1 << 0 << 0;
    QTest::newRow("an exception") << QStringList{"00 09 00 00 00 03 01 83 02"} << 9 << 1 << withCrc("01 83 02") << 1
                                  << 0 << 0;
    QTest::newRow("a gateway's own exception 0B")
        << QStringList{"00 09 00 00 00 03 05 83 0B"} << 9 << 5 << withCrc("05 83 0B") << 1 << 0 << 0;
    QTest::newRow("another transaction id")
        << QStringList{"00 02 00 00 00 05 01 03 02 09 29"} << 1 << 1 << QByteArray() << 0 << 1 << 0;
    QTest::newRow("another unit id") << QStringList{"00 01 00 00 00 05 02 03 02 09 29"} << 1 << 1 << QByteArray() << 0
                                     << 1 << 0;
    // The request went to unit 250 and the answer comes from unit 7. It passes with 07 at the
    // front of the RTU frame, so the caller learns the real station.
    QTest::newRow("the address read, answered from the board's own station")
        << QStringList{"00 04 00 00 00 05 07 03 02 00 07"} << 4 << -250 << withCrc("07 03 02 00 07") << 1 << 0 << 0;
    QTest::newRow("nothing in flight") << QStringList{"00 01 00 00 00 05 01 03 02 09 29"} << -1 << 1 << QByteArray()
                                       << 0 << 1 << 0;
    // The first copy uses up the request in flight, so the second finds nothing to match and
    // counts as mismatched.
    QTest::newRow("the same answer twice")
        << QStringList{"00 01 00 00 00 05 01 03 02 09 29 00 01 00 00 00 05 01 03 02 09 29"} << 1 << 1 << oneRegister
        << 1 << 1 << 0;
    QTest::newRow("a late answer, then the one asked for")
        << QStringList{"00 01 00 00 00 05 01 03 02 00 00", "00 02 00 00 00 05 01 03 02 09 29"} << 2 << 1 << oneRegister
        << 1 << 1 << 0;
    QTest::newRow("length 0") << QStringList{"00 01 00 00 00 00 01 03 02 09 29"} << 1 << 1 << QByteArray() << 0 << 0
                              << 1;
    QTest::newRow("length 1, a unit id and no function")
        << QStringList{"00 01 00 00 00 01 01"} << 1 << 1 << QByteArray() << 0 << 0 << 1;
    // A length past the limit is refused from the header. Waiting for 65535 bytes would leave the
    // reader stuck and the malformed count at 0.
    QTest::newRow("length 65535") << QStringList{"00 01 00 00 FF FF 01 03 02 09 29"} << 1 << 1 << QByteArray() << 0 << 0
                                  << 1;
    QTest::newRow("length 256, past the longest PDU")
        << QStringList{"00 01 00 00 01 00 01 03 02 09 29"} << 1 << 1 << QByteArray() << 0 << 0 << 1;
    QTest::newRow("another protocol") << QStringList{"00 01 00 01 00 05 01 03 02 09 29"} << 1 << 1 << QByteArray() << 0
                                      << 0 << 1;
    // The 01 03 behind the bad header has to go with it. Kept, it would be read as the next
    // transaction id, and the 00 01 that follows as a protocol other than 0.
    QTest::newRow("a malformed header, then a good answer in the next segment")
        << QStringList{"00 01 00 00 00 00 01 03", "00 01 00 00 00 05 01 03 02 09 29"} << 1 << 1 << oneRegister << 1 << 0
        << 1;
    // Six header bytes plus the promised nine make 15, but 11 arrive, so the frame stays
    // unfinished and no counter moves.
    QTest::newRow("a length longer than the bytes sent")
        << QStringList{"00 01 00 00 00 09 01 03 02 09 29"} << 1 << 1 << QByteArray() << 0 << 0 << 0;
    // The gateway's length cuts the PDU: the RTU frame is short of the answer, which the reply check refuses.
    QTest::newRow("a length shorter than the bytes sent")
        << QStringList{"00 01 00 00 00 04 01 03 02 09 29"} << 1 << 1 << withCrc("01 03 02 09") << 1 << 0 << 0;
}

void MbapTest::answers()
{
    QFETCH(QStringList, segments);
    QFETCH(int, transactionId);
    QFETCH(int, unitId);
    QFETCH(QByteArray, rtu);
    QFETCH(int, answers);
    QFETCH(int, mismatched);
    QFETCH(int, malformed);
    modbus::MbapAnswerReader reader;
    // A negative unit id: the request any unit may answer, sent to that unit.
    if (transactionId >= 0)
        reader.expect(static_cast<std::uint16_t>(transactionId), static_cast<std::uint8_t>(std::abs(unitId)),
                      unitId < 0);
    std::vector<std::uint8_t> out;
    for (const QString &segment : segments)
        reader.take(byteSpan(bytesFromHex(segment)), out);
    QCOMPARE(hexOf(toByteArray(out)), hexOf(rtu));
    QCOMPARE(reader.counts().answers, std::uint64_t(answers));
    QCOMPARE(reader.counts().mismatched, std::uint64_t(mismatched));
    QCOMPARE(reader.counts().malformed, std::uint64_t(malformed));
}

// A megabyte of noise passes nothing on and never holds more than one frame's bytes; the answer after it
// still gets through once the noise has ended.
void MbapTest::garbage_stays_bounded()
{
    modbus::MbapAnswerReader reader;
    reader.expect(0x0101, 1);
    const QByteArray noise = bytePattern(1 << 20);
    std::vector<std::uint8_t> out;
    std::size_t mostHeld = 0;
    // The size 1048576 is no multiple of 1460: the last step starts at 1048280, and mid cuts that
    // segment to the 296 bytes left.
    for (qsizetype at = 0; at < noise.size(); at += 1460) {
        reader.take(byteSpan(noise.mid(at, 1460)), out);
        mostHeld = std::max(mostHeld, reader.held());
    }
    QVERIFY(out.empty());
    QVERIFY(mostHeld <= modbus::kMbapHeaderLength + modbus::kLongestPdu);
    // Without this, a reader that ignored its input would pass the two checks above.
    QVERIFY(reader.counts().malformed + reader.counts().mismatched > 0);

    // Drops any frame the noise left half gathered, whose missing bytes would otherwise be filled
    // from the answer below. The request is then set again, so the result doesn't depend on what
    // reset does with it.
    reader.reset();
    reader.expect(0x0101, 1);
    reader.take(byteSpan(bytesFromHex("01 01 00 00 00 05 01 03 02 09 29")), out);
    QCOMPARE(hexOf(toByteArray(out)), hexOf(withCrc("01 03 02 09 29")));
}

QTEST_GUILESS_MAIN(MbapTest)
#include "tst_mbap.moc"
