// Listening to a line another master drives: frames cut by silences and by the lengths they announce, and
// paired into exchanges with their flags, from a scripted line with known gaps.
#include "modbus/bus_listener.h"
#include "support/frames.h"
#include "support/verdict_name.h"

#include <QtTest>

#include <cmath>

namespace {

// Replays scripted bytes through the frame splitter and the exchange pairer on a computed clock,
// with no real waiting, and compares one line of text for each exchange. A script goes through
// play(), which feeds the splitter, passes its frames to the pairer and has describe() turn the
// finished exchanges into text. Gaps are given in characters and turnarounds are printed in
// characters, so a row's numbers can be compared directly. The length rules that cut frames are
// also checked on their own, and one case drives splitter and pairer directly with timestamps
// closer together than the wire allows.
constexpr int kBaud = 9600;
// Seconds one character takes, at ten bits each: about 1.04 ms. It turns script gaps into time and
// turnarounds back into characters.
constexpr double kByte = 10.0 / kBaud;

// One piece of the scripted line: silence before it (in characters), then its bytes one a character; a
// piece read in one go is handed over at once when its last byte is in, as to a listener that woke late.
struct Step {
    double gapCharacters = 0;
    QByteArray bytes;
    bool oneRead = false;
};
using Script = QList<Step>;

Step at(double gap, const QByteArray &bytes)
{
    return Step{gap, bytes, false};
}

// Takes up the same time on the line as at() does; what differs is that all the bytes carry the
// time of the last one.
Step late(double gap, const QByteArray &bytes)
{
    return Step{gap, bytes, true};
}

// Works on its own copy, so the shared constants stay intact. XOR with a nonzero value is sure to
// change the last CRC byte. The frame must not be empty.
QByteArray badCrc(QByteArray frame)
{
    frame[frame.size() - 1] = static_cast<char>(frame.at(frame.size() - 1) ^ 0x5A);
    return frame;
}

const QByteArray kRead = withCrc("01 03 00 00 00 0A");
const QByteArray kReadAnswer = registersReply({2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600});
// The answer to a register write repeats the request, so the first row uses this one frame for
// both sides.
const QByteArray kWrite = withCrc("01 06 0A 0A 0D DE");
const QByteArray kInfo = withCrc("01 26 00 00 00 05");
// The byte count 0x0B announces 11 bytes of data, which makes 3 + 11 + 2 = 16 bytes in all.
const QByteArray kInfoAnswer = withCrc("01 26 0B 48 54 34 37 33 30 4B 2D 56 32 31");
const QByteArray kException = withCrc("01 83 02");
const QByteArray kStation2Read = withCrc("02 03 00 00 00 0A");

// "REQUEST > ANSWER-HEAD (LENGTH) after T ch: VERDICT [flags]"; "-" for a side that is missing.
QString describe(const modbus::BusExchange &e)
{
    QString text = e.request ? hexOf(toByteArray(e.request->bytes)) : QStringLiteral("-");
    text += QStringLiteral(" > ");
    if (e.answer) {
        const QByteArray answer = toByteArray(e.answer->bytes);
        text += QStringLiteral("%1 (%2)").arg(hexOf(answer.left(3))).arg(answer.size());
    } else {
        text += QStringLiteral("-");
    }
    // Divided by the character time, so a scripted gap of 4 is printed as 4.0 when the pairer
    // measured it right.
    if (const auto turnaround = e.turnaround())
        text += QStringLiteral(" after %1 ch").arg(*turnaround / kByte, 0, 'f', 1);
    // A verdict is printed when both sides are there, as it judges an answer against its request.
    if (e.request && e.answer)
        text += QStringLiteral(": ") + verdictName(e.verdict);
    QStringList flags;
    if (e.badCrc)
        flags << QStringLiteral("bad-crc");
    if (e.noRequest)
        flags << QStringLiteral("no-request");
    if (e.noAnswer)
        flags << QStringLiteral("no-answer");
    // extraAnswers holds the answers after the first, so one extra is shown as x2.
    if (e.twoAnswers)
        flags << QStringLiteral("two-answers x%1").arg(e.extraAnswers.size() + 1);
    if (!flags.isEmpty())
        text += QStringLiteral(" [%1]").arg(flags.join(QLatin1Char(' ')));
    return text;
}

// Plays the script to a splitter and a pairer as a listener would: a timer at every silence, bytes as they
// come, and a second of quiet at the end.
QStringList play(const Script &script)
{
    modbus::FrameSplitter splitter(kBaud);
    modbus::ExchangePairer pairer(0.5);
    QStringList seen;
    // One wake-up of the listener. The splitter hears of the silence first, so that a frame ended
    // by it reaches the pairer before the pairer is told the time.
    const auto pass = [&](double now) {
        splitter.idle(now);
        for (const auto &frame : splitter.take())
            pairer.frame(frame);
        pairer.idle(now);
        for (const auto &exchange : pairer.take())
            seen << describe(exchange);
    };
    double t = 1000.0; // any clock will do
    for (const Step &step : script) {
        // The clock moves over the gap and a pass runs before the next bytes are fed, so the
        // silence is noticed at its full length.
        t += step.gapCharacters * kByte;
        pass(t);
        const auto bytes = byteSpan(step.bytes);
        if (step.oneRead) {
            // The clock is moved past all the bytes first, so the single feed carries the arrival
            // time of the last one.
            t += static_cast<double>(bytes.size()) * kByte;
            splitter.feed(bytes, t);
        } else {
            for (std::uint8_t byte : bytes) {
                // A byte is stamped when its character is complete, so a frame begins one
                // character before the stamp of its first byte.
                t += kByte;
                splitter.feed(std::span(&byte, 1), t);
            }
        }
        pass(t);
    }
    pass(t + 1.0);
    // Closes whatever is still waiting for an answer; the pass after it collects those exchanges,
    // which would otherwise be missing from the result.
    pairer.flush();
    pass(t + 1.0);
    return seen;
}

const QString kReadLine = QStringLiteral("01 03 00 00 00 0A C5 CD > 01 03 14 (25)");

} // namespace

// Lets a whole script be a column of test data. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Script)

class BusListenerTest : public QObject {
    Q_OBJECT

private slots:
    void scripted_line_data();
    void scripted_line();
    void announced_lengths_data();
    void announced_lengths();
    void late_reads_never_give_a_negative_turnaround();
};

// Each row gives the script and the exact lines expected, in the order the pairer releases them.
// The bytes mostly come from the shared frames, cut with left() and mid() to place a stall inside
// a frame.
void BusListenerTest::scripted_line_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("a polled board, known gaps") << Script{at(0, kRead),     at(4, kReadAnswer), at(300, kWrite),
                                                          at(12.5, kWrite), at(300, kInfo),     at(3.5, kInfoAnswer)}
                                                << QStringList{kReadLine + " after 4.0 ch: intact",
                                                               "01 06 0A 0A 0D DE 2E D8 > 01 06 0A (8) after 12.5 ch: "
                                                               "intact",
                                                               "01 26 00 00 00 05 C8 0E > 01 26 0B (16) after 3.5 ch: "
                                                               "intact"};
    // The damaged answer is still paired with its request and flagged, not reported as a missing
    // answer.
    QTest::newRow("an answer with a bad CRC") << Script{at(0, kRead), at(5, badCrc(kReadAnswer))}
                                              << QStringList{kReadLine + " after 5.0 ch: bad CRC [bad-crc]"};
    QTest::newRow("an answer without request")
        << Script{at(0, kReadAnswer), at(50, kRead), at(4, kReadAnswer)}
        << QStringList{"- > 01 03 14 (25) [no-request]", kReadLine + " after 4.0 ch: intact"};
    QTest::newRow("a request without answer, then the next")
        << Script{at(0, kRead), at(300, kStation2Read)}
        << QStringList{"01 03 00 00 00 0A C5 CD > - [no-answer]", "02 03 00 00 00 0A C5 FE > - [no-answer]"};
    // Two characters are less than the 3.5 that separate Modbus frames, so the cut has to come
    // from the length the request announces.
    QTest::newRow("two frames two characters apart")
        << Script{at(0, kRead), at(2, kReadAnswer)} << QStringList{kReadLine + " after 2.0 ch: intact"};
    // The 25 bytes are stamped 25 characters after the request ended; taking their own duration
    // off gives a turnaround of 0.0.
    QTest::newRow("an answer right on the request, read in one go")
        << Script{at(0, kRead), late(0, kReadAnswer)} << QStringList{kReadLine + " after 0.0 ch: intact"};
    QTest::newRow("two answers to one request") << Script{at(0, kRead), at(4, kReadAnswer), at(1, kReadAnswer)}
                                                << QStringList{kReadLine + " after 4.0 ch: intact [two-answers x2]"};
    QTest::newRow("noise on the idle line after an answer")
        << Script{at(0, kRead), at(4, kReadAnswer), at(6, bytesFromHex("A7 3C"))}
        << QStringList{kReadLine + " after 4.0 ch: intact", "- > A7 3C (2) [bad-crc]"};
    // The turnaround runs to the real answer, over the noise: 4 + 5 + 4 = 13 characters. The noise
    // is listed on its own afterwards.
    QTest::newRow("noise before the answer is not the answer")
        << Script{at(0, kRead), at(4, bytesFromHex("A7 3C 11 90 22")), at(4, kReadAnswer)}
        << QStringList{kReadLine + " after 13.0 ch: intact", "- > A7 3C 11 (5) [bad-crc]"};
    QTest::newRow("an exception") << Script{at(0, withCrc("01 03 01 00 00 01")), at(4, kException)}
                                  << QStringList{"01 03 01 00 00 01 85 F6 > 01 83 02 (5) after 4.0 ch: exception 2"};
    // The third byte has announced 25 bytes by the time of the stall, so five silent characters do
    // not end the frame at ten.
    QTest::newRow("a listener woken five characters late keeps the answer whole")
        << Script{at(0, kRead), at(4, kReadAnswer.left(10)), at(5, kReadAnswer.mid(10))}
        << QStringList{kReadLine + " after 4.0 ch: intact"};
    // Harder than the row before: after two bytes the byte count is not known yet, and the
    // turnaround must still be taken to the first byte.
    QTest::newRow("a listener woken late after the first two bytes of an answer")
        << Script{at(0, kRead), at(4, kReadAnswer.left(2)), at(12, kReadAnswer.mid(2))}
        << QStringList{kReadLine + " after 4.0 ch: intact"};
    // The turnaround counts from the late last byte of the request, hence 3.0 and not a figure
    // that includes the stall.
    QTest::newRow("a request stalled before its last byte, its answer close behind")
        << Script{at(0, kRead.left(7)), at(6, kRead.mid(7)), at(3, kReadAnswer)}
        << QStringList{kReadLine + " after 3.0 ch: intact"};
    QTest::newRow("an answer stalled within, the next request close behind")
        << Script{at(0, kRead), at(4, kReadAnswer.left(20)), at(30, kReadAnswer.mid(20)), at(3, kRead),
                  at(4, kReadAnswer)}
        << QStringList{kReadLine + " after 4.0 ch: intact", kReadLine + " after 4.0 ch: intact"};
    // The second noise byte has its high bit set, like the function byte of an exception, which is
    // five bytes long. Filling up the missing two from what follows would eat the head of the next
    // request.
    QTest::newRow("noise that announces more bytes, then the next request after a silence")
        << Script{at(0, kRead), at(4, kReadAnswer), at(4, bytesFromHex("89 E2 21")), at(3.5, kRead), at(4, kReadAnswer)}
        << QStringList{kReadLine + " after 4.0 ch: intact", "- > 89 E2 21 (3) [bad-crc]",
                       kReadLine + " after 4.0 ch: intact"};
    // The final answer comes from station 1 while the open request is for station 2, so it is
    // listed without a request and station 2 stays unanswered.
    QTest::newRow("an answer cut short, the next request after a silence")
        << Script{at(0, kRead), at(4, kReadAnswer.left(12)), at(3.5, kStation2Read), at(4, kReadAnswer)}
        << QStringList{"01 03 00 00 00 0A C5 CD > 01 03 14 (12) after 4.0 ch: bad CRC [bad-crc]",
                       "02 03 00 00 00 0A C5 FE > - [no-answer]", "- > 01 03 14 (25) [no-request]"};
    // The pieces are 2, 8 and 15 bytes long, and both stalls are far beyond 3.5 characters. The
    // next request follows at exactly 3.5 and must not be drawn in.
    QTest::newRow("an answer stalled twice, the next request close behind")
        << Script{at(0, kRead),
                  at(4, kReadAnswer.left(2)),
                  at(12, kReadAnswer.mid(2, 8)),
                  at(12, kReadAnswer.mid(10)),
                  at(3.5, kRead),
                  at(4, kReadAnswer)}
        << QStringList{kReadLine + " after 4.0 ch: intact", kReadLine + " after 4.0 ch: intact"};
    // The four broken bytes announce 25, but what follows is a complete frame by itself. The
    // turnaround to it is 4 + 4 + 30 = 38 characters.
    QTest::newRow("a broken frame is not joined to a frame of its own")
        << Script{at(0, kRead), at(4, bytesFromHex("01 03 14 00")), at(30, kReadAnswer)}
        << QStringList{kReadLine + " after 38.0 ch: intact", "- > 01 03 14 (4) [bad-crc]"};
    // Fifteen bytes are missing and 40 characters pass, so the fragment is closed as a bad answer
    // and the next poll is paired normally.
    QTest::newRow("a cut answer ends once its missing bytes' time has passed")
        << Script{at(0, kRead), at(4, kReadAnswer.left(10)), at(40, kRead), at(4, kReadAnswer)}
        << QStringList{"01 03 00 00 00 0A C5 CD > 01 03 14 (10) after 4.0 ch: bad CRC [bad-crc]",
                       kReadLine + " after 4.0 ch: intact"};
    // Other functions than the board's, as other masters use them (mbpoll -u asks for the server id): each
    // framed by its own length rule, back to back, and paired.
    const QByteArray serverId = withCrc("01 11");
    const QByteArray serverIdAnswer = withCrc("01 11 05 01 FF 48 54 34");
    // With no gap at all between the first three frames, silence gives no help and the length
    // rules alone separate them.
    QTest::newRow("report server id, a request without data")
        << Script{at(0, serverId), at(0, serverIdAnswer), at(0, kRead), at(4, kReadAnswer)}
        << QStringList{hexOf(serverId) + " > 01 11 05 (10) after 0.0 ch: intact", kReadLine + " after 4.0 ch: intact"};
    // The request is 13 bytes before its CRC, 15 with it: eleven fixed bytes, then the two bytes
    // to write that the eleventh announces.
    const QByteArray readWrite = withCrc("01 17 00 00 00 01 00 10 00 01 02 12 34");
    const QByteArray readWriteAnswer = withCrc("01 17 02 00 07");
    QTest::newRow("read/write registers and read exception status, back to back")
        << Script{at(0, readWrite), at(0, readWriteAnswer), at(0, withCrc("02 07")), at(0, withCrc("02 07 6D"))}
        << QStringList{hexOf(readWrite) + " > 01 17 02 (7) after 0.0 ch: intact",
                       hexOf(withCrc("02 07")) + " > 02 07 6D (5) after 0.0 ch: intact"};
    // Station, function and CRC all fit, but the byte count is 2 where a read of ten registers
    // calls for 20.
    QTest::newRow("an answer to another request is no answer to this one")
        << Script{at(0, kRead), at(4, withCrc("01 03 02 09 29"))}
        << QStringList{"01 03 00 00 00 0A C5 CD > - [no-answer]", "- > 01 03 02 (7) [no-request]"};
}

void BusListenerTest::scripted_line()
{
    QFETCH(Script, script);
    QFETCH(QStringList, expected);
    QCOMPARE(play(script), expected);
}

// The lists hold the total frame lengths possible for a given head, CRC included. Where both forms
// are possible the request's length comes before the answer's; an empty list means the head
// announces nothing.
void BusListenerTest::announced_lengths_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QList<int>>("lengths");
    QTest::newRow("station only") << bytesFromHex("01") << QList<int>{};
    QTest::newRow("a read, count unknown") << bytesFromHex("01 03") << QList<int>{8};
    // The third byte may be the high byte of a start register, giving 8, or a byte count of 20,
    // giving 3 + 20 + 2 = 25. Both stay possible.
    QTest::newRow("a read or its answer of 20 bytes") << bytesFromHex("01 03 14") << QList<int>{8, 25};
    QTest::newRow("a write") << bytesFromHex("01 06 0A") << QList<int>{8};
    QTest::newRow("the information's answer") << bytesFromHex("01 26 0B") << QList<int>{8, 16};
    QTest::newRow("an exception") << bytesFromHex("01 83") << QList<int>{5};
    // As a request it is 7 + 4 + 2 = 13 bytes long; as an answer to such a write it is 8.
    QTest::newRow("a write of two registers") << bytesFromHex("01 10 00 00 00 02 04") << QList<int>{8, 13};
    QTest::newRow("an unknown function") << bytesFromHex("01 41 00") << QList<int>{};
    // The third byte is really the first CRC byte, 0xC0. Read as an answer's byte count it
    // announces 3 + 192 + 2 = 197 bytes, so that length is listed as well.
    QTest::newRow("report server id, asked without data") << withCrc("01 11") << QList<int>{4, 5 + 0xC0};
    QTest::newRow("report server id, its answer of 5 bytes") << bytesFromHex("01 11 05") << QList<int>{4, 10};
    QTest::newRow("read exception status") << bytesFromHex("01 07") << QList<int>{4, 5};
    QTest::newRow("comm event counter") << bytesFromHex("01 0B") << QList<int>{4, 8};
    QTest::newRow("mask write") << bytesFromHex("01 16 00") << QList<int>{10};
    // The 5 comes from reading the third byte, 00, as an answer's byte count: 3 + 0 + 2.
    QTest::newRow("read/write registers, a request of 4 bytes to write")
        << bytesFromHex("01 17 00 00 00 02 00 10 00 02 04") << QList<int>{13 + 4, 5};
    QTest::newRow("read/write registers, its answer of 4 bytes") << bytesFromHex("01 17 04") << QList<int>{9};
    // This answer has a two-byte count: 2 + 2 + 6 + 2 = 12.
    QTest::newRow("FIFO queue, its answer of 6 bytes") << bytesFromHex("01 18 00 06") << QList<int>{6, 12};
    QTest::newRow("file record, 7 bytes") << bytesFromHex("01 14 07") << QList<int>{12};
    QTest::newRow("encapsulated interface: by silence") << bytesFromHex("01 2B 0E") << QList<int>{};
}

void BusListenerTest::announced_lengths()
{
    QFETCH(QByteArray, head);
    QFETCH(QList<int>, lengths);
    QList<int> got;
    for (std::size_t length : modbus::announcedLengths(byteSpan(head)))
        got << static_cast<int>(length);
    QCOMPARE(got, lengths);
}

// A listener woken late gets the request and, a moment later, the whole answer: its clock says the answer's
// bytes came faster than the wire can carry them. The answer still began no earlier than the request ended.
void BusListenerTest::late_reads_never_give_a_negative_turnaround()
{
    modbus::FrameSplitter splitter(kBaud);
    modbus::ExchangePairer pairer(0.5);
    splitter.feed(byteSpan(kRead), 10.0);
    // One millisecond after the request, though 25 characters need about 26 ms. Counting back from
    // this stamp alone would put the answer's start near 9.975, before the request's end at 10.0.
    splitter.feed(byteSpan(kReadAnswer), 10.001);
    // idle() is not called at all here, so both frames must be complete by their announced
    // lengths.
    for (const auto &frame : splitter.take())
        pairer.frame(frame);
    pairer.flush();
    const auto exchanges = pairer.take();
    // Guards the indexing below, as the next line guards the dereference: a failed check leaves
    // the function.
    QCOMPARE(exchanges.size(), std::size_t{1});
    QVERIFY(exchanges[0].turnaround().has_value());
    QCOMPARE_GE(*exchanges[0].turnaround(), 0.0);
}

QTEST_APPLESS_MAIN(BusListenerTest)
#include "tst_bus_listener.moc"
