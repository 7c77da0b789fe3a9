// The command line's transport on a real pseudo-terminal, with a scripted board on the far end: how an
// answer is ended, which answers are refused and by what name, and that stale input is not taken.
#include "ctl/failure_text.h"
#include "modbus/crc16.h"
#include "modbus/request_frame.h"
#include "support/frames.h"
#include "support/pty_pair.h"

#include <QtTest>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the body into a QByteArray, lets the shared helper append the two CRC bytes and copies
// the framed result back, so the cases below can write frames as plain byte lists.
Bytes withCrc(const Bytes &body)
{
    // The leading :: is needed: from inside this namespace the unqualified name finds this
    // overload first and hides the global one.
    const QByteArray framed = ::withCrc(toByteArray(body));
    // QByteArray holds char, which may be signed; the conversion to uint8_t wraps modulo 256, so a
    // byte such as 0x83 comes out unchanged.
    return Bytes(framed.begin(), framed.end());
}

// Builds an intact answer to a register read: station, function 3, byte count, the registers with
// the high byte first, then the CRC. Ten registers give 3 + 20 + 2 = 25 bytes. The byte count is a
// single byte, so it holds for at most 127 registers.
Bytes readAnswer(std::uint8_t station, const std::vector<std::uint16_t> &registers)
{
    // The cast is required, since a braced list refuses a narrowing conversion; ten registers give
    // 20 here.
    Bytes body{station, 3, static_cast<std::uint8_t>(2 * registers.size())};
    for (const auto value : registers) {
        // High byte first: 2345 is 0x0929 and goes out as 09 29.
        body.push_back(static_cast<std::uint8_t>(value >> 8));
        body.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    return withCrc(body);
}

// One step of the scripted board: wait, then write these bytes.
struct Step {
    // Counted from the end of the step before, or from the arrival of the request for the first
    // step.
    int delayMs;
    Bytes bytes;
};

// Waits for one eight-byte request on the master side, then plays the steps.
class ScriptedBoard {
public:
    // Starts the far end on its own thread, because the test thread is blocked inside exchange()
    // while the board has to read and write. The steps are moved into the thread, so the caller's
    // list need not outlive the call. The descriptor is borrowed and must stay open until the
    // thread is joined.
    ScriptedBoard(int masterFd, std::vector<Step> steps) : m_fd(masterFd)
    {
        // Started in the body and not in the initialiser list: the thread writes m_request, which
        // is declared after m_thread and would not be constructed yet.
        m_thread = std::thread([this, steps = std::move(steps)] {
            Bytes request;
            // Bounds the wait, so that a transport which sends nothing ends in a failed comparison
            // and not in a join that hangs.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (request.size() < 8 && std::chrono::steady_clock::now() < give_up) {
                pollfd fd{m_fd, POLLIN, 0};
                // Zero means 100 ms passed without input and a negative value is an error; both go
                // back to the loop condition, where the deadline is checked.
                if (::poll(&fd, 1, 100) <= 0)
                    continue;
                // Larger than a request on purpose of the check in answers(): surplus bytes read
                // together with the eight are kept and make the frame comparison fail.
                std::uint8_t buffer[64];
                const auto n = ::read(m_fd, buffer, sizeof buffer);
                if (n > 0)
                    request.insert(request.end(), buffer, buffer + n);
            }
            // Stored before the steps are played and read by request() after a join, which orders
            // the two accesses without a lock.
            m_request = request;
            for (const Step &step : steps) {
                std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
                if (!step.bytes.empty() && ::write(m_fd, step.bytes.data(), step.bytes.size()) < 0)
                    return;
            }
        });
    }
    // Destroying a std::thread that is still joinable ends the program, so the destructor waits
    // for the script to finish, whichever way the test function returns.
    ~ScriptedBoard() { m_thread.join(); }
    // Joins first, so it returns after the whole script has been played, and the bytes it hands
    // out are final.
    Bytes request()
    {
        m_thread.join();
        // Puts a joinable thread back in place. Without it the join in the destructor, or in a
        // second call, would throw on a thread already joined.
        m_thread = std::thread([] {});
        return m_request;
    }

private:
    int m_fd;
    std::thread m_thread;
    Bytes m_request;
};

// Waits for one request, then hands back as an echoing RS-485 adapter does the request's own bytes (when
// `echo`) and then the board's answer (when not empty), one byte at a time at 9600 baud.
class PacedAdapter {
public:
    // The thread captures the descriptor, the flag and the answer by value and touches no member
    // of this object. With neither echo nor answer it reads the request and writes nothing.
    PacedAdapter(int masterFd, bool echo, Bytes answer)
    {
        m_thread = std::thread([masterFd, echo, answer = std::move(answer)] {
            Bytes request;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (request.size() < 8 && std::chrono::steady_clock::now() < giveUp) {
                pollfd fd{masterFd, POLLIN, 0};
                if (::poll(&fd, 1, 100) <= 0)
                    continue;
                std::uint8_t buffer[64];
                const auto n = ::read(masterFd, buffer, sizeof buffer);
                if (n > 0)
                    request.insert(request.end(), buffer, buffer + n);
            }
            Bytes line = echo ? request : Bytes{};
            line.insert(line.end(), answer.begin(), answer.end());
            // Ten bits a character at 9600 baud take 10 / 9600 s, about 1042 microseconds.
            const auto byteTime = std::chrono::microseconds(1042);
            auto due = std::chrono::steady_clock::now();
            for (const std::uint8_t byte : line) {
                // Each due time is derived from the one before and not from the moment of waking,
                // so late wake-ups do not add up: 33 bytes end about 34.4 ms after the start.
                due += byteTime;
                std::this_thread::sleep_until(due);
                if (::write(masterFd, &byte, 1) != 1)
                    return;
            }
        });
    }
    // Waits until the last byte is written, which is what lets a test end the adapter's life by
    // closing a scope.
    ~PacedAdapter() { m_thread.join(); }
    PacedAdapter(const PacedAdapter &) = delete;
    PacedAdapter &operator=(const PacedAdapter &) = delete;

private:
    std::thread m_thread;
};

// The transport opens the slave end by its path, while the test keeps the master end for the
// scripted peer. Settings not named here keep their defaults.
ctl::LineSettings settingsFor(const PtyPair &line, int timeoutMs)
{
    ctl::LineSettings settings;
    settings.port = line.slavePath();
    settings.timeoutMs = timeoutMs;
    return settings;
}

} // namespace

// Each case opens a transport on the slave end, starts a peer thread on the master end, and then
// calls exchange(), which blocks until there is a result. The order matters: the peer borrows the
// pair's descriptor, so it is declared after the pair and is joined before the pair goes away.
// Slots ending in _data supply the rows for the slot of the same name.
class TestTransport : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void staleInputIsDiscarded();
    void retryAfterSilence();
    void defaultTimeoutFollowsTheBaud();
    void adapterEchoOnAPacedLine_data();
    void adapterEchoOnAPacedLine();
};

// Most faulty answers are derived from one good answer by a single change. Where the CRC is
// recomputed after the change, the frame is intact and the changed field alone has to cause the
// refusal.
void TestTransport::answers_data()
{
    QTest::addColumn<int>("request"); // 0 read of ten, 1 parameter write, 2 address read, 3 address change
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("exceptionCode");

    const std::vector<std::uint16_t> ten{2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600};
    const Bytes good = readAnswer(1, ten);
    // The failure travels as an int to match its column, and the exception code defaults to 0 for
    // rows that expect no exception.
    auto row = [](const char *name, int request, std::vector<Step> steps, ctl::Failure failure, int code = 0) {
        QTest::newRow(name) << request << steps << static_cast<int>(failure) << code;
    };
    row("intact read", 0, {{0, good}}, ctl::Failure::None);
    // Five bytes where the request calls for 25. The function byte 0x83 is 3 with the high bit
    // set, and the byte after it is the exception code.
    row("exception ends at five bytes", 0, {{0, withCrc({1, 0x83, 2})}}, ctl::Failure::Exception, 2);
    row("exception illegal function", 0, {{0, withCrc({1, 0x83, 1})}}, ctl::Failure::Exception, 1);
    row("another station", 0, {{0, readAnswer(2, ten)}}, ctl::Failure::WrongStation);
    Bytes otherFunction = good;
    otherFunction[1] = 4;
    // The old CRC is cut off and a new one computed; otherwise the row would be refused for its
    // CRC and would not reach the function check.
    row("another function", 0, {{0, withCrc(Bytes(otherFunction.begin(), otherFunction.end() - 2))}},
        ctl::Failure::WrongFunction);
    Bytes flipped = good;
    // Byte 5 is the high byte of the second register: 5670 is 0x1626, so 0x16 becomes 0x06 while
    // the CRC stays that of the unchanged frame.
    flipped[5] ^= 0x10;
    row("one bit flipped", 0, {{0, flipped}}, ctl::Failure::BadCrc);
    row("noise before the answer", 0, {{0, Bytes{0x55, 0xAA}}, {0, good}}, ctl::Failure::BadCrc);
    // Byte count says nine registers, the answer is as long as ten: intact but not the answer.
    Bytes wrongCount = good;
    wrongCount[2] = 18;
    row("byte count of another read", 0, {{0, withCrc(Bytes(wrongCount.begin(), wrongCount.end() - 2))}},
        ctl::Failure::Mismatch);
    // The missing 15 bytes do come, after 300 ms and well inside the timeout of 1000 ms, yet the
    // answer is expected to have been ended by the silence.
    row("silence in the middle", 0,
        {{0, Bytes(good.begin(), good.begin() + 10)}, {300, Bytes(good.begin() + 10, good.end())}},
        ctl::Failure::ShortAnswer);
    row("no answer", 0, {}, ctl::Failure::Timeout);
    row("parameter echo", 1, {{0, withCrc({1, 6, 0x0A, 0x04, 0x23, 0x28})}}, ctl::Failure::None);
    // 0x2328 is the 9000 that was requested, 0x2329 is 9001: right register, wrong value.
    row("echo of another value", 1, {{0, withCrc({1, 6, 0x0A, 0x04, 0x23, 0x29})}}, ctl::Failure::Mismatch);
    row("echo of another register", 1, {{0, withCrc({1, 6, 0x0A, 0x06, 0x23, 0x28})}}, ctl::Failure::Mismatch);
    // The address read goes out to 0xFA and is answered under the board's own number, so a
    // differing station is accepted for this request.
    row("address read from the board's own station", 2, {{0, readAnswer(7, {7})}}, ctl::Failure::None);
    row("address read's own echo", 2, {{0, withCrc({0xFA, 3, 0, 0, 0, 1})}}, ctl::Failure::AdapterEcho);
    // The request carries register 0B 00 and this answer 0B 05, so an address change is not held
    // to a byte-for-byte echo as a parameter write is.
    row("address change answer", 3, {{0, withCrc({1, 6, 0x0B, 5, 0, 5})}}, ctl::Failure::None);
    row("address change exception", 3, {{0, withCrc({1, 0x86, 3})}}, ctl::Failure::Exception, 3);
}

void TestTransport::answers()
{
    QFETCH(int, request);
    QFETCH(std::vector<Step>, steps);
    QFETCH(int, failure);
    QFETCH(int, exceptionCode);

    PtyPair line;
    QVERIFY(line.isOpen());
    ctl::Line transport(settingsFor(line, 1000));
    std::string reason;
    QVERIFY2(transport.open(reason), reason.c_str());
    // The position in this array is the number in the "request" column; reordering it would
    // silently pair rows with other requests.
    const modbus::Request requests[] = {
        modbus::readRequest(1, 3, 0, 10),
        modbus::parameterWriteRequest(1, 2, 9000),
        modbus::addressReadRequest(),
        modbus::addressChangeRequest(1, 5),
    };
    // Started once the port is open and before the request goes out, so the board is there to read
    // it.
    ScriptedBoard board(line.masterFd(), steps);
    const ctl::Exchange result = transport.exchange(requests[request]);
    const auto frame = modbus::buildFrame(requests[request].payload);
    // Joins the board and then checks that exactly one frame, byte for byte, had gone out.
    QCOMPARE(board.request(), Bytes(frame.begin(), frame.end()));
    // Compared by name, so a failing row prints the two failures as words and not as numbers.
    QCOMPARE(QString::fromStdString(ctl::failureName(result.failure)),
             QString::fromStdString(ctl::failureName(static_cast<ctl::Failure>(failure))));
    QCOMPARE(int(result.exceptionCode), exceptionCode);
    // Holds for the refused rows too: with the default settings a failure is reported after one
    // attempt.
    QCOMPARE(result.attempts, 1);
    if (result.ok())
        QVERIFY(modbus::hasValidCrc(result.answer));
}

void TestTransport::staleInputIsDiscarded()
{
    PtyPair line;
    ctl::Line transport(settingsFor(line, 1000));
    std::string reason;
    QVERIFY(transport.open(reason));
    // An answer nobody asked for, already waiting when the request goes out.
    const Bytes stale = readAnswer(1, {1111});
    QVERIFY(line.write(QByteArray(reinterpret_cast<const char *>(stale.data()), qsizetype(stale.size()))));
    // Without this wait the stale bytes might still be on their way when exchange() starts, and
    // the case would not test input that was already there.
    QVERIFY(line.awaitPendingToTool(int(stale.size())));
    ScriptedBoard board(line.masterFd(), {{0, readAnswer(1, {2222})}});
    const ctl::Exchange result = transport.exchange(modbus::readRequest(1, 3, 0, 1));
    QVERIFY(result.ok());
    QCOMPARE(result.answer, readAnswer(1, {2222}));
}

void TestTransport::retryAfterSilence()
{
    PtyPair line;
    ctl::LineSettings settings = settingsFor(line, 300);
    // Two retries allow three attempts; the board below answers the second, so one must be left
    // over.
    settings.retries = 2;
    ctl::Line transport(settings);
    std::string reason;
    QVERIFY(transport.open(reason));
    // The first request goes unanswered; the board answers every later one with as many registers as asked.
    std::thread board([fd = line.masterFd()] {
        int requests = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Bytes received;
        bool ownAnswered = false;
        while (!ownAnswered && std::chrono::steady_clock::now() < give_up) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            std::uint8_t buffer[64];
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            received.insert(received.end(), buffer, buffer + n);
            // A read may return part of a request or more than one, so the bytes are collected and
            // taken off in frames of eight.
            while (received.size() >= 8) {
                const Bytes request(received.begin(), received.begin() + 8);
                received.erase(received.begin(), received.begin() + 8);
                // Counts the first request and drops it, which forces the transport to time out
                // and send again.
                if (++requests == 1)
                    continue;
                // Byte 5 is the low byte of the register count. The parentheses make that many
                // copies of 4242; a count of 1 gives one register, 10 92 on the line.
                const Bytes answer = readAnswer(1, std::vector<std::uint16_t>(request[5], 4242));
                if (::write(fd, answer.data(), answer.size()) < 0)
                    return;
                // The test's own request asks for one register, so the thread goes on serving
                // until such a request has been answered.
                ownAnswered = request[5] == 1;
            }
        }
    });
    const ctl::Exchange result = transport.exchange(modbus::readRequest(1, 3, 0, 1));
    // Joined before the comparisons, because a failed QCOMPARE returns at once and would destroy a
    // thread that is still joinable.
    board.join();
    QCOMPARE(ctl::failureName(result.failure), std::string("ok"));
    QCOMPARE(result.attempts, 2);
    QCOMPARE(result.answer, readAnswer(1, {4242}));
}

void TestTransport::defaultTimeoutFollowsTheBaud()
{
    ctl::LineSettings settings;
    settings.baud = 9600;
    const ctl::Line at9600(settings);
    // The change must not reach the line built above, or the difference checked below would be
    // zero.
    settings.baud = 2400;
    const ctl::Line at2400(settings);
    // Eight bytes out and 25 back make the 33 characters. The times round up to 35 and 138 ms, and
    // the common margin cancels out of the difference, leaving 103.
    const auto read = modbus::readRequest(1, 3, 0, 10).payload;
    // 33 characters of 10 bits: 34.4 ms at 9600, 137.5 ms at 2400, each with the same margin.
    QCOMPARE(at2400.timeoutFor(read) - at9600.timeoutFor(read), 138 - 35);
    // An explicit timeout replaces the computed one entirely, whatever the baud and the length of
    // the request.
    settings.timeoutMs = 77;
    QCOMPARE(ctl::Line(settings).timeoutFor(read), 77);
}

// Crosses the transport's echo setting with what the adapter really does. The last two columns
// hold the expected failure name and a piece of text that the description must contain.
void TestTransport::adapterEchoOnAPacedLine_data()
{
    QTest::addColumn<bool>("echoOption");
    QTest::addColumn<bool>("adapterEchoes");
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("boardAnswers");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("named");
    QTest::newRow("--echo, read") << true << true << false << true << "ok"
                                  << "";
    QTest::newRow("--echo, write") << true << true << true << true << "ok"
                                   << "";
    // The echo alone is no sign that the board took the write.
    QTest::newRow("--echo, write the board does not answer") << true << true << true << false << "timeout"
                                                             << "after the adapter's echo of the request";
    QTest::newRow("without --echo on an echoing adapter") << false << true << false << true << "echo"
                                                          << "the adapter echoes each request: use --echo";
    QTest::newRow("--echo on an adapter that does not echo") << true << false << false << true << "echo"
                                                             << "the adapter does not echo; leave --echo out";
}

void TestTransport::adapterEchoOnAPacedLine()
{
    QFETCH(bool, echoOption);
    QFETCH(bool, adapterEchoes);
    QFETCH(bool, write);
    QFETCH(bool, boardAnswers);
    QFETCH(QString, failure);
    QFETCH(QString, named);
    PtyPair line;
    QVERIFY(line.isOpen());
    ctl::LineSettings settings = settingsFor(line, 500);
    settings.adapterEcho = echoOption;
    ctl::Line transport(settings);
    std::string reason;
    QVERIFY2(transport.open(reason), reason.c_str());
    const modbus::Request request =
        write ? modbus::parameterWriteRequest(1, 2, 9000) : modbus::readRequest(1, 3, 0, 10);
    // The answer to a parameter write is the same eight bytes as the request, so content alone
    // cannot tell the adapter's echo from the board's answer.
    const Bytes answer =
        write ? withCrc({1, 6, 0x0A, 0x04, 0x23, 0x28}) : readAnswer(1, {2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600});
    ctl::Exchange result;
    {
        // The inner scope joins the adapter before any check runs, so an early return cannot leave
        // its thread writing to the line.
        PacedAdapter adapter(line.masterFd(), adapterEchoes, boardAnswers ? answer : Bytes{});
        result = transport.exchange(request);
    }
    QCOMPARE(QString::fromStdString(ctl::failureName(result.failure)), failure);
    if (result.ok())
        QCOMPARE(result.answer, answer);
    // The 500 repeats the timeout given to the settings above; the two belong together.
    QVERIFY2(QString::fromStdString(ctl::describe(result, 500)).contains(named), ctl::describe(result, 500).c_str());
}

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
