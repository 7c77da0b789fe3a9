// ht4730ctl scan, provision and calibrate against the virtual board: boards at unknown rates and stations,
// a bus of several, a batch of boards one after another, a calibration against a reference. The board's
// log is the witness of every frame on the wire.
#include "support/ctl_process.h"
#include "support/frames.h"
#include "support/sim_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// The ceiling in milliseconds for a run of the tool and for the polling loops here. Each loop
// leaves as soon as its condition holds, so the full minute is spent only when a test is about to
// fail.
constexpr int kWaitMs = 60000;
// Station 0xFA, which is 250, function 3, one register from register 0, then the two CRC bytes.
// Its shape is that of readFrame(250, 1), so a sweep that reaches station 250 must ask it in
// another way, or it would address the whole line again.
const QString kAddressRead = QStringLiteral("FA 03 00 00 00 01 91 81");
// Pins what the board measures, so that records and CSV output can be compared as exact text. The
// tool prints both values with two decimals: 56.7 given here is expected as 56.70.
const QStringList kHeld = {QStringLiteral("--temp"), QStringLiteral("23.45"), QStringLiteral("--hum"),
                           QStringLiteral("56.7")};

// Gives a payload in the form in which the board's log shows frames, hex text with the CRC at the
// end. Expected and logged frames can then be compared as plain strings.
QString frame(const QByteArray &payload)
{
    return hexOf(withCrc(payload));
}
// Builds a function 3 read that starts at register 0. The three zero bytes are the two address
// bytes and the high byte of the count, so count must fit in one byte. readFrame(11) is 0B 03 00
// 00 00 0A and the CRC; the default of ten registers is the full read of a board.
QString readFrame(int station, int count = 10)
{
    QByteArray payload;
    payload.append(char(station)).append('\x03').append(3, '\0').append(char(count));
    return frame(payload);
}
// The request for the device information, function 0x26. The explicit length 5 is needed because
// the payload holds zero bytes, at which a plain C string would end. For station 1 the frame is 01
// 26 00 00 00 05 and the CRC.
QString infoFrame(int station)
{
    return frame(QByteArray("\x26\0\0\0\x05", 5).prepend(char(station)));
}
// Builds a function 6 write with register and value sent high byte first. Callers pass the raw
// register value: hundredths for temperatures and humidities, the plain number for a station or a
// baud. writeFrame(1, 0x0A00, 65385) is 01 06 0A 00 FF 69 and the CRC.
QString writeFrame(int station, int registerAddress, int value)
{
    QByteArray payload;
    payload.append(char(station)).append('\x06');
    payload.append(char(registerAddress >> 8)).append(char(registerAddress & 0xFF));
    payload.append(char(value >> 8)).append(char(value & 0xFF));
    return frame(payload);
}

// A virtual board with a folder of its own for its link, plans and records, so tests share no
// files. Members are destroyed in reverse order, so sim goes before dir, the folder that holds the
// link. Call start first; the log helpers then poll sim.output().
struct Line {
    QTemporaryDir dir;
    SimProcess sim;
    // One path serves both ends: the board gets it as --link and the tool as --port. It is also
    // the name of the line in the tool's messages, which is why tests build expected texts from
    // it.
    QString link() const { return dir.filePath(QStringLiteral("com1")); }
    // Takes the arguments by value, since it appends to them. --log has to be there because
    // logContaining and logWith read the board's log from its output; without it they would run
    // into their deadlines.
    bool start(QStringList args)
    {
        args << QStringLiteral("--log") << QStringLiteral("--link") << link();
        return sim.start(args);
    }
    // Returns the path of a file in the test's folder and writes the text to it first if there is
    // one. Only a null array means "no text": file("x") leaves the disk alone, while an empty but
    // non-null array would still create or truncate the file.
    QString file(const QString &name, const QByteArray &text = {}) const
    {
        QFile f(dir.filePath(name));
        if (!text.isNull() && f.open(QIODevice::WriteOnly))
            f.write(text);
        return dir.filePath(name);
    }
    // Runs the tool to its end and returns exit code and output together. --port stands first,
    // before the options common to all commands and the command itself, so args start with things
    // like --timeout or scan. Tests that must act while the tool runs start a QProcess instead.
    CtlRun run(const QStringList &args, int timeoutMs = kWaitMs)
    {
        return runCtl(QStringList{QStringLiteral("--port"), link()} + args, {}, timeoutMs);
    }
    // The log once it holds the text (the board's output reaches us only while events are handled).
    QString logContaining(const QString &text)
    {
        // After ten seconds the log is returned as it stands, without the text. The caller's
        // comparison then fails and shows what was logged, and the test does not hang.
        const QDeadlineTimer deadline(10000);
        QString log = sim.output();
        while (!log.contains(text) && !deadline.hasExpired()) {
            QTest::qWait(10);
            log = sim.output();
        }
        return log;
    }
    // The log once the board has logged `count` lines of that kind.
    QString logWith(const QString &what, int count)
    {
        // The loop asks for at least count frames, so the log returned may hold more. Callers that
        // compare exactly do so after the tool has ended, or compare only the first frames. A
        // count of 0 returns at once.
        const QDeadlineTimer deadline(10000);
        QString log = sim.output();
        while (loggedFrames(log, what).size() < count && !deadline.hasExpired()) {
            QTest::qWait(10);
            log = sim.output();
        }
        return log;
    }
};

// Returns the lines of a CSV file, header included. A file that cannot be opened gives an empty
// list, as an empty file does, so callers can poll for a record that the tool has not created yet.
QStringList csvRows(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    QStringList rows = text.split(QLatin1Char('\n'));
    // Text that ends in a line feed splits into one empty string too many, which is dropped:
    // "a\nb\n" gives a and b. Without the final line feed a marker row is added, so "a\nb" gives
    // three rows and an exact row count fails on a record whose last line was cut.
    if (rows.last().isEmpty())
        rows.removeLast();
    else
        rows << QStringLiteral("<no line end>");
    return rows;
}

} // namespace

// Qt Test runs the private slots in the order of declaration and pairs each test with the slot of
// the same name ending in _data, which supplies its rows. The class has no fields and no init or
// cleanup slots: each test builds its own Line or Production, so no board, file or process carries
// over to the next.
class TestCtlProduction : public QObject {
    Q_OBJECT

private slots:
    void scanFindsALoneBoard_data();
    void scanFindsALoneBoard();
    void scanSweepsABus_data();
    void scanSweepsABus();
    void scanFindsTheHighestStations();
    void scanSaysWhyABoardOutsideTheStationsIsListed();
    void scanKeepsWhatItFoundAtCtrlC();
    void scanListsEachBoardAsItIsFound_data();
    void scanListsEachBoardAsItIsFound();
    void scanFindsNothing_data();
    void scanFindsNothing();
    void scanRefusesBadInput_data();
    void scanRefusesBadInput();

    void provisionABatch();
    void provisionGoesOnAfterARefusedWrite();
    void provisionTellsBoardsByTheirPlanRow();
    void provisionRerunsWhatFailed();
    void provisionRerunReadsAQuotedInformation();
    void provisionRefusesARecordOfAnotherBatch_data();
    void provisionRefusesARecordOfAnotherBatch();
    void provisionEndsWithThePlan_data();
    void provisionEndsWithThePlan();
    void provisionWaitsWhereTheBoardAnswers();
    void provisionKeepsWaitingThroughALostAnswer();
    void provisionReadsAgainWhatWasLost_data();
    void provisionReadsAgainWhatWasLost();
    void provisionReadsBackAgainOnlyWhatMayBeLost_data();
    void provisionReadsBackAgainOnlyWhatMayBeLost();
    void provisionNamesTwoBoardsAtTheFactoryAddress_data();
    void provisionNamesTwoBoardsAtTheFactoryAddress();
    void provisionStopsBetweenBoardsOnSigint();
    void provisionGoesOnAfterTheLineWentAway_data();
    void provisionGoesOnAfterTheLineWentAway();
    void provisionFindsTheFactorySettingsByScan();
    void provisionTakesASpreadsheetsPlan_data();
    void provisionTakesASpreadsheetsPlan();
    void provisionRefusesBadPlans_data();
    void provisionRefusesBadPlans();
    void provisionNamesAPlanThatIsNoFile_data();
    void provisionNamesAPlanThatIsNoFile();

    void calibrateAgainstAReference_data();
    void calibrateAgainstAReference();
    void calibrateRefuses_data();
    void calibrateRefuses();
};

// The scan tries 9600, 19200, 4800, 38400 and 2400 in that order, and probes is the place of the
// board's rate in it. A board at 4800 is third: two reads go unanswered and the third is answered.
// A change of the scan's order changes these numbers and the list of notes in the test.
void TestCtlProduction::scanFindsALoneBoard_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("probes"); // station-250 reads until the board's rate, in the scan's order
    QTest::newRow("9600, station 1") << 9600 << 1 << 1;
    QTest::newRow("19200, station 37") << 19200 << 37 << 2;
    QTest::newRow("4800, station 247") << 4800 << 247 << 3;
    QTest::newRow("38400, station 1") << 38400 << 1 << 4;
    QTest::newRow("2400, station 37") << 2400 << 37 << 5;
}

// Checks the result and the complete traffic of a scan that finds one board: the address read at
// one rate after another until it is answered, then the registers and the information at the
// station that the answer gave. No sweep of stations may follow, as the exact comparison of frames
// shows.
void TestCtlProduction::scanFindsALoneBoard()
{
    QFETCH(int, baud);
    QFETCH(int, station);
    QFETCH(int, probes);
    Line line;
    QVERIFY2(line.start(kHeld + QStringList{"--baud", QString::number(baud), "--station", QString::number(station)}),
             qPrintable(line.sim.errors()));
    const CtlRun run = line.run({"--timeout", "1000", "--format", "csv", "scan"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.outText(), QStringLiteral("baud,station,info,temperature,humidity,status\n%1,%2,HT4730K-V21,23.45,"
                                           "56.70,ok\n")
                                .arg(baud)
                                .arg(station));
    // Three answers are awaited whatever the rate: to the address read, the registers and the
    // information. Probes at a wrong rate get no answer. Once the third answer is logged, the
    // requests before it are in the log too.
    const QString log = line.logWith(QStringLiteral("tx"), 3);
    QStringList expected(probes, kAddressRead);
    expected << readFrame(station) << infoFrame(station);
    QCOMPARE(loggedFrames(log, QStringLiteral("rx")), expected);
    QStringList notes;
    // The notes of the unanswered probes, one fewer than the probes. For 4800 baud they are
    // wrong-rate=9600 and wrong-rate=19200. The list stops at 38400 because 2400 is the last rate
    // tried, so no case here has a miss at 2400.
    for (int i = 0; i < probes - 1; ++i)
        notes << QStringLiteral("wrong-rate=%1").arg(QList<int>{9600, 19200, 4800, 38400}[i]);
    // The three requests that the board heard at its own rate: the address read, the registers and
    // the information.
    notes << "ok"
          << "ok"
          << "ok";
    QCOMPARE(loggedNotes(log, QStringLiteral("rx")), notes);
}

// A line of the bus file gives a board's station, rate and information. The expected rows are
// shortened to rate, station, information and status, in the form to which the test reduces the
// output. A collision has no information, hence the two commas in a row.
void TestCtlProduction::scanSweepsABus_data()
{
    QTest::addColumn<QByteArray>("bus");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("collision");
    QTest::newRow("two boards") << QByteArray("3 9600 BOARD-A\n12 9600 BOARD-B\n")
                                << QStringList{"9600,3,BOARD-A,ok", "9600,12,BOARD-B,ok"} << false;
    QTest::newRow("two at one address beside a third") << QByteArray("3 9600 BOARD-A\n7 9600 BOARD-B\n7 9600 BOARD-C\n")
                                                       << QStringList{"9600,3,BOARD-A,ok", "9600,7,,collision"} << true;
}

// Several boards answer the address read at the same moment, so no single station can be taken
// from it and the scan must ask station by station. The test checks the rows, the warning on
// stderr and the order of the requests.
void TestCtlProduction::scanSweepsABus()
{
    QFETCH(QByteArray, bus);
    QFETCH(QStringList, rows);
    QFETCH(bool, collision);
    Line line;
    QVERIFY2(line.start(kHeld + QStringList{"--bus", line.file("bus", bus)}), qPrintable(line.sim.errors()));
    const CtlRun run = line.run({"--timeout", "600", "--format", "csv", "scan", "--stations", "1-15"});
    QCOMPARE(run.exitCode, 0);
    // The header is taken off and checked on its own, so that the loop below shortens only rows of
    // boards.
    QStringList got = run.outText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(got.takeFirst(), QStringLiteral("baud,station,info,temperature,humidity,status"));
    for (QString &row : got) // the values of a bus's boards drift apart; keep rate, station, info, status
        row = row.section(QLatin1Char(','), 0, 2) + u',' + row.section(QLatin1Char(','), 5);
    QCOMPARE(got, rows);
    // Checks both directions: the warning must appear for the bus with two boards at station 7,
    // and must be absent for the bus where each board has a station of its own.
    QCOMPARE(run.errText().contains(QStringLiteral("two or more boards answer at station 7 at 9600 baud")), collision);

    // The garbled station-250 answer started the sweep: one register of every station in turn, and the
    // registers and the information of a station that answered cleanly at once, so that it is listed at once.
    QStringList expected{kAddressRead};
    for (int s = 1; s <= 15; ++s) {
        expected << readFrame(s, 1);
        // Looks up whether station s is listed as ok, since only then do the full read and the
        // information follow at once. With two boards this holds for 3 and 12. In the collision
        // case the row is "9600,7,,collision", the lookup for 7 fails, and only the one-register
        // read of 7 is expected.
        if (rows.contains(QStringLiteral("9600,%1,").arg(s) + (s == 3 ? "BOARD-A" : "BOARD-B") + ",ok"))
            expected << readFrame(s) << infoFrame(s);
    }
    const QStringList rx = loggedFrames(line.logWith(QStringLiteral("rx"), int(expected.size())), QStringLiteral("rx"));
    // Only the beginning of the log is compared, up to the end of the sweep at the first rate, so
    // further requests after it do not matter here.
    QCOMPARE(rx.mid(0, expected.size()), expected);
    // Station 12 exists only in the bus without a collision, so its information is requested there
    // and not in the other case.
    QCOMPARE(rx.contains(infoFrame(12)), !collision);
}

void TestCtlProduction::scanFindsTheHighestStations()
{
    // The address change gives 1 to 250; on a shared line the sweep asks 250 with two registers, since one
    // register from 0 there is the address read that every board answers.
    Line line;
    QVERIFY2(line.start(kHeld + QStringList{"--bus", line.file("bus", "248 9600 BOARD-A\n250 9600 BOARD-B\n")}),
             qPrintable(line.sim.errors()));
    const CtlRun run = line.run({"--timeout", "600", "--format", "csv", "scan", "--stations", "246-250"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.outText(), QStringLiteral("baud,station,info,temperature,humidity,status\n"
                                           "9600,248,BOARD-A,23.45,56.70,ok\n"
                                           "9600,250,BOARD-B,23.45,56.70,ok\n"));
    // Stations 246, 247 and 249 are silent and get one request each. 248 and 250 answer and are
    // read in full at once, three requests each. With the address read in front that makes ten
    // frames.
    const QStringList expected{kAddressRead,   readFrame(246, 1), readFrame(247, 1), readFrame(248, 1), readFrame(248),
                               infoFrame(248), readFrame(249, 1), readFrame(250, 2), readFrame(250),    infoFrame(250)};
    const QStringList rx = loggedFrames(line.logWith(QStringLiteral("rx"), int(expected.size())), QStringLiteral("rx"));
    QCOMPARE(rx.mid(0, expected.size()), expected);
}

// A single board answers the address read cleanly and so gives away its station, 37, although only
// 1 to 10 were asked for. The board must still be listed, and the reason goes to stderr so that
// the CSV on stdout stays plain.
void TestCtlProduction::scanSaysWhyABoardOutsideTheStationsIsListed()
{
    Line line;
    QVERIFY2(line.start(kHeld + QStringList{"--station", "37"}), qPrintable(line.sim.errors()));
    const CtlRun run = line.run({"--format", "csv", "scan", "--stations", "1-10"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.outText(), QStringLiteral("baud,station,info,temperature,humidity,status\n"
                                           "9600,37,HT4730K-V21,23.45,56.70,ok\n"));
    QVERIFY2(run.errText().contains(QStringLiteral("the board at station 37, 9600 baud answered the address read at "
                                                   "station 250, which every board answers; it is listed although "
                                                   "it lies outside --stations")),
             run.err.constData());
}

// For each output format, a text that can appear only once the board at station 3 has been written
// out with its information. The rows are run again with --pace, and the suffix keeps the row names
// apart.
void TestCtlProduction::scanListsEachBoardAsItIsFound_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("shown"); // what the output holds once the board at 3 is found
    QTest::addColumn<QStringList>("boardOptions");
    for (const bool paced : {false, true}) {
        const QStringList line = paced ? QStringList{"--pace"} : QStringList{};
        const char *const suffix = paced ? ", paced" : "";
        QTest::addRow("text%s", suffix) << "text"
                                        << "info         BOARD-A" << line;
        QTest::addRow("csv%s", suffix) << "csv"
                                       << "9600,3,BOARD-A," << line;
        QTest::addRow("json%s", suffix) << "json"
                                        << "\"info\":\"BOARD-A\"" << line;
    }
}

// Checks that results are written out as they are found and not gathered until the end. The output
// is therefore read while the scan is still running, and the scan is then stopped with SIGINT.
void TestCtlProduction::scanListsEachBoardAsItIsFound()
{
    QFETCH(QString, format);
    QFETCH(QString, shown);
    QFETCH(QStringList, boardOptions);
    // Two boards garble the station-250 read; the sweep passes 3 long before it reaches 200. The board at 3,
    // and the collision at 7, are on the output while the sweep goes on.
    Line line;
    QVERIFY2(line.start(kHeld + boardOptions +
                        QStringList{"--bus", line.file("bus", "3 9600 BOARD-A\n7 9600 BOARD-B\n7 9600 BOARD-C\n"
                                                              "200 9600 BOARD-D\n")}),
             qPrintable(line.sim.errors()));
    // A QProcess of its own and not Line::run, which would return only after the tool has ended.
    QProcess scan;
    scan.start(QStringLiteral(HT4730_CTL_PATH), {"--port", line.link(), "--format", format, "scan"});
    QVERIFY(scan.waitForStarted());
    QByteArray out;
    QByteArray err;
    const QDeadlineTimer deadline(kWaitMs);
    // Waits for both findings, the board on stdout and the collision on stderr. Reading takes the
    // data out of the process, so the pieces are added up in out and err, and a text split over
    // two reads is still found.
    while (!(out.contains(shown.toUtf8()) && err.contains("station 7 at 9600 baud: their answers collide")) &&
           !deadline.hasExpired()) {
        scan.waitForReadyRead(50);
        out += scan.readAllStandardOutput();
        scan.setReadChannel(QProcess::StandardError);
        err += scan.readAllStandardError();
        scan.setReadChannel(QProcess::StandardOutput);
    }
    // Taken before the signal, so that the check on station 200 below speaks about the time when
    // both findings were already out.
    const QStringList heard = loggedFrames(line.sim.output(), QStringLiteral("rx"));
    ::kill(static_cast<pid_t>(scan.processId()), SIGINT);
    QVERIFY(scan.waitForFinished(kWaitMs));
    QVERIFY2(out.contains(shown.toUtf8()), out.constData());
    QVERIFY2(err.contains("station 7 at 9600 baud: their answers collide"), err.constData());
    QVERIFY2(!heard.contains(readFrame(200, 1)), "the sweep had reached station 200");
    // 128 plus 2, the number of SIGINT: the shell's convention for a program ended by Ctrl-C.
    QCOMPARE(scan.exitCode(), 130);
    // In JSON each line is an object of its own. An interrupted scan must leave whole lines, so
    // what came after the signal is added and each line is parsed alone; an array cut off before
    // its closing bracket would fail here.
    if (format == "json") {
        out += scan.readAllStandardOutput();
        for (const QByteArray &object : out.trimmed().split('\n')) {
            QJsonParseError error;
            QJsonDocument::fromJson(object, &error);
            QVERIFY2(error.error == QJsonParseError::NoError, object.constData());
        }
    }
}

// With a Ctrl-C in the middle of a sweep the tool must end by itself, keep the board already found
// on stdout, and report on stderr how many there were.
void TestCtlProduction::scanKeepsWhatItFoundAtCtrlC()
{
    // Two boards garble the station-250 read: the sweep of every station starts. Ctrl-C when it has passed
    // station 3 prints the board found there.
    Line line;
    QVERIFY2(line.start(kHeld + QStringList{"--bus", line.file("bus", "3 9600 BOARD-A\n200 9600 BOARD-B\n")}),
             qPrintable(line.sim.errors()));
    QProcess scan;
    scan.start(QStringLiteral(HT4730_CTL_PATH), {"--port", line.link(), "--format", "csv", "scan"});
    QVERIFY(scan.waitForStarted());
    // The request to station 6 is the sign that station 3 is finished, because a station that
    // answers is read in full before the sweep moves on. Station 200 is still far away, so exactly
    // one board has been found.
    line.logContaining(QStringLiteral(" rx ") + readFrame(6, 1));
    ::kill(static_cast<pid_t>(scan.processId()), SIGINT);
    QVERIFY(scan.waitForFinished(kWaitMs));
    // QProcess reports CrashExit for a process that a signal killed. NormalExit shows that the
    // tool handled SIGINT and left through its own exit.
    QCOMPARE(scan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(scan.exitCode(), 130); // not a complete scan, whatever it found
    const QString out = QString::fromUtf8(scan.readAllStandardOutput());
    QVERIFY2(out.startsWith(QStringLiteral("baud,station,info,temperature,humidity,status\n9600,3,BOARD-A,")),
             qPrintable(out));
    QVERIFY(!out.contains(QStringLiteral("BOARD-B")));
    QVERIFY(scan.readAllStandardError().contains("scan stopped: 1 board(s) found before the stop"));
}

// In the first row the board's 1200 baud is not among the five rates tried, so each of them is
// noted as wrong. In the second the board's rate is one that the scan could try but was not told
// to; the notes follow the order given with --bauds.
void TestCtlProduction::scanFindsNothing_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("scan");
    QTest::addColumn<QStringList>("notes");
    QTest::newRow("a board at a rate outside the list")
        << QStringList{"--baud", "1200"} << QStringList{}
        << QStringList{"wrong-rate=9600", "wrong-rate=19200", "wrong-rate=4800", "wrong-rate=38400", "wrong-rate=2400"};
    QTest::newRow("a board whose rate is not asked")
        << QStringList{"--baud", "19200", "--mismatch-noise"} << QStringList{"--bauds", "9600,4800"}
        << QStringList{"wrong-rate=9600", "wrong-rate=4800"};
}

// Finding nothing gives exit code 1, apart from 2 for bad arguments, and leaves stdout empty.
void TestCtlProduction::scanFindsNothing()
{
    QFETCH(QStringList, board);
    QFETCH(QStringList, scan);
    QFETCH(QStringList, notes);
    Line line;
    QVERIFY2(line.start(board), qPrintable(line.sim.errors()));
    const CtlRun run = line.run(QStringList{"scan"} + scan);
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.errText().contains(QStringLiteral("nothing found")), run.err.constData());
    const QString log = line.logWith(QStringLiteral("rx"), int(notes.size()));
    // One address read for each rate and nothing more: without any answer at a rate, the scan must
    // not start to sweep its stations.
    QCOMPARE(loggedFrames(log, QStringLiteral("rx")), QStringList(notes.size(), kAddressRead));
    QCOMPARE(loggedNotes(log, QStringLiteral("rx")), notes);
}

// Each row has one bad argument. The allowed limits are 1 to 250 for a station, so 0 and 251 lie
// just outside at either end.
void TestCtlProduction::scanRefusesBadInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("a rate the window does not offer") << QStringList{"--bauds", "9600,1200"};
    QTest::newRow("a rate that is no number") << QStringList{"--bauds", "fast"};
    QTest::newRow("station 0") << QStringList{"--stations", "0-10"};
    QTest::newRow("station 251") << QStringList{"--stations", "251"};
    QTest::newRow("a range backwards") << QStringList{"--stations", "20-10"};
    QTest::newRow("an argument") << QStringList{"now"};
    QTest::newRow("a flag with a value") << QStringList{"--all=yes"};
}

// Bad arguments must be refused before anything is sent. A board is on the line all the same,
// because its log is what shows that no frame came.
void TestCtlProduction::scanRefusesBadInput()
{
    QFETCH(QStringList, args);
    Line line;
    QVERIFY2(line.start({}), qPrintable(line.sim.errors()));
    const CtlRun run = line.run(QStringList{"scan"} + args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    // There is nothing to wait for when nothing is expected. Handling events for 200 ms gives a
    // frame sent by mistake the time to show up in the log before it is checked to be empty.
    QTest::qWait(200);
    QVERIFY(loggedFrames(line.sim.output(), QStringLiteral("rx")).isEmpty());
}

namespace {

// A production run in the background; the test is the operator who swaps the boards.
struct Production {
    // Declared before ctl and so destroyed after it. The destructor of QProcess kills a tool that
    // is still running, for instance after a failed check, while the board and the folder it uses
    // are still there.
    Line line;
    QProcess ctl;
    // Set by start. A test that starts the board through line directly must set it before it calls
    // run.
    QString record;
    QString fifo;

    // Starts the virtual board with pinned measurements and the path for the operator's commands.
    // It does not start the tool, so a test can put a record or a plan in place first.
    bool start(const QStringList &boardArgs)
    {
        fifo = line.dir.filePath(QStringLiteral("next"));
        record = line.dir.filePath(QStringLiteral("record.csv"));
        return line.start(kHeld + boardArgs + QStringList{"--control", fifo});
    }
    // Returns without waiting, so the test can swap boards while the tool works. It can be called
    // again once finish has returned; the second run gets the same record, which is how the reruns
    // are tested.
    void run(const QStringList &args)
    {
        ctl.start(QStringLiteral(HT4730_CTL_PATH),
                  QStringList{"--port", line.link(), "--timeout", "1000", "provision", "--record", record} + args);
    }
    // Waits for the record to hold `rows` rows (the header aside).
    bool waitForRows(int rows)
    {
        // The header is one line more, so rows + 1 lines are needed. A record that does not exist
        // yet counts as no lines. In a rerun the rows already there count too: with two old rows,
        // the first new one is row 3.
        const QDeadlineTimer deadline(kWaitMs);
        while (csvRows(record).size() < rows + 1 && !deadline.hasExpired())
            QTest::qWait(20);
        return csvRows(record).size() >= rows + 1;
    }
    // The operator at the board's line: "next" (the next board), "unplug" or "plug" (the adapter).
    void control(const char *command)
    {
        // Writes one command as one line to the path that the board was given as --control. The
        // board notes a command in its log, as in "control : unplug", which allows a test to place
        // it between the frames.
        QFile f(fifo);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(command) + '\n');
    }
    void next() { control("next"); }
    // Waits for the tool to end and hands out its exit code. The result is false after a timeout
    // or a death by signal, where the exit code means nothing, so callers check the result before
    // the code.
    bool finish(int &exitCode)
    {
        // A run that ends with its plan may be over before it is waited for.
        const bool done = ctl.state() == QProcess::NotRunning || ctl.waitForFinished(kWaitMs);
        exitCode = ctl.exitCode();
        return done && ctl.exitStatus() == QProcess::NormalExit;
    }
};

// One board given station 11 and 19200 baud by a plan of one row; the run ends with the result (PASS or FAIL)
// and the reason in its row ("LINE" stands for the line).
bool provisionToStation11(Production &p, QStringList board, bool paced, const QString &result, QString reason,
                          const QString &places = ",1,HT4730K-V21,1,11,9600,19200,")
{
    // Returns a bool and prints the details itself, because a QVERIFY in here would leave only
    // this helper and the test would go on. Both board and reason are taken by value since they
    // are changed below.
    if (paced)
        board << "--pace";
    if (!p.start(board)) {
        qWarning() << p.line.sim.errors();
        return false;
    }
    p.run({"--plan", p.line.file("plan.csv", "station,baud\n11,19200\n")});
    int exitCode = -1;
    // A run whose one board did not pass ends with 1, whether its row says FAIL or LOST.
    if (!p.finish(exitCode) || exitCode != (result == "PASS" ? 0 : 1))
        return false;
    const QStringList rows = csvRows(p.record);
    // places is the middle of the row: board 1, its information, old and new station, old and new
    // baud. The row must also end with result and reason. For a pass the reason is empty, so the
    // row ends in ",PASS,".
    const bool asPlanned = rows.size() == 2 && rows[1].contains(places) &&
                           rows[1].endsWith("," + result + "," + reason.replace("LINE", p.line.link()));
    if (!asPlanned)
        qWarning() << rows;
    return asPlanned;
}

// Finds a cell by the name of its column. The row is split at each comma, quoted or not, so
// columns after a quoted cell with a comma are out of place, while those before it are right. An
// unknown name gives index -1, for which value() returns an empty string.
QString cell(const QString &row, const QStringList &header, const QString &name)
{
    return row.split(QLatin1Char(',')).value(int(header.indexOf(name)));
}

} // namespace

// Five boards in a row with different values, rates and limits. The test checks the record against
// the plan column by column, and then the frames on the wire for boards 1 and 4.
void TestCtlProduction::provisionABatch()
{
    Production p;
    QVERIFY2(p.start({"--boards", "5"}), qPrintable(p.line.sim.errors()));
    const QString plan = p.line.file(QStringLiteral("plan.csv"), "station,baud,temp-cal,temp-high,hum-low\n"
                                                                 "11,19200,-1.5,50,10\n"
                                                                 "12,9600,0,90,0\n"
                                                                 "13,38400,0.25,327.67,0\n"
                                                                 "14,9600,0,90,0\n"
                                                                 "15,2400,10,65.5,0\n");
    p.run({"--plan", plan});
    // The operator may change the board only when its row is in the record; an earlier change
    // would take it away in the middle of its work. After the fifth row the plan is used up and
    // the run ends by itself.
    for (int k = 1; k <= 5; ++k) {
        QVERIFY2(p.waitForRows(k), qPrintable(QString::fromUtf8(p.ctl.readAllStandardError())));
        p.next();
    }
    int exitCode = -1;
    QVERIFY2(p.finish(exitCode), p.ctl.readAllStandardError().constData());
    QCOMPARE(exitCode, 0);

    const QStringList rows = csvRows(p.record);
    QCOMPARE(rows.size(), 6);
    const QStringList header = rows[0].split(QLatin1Char(','));
    QCOMPARE(header, QString("time,board,info,old-station,new-station,old-baud,new-baud,temperature,humidity,alarm,"
                             "temp-cal,hum-cal,temp-high,temp-low,hum-high,hum-low,baud,result,reason")
                         .split(QLatin1Char(',')));
    // The plan's values as the record shows them after the read back: two decimals for
    // temperatures and humidities, plain numbers for station and baud. The plan's 0.25 stays 0.25,
    // and its 50 becomes 50.00.
    struct Planned {
        const char *station, *baud, *tempCal, *tempHigh, *humLow;
    };
    const Planned planned[] = {{"11", "19200", "-1.50", "50.00", "10.00"},
                               {"12", "9600", "0.00", "90.00", "0.00"},
                               {"13", "38400", "0.25", "327.67", "0.00"}, // the highest limit read back as positive
                               {"14", "9600", "0.00", "90.00", "0.00"},
                               {"15", "2400", "10.00", "65.50", "0.00"}};
    for (int k = 0; k < 5; ++k) {
        const QString &row = rows[k + 1];
        QCOMPARE(cell(row, header, "result"), QStringLiteral("PASS"));
        QCOMPARE(cell(row, header, "board"), QString::number(k + 1));
        QCOMPARE(cell(row, header, "info"), QStringLiteral("HT4730K-00%1").arg(k + 1));
        QCOMPARE(cell(row, header, "old-station"), QStringLiteral("1"));
        QCOMPARE(cell(row, header, "old-baud"), QStringLiteral("9600"));
        QCOMPARE(cell(row, header, "new-station"), QString(planned[k].station));
        QCOMPARE(cell(row, header, "new-baud"), QString(planned[k].baud));
        QCOMPARE(cell(row, header, "baud"), QString(planned[k].baud));
        QCOMPARE(cell(row, header, "temp-cal"), QString(planned[k].tempCal));
        QCOMPARE(cell(row, header, "temp-high"), QString(planned[k].tempHigh));
        QCOMPARE(cell(row, header, "hum-low"), QString(planned[k].humLow));
        QVERIFY(QDateTime::fromString(cell(row, header, "time"), Qt::ISODateWithMs).isValid());
    }

    // On the wire for board 1: its information and registers at the factory settings, the plan's values,
    // the address, the baud last, then the read back at station 11 and 19200 baud.
    const QStringList rx =
        loggedFrames(p.line.logContaining(QStringLiteral("rx ") + writeFrame(1, 0x0B00, 15)), QStringLiteral("rx"));
    // Values travel in hundredths, 50 as 5000 and 10 as 1000. A negative calibration is 65535 less
    // its hundredths, so -1.5 is 65535 - 150 = 65385. The new address works at once, so the baud
    // write already goes to station 11 and no longer to 1.
    const QStringList board1{readFrame(1),
                             infoFrame(1),
                             writeFrame(1, 0x0A00, 65385),
                             writeFrame(1, 0x0A04, 5000),
                             writeFrame(1, 0x0A0A, 1000),
                             writeFrame(1, 0x0B00, 11),
                             writeFrame(11, 0x0A0C, 19200),
                             readFrame(11),
                             infoFrame(11)};
    QCOMPARE(rx.mid(0, board1.size()), board1);
    // Board 2 keeps 9600: no baud write; board 4 keeps its rate too: its values, then its address.
    QVERIFY(!rx.contains(writeFrame(12, 0x0A0C, 9600)));
    // The address write of board 4 is unique in the log and serves as the anchor. Five frames come
    // before it: the read, the information and three values. The check that from is above 4 keeps
    // from - 5 inside the list, and eight frames reach to the information read back at 14.
    const auto from = rx.indexOf(writeFrame(1, 0x0B00, 14));
    QVERIFY(from > 4);
    QCOMPARE(rx.mid(from - 5, 8),
             (QStringList{readFrame(1), infoFrame(1), writeFrame(1, 0x0A00, 0), writeFrame(1, 0x0A04, 9000),
                          writeFrame(1, 0x0A0A, 0), writeFrame(1, 0x0B00, 14), readFrame(14), infoFrame(14)}));
}

// The plan has no station column and serves as a template: each board gets its temp-high, and the
// stations count up from 40. Board 2 refuses its write and fails. Station 41 was meant for it and
// is not passed on, so board 3 gets 42.
void TestCtlProduction::provisionGoesOnAfterARefusedWrite()
{
    Production p;
    QVERIFY2(p.start({"--boards", "3", "--refuse-writes", "2"}), qPrintable(p.line.sim.errors()));
    p.run({"--first-station", "40", "--plan", p.line.file("plan.csv", "temp-high\n45\n")});
    for (int k = 1; k <= 3; ++k) {
        QVERIFY2(p.waitForRows(k), qPrintable(QString::fromUtf8(p.ctl.readAllStandardError())));
        p.next();
        if (k == 3) {
            p.ctl.kill(); // a numbered run has no end of its own
            p.ctl.waitForFinished(kWaitMs);
        }
    }
    const QStringList rows = csvRows(p.record);
    QCOMPARE(rows.size(), 4);
    const QStringList header = rows[0].split(QLatin1Char(','));
    QCOMPARE(cell(rows[1], header, "result"), QStringLiteral("PASS"));
    QCOMPARE(cell(rows[1], header, "new-station"), QStringLiteral("40"));
    QCOMPARE(cell(rows[2], header, "result"), QStringLiteral("FAIL"));
    QCOMPARE(cell(rows[2], header, "new-station"), QStringLiteral("1")); // it kept its address
    QCOMPARE(cell(rows[2], header, "reason"), QStringLiteral("temp-high: exception 4: server device failure"));
    QCOMPARE(cell(rows[3], header, "result"), QStringLiteral("PASS"));
    QCOMPARE(cell(rows[3], header, "new-station"), QStringLiteral("42"));
    // The refused write was the only one tried on board 2.
    const QStringList tx =
        loggedFrames(p.line.logContaining(QStringLiteral(" : board 3 HT4730K-003")), QStringLiteral("tx"));
    // 01 86 04 is the refusal: function 6 with the top bit set, then exception code 4. It appears
    // once because the tool gives up on the board after it and does not try the address as well.
    // The log is read up to board 3, when board 2 is over.
    QCOMPARE(tx.count(hexOf(withCrc("01 86 04"))), 1);
}

// Two boards that no information tells apart must still count as two. Their rows differ only in
// the board number and the new station.
void TestCtlProduction::provisionTellsBoardsByTheirPlanRow()
{
    // One model, one firmware: both boards report the same information, and both are provisioned.
    Production p;
    QVERIFY2(p.start({"--boards", "2", "--same-info"}), qPrintable(p.line.sim.errors()));
    p.run({"--plan", p.line.file("plan.csv", "station\n20\n21\n")});
    QVERIFY(p.waitForRows(1));
    p.next();
    int exitCode = -1;
    QVERIFY(p.finish(exitCode));
    QCOMPARE(exitCode, 0);
    const QStringList rows = csvRows(p.record);
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[1].contains(QStringLiteral(",1,HT4730K-V21,1,20,9600,9600,")), qPrintable(rows[1]));
    QVERIFY2(rows[2].contains(QStringLiteral(",2,HT4730K-V21,1,21,9600,9600,")), qPrintable(rows[2]));
    QVERIFY(rows[1].endsWith(QStringLiteral(",PASS,")) && rows[2].endsWith(QStringLiteral(",PASS,")));
}

void TestCtlProduction::provisionRerunsWhatFailed()
{
    // Board 1 passed, board 2 failed: the rerun gives board 2's plan to the next board, then board 3's.
    const QByteArray before = "time,board,info,old-station,new-station,old-baud,new-baud,temperature,humidity,alarm,"
                              "temp-cal,hum-cal,temp-high,temp-low,hum-high,hum-low,baud,result,reason\n"
                              "2026-01-01T10:00:00.000+01:00,1,HT4730K-V21,1,20,9600,9600,,,,,,,,,,,PASS,\n"
                              "2026-01-01T10:01:00.000+01:00,2,HT4730K-V21,1,1,9600,9600,,,,,,,,,,,FAIL,"
                              "temp-high: exception 4: server device failure\n";
    // The rerun starts from a record written by hand, so the test does not depend on a first run.
    // The file has to be in place before p.run, under the name that p.start has set as the record.
    Production p;
    QVERIFY2(p.start({"--boards", "2"}), qPrintable(p.line.sim.errors()));
    p.line.file("record.csv", before);
    p.run({"--plan", p.line.file("plan.csv", "station,temp-high\n20,50\n21,50\n22,50\n")});
    // Two rows are there from the start, so the third is the first that this run adds.
    QVERIFY(p.waitForRows(3));
    p.next();
    int exitCode = -1;
    QVERIFY(p.finish(exitCode));
    QCOMPARE(exitCode, 0);
    QVERIFY(p.ctl.readAllStandardError().contains("the record holds 1 passed boards; going on with board 2"));
    QFile file(p.record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    // The record is only added to: the old rows, the failed one included, stay byte for byte.
    // Board 2 then has two rows, and the later one tells how it ended.
    QVERIFY(after.startsWith(before));
    const QStringList added = QString::fromUtf8(after.mid(before.size())).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(added.size(), 2);
    // The virtual board numbers its boards afresh, so HT4730K-001 is the first board of this run
    // and yet board 2 of the batch. The number in the record comes from the plan row, not from the
    // information.
    QVERIFY2(added[0].contains(QStringLiteral(",2,HT4730K-001,1,21,9600,9600,")), qPrintable(added[0]));
    QVERIFY2(added[1].contains(QStringLiteral(",3,HT4730K-002,1,22,9600,9600,")), qPrintable(added[1]));
    QVERIFY(added[0].endsWith(",PASS,") && added[1].endsWith(",PASS,"));
    // Station 20 was not given again.
    const QStringList rx =
        loggedFrames(p.line.logContaining(QStringLiteral("rx ") + writeFrame(1, 0x0B00, 22)), QStringLiteral("rx"));
    QVERIFY(!rx.contains(writeFrame(1, 0x0B00, 20)));
}

void TestCtlProduction::provisionRefusesARecordOfAnotherBatch_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("boardOptions");
    // The null array means that no plan is given, and the test then leaves --plan out. Each
    // conflict names the first board at which record and run disagree, with both values.
    QTest::newRow("--first-station 20 after a run from 10")
        << QByteArray() << QStringList{"--first-station", "20", "--count", "2"}
        << "its board 1 was given station 10, which this run gives board 1 station 20" << QStringList{};
    QTest::newRow("--first-station 20 after a run from 10, paced")
        << QByteArray() << QStringList{"--first-station", "20", "--count", "2"}
        << "its board 1 was given station 10, which this run gives board 1 station 20" << QStringList{"--pace"};
    QTest::newRow("another plan's stations")
        << QByteArray("station\n30\n31\n") << QStringList{}
        << "its board 1 was given station 10, which this run gives board 1 station 30" << QStringList{};
    // The record goes up to board 2, the plan has one row. Board 1 agrees, so the message is about
    // board 2, for which the run has no station at all.
    QTest::newRow("a plan shorter than the record")
        << QByteArray("station\n10\n") << QStringList{}
        << "its board 2 was given station 11, which this run has no board 2" << QStringList{};
    // The same stations, other values: the record's boards passed holding what this plan does not give.
    QTest::newRow("another plan's temp-high")
        << QByteArray("station,temp-high\n10,90\n11,50\n") << QStringList{}
        << "its board 2 passed with temp-high 90.00, which this run gives 50.00" << QStringList{};
    QTest::newRow("another plan's baud, paced")
        << QByteArray("station,baud\n10,9600\n11,19200\n") << QStringList{}
        << "its board 2 passed with baud 9600, which this run gives 19200" << QStringList{"--pace"};
    // Without a plan value the boards in the record kept hum-low 0.00, and the stations 10 and 11
    // agree. The template's 12.5 would give later boards other settings than the earlier ones, so
    // the run is refused at board 1.
    QTest::newRow("--first-station 10 with another template")
        << QByteArray("hum-low\n12.5\n") << QStringList{"--first-station", "10", "--count", "2"}
        << "its board 1 passed with hum-low 0.00, which this run gives 12.50" << QStringList{};
}

// Going on in a record of another batch would mix two numberings. The tool must refuse with exit
// code 2 before the first frame, leave the record as it is, and say which board does not fit.
void TestCtlProduction::provisionRefusesARecordOfAnotherBatch()
{
    QFETCH(QByteArray, plan);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QFETCH(QStringList, boardOptions);
    const QByteArray before = "time,board,info,old-station,new-station,old-baud,new-baud,temperature,humidity,alarm,"
                              "temp-cal,hum-cal,temp-high,temp-low,hum-high,hum-low,baud,result,reason\n"
                              "2026-01-01T10:00:00.000+01:00,1,HT4730K-V21,1,10,9600,9600,23.10,57.66,0.00,0.00,"
                              "0.00,90.00,0.00,90.00,0.00,9600,PASS,\n"
                              "2026-01-01T10:01:00.000+01:00,2,HT4730K-V21,1,11,9600,9600,23.10,57.66,0.00,0.00,"
                              "0.00,90.00,0.00,90.00,0.00,9600,PASS,\n";
    Line line;
    QVERIFY2(line.start(boardOptions), qPrintable(line.sim.errors()));
    const QString record = line.file("record.csv", before);
    if (!plan.isNull())
        args << "--plan" << line.file("plan.csv", plan);
    const CtlRun run = line.run(QStringList{"provision", "--record", record} + args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errText().contains("the record " + record + " is of another numbering or plan: " + message +
                                    "; give a new --record for this batch"),
             run.err.constData());
    QCOMPARE(run.out, QByteArray());
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared byte for byte, so even an added header or line end would be noticed.
    QCOMPARE(file.readAll(), before);
    QTest::qWait(200);
    QVERIFY(loggedFrames(line.sim.output(), QStringLiteral("rx")).isEmpty());
}

void TestCtlProduction::provisionRerunReadsAQuotedInformation()
{
    // A device information with a comma and a quote is written quoted; the rerun still reads its PASS row and
    // gives the next board the next station, not the one already given.
    Production p;
    QVERIFY2(p.start({"--boards", "2", "--same-info", "--info", "HT,47\"30"}), qPrintable(p.line.sim.errors()));
    const QString plan = p.line.file("plan.csv", "station\n20\n21\n");
    p.run({"--plan", plan});
    // With one row written the run is between two boards, and SIGINT there is an orderly end with
    // exit code 0.
    QVERIFY(p.waitForRows(1));
    ::kill(static_cast<pid_t>(p.ctl.processId()), SIGINT);
    int exitCode = -1;
    QVERIFY(p.finish(exitCode));
    QCOMPARE(exitCode, 0);
    // CSV quoting as the record uses it: the cell is put in quotes because of its comma, and the
    // quote inside is doubled, so HT,47"30 becomes "HT,47""30".
    QVERIFY2(csvRows(p.record).value(1).contains(QStringLiteral(",1,\"HT,47\"\"30\",1,20,9600,9600,")),
             qPrintable(csvRows(p.record).value(1)));
    // The board is changed while no tool is running; the second run finds a board at the factory
    // settings at once. It uses the same plan and the same record.
    p.next();
    p.run({"--plan", plan});
    QVERIFY(p.finish(exitCode));
    const QByteArray err = p.ctl.readAllStandardError();
    QVERIFY2(exitCode == 0, err.constData());
    QVERIFY2(err.contains("the record holds 1 passed boards; going on with board 2"), err.constData());
    const QStringList rows = csvRows(p.record);
    // One header and two rows: the second run added its row without writing the header again.
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[2].contains(QStringLiteral(",2,\"HT,47\"\"30\",1,21,9600,9600,")) &&
                 rows[2].endsWith(QStringLiteral(",PASS,")),
             qPrintable(rows[2]));
}

// Each row gives the board's options, a plan of one row, the exact end of the record's row and the
// exact frames. After old and new baud the record's cells are temperature, humidity, alarm, the
// two calibrations, the four limits and the baud read back; for a pass the row ends with an empty
// reason.
void TestCtlProduction::provisionEndsWithThePlan_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QString>("row");    // what the record's one row holds after the time
    QTest::addColumn<QStringList>("rx"); // the frames after the board's first read and information
    QTest::addColumn<int>("exitCode");
    for (const bool paced : {false, true}) {
        const QStringList line = paced ? QStringList{"--pace"} : QStringList{};
        const char *const suffix = paced ? ", paced" : "";
        // The board is left on the line after the plan's one row: the run ends all the same.
        QTest::addRow("one plan row, the board left on the line%s", suffix)
            << line << QByteArray("station,temp-high\n12,50\n")
            << ",1,HT4730K-V21,1,12,9600,9600,23.45,56.70,0.00,0.00,0.00,50.00,0.00,90.00,0.00,9600,PASS,"
            << QStringList{writeFrame(1, 0x0A04, 5000), writeFrame(1, 0x0B00, 12), readFrame(12), infoFrame(12)} << 0;
        // Answers 1 and 2 are the first read and the information, 3 the change of address: lost on the way
        // back. The board answers at 12, and the record says so.
        QTest::addRow("the address step's answer lost%s", suffix)
            << line + QStringList{"--drop-answers", "3"} << QByteArray("station\n12\n")
            << ",1,HT4730K-V21,1,12,9600,9600,23.45,56.70,0.00,0.00,0.00,90.00,0.00,90.00,0.00,9600,PASS,"
            << QStringList{writeFrame(1, 0x0B00, 12), hexOf(withCrc("0C 03 00 00 00 02")), readFrame(12), infoFrame(12)}
            << 0;
        // Answers 1 and 2 are the read and the information, 3 the address change and 4 the baud
        // change. With the fourth lost the tool looks for the board at its new station, 12, with a
        // two-register read, finds it, and goes on to the full read back.
        QTest::addRow("the baud step's answer lost%s", suffix)
            << line + QStringList{"--drop-answers", "4"} << QByteArray("station,baud\n12,19200\n")
            << ",1,HT4730K-V21,1,12,9600,19200,23.45,56.70,0.00,0.00,0.00,90.00,0.00,90.00,0.00,19200,PASS,"
            << QStringList{writeFrame(1, 0x0B00, 12), writeFrame(12, 0x0A0C, 19200),
                           hexOf(withCrc("0C 03 00 00 00 02")), readFrame(12), infoFrame(12)}
            << 0;
        // The change's answer and the first look at 12 are lost: the next look, of another length, finds it.
        QTest::addRow("the address step's answer and a look lost%s", suffix)
            << line + QStringList{"--drop-answers", "3,4"} << QByteArray("station\n12\n")
            << ",1,HT4730K-V21,1,12,9600,9600,23.45,56.70,0.00,0.00,0.00,90.00,0.00,90.00,0.00,9600,PASS,"
            << QStringList{writeFrame(1, 0x0B00, 12), hexOf(withCrc("0C 03 00 00 00 02")),
                           hexOf(withCrc("0C 03 00 00 00 03")), readFrame(12), infoFrame(12)}
            << 0;
        // The read back's first answer (answer 4, after the read, the information and the change) is lost: it
        // is made again.
        QTest::addRow("the read back's answer lost%s", suffix)
            << line + QStringList{"--drop-answers", "4"} << QByteArray("station\n12\n")
            << ",1,HT4730K-V21,1,12,9600,9600,23.45,56.70,0.00,0.00,0.00,90.00,0.00,90.00,0.00,9600,PASS,"
            << QStringList{writeFrame(1, 0x0B00, 12), readFrame(12), readFrame(12, 2), readFrame(12), infoFrame(12)}
            << 0;
        // The answer to the write of temp-high (answer 3) is lost: the run goes on and the read back finds 50.
        QTest::addRow("a value's answer lost%s", suffix)
            << line + QStringList{"--drop-answers", "3"} << QByteArray("station,temp-high\n12,50\n")
            << ",1,HT4730K-V21,1,12,9600,9600,23.45,56.70,0.00,0.00,0.00,50.00,0.00,90.00,0.00,9600,PASS,"
            << QStringList{writeFrame(1, 0x0A04, 5000), writeFrame(1, 0x0B00, 12), readFrame(12), infoFrame(12)} << 0;
        // Every write acknowledged and nothing kept: the read back is the judge.
        QTest::addRow("a board that keeps nothing%s", suffix)
            << line + QStringList{"--keep-nothing"} << QByteArray("station,temp-high\n12,50\n")
            << ",1,HT4730K-V21,1,12,9600,9600,23.45,56.70,0.00,0.00,0.00,90.00,0.00,90.00,0.00,9600,FAIL,"
               "\"read back: temp-high 90.00, planned 50.00\""
            << QStringList{writeFrame(1, 0x0A04, 5000), writeFrame(1, 0x0B00, 12), readFrame(12), infoFrame(12)} << 1;
    }
}

// The run has to end on its own after the plan's last row, with nobody to take the board off the
// line. A plain Line is therefore enough, without the operator's commands of Production.
void TestCtlProduction::provisionEndsWithThePlan()
{
    QFETCH(QStringList, board);
    QFETCH(QByteArray, plan);
    QFETCH(QString, row);
    QFETCH(QStringList, rx);
    QFETCH(int, exitCode);
    Line line;
    QVERIFY2(line.start(kHeld + board), qPrintable(line.sim.errors()));
    const QString record = line.dir.filePath(QStringLiteral("record.csv"));
    const CtlRun run =
        line.run({"--timeout", "1000", "provision", "--plan", line.file("plan.csv", plan), "--record", record});
    // Tested before the exit code, so that a run that was cut off by the timeout is reported as
    // such.
    QVERIFY2(run.finished, "the run waited past the plan's last row");
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    const QStringList rows = csvRows(record);
    QCOMPARE(rows.size(), 2);
    // The comparison from the end leaves out only the time, which differs in each run.
    QVERIFY2(rows[1].endsWith(row), qPrintable(rows[1]));
    const QStringList frames =
        loggedFrames(line.logContaining(QStringLiteral("rx ") + rx.last()), QStringLiteral("rx"));
    // The first two frames are the read and the information at the factory settings, the same in
    // each row of the data, so they are skipped. Nothing more than the listed frames may have been
    // sent.
    QCOMPARE(frames.mid(2), rx);
}

void TestCtlProduction::provisionWaitsWhereTheBoardAnswers()
{
    // The answer to board 1's change of address is lost (answers 1 and 2 are its read and information): it
    // answers at 12 all the same, and the run waits for it to be taken off there, saying so on a pipe too.
    Production p;
    QVERIFY2(p.start({"--boards", "2", "--drop-answers", "3", "--pace"}), qPrintable(p.line.sim.errors()));
    p.run({"--plan", p.line.file("plan.csv", "station\n12\n13\n")});
    QVERIFY(p.waitForRows(1));
    const QDeadlineTimer deadline(kWaitMs);
    QByteArray err;
    // The text is waited for on stderr, which is a pipe here and not a terminal. Pieces already
    // read are kept in err, since a read takes them out of the process.
    while (!err.contains("taken off the line") && !deadline.hasExpired()) {
        p.ctl.waitForReadyRead(100);
        err += p.ctl.readAllStandardError();
    }
    QVERIFY2(err.contains("ht4730ctl: board 1 done: waiting for it to be taken off the line (it answers at station "
                          "12, 9600 baud)"),
             err.constData());
    // The board left on the line is asked again and again where it answers, and nothing else happens meanwhile.
    // (The read back asks for the information once; the wait's probes come after it.)
    QString log = p.line.sim.output();
    // Four requests are one from the read back and three probes of the waiting run. The deadline
    // is the one set above, so both waits together have one minute.
    while (loggedFrames(log, QStringLiteral("rx")).count(infoFrame(12)) < 4 && !deadline.hasExpired()) {
        QTest::qWait(20);
        log = p.line.sim.output();
    }
    const QStringList rx = loggedFrames(log, QStringLiteral("rx"));
    QVERIFY2(rx.count(infoFrame(12)) >= 4, qPrintable(log));
    // The ten-register read at station 1 was made once, for board 1. While that board still
    // answers at 12, the tool does not treat the line as free for the next one.
    QCOMPARE(rx.count(readFrame(1)), 1);
    QCOMPARE(csvRows(p.record).size(), 2);
    QVERIFY2(csvRows(p.record)[1].contains(QStringLiteral(",1,HT4730K-001,1,12,9600,9600,")) &&
                 csvRows(p.record)[1].endsWith(QStringLiteral(",PASS,")),
             qPrintable(csvRows(p.record)[1]));
    p.next();
    int exitCode = -1;
    QVERIFY(p.finish(exitCode));
    QVERIFY2(exitCode == 0, p.ctl.readAllStandardError().constData());
    const QStringList rows = csvRows(p.record);
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[2].contains(QStringLiteral(",2,HT4730K-002,1,13,9600,9600,")) &&
                 rows[2].endsWith(QStringLiteral(",PASS,")),
             qPrintable(rows[2]));
}

// One missing answer is not proof that a board has been taken off. Here the failed board still
// sits at the factory settings, exactly where board 2 is expected, so a hasty decision would give
// it board 2's plan row.
void TestCtlProduction::provisionKeepsWaitingThroughALostAnswer()
{
    // Board 1 refuses the write and stays at the factory settings. Answers 1 to 3 are its read, information and
    // refusal; 4, the first look whether it is still there, is lost: it is, and is not taken for board 2.
    Production p;
    QVERIFY2(p.start({"--boards", "2", "--refuse-writes", "1", "--drop-answers", "4", "--pace"}),
             qPrintable(p.line.sim.errors()));
    p.run({"--plan", p.line.file("plan.csv", "station,temp-high\n20,50\n21,50\n")});
    QVERIFY(p.waitForRows(1));
    const QDeadlineTimer deadline(kWaitMs);
    QString log = p.line.sim.output();
    // Three answers came before the lost one, so with five in the log the board has been heard
    // again after the loss.
    while (loggedFrames(log, QStringLiteral("tx")).size() < 5 && !deadline.hasExpired()) {
        QTest::qWait(20);
        log = p.line.sim.output();
    }
    QVERIFY2(loggedFrames(log, QStringLiteral("drop")).size() == 1, qPrintable(log));
    QVERIFY2(loggedFrames(log, QStringLiteral("tx")).size() >= 5, qPrintable(log));
    const QStringList rx = loggedFrames(log, QStringLiteral("rx"));
    // A second full read at station 1 would mean that the failed board was taken for a new one.
    // The single read and the two lines in the record show that the tool is still waiting.
    QCOMPARE(rx.count(readFrame(1)), 1);
    QCOMPARE(csvRows(p.record).size(), 2);
    p.next();
    int exitCode = -1;
    QVERIFY(p.finish(exitCode));
    // Board 2 passes afterwards, but one failed board is enough for exit code 1 at the end of the
    // run.
    QCOMPARE(exitCode, 1);
    const QStringList rows = csvRows(p.record);
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[1].contains(QStringLiteral(",1,HT4730K-001,1,1,9600,9600,")) && rows[1].contains(",FAIL,"),
             qPrintable(rows[1]));
    QVERIFY2(rows[2].contains(QStringLiteral(",2,HT4730K-002,1,21,9600,9600,")) &&
                 rows[2].endsWith(QStringLiteral(",PASS,")),
             qPrintable(rows[2]));
}

void TestCtlProduction::provisionReadsAgainWhatWasLost_data()
{
    QTest::addColumn<QString>("drop"); // the board's answers, counted from 1, that are never sent
    QTest::addColumn<bool>("paced");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("reason");
    // Answers: 1 the read and 2 the information at the factory settings, 3 the address change, 4 the baud
    // write, then 5 the read and 6 the information at station 11, 19200 baud.
    for (const bool paced : {false, true}) {
        const QString line = paced ? ", paced" : "";
        QTest::newRow(qPrintable("the information at the factory settings" + line)) << "2" << paced << "PASS"
                                                                                    << "";
        QTest::newRow(qPrintable("the read back" + line)) << "5" << paced << "PASS"
                                                          << "";
        // Answer 6 is the information after a read back that worked. Its loss alone must not fail
        // the board, since the request can simply be made again.
        QTest::newRow(qPrintable("the information read back" + line)) << "6" << paced << "PASS"
                                                                      << "";
        // Three reads back lost are a failure, said without the advice the terminal gets.
        QTest::newRow(qPrintable("three reads back" + line))
            << "5,6,7" << paced << "FAIL"
            << "\"read back at station 11, 19200 baud: timeout on " + QString("LINE") + ": no answer within 1000 ms\"";
        // The address change and every look for the board at its new station lost: it may well have moved, so
        // its row says so and a rerun gives that station to no other board.
        QTest::newRow(qPrintable("the address change and the looks after it" + line))
            << "3,4,5,6" << paced << "LOST"
            << "address 1 -> 11: timeout on LINE: no answer within 1000 ms; it may hold station 11 and 9600 baud: "
               "check it";
    }
}

void TestCtlProduction::provisionReadsAgainWhatWasLost()
{
    QFETCH(QString, drop);
    QFETCH(bool, paced);
    QFETCH(QString, result);
    QFETCH(QString, reason);
    Production p;
    // A board whose move was not seen is said to be where it may be: at its new station, its rate not yet asked.
    QVERIFY(
        provisionToStation11(p, {"--drop-answers", drop}, paced, result, reason,
                             result == "LOST" ? ",1,HT4730K-V21,1,11,9600,9600," : ",1,HT4730K-V21,1,11,9600,19200,"));
    // The drop list is separated by commas, so "3,4,5,6" gives 3 commas and 4 answers. Checking
    // the number of drops in the log shows that the losses really happened; otherwise a PASS would
    // prove nothing about them.
    const int dropped = int(drop.count(',')) + 1;
    QCOMPARE(loggedFrames(p.line.logWith(QStringLiteral("drop"), dropped), QStringLiteral("drop")).size(), dropped);
}

// Separates a damaged answer from a refusal. A wrong CRC, a cut frame or another station's number
// can come from the line, so the read is made a second time. An exception is a valid answer and is
// final after one read.
void TestCtlProduction::provisionReadsBackAgainOnlyWhatMayBeLost_data()
{
    QTest::addColumn<QString>("spoilt"); // the board's answers, counted from 1, and how each is spoilt
    QTest::addColumn<bool>("paced");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("readsBack"); // the reads of station 11 on the wire
    // Answers: 1 the read and 2 the information at the factory settings, 3 the address change, 4 the baud
    // write, then 5 the read at station 11, 19200 baud.
    for (const bool paced : {false, true}) {
        const QString line = paced ? ", paced" : "";
        for (const char *how : {"crc", "cut", "station"})
            QTest::newRow(qPrintable(QString("the read back: %1").arg(how) + line))
                << QString("5:%1").arg(how) << paced << "PASS"
                << "" << 2;
        // The board's refusal is its answer: not asked again, and named.
        const char *const names[] = {"illegal function", "illegal data address", "illegal data value",
                                     "server device failure"};
        // Exception codes start at 1 and the array at 0, hence code - 1. The expected reason
        // carries its own quotes because it contains a comma and is written to the CSV as a quoted
        // cell.
        for (int code = 1; code <= 4; ++code)
            QTest::newRow(qPrintable(QString("the read back refused with exception %1").arg(code) + line))
                << QString("5:exception=%1").arg(code) << paced << "FAIL"
                << QString("\"read back at station 11, 19200 baud: exception %1: %2\"").arg(code).arg(names[code - 1])
                << 1;
    }
}

void TestCtlProduction::provisionReadsBackAgainOnlyWhatMayBeLost()
{
    QFETCH(QString, spoilt);
    QFETCH(bool, paced);
    QFETCH(QString, result);
    QFETCH(QString, reason);
    QFETCH(int, readsBack);
    Production p;
    QVERIFY(provisionToStation11(p, {"--spoil-answers", spoilt}, paced, result, reason));
    // The read, the information, the address and the baud at the factory settings, then the reads back.
    const QStringList heard = loggedFrames(p.line.logWith(QStringLiteral("rx"), 4 + readsBack), QStringLiteral("rx"));
    // Counts the reads of all ten registers only. A shorter look at station 11 between two
    // attempts is another frame and is not counted.
    QCOMPARE(heard.count(readFrame(11, 10)), readsBack);
}

void TestCtlProduction::provisionNamesTwoBoardsAtTheFactoryAddress_data()
{
    QTest::addColumn<QByteArray>("bus");
    QTest::addColumn<QStringList>("options"); // the virtual board's
    QTest::addColumn<QStringList>("factory");
    QTest::addColumn<QString>("where");
    // Both boards are at the address where the run expects one new board. Which place the warning
    // names depends on how it looked: at fixed settings a station and a rate, after a search only
    // the rate.
    const QByteArray two = "1 9600 BOARD-A\n1 9600 BOARD-B\n";
    QTest::newRow("at station 1, 9600 baud") << two << QStringList{} << QStringList{} << "station 1, 9600 baud";
    QTest::newRow("at station 1, 9600 baud, paced")
        << two << QStringList{"--pace"} << QStringList{} << "station 1, 9600 baud";
    // The address read of a search is answered by every board at the rate, whatever its station.
    QTest::newRow("found by a search") << two << QStringList{} << QStringList{"--factory", "scan"} << "9600 baud";
    QTest::newRow("found by a search, at two stations, paced")
        << QByteArray("3 19200 BOARD-A\n7 19200 BOARD-B\n") << QStringList{"--pace"} << QStringList{"--factory", "scan"}
        << "19200 baud";
}

void TestCtlProduction::provisionNamesTwoBoardsAtTheFactoryAddress()
{
    QFETCH(QByteArray, bus);
    QFETCH(QStringList, factory);
    QFETCH(QStringList, options);
    QFETCH(QString, where);
    Production p;
    // Started through line because the boards come from a bus file and the operator's commands are
    // not needed. Production::start is skipped, so the record's path is set here by hand.
    QVERIFY2(p.line.start(kHeld + options + QStringList{"--bus", p.line.file("bus", bus)}),
             qPrintable(p.line.sim.errors()));
    p.record = p.line.dir.filePath(QStringLiteral("record.csv"));
    p.run(QStringList{"--plan", p.line.file("plan.csv", "station\n20\n")} + factory);
    const QDeadlineTimer deadline(kWaitMs);
    QByteArray err;
    // The tool warns and keeps waiting for the line to hold one board, so it does not end by
    // itself; the test stops it with SIGINT once the warning has been read.
    while (!err.contains("their answers collide") && !deadline.hasExpired()) {
        p.ctl.waitForReadyRead(100);
        err += p.ctl.readAllStandardError();
    }
    QVERIFY2(err.contains("ht4730ctl: warning: two or more boards answer at " + where.toUtf8() +
                          ": their answers collide; leave one board at a time on the line"),
             err.constData());
    ::kill(static_cast<pid_t>(p.ctl.processId()), SIGINT);
    int exitCode = -1;
    QVERIFY(p.finish(exitCode));
    QCOMPARE(exitCode, 0);
    // Neither board was provisioned, so the record has no rows and not even a header. csvRows
    // gives the same empty list whether the file is empty or absent.
    QVERIFY(csvRows(p.record).isEmpty());
    // Nothing was written to either board.
    QVERIFY(!p.line.sim.output().contains(QStringLiteral(" rx 01 06")));
}

// No plan is given, so the stations are simply numbered from 30. SIGINT arrives while the tool
// waits for the next board; no board is in progress, so it ends with 0 and a summary, unlike the
// 130 of a run stopped in the middle of a board.
void TestCtlProduction::provisionStopsBetweenBoardsOnSigint()
{
    Production p;
    QVERIFY2(p.start({"--boards", "3"}), qPrintable(p.line.sim.errors()));
    p.run({"--first-station", "30"});
    QVERIFY(p.waitForRows(1));
    ::kill(static_cast<pid_t>(p.ctl.processId()), SIGINT);
    int exitCode = -1;
    QVERIFY(p.finish(exitCode));
    QCOMPARE(exitCode, 0);
    QVERIFY(p.ctl.readAllStandardError().contains("provisioned 1: passed 1, failed 0"));
    const QStringList rows = csvRows(p.record);
    QCOMPARE(rows.size(), 2);
    // Equal numbers of commas in row and header mean that the row is complete and not cut off by
    // the signal.
    QCOMPARE(rows[1].count(QLatin1Char(',')), rows[0].count(QLatin1Char(',')));
    QVERIFY(rows[1].contains(QStringLiteral(",HT4730K-001,1,30,9600,9600,")));
}

void TestCtlProduction::provisionGoesOnAfterTheLineWentAway_data()
{
    QTest::addColumn<QStringList>("line");
    QTest::addColumn<QString>("unplugAfter"); // the frame of board 2 after which the adapter is pulled
    QTest::addColumn<QString>("then");        // what the operator does next: plug, Ctrl-C, or next (another board)
    // Board 2 is given temp-cal 0, temp-high 90, hum-low 0, station 12 and 19200 baud, in that order.
    for (const bool paced : {false, true}) {
        const QStringList line = paced ? QStringList{"--pace"} : QStringList{};
        const char *const suffix = paced ? ", paced" : "";
        // The frame must belong to board 2 alone, or the adapter would be pulled at the wrong
        // time. Its temp-cal of 0 is written as 0, while board 1 is given 65385 and board 3 is
        // given 25. Station 12 too is given to board 2 only.
        QTest::addRow("pulled after a value%s", suffix) << line << writeFrame(1, 0x0A00, 0) << "plug";
        QTest::addRow("pulled after the new address%s", suffix) << line << writeFrame(1, 0x0B00, 12) << "plug";
        QTest::addRow("Ctrl-C while the line is away%s", suffix) << line << writeFrame(1, 0x0B00, 12) << "Ctrl-C";
        QTest::addRow("another board plugged in%s", suffix) << line << writeFrame(1, 0x0B00, 12) << "next";
    }
}

// The adapter is pulled in the middle of a board and put back: the station says so, waits, and goes on with
// that board where it is then. The record holds every board once, with its station; stopped while the line is
// away, or with another board on the line when it comes back, it holds the board with what it may hold, and no
// other board gets that station.
void TestCtlProduction::provisionGoesOnAfterTheLineWentAway()
{
    QFETCH(QStringList, line);
    QFETCH(QString, unplugAfter);
    QFETCH(QString, then);
    Production p;
    // Each answer takes its time, so that the adapter is pulled while the board is still being given its plan.
    QVERIFY2(p.start(QStringList{"--boards", "3", "--turnaround", "150"} + line), qPrintable(p.line.sim.errors()));
    const QString plan = p.line.file(QStringLiteral("plan.csv"), "station,baud,temp-cal,temp-high,hum-low\n"
                                                                 "11,9600,-1.5,50,10\n"
                                                                 "12,19200,0,90,0\n"
                                                                 "13,9600,0.25,60,0\n");
    p.run({"--plan", plan});
    QVERIFY2(p.waitForRows(1), qPrintable(QString::fromUtf8(p.ctl.readAllStandardError())));
    p.next();
    // The frame is awaited in the board's log and the adapter pulled right after it, so the tool
    // loses the line at a known step of board 2.
    p.line.logContaining("rx " + unplugAfter);
    p.control("unplug");
    const QByteArray away =
        "ht4730ctl: the line went away (" + p.line.link().toUtf8() + "); waiting for it to come back (Ctrl-C stops)\n";
    // Collects stderr up to the message. The part read here is gone from the process, so the rest
    // is added to err later and the whole text can be searched.
    QByteArray err = stderrUntil(p.ctl, away);
    QVERIFY2(err.contains(away), err.constData());
    QCOMPARE(csvRows(p.record).size(), 2); // board 2 is still in progress
    int exitCode = -1;
    // Board 3 comes instead of board 2, which took station 12: board 2 is not found again, its row says what it
    // may hold, and board 3 gets its own plan row.
    if (then == "next") {
        p.next();
        QVERIFY(p.finish(exitCode));
        // A board that was not found again counts against the run, so it ends with 1 although
        // board 3 passes.
        QCOMPARE(exitCode, 1);
        const QStringList rows = csvRows(p.record);
        QCOMPARE(rows.size(), 4);
        // cell is used only for columns before the reason, which is quoted here and holds a comma.
        // The reason itself is checked on the whole row.
        const QStringList header = rows[0].split(QLatin1Char(','));
        QCOMPARE(cell(rows[2], header, "board"), QStringLiteral("2"));
        QCOMPARE(cell(rows[2], header, "new-station"), QStringLiteral("12"));
        // The reason holds a comma, so it is quoted.
        QVERIFY2(rows[2].contains(",LOST,\"the line went away, and when it came back the board answered nowhere it "
                                  "may be; it may hold station 12 and "),
                 qPrintable(rows[2]));
        QVERIFY2(rows[3].contains(",3,HT4730K-003,1,13,9600,9600,") && rows[3].endsWith(",PASS,"), qPrintable(rows[3]));
        return;
    }
    if (then == "Ctrl-C") {
        ::kill(static_cast<pid_t>(p.ctl.processId()), SIGINT);
        QVERIFY(p.finish(exitCode));
        // Board 2 was in the middle of its plan when the run was stopped, hence 130 and not the 0
        // of a stop between boards.
        QCOMPARE(exitCode, 130);
        QVERIFY(p.ctl.readAllStandardOutput().contains("board 2  HT4730K-002  station 1 -> 12"));
        const QStringList rows = csvRows(p.record);
        QCOMPARE(rows.size(), 3);
        const QStringList header = rows[0].split(QLatin1Char(','));
        // This reason has no comma, so row and header have the same number, and cell can be used
        // for the result and the reason as well.
        QCOMPARE(rows[2].count(QLatin1Char(',')), rows[0].count(QLatin1Char(',')));
        QCOMPARE(cell(rows[2], header, "board"), QStringLiteral("2"));
        QCOMPARE(cell(rows[2], header, "new-station"), QStringLiteral("12"));
        QCOMPARE(cell(rows[2], header, "result"), QStringLiteral("LOST"));
        QVERIFY2(
            cell(rows[2], header, "reason").startsWith("stopped while the line was away; it may hold station 12 and "),
            qPrintable(rows[2]));
        // The rerun knows board 2 from its row, not as a row lost, and gives board 3 station 13.
        p.control("plug");
        // The second run reads the record of the first. Board 2's row with LOST reserves station
        // 12 just as a pass would, so the run goes on with board 3, which the operator puts on the
        // line next.
        p.run({"--plan", plan});
        QVERIFY(p.ctl.waitForStarted());
        p.next();
        QVERIFY(p.finish(exitCode));
        const QByteArray rerun = p.ctl.readAllStandardError();
        QVERIFY2(exitCode == 0, rerun.constData());
        QVERIFY2(rerun.contains("the record holds 1 passed boards and 1 whose rows were lost; going on with board 3"),
                 rerun.constData());
        QVERIFY2(!rerun.contains("its row is not in the record"), rerun.constData());
        const QStringList after = csvRows(p.record);
        QCOMPARE(after.size(), 4);
        QVERIFY2(after[3].contains(",3,HT4730K-003,1,13,9600,9600,") && after[3].endsWith(",PASS,"),
                 qPrintable(after[3]));
        return;
    }
    p.control("plug");
    // Board 2 is finished only after the line has come back, so its row shows that the tool took
    // up the work again.
    QVERIFY(p.waitForRows(2));
    p.next();
    QVERIFY(p.finish(exitCode));
    err += p.ctl.readAllStandardError();
    QVERIFY2(exitCode == 0, err.constData());
    // The tool tries to reach the line repeatedly while it is away, but the message must not be
    // repeated with each attempt.
    QCOMPARE(err.count(away), 1);
    QVERIFY2(err.contains("ht4730ctl: the line is back (" + p.line.link().toUtf8() + "); going on with board 2\n"),
             err.constData());
    const QStringList rows = csvRows(p.record);
    QCOMPARE(rows.size(), 4);
    const QStringList header = rows[0].split(QLatin1Char(','));
    const char *const stations[] = {"11", "12", "13"};
    const char *const bauds[] = {"9600", "19200", "9600"};
    const char *const tempHigh[] = {"50.00", "90.00", "60.00"};
    for (int k = 0; k < 3; ++k) {
        const QString &row = rows[k + 1];
        QCOMPARE(cell(row, header, "board"), QString::number(k + 1));
        QCOMPARE(cell(row, header, "info"), QStringLiteral("HT4730K-00%1").arg(k + 1));
        QCOMPARE(cell(row, header, "new-station"), QString(stations[k]));
        QCOMPARE(cell(row, header, "baud"), QString(bauds[k]));
        QCOMPARE(cell(row, header, "temp-high"), QString(tempHigh[k]));
        QCOMPARE(cell(row, header, "result"), QStringLiteral("PASS"));
    }
    // The adapter was pulled while board 2 was being given its plan, and its new address was asked once.
    const QString log = p.line.logContaining(QStringLiteral("rx ") + writeFrame(1, 0x0B00, 13));
    const auto pulled = log.indexOf(QStringLiteral("control : unplug"));
    // Proves the order of events: the chosen frame, then the pull, then a full read at station 12.
    // The last such read is the read back, made after the line returned.
    QVERIFY2(log.indexOf("rx " + unplugAfter) < pulled && pulled < log.lastIndexOf("rx " + readFrame(12)),
             qPrintable(log));
    // The new address was written once even when the pull came right after it. Afterwards the tool
    // looks for where the board is and does not blindly repeat the write to station 1.
    QCOMPARE(loggedFrames(log, QStringLiteral("rx")).count(writeFrame(1, 0x0B00, 12)), 1);
}

// The boards come with settings other than station 1 and 9600 baud. With --factory scan the tool
// searches for each of them first and then works at the station and the rate it found.
void TestCtlProduction::provisionFindsTheFactorySettingsByScan()
{
    Production p;
    QVERIFY2(p.start({"--boards", "2", "--station", "3", "--baud", "19200"}), qPrintable(p.line.sim.errors()));
    p.run({"--factory", "scan", "--plan", p.line.file("plan.csv", "station,baud\n20,9600\n21,19200\n")});
    for (int k = 1; k <= 2; ++k) {
        QVERIFY2(p.waitForRows(k), qPrintable(QString::fromUtf8(p.ctl.readAllStandardError())));
        p.next();
    }
    int exitCode = -1;
    QVERIFY(p.finish(exitCode));
    QCOMPARE(exitCode, 0);
    const QStringList rows = csvRows(p.record);
    QCOMPARE(rows.size(), 3);
    // Old station 3 and old baud 19200 come from the search, the new values from the plan. Board 1
    // changes its rate to 9600, board 2 keeps 19200.
    QVERIFY2(rows[1].contains(QStringLiteral(",HT4730K-001,3,20,19200,9600,")), qPrintable(rows[1]));
    QVERIFY2(rows[2].contains(QStringLiteral(",HT4730K-002,3,21,19200,19200,")), qPrintable(rows[2]));
    QVERIFY(rows[1].endsWith(QStringLiteral(",PASS,")) && rows[2].endsWith(QStringLiteral(",PASS,")));
    // Each board was found by the station-250 read, at 19200 after a silent probe at 9600.
    const QStringList rx =
        loggedFrames(p.line.logContaining(QStringLiteral("rx ") + writeFrame(3, 0x0B00, 21)), QStringLiteral("rx"));
    // Both address reads are the same bytes at different rates, so the notes are needed to tell
    // them apart: the first is at 9600, which the board does not understand, the second at its own
    // 19200. The full read then goes to station 3.
    QCOMPARE(rx.mid(0, 4), (QStringList{kAddressRead, kAddressRead, readFrame(3), infoFrame(3)}));
    QCOMPARE(loggedNotes(p.line.sim.output(), QStringLiteral("rx")).mid(0, 2), (QStringList{"wrong-rate=9600", "ok"}));
}

// Each row says the same thing in a different spelling: station 11, temp-high 50.5 and hum-low 10.
// One set of expected results therefore serves them all.
void TestCtlProduction::provisionTakesASpreadsheetsPlan_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QStringList>("boardOptions");
    // The three bytes with which many spreadsheets begin a UTF-8 file. If they were taken as text,
    // the first column's name would not be "station".
    const QByteArray bom = "\xEF\xBB\xBF";
    for (const bool paced : {false, true}) {
        const QStringList line = paced ? QStringList{"--pace"} : QStringList{};
        const char *const suffix = paced ? ", paced" : "";
        QTest::addRow("CSV UTF-8: a byte-order mark, CRLF, headers in capitals%s", suffix)
            << bom + "Station,Temp-High,HUM-LOW\r\n11,50.5,10\r\n"
            << line;
        // With a semicolon between the cells the comma is free to be the decimal sign, so 50,5 is
        // one cell and means 50.5.
        QTest::addRow("';' between the cells, a decimal comma%s", suffix)
            << bom + "Station;Temp-High;Hum-Low\r\n11;50,5;10\r\n"
            << line;
        // Empty columns at the end have no name, and the last row has no content. Both are
        // ignored, whereas an unnamed column in the middle with values in it is refused among the
        // bad plans.
        QTest::addRow("empty columns and rows at the end%s", suffix)
            << QByteArray("station;temp-high;hum-low;;\r\n11;50,50;10,00;;\r\n;;;;\r\n") << line;
        QTest::addRow("quoted cells%s", suffix)
            << QByteArray("\"Station\",\"Temp-High\",hum-low\n\"11\",\"50.5\",10\n") << line;
    }
}

void TestCtlProduction::provisionTakesASpreadsheetsPlan()
{
    QFETCH(QByteArray, plan);
    QFETCH(QStringList, boardOptions);
    Line line;
    QVERIFY2(line.start(kHeld + boardOptions), qPrintable(line.sim.errors()));
    const QString record = line.dir.filePath(QStringLiteral("record.csv"));
    const CtlRun run =
        line.run({"--timeout", "1000", "provision", "--record", record, "--plan", line.file("plan.csv", plan)});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QStringList rows = csvRows(record);
    QCOMPARE(rows.size(), 2);
    const QStringList header = rows[0].split(QLatin1Char(','));
    QCOMPARE(cell(rows[1], header, "new-station"), QStringLiteral("11"));
    QCOMPARE(cell(rows[1], header, "temp-high"), QStringLiteral("50.50"));
    QCOMPARE(cell(rows[1], header, "hum-low"), QStringLiteral("10.00"));
    QCOMPARE(cell(rows[1], header, "result"), QStringLiteral("PASS"));
    const QStringList rx = loggedFrames(line.logContaining(QStringLiteral("rx ") + writeFrame(1, 0x0B00, 11)), "rx");
    // Besides the record, the raw registers are checked: 50.5 goes out as 5050 and 10 as 1000
    // hundredths. A misread decimal comma would show here.
    QVERIFY(rx.contains(writeFrame(1, 0x0A04, 5050)));
    QVERIFY(rx.contains(writeFrame(1, 0x0A0A, 1000)));
}

void TestCtlProduction::provisionRefusesBadPlans_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("calibration out of range")
        << QByteArray("station,temp-cal\n5,10.5\n") << QStringList{} << QStringLiteral("正确的值范围为-10到10");
    QTest::newRow("a baud the window does not offer")
        << QByteArray("station,baud\n5,1200\n") << QStringList{} << QStringLiteral("2400,4800,9600,19200或38400");
    QTest::newRow("station 251") << QByteArray("station\n251\n") << QStringList{} << QStringLiteral("1-250!");
    // Values the encoding turns into others: every board would pass its read back with what it was not asked.
    QTest::newRow("temp-low -655.35 is kept as 0.01")
        << QByteArray("station,temp-low\n5,-655.35\n") << QStringList{}
        << QStringLiteral("line 2 temp-low -655.35: the board would keep 0.01, not the value asked; nothing was sent");
    QTest::newRow("hum-low -20 on the second row is kept as -19.99")
        << QByteArray("station,hum-low\n5,0\n6,-20\n") << QStringList{}
        << QStringLiteral("line 3 hum-low -20: the board would keep -19.99, not the value asked");
    // 400 is 40000 hundredths, above 32767, the highest value that reads as positive. It would
    // come back as 40000 - 65535 = -25535, or -255.35.
    QTest::newRow("temp-high 400 is kept as negative")
        << QByteArray("temp-high\n400\n") << QStringList{"--first-station", "3"}
        << QStringLiteral("line 2 temp-high 400: the board would keep -255.35, not the value asked");
    QTest::newRow("an unknown column") << QByteArray("station,colour\n5,red\n") << QStringList{}
                                       << QStringLiteral("unknown column 2 'colour'");
    QTest::newRow("a row without station") << QByteArray("station,temp-high\n5,50\n,60\n") << QStringList{}
                                           << QStringLiteral("line 3 station: the cell is empty; give every board a "
                                                             "value, or leave the column out");
    QTest::newRow("an empty cell") << QByteArray("station,temp-high,hum-low\n5,50,10\n6,,10\n") << QStringList{}
                                   << QStringLiteral("line 3 temp-high: the cell is empty");
    // A short row is told apart from an empty cell: here the third cell is not there at all, so
    // the message names the column and both counts.
    QTest::newRow("a missing cell") << QByteArray("station;temp-high;hum-low\r\n5;50;10\r\n6;50\r\n") << QStringList{}
                                    << QStringLiteral("line 3: no cell for hum-low (2 cells, 3 columns)");
    // Names of columns are compared without regard to case, so Temp-High and temp-high are the
    // same column and it is not clear which value counts.
    QTest::newRow("a column twice") << QByteArray("station,Temp-High,temp-high\n5,50,60\n") << QStringList{}
                                    << QStringLiteral(": column 'temp-high' twice (columns 2 and 3)");
    QTest::newRow("station twice") << QByteArray("station,station\n5,6\n") << QStringList{}
                                   << QStringLiteral(": column 'station' twice (columns 1 and 2)");
    QTest::newRow("a column without a name")
        << QByteArray("station,,temp-high\n5,1,50\n") << QStringList{} << QStringLiteral(": column 2 has no name");
    QTest::newRow("more cells than columns") << QByteArray("station,temp-high\n5,50,60\n") << QStringList{}
                                             << QStringLiteral("line 2: more cells than columns");
    // A spreadsheet's "Unicode text": its names would be printed with a zero byte between the letters.
    QTest::newRow("UTF-16 with its byte-order mark")
        << QByteArray("\xFF\xFEs\0t\0a\0t\0i\0o\0n\0\n\0"
                      "5\0\n\0",
                      22)
        << QStringList{}
        << QStringLiteral(": the file is UTF-16 text (or holds zero bytes), not CSV; save it as \"CSV UTF-8\"");
    // Without the mark the zero bytes are the only sign of UTF-16. The eight characters, line feed
    // included, take 16 bytes.
    QTest::newRow("UTF-16 without a mark")
        << QByteArray("s\0t\0a\0t\0i\0o\0n\0\n\0", 16) << QStringList{} << QStringLiteral(": the file is UTF-16 text");
    // The refused cell as the plan writes it, its decimal comma kept.
    QTest::newRow("a thousands point before a decimal comma")
        << QByteArray("station;temp-high\n5;1.000,5\n") << QStringList{}
        << QStringLiteral("line 2 temp-high 1.000,5: the value must be a number");
    QTest::newRow("stations twice") << QByteArray("station\n5\n") << QStringList{"--first-station", "3"}
                                    << QStringLiteral("must not have a station column");
    QTest::newRow("a bad factory") << QByteArray("station\n5\n") << QStringList{"--factory", "1:1200"}
                                   << QStringLiteral("--factory");
    QTest::newRow("station 11 twice") << QByteArray("station\n11\n12\n11\n") << QStringList{}
                                      << QStringLiteral("plan rows 1 and 3 both give station 11");
    // The last station is the first plus the count less 1: 250 + 2 - 1 = 251, one above the
    // highest address. The check comes before the first board, not when the numbers run out.
    QTest::newRow("--first-station 250 --count 2")
        << QByteArray("temp-high\n50\n") << QStringList{"--first-station", "250", "--count", "2"}
        << QStringLiteral("--first-station 250 for 2 boards needs stations up to 251; the highest address is 250");
    // Here the count comes from the plan: three rows from 249 would need 249 + 3 - 1 = 251.
    QTest::newRow("--first-station 249 for a plan of three")
        << QByteArray("temp-high\n50\n51\n52\n") << QStringList{"--first-station", "249"}
        << QStringLiteral("needs stations up to 251");
}

// The whole plan has to be checked before the run begins. Hence exit code 2, no record on the disk
// and no frame in the board's log, even where only a later row is bad.
void TestCtlProduction::provisionRefusesBadPlans()
{
    QFETCH(QByteArray, plan);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    Line line;
    QVERIFY2(line.start({}), qPrintable(line.sim.errors()));
    const QString record = line.dir.filePath(QStringLiteral("record.csv"));
    const CtlRun run =
        line.run(QStringList{"provision", "--record", record, "--plan", line.file("plan.csv", plan)} + args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errText().contains(message), run.err.constData());
    QVERIFY(!QFile::exists(record));
    QTest::qWait(200);
    QVERIFY(loggedFrames(line.sim.output(), QStringLiteral("rx")).isEmpty());
}

void TestCtlProduction::provisionNamesAPlanThatIsNoFile_data()
{
    QTest::addColumn<QString>("plan"); // inside the test's folder
    QTest::addColumn<QString>("message");
    QTest::newRow("a folder") << QStringLiteral("plans") << QStringLiteral("plans is a folder, not a plan");
    QTest::newRow("a missing file") << QStringLiteral("gone.csv") << QStringLiteral("gone.csv: no such file");
}

// A path that cannot be read as a plan must be named with the actual reason, and no record may be
// created.
void TestCtlProduction::provisionNamesAPlanThatIsNoFile()
{
    QFETCH(QString, plan);
    QFETCH(QString, message);
    Line line;
    QVERIFY2(line.start({}), qPrintable(line.sim.errors()));
    // Creates the folder that the first row names as its plan. The file gone.csv of the second row
    // is deliberately not created.
    QVERIFY(QDir(line.dir.path()).mkdir(QStringLiteral("plans")));
    const QString record = line.dir.filePath(QStringLiteral("record.csv"));
    const CtlRun run = line.run({"provision", "--record", record, "--plan", line.dir.filePath(plan)});
    QCOMPARE(run.exitCode, 2);
    // filePath puts the test's folder in front of the message, which begins with the name of the
    // plan. The expected text is thus the full path followed by the reason.
    QVERIFY2(run.errText().contains(line.dir.filePath(message)), run.err.constData());
    QVERIFY(!QFile::exists(record));
    QVERIFY(loggedFrames(line.sim.output(), QStringLiteral("rx")).isEmpty());
}

void TestCtlProduction::calibrateAgainstAReference_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("after");
    // The board shows 25.00 and the reference 24.50, so the offset is -0.50. Written as 65535 - 50
    // = 65485 that is FF CD in the frame, which is spelled out here with its CRC and does not rely
    // on writeFrame.
    QTest::newRow("temperature 25.00 against 24.50")
        << QStringList{"--temp", "25", "--hum", "50"} << QStringList{"temp", "--reference", "24.50"}
        << QStringLiteral("01 06 0A 00 FF CD 0A 77") << QStringLiteral("24.50");
    // 52 less 50 is an offset of +2.00, written as 200 to the humidity's own register 0x0A02.
    QTest::newRow("humidity 50.00 against 52, three samples")
        << QStringList{"--hum", "50", "--temp", "20"} << QStringList{"hum", "--reference", "52", "--samples", "3"}
        << writeFrame(1, 0x0A02, 200) << QStringLiteral("52.00");
}

// A calibration reads samples, writes the difference from the reference as the offset, and reads
// as many samples again to show the effect. The test checks the last two results and the complete
// traffic.
void TestCtlProduction::calibrateAgainstAReference()
{
    QFETCH(QStringList, board);
    QFETCH(QStringList, args);
    QFETCH(QString, write);
    QFETCH(QString, after);
    Line line;
    QVERIFY2(line.start(board), qPrintable(line.sim.errors()));
    const CtlRun run = line.run(QStringList{"--timeout", "2000", "--format", "csv", "calibrate"} + args);
    QCOMPARE(run.exitCode, 0);
    const QStringList out = run.outText().split(QLatin1Char('\n'));
    QCOMPARE(out[0], QStringLiteral("reference,samples,mean-before,offset-before,offset-after,mean-after,difference"));
    const QStringList values = out[1].split(QLatin1Char(','));
    // Columns 5 and 6 are mean-after and difference. The board's values are pinned, so the
    // corrected mean meets the reference exactly and the difference is 0.00.
    QCOMPARE(values[5], after);
    QCOMPARE(values[6], QStringLiteral("0.00"));
    // Ten samples are taken when --samples is not given; the one row that gives it asks for 3.
    const int samples = args.contains(QStringLiteral("--samples")) ? 3 : 10;
    // Samples before, one write and samples after are 2 * samples + 1 answers: 21 by default and 7
    // with three samples.
    const QStringList rx = loggedFrames(line.logWith(QStringLiteral("tx"), 2 * samples + 1), QStringLiteral("rx"));
    QStringList expected(samples, readFrame(1));
    expected << write;
    expected += QStringList(samples, readFrame(1));
    QCOMPARE(rx, expected);
}

// The board stands at 25 and 56.7. A reference of 55 would need an offset of +30 and 45.7 one of
// -11, both outside -10 to 10. That is known only after the samples, so 10 and 2 reads are made.
// The other rows fail on their arguments and make none.
void TestCtlProduction::calibrateRefuses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("reads"); // the reads made before the refusal
    QTest::newRow("a reference 30 degrees away") << QStringList{"temp", "--reference", "55"} << 10;
    QTest::newRow("a humidity 11 below") << QStringList{"hum", "--reference", "45.7", "--samples", "2"} << 2;
    QTest::newRow("no quantity") << QStringList{"--reference", "20"} << 0;
    QTest::newRow("another quantity") << QStringList{"pressure", "--reference", "20"} << 0;
    QTest::newRow("no reference") << QStringList{"temp"} << 0;
    QTest::newRow("a reference that is no number") << QStringList{"temp", "--reference", "warm"} << 0;
    QTest::newRow("no samples") << QStringList{"temp", "--reference", "20", "--samples", "0"} << 0;
}

// Whether the refusal comes from the arguments or from the offset, it gives exit code 2, no output
// and no write.
void TestCtlProduction::calibrateRefuses()
{
    QFETCH(QStringList, args);
    QFETCH(int, reads);
    Line line;
    QVERIFY2(line.start({"--temp", "25", "--hum", "56.7"}), qPrintable(line.sim.errors()));
    const CtlRun run = line.run(QStringList{"--timeout", "2000", "calibrate"} + args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    // logWith returns at once for rows without reads, so this pause is what gives an unwanted
    // frame the time to appear. For the other rows it would reveal a write after the samples.
    QTest::qWait(200);
    QCOMPARE(loggedFrames(line.logWith(QStringLiteral("tx"), reads), QStringLiteral("rx")),
             QStringList(reads, readFrame(1)));
}

// Provides a main with a QCoreApplication, so no display is needed while QProcess and qWait still
// have their event loop. The class is declared in a .cpp file, and for that the generated moc code
// has to be included below it.
QTEST_GUILESS_MAIN(TestCtlProduction)
#include "tst_ctl_production.moc"
