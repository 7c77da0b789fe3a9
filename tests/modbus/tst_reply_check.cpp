// Whether a reply is the intact answer to the request that was sent: the one judgement every front end
// applies, for every kind of request, against the faults a real line brings.
#include "modbus/reply_check.h"
#include "modbus/request_frame.h"
#include "support/frames.h"
#include "support/verdict_name.h"

#include <QtTest>

#include <span>

namespace {

// The table columns carry plain byte arrays, so a request goes into a row through this function
// and comes back out through payloadOf.
QByteArray payloadBytes(const modbus::Request &request)
{
    return toByteArray(request.payload);
}

// The count comes from the destination, so the array must hold at least payload.size() bytes. The
// rows keep to that because payloadBytes fills their request column.
modbus::Payload payloadOf(const QByteArray &bytes)
{
    modbus::Payload payload{};
    std::copy_n(byteSpan(bytes).begin(), payload.size(), payload.begin());
    return payload;
}

// Takes the frame by value, so the shared frame a row names stays intact for the next row.
// Positions count from 0 and bit 0 is the lowest: flipped(ten, 0, 1) turns the station 01 into 03.
QByteArray flipped(QByteArray bytes, int position, int bit)
{
    // The XOR is done in int, and the cast keeps the low eight bits. Bit 7 of a char works too: 15
    // becomes 95 in the last byte of the ten-register answer.
    bytes[position] = static_cast<char>(bytes[position] ^ (1 << bit));
    return bytes;
}

// Count and fill character are given because a "\0\0" literal would end at its first zero and
// leave an empty array.
const QByteArray kZeros = QByteArray(2, '\0');
// The address read's answer from station 1, as it arrives late, after the next request went out.
const QByteArray kLateAddressAnswer = withCrc("01 03 02 00 01");

} // namespace

// Qt Test pairs each slot with the slot of the same name plus _data and runs it once per row.
// Renaming one of a pair without the other leaves the test without its table.
class ReplyCheckTest : public QObject {
    Q_OBJECT

private slots:
    void judgement_data();
    void judgement();
    void judged_frame_length_data();
    void judged_frame_length();
    void answer_length_data();
    void answer_length();
    void exception_names_data();
    void exception_names();
};

// The rows are grouped by request: register read, parameter write, address read, address change,
// device information. Within a group the faults recur, so a change for one kind of request shows
// what it does to the others.
void ReplyCheckTest::judgement_data()
{
    // Values are streamed in the order of the columns, and judgement() fetches them by these names
    // and types.
    QTest::addColumn<QByteArray>("request"); // payload
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("verdict");

    // Register read of ten from station 1.
    const QByteArray readTen = payloadBytes(modbus::readRequest(1, 3, 0, 10));
    // Hex 14 is 20 data bytes, two for each of ten registers, so the frame is 3 + 20 + 2 = 25
    // bytes long, with the CRC at positions 23 and 24. The flipped rows below count on these
    // positions.
    const QByteArray ten = bytesFromHex("01 03 14 09 29 16 26 00 00 FF 69 00 00 23 28 00 00 23 28 00 00 25 80 25 15");
    const QByteArray readOne = payloadBytes(modbus::readRequest(1, 3, 0, 1));
    const QByteArray one = withCrc("01 03 02 09 29");
    QTest::newRow("read: ten registers") << readTen << ten << "intact";
    QTest::newRow("read: one register") << readOne << one << "intact";
    // The judge is not expected to hunt for a frame start further in. Nor may it report another
    // station because the first byte is F3: an address counts only once the CRC holds.
    QTest::newRow("read: noise before") << readTen << bytesFromHex("F3") + ten << "bad CRC";
    QTest::newRow("read: four noise bytes before") << readTen << bytesFromHex("F3 22 84 A0") + ten << "bad CRC";
    QTest::newRow("read: noise before one register") << readOne << bytesFromHex("AA") + one << "bad CRC";
    // Station 01 becomes 03. Without the CRC taking precedence this would pass for another
    // station's answer.
    QTest::newRow("read: bit flipped in the station") << readTen << flipped(ten, 0, 1) << "bad CRC";
    QTest::newRow("read: bit flipped in the function") << readTen << flipped(ten, 1, 4) << "bad CRC";
    // Byte count 14 becomes 15, which claims 26 bytes where 25 came. The expected verdict is still
    // a bad CRC, not an incomplete frame that the caller would go on waiting for.
    QTest::newRow("read: bit flipped in the byte count, frame longer") << readTen << flipped(ten, 2, 0) << "bad CRC";
    // Byte count 14 becomes 10 hex, 16 data bytes, so the claimed frame ends after 21 of the 25
    // bytes.
    QTest::newRow("read: bit flipped in the byte count, frame shorter") << readTen << flipped(ten, 2, 2) << "bad CRC";
    QTest::newRow("read: bit flipped in a register") << readTen << flipped(ten, 3, 0) << "bad CRC";
    QTest::newRow("read: bit flipped in the CRC") << readTen << flipped(ten, 24, 7) << "bad CRC";
    // The CRC travels low byte first. The right ending for this answer is 7F CA.
    QTest::newRow("read: CRC bytes swapped") << readOne << bytesFromHex("01 03 02 09 29 CA 7F") << "bad CRC";
    // Bytes after the 25 of the answer do not spoil it.
    QTest::newRow("read: trailing zeros") << readTen << ten + kZeros << "intact";
    QTest::newRow("read: the start of the next answer after it") << readTen << ten + ten.left(5) << "intact";
    // An exception reply is five bytes: station, function with bit 7 set (03 becomes 83), code and
    // CRC.
    QTest::newRow("read: exception 2") << readTen << bytesFromHex("01 83 02 C0 F1") << "exception 2";
    // A frame ending in its CRC keeps a CRC of 0 when zeros follow: read as registers it would pass.
    QTest::newRow("read: exception and two zeros") << readTen << bytesFromHex("01 83 02 C0 F1 00 00") << "exception 2";
    // Three bytes already name the exception, but without the CRC they are no proof of it.
    QTest::newRow("read: exception cut short") << readTen << bytesFromHex("01 83 02") << "incomplete";
    QTest::newRow("read: exception with a bad CRC") << readTen << bytesFromHex("01 83 02 00 00") << "bad CRC";
    // The CRC holds here, so the station byte can be believed and the verdict names it. Compare
    // the flipped station above, where it cannot.
    QTest::newRow("read: exception from another station") << readTen << withCrc("02 83 01") << "other station";
    // 86 is function 06 with bit 7 set, while the request asked for function 03.
    QTest::newRow("read: exception of another function") << readTen << withCrc("01 86 02") << "other function";
    // Length, byte count and CRC all fit the request; the station alone differs.
    QTest::newRow("read: another station's intact answer")
        << readTen << withCrc(bytesFromHex("02 03 14") + QByteArray(20, '\0')) << "other station";
    QTest::newRow("read: another function's intact answer") << readOne << withCrc("01 04 02 09 29") << "other function";
    // Station and function match, so the byte count has to tell: 02 where ten registers need 14.
    // The seven bytes are a whole frame of their own, hence not an incomplete answer of 25.
    QTest::newRow("read: the late address read's answer") << readTen << kLateAddressAnswer << "other request";
    // The verdict is about the first frame alone, even with the right answer behind it.
    // judged_frame_length() checks that such a frame is reported as seven bytes long.
    QTest::newRow("read: the late address read's answer, then the read's")
        << readTen << kLateAddressAnswer + ten << "other request";
    QTest::newRow("read of ten answered as a read of one") << readTen << one << "other request";
    // The frame is intact by its own byte count, 3 + 3 + 2 = 8 bytes, but one register needs a
    // count of 2.
    QTest::newRow("read: byte count 3") << readOne << withCrc("01 03 03 09 29 AA") << "other request";
    // One byte short of 25: the second half of the CRC is missing.
    QTest::newRow("read: cut after 24 bytes") << readTen << ten.left(24) << "incomplete";
    QTest::newRow("read: cut after 6 bytes") << readTen << ten.left(6) << "incomplete";
    // The whole answer's length is there, but its byte count claims nine registers.
    QTest::newRow("read: byte count of another read, CRC where ten end")
        << readTen << withCrc(bytesFromHex("01 03 12") + QByteArray(20, '\0')) << "other request";
    // The byte count is the third byte, so the length of the answer is not known yet.
    QTest::newRow("read: two bytes") << readTen << bytesFromHex("01 03") << "incomplete";
    QTest::newRow("read: nothing") << readTen << QByteArray() << "incomplete";
    // These are the request's own eight bytes. Taken as an answer, the third byte would be a byte
    // count of 0, so the comparison with the request has to decide.
    QTest::newRow("read: the adapter's echo") << readTen << bytesFromHex("01 03 00 00 00 0A C5 CD") << "echo";
    // Functions with bit 7 set are exception replies in Modbus: a request that names one is never answered
    // with registers.
    const QByteArray readOfExceptionFunction = payloadBytes(modbus::readRequest(1, 0x83, 0, 1));
    // 83 already carries the exception bit, so the request's function and that of its exception
    // are the same byte.
    QTest::newRow("read of a function with bit 7 set: an exception")
        << readOfExceptionFunction << withCrc("01 83 02") << "exception 2";
    // The CRC holds over the seven bytes as a one-register answer would have it, yet 02 must be
    // taken as the exception code and not as a byte count.
    QTest::newRow("read of a function with bit 7 set: what looks like its registers")
        << readOfExceptionFunction << withCrc("01 83 02 09 29") << "exception 2";
    QTest::newRow("read: the adapter's echo, then the answer")
        << readTen << bytesFromHex("01 03 00 00 00 0A C5 CD") + ten << "echo";

    // Parameter write: the board's answer is the request itself.
    const QByteArray write = payloadBytes(modbus::parameterWriteRequest(1, 0, 150));
    // Register 0A 00 holds parameter 0, and 00 96 is 150. An adapter's echo of this request would
    // be the same eight bytes, so this group has no row with the verdict "echo".
    const QByteArray echo = bytesFromHex("01 06 0A 00 00 96 0A 7C");
    QTest::newRow("write: echo") << write << echo << "intact";
    // Parameter 2 lies at register 0A 04, and 9000 is 23 28 in hex.
    QTest::newRow("write: echo of a write to station 2")
        << payloadBytes(modbus::parameterWriteRequest(2, 2, 9000)) << withCrc("02 06 0A 04 23 28") << "intact";
    QTest::newRow("write: noise before") << write << bytesFromHex("AA") + echo << "bad CRC";
    QTest::newRow("write: four noise bytes before") << write << bytesFromHex("F3 22 84 A0") + echo << "bad CRC";
    QTest::newRow("write: bit flipped in the station") << write << flipped(echo, 0, 1) << "bad CRC";
    QTest::newRow("write: bit flipped in the function") << write << flipped(echo, 1, 0) << "bad CRC";
    // Register 0A 00 becomes 0A 02, which a write could well name; only the CRC shows that the
    // line changed it.
    QTest::newRow("write: bit flipped in the register") << write << flipped(echo, 3, 1) << "bad CRC";
    QTest::newRow("write: bit flipped in the value") << write << flipped(echo, 5, 0) << "bad CRC";
    QTest::newRow("write: bit flipped in the CRC") << write << flipped(echo, 7, 3) << "bad CRC";
    QTest::newRow("write: trailing zeros") << write << echo + kZeros << "intact";
    QTest::newRow("write: exception 3") << write << withCrc("01 86 03") << "exception 3";
    // The exception ends after five bytes, and a sixth must not turn it into a cut echo of eight.
    QTest::newRow("write: exception and a zero") << write << withCrc("01 86 02") + QByteArray(1, '\0') << "exception 2";
    QTest::newRow("write: exception from another station") << write << withCrc("02 86 03") << "other station";
    QTest::newRow("write: another station's intact echo") << write << withCrc("02 06 0A 00 00 96") << "other station";
    // 97 is 151, not the 150 that was asked for. The CRC is right, so this is a sound answer to
    // some other write.
    QTest::newRow("write: echoed with another value") << write << withCrc("01 06 0A 00 00 97") << "other request";
    QTest::newRow("write: echoed for another register") << write << withCrc("01 06 0A 02 00 96") << "other request";
    // Function 06 is shared by parameter writes and address changes; the register, 0B 05 against
    // 0A 00, keeps them apart.
    QTest::newRow("write: the address change's answer") << write << withCrc("01 06 0B 05 00 05") << "other request";
    // The function is judged before the content: 03 against 06 gives "other function", where the
    // register read above gave "other request" for the same bytes.
    QTest::newRow("write: the late address read's answer") << write << kLateAddressAnswer << "other function";
    QTest::newRow("write: cut after 6 bytes") << write << echo.left(6) << "incomplete";
    // Seven bytes would be a whole one-register answer, but a write's echo needs eight.
    QTest::newRow("write: cut after 7 bytes") << write << echo.left(7) << "incomplete";

    // Address read: every board answers from its own station.
    const QByteArray addressRead = payloadBytes(modbus::addressReadRequest());
    // Station 5 reports itself twice, in the station byte and in the register.
    const QByteArray address = withCrc("05 03 02 00 05");
    QTest::newRow("address read: station 5") << addressRead << address << "intact";
    QTest::newRow("address read: any station answers") << addressRead << withCrc("F9 03 02 00 F9") << "intact";
    // Station 0 is an intact frame; the window does not take it as a station.
    QTest::newRow("address read: station 0") << addressRead << withCrc("00 03 02 00 00") << "intact";
    QTest::newRow("address read: noise before") << addressRead << bytesFromHex("AA") + address << "bad CRC";
    // Seven bytes is just the length of a whole answer, made up here of one noise byte and an
    // answer lacking its last byte. The number of bytes alone must not count as completeness.
    QTest::newRow("address read: noise before, cut at 7")
        << addressRead << bytesFromHex("AA 01 03 02 00 01 79") << "bad CRC";
    QTest::newRow("address read: three noise bytes before")
        << addressRead << bytesFromHex("F3 22 84") + address << "bad CRC";
    // Station 05 becomes 07. As any station may answer this request, the CRC is the one thing that
    // keeps a wrong address from being reported.
    QTest::newRow("address read: bit flipped in the station") << addressRead << flipped(address, 0, 1) << "bad CRC";
    QTest::newRow("address read: bit flipped in the function") << addressRead << flipped(address, 1, 4) << "bad CRC";
    QTest::newRow("address read: bit flipped in the byte count") << addressRead << flipped(address, 2, 0) << "bad CRC";
    // Register 05 becomes 01, a believable address that the CRC must reject.
    QTest::newRow("address read: bit flipped in the register") << addressRead << flipped(address, 4, 2) << "bad CRC";
    QTest::newRow("address read: bit flipped in the CRC") << addressRead << flipped(address, 5, 0) << "bad CRC";
    QTest::newRow("address read: trailing zeros") << addressRead << address + kZeros << "intact";
    // The request goes out to FA, which is 250, so an exception from that station belongs to it.
    QTest::newRow("address read: exception from station 250") << addressRead << withCrc("FA 83 02") << "exception 2";
    // The freedom to answer from any station holds for the register answer only: station 5 may
    // report its address but not refuse the request.
    QTest::newRow("address read: exception from another station")
        << addressRead << withCrc("05 83 02") << "other station";
    // Four data bytes are two registers, while the address read asks for one.
    QTest::newRow("address read: two registers") << addressRead << withCrc("05 03 04 00 05 00 00") << "other request";
    QTest::newRow("address read: a write's echo") << addressRead << withCrc("05 06 0A 00 00 96") << "other function";
    QTest::newRow("address read: cut after 6 bytes") << addressRead << address.left(6) << "incomplete";
    QTest::newRow("address read: the adapter's echo")
        << addressRead << bytesFromHex("FA 03 00 00 00 01 91 81") << "echo";

    // Address change from 1 to 5: the answer comes from the old station or the new one.
    const QByteArray change = payloadBytes(modbus::addressChangeRequest(1, 5));
    // The answer carries 0B 05 where the request, shown in the echo row of this group, carries 0B
    // 00. So the board's answer and the adapter's echo can be told apart here, unlike with a
    // parameter write.
    const QByteArray changed = withCrc("01 06 0B 05 00 05");
    QTest::newRow("address change: from the old station") << change << changed << "intact";
    // Both stations must be accepted, 1 and 5; a third one is refused in the next row.
    QTest::newRow("address change: from the new station") << change << withCrc("05 06 0B 05 00 05") << "intact";
    QTest::newRow("address change: from a third station") << change << withCrc("02 06 0B 05 00 05") << "other station";
    QTest::newRow("address change: noise before") << change << bytesFromHex("C0") + changed << "bad CRC";
    QTest::newRow("address change: four noise bytes before")
        << change << bytesFromHex("F3 22 84 A0") + changed << "bad CRC";
    QTest::newRow("address change: bit flipped in the station") << change << flipped(changed, 0, 1) << "bad CRC";
    QTest::newRow("address change: bit flipped in the function") << change << flipped(changed, 1, 0) << "bad CRC";
    // 0B becomes 0A, which turns the register into one of the parameter range.
    QTest::newRow("address change: bit flipped in the register") << change << flipped(changed, 2, 0) << "bad CRC";
    QTest::newRow("address change: bit flipped in the new address") << change << flipped(changed, 3, 4) << "bad CRC";
    QTest::newRow("address change: bit flipped in the CRC") << change << flipped(changed, 6, 6) << "bad CRC";
    QTest::newRow("address change: trailing zeros") << change << changed + kZeros << "intact";
    QTest::newRow("address change: exception 3") << change << withCrc("01 86 03") << "exception 3";
    QTest::newRow("address change: exception from another station") << change << withCrc("02 86 03") << "other station";
    // Station and function fit the address change, and register 0A 00 gives the frame away.
    QTest::newRow("address change: a parameter write's echo")
        << change << withCrc("01 06 0A 00 00 96") << "other request";
    QTest::newRow("address change: the late address read's answer") << change << kLateAddressAnswer << "other function";
    QTest::newRow("address change: cut after 6 bytes") << change << changed.left(6) << "incomplete";
    QTest::newRow("address change: the adapter's echo") << change << bytesFromHex("01 06 0B 00 00 05 4B ED") << "echo";

    // Device information of station 1.
    const QByteArray info = payloadBytes(modbus::deviceInfoRequest(1));
    // 0B is 11, the number of characters in the text, so the frame is 3 + 11 + 2 = 16 bytes long.
    const QByteArray text = withCrc(bytesFromHex("01 26 0B") + QByteArray("HT4730K-V21"));
    QTest::newRow("info: intact") << info << text << "intact";
    QTest::newRow("info: noise before") << info << bytesFromHex("AA") + text << "bad CRC";
    // The noise imitates a header of function 26 with byte count 3, and the cut brings the total
    // to the 16 bytes of a whole answer. Neither may hide that the CRC fails.
    QTest::newRow("info: noise before, cut at 16") << info << (bytesFromHex("0A 26 03") + text).left(16) << "bad CRC";
    QTest::newRow("info: bit flipped in the station") << info << flipped(text, 0, 1) << "bad CRC";
    QTest::newRow("info: bit flipped in the function") << info << flipped(text, 1, 0) << "bad CRC";
    QTest::newRow("info: bit flipped in the byte count") << info << flipped(text, 2, 0) << "bad CRC";
    // Position 5 is the character 4, which becomes 6. The text would still read like a model name,
    // so only the CRC can reject it.
    QTest::newRow("info: bit flipped in the text") << info << flipped(text, 5, 1) << "bad CRC";
    QTest::newRow("info: bit flipped in the CRC") << info << flipped(text, 15, 0) << "bad CRC";
    QTest::newRow("info: trailing zeros") << info << text + kZeros << "intact";
    // A6 is function 26 with bit 7 set.
    QTest::newRow("info: exception 1") << info << withCrc("01 A6 01") << "exception 1";
    QTest::newRow("info: exception from another station") << info << withCrc("02 A6 01") << "other station";
    // A register read's exception and eleven zeros after it, as an undriven line gives them.
    QTest::newRow("info: another function's exception and zeros")
        << info << withCrc("01 83 02") + QByteArray(11, '\0') << "other function";
    QTest::newRow("info: another station's intact answer")
        << info << withCrc(bytesFromHex("02 26 0B") + QByteArray("HT4730K-V21")) << "other station";
    // The byte count says 10 while 11 characters follow. The CRC over all 16 bytes is right, so
    // the count itself must be compared.
    QTest::newRow("info: byte count 10") << info << withCrc(bytesFromHex("01 26 0A") + QByteArray("HT4730K-V21"))
                                         << "other request";
    QTest::newRow("info: the late address read's answer") << info << kLateAddressAnswer << "other function";
    QTest::newRow("info: cut after 15 bytes") << info << text.left(15) << "incomplete";
    QTest::newRow("info: the adapter's echo") << info << bytesFromHex("01 26 00 00 00 05 C8 0E") << "echo";
}

// Rebuilds the payload from the row and compares the verdict as text, so a failing row prints both
// verdicts in words.
void ReplyCheckTest::judgement()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, verdict);
    QCOMPARE(verdictName(modbus::judgeReply(byteSpan(reply), payloadOf(request))), verdict);
}

// frameLength says how many bytes from the start belong to the judged frame, whatever follows
// them. It is also given before the frame is complete, as soon as the bytes settle it, and is 0
// until then.
void ReplyCheckTest::judged_frame_length_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("length");
    const QByteArray readTen = payloadBytes(modbus::readRequest(1, 3, 0, 10));
    // Five of the seven bytes are the exception; the zeros are not counted.
    QTest::newRow("exception and zeros") << readTen << bytesFromHex("01 83 02 C0 F1 00 00") << 5;
    QTest::newRow("the late address read's answer and more") << readTen << kLateAddressAnswer + kZeros << 7;
    // Four bytes are enough, because the third one, 14, gives 3 + 20 + 2 = 25.
    QTest::newRow("a cut read tells its whole length") << readTen << bytesFromHex("01 03 14 09") << 25;
    QTest::newRow("two bytes of a read tell nothing yet") << readTen << bytesFromHex("01 03") << 0;
    QTest::newRow("a write's echo") << payloadBytes(modbus::parameterWriteRequest(1, 0, 150))
                                    << bytesFromHex("01 06 0A 00 00 96 0A 7C 00") << 8;
    // Two bytes settle it here, while a register read still says 0 at that point: this length does
    // not wait for the byte count.
    QTest::newRow("the information") << payloadBytes(modbus::deviceInfoRequest(1)) << bytesFromHex("01 26") << 16;
}

void ReplyCheckTest::judged_frame_length()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, length);
    QCOMPARE(modbus::judgeReply(byteSpan(reply), payloadOf(request)).frameLength, static_cast<std::size_t>(length));
}

// The length expected from the request alone, before a byte has come. Register answers take 5
// bytes plus 2 per register: 25 for ten, 7 for one.
void ReplyCheckTest::answer_length_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("length");
    QTest::newRow("read of 10") << payloadBytes(modbus::readRequest(1, 3, 0, 10)) << 25;
    QTest::newRow("read of 1") << payloadBytes(modbus::readRequest(1, 3, 0, 1)) << 7;
    QTest::newRow("address read") << payloadBytes(modbus::addressReadRequest()) << 7;
    // A write is answered with eight bytes whatever the parameter and value.
    QTest::newRow("parameter write") << payloadBytes(modbus::parameterWriteRequest(2, 1, 1000)) << 8;
    QTest::newRow("address change") << payloadBytes(modbus::addressChangeRequest(1, 2)) << 8;
    QTest::newRow("device information") << payloadBytes(modbus::deviceInfoRequest(1)) << 16;
    // The read box takes any function code: its answer has the form of a register read.
    QTest::newRow("read of ten with function 4") << payloadBytes(modbus::readRequest(1, 4, 0, 10)) << 25;
}

void ReplyCheckTest::answer_length()
{
    QFETCH(QByteArray, request);
    QFETCH(int, length);
    QCOMPARE(modbus::answerLength(payloadOf(request)), static_cast<std::size_t>(length));
}

// Codes are held as int in the table and narrowed to a byte in exception_names(), so rows must
// stay within 0 to 255.
void ReplyCheckTest::exception_names_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("1") << 1 << "illegal function";
    QTest::newRow("2") << 2 << "illegal data address";
    QTest::newRow("3") << 3 << "illegal data value";
    QTest::newRow("4") << 4 << "server device failure";
    QTest::newRow("5") << 5 << "acknowledge";
    QTest::newRow("6") << 6 << "server device busy";
    QTest::newRow("7") << 7 << "negative acknowledge";
    QTest::newRow("8") << 8 << "memory parity error";
    // A gap inside the defined codes: 8 and 10 have names, so a check of the upper limit alone
    // would not do.
    QTest::newRow("9 is not defined") << 9 << "unknown exception";
    QTest::newRow("10") << 10 << "gateway path unavailable";
    QTest::newRow("11") << 11 << "gateway target failed to respond";
    QTest::newRow("0") << 0 << "unknown exception";
    // The first code past the last named one; 0 and 255 cover the two ends of a byte.
    QTest::newRow("12") << 12 << "unknown exception";
    QTest::newRow("255") << 255 << "unknown exception";
}

void ReplyCheckTest::exception_names()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    const auto text = modbus::exceptionName(static_cast<std::uint8_t>(code));
    // Built from pointer and size, so the name needs no terminating zero.
    QCOMPARE(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), name);
}

// Runs the tests without an application object, so nothing here may rely on an event loop. The moc
// include has to follow because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(ReplyCheckTest)
#include "tst_reply_check.moc"
