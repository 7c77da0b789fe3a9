// ht4730ctl's results are true and nothing is lost: a full disk, an unwritable output and a port that cannot
// be opened are failures that keep what was there; a write whose answer is lost is judged by where the board
// answers after it; a value the board keeps otherwise than asked, or not at all, is said so.
#include "support/ctl_process.h"
#include "support/frames.h"
#include "support/sim_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

constexpr int kColumns = 13;

QString framed(const char *hex)
{
    return hexOf(withCrc(hex));
}

// A small disk of its own: a tmpfs mounted on a temporary folder for the test, taken away after it.
class SmallDisk {
public:
    // `readOnly`: a disk nothing may be written to, as a write-protected stick or a system mounted so.
    bool mount(int kib, bool readOnly = false)
    {
        if (!m_dir.isValid())
            return false;
        const QString options = QString("size=%1k").arg(kib) + (readOnly ? ",ro" : "");
        m_mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", options, "tmpfs", m_dir.path()}) == 0;
        return m_mounted;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute("umount", {m_dir.path()});
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Fills what is left with a file of its own, until the disk refuses another byte; then gives back
    // `leaveKib`, room for part of a file but not the whole.
    bool fill(int leaveKib = 0)
    {
        QFile filler(path("filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(512, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        QFile last(path("filler-bytes"));
        if (last.open(QIODevice::WriteOnly))
            while (last.putChar('x') && last.flush()) {
            }
        filler.close();
        const qint64 filled = QFileInfo(path("filler")).size();
        return leaveKib == 0 || (filled > leaveKib * 1024 && QFile::resize(path("filler"), filled - leaveKib * 1024));
    }
    void makeRoom() { QFile::remove(path("filler")); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

// Every row whole: a line break at the end, each line with all its cells.
void verifyWholeRows(const QByteArray &content, int cells)
{
    QVERIFY(!content.isEmpty());
    QCOMPARE(content.back(), '\n');
    const QList<QByteArray> lines = content.chopped(1).split('\n');
    for (const QByteArray &line : lines)
        QCOMPARE(line.count(',') + 1, cells);
}

} // namespace

class TestCtlOutcomes : public QObject {
    Q_OBJECT

private slots:
    void unwritableOutput_data();
    void unwritableOutput();
    void logOnAFullDisk_data();
    void logOnAFullDisk();
    void outputOnAReadOnlyDisk();
    void failedOpeningKeepsTheOldLog_data();
    void failedOpeningKeepsTheOldLog();
    void hangUpEndsTheLogLikeTermination_data();
    void hangUpEndsTheLogLikeTermination();
    void lastReadEndsTheLog();
    void oneTimeFormatInEveryFile_data();
    void oneTimeFormatInEveryFile();

    void plotOnAFullDisk_data();
    void plotOnAFullDisk();
    void recordOnAFullDisk();
    void rowLostToAFullDiskKeepsItsStation_data();
    void rowLostToAFullDiskKeepsItsStation();
    void recordWithACutLastRow();

    void lostAnswers_data();
    void lostAnswers();
    void movesOnALossyLine_data();
    void movesOnALossyLine();
    void valueAskedBesideValueRead_data();
    void valueAskedBesideValueRead();
    void defaultsNameWhatFailed();
    void calibrationThatDidNotTake();
    void calibrationWithALostSample();
    void calibrationWhoseReadsAfterTheWriteFail_data();
    void calibrationWhoseReadsAfterTheWriteFail();
};

void TestCtlOutcomes::unwritableOutput_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("toStandardOutput");
    QTest::addColumn<QString>("message");
    QTest::newRow("read") << QStringList{"read"} << true << "cannot write the standard output: No space left on device";
    QTest::newRow("info in JSON") << QStringList{"--format", "json", "info"} << true
                                  << "cannot write the standard output: No space left on device";
    QTest::newRow("log to the standard output") << QStringList{"log", "--period", "0", "--count", "5"} << true
                                                << "cannot write the standard output: No space left on device";
    QTest::newRow("log --output /dev/full")
        << QStringList{"log", "--period", "0", "--count", "5", "--output", "/dev/full"} << false
        << "cannot write /dev/full: No space left on device";
    QTest::newRow("log into a missing folder")
        << QStringList{"log", "--period", "0", "--count", "5", "--output", "/nonexistent-h/board.csv"} << false
        << "cannot write /nonexistent-h/board.csv: No such file or directory";
}

void TestCtlOutcomes::unwritableOutput()
{
    QFETCH(QStringList, command);
    QFETCH(bool, toStandardOutput);
    QFETCH(QString, message);
    CtlBench bench;
    QVERIFY(bench.start());
    QProcess ctl;
    if (toStandardOutput)
        ctl.setStandardOutputFile("/dev/full");
    ctl.start(HT4730_CTL_PATH, QStringList{"--port", bench.board().linePath(), "--timeout", "3000"} + command);
    QVERIFY(ctl.waitForFinished(60000));
    const QString errors = QString::fromUtf8(ctl.readAllStandardError());
    QCOMPARE(ctl.exitStatus(), QProcess::NormalExit);
    QVERIFY2(ctl.exitCode() == 1, qPrintable(errors));
    QVERIFY2(errors.contains("ht4730ctl: " + message), qPrintable(errors));
    // The device stays what it was: an output is never replaced when it is no file of its own.
    QVERIFY(!QFileInfo("/dev/full").isFile());
}

void TestCtlOutcomes::logOnAFullDisk_data()
{
    QTest::addColumn<bool>("older"); // an older log of 8 KiB is there
    QTest::addColumn<bool>("append");
    QTest::addColumn<bool>("hardLink");
    QTest::newRow("a new log") << false << false << false;
    QTest::newRow("an older log added to") << true << true << false;
    QTest::newRow("an older log with a second name, written in place") << true << false << true;
}

void TestCtlOutcomes::logOnAFullDisk()
{
    QFETCH(bool, older);
    QFETCH(bool, append);
    QFETCH(bool, hardLink);
    SmallDisk disk;
    if (!disk.mount(64))
        QSKIP("mounting a tmpfs needs root");
    const QString path = disk.path("board.csv");
    QByteArray olderRows;
    if (older) {
        olderRows = "time,elapsed,status,temperature,humidity,alarm,temp-cal,hum-cal,temp-high,temp-low,hum-high,"
                    "hum-low,baud\n";
        while (olderRows.size() < 8192)
            olderRows += "2026-01-01T10:00:00.000+01:00,0.000,timeout,,,,,,,,,,\n";
        QVERIFY(writeFile(path, olderRows));
    }
    QStringList names{"board.csv"};
    if (hardLink) {
        QCOMPARE(QProcess::execute("ln", {path, disk.path("also-board.csv")}), 0);
        names.prepend("also-board.csv");
    }
    // Without --log: nobody reads the board's output while the log runs, and a full pipe would stall it.
    SimProcess board;
    QVERIFY(board.start({"--temp", "23.1"}));
    QStringList command{"--port", board.linePath(), "--timeout", "3000",     "log", "--period",
                        "0",      "--count",        "100000",    "--output", path};
    if (append)
        command << "--append";
    const CtlRun run = runCtl(command);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errText().contains("cannot write " + path +
                                    ": No space left on device; the log ends at the last whole row"),
             run.err.constData());
    const QByteArray content = contentOf(path);
    verifyWholeRows(content, kColumns);
    // Added to, the older rows stay as they were and this run's follow them; written in place, they are gone.
    if (older)
        QCOMPARE(content.startsWith(olderRows), append);
    const QByteArray logged = append ? content.mid(olderRows.size()) : content;
    // The disk took a few hundred rows; none was cut, and the summary counts the read it had no room for.
    const int rows = static_cast<int>(logged.count('\n')) - 1;
    QVERIFY(rows > 100);
    QVERIFY2(run.errText().contains(QString("reads %1,").arg(rows + 1)), run.err.constData());
    if (hardLink)
        QCOMPARE(contentOf(disk.path("also-board.csv")), content);
    QCOMPARE(QDir(disk.path("")).entryList(QDir::Files), names);
}

void TestCtlOutcomes::outputOnAReadOnlyDisk()
{
    SmallDisk disk;
    if (!disk.mount(64, true))
        QSKIP("mounting a tmpfs needs root");
    QTemporaryDir dir;
    const QString log = dir.filePath("board.csv");
    QVERIFY(writeFile(log, "time,elapsed,status,temperature,humidity\n"
                           "2026-01-01T10:00:00.000+01:00,0.000,ok,23.10,55.00\n"
                           "2026-01-01T10:00:01.000+01:00,1.000,ok,23.20,55.10\n"));
    CtlBench bench;
    QVERIFY(bench.start());
    const QString logged = disk.path("board.csv");
    const QString picture = disk.path("board.png");
    const QList<std::pair<QStringList, QString>> runs = {
        {{"--port", bench.board().linePath(), "log", "--period", "0", "--count", "1", "--output", logged}, logged},
        {{"plot", log, "--output", picture}, picture}};
    for (const auto &[arguments, path] : runs) {
        const CtlRun run = runCtl(arguments);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().contains("cannot write " + path + ": Read-only file system"), run.err.constData());
    }
    QCOMPARE(QDir(disk.path("")).entryList(QDir::Files), QStringList{});
}

void TestCtlOutcomes::failedOpeningKeepsTheOldLog_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a missing device") << "/nonexistent-h/ttyUSB9"
                                      << "cannot open /nonexistent-h/ttyUSB9";
    QTest::newRow("COM25 with no device behind it") << "COM25"
                                                    << "COM25";
    // BUSY stands for the line of a board that another log holds open.
    QTest::newRow("a line in use by another log") << "BUSY"
                                                  << "in use by ht4730ctl";
}

void TestCtlOutcomes::failedOpeningKeepsTheOldLog()
{
    QFETCH(QString, port);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("board.csv");
    const QByteArray old = "time,elapsed,status\n2026-01-01T10:00:00.000+01:00,0.000,timeout\n";
    QVERIFY(writeFile(path, old));
    QProcessEnvironment environment;
    environment.insert("HT4730_COM25", "/nonexistent-h/ttyS24");
    CtlBench bench;
    QProcess holder;
    const auto stopHolder = qScopeGuard([&] {
        holder.terminate();
        holder.waitForFinished(10000);
    });
    if (port == "BUSY") {
        QVERIFY(bench.start());
        port = bench.board().linePath();
        holder.start(HT4730_CTL_PATH, {"--port", port, "log", "--period", "50"});
        QVERIFY(holder.waitForStarted());
        QVERIFY(bench.frames("rx", 1).size() == 1); // the holder has the line open
    }
    const CtlRun run =
        runCtl({"--port", port, "log", "--period", "100", "--count", "3", "--output", path}, environment);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errText().contains(reason), run.err.constData());
    QCOMPARE(contentOf(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"board.csv"});
}

void TestCtlOutcomes::hangUpEndsTheLogLikeTermination_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGHUP, a dropped SSH session") << int(SIGHUP);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestCtlOutcomes::hangUpEndsTheLogLikeTermination()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    CtlBench bench;
    QVERIFY(bench.start({"--pace"}));
    const QString path = dir.filePath("board.csv");
    const QByteArray old = "an older log\n";
    QVERIFY(writeFile(path, old));
    QProcess log;
    log.start(HT4730_CTL_PATH,
              {"--port", bench.board().linePath(), "--timeout", "3000", "log", "--period", "50", "--output", path});
    QVERIFY(log.waitForStarted());
    const QDeadlineTimer deadline(30000);
    while (contentOf(path).count('\n') < 4 && !deadline.hasExpired())
        QTest::qWait(20);
    QVERIFY(contentOf(path).count('\n') >= 4);
    // The lock file the serial layer keeps beside the device while the line is open (where there is a lock
    // folder): it must go with the log, or the next opening finds the line locked.
    const QString device = QFileInfo(bench.board().linePath()).canonicalFilePath();
    const QString lock = "/var/lock/LCK.." + device.mid(QString("/dev/").size()).replace('/', '_');
    const bool locked = QFile::exists(lock);
    ::kill(static_cast<pid_t>(log.processId()), signal);
    QVERIFY(log.waitForFinished(20000));
    QCOMPARE(log.exitStatus(), QProcess::NormalExit);
    QCOMPARE(log.exitCode(), 0);
    QVERIFY2(!locked || !QFile::exists(lock), qPrintable(lock));
    const QByteArray content = contentOf(path);
    verifyWholeRows(content, kColumns);
    const QString summary = QString::fromUtf8(log.readAllStandardError());
    QVERIFY2(summary.contains(QString("reads %1, answered %1,").arg(content.count('\n') - 1)), qPrintable(summary));
}

void TestCtlOutcomes::lastReadEndsTheLog()
{
    // Ten minutes of period: a log that waited one more period after its last read would outlast the bound.
    CtlBench bench;
    QVERIFY(bench.start());
    const CtlRun run =
        runCtl({"--port", bench.board().linePath(), "--timeout", "3000", "log", "--period", "60000", "--count", "1"},
               {}, 30000);
    QVERIFY2(run.finished, "the log waited a period after its last read");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.outText().count('\n'), 2);
}

namespace {

const QByteArray kRecordHeader = "time,board,info,old-station,new-station,old-baud,new-baud,temperature,humidity,"
                                 "alarm,temp-cal,hum-cal,temp-high,temp-low,hum-high,hum-low,baud,result,reason\n";

// A failed row of board 1 whose reason pads it to `length` bytes, line break included.
QByteArray failedRow(int length)
{
    QByteArray row = "2026-01-01T10:00:00.000+01:00,1,HT4730K-V21,1,1,9600,9600,,,,,,,,,,,FAIL,timeout";
    row.append(QByteArray(std::max(0, length - 1 - int(row.size())), 'x'));
    return row + '\n';
}

// A record of failed rows whose last page of the disk keeps `free` bytes.
QByteArray recordWithRoomFor(int free)
{
    constexpr int kPage = 4096;
    QByteArray record = kRecordHeader;
    while (record.size() % kPage < kPage - 300)
        record += failedRow(200);
    record += failedRow(int(kPage - free - record.size() % kPage));
    return record;
}

CtlRun provisionOneBoard(const QString &record, const QProcessEnvironment &environment = {})
{
    SimProcess board;
    if (!board.start({"--temp", "23.45", "--hum", "56.7"}))
        return {};
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.csv");
    writeFile(plan, "station\n12\n");
    return runCtl({"--port", board.linePath(), "--timeout", "1000", "provision", "--plan", plan, "--record", record},
                  environment);
}

} // namespace

void TestCtlOutcomes::oneTimeFormatInEveryFile_data()
{
    QTest::addColumn<QString>("zone"); // POSIX TZ rules, which need no time zone files
    QTest::addColumn<QString>("offset");
    QTest::newRow("UTC") << "UTC0"
                         << "Z";
    QTest::newRow("eight hours east") << "CST-8"
                                      << "+08:00";
    QTest::newRow("three and a half hours west") << "NST+3:30"
                                                 << "-03:30";
}

// The log's rows and the record's rows give their time alike: local time to the millisecond with the offset
// from UTC, so that rows written in two zones, or across a change of summer time, can be put in order.
void TestCtlOutcomes::oneTimeFormatInEveryFile()
{
    QFETCH(QString, zone);
    QFETCH(QString, offset);
    QProcessEnvironment environment;
    environment.insert("TZ", zone);
    const QRegularExpression format("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}" +
                                    QRegularExpression::escape(offset) + "$");
    QTemporaryDir dir;
    CtlBench bench;
    QVERIFY(bench.start());
    const QString log = dir.filePath("board.csv");
    const CtlRun logged = runCtl({"--port", bench.board().linePath(), "--timeout", "3000", "log", "--period", "0",
                                  "--count", "2", "--output", log},
                                 environment);
    QVERIFY2(logged.exitCode == 0, logged.err.constData());
    const QString record = dir.filePath("record.csv");
    const CtlRun provisioned = provisionOneBoard(record, environment);
    QVERIFY2(provisioned.exitCode == 0, provisioned.err.constData());
    for (const QString &path : {log, record}) {
        const QList<QByteArray> rows = contentOf(path).trimmed().split('\n').mid(1);
        QVERIFY(!rows.isEmpty());
        for (const QByteArray &row : rows) {
            const QString time = QString::fromUtf8(row.left(row.indexOf(',')));
            QVERIFY2(format.match(time).hasMatch(), qPrintable(path + ": " + time));
        }
    }
}

void TestCtlOutcomes::plotOnAFullDisk_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<int>("roomKib"); // what the full disk gives back: none, or part of a picture
    QTest::addColumn<bool>("device"); // the picture's name stands for /dev/full
    for (const char *picture : {"board.png", "board.svg"}) {
        QTest::addRow("%s, no room", picture) << picture << 0 << false;
        QTest::addRow("%s, room for part of it", picture) << picture << 8 << false;
        QTest::addRow("%s, /dev/full", picture) << picture << 0 << true;
    }
}

void TestCtlOutcomes::plotOnAFullDisk()
{
    QFETCH(QString, picture);
    QFETCH(int, roomKib);
    QFETCH(bool, device);
    QTemporaryDir dir;
    const QString log = dir.filePath("board.csv");
    QByteArray rows = "time,elapsed,status,temperature,humidity,alarm,temp-cal,hum-cal,temp-high,temp-low,hum-high,"
                      "hum-low,baud\n";
    for (int i = 0; i < 50; ++i)
        rows += QString("2026-01-01T10:00:%1.000+01:00,%2.000,ok,23.%3,55.00,0.00,0.00,0.00,30.00,10.00,70.00,20.00,"
                        "9600\n")
                    .arg(i, 2, 10, QChar('0'))
                    .arg(i)
                    .arg(i % 10)
                    .toUtf8();
    QVERIFY(writeFile(log, rows));
    if (device) {
        // The name ends as a picture's must and stands for the device, which is written as it is.
        const QString path = dir.filePath(picture);
        QVERIFY(QFile::link("/dev/full", path));
        const CtlRun run = runCtl({"plot", log, "--output", path});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errText(), "ht4730ctl: cannot write " + path + ": No space left on device\n");
        QCOMPARE(run.out, QByteArray());
        QVERIFY(QFileInfo(path).isSymLink() && !QFileInfo("/dev/full").isFile());
        return;
    }
    SmallDisk disk;
    if (!disk.mount(64))
        QSKIP("mounting a tmpfs needs root");
    // An older picture stays as it was; no part of the new one is left.
    const QString path = disk.path(picture);
    const QByteArray older = "an older picture";
    QVERIFY(writeFile(path, older));
    QVERIFY(disk.fill(roomKib));
    const CtlRun run = runCtl({"plot", log, "--output", path});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.errText(), "ht4730ctl: cannot write " + path + ": No space left on device\n");
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(contentOf(path), older);
    QCOMPARE(QDir(disk.path("")).entryList(QDir::Files), (QStringList{picture, "filler", "filler-bytes"}));
}

void TestCtlOutcomes::recordOnAFullDisk()
{
    SmallDisk disk;
    if (!disk.mount(64))
        QSKIP("mounting a tmpfs needs root");
    // The record's last page of the disk keeps 40 bytes free, less than a row needs.
    const QString record = disk.path("record.csv");
    const QByteArray before = recordWithRoomFor(40);
    QCOMPARE(before.size() % 4096, 4096 - 40);
    QVERIFY(writeFile(record, before));
    QVERIFY(disk.fill());

    // The journal, a file of its own, finds no room on the disk: the board is given nothing.
    const CtlRun full = provisionOneBoard(record);
    QCOMPARE(full.exitCode, 1);
    QVERIFY2(full.errText().contains("cannot write the journal " + record +
                                     ".journal: No space left on device; board 1 was given nothing"),
             full.err.constData());
    QCOMPARE(full.out, QByteArray());
    QCOMPARE(contentOf(record), before);

    // With room again, the next row follows the old ones whole, glued to none.
    disk.makeRoom();
    const CtlRun next = provisionOneBoard(record);
    QVERIFY2(next.exitCode == 0, next.err.constData());
    const QByteArray after = contentOf(record);
    QVERIFY(after.startsWith(before));
    verifyWholeRows(after.mid(before.size()), 19);
    QCOMPARE(after.mid(before.size()).count('\n'), 1);
}

void TestCtlOutcomes::rowLostToAFullDiskKeepsItsStation_data()
{
    QTest::addColumn<QStringList>("boardOptions");
    QTest::newRow("line") << QStringList{};
    QTest::newRow("paced line") << QStringList{"--pace"};
}

void TestCtlOutcomes::rowLostToAFullDiskKeepsItsStation()
{
    QFETCH(QStringList, boardOptions);
    SmallDisk disk;
    if (!disk.mount(64))
        QSKIP("mounting a tmpfs needs root");
    // The record's last page keeps 40 bytes free, less than a row needs; the journal beside it has room for
    // its line. Each of the record's rows (all failed, all board 1's) has its line in the journal.
    const QString record = disk.path("record.csv");
    const QByteArray before = recordWithRoomFor(40);
    QCOMPARE(before.size() % 4096, 4096 - 40);
    QByteArray journal = "time,board,info,old-station,new-station,old-baud,new-baud\n";
    for (qsizetype rows = before.count('\n') - 1; rows > 0; --rows)
        journal += "2026-01-01T10:00:00.000+01:00,1,HT4730K-V21,1,12,9600,9600\n";
    QVERIFY(writeFile(record, before));
    QVERIFY(writeFile(record + ".journal", journal));
    QVERIFY(disk.fill());
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.csv");
    QVERIFY(writeFile(plan, "station\n12\n13\n"));
    const auto provision = [&] {
        SimProcess board;
        if (!board.start(boardOptions + QStringList{"--info", "HT4730K-V21"}))
            return CtlRun{};
        return runCtl(
            {"--port", board.linePath(), "--timeout", "1000", "provision", "--plan", plan, "--record", record});
    };

    // Board 1 is given station 12; its row finds no room. What it was given is said all the same.
    const CtlRun full = provision();
    QVERIFY(full.finished);
    QCOMPARE(full.exitCode, 1);
    QVERIFY2(full.outText().startsWith("board 1  HT4730K-V21  station 1 -> 12  9600 -> 9600 baud  PASS"),
             full.out.constData());
    QVERIFY2(full.errText().contains("cannot write the record " + record +
                                     ": No space left on device; this board's row is not in it; the journal " + record +
                                     ".journal holds what the board was given, and a rerun gives station 12 to no "
                                     "other board"),
             full.err.constData());
    QCOMPARE(contentOf(record), before);

    // With room again, the rerun puts board 1's row back as lost and gives the next board station 13, not 12.
    disk.makeRoom();
    const CtlRun rerun = provision();
    QVERIFY(rerun.finished);
    QCOMPARE(rerun.exitCode, 1);
    QVERIFY2(rerun.errText().contains("warning: board 1 (HT4730K-V21) was being given station 12, 9600 baud at "),
             rerun.err.constData());
    QVERIFY2(rerun.errText().contains("but its row is not in the record; it goes in as LOST, and station 12 is given "
                                      "to no other board: check that board"),
             rerun.err.constData());
    QVERIFY2(rerun.outText().startsWith("board 2  HT4730K-V21  station 1 -> 13  9600 -> 9600 baud  PASS"),
             rerun.out.constData());
    const QByteArray after = contentOf(record);
    QVERIFY(after.startsWith(before));
    const QList<QByteArray> added = after.mid(before.size()).trimmed().split('\n');
    QCOMPARE(added.size(), 2);
    QVERIFY2(added[0].contains(",1,HT4730K-V21,1,12,9600,9600,,,,,,,,,,,LOST,its row could not be written; it may "
                               "hold station 12 and 9600 baud: check it"),
             added[0].constData());
    QVERIFY2(added[1].contains(",2,HT4730K-V21,1,13,9600,9600,") && added[1].endsWith(",PASS,"), added[1].constData());
    verifyWholeRows(after.mid(before.size()), 19);

    // A third run has nothing left and gives station 12 to nobody.
    const CtlRun third = provision();
    QCOMPARE(third.out, QByteArray());
    QVERIFY2(third.errText().contains("the record holds 1 passed boards and 1 whose rows were lost; nothing is left"),
             third.err.constData());
}

void TestCtlOutcomes::recordWithACutLastRow()
{
    QTemporaryDir dir;
    const QString record = dir.filePath("record.csv");
    const QByteArray before = kRecordHeader + failedRow(120) + "2026-01-01T10:02";
    QVERIFY(writeFile(record, before));
    const CtlRun run = provisionOneBoard(record);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.errText().contains("warning: the last row of the record " + record + " was cut off"),
             run.err.constData());
    const QByteArray after = contentOf(record);
    QVERIFY(after.startsWith(before + '\n'));
    const QByteArray added = after.mid(before.size() + 1);
    verifyWholeRows(added, 19);
    QVERIFY2(added.contains(",1,HT4730K-V21,1,12,9600,9600,") && added.endsWith(",PASS,\n"), added.constData());
}

void TestCtlOutcomes::lostAnswers_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QStringList>("frames");            // what the board heard, in order
    QTest::addColumn<QStringList>("answersAfterwards"); // ht4730ctl options with which the board then answers

    for (const bool paced : {false, true}) {
        const QStringList line = paced ? QStringList{"--pace"} : QStringList{};
        const char *const suffix = paced ? ", paced" : "";
        // The board's second answer is the one to the change: the first is the look at 1 (one board there), and
        // nobody answers the look at 5 before it.
        const QString lookAt1 = framed("01 03 00 00 00 02");
        QTest::addRow("address set 5, its answer lost%s", suffix)
            << line + QStringList{"--drop-answers", "2"} << QStringList{"--retries", "2", "address", "set", "5"} << 0
            << "previous,address,reported,confirmed,answer\n1,5,,true,lost\n"
            << "warning: the answer to the address change was lost, but the board answers at 5"
            // The look at 5 asked again is preceded by a read of another length, which a late answer to the first
            // look could not be taken for.
            << QStringList{lookAt1,
                           framed("05 03 00 00 00 02"),
                           framed("05 03 00 00 00 03"),
                           framed("05 03 00 00 00 02"),
                           "01 06 0B 00 00 05 4B ED",
                           "01 06 0B 00 00 05 4B ED",
                           "01 06 0B 00 00 05 4B ED",
                           framed("05 03 00 00 00 02")}
            << QStringList{"--station", "5"};
        QTest::addRow("set baud 19200, its answer lost%s", suffix)
            << line + QStringList{"--drop-answers", "1"} << QStringList{"set", "baud", "19200"} << 0
            << "name,asked,written,read-back,took\nbaud,19200,19200,19200,true\n"
            << "warning: the answer to the write of baud was lost, but the board reads back the value written"
            << QStringList{framed("01 06 0A 0C 4B 00"), "01 03 00 00 00 0A C5 CD"} << QStringList{"--baud", "19200"};
        // The change's answer and the first look at 5 are lost; the next look, of another length, finds it.
        QTest::addRow("address set 5, its answer and a look lost%s", suffix)
            << line + QStringList{"--drop-answers", "2,3"} << QStringList{"address", "set", "5"} << 0
            << "previous,address,reported,confirmed,answer\n1,5,,true,lost\n"
            << "warning: the answer to the address change was lost, but the board answers at 5"
            << QStringList{lookAt1, framed("05 03 00 00 00 02"), "01 06 0B 00 00 05 4B ED", framed("05 03 00 00 00 02"),
                           framed("05 03 00 00 00 03")}
            << QStringList{"--station", "5"};
        // The write's answer and the read at 19200 are lost: the read is made again (after a short one that takes
        // a late answer off the line) before the board is looked for at 9600.
        QTest::addRow("set baud 19200, its answer and a read lost%s", suffix)
            << line + QStringList{"--drop-answers", "1,2"} << QStringList{"set", "baud", "19200"} << 0
            << "name,asked,written,read-back,took\nbaud,19200,19200,19200,true\n"
            << "warning: the answer to the write of baud was lost, but the board reads back the value written"
            << QStringList{framed("01 06 0A 0C 4B 00"), "01 03 00 00 00 0A C5 CD", framed("01 03 00 00 00 02"),
                           "01 03 00 00 00 0A C5 CD"}
            << QStringList{"--baud", "19200"};
        QTest::addRow("set temp-high 50, its answer lost%s", suffix)
            << line + QStringList{"--drop-answers", "1"} << QStringList{"set", "temp-high", "50"} << 0
            << "name,asked,written,read-back,took\ntemp-high,50,50.00,50.00,true\n"
            << "warning: the answer to the write of temp-high was lost"
            << QStringList{framed("01 06 0A 04 13 88"), "01 03 00 00 00 0A C5 CD"} << QStringList{};
        QTest::addRow("address set 5 where a board already answers%s", suffix)
            << line + QStringList{"--bus", "1 9600 BOARD-A\n5 9600 BOARD-B\n"} << QStringList{"address", "set", "5"}
            << 1 << ""
            << "station 5 is taken: a board answers there" << QStringList{lookAt1, framed("05 03 00 00 00 02")}
            << QStringList{"--station", "5"};
        QTest::addRow("set baud refused: nothing moved%s", suffix)
            << line + QStringList{"--refuse-writes", "1"} << QStringList{"set", "baud", "19200"} << 1 << ""
            << "exception 4: server device failure" << QStringList{framed("01 06 0A 0C 4B 00")} << QStringList{};
    }
}

void TestCtlOutcomes::lostAnswers()
{
    QFETCH(QStringList, board);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QStringList, frames);
    QFETCH(QStringList, answersAfterwards);
    QTemporaryDir dir;
    // --bus is followed by the bus file's text here; the board gets the file.
    const int bus = static_cast<int>(board.indexOf("--bus"));
    if (bus >= 0) {
        const QString path = dir.filePath("bus");
        QVERIFY(writeFile(path, board[bus + 1].toUtf8()));
        board[bus + 1] = path;
    }
    CtlBench bench;
    QVERIFY(bench.start(board));
    const CtlRun run =
        runCtl(QStringList{"--port", bench.board().linePath(), "--timeout", "400", "--format", "csv"} + command);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QCOMPARE(run.outText(), out);
    QVERIFY2(run.errText().contains(err), run.err.constData());
    QCOMPARE(bench.frames("rx", static_cast<int>(frames.size())), frames);
    const CtlRun after = bench.run(answersAfterwards, {"info"});
    QVERIFY2(after.exitCode == 0, after.err.constData());
}

void TestCtlOutcomes::movesOnALossyLine_data()
{
    QTest::addColumn<QStringList>("line");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QStringList>("answersAfterwards");
    // Half of the answers lost, seed 7, on a paced line: the answer to the change is among them, and the retries
    // go to where the board no longer is. (The instant line's cases are the lost answers above.)
    const QStringList line{"--drop", "0.5", "--seed", "7", "--pace"};
    QTest::newRow("address set 5") << line << QStringList{"address", "set", "5"}
                                   << "previous,address,reported,confirmed,answer\n1,5,,true,lost\n"
                                   << "warning: the answer to the address change was lost, but the board answers at 5"
                                   << QStringList{"--station", "5"};
    QTest::newRow("set baud 19200")
        << line << QStringList{"set", "baud", "19200"}
        << "name,asked,written,read-back,took\nbaud,19200,19200,19200,true\n"
        << "warning: the answer to the write of baud was lost, but the board reads back the value written"
        << QStringList{"--baud", "19200"};
}

void TestCtlOutcomes::movesOnALossyLine()
{
    QFETCH(QStringList, line);
    QFETCH(QStringList, command);
    QFETCH(QString, out);
    QFETCH(QString, warning);
    QFETCH(QStringList, answersAfterwards);
    CtlBench bench;
    QVERIFY(bench.start(line));
    const QStringList port{"--port", bench.board().linePath(), "--timeout", "1000"};
    const CtlRun run = runCtl(port + QStringList{"--retries", "2", "--format", "csv"} + command);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.outText(), out);
    QVERIFY2(run.errText().contains("ht4730ctl: " + warning), run.err.constData());
    // The board is where the result says, asked with retries enough for the lossy line.
    const CtlRun after = runCtl(port + answersAfterwards + QStringList{"--retries", "20", "info"});
    QVERIFY2(after.exitCode == 0, after.err.constData());
}

void TestCtlOutcomes::valueAskedBesideValueRead_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("boardOptions");
    // The board's encoding of the alarm rows, kept as it is: 65536 added to a negative value, 65535 taken off
    // when it is read; and a register of 16 bits.
    QTest::newRow("temp-low -20 reads back -19.99")
        << QStringList{"set", "temp-low", "-20"}
        << "name,asked,written,read-back,took\ntemp-low,-20,-19.99,-19.99,false\n"
        << "temp-low -20: the board keeps -19.99, not the value asked" << 1 << QStringList{};
    QTest::newRow("temp-high -1 reads back -0.99")
        << QStringList{"set", "temp-high", "-1"}
        << "name,asked,written,read-back,took\ntemp-high,-1,-0.99,-0.99,false\n"
        << "temp-high -1: the board keeps -0.99, not the value asked" << 1 << QStringList{};
    QTest::newRow("temp-high -1 reads back -0.99, paced")
        << QStringList{"set", "temp-high", "-1"}
        << "name,asked,written,read-back,took\ntemp-high,-1,-0.99,-0.99,false\n"
        << "temp-high -1: the board keeps -0.99, not the value asked" << 1 << QStringList{"--pace"};
    QTest::newRow("temp-high 655.35 reads back 0.00")
        << QStringList{"set", "temp-high", "655.35"}
        << "name,asked,written,read-back,took\ntemp-high,655.35,0.00,0.00,false\n"
        << "temp-high 655.35: the board keeps 0.00, not the value asked" << 1 << QStringList{};
    // Asked to the board's hundredth, as the write rounds it, the value read back is the value asked.
    QTest::newRow("temp-high 0.005 is kept as 0.00")
        << QStringList{"set", "temp-high", "0.005"}
        << "name,asked,written,read-back,took\ntemp-high,0.005,0.00,0.00,true\n"
        << QString() << 0 << QStringList{};
    QTest::newRow("temp-high 0.005 is kept as 0.00, paced")
        << QStringList{"set", "temp-high", "0.005"}
        << "name,asked,written,read-back,took\ntemp-high,0.005,0.00,0.00,true\n"
        << QString() << 0 << QStringList{"--pace"};
    QTest::newRow("hum-high 0.015 is kept as 0.02")
        << QStringList{"set", "hum-high", "0.015"}
        << "name,asked,written,read-back,took\nhum-high,0.015,0.02,0.02,true\n"
        << QString() << 0 << QStringList{};
}

void TestCtlOutcomes::valueAskedBesideValueRead()
{
    QFETCH(QStringList, command);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(int, exitCode);
    QFETCH(QStringList, boardOptions);
    CtlBench bench;
    QVERIFY(bench.start(boardOptions));
    const CtlRun run = bench.run({"--format", "csv"}, command);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.outText(), out);
    if (err.isEmpty())
        QCOMPARE(run.errText(), QString());
    else
        QVERIFY2(run.errText().contains("ht4730ctl: " + err), run.err.constData());
}

void TestCtlOutcomes::defaultsNameWhatFailed()
{
    // The third write (temp-high) and its read back both go unanswered; the other six go through.
    CtlBench bench;
    QVERIFY(bench.start({"--drop-answers", "5,6"}));
    const CtlRun run = runCtl({"--port", bench.board().linePath(), "--timeout", "400", "--format", "csv", "defaults"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.outText(), QString("temp-cal,hum-cal,temp-high,temp-low,hum-high,hum-low,baud,took\n"
                                    "0.00,0.00,,0.00,90.00,0.00,9600,false\n"));
    QVERIFY2(run.errText().contains("ht4730ctl: temp-high: timeout"), run.err.constData());
    QVERIFY2(run.errText().contains("ht4730ctl: defaults: failed temp-high; written and read back temp-cal, "
                                    "hum-cal, temp-low, hum-high, hum-low, baud"),
             run.err.constData());
    // All seven writes went out.
    int writes = 0;
    for (const QString &frame : bench.frames("rx", 14))
        writes += frame.startsWith("01 06 0A") ? 1 : 0;
    QCOMPARE(writes, 7);
}

void TestCtlOutcomes::calibrationThatDidNotTake()
{
    CtlBench bench;
    QVERIFY(bench.start({"--keep-nothing", "--temp", "25"}));
    const CtlRun run = bench.run({"--format", "csv"}, {"calibrate", "temp", "--reference", "24.5", "--samples", "2"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.outText(), QString("reference,samples,mean-before,offset-before,offset-after,mean-after,difference\n"
                                    "24.50,2,25.00,0.00,0.00,25.00,-0.50\n"));
    QVERIFY2(run.errText().contains("ht4730ctl: temp-cal did not take: written -0.50, the board keeps 0.00"),
             run.err.constData());
}

void TestCtlOutcomes::calibrationWithALostSample()
{
    // Answers 1 to 3 are the reads before, 4 the write, 5 the first read after it: lost, and made again.
    CtlBench bench;
    QVERIFY(bench.start({"--drop-answers", "5", "--temp", "25", "--pace"}));
    const CtlRun run = runCtl({"--port", bench.board().linePath(), "--timeout", "400", "--format", "csv", "calibrate",
                               "temp", "--reference", "24.5", "--samples", "3"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.outText(), QString("reference,samples,mean-before,offset-before,offset-after,mean-after,difference\n"
                                    "24.50,3,25.00,0.00,-0.50,24.50,0.00\n"));
    QVERIFY2(
        run.errText().contains("warning: of the reads after the write, 1 request went unanswered and was asked again"),
        run.err.constData());
    // The read made again is preceded by a read of two registers, which a late answer to the lost one could not
    // be taken for.
    const QString read = framed("01 03 00 00 00 0A");
    QCOMPARE(bench.frames("rx", 9), (QStringList{read, read, read, framed("01 06 0A 00 FF CD"), read,
                                                 framed("01 03 00 00 00 02"), read, read, read}));
}

void TestCtlOutcomes::calibrationWhoseReadsAfterTheWriteFail_data()
{
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QString>("written");
    // Answer 1 is the read before, 2 the write; the read after it and the one made again both go unanswered.
    QTest::newRow("the write acknowledged") << "3,4"
                                            << "was written (the board acknowledged it)";
    QTest::newRow("the write's answer lost too") << "2,3,4"
                                                 << "was sent (its answer was lost)";
}

void TestCtlOutcomes::calibrationWhoseReadsAfterTheWriteFail()
{
    QFETCH(QString, dropped);
    QFETCH(QString, written);
    CtlBench bench;
    QVERIFY(bench.start({"--drop-answers", dropped, "--temp", "25", "--pace"}));
    const CtlRun run = runCtl({"--port", bench.board().linePath(), "--timeout", "400", "--retries", "0", "--format",
                               "csv", "calibrate", "temp", "--reference", "24.5", "--samples", "1"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(
        run.errText().contains("ht4730ctl: temp-cal -0.50 " + written + ", but the reads after it failed: timeout"),
        run.err.constData());
    QVERIFY2(run.errText().contains("whether the board keeps it is unknown (try: ht4730ctl get temp-cal)"),
             run.err.constData());
    // It reached the board, which keeps it.
    const CtlRun after = bench.run({"--format", "csv"}, {"get", "temp-cal"});
    QCOMPARE(after.outText(), QString("temp-cal\n-0.50\n"));
}

QTEST_GUILESS_MAIN(TestCtlOutcomes)
#include "tst_ctl_outcomes.moc"
