// The board session on the recording serial fake: the exact property steps of every request, what is pending
// afterwards, the write, and the take of one receive event judged against the request that was sent.
#include "session/board_session.h"
#include "support/fake_comm_port.h"
#include "support/frames.h"
#include "support/verdict_name.h"

#include <QtTest>

namespace {

// The steps are compared as an ordered list, so moving one assignment inside prepare fails the
// test even when the port ends up in the same state. The zero threshold comes here, and the
// request's own threshold must be logged last, after these four.
const QStringList kPrepareSteps{"InBufferCount=0", "InputLen=0", "InputMode=1", "RThreshold=0"};

// The port is declared before the board because the board is built on it, and members are
// destroyed in reverse order, so the port outlives the board. Clearing the log drops whatever
// opening recorded, so a test starts with an empty one.
struct OpenPort {
    FakeCommPort port;
    session::BoardSession board{port};
    OpenPort()
    {
        port.setPortOpen(true);
        port.clearLog();
    }
};

} // namespace

Q_DECLARE_METATYPE(modbus::Request)

class BoardSessionTest : public QObject {
    Q_OBJECT

private slots:
    void prepare_arms_the_whole_answer_data();
    void prepare_arms_the_whole_answer();
    void write_sends_the_pending_frame_only_on_an_open_port();
    void take_judges_one_event_against_the_pending_request_data();
    void take_judges_one_event_against_the_pending_request();
    void take_can_leave_later_bytes_in_the_buffer();
    void an_answer_to_the_request_before_is_not_taken_for_the_next();
    void nothing_pending_takes_nothing_as_an_answer();
};

void BoardSessionTest::prepare_arms_the_whole_answer_data()
{
    QTest::addColumn<modbus::Request>("request");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("threshold");

    // For these function 03 reads the threshold is the whole answer: address, function and byte
    // count, two bytes per register, and two of CRC. Ten registers give 3 + 20 + 2 = 25, and one
    // register gives 7.
    QTest::newRow("read of ten") << modbus::readRequest(1, 3, 0, 10) << "01 03 00 00 00 0A C5 CD" << 25;
    QTest::newRow("read of one") << modbus::readRequest(2, 3, 0, 1) << "02 03 00 00 00 01 84 39" << 7;
    // A register write is answered by its own eight bytes sent back, so the threshold equals the
    // length of the request frame.
    QTest::newRow("parameter write") << modbus::parameterWriteRequest(1, 0, 150) << "01 06 0A 00 00 96 0A 7C" << 8;
    QTest::newRow("address read") << modbus::addressReadRequest() << "FA 03 00 00 00 01 91 81" << 7;
    QTest::newRow("address change") << modbus::addressChangeRequest(1, 5) << "01 06 0B 00 00 05 4B ED" << 8;
    QTest::newRow("device information") << modbus::deviceInfoRequest(2) << "02 26 00 00 00 05 C8 3D" << 16;
}

void BoardSessionTest::prepare_arms_the_whole_answer()
{
    QFETCH(modbus::Request, request);
    QFETCH(QString, frame);
    QFETCH(int, threshold);

    // An open and a closed port must give the same steps and the same pending request. Each pass
    // builds its own port and session, so nothing pending carries over from the pass before.
    for (const bool open : {true, false}) {
        FakeCommPort port;
        port.setPortOpen(open);
        port.clearLog();
        session::BoardSession board(port);

        const auto &pending = board.prepare(request);

        QCOMPARE(port.log, kPrepareSteps + QStringList{QStringLiteral("RThreshold=%1").arg(threshold)});
        QVERIFY(port.written.isEmpty());
        QCOMPARE(hexOf(toByteArray(pending.frame)), frame);
        QCOMPARE(int(pending.threshold), threshold);
        QVERIFY(board.pending().has_value());
    }
}

void BoardSessionTest::write_sends_the_pending_frame_only_on_an_open_port()
{
    OpenPort open;
    // With nothing prepared, write returns false and logs no step on the port, although the port
    // is open.
    QVERIFY(!open.board.write());
    QVERIFY(open.port.log.isEmpty());

    open.board.prepare(modbus::readRequest(1, 3, 0, 10));
    open.port.clearLog();
    QVERIFY(open.board.write());
    QCOMPARE(open.port.log, QStringList{"Output=01 03 00 00 00 0A C5 CD"});
    QCOMPARE(open.port.written, QList<QByteArray>{bytesFromHex("01 03 00 00 00 0A C5 CD")});

    // The same pending frame went out just before, so what changes here is the port refusing the
    // write, and write has to pass that on as false.
    open.port.failWrites = true;
    QVERIFY(!open.board.write());

    FakeCommPort closed;
    session::BoardSession board(closed);
    board.prepare(modbus::addressReadRequest());
    closed.clearLog();
    // Being prepared is not enough: on a closed port write returns false before any Output step
    // reaches the log.
    QVERIFY(!board.write());
    QVERIFY(closed.log.isEmpty());
}

void BoardSessionTest::take_judges_one_event_against_the_pending_request_data()
{
    QTest::addColumn<modbus::Request>("request");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("verdict");

    const auto read = modbus::readRequest(1, 3, 0, 10);
    const QByteArray ten = bytesFromHex("01 03 14 09 29 16 26 00 00 FF 69 00 00 23 28 00 00 23 28 00 00 25 80 25 15");
    QTest::newRow("read: its answer") << read << ten << "intact";
    // Station and function both match the pending read. What differs is the byte count, 2 where
    // ten registers need 20, so the verdict cannot rest on the first two bytes alone.
    QTest::newRow("read: the late address read's answer") << read << withCrc("01 03 02 00 01") << "other request";
    // The exception frame is the first five bytes, with function 83 being 03 with its high bit
    // set. The two zeros after it must not turn the verdict into a CRC error.
    QTest::newRow("read: exception and two zeros") << read << bytesFromHex("01 83 02 C0 F1 00 00") << "exception 2";
    QTest::newRow("read: cut") << read << ten.left(20) << "incomplete";
    const auto address = modbus::addressReadRequest();
    // The request goes to FA, yet an answer from station 6 is intact: for the address read the
    // answering station need not equal the one addressed.
    QTest::newRow("address read: station 6") << address << withCrc("06 03 02 00 06") << "intact";
    QTest::newRow("address read: noise before")
        << address << bytesFromHex("06") + withCrc("06 03 02 00 06") << "bad CRC";
    // The request's own bytes coming back are an echo here, while for the register write in the
    // next row identical bytes are the proper answer. The verdict therefore depends on the kind of
    // request.
    QTest::newRow("address read: the adapter's echo") << address << bytesFromHex("FA 03 00 00 00 01 91 81") << "echo";
    QTest::newRow("write: its echo") << modbus::parameterWriteRequest(1, 0, 150)
                                     << bytesFromHex("01 06 0A 00 00 96 0A 7C") << "intact";
}

void BoardSessionTest::take_judges_one_event_against_the_pending_request()
{
    QFETCH(modbus::Request, request);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, verdict);
    OpenPort open;
    open.board.prepare(request);
    open.board.write();
    int events = 0;
    QObject::connect(&open.port, &CommPort::OnComm, [&] { ++events; });
    // Cleared after the write, so the log compared below holds only what take does: read Input,
    // then empty the buffer.
    open.port.clearLog();

    open.port.receive(bytes);
    const session::Take taken = open.board.take();

    QCOMPARE(hexOf(taken.bytes), hexOf(bytes));
    QCOMPARE(verdictName(taken.verdict), verdict);
    QCOMPARE(taken.answered(), verdict == u"intact");
    QCOMPARE(open.port.log, (QStringList{"Input", "InBufferCount=0"}));
    QCOMPARE(open.port.buffered(), QByteArray());
    // The whole answer is what the component waits for: anything shorter raised no event.
    QCOMPARE(events, bytes.size() >= request.replyThreshold ? 1 : 0);
}

void BoardSessionTest::take_can_leave_later_bytes_in_the_buffer()
{
    OpenPort open;
    open.board.prepare(modbus::readRequest(1, 3, 0, 1));
    const QByteArray answer = withCrc("01 03 02 09 29");
    open.port.receive(answer.left(3));
    open.port.clearLog();

    // KeepBuffer leaves out the InBufferCount=0 step, so bytes that arrive between two takes are
    // not thrown away. Three bytes are enough to know the full length: 3 + a byte count of 2 + 2
    // of CRC = 7.
    const auto first = open.board.take(session::BoardSession::AfterTake::KeepBuffer);
    QCOMPARE(open.port.log, QStringList{"Input"});
    QCOMPARE(verdictName(first.verdict), QStringLiteral("incomplete"));
    QCOMPARE(first.verdict.frameLength, std::size_t{7});

    open.port.receive(answer.mid(3));
    const auto rest = open.board.take(session::BoardSession::AfterTake::KeepBuffer);
    // The second take returns only the four new bytes. Joining the pieces is the caller's part,
    // and judge then gives the verdict on the whole against the request still pending.
    const QByteArray whole = first.bytes + rest.bytes;
    QCOMPARE(hexOf(whole), hexOf(answer));
    QCOMPARE(verdictName(open.board.judge(byteSpan(whole))), QStringLiteral("intact"));
}

void BoardSessionTest::an_answer_to_the_request_before_is_not_taken_for_the_next()
{
    OpenPort open;
    open.board.prepare(modbus::addressReadRequest());
    open.board.write();
    // The board's answer to the address read comes late, after the read has gone out.
    open.board.prepare(modbus::readRequest(1, 3, 0, 10));
    open.board.write();
    open.port.receive(withCrc("01 03 02 00 01"));
    // The late answer's 7 bytes and these 18 zeros make exactly the 25 the new request waits for,
    // so a full count alone must not pass as an answer. The late bytes arrive after the second
    // prepare, whose emptying of the buffer cannot remove them.
    open.port.receive(QByteArray(18, '\0'));

    const auto taken = open.board.take();
    QCOMPARE(taken.bytes.size(), 25);
    QVERIFY(!taken.answered());
    QCOMPARE(verdictName(taken.verdict), QStringLiteral("other request"));
}

void BoardSessionTest::nothing_pending_takes_nothing_as_an_answer()
{
    OpenPort open;
    open.port.receive(withCrc("01 03 02 09 29"));
    const auto taken = open.board.take();
    QCOMPARE(hexOf(taken.bytes), QStringLiteral("01 03 02 09 29 7F CA"));
    // The frame is well formed, but with no request to judge it against it stays unanswered. Its
    // bytes are still handed back, and taking them leaves nothing pending.
    QVERIFY(!taken.answered());
    QCOMPARE(verdictName(taken.verdict), QStringLiteral("incomplete"));
    QVERIFY(!open.board.pending().has_value());
}

QTEST_GUILESS_MAIN(BoardSessionTest)
#include "tst_board_session.moc"
