// Whether a reply is the intact answer to a request: the checks every front end shares, in their order.
#include "modbus/reply_check.h"
#include "modbus/request_frame.h"
#include "support/frames.h"

#include <QtTest>

#include <span>

namespace {

QByteArray payloadBytes(const modbus::Request &request)
{
    return toByteArray(request.payload);
}

modbus::Payload payloadOf(const QByteArray &bytes)
{
    modbus::Payload payload{};
    std::copy_n(byteSpan(bytes).begin(), payload.size(), payload.begin());
    return payload;
}

QString describe(const modbus::ReplyVerdict &verdict)
{
    switch (verdict.check) {
    case modbus::ReplyCheck::Intact:
        return QStringLiteral("intact");
    case modbus::ReplyCheck::Incomplete:
        return QStringLiteral("incomplete");
    case modbus::ReplyCheck::BadCrc:
        return QStringLiteral("bad CRC");
    case modbus::ReplyCheck::OtherStation:
        return QStringLiteral("other station");
    case modbus::ReplyCheck::OtherFunction:
        return QStringLiteral("other function");
    case modbus::ReplyCheck::Exception:
        return QStringLiteral("exception %1").arg(verdict.exceptionCode);
    }
    return QStringLiteral("?");
}

const QByteArray kOneRegister = withCrc("0103020929");
const QByteArray kEcho = withCrc("01060A000096");
const QByteArray kInfo = withCrc("01260B4854343733304B2D563231"); // HT4730K-V21

} // namespace

class ReplyCheckTest : public QObject {
    Q_OBJECT

private slots:
    void against_the_request_data();
    void against_the_request();
    void whole_reply_length_data();
    void whole_reply_length();
    void answers_this_request_data();
    void answers_this_request();
};

void ReplyCheckTest::against_the_request_data()
{
    QTest::addColumn<QByteArray>("request"); // payload
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("verdict");

    const QByteArray readOne = payloadBytes(modbus::readRequest(1, 3, 0, 1));
    const QByteArray write = payloadBytes(modbus::parameterWriteRequest(1, 0, 150));
    const QByteArray addressRead = payloadBytes(modbus::addressReadRequest());
    const QByteArray info = payloadBytes(modbus::deviceInfoRequest(1));

    QTest::newRow("read: intact") << readOne << kOneRegister << "intact";
    QTest::newRow("read: bytes past the frame ignored") << readOne << kOneRegister + QByteArray("\x55", 1) << "intact";
    QTest::newRow("read: CRC missing") << readOne << kOneRegister.left(5) << "incomplete";
    QTest::newRow("read: nothing") << readOne << QByteArray() << "incomplete";
    QTest::newRow("read: one bit flipped") << readOne << QByteArray(kOneRegister).replace(3, 1, "\x08") << "bad CRC";
    QTest::newRow("read: noise before") << readOne << QByteArray("\xAA", 1) + kOneRegister << "bad CRC";
    QTest::newRow("read: intact from another station") << readOne << withCrc("0203020929") << "other station";
    QTest::newRow("read: intact of another function") << readOne << withCrc("0104020929") << "other function";
    QTest::newRow("read: exception 2") << readOne << withCrc("018302") << "exception 2";
    QTest::newRow("read: exception with a byte after it")
        << readOne << withCrc("018302") + QByteArray(1, '\0') << "exception 2";
    QTest::newRow("read: exception cut short") << readOne << bytesFromHex("018302") << "incomplete";
    QTest::newRow("read: exception with a bad CRC") << readOne << bytesFromHex("0183020000") << "bad CRC";
    QTest::newRow("read: exception from another station") << readOne << withCrc("028301") << "other station";
    QTest::newRow("write: echo") << write << kEcho << "intact";
    QTest::newRow("write: six bytes of the echo") << write << kEcho.left(6) << "incomplete";
    QTest::newRow("write: exception 3") << write << withCrc("018603") << "exception 3";
    QTest::newRow("address read: any station answers") << addressRead << withCrc("0503020005") << "intact";
    QTest::newRow("address read: its own echo") << addressRead << bytesFromHex("FA0300000001 9181") << "bad CRC";
    QTest::newRow("info: intact") << info << kInfo << "intact";
    QTest::newRow("info: fifteen bytes") << info << kInfo.left(15) << "incomplete";
    QTest::newRow("info: exception 1") << info << withCrc("01A601") << "exception 1";
}

void ReplyCheckTest::against_the_request()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, verdict);
    QCOMPARE(describe(modbus::checkReply(byteSpan(reply), payloadOf(request))), verdict);
}

void ReplyCheckTest::whole_reply_length_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("length");
    QTest::newRow("read of 10") << payloadBytes(modbus::readRequest(1, 3, 0, 10)) << 25;
    QTest::newRow("read of 1") << payloadBytes(modbus::readRequest(1, 3, 0, 1)) << 7;
    QTest::newRow("address read") << payloadBytes(modbus::addressReadRequest()) << 7;
    QTest::newRow("parameter write") << payloadBytes(modbus::parameterWriteRequest(2, 1, 1000)) << 8;
    QTest::newRow("address change") << payloadBytes(modbus::addressChangeRequest(1, 2)) << 8;
    QTest::newRow("device information") << payloadBytes(modbus::deviceInfoRequest(1)) << 16;
    QTest::newRow("another function: only its exception reply is known")
        << payloadBytes(modbus::readRequest(1, 4, 0, 10)) << 5;
}

void ReplyCheckTest::whole_reply_length()
{
    QFETCH(QByteArray, request);
    QFETCH(int, length);
    QCOMPARE(modbus::wholeReplyLength(payloadOf(request)), static_cast<std::size_t>(length));
}

void ReplyCheckTest::answers_this_request_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("answers");
    const QByteArray readTen = payloadBytes(modbus::readRequest(1, 3, 0, 10));
    const QByteArray write = payloadBytes(modbus::parameterWriteRequest(2, 2, 9000));
    const QByteArray change = payloadBytes(modbus::addressChangeRequest(1, 5));
    QTest::newRow("read of ten, 20 bytes") << readTen << withCrc("01 03 14") + QByteArray(20, 0) << true;
    QTest::newRow("read of ten answered as a read of one") << readTen << withCrc("01 03 02 09 29") << false;
    QTest::newRow("write echoed") << write << withCrc("02 06 0A 04 23 28") << true;
    QTest::newRow("write echoed with another value") << write << withCrc("02 06 0A 04 23 29") << false;
    QTest::newRow("write echoed for another register") << write << withCrc("02 06 0A 06 23 28") << false;
    QTest::newRow("address change, new address in byte 3") << change << withCrc("01 06 0B 05 00 05") << true;
    QTest::newRow("address change answered for a parameter") << change << withCrc("01 06 0A 05 00 05") << false;
    QTest::newRow("device information") << payloadBytes(modbus::deviceInfoRequest(1))
                                        << withCrc("01 26 0B 48 54 34 37 33 30 4B 2D 56 32 31") << true;
}

void ReplyCheckTest::answers_this_request()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(bool, answers);
    QCOMPARE(modbus::answersRequest(byteSpan(reply), payloadOf(request)), answers);
}

QTEST_APPLESS_MAIN(ReplyCheckTest)
#include "tst_reply_check.moc"
