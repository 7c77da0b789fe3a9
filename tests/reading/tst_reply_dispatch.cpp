// One receive event's bytes through the reply function, for every kind of pending request: what the window
// must change, and above all which bytes may not move the station every later command goes to.
#include "modbus/request_frame.h"
#include "reading/reply_dispatch.h"
#include "support/frames.h"

#include <QtTest>

#include <span>

namespace {

// Yields the whole frame as sent, payload plus CRC. The rows use the result both as the pending
// request and, for writes, as the echo that comes back.
QByteArray frameOf(const modbus::Request &request)
{
    return toByteArray(modbus::buildFrame(request.payload));
}

// Starts from a frame of zeros and copies no more bytes than both sides hold, so a short input
// leaves trailing zeros and a long one is cut at the frame's size.
modbus::RequestFrame requestFrameOf(const QByteArray &bytes)
{
    modbus::RequestFrame frame{};
    std::copy_n(byteSpan(bytes).begin(), std::min<std::size_t>(frame.size(), bytes.size()), frame.begin());
    return frame;
}

// Takes its own copy, so the shared constants stay intact. Bit 0 is the lowest: position 0, bit 1
// turns 01 into 03. The CRC is left as it was and no longer fits the bytes.
QByteArray flipped(QByteArray bytes, int position, int bit)
{
    bytes[position] = static_cast<char>(bytes[position] ^ (1 << bit));
    return bytes;
}

// The effect as one line: "nothing", or the parts that change ("rows 23.45 . ...", "station 3",
// "info HT4730K-V21").
QString describe(const reading::ReplyEffect &effect)
{
    if (effect.changesNothing())
        return QStringLiteral("nothing");
    QStringList parts;
    // The rows part appears only when at least one row has a value, so a pure station or
    // information effect isn't preceded by a string of dots.
    if (std::any_of(effect.values.begin(), effect.values.end(), [](const auto &row) { return row.has_value(); })) {
        QStringList rows;
        // An unfilled row still prints a dot, which keeps every value in its place: a value in row
        // 2 reads ". . 23.45" and can't pass for one in row 0.
        for (const auto &row : effect.values)
            rows << (row ? QString::fromStdString(*row) : QStringLiteral("."));
        parts << QStringLiteral("rows ") + rows.join(QLatin1Char(' '));
    }
    if (effect.station)
        parts << QStringLiteral("station %1").arg(*effect.station);
    if (effect.deviceInfo)
        parts << QStringLiteral("info ") + QString::fromStdString(*effect.deviceInfo);
    // All changed parts end up in one string, so a reply that moves the station as well as doing
    // what was expected fails the comparison too.
    return parts.join(QStringLiteral("; "));
}

const QByteArray kRead = frameOf(modbus::readRequest(1, 3, 0, 10));
const QByteArray kReadOne = frameOf(modbus::readRequest(1, 3, 0, 1));
const QByteArray kWrite = frameOf(modbus::parameterWriteRequest(1, 0, 150));    // 01 06 0A 00 00 96 0A 7C
// Parameter 2 goes to register 0A04: the index is doubled in the register's low byte. The value
// 9000 is 2328 in hex.
const QByteArray kWrite3 = frameOf(modbus::parameterWriteRequest(3, 2, 9000));  // 03 06 0A 04 23 28 ..
const QByteArray kWrite100 = frameOf(modbus::parameterWriteRequest(1, 0, 100)); // 01 06 0A 00 00 64 8B F9
// The request goes to station 250 (FA), but the board answers from its own station, so byte 0 of
// the answer can't be checked against byte 0 of this request.
const QByteArray kAddressRead = frameOf(modbus::addressReadRequest());          // FA 03 00 00 00 01 91 81
const QByteArray kChange = frameOf(modbus::addressChangeRequest(1, 5));         // 01 06 0B 00 00 05 4B ED
const QByteArray kChange7 = frameOf(modbus::addressChangeRequest(1, 7));
const QByteArray kInfo = frameOf(modbus::deviceInfoRequest(1)); // 01 26 00 00 00 05 C8 0E

// Header 01 03 14, then 20 data bytes, then the CRC: 25 bytes in all. 0929 is 2345, shown as
// 23.45. FF69 is 65385, and 65535 - 65385 = 150 gives -1.50. The last register, 2580, is 9600 and
// is shown undivided.
const QByteArray kTenRegisters = bytesFromHex("010314092916260000FF690000232800002328000025802515");
const QString kTenRows = QStringLiteral("rows 23.45 56.70 0.00 -1.50 0.00 90.00 0.00 90.00 0.00 9600");
// The board's answers as it sends them: the address read from its own station, the address change with
// the new address in byte 3 (the old station in byte 0), the device information with its CRC.
const QByteArray kAddressReply = withCrc(bytesFromHex("0503020005"));
// Byte 3 holds 05 and the value in bytes 4 and 5 is 0005 as well. The request has 00 in byte 3, so
// this answer is not an echo of it.
const QByteArray kChangeReply = withCrc(bytesFromHex("01060B050005"));
const QByteArray kInfoReply = withCrc(bytesFromHex("01260B") + QByteArray("HT4730K-V21"));

// Plain integers, because the kind column also has to carry 0, 2 and -1 in the rows near the end.
constexpr int kRegisters = int(modbus::ReplyKind::Registers);
constexpr int kChangeKind = int(modbus::ReplyKind::AddressChange);
// Parameter writes and address reads share this kind. Only the request frame tells which of the
// two answers is due, so the rows pair this kind with both sorts of request.
constexpr int kStation = int(modbus::ReplyKind::StationAddress);
constexpr int kDeviceInfo = int(modbus::ReplyKind::DeviceInfo);

} // namespace

// Qt Test finds the rows for reply() by the name reply_data(), so the two have to be renamed
// together.
class ReplyDispatchTest : public QObject {
    Q_OBJECT

private slots:
    void reply_data();
    void reply();
    void an_echo_answers_only_its_own_write();
};

void ReplyDispatchTest::reply_data()
{
    // The values streamed into each row must follow the order and types of these columns. A plain
    // "0" or "nothing" is stored as a QString by Qt Test.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("start"); // txtStartID when the reply arrives
    QTest::addColumn<QString>("effect");

    // Register read.
    QTest::newRow("read: ten registers") << kRegisters << kRead << kTenRegisters << "0" << kTenRows;
    QTest::newRow("read: one register") << kRegisters << kReadOne << bytesFromHex("01030209297FCA") << "0"
                                        << "rows 23.45 . . . . . . . . .";
    // The request still starts at register 0. The box text alone shifts the values down two rows,
    // so the eighth register, 2328, lands in the last row and reads 9000 instead of 90.00, and the
    // last two registers fall off the end.
    QTest::newRow("read: start box read at decode time") << kRegisters << kRead << kTenRegisters << "2"
                                                         << "rows . . 23.45 56.70 0.00 -1.50 0.00 90.00 0.00 9000";
    // One noise byte plus 24 bytes of the reply makes 25, the length of a complete answer, so the
    // length alone can't give the shift away.
    QTest::newRow("read: noise before") << kRegisters << kRead << bytesFromHex("F3") + kTenRegisters.left(24) << "0"
                                        << "nothing";
    QTest::newRow("read: four noise bytes before")
        << kRegisters << kRead << bytesFromHex("F32284A0") + kTenRegisters << "0"
        << "nothing";
    QTest::newRow("read: bit flipped in byte 0") << kRegisters << kRead << flipped(kTenRegisters, 0, 1) << "0"
                                                 << "nothing";
    QTest::newRow("read: exception reply") << kRegisters << kRead << bytesFromHex("018302C0F1") << "0"
                                           << "nothing";
    QTest::newRow("read: exception reply and a byte after it")
        << kRegisters << kRead << bytesFromHex("018302C0F100") << "0"
        << "nothing";
    // Only the answer to the read that was sent fills the grid.
    QTest::newRow("read: another station's answer")
        << kRegisters << kReadOne << withCrc(bytesFromHex("0203020929")) << "0"
        << "nothing";
    // The CRC is valid and the station is right; function 04 in place of 03 is the only thing that
    // rules it out.
    QTest::newRow("read: another function's answer")
        << kRegisters << kReadOne << withCrc(bytesFromHex("0104020929")) << "0"
        << "nothing";
    // These are the bytes accepted above for a read of one register. Here ten were asked for, so
    // the byte count should be 20 and not 2.
    QTest::newRow("read: one register for a read of ten")
        << kRegisters << kRead << bytesFromHex("01030209297FCA") << "0"
        << "nothing";
    // Without the check against the request, the address 0001 would show up in the first row as
    // 0.01.
    QTest::newRow("read: the late address read's answer")
        << kRegisters << kRead << withCrc(bytesFromHex("0103020001")) << "0"
        << "nothing";
    // A Modbus CRC taken over a message and its own CRC is 0, so the two added zeros are a valid
    // CRC for the five bytes before them. A CRC check over these seven bytes passes, and the
    // header has to rule them out.
    QTest::newRow("read: exception reply and two zeros") << kRegisters << kRead << bytesFromHex("018302C0F10000") << "0"
                                                         << "nothing";
    QTest::newRow("read: short take matching the header") << kRegisters << kRead << kTenRegisters.left(6) << "0"
                                                          << "nothing";

    // Parameter write: the echo is the request itself.
    QTest::newRow("write: echo") << kStation << kWrite << kWrite << "0"
                                 << "station 1";
    QTest::newRow("write: echo of a write to station 3") << kStation << kWrite3 << kWrite3 << "0"
                                                         << "station 3";
    // Extra bytes behind a complete frame do no harm: the first eight bytes are the echo, and its
    // CRC fits.
    QTest::newRow("write: echo and a byte after it") << kStation << kWrite << kWrite + bytesFromHex("00") << "0"
                                                     << "station 1";
    // A take cut short before its CRC is judged counts for nothing.
    QTest::newRow("write: short take of 6 matching the header") << kStation << kWrite << kWrite.left(6) << "0"
                                                                << "nothing";
    QTest::newRow("write: take of 7, the frame not yet whole") << kStation << kWrite << kWrite.left(7) << "0"
                                                               << "nothing";
    QTest::newRow("write: four noise bytes before the echo")
        << kStation << kWrite100 << bytesFromHex("F32284A0") + kWrite100 << "0"
        << "nothing";
    // Nine bytes, as many as the accepted echo with a byte after it. The difference is that the
    // frame no longer starts at byte 0, and it isn't searched for further in.
    QTest::newRow("write: one noise byte before the echo") << kStation << kWrite << bytesFromHex("AA") + kWrite << "0"
                                                           << "nothing";
    // Byte 0 becomes 03. Believing it would send later commands to station 3.
    QTest::newRow("write: bit flipped in byte 0") << kStation << kWrite << flipped(kWrite, 0, 1) << "0"
                                                  << "nothing";
    // Byte 5 goes from 96 to 97, while station, function and register still match the request.
    QTest::newRow("write: bit flipped in the value, header intact")
        << kStation << kWrite << flipped(kWrite, 5, 0) << "0"
        << "nothing";
    QTest::newRow("write: exception reply")
        << kStation << kWrite << withCrc(bytesFromHex("018602")) + bytesFromHex("00") << "0"
        << "nothing";
    QTest::newRow("write: echo from another station")
        << kStation << kWrite << withCrc(bytesFromHex("02060A000096")) << "0"
        << "nothing";
    QTest::newRow("write: echo of another register")
        << kStation << kWrite << withCrc(bytesFromHex("01060A020096")) << "0"
        << "nothing";
    // The echo equals the request byte for byte and its CRC fits, yet 0 must never become the
    // current station.
    QTest::newRow("write: echo from station 0") << kStation << frameOf(modbus::parameterWriteRequest(0, 0, 150))
                                                << frameOf(modbus::parameterWriteRequest(0, 0, 150)) << "0"
                                                << "nothing";
    QTest::newRow("write: the address read's answer") << kStation << kWrite << kAddressReply << "0"
                                                      << "nothing";

    // Address read: every board answers from its own station.
    QTest::newRow("address read: station 5") << kStation << kAddressRead << kAddressReply << "0"
                                             << "station 5";
    QTest::newRow("address read: a reply whose first byte is 2")
        << kStation << kAddressRead << withCrc(bytesFromHex("0203020002")) << "0"
        << "station 2";
    // F9 is 249, both in byte 0 and in the register value.
    QTest::newRow("address read: any station answers")
        << kStation << kAddressRead << withCrc(bytesFromHex("F9030200F9")) << "0"
        << "station 249";
    QTest::newRow("address read: short take of 6") << kStation << kAddressRead << kAddressReply.left(6) << "0"
                                                   << "nothing";
    QTest::newRow("address read: noise byte before")
        << kStation << kAddressRead << bytesFromHex("AA") + kAddressReply << "0"
        << "nothing";
    // Six bytes with AA in front: reading byte 0 as the station would give 170.
    QTest::newRow("address read: noise byte before, cut at 6")
        << kStation << kAddressRead << bytesFromHex("AA010302 0001") << "0"
        << "nothing";
    QTest::newRow("address read: three noise bytes before")
        << kStation << kAddressRead << bytesFromHex("F32284") + kAddressReply << "0"
        << "nothing";
    QTest::newRow("address read: bit flipped in byte 0")
        << kStation << kAddressRead << flipped(kAddressReply, 0, 1) << "0"
        << "nothing";
    // A complete frame with a valid CRC, whose byte 0 would give station 250. Byte 2 is 00 here,
    // where an answer carries the byte count 02.
    QTest::newRow("address read: the request's own echo")
        << kStation << kAddressRead << bytesFromHex("FA0300000001 9181") << "0"
        << "nothing";
    QTest::newRow("address read: exception reply") << kStation << kAddressRead << bytesFromHex("058302 C0F1 00") << "0"
                                                   << "nothing";
    QTest::newRow("address read: station 0") << kStation << kAddressRead << withCrc(bytesFromHex("0003020000")) << "0"
                                             << "nothing";
    // The CRC is valid, but the byte count is 4 and the request asked for a single register.
    QTest::newRow("address read: two registers")
        << kStation << kAddressRead << withCrc(bytesFromHex("05030400050000")) << "0"
        << "nothing";

    // Address change: byte 3 carries the new address.
    QTest::newRow("address change: to 5") << kChangeKind << kChange << kChangeReply << "0"
                                          << "station 5";
    QTest::newRow("address change: a reply whose byte 3 is 7")
        << kChangeKind << kChange7 << withCrc(bytesFromHex("01060B070007")) << "0"
        << "station 7";
    QTest::newRow("address change: short take of 6") << kChangeKind << kChange << kChangeReply.left(6) << "0"
                                                     << "nothing";
    // A board may already answer under its new address, so byte 0 may be the old station or the
    // target. Station 2 in the next row is neither.
    QTest::newRow("address change: answer from the new station")
        << kChangeKind << kChange << withCrc(bytesFromHex("05060B050005")) << "0"
        << "station 5";
    QTest::newRow("address change: answer from a third station")
        << kChangeKind << kChange << withCrc(bytesFromHex("02060B050005")) << "0"
        << "nothing";
    // The shift moves 0B into byte 3, which would read as address 11.
    QTest::newRow("address change: noise byte before")
        << kChangeKind << kChange << bytesFromHex("C0") + kChangeReply << "0"
        << "nothing";
    QTest::newRow("address change: four noise bytes before")
        << kChangeKind << kChange << bytesFromHex("F32284A0") + kChangeReply << "0"
        << "nothing";
    QTest::newRow("address change: bit flipped in byte 0")
        << kChangeKind << kChange << flipped(kChangeReply, 0, 1) << "0"
        << "nothing";
    // Byte 3 goes from 05 to 15 hex, which would read as address 21.
    QTest::newRow("address change: bit flipped in byte 3")
        << kChangeKind << kChange << flipped(kChangeReply, 3, 4) << "0"
        << "nothing";
    // Byte 3 of this exception is C0, the first byte of its CRC, which would read as address 192.
    QTest::newRow("address change: exception reply and a byte after it")
        << kChangeKind << kChange << bytesFromHex("018302C0F100") << "0"
        << "nothing";
    QTest::newRow("address change: its own exception reply")
        << kChangeKind << kChange << withCrc(bytesFromHex("018603")) + bytesFromHex("00") << "0"
        << "nothing";
    // Boards of other makes answer as a standard write is, with the request's own bytes: byte 3 is 0 there,
    // and the new address is the value's low byte.
    QTest::newRow("address change: the standard echo of the request") << kChangeKind << kChange << kChange << "0"
                                                                      << "station 5";
    QTest::newRow("address change: the standard echo of a change to 7") << kChangeKind << kChange7 << kChange7 << "0"
                                                                        << "station 7";
    // The new address is already there in byte 5, but without the CRC nothing vouches for it.
    QTest::newRow("address change: the standard echo, short take of 6")
        << kChangeKind << kChange << kChange.left(6) << "0"
        << "nothing";
    QTest::newRow("address change: the standard echo, bit flipped in the value")
        << kChangeKind << kChange << flipped(kChange, 5, 1) << "0"
        << "nothing";
    // An intact echo from the right station and register, but it confirms 7 where 5 was asked for.
    QTest::newRow("address change: the echo of another change") << kChangeKind << kChange << kChange7 << "0"
                                                                << "nothing";
    QTest::newRow("address change: a parameter write's echo") << kChangeKind << kChange << kWrite << "0"
                                                              << "nothing";

    // Device information: only an intact frame.
    QTest::newRow("info: HT4730K-V21") << kDeviceInfo << kInfo << kInfoReply << "0"
                                       << "info HT4730K-V21";
    QTest::newRow("info: bytes 0 to 2 are the station, 38 and 11")
        << kDeviceInfo << kInfo << withCrc(bytesFromHex("01260B") + QByteArray("ABCDEFGHIJK")) << "0"
        << "info ABCDEFGHIJK";
    QTest::newRow("info: bytes 0 to 2 anything else")
        << kDeviceInfo << kInfo << withCrc(bytesFromHex("FF00FF") + QByteArray("ABCDEFGHIJK")) << "0"
        << "nothing";
    // Sixteen bytes, the length of a whole information frame. After the exception's own CRC the
    // running CRC is 0 and stays 0 through the zeros, so the CRC check passes and only bytes 0 to
    // 2 show that this is no device information.
    QTest::newRow("info: a read's exception and eleven zeros")
        << kDeviceInfo << kInfo << withCrc(bytesFromHex("018302")) + QByteArray(11, '\0') << "0"
        << "nothing";
    QTest::newRow("info: 17 bytes") << kDeviceInfo << kInfo << kInfoReply + bytesFromHex("5A") << "0"
                                    << "info HT4730K-V21";
    // Bytes 20 to 7E hex are kept, so the blank and the tilde survive. 00, 1F, 7F, 80 and FF each
    // turn into a dot, and the text keeps its eleven characters.
    QTest::newRow("info: unprintable bytes as dots")
        << kDeviceInfo << kInfo << withCrc(bytesFromHex("01260B 001F207E7F80FF 41424344")) << "0"
        << "info .. ~...ABCD";
    // Byte 5 is the 4 of HT4730K. The flip makes it a 6, so the damaged text would look like a
    // plausible model name.
    QTest::newRow("info: one bit flipped in the text") << kDeviceInfo << kInfo << flipped(kInfoReply, 5, 1) << "0"
                                                       << "nothing";
    QTest::newRow("info: bit flipped in byte 0") << kDeviceInfo << kInfo << flipped(kInfoReply, 0, 1) << "0"
                                                 << "nothing";
    QTest::newRow("info: noise before, cut at 16")
        << kDeviceInfo << kInfo << (bytesFromHex("0A2603") + kInfoReply).left(16) << "0"
        << "nothing";
    QTest::newRow("info: four noise bytes before")
        << kDeviceInfo << kInfo << bytesFromHex("F32284A0") + kInfoReply << "0"
        << "nothing";
    // Fourteen bytes are the header and all eleven characters. The text is complete, but it can't
    // be checked.
    QTest::newRow("info: CRC missing") << kDeviceInfo << kInfo << kInfoReply.left(14) << "0"
                                       << "nothing";
    QTest::newRow("info: short take of 6") << kDeviceInfo << kInfo << kInfoReply.left(6) << "0"
                                           << "nothing";
    QTest::newRow("info: exception reply") << kDeviceInfo << kInfo << withCrc(bytesFromHex("01A601")) << "0"
                                           << "nothing";
    QTest::newRow("info: another station")
        << kDeviceInfo << kInfo << withCrc(bytesFromHex("02260B") + QByteArray("HT4730K-V21")) << "0"
        << "nothing";

    // No decoder.
    QTest::newRow("no request yet") << 0 << QByteArray(8, '\0') << kTenRegisters << "0"
                                    << "nothing";
    // Request and reply belong together and fill ten rows under the register kind, so the kind
    // alone is what stops them here.
    QTest::newRow("kind 2 is never set") << 2 << kRead << kTenRegisters << "0"
                                         << "nothing";
    QTest::newRow("kind -1") << -1 << kWrite << kWrite << "0"
                             << "nothing";
    // An empty take has no byte 0 to look at, so each kind has to cope with it before reading any
    // header.
    for (const int kind : {kRegisters, kChangeKind, kStation, kDeviceInfo})
        QTest::addRow("kind %d, no byte", kind) << kind << kWrite << QByteArray() << "0"
                                                << "nothing";
}

void ReplyDispatchTest::reply()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, start);
    QFETCH(QString, effect);

    // The cast lets through numbers that belong to no decoder, such as 2 and -1; those rows expect
    // no change.
    const auto decoded = reading::decodeReply(static_cast<modbus::ReplyKind>(kind), requestFrameOf(request),
                                              byteSpan(reply), start.toStdString());

    QCOMPARE(describe(decoded), effect);
}

// The echo's CRC is valid in both calls, so only the comparison with the pending request separates
// them: station 3, register 0A04 against station 1, register 0A00.
void ReplyDispatchTest::an_echo_answers_only_its_own_write()
{
    // The same echo is the answer to one write and noise to another.
    const QByteArray echo = kWrite3;
    QCOMPARE(
        describe(reading::decodeReply(modbus::ReplyKind::StationAddress, requestFrameOf(kWrite3), byteSpan(echo), "0")),
        QStringLiteral("station 3"));
    QCOMPARE(
        describe(reading::decodeReply(modbus::ReplyKind::StationAddress, requestFrameOf(kWrite), byteSpan(echo), "0")),
        QStringLiteral("nothing"));
}

// No application object is created; the tests only call a function on bytes and text.
QTEST_APPLESS_MAIN(ReplyDispatchTest)
#include "tst_reply_dispatch.moc"
