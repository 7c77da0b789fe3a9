// ht4730ctl against the virtual board on a pseudo-terminal: each command in each output format, with the
// frames the board logged as the witness of the wire.
#include "support/ctl_process.h"
#include "support/pty_pair.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Station 1, function 03, from register 0, ten registers (00 0A), then the CRC. Ten is also the
// number of values that read prints after the station.
const QString kReadFrame = QStringLiteral("01 03 00 00 00 0A C5 CD");
// The board holds 23.45 °C and 56.70 %RH.
const QStringList kHeld = {"--temp", "23.45", "--hum", "56.7"};

} // namespace

// Runs the real ht4730ctl as a process and judges it by what a script would see: exit code,
// standard output and standard error. Where a board is needed, CtlBench starts one, and its log of
// received and sent frames shows what crossed the line. The other tests give a port that is
// missing, busy, forbidden or no serial device, or a faulty command line, and check that the
// program says so. Across them the exit codes are 0 for success, 1 for a failed run, 2 for a usage
// error and 130 after Ctrl-C.
class TestCtlCommands : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void info_data();
    void info();
    void portByComNumber();
    void missingComPortOnEveryCommand_data();
    void missingComPortOnEveryCommand();
    void notSerialDeviceOnEveryCommand_data();
    void notSerialDeviceOnEveryCommand();
    void busyPortIsNamed();
    void refusedOpeningSaysWhatToDo_data();
    void refusedOpeningSaysWhatToDo();
    void helpOfEachCommand_data();
    void helpOfEachCommand();
    void unknownCommandAndOptions_data();
    void unknownCommandAndOptions();
    void helpAndVersion_data();
    void helpAndVersion();
};

void TestCtlCommands::read_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    // The last column is the register in hex, in hundredths for the measured values: 23.45 is
    // 2345, 0x0929. The baud rate is not scaled, so 9600 is 0x2580.
    QTest::newRow("text") << "text"
                          << "station          1\n"
                             "temperature  23.45 °C    0x0929\n"
                             "humidity     56.70 %RH   0x1626\n"
                             "alarm         0.00       0x0000\n"
                             "temp-cal      0.00 °C    0x0000\n"
                             "hum-cal       0.00 %RH   0x0000\n"
                             "temp-high    90.00 °C    0x2328\n"
                             "temp-low      0.00 °C    0x0000\n"
                             "hum-high     90.00 %RH   0x2328\n"
                             "hum-low       0.00 %RH   0x0000\n"
                             "baud          9600 baud  0x2580\n";
    // Two decimals are kept even where the board was started with "56.7".
    QTest::newRow("csv") << "csv"
                         << "station,temperature,humidity,alarm,temp-cal,hum-cal,temp-high,temp-low,hum-high,hum-low,"
                            "baud\n1,23.45,56.70,0.00,0.00,0.00,90.00,0.00,90.00,0.00,9600\n";
    // Nothing to compare as text: read() parses the JSON and checks its members, so their order
    // and spacing do not matter.
    QTest::newRow("json") << "json" << QString();
}

void TestCtlCommands::read()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    CtlBench board;
    QVERIFY(board.start(kHeld));
    const CtlRun run = board.run({QStringLiteral("--format"), format}, {QStringLiteral("read")});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 0);
    // A successful read must leave stderr empty, so warnings fail the test too.
    QCOMPARE(run.errText(), QString());
    if (format == QLatin1String("json")) {
        QJsonParseError error;
        // Text that does not parse gives an empty object rather than a crash, so the parse error
        // can be checked on the next line.
        const QJsonObject object = QJsonDocument::fromJson(run.out, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(object.value(QStringLiteral("temperature")).toDouble(), 23.45);
        QCOMPARE(object.value(QStringLiteral("humidity")).toDouble(), 56.70);
        QCOMPARE(object.value(QStringLiteral("temp-high")).toDouble(), 90.0);
        QCOMPARE(object.value(QStringLiteral("baud")).toInt(), 9600);
        // The raw member holds the register numbers before scaling, 2345 for 23.45, one for each
        // of the ten registers read.
        const QJsonObject raw = object.value(QStringLiteral("raw")).toObject();
        QCOMPARE(raw.value(QStringLiteral("temperature")).toInt(), 2345);
        QCOMPARE(raw.value(QStringLiteral("humidity")).toInt(), 5670);
        QCOMPARE(raw.size(), 10);
    } else {
        QCOMPARE(run.outText(), expected);
    }
    // The request must be the same in all three formats, since the format concerns only the
    // printing.
    QCOMPARE(board.frames(QStringLiteral("rx"), 1), QStringList{kReadFrame});
    QCOMPARE(board.frames(QStringLiteral("tx"), 1).size(), 1);
}

void TestCtlCommands::info_data()
{
    QTest::addColumn<QString>("info"); // what the board holds
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    // A quote in the text shows that each format keeps it intact.
    const QString quoted = "HT4730K-\"12";
    // The values are aligned on the right: both lines are 20 characters long, so the 2 ends below
    // the last character of the info. With the shorter "HT47" the lines shrink to 13.
    QTest::newRow("text") << quoted << "text"
                          << "station            2\ninfo     HT4730K-\"12\n";
    // CSV encloses a field that holds a quote in quotes and doubles the quote inside; a plain text
    // such as HT47 stays bare.
    QTest::newRow("csv") << quoted << "csv"
                         << "station,info\n2,\"HT4730K-\"\"12\"\n";
    // JSON escapes the quote with a backslash. The keys come in alphabetical order, info before
    // station, unlike in the other two formats.
    QTest::newRow("json") << quoted << "json"
                          << "{\"info\":\"HT4730K-\\\"12\",\"station\":2}\n";
    // The blanks the board pads a short text with are shown by no format.
    QTest::newRow("padded, text") << "HT47"
                                  << "text"
                                  << "station     2\ninfo     HT47\n";
    QTest::newRow("padded, csv") << "HT47"
                                 << "csv"
                                 << "station,info\n2,HT47\n";
    QTest::newRow("padded, json") << "HT47"
                                  << "json"
                                  << "{\"info\":\"HT47\",\"station\":2}\n";
}

void TestCtlCommands::info()
{
    QFETCH(QString, info);
    QFETCH(QString, format);
    QFETCH(QString, expected);
    CtlBench board;
    // The board answers as station 2, so the command below has to name station 2 as well.
    QVERIFY(board.start({QStringLiteral("--station"), QStringLiteral("2"), QStringLiteral("--info"), info}));
    const CtlRun run =
        board.run({QStringLiteral("--station"), QStringLiteral("2"), QStringLiteral("--format"), format}, {"info"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.outText(), expected);
    // The first byte is the station given with --station; the rest does not depend on the info
    // text or the format.
    QCOMPARE(board.frames(QStringLiteral("rx"), 1), QStringList{QStringLiteral("02 26 00 00 00 05 C8 3D")});
}

void TestCtlCommands::portByComNumber()
{
    CtlBench board;
    QVERIFY(board.start(kHeld));
    QProcessEnvironment env;
    // HT4730_COM7 says which device stands behind the name COM7; here it is the board's end of the
    // pseudo-terminal.
    env.insert(QStringLiteral("HT4730_COM7"), board.board().linePath());
    const CtlRun run = runCtl({"--port", "COM7", "--timeout", "3000", "--format", "csv", "read"}, env);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.outText().contains(QStringLiteral("1,23.45,56.70,")));

    // A path is taken as it stands, without any variable. A line that does not open gives exit
    // code 1 and nothing on stdout, so a script cannot take the error for a reading.
    const CtlRun nowhere = runCtl({"--port", "/nonexistent/tty", "read"});
    QCOMPARE(nowhere.exitCode, 1);
    QVERIFY2(nowhere.errText().contains(QStringLiteral("cannot open /nonexistent/tty")), nowhere.err.constData());
    QCOMPARE(nowhere.out, QByteArray());
}

namespace {

// Every command that opens a line.
const QStringList kLineCommands[] = {
    {"read"},
    {"get", "temperature"},
    {"set", "temp-high", "50"},
    {"defaults"},
    {"address"},
    {"address", "set", "5"},
    {"info"},
    {"log", "--period", "100", "--count", "1"},
    {"log", "--period", "100", "--count", "1", "--reconnect"},
    {"scan", "--bauds", "9600", "--stations", "1-2"},
    {"provision", "--plan", "PLAN", "--record", "RECORD"},
    {"provision", "--plan", "PLAN", "--record", "RECORD", "--factory", "scan"},
    {"calibrate", "temp", "--reference", "20"},
    {"monitor", "--count", "1"},
    {"doctor"},
};

// serve with one bus on `port`: it says why the line does not open, keeps serving and tries again; SIGTERM
// ends it.
void serveSaysOnce(const QString &dir, const QString &port, const QByteArray &said)
{
    const QString config = dir + "/serve.toml";
    // Port 0 lets the system choose a free port for the listener, so the test does not collide
    // with a service already running.
    QVERIFY(writeFile(config, "[prometheus]\nlisten = \"127.0.0.1:0\"\n[[bus]]\nname = \"room\"\nport = \"" +
                                  port.toUtf8() + "\"\nstations = \"1\"\n"));
    QProcess serve;
    serve.start(HT4730_CTL_PATH, {"serve", "--config", config});
    QVERIFY(serve.waitForStarted());
    // The whole line is compared, with the name of the bus and the port spelled as in the
    // configuration.
    const QByteArray expected =
        "ht4730ctl serve: bus room (" + port.toUtf8() + "): cannot open the line: " + said + "\n";
    // The service does not end on its own, so its stderr is read while it runs and the signal is
    // sent afterwards.
    const QByteArray err = stderrUntil(serve, expected);
    ::kill(static_cast<pid_t>(serve.processId()), SIGTERM);
    QVERIFY(serve.waitForFinished(10000));
    QVERIFY2(err.endsWith(expected), err.constData());
    // Had SIGTERM simply killed the process, Qt would report CrashExit; a normal exit with code 0
    // means that the service handled the signal and shut down.
    QCOMPARE(serve.exitStatus(), QProcess::NormalExit);
    QCOMPARE(serve.exitCode(), 0);
}

} // namespace

void TestCtlCommands::missingComPortOnEveryCommand_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("command");
    // serve names its lines in its configuration, not with --port.
    for (const char *port : {"COM7", "COM2", "COM26", "com7", "COM255"}) {
        for (const QStringList &command : kLineCommands) {
            QTest::newRow(qPrintable(QString(port) + " " + command.join(' '))) << port << command;
        }
        // Only the word serve is used from this entry, because serveSaysOnce writes a
        // configuration of its own.
        QTest::newRow(qPrintable(QString(port) + " serve")) << port << QStringList{"serve", "--config", "CONFIG"};
    }
}

void TestCtlCommands::missingComPortOnEveryCommand()
{
    QFETCH(QString, port);
    QFETCH(QStringList, command);
    // The number after "COM" is compared with the count of serial ports here. With three ports
    // COM2 could be a real device and is skipped, while COM7 is still tested.
    const int n = port.mid(3).toInt();
    if (QSerialPortInfo::availablePorts().size() >= n)
        QSKIP("this machine has a serial port for that COMn");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plan = dir.filePath("plan.csv");
    QFile file(plan);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("station\n5\n");
    file.close();
    // PLAN and RECORD in kLineCommands stand for paths that are known only once the temporary
    // folder exists. The anchors limit the replacement to an argument that is exactly that word.
    command.replaceInStrings(QRegularExpression("^PLAN$"), plan);
    command.replaceInStrings(QRegularExpression("^RECORD$"), dir.filePath("record.csv"));
    const QString upper = port.toUpper();
    const QString said = upper + ": no device stands behind it";
    if (command.first() == "serve") {
        // serve puts the device name into its message as it was configured, but the explanation
        // after it uses the capitals.
        serveSaysOnce(dir.path(), port,
                      said.toUtf8() + " (no adapter is plugged in as " + upper.toUtf8() + "; HT4730_" + upper.toUtf8() +
                          " can name one)");
        return;
    }
    // An unattended log waits for the adapter to be plugged in, saying for which COMn; Ctrl-C ends the wait.
    if (command.contains("--reconnect")) {
        // This command keeps running until it is stopped, so it is started directly and not
        // through runCtl, which returns a finished run.
        QProcess log;
        log.start(HT4730_CTL_PATH, QStringList{"--port", port} + command);
        QVERIFY(log.waitForStarted());
        const QByteArray waiting =
            "ht4730ctl: waiting for " + upper.toUtf8() + " to appear: no device stands behind it yet (Ctrl-C stops)\n";
        const QByteArray err = stderrUntil(log, waiting);
        QCOMPARE(err, waiting);
        ::kill(static_cast<pid_t>(log.processId()), SIGINT);
        QVERIFY(log.waitForFinished(10000));
        // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
        QCOMPARE(log.exitCode(), 130);
        QCOMPARE(log.readAllStandardOutput(), QByteArray());
        return;
    }
    const CtlRun run = runCtl(QStringList{"--port", port} + command);
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 1);
    // The doctor reports it as its finding; every other command as its error.
    if (command.first() == "doctor") {
        QVERIFY2(run.outText().startsWith("finding  port-missing\nseen     " + said), run.out.constData());
    } else {
        QVERIFY2(run.errText().startsWith("ht4730ctl: " + said), run.err.constData());
        QCOMPARE(run.out, QByteArray());
    }
    // Checked for each command, though only provision is given this path: a run that never reached
    // a board must not leave a record behind.
    QVERIFY(!QFile::exists(dir.filePath("record.csv")));
}

void TestCtlCommands::notSerialDeviceOnEveryCommand_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::addColumn<QStringList>("command");
    // serve names its line in its configuration.
    QList<QStringList> commands(std::begin(kLineCommands), std::end(kLineCommands));
    // The word alone is enough, as in the COM table: the test branches on it and writes the
    // configuration itself.
    commands.append(QStringList{"serve"});
    for (const QStringList &command : commands) {
        // Each command meets both kinds of wrong port, since they show a stray write differently:
        // a FIFO passes the bytes to its reader, a file grows.
        QTest::newRow(qPrintable("fifo " + command.join(' '))) << true << command;
        QTest::newRow(qPrintable("file " + command.join(' '))) << false << command;
    }
}

void TestCtlCommands::notSerialDeviceOnEveryCommand()
{
    QFETCH(bool, fifo);
    QFETCH(QStringList, command);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString port = dir.filePath("port");
    // Stays -1 for the plain file, and the reads and closes below test for that.
    int reader = -1;
    if (fifo) {
        QCOMPARE(::mkfifo(QFile::encodeName(port).constData(), 0600), 0);
        // Held open for reading, so that whatever a command wrote into it stays to be seen.
        reader = ::open(QFile::encodeName(port).constData(), O_RDONLY | O_NONBLOCK);
        // With O_NONBLOCK this open returns at once although nobody writes yet; a blocking one
        // would wait here for a writer that the test has not started.
        QVERIFY(reader >= 0);
    } else {
        QFile file(port);
        // Opening for writing creates the file, and it stays empty when the block closes it.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QFile plan(dir.filePath("plan.csv"));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write("station\n5\n");
    plan.close();
    command.replaceInStrings(QRegularExpression("^PLAN$"), plan.fileName());
    command.replaceInStrings(QRegularExpression("^RECORD$"), dir.filePath("record.csv"));
    if (command.first() == "serve") {
        // A failed check inside serveSaysOnce ends only that function, so the checks below still
        // run.
        serveSaysOnce(dir.path(), port, "cannot open " + port.toUtf8() + ": it is not a serial device");
        char byte = 0;
        // One byte is enough to show that something was written. An empty FIFO gives 0 once no
        // writer is left, or -1 while one still has it open.
        QVERIFY(reader < 0 || ::read(reader, &byte, 1) <= 0);
        if (reader >= 0)
            ::close(reader);
        QCOMPARE(QFileInfo(port).size(), 0);
        return;
    }
    const CtlRun run = runCtl(QStringList{"--port", port} + command);
    char byte = 0;
    // Read and closed before the first check, because a failing check returns at once and would
    // leave the descriptor open.
    const auto sent = reader >= 0 ? ::read(reader, &byte, 1) : 0;
    if (reader >= 0)
        ::close(reader);
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 1);
    const QString said = "cannot open " + port + ": it is not a serial device";
    // The doctor puts what it found on stdout as its result; the other commands put it on stderr
    // as their error.
    if (command.first() == "doctor")
        QVERIFY2(run.outText().contains(said), run.out.constData());
    else
        QVERIFY2(run.errText().contains(said), run.err.constData());
    QCOMPARE(sent <= 0, true);
    // This covers the plain file, for which no reader exists and sent is 0.
    QCOMPARE(QFileInfo(port).size(), 0);
    QVERIFY(!QFile::exists(dir.filePath("record.csv")));
}

void TestCtlCommands::busyPortIsNamed()
{
    CtlBench bench;
    QVERIFY(bench.start());
    QProcess logging;
    logging.start(HT4730_CTL_PATH, {"--port", bench.board().linePath(), "log", "--period", "50"});
    QVERIFY(logging.waitForStarted());
    // The second program must not start before the first holds the line. A frame at the board
    // proves that it does, which a started process alone would not.
    QVERIFY(bench.frames("rx", 1).size() == 1); // the line is open and in use
    const CtlRun second = runCtl({"--port", bench.board().linePath(), "read"});
    // The logging run is ended before the result is judged, so a failed check does not skip the
    // orderly stop.
    logging.terminate();
    QVERIFY(logging.waitForFinished(10000));
    QCOMPARE(second.exitCode, 1);
    QVERIFY2(second.errText().contains("in use by"), second.err.constData());
}

void TestCtlCommands::refusedOpeningSaysWhatToDo_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("group"); // of the device node
    QTest::addColumn<bool>("staleLock");
    QTest::addColumn<QString>("reason"); // %1 the device, %3 the lock file, %4 the lock's process
    // The one case in which joining the group helps, as the group may both read and write; only
    // here is usermod suggested.
    QTest::newRow("the group may read and write")
        << 0660 << QString("dialout") << false
        << "permission denied (%1 belongs to the group dialout). On Linux, join the group with \"sudo usermod -aG "
           "dialout $USER\", then log out and in again.";
    // Joining dialout would not be enough, since the line has to be read as well as written, so
    // the message speaks of the owner alone.
    QTest::newRow("the group may only write")
        << 0620 << QString("dialout") << false
        << "permission denied (%1 belongs to root, and only its owner may open it)";
    QTest::newRow("the owner alone") << 0600 << QString("dialout") << false
                                     << "permission denied (%1 belongs to root, and only its owner may open it)";
    // The mode is the same as in the first row, so only the name of the group keeps the advice to
    // join it away.
    QTest::newRow("the group root, never to be joined")
        << 0660 << QString("root") << false << "permission denied (%1 belongs to root, and only its owner may open it)";
    // Mode 0666 lets everybody in, so the lock file is all that can stop the opening.
    QTest::newRow("a lock file of a process that has gone")
        << 0666 << QString("dialout") << true
        << "locked by the stale lock file %3 of process %4, which no longer runs; remove it (sudo rm %3) and try again";
}

// The superuser owns the line and runs ht4730ctl as the user nobody, who is in no group.
void TestCtlCommands::refusedOpeningSaysWhatToDo()
{
    QFETCH(int, mode);
    QFETCH(QString, group);
    QFETCH(bool, staleLock);
    QFETCH(QString, reason);
    // Changing the owner of the device and becoming another user both need root; without it the
    // test is skipped, not failed.
    if (::geteuid() != 0)
        QSKIP("the device's owner and mode are set as the superuser");
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty())
        QSKIP("setpriv is missing");
    PtyPair line;
    QVERIFY(line.isOpen());
    const QByteArray node = QFile::encodeName(line.slavePath());
    QVERIFY(::chmod(node.constData(), static_cast<mode_t>(mode)) == 0);
    // getgrnam returns null for a group this system does not have, and the lines below use its
    // number.
    const struct group *entry = ::getgrnam(group.toLatin1().constData());
    if (!entry)
        QSKIP(qPrintable("no group " + group + " here"));
    QVERIFY(::chown(node.constData(), 0, entry->gr_gid) == 0);
    QCOMPARE(QFileInfo(line.slavePath()).owner(), QString("root"));

    // A lock file as serial programs write it, naming a process that has ended; nobody may not remove it.
    const QString lockPath = "/var/lock/LCK.." + line.slavePath().mid(5).replace('/', '_');
    qint64 gone = 0;
    if (staleLock) {
        QProcess ended;
        ended.start("true");
        QVERIFY(ended.waitForStarted());
        // QProcess gives the process number only while the process runs, so it is taken before
        // waitForFinished. That wait also reaps the process, after which the number no longer
        // belongs to a running one.
        gone = ended.processId();
        QVERIFY(ended.waitForFinished());
        // The name is the device path without "/dev/" and with its slashes replaced: /dev/pts/5
        // becomes LCK..pts_5. The file is closed at the end of this block, so its text is written
        // out before ht4730ctl starts.
        QFile lock(lockPath);
        if (!lock.open(QIODevice::WriteOnly))
            QSKIP("no lock folder at /var/lock");
        lock.write(QByteArray::number(gone) + "\nht4730ctl\nsomewhere\n");
    }
    // Failed checks and skips return early, so the lock file is removed by a guard and not by a
    // last line that might not be reached.
    const auto removeLock = qScopeGuard([&] {
        if (staleLock)
            QFile::remove(lockPath);
    });
    QProcess ctl;
    // --clear-groups drops the groups inherited from root, which could otherwise open the device.
    // The "--" ends setpriv's own options, so --port goes to ht4730ctl.
    ctl.start(setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", HT4730_CTL_PATH, "--port",
                        line.slavePath(), "read"});
    QVERIFY(ctl.waitForFinished(60000));
    const QString errors = QString::fromUtf8(ctl.readAllStandardError());
    // This comes before the exit code is judged: setpriv's own failure says nothing about
    // ht4730ctl and must not count against it.
    if (errors.startsWith("setpriv:"))
        QSKIP(qPrintable("cannot become the user nobody here: " + errors));
    QCOMPARE(ctl.exitCode(), 1);
    // The markers are filled in on a copy, as replace() changes the string it is called on. It
    // replaces each occurrence, which the lock row needs because it names %3 twice; a reason
    // without a marker stays as it is.
    QCOMPARE(errors, "ht4730ctl: cannot open " + line.slavePath() + ": " +
                         QString(reason)
                             .replace("%1", line.slavePath())

                             .replace("%3", lockPath)
                             .replace("%4", QString::number(gone)) +
                         "\n");
    // The message only advises removing the lock, so the file must still be there.
    QVERIFY(!staleLock || QFile::exists(lockPath));
}

void TestCtlCommands::helpOfEachCommand_data()
{
    QTest::addColumn<QString>("command");
    for (const char *command :
         {"read", "get", "set", "defaults", "address", "info", "log", "plot", "scan", "provision", "calibrate"})
        QTest::newRow(command) << command;
}

void TestCtlCommands::helpOfEachCommand()
{
    QFETCH(QString, command);
    // No line is opened for help: COM1 points at nothing.
    QProcessEnvironment env;
    env.insert(QStringLiteral("HT4730_COM1"), QStringLiteral("/nonexistent/tty"));
    const CtlRun own = runCtl({command, "--help"}, env);
    QCOMPARE(own.exitCode, 0);
    QVERIFY2(own.outText().startsWith("Usage: ht4730ctl"), own.out.constData());
    // The command's own help has to name it, so the general usage text cannot pass for it
    // unnoticed.
    QVERIFY2(own.outText().contains(command), own.out.constData());
    const CtlRun program = runCtl({"--help"}, env);
    QCOMPARE(program.exitCode, 0);
    // The newline and two blanks tie the match to the start of a line in the command list, so the
    // same word inside a sentence does not count.
    QVERIFY2(program.outText().contains("\n  " + command), program.out.constData());
}

void TestCtlCommands::unknownCommandAndOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command 'frobnicate'";
    QTest::newRow("unknown option") << QStringList{"--colour", "red", "read"} << "unknown option --colour";
    // --port is a valid option, but options for the line belong to the program and not to the
    // command, and the message has to say so.
    QTest::newRow("option after command") << QStringList{"read", "--port", "COM2"} << "go before the command";
    QTest::newRow("missing value") << QStringList{"--port"} << "--port needs a value";
    QTest::newRow("bad format") << QStringList{"--format", "xml", "read"} << "--format takes text, json or csv";
    // The match ends before the permitted range, so that range can change without touching this
    // row or the next.
    QTest::newRow("bad timeout") << QStringList{"--timeout", "0", "read"} << "--timeout takes";
    QTest::newRow("bad retries") << QStringList{"--retries", "-1", "read"} << "--retries takes";
    QTest::newRow("info with argument") << QStringList{"info", "extra"} << "info takes no arguments";
    QTest::newRow("read with argument") << QStringList{"read", "extra"} << "read takes no arguments";
    // The "(see" must follow the option's name directly, so the value 3 may not appear in the
    // message or be taken for a command.
    QTest::newRow("an unknown option with a value after it")
        << QStringList{"--bogus", "3", "read"} << "unknown option --bogus (see";
    QTest::newRow("an unknown option before nothing") << QStringList{"--bogus"} << "unknown option --bogus (see";
    // Nothing to do: the usage goes to stderr, so that a script that lost its command does not read it as a result.
    QTest::newRow("no command") << QStringList{} << "Usage: ht4730ctl";
    QTest::newRow("line options and no command") << QStringList{"--port", "COM2"} << "Usage: ht4730ctl";
}

void TestCtlCommands::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("out");
    QTest::newRow("-h") << QStringList{"-h"} << "Usage: ht4730ctl";
    QTest::newRow("--help") << QStringList{"--help"} << "Usage: ht4730ctl";
    QTest::newRow("read -h") << QStringList{"read", "-h"} << "Usage: ht4730ctl [OPTIONS] read";
    // The line end belongs to the text, so although only the start is compared, the version must
    // match to its last character.
    QTest::newRow("--version") << QStringList{"--version"} << "ht4730ctl 0.1.0\n";
}

void TestCtlCommands::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    const CtlRun run = runCtl(arguments);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.outText().startsWith(out), run.out.constData());
    // Help that was asked for is a result and goes to stdout with code 0, while usage shown for a
    // missing command goes to stderr with code 2.
    QCOMPARE(run.err, QByteArray());
}

void TestCtlCommands::unknownCommandAndOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // COM1 points at nothing: a usage error must come before any port is opened.
    QProcessEnvironment env;
    env.insert(QStringLiteral("HT4730_COM1"), QStringLiteral("/nonexistent/tty"));
    const CtlRun run = runCtl(arguments, env);
    // Code 2 sets a wrong command line apart from a port that fails to open, which gives 1.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errText().contains(message), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

QTEST_GUILESS_MAIN(TestCtlCommands)
#include "tst_ctl_commands.moc"
