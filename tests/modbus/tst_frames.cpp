// CRC-16/MODBUS, the eight-byte request frame, the request table and the hex text of frames.
#include "modbus/crc16.h"
#include "modbus/hex_text.h"
#include "modbus/request_frame.h"
#include "support/frames.h"

#include <QFile>
#include <QtTest>

// Checks the CRC, the request builders and the hex text against fixed expected values, with no
// port or event loop involved. The CRC is compared with vectors read from a file and with the
// well-known check value, then used to accept or refuse whole frames. The request table runs each
// builder through buildFrame() and compares the bytes, the reply kind and the reply threshold. The
// metatype declaration lets a request be a column of that table.
Q_DECLARE_METATYPE(modbus::Request)

class FramesTest : public QObject {
    Q_OBJECT

private slots:
    void crc_of_independent_vectors_data();
    void crc_of_independent_vectors();
    void crc_check_value_over_the_nine_digits();
    void crc_validation_of_a_frame_data();
    void crc_validation_of_a_frame();
    void worked_frames_data();
    void worked_frames();
    void read_request_threshold_follows_the_count_data();
    void read_request_threshold_follows_the_count();
    void byte_text_data();
    void byte_text();
    void sent_and_received_text_data();
    void sent_and_received_text();
};

// Turns each data line of the file into a test row: payload and CRC bytes as hex, separated by a
// tab. Blank lines and lines starting with # are skipped.
void FramesTest::crc_of_independent_vectors_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("crcBytes");
    // Computed by an independent implementation (see the file's header); kept in the tree so that every
    // checkout tests against them.
    QFile vectors(QStringLiteral(HT4730_SOURCE_DIR "/tests/modbus/vectors/crc16.tsv"));
    QVERIFY2(vectors.open(QIODevice::ReadOnly), "the CRC vectors file is missing");
    int line = 0;
    while (!vectors.atEnd()) {
        const QByteArray row = vectors.readLine().trimmed();
        // Counted before the skip, so the number in a row's name is the line number in the file.
        ++line;
        if (row.isEmpty() || row.startsWith('#'))
            continue;
        const auto columns = row.split('\t');
        QVERIFY2(columns.size() == 2, row.constData());
        // A dash stands for the empty payload. An empty first column would not do, as trimmed()
        // above would strip the leading tab and leave one column.
        const QByteArray payload = columns[0] == "-" ? QByteArray() : QByteArray::fromHex(columns[0]);
        QTest::addRow("line %d: %s", line, columns[0].constData()) << payload << QByteArray::fromHex(columns[1]);
    }
}

void FramesTest::crc_of_independent_vectors()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, crcBytes);
    const auto crc = modbus::crc16(byteSpan(payload));
    // The file gives the CRC in the order it goes on the line. The cast matters because char may
    // be signed, and a byte above 0x7F would then compare as negative.
    QCOMPARE(modbus::crcFirstByte(crc), static_cast<std::uint8_t>(crcBytes[0]));
    QCOMPARE(modbus::crcSecondByte(crc), static_cast<std::uint8_t>(crcBytes[1]));
}

void FramesTest::crc_check_value_over_the_nine_digits()
{
    const QByteArray digits("123456789");
    const auto crc = modbus::crc16(byteSpan(digits));
    QCOMPARE(crc, std::uint16_t{0x4B37});
    // The low byte goes first on the line: 0x4B37 is sent as 37 4B.
    QCOMPARE(modbus::crcFirstByte(crc), std::uint8_t{0x37});
    QCOMPARE(modbus::crcSecondByte(crc), std::uint8_t{0x4B});
}

void FramesTest::crc_validation_of_a_frame_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("valid");
    QTest::newRow("good read frame") << QByteArray::fromHex("010300000"
                                                            "00AC5CD")
                                     << true;
    // The right two bytes in the wrong order, so a check that took the high byte first would pass
    // this row and fail the good one.
    QTest::newRow("CRC bytes swapped") << QByteArray::fromHex("01030000000ACDC5") << false;
    QTest::newRow("one bit flipped in the payload") << QByteArray::fromHex("01030000000BC5CD") << false;
    // The CRC-16/MODBUS register starts at 0xFFFF, so FF FF is the arithmetically correct CRC of
    // no bytes. The frame must be refused for having no payload, not for a mismatch.
    QTest::newRow("CRC alone, nothing to cover") << QByteArray::fromHex("FFFF") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void FramesTest::crc_validation_of_a_frame()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, valid);
    QCOMPARE(modbus::hasValidCrc(byteSpan(frame)), valid);
}

// Each row gives a builder's result, the full frame as text, the reply kind as a number and the
// reply threshold in bytes. For register reads the threshold is 5 + 2 * count, so ten registers
// give 25.
void FramesTest::worked_frames_data()
{
    QTest::addColumn<modbus::Request>("request");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("replyKind");
    QTest::addColumn<int>("threshold");
    using namespace modbus;
    QTest::newRow("read, station 1, start 0, 10") << readRequest(1, 3, 0, 10) << "01 03 00 00 00 0A C5 CD" << 1 << 25;
    QTest::newRow("read, station 2, start 0, 10") << readRequest(2, 3, 0, 10) << "02 03 00 00 00 0A C5 FE" << 1 << 25;
    QTest::newRow("read, station 1, start 8, 10") << readRequest(1, 3, 8, 10) << "01 03 00 08 00 0A 44 0F" << 1 << 25;
    QTest::newRow("read, count 1") << readRequest(1, 3, 0, 1) << "01 03 00 00 00 01 84 0A" << 1 << 7;
    QTest::newRow("read, start 2") << readRequest(1, 3, 2, 10) << "01 03 00 02 00 0A 64 0D" << 1 << 25;
    QTest::newRow("read, function 4") << readRequest(1, 4, 0, 10) << "01 04 00 00 00 0A 70 0D" << 1 << 25;
    // Takes no station argument: the frame goes to 0xFA and asks for one register, hence the
    // threshold of 7.
    QTest::newRow("address read") << addressReadRequest() << "FA 03 00 00 00 01 91 81" << 6 << 7;
    // The frame is addressed to the old station and carries the new one as the value written to
    // register 0x0B00.
    QTest::newRow("address change 1 to 2") << addressChangeRequest(1, 2) << "01 06 0B 00 00 02 0A 2F" << 5 << 8;
    QTest::newRow("address change 1 to 1") << addressChangeRequest(1, 1) << "01 06 0B 00 00 01 4A 2E" << 5 << 8;
    QTest::newRow("address change 1 to 5") << addressChangeRequest(1, 5) << "01 06 0B 00 00 05 4B ED" << 5 << 8;
    // The row selects register 0x0A00 + 2 * row, so row 1 is 0A 02; the value 1000 is 03 E8.
    QTest::newRow("write, station 2, row 1, 1000")
        << parameterWriteRequest(2, 1, 1000) << "02 06 0A 02 03 E8 2B 5F" << 6 << 8;
    QTest::newRow("write, station 1, row 0, 150")
        << parameterWriteRequest(1, 0, 150) << "01 06 0A 00 00 96 0A 7C" << 6 << 8;
    // 65385 is 0xFF69, a value above the signed 16-bit range that must go out unchanged.
    QTest::newRow("write, station 2, row 0, 65385")
        << parameterWriteRequest(2, 0, 65385) << "02 06 0A 00 FF 69 0B FF" << 6 << 8;
    QTest::newRow("write, station 2, row 2, 9000")
        << parameterWriteRequest(2, 2, 9000) << "02 06 0A 04 23 28 D2 CE" << 6 << 8;
    QTest::newRow("device information, station 1") << deviceInfoRequest(1) << "01 26 00 00 00 05 C8 0E" << 7 << 16;
    QTest::newRow("device information, station 2") << deviceInfoRequest(2) << "02 26 00 00 00 05 C8 3D" << 7 << 16;
}

void FramesTest::worked_frames()
{
    QFETCH(modbus::Request, request);
    QFETCH(QString, frame);
    QFETCH(int, replyKind);
    QFETCH(int, threshold);
    QCOMPARE(hexOf(toByteArray(modbus::buildFrame(request.payload))), frame);
    QCOMPARE(static_cast<int>(request.replyKind), replyKind);
    QCOMPARE(static_cast<int>(request.replyThreshold), threshold);
    // The CRC covers positions 0 to 5 only: the worked frame's own first six bytes give its last two.
    const QByteArray expected = bytesFromHex(frame);
    // Computed from the expected text and not from the built frame, so a typing error in the table
    // shows up separately from a fault in buildFrame().
    const auto crc = modbus::crc16(byteSpan(expected.left(6)));
    QCOMPARE(modbus::crcFirstByte(crc), static_cast<std::uint8_t>(expected[6]));
    QCOMPARE(modbus::crcSecondByte(crc), static_cast<std::uint8_t>(expected[7]));
}

// Station, CRC and the other fixed bytes make five, and each register adds two: 5 + 2 * 5 = 15.
void FramesTest::read_request_threshold_follows_the_count_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("threshold");
    QTest::newRow("1 register") << 1 << 7;
    QTest::newRow("5 registers") << 5 << 15;
    QTest::newRow("10 registers") << 10 << 25;
}

void FramesTest::read_request_threshold_follows_the_count()
{
    QFETCH(int, count);
    QFETCH(int, threshold);
    QCOMPARE(static_cast<int>(modbus::readRequest(1, 3, 0, static_cast<std::uint8_t>(count)).replyThreshold),
             threshold);
}

// The values sit on the edges: 9 and 10 for the change to letters, 15 and 16 for the leading zero,
// 0 and 255 for the ends of the range.
void FramesTest::byte_text_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("text");
    for (const auto &[value, text] : std::initializer_list<std::pair<int, const char *>>{
             {0, "00"}, {9, "09"}, {10, "0A"}, {15, "0F"}, {16, "10"}, {171, "AB"}, {255, "FF"}})
        QTest::addRow("%d", value) << value << QString::fromLatin1(text);
}

void FramesTest::byte_text()
{
    QFETCH(int, byte);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(modbus::formatHex(static_cast<std::uint8_t>(byte))), text);
}

// The two texts differ in where the space goes: after each byte for sent frames, before each byte
// for received ones.
void FramesTest::sent_and_received_text_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("received");
    QTest::newRow("read frame ending in a byte below 16") << QByteArray::fromHex("010300080"
                                                                                 "00A440F")
                                                          << "01 03 00 08 00 0A 44 0F "
                                                          << " 01 03 00 08 00 0A 44 0F";
    QTest::newRow("address read") << QByteArray::fromHex("FA030000000"
                                                         "19181")
                                  << "FA 03 00 00 00 01 91 81 "
                                  << " FA 03 00 00 00 01 91 81";
    QTest::newRow("one-register reply") << QByteArray::fromHex("010302000FF840") << "01 03 02 00 0F F8 40 "
                                        << " 01 03 02 00 0F F8 40";
    QTest::newRow("nothing") << QByteArray() << ""
                             << "";
}

void FramesTest::sent_and_received_text()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, sent);
    QFETCH(QString, received);
    const auto data = byteSpan(bytes);
    QCOMPARE(QString::fromStdString(modbus::sentText(data)), sent);
    QCOMPARE(QString::fromStdString(modbus::receivedText(data)), received);
    // Two digits and a space for each byte, which also holds for the row without bytes.
    QCOMPARE(QString::fromStdString(modbus::receivedText(data)).size(), 3 * bytes.size());
}

QTEST_APPLESS_MAIN(FramesTest)
#include "tst_frames.moc"
