// ht4730ctl doctor: each fault of the virtual board gives its finding and exit status, and the doctor only
// ever reads; the other commands point to it when an answer times out. Its help, manual page and README name
// every finding of its table.
#include "ctl/doctor.h"
#include "ctl/help.h"
#include "support/ctl_process.h"
#include "support/source_text.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Runs the real ht4730ctl against a virtual board started with one fault, and compares the
// findings, the wording, the exit status and the board's own log of received frames. The fault
// tests mostly follow one path: CtlBench starts a board, runCtl() runs the tool on its line, and
// codesOf() turns the JSON output into finding codes and evidence. The wrong-usage test needs no
// board, and the listing test starts no process but compares the table in ctl/doctor.h with the
// help, manual page and README. The bound below, two minutes, goes to the runs that may probe a
// slow or silent line at length.
constexpr int kRunBoundMs = 120000;

// The findings of a run in JSON, by code, with what each saw.
QStringList codesOf(const CtlRun &run, QStringList *seen = nullptr)
{
    // Output that is no JSON array parses to an empty array, so the result is an empty list and
    // the caller's comparison fails there. `seen` is appended to and never cleared: a caller that
    // uses one list for several runs must clear it between them.
    QStringList codes;
    for (const auto &finding : QJsonDocument::fromJson(run.out).array()) {
        codes << finding.toObject().value("finding").toString();
        if (seen)
            *seen << finding.toObject().value("seen").toString();
    }
    return codes;
}

// What a list says after its lead-in (`from`), up to `to`.
QString listAfter(const QString &text, const QString &from, const QString &to)
{
    // The slice still begins with `from`, so its length is cut off the front. An empty slice stays
    // empty, which everyFindingListed() reports as a list that was not found.
    return between(text, from, to).mid(from.size());
}

QStringList tableNames()
{
    QStringList names;
    // The length is passed along with the pointer, so the conversion does not depend on a
    // terminating zero behind the name.
    for (const ctl::FindingName &finding : ctl::kFindingNames)
        names << QString::fromLatin1(finding.name.data(), static_cast<qsizetype>(finding.name.size()));
    return names;
}

} // namespace

// Qt Test runs each private slot as a test, and one with a `_data` partner once per row of that
// partner. Each test that needs a board starts its own CtlBench, so no fault or log carries over
// from one row to the next.
class TestCtlDoctor : public QObject {
    Q_OBJECT

private slots:
    void findings_data();
    void findings();
    void formats();
    void portProblems();
    void otherCommandsPointToIt();
    void badUsage_data();
    void badUsage();
    void echoOnAPacedLineTimeAfterTime();
    void everyFindingListed_data();
    void everyFindingListed();
};

void TestCtlDoctor::findings_data()
{
    // findings() fetches these columns by name and type, so a renamed or retyped column must
    // change there too.
    QTest::addColumn<QStringList>("boardOptions");
    QTest::addColumn<QStringList>("ctlOptions");
    QTest::addColumn<QStringList>("doctorOptions");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("evidence"); // a piece of what the first finding says it saw
    QTest::addColumn<int>("exitCode");

    QTest::newRow("healthy") << QStringList{} << QStringList{} << QStringList{} << QStringList{"ok"}
                             << "50 reads, errors 0" << 0;
    // The evidence stops before the p50 figure, which is measured and differs from run to run.
    QTest::newRow("healthy, paced") << QStringList{"--pace"} << QStringList{} << QStringList{"--samples", "20"}
                                    << QStringList{"ok"} << "20 reads, errors 0, turnaround p50 " << 0;
    QTest::newRow("a board that refuses writes is healthy to a doctor that only reads")
        << QStringList{"--refuse-writes", "1"} << QStringList{} << QStringList{} << QStringList{"ok"} << "errors 0"
        << 0;
    QTest::newRow("silent") << QStringList{"--drop", "1"} << QStringList{} << QStringList{} << QStringList{"silent"}
                            << "not one byte" << 1;
    // The echoed bytes are the doctor's own Modbus request: station 01, function 03, start
    // register 00 00, count 00 0A (ten registers), then the CRC C5 CD.
    QTest::newRow("echo") << QStringList{"--echo"} << QStringList{} << QStringList{} << QStringList{"echo"}
                          << "came back before the answer: 01 03 00 00 00 0A C5 CD; with --echo the board at "
                             "station 1 answers"
                          << 1;
    QTest::newRow("echo taken with --echo") << QStringList{"--echo"} << QStringList{"--echo"} << QStringList{}
                                            << QStringList{"ok"} << "50 reads, errors 0" << 0;
    QTest::newRow("--echo where the adapter does not echo")
        << QStringList{} << QStringList{"--echo"} << QStringList{} << QStringList{"echo"}
        << "--echo is given, but none of" << 1;
    // The board's answer is still on its way after the echo: the read with --echo waits for it to pass.
    QTest::newRow("echo, paced") << QStringList{"--echo", "--pace"} << QStringList{} << QStringList{}
                                 << QStringList{"echo"}
                                 << "came back before the answer: 01 03 00 00 00 0A C5 CD; with --echo the board at "
                                    "station 1 answers"
                                 << 1;
    QTest::newRow("garbage: A and B swapped")
        << QStringList{"--invert"} << QStringList{} << QStringList{} << QStringList{"garbage"}
        << "inverted, they start as the board's answer would" << 1;
    QTest::newRow("wrong rate") << QStringList{"--baud", "19200"} << QStringList{} << QStringList{}
                                << QStringList{"wrong-rate"} << "answers at 19200 baud" << 1;
    QTest::newRow("wrong rate, paced") << QStringList{"--baud", "4800", "--pace"} << QStringList{}
                                       << QStringList{"--samples", "5"} << QStringList{"wrong-rate"}
                                       << "answers at 4800 baud" << 1;
    QTest::newRow("wrong station") << QStringList{"--station", "37"} << QStringList{} << QStringList{}
                                   << QStringList{"wrong-station"} << "answers as station 37 (HT4730K-V21)" << 1;
    // Two findings are expected in this order, and the evidence is looked for in the first, the
    // wrong rate.
    QTest::newRow("wrong rate and station")
        << QStringList{"--station", "12", "--baud", "2400"} << QStringList{} << QStringList{"--samples", "5"}
        << QStringList{"wrong-rate", "wrong-station"} << "answers at 2400 baud" << 1;
    // "BUS" is a placeholder that findings() replaces with the path of a bus file in which two
    // boards share station 7.
    QTest::newRow("two boards at one address")
        << QStringList{"--bus", "BUS"} << QStringList{"--station", "7"} << QStringList{} << QStringList{"collision"}
        << "answer at station 7 at 9600 baud" << 1;
    // The sweep of stations 1 to 8 also meets BOARD-A of the bus file, while the one finding stays
    // the collision.
    QTest::newRow("two boards at one address, others swept")
        << QStringList{"--bus", "BUS"} << QStringList{"--station", "7"} << QStringList{"--stations", "1-8"}
        << QStringList{"collision"} << "also on the line: station 1 (BOARD-A) at 9600 baud" << 1;
    // The number of damaged answers is left to chance, so the evidence begins after it.
    QTest::newRow("noise at 20 %") << QStringList{"--corrupt", "0.2"} << QStringList{} << QStringList{}
                                   << QStringList{"noise"} << "of 50 answers of station 1 at 9600 baud failed" << 1;
    // The 285 ms are 35 ms for 33 characters at 9600 baud (8 of the request and 25 of the answer,
    // ten bits each: 34.4 ms, rounded up) and a margin of 250 ms. A turnaround of 400 ms is well
    // past that.
    QTest::newRow("turnaround of 400 ms")
        << QStringList{"--turnaround", "400"} << QStringList{} << QStringList{"--samples", "5"} << QStringList{"slow"}
        << "start after the 285 ms the master waits" << 1;
    QTest::newRow("an exception for every request")
        << QStringList{"--exception", "4"} << QStringList{} << QStringList{"--samples", "5"}
        << QStringList{"exceptions"} << "read 0..9: exception 4 (server device failure)" << 1;
}

void TestCtlDoctor::findings()
{
    QFETCH(QStringList, boardOptions);
    QFETCH(QStringList, ctlOptions);
    QFETCH(QStringList, doctorOptions);
    QFETCH(QStringList, codes);
    QFETCH(QString, evidence);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    const QString bus = dir.filePath("bus");
    QFile file(bus);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Each line gives a station, a rate and a name. Station 7 appears twice, which makes the
    // collision. The file is closed before the board starts, so that the board process finds all
    // three lines on disk.
    file.write("1 9600 BOARD-A\n7 9600 BOARD-B\n7 9600 BOARD-C\n");
    file.close();
    // Only an option that is exactly "BUS" is replaced; rows without it pass through unchanged.
    boardOptions.replaceInStrings(QRegularExpression("^BUS$"), bus);

    CtlBench bench;
    QVERIFY(bench.start(boardOptions));
    // Options of ht4730ctl itself stand before the command and those of the doctor after it, hence
    // the two separate columns.
    const QStringList arguments =
        QStringList{"--port", bench.board().linePath(), "--format", "json"} + ctlOptions + QStringList{"doctor"};
    const CtlRun run = runCtl(arguments + doctorOptions, {}, kRunBoundMs);
    QVERIFY2(run.finished, run.err.constData());
    QStringList seen;
    // The whole list is compared, so an extra finding or another order fails too. Each row names
    // at least one code, so once this passes `seen` has a first entry to look at.
    QCOMPARE(codesOf(run, &seen), codes);
    QVERIFY2(seen.first().contains(evidence), qPrintable(seen.first()));
    QCOMPARE(run.exitCode, exitCode);

    // Nothing but reads went to the board: the register read (03) and the device information (26).
    bench.board().stop();
    const QStringList requests = loggedFrames(bench.board().output(), "rx");
    // Without this check an empty log would let the loop below pass without having looked at a
    // single request.
    QVERIFY(!requests.isEmpty());
    for (const QString &request : requests)
        QVERIFY2(request.section(' ', 1, 1) == "03" || request.section(' ', 1, 1) == "26", qPrintable(request));
}

void TestCtlDoctor::formats()
{
    CtlBench bench;
    QVERIFY(bench.start({"--baud", "19200"}));
    const CtlRun csv = runCtl({"--port", bench.board().linePath(), "--format", "csv", "doctor", "--samples", "3"});
    QCOMPARE(csv.exitCode, 1);
    // The header and one finding make two lines. The advice itself contains a comma, so the row is
    // checked by its start and a piece of it, not split into cells.
    const QStringList lines = csv.outText().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString("finding,seen,do"));
    QVERIFY2(lines[1].startsWith("wrong-rate,"), qPrintable(lines[1]));
    QVERIFY(lines[1].contains("ht4730ctl --baud 19200 --station 1 set baud 9600"));

    const CtlRun text = runCtl({"--port", bench.board().linePath(), "doctor", "--samples", "3"});
    QCOMPARE(text.exitCode, 1);
    // The five reads are those that went unanswered at the configured rate; `--samples 3` does not
    // change that number.
    QVERIFY2(text.outText().startsWith("finding  wrong-rate\nseen     no answer to 5 reads of station 1 at 9600 baud; "
                                       "the board at station 1 (HT4730K-V21) answers at 19200 baud\n"
                                       "do       reach it with --baud 19200 --station 1, or give it 9600 baud: "
                                       "ht4730ctl --baud 19200 --station 1 set baud 9600\n"),
             text.out.constData());
}

// The port itself: the serial layer's reason as what was seen, nothing sent.
void TestCtlDoctor::portProblems()
{
    const CtlRun missing = runCtl({"--port", "/nonexistent/ttyUSB9", "--format", "json", "doctor"});
    QCOMPARE(missing.exitCode, 1);
    QStringList seen;
    QCOMPARE(codesOf(missing, &seen), QStringList{"port-missing"});
    QVERIFY2(seen.first().contains("no such device"), qPrintable(seen.first()));

    // A --port that names a FIFO or a plain file: no adapter at all, and the doctor says so without a wait.
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain");
    const QString fifo = dir.filePath("fifo");
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Opening a FIFO for reading normally blocks until a writer appears, so a doctor that simply
    // opened the path could hang here.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &port : {plain, fifo}) {
        const CtlRun run = runCtl({"--port", port, "--format", "json", "doctor"});
        QCOMPARE(run.exitCode, 1);
        // codesOf() appends, so without this the first entry would still be the evidence of the
        // run before.
        seen.clear();
        QCOMPARE(codesOf(run, &seen), QStringList{"port-not-serial"});
        QCOMPARE(seen.first(), "cannot open " + port + ": it is not a serial device");
    }

    CtlBench bench;
    QVERIFY(bench.start({}));
    QProcess holder; // a monitor holds the port, and says so once it does
    // The monitor must hold the port before the doctor starts, or the doctor could open it first
    // and find no fault. Its message is collected in slices of 100 ms, as it may arrive in pieces,
    // for 20 seconds at most.
    holder.start(HT4730_CTL_PATH, {"--port", bench.board().linePath(), "monitor"});
    QByteArray said;
    for (QDeadlineTimer deadline(20000); !said.contains("listening on") && !deadline.hasExpired();) {
        holder.waitForReadyRead(100);
        said += holder.readAllStandardError();
    }
    QVERIFY2(said.contains("listening on"), said.constData());
    const CtlRun busy = runCtl({"--port", bench.board().linePath(), "--format", "json", "doctor"});
    // The monitor is ended before the doctor's result is checked, so a failed comparison does not
    // leave it on the port.
    holder.terminate();
    QVERIFY(holder.waitForFinished(20000));
    QCOMPARE(busy.exitCode, 1);
    seen.clear();
    QCOMPARE(codesOf(busy, &seen), QStringList{"port-busy"});
    QVERIFY2(seen.first().contains("in use by ht4730ctl"), qPrintable(seen.first()));
    bench.board().stop();
    // This log covers the monitor as well as the doctor: neither sent a request.
    QVERIFY(loggedFrames(bench.board().output(), "rx").isEmpty());
}

void TestCtlDoctor::otherCommandsPointToIt()
{
    CtlBench bench;
    QVERIFY(bench.start({"--drop", "1"}));
    const CtlRun timeout = runCtl({"--port", bench.board().linePath(), "--timeout", "100", "read"});
    QCOMPARE(timeout.exitCode, 1);
    // The message is compared whole, so the hint must come once, at the very end, after the
    // timeout that was really given.
    QCOMPARE(timeout.errText(), "ht4730ctl: timeout on " + bench.board().linePath() +
                                    ": no answer within 100 ms; run `ht4730ctl doctor` to find out why\n");

    CtlBench noisy;
    QVERIFY(noisy.start({"--corrupt", "1"}));
    const CtlRun crc = runCtl({"--port", noisy.board().linePath(), "info"});
    QCOMPARE(crc.exitCode, 1);
    QVERIFY2(crc.errText().startsWith("ht4730ctl: crc on " + noisy.board().linePath() + ": "), crc.err.constData());
    QVERIFY2(crc.errText().endsWith("; run `ht4730ctl doctor` to find out why\n"), crc.err.constData());

    // An exception is the board's own word: nothing for the doctor to find out.
    CtlBench refusing;
    QVERIFY(refusing.start({"--exception", "2"}));
    const CtlRun exception = runCtl({"--port", refusing.board().linePath(), "read"});
    // The comparison is exact, so a hint to the doctor behind the exception would fail it.
    QCOMPARE(exception.errText(), QString("ht4730ctl: exception 2: illegal data address\n"));
}

void TestCtlDoctor::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("samples 0") << QStringList{"doctor", "--samples", "0"} << "--samples takes";
    QTest::newRow("stations") << QStringList{"doctor", "--stations", "0-3"} << "--stations 0-3";
    QTest::newRow("a stray argument") << QStringList{"doctor", "now"} << "doctor takes only";
    QTest::newRow("a baud the board has not") << QStringList{"--baud", "1234", "doctor"} << "--baud 1234";
    QTest::newRow("station 0") << QStringList{"--station", "0", "doctor"} << "--station";
}

void TestCtlDoctor::badUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The port does not exist, so status 2 also shows that the arguments are judged before the
    // port is opened: a missing port would give 1.
    const CtlRun run = runCtl(QStringList{"--port", "/nonexistent/tty"} + arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errText().contains(message), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

// A run that saw the echo leaves the line as quiet as it found it: nothing is sent over the board's answer
// behind the echo, so the next run, at once, is not answered one request late (and taken for a success) but
// finds the same echo.
void TestCtlDoctor::echoOnAPacedLineTimeAfterTime()
{
    CtlBench bench;
    QVERIFY(bench.start({"--echo", "--pace"}));
    const QString port = bench.board().linePath();
    // Three different commands must all fail with this one sentence, so it is built once from the
    // port's name.
    const QString echoNamed = "ht4730ctl: echo on " + port +
                              ": the answer begins with the request's own bytes; the adapter echoes each request: "
                              "use --echo\n";
    // The runs follow each other without a pause on the same board, so an answer left on the line
    // by one would reach the next.
    for (int run = 0; run < 3; ++run) {
        const CtlRun doctor = runCtl({"--port", port, "--format", "json", "doctor", "--samples", "3"}, {}, kRunBoundMs);
        QVERIFY2(doctor.finished, doctor.err.constData());
        QStringList seen;
        QCOMPARE(codesOf(doctor, &seen), QStringList{"echo"});
        QVERIFY2(seen.first().endsWith("; with --echo the board at station 1 answers"), qPrintable(seen.first()));
        QCOMPARE(doctor.exitCode, 1);
        for (const QStringList &command :
             {QStringList{"read"}, QStringList{"get", "temperature"}, QStringList{"info"}}) {
            const CtlRun read = runCtl(QStringList{"--port", port} + command);
            // A command that took a late answer for its own would print a value and exit with 0,
            // and so fail all three checks.
            QCOMPARE(read.errText(), echoNamed);
            QCOMPARE(read.exitCode, 1);
            QCOMPARE(read.out, QByteArray());
        }
    }
}

// Each list of the findings, as the words of its text: a finding added to the table and left out of a list,
// or a list naming one the doctor no longer has, fails here.
void TestCtlDoctor::everyFindingListed_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("word"); // a finding's name as the list writes it
    const QString help = QString::fromStdString(ctl::helpText("doctor"));
    // The manual page writes a hyphen as `\-`; turned back, "port\-missing" matches the table's
    // "port-missing".
    const QString page = sourceFile("data/man/ht4730ctl.1").replace(QStringLiteral("\\-"), QStringLiteral("-"));
    const QString readme = sourceFile("README.md");
    // The pattern takes whole words of lower-case letters with hyphens inside, so commas and line
    // breaks separate the names.
    QTest::newRow("doctor --help") << listAfter(help, QStringLiteral("what to do: "), QStringLiteral(".\n"))
                                   << "([a-z][a-z-]*[a-z])";
    // The doctor's own entry is cut out first, so that the same lead-in elsewhere on the page
    // cannot be taken for this list.
    QTest::newRow("manual page") << listAfter(between(page, QStringLiteral("\n.BI doctor "), QStringLiteral("\n.TP")),
                                              QStringLiteral("with a code ("), QStringLiteral(")"))
                                 << "([a-z][a-z-]*[a-z])";
    // The README's table: the first cell of each row names its findings in backticks.
    QString cells;
    const QString table = listAfter(readme, QStringLiteral("| Finding | What it saw | What to do |\n|---|---|---|\n"),
                                    QStringLiteral("\n\n"));
    for (const QString &row : table.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        cells += row.section(QLatin1Char('|'), 1, 1) + QLatin1Char(' ');
    QTest::newRow("README's table") << cells << "`([a-z][a-z-]*)`";
}

void TestCtlDoctor::everyFindingListed()
{
    QFETCH(QString, list);
    QFETCH(QString, word);
    QVERIFY2(!list.isEmpty(), "the list is not where it was looked for");
    QStringList named;
    const QRegularExpression name(word);
    for (auto match = name.globalMatch(list); match.hasNext();) {
        const QString found = match.next().captured(1);
        // The "or" before the last name of a sentence matches the pattern too, but is no finding.
        if (found != QLatin1String("or"))
            named << found;
    }
    QStringList missing;
    for (const QString &finding : tableNames())
        if (!named.contains(finding))
            missing << finding;
    QVERIFY2(missing.isEmpty(), qPrintable("not listed: " + missing.join(", ") + " in: " + list));
    QStringList unknown;
    for (const QString &found : named)
        if (!tableNames().contains(found))
            unknown << found;
    QVERIFY2(unknown.isEmpty(), qPrintable("no such finding: " + unknown.join(", ")));
    // The two checks above compare names, not how often they occur: with a and b in the table, a
    // list of a, b, b passes both and fails here with 3 against 2.
    QCOMPARE(named.size(), tableNames().size()); // each once
}

// The tests need no window system, so the main function creates only a core application. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCtlDoctor)
#include "tst_ctl_doctor.moc"
