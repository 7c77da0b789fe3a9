// The English of the line's failures, as ht4730ctl prints them on stderr: the kind first (what a script
// matches), the line that failed after it, what happened, the bytes of a refused answer, the attempts, and
// the pointer to the doctor where the line itself is the suspect. Every text is written out.
#include "ctl/failure_text.h"
#include "support/frames.h"

#include <QtTest>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each char is converted to std::uint8_t on the way into the vector, so a byte such as C5 arrives
// as 197 even where char is signed.
Bytes bytes(const char *hex)
{
    // Kept in a named variable because begin() and end() must come from the same object; two
    // separate calls would give iterators of two different arrays.
    const QByteArray raw = bytesFromHex(hex);
    return Bytes(raw.begin(), raw.end());
}

const char *const kHint = "; run `ht4730ctl doctor` to find out why";

} // namespace

// Lets a table column and QFETCH carry the enum. The macro belongs at global scope, ahead of the
// first addColumn that uses the type.
Q_DECLARE_METATYPE(session::Failure)

class TestFailureText : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a test with its table by name alone: describe() runs once for each row of
    // describe_data(), so the two are renamed together.
    void describe_data();
    void describe();
    void repeatsNamed_data();
    void repeatsNamed();
};

// Each row streams its values in the order of the columns below. A bare literal is stored as a
// QString, which is why the frames are wrapped in QByteArray. The failure kind is set by hand and
// the text must follow it: several frames end in 00 00, yet only one row expects the CRC to be
// named.
void TestFailureText::describe_data()
{
    QTest::addColumn<session::Failure>("failure");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("exceptionCode");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("echoCame");
    // Not part of the exchange but an argument of ctl::describe(). It changes the wording of the
    // same failure: PortLost reads "the serial device went away" or "the gateway closed the
    // connection".
    QTest::addColumn<bool>("gateway");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // True for timeout, crc and short; false in the rows of the other kinds, whose text must come
    // back from withDoctorHint() unchanged.
    QTest::addColumn<bool>("hinted");

    const QByteArray read = "01 03 00 00 00 0A C5 CD";
    using F = session::Failure;
    QTest::newRow("no answer, three attempts")
        << F::Timeout << read << QByteArray() << 0 << 3 << false << false << "COM1 (/dev/ttyUSB0)"
        << "timeout"
        << "timeout on COM1 (/dev/ttyUSB0): no answer within 240 ms (3 attempts)" << true;
    // Three bytes turn "no answer within" into "answer incomplete after", and an empty line name
    // drops the " on ..." part.
    QTest::newRow("incomplete after the echo")
        << F::Timeout << read << QByteArray("01 03 14") << 0 << 1 << true << false << ""
        << "timeout"
        << "timeout: answer incomplete after 240 ms (3 bytes), after the adapter's echo of the request" << true;
    QTest::newRow("bad CRC, with its bytes")
        << F::BadCrc << read << QByteArray("01 03 02 00 07 00 00") << 0 << 1 << false << false << "/dev/ttyUSB0"
        << "crc"
        << "crc on /dev/ttyUSB0: the answer's CRC is wrong: 01 03 02 00 07 00 00" << true;
    QTest::newRow("the board's exception names no line")
        << F::Exception << read << QByteArray("01 83 02 C0 F1") << 2 << 1 << false << false << "COM1"
        << "exception"
        << "exception 2: illegal data address" << false;
    // Code 0B is printed in decimal as 11, and station 7 is the first byte of the frames.
    QTest::newRow("the gateway's own exception")
        << F::Exception << QByteArray("07 03 00 00 00 0A C4 6B") << QByteArray("07 83 0B 00 00") << 11 << 1 << false
        << true << "tcp://127.0.0.1:502"
        << "exception"
        << "exception 11: gateway target failed to respond (the gateway's own answer: no board answered at station 7)"
        << false;
    // The 2 is the first byte of the answer, the 1 the first byte of the request.
    QTest::newRow("another station")
        << F::WrongStation << read << QByteArray("02 03 02 00 07 00 00") << 0 << 1 << false << false << "COM1"
        << "station"
        << "station on COM1: the answer comes from another station (2, asked 1): 02 03 02 00 07 00 00" << false;
    // Here the second bytes are compared, 06 against 03. The attempts come after the quoted bytes.
    QTest::newRow("another function")
        << F::WrongFunction << read << QByteArray("01 06 0A 04 23 28 00 00") << 0 << 2 << false << false << ""
        << "function"
        << "function: the answer is of another function (6, asked 3): 01 06 0A 04 23 28 00 00 (2 attempts)" << false;
    // The third byte, 14 hex, announces 20 data bytes, so a whole answer would have 3 + 20 + 2 =
    // 25 bytes; 8 came.
    QTest::newRow("cut short") << F::ShortAnswer << read << QByteArray("01 03 14 03 E8 03 E9 03") << 0 << 1 << false
                               << false << ""
                               << "short"
                               << "short: the answer stopped after 8 bytes: 01 03 14 03 E8 03 E9 03" << true;
    // Station and function fit, but the request asks for 0A hex, ten registers or 20 bytes, while
    // the answer announces 04, two registers.
    QTest::newRow("not this request's answer")
        << F::Mismatch << read << QByteArray("01 03 04 00 01 00 02 00 00") << 0 << 1 << false << false << "COM2"
        << "mismatch"
        << "mismatch on COM2: the answer is not the answer to this request: 01 03 04 00 01 00 02 00 00" << false;
    QTest::newRow("the serial device went away")
        << F::PortLost << read << QByteArray() << 0 << 1 << false << false << "COM1"
        << "port"
        << "port on COM1: the serial device went away" << false;
    QTest::newRow("the gateway closed") << F::PortLost << read << QByteArray() << 0 << 1 << false << true
                                        << "tcp://127.0.0.1:502"
                                        << "port"
                                        << "port on tcp://127.0.0.1:502: the gateway closed the connection" << false;
    QTest::newRow("the adapter's echo, without --echo")
        << F::AdapterEcho << read << read << 0 << 1 << false << false << "COM1"
        << "echo"
        << "echo on COM1: the answer begins with the request's own bytes; the adapter echoes each request: use --echo"
        << false;
    QTest::newRow("--echo, and no echo came")
        << F::EchoMissing << read << QByteArray("01 03 14") << 0 << 1 << false << false << ""
        << "echo"
        << "echo: --echo is given, but the answer does not begin with the request's own bytes (01 03 14): the "
           "adapter does not echo; leave --echo out"
        << false;
    QTest::newRow("--echo, and no echo came, on a line named")
        << F::EchoMissing << read << QByteArray("01 03 14 09 06 16 86") << 0 << 2 << false << false << "COM3"
        << "echo"
        << "echo on COM3: --echo is given, but the answer does not begin with the request's own bytes (01 03 14 09 06 "
           "16 86): the adapter does not echo; leave --echo out (2 attempts)"
        << false;
}

void TestFailureText::describe()
{
    QFETCH(session::Failure, failure);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(int, exceptionCode);
    QFETCH(int, attempts);
    QFETCH(bool, echoCame);
    QFETCH(bool, gateway);
    QFETCH(QString, line);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, hinted);

    // The list of repeated attempts stays empty here, so a count above 1 gives only "(3
    // attempts)", with no "before it" part.
    session::Exchange exchange;
    exchange.failure = failure;
    exchange.request = bytes(request.constData());
    exchange.answer = bytes(answer.constData());
    exchange.exceptionCode = static_cast<std::uint8_t>(exceptionCode);
    exchange.attempts = attempts;
    exchange.echoCame = echoCame;
    QCOMPARE(QString::fromStdString(ctl::failureName(failure)), name);
    const std::string described = ctl::describe(exchange, 240, gateway, line.toStdString());
    QCOMPARE(QString::fromStdString(described), text);
    // The hint goes after everything else, the attempts included, so the finished text is passed
    // in and compared whole.
    QCOMPARE(QString::fromStdString(ctl::withDoctorHint(exchange, described)), text + (hinted ? kHint : ""));
}

// Both texts group the repeats by kind, in an order of their own and not that of the attempts: in
// the third row a bad CRC came first, yet the unanswered request is named first.
void TestFailureText::repeatsNamed_data()
{
    QTest::addColumn<QList<int>>("failures"); // of the attempts made again, as failure and exception code
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("attempts"); // the end of a timeout's line after them

    using F = session::Failure;
    // Packs a failure and its exception code into one int; repeatsNamed() takes them apart with /
    // 256 and % 256, so the code must stay within 0 to 255.
    const auto codeOf = [](F failure, int code = 0) { return int(failure) * 256 + code; };
    QTest::newRow("none") << QList<int>{} << ""
                          << "timeout: no answer within 240 ms";
    // The only repeat failed just as the last attempt did, so the line gives the bare count; once
    // other kinds are among the repeats, as in the next row, the timeouts are listed too.
    QTest::newRow("one lost") << QList<int>{codeOf(F::Timeout)} << "1 request went unanswered and was asked again"
                              << "timeout: no answer within 240 ms (2 attempts)";
    QTest::newRow("two bad CRCs, one cut, one lost")
        << QList<int>{codeOf(F::BadCrc), codeOf(F::Timeout), codeOf(F::ShortAnswer), codeOf(F::BadCrc)}
        << "1 request went unanswered and was asked again; 2 answers had a bad CRC and were asked again; 1 answer "
           "was cut short and was asked again"
        << "timeout: no answer within 240 ms (5 attempts; before it 1 request went unanswered, 2 answers had a bad "
           "CRC, 1 answer was cut short)";
    // Mismatch and WrongFunction share one wording, so their single repeats add up to "2 answers".
    QTest::newRow("another station's, another request's, the adapter's echo")
        << QList<int>{codeOf(F::WrongStation), codeOf(F::Mismatch), codeOf(F::WrongFunction), codeOf(F::AdapterEcho)}
        << "1 answer came from another station and was asked again; 2 answers were not the answer to the request "
           "and were asked again; 1 answer was not as --echo says (the adapter's echo) and was asked again"
        << "timeout: no answer within 240 ms (5 attempts; before it 1 answer came from another station, 2 answers "
           "were not the answer to the request, 1 answer was not as --echo says (the adapter's echo))";
    // A gateway's 0A or 0B tells of an answer that did not come; the board's own refusal is never made again.
    QTest::newRow("the gateway's word, a board's refusal")
        << QList<int>{codeOf(F::Exception, 0x0B), codeOf(F::Exception, 0x0A), codeOf(F::Exception, 2)}
        << "2 requests went unanswered and were asked again"
        << "timeout: no answer within 240 ms (4 attempts; before it 2 requests went unanswered)";
}

void TestFailureText::repeatsNamed()
{
    QFETCH(QList<int>, failures);
    QFETCH(QString, summary);
    QFETCH(QString, attempts);
    session::Exchange exchange;
    // The last attempt's own failure is not a repeat: with an empty list the summary stays empty
    // although the exchange timed out.
    exchange.failure = session::Failure::Timeout;
    exchange.request = bytes("01 03 00 00 00 0A C5 CD");
    for (const int failure : failures)
        exchange.repeated.push_back(
            {static_cast<session::Failure>(failure / 256), static_cast<std::uint8_t>(failure % 256)});
    // The repeats plus the final attempt: four entries make "5 attempts".
    exchange.attempts = int(failures.size()) + 1;
    ctl::RepeatTally tally;
    tally.addRepeatsOf(exchange);
    QCOMPARE(QString::fromStdString(tally.text()), summary);
    // Gateway and line name are left at their defaults, hence "timeout:" with no line after it.
    QCOMPARE(QString::fromStdString(ctl::describe(exchange, 240)), attempts);
}

QTEST_GUILESS_MAIN(TestFailureText)
#include "tst_failure_text.moc"
