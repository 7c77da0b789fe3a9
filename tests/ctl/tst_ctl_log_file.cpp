// ht4730ctl log --output on the real file system: a name as long as the folder takes is taken, and a log
// that is replaced keeps what the operator gave it (its mode, owner, group and hard links).
#include "support/ctl_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kHeader =
    "time,elapsed,status,temperature,humidity,alarm,temp-cal,hum-cal,temp-high,temp-low,hum-high,hum-low,baud\n";
const QByteArray kOldLog = kHeader + "2026-01-01T10:00:00.000+01:00,0.000,timeout,,,,,,,,,,\n";

// A name of exactly `bytes` bytes ending in .csv, of `unit` repeated (one byte or a character of several).
QString nameOf(int bytes, const QString &unit)
{
    const int unitBytes = static_cast<int>(unit.toUtf8().size());
    const int plain = (bytes - 4) % unitBytes;
    return unit.repeated((bytes - 4) / unitBytes) + QString(plain, 'b') + ".csv";
}

// The one read of the board the log took, as a row of its own after the header.
void verifyOneReadLogged(const QByteArray &content)
{
    QVERIFY2(content.startsWith(kHeader), content.constData());
    const QList<QByteArray> rows = content.mid(kHeader.size()).split('\n');
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows[0].contains(",ok,21.50,"), rows[0].constData());
    QCOMPARE(rows[1], QByteArray());
}

// A group the test may give a file other than its own: one it also belongs to, or any group for root.
std::optional<gid_t> anotherGroup()
{
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
    groups.resize(static_cast<std::size_t>(std::max(0, ::getgroups(static_cast<int>(groups.size()), groups.data()))));
    for (const gid_t group : groups)
        if (group != ::getegid())
            return group;
    if (::geteuid() == 0) {
        for (const char *name : {"nogroup", "daemon", "adm", "users"})
            if (const group *entry = ::getgrnam(name); entry && entry->gr_gid != ::getegid())
                return entry->gr_gid;
    }
    return std::nullopt;
}

struct FileFacts {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    ino_t inode = 0;
    nlink_t links = 0;
};

std::optional<FileFacts> factsOf(const QString &path)
{
    struct stat facts {};
    if (::stat(QFile::encodeName(path).constData(), &facts) != 0)
        return std::nullopt;
    return FileFacts{facts.st_mode & 07777, facts.st_uid, facts.st_gid, facts.st_ino, facts.st_nlink};
}

} // namespace

class TestCtlLogFile : public QObject {
    Q_OBJECT

private slots:
    void longNames_data();
    void longNames();
    void replacedLogKeepsItsFile_data();
    void replacedLogKeepsItsFile();
    void outputThatIsNoLogYet_data();
    void outputThatIsNoLogYet();
    void replacedOrAddedTo_data();
    void replacedOrAddedTo();
};

void TestCtlLogFile::longNames_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("older");      // an older log of that name is replaced
    QTest::addColumn<QString>("refusal"); // the system's reason, or empty where the name is taken
    for (const int bytes : {248, 254, 255}) {
        QTest::addRow("%d characters, a new log", bytes) << bytes << "a" << false << QString();
        QTest::addRow("%d characters, over an older log", bytes) << bytes << "a" << true << QString();
    }
    // A name is as long as its bytes, not its characters.
    QTest::newRow("255 bytes of Chinese, over an older log") << 255 << QString("温") << true << QString();
    QTest::newRow("254 bytes of Chinese, a new log") << 254 << QString("湿") << false << QString();
    QTest::newRow("256 characters, more than a folder takes") << 256 << "a" << false << QString("File name too long");
}

void TestCtlLogFile::longNames()
{
    QFETCH(int, bytes);
    QFETCH(QString, unit);
    QFETCH(bool, older);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString name = nameOf(bytes, unit);
    QCOMPARE(name.toUtf8().size(), bytes);
    const QString path = dir.filePath(name);
    if (older)
        QVERIFY(writeFile(path, kOldLog));
    CtlBench bench;
    QVERIFY(bench.start({"--temp", "21.5"}));
    const CtlRun run = bench.run({}, {"log", "--period", "0", "--count", "1", "--output", path});
    if (!refusal.isEmpty()) {
        // As any file that cannot be made: the system's reason, and nothing left behind.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errText(), "ht4730ctl: cannot write " + path + ": " + refusal + "\n");
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{});
        return;
    }
    QVERIFY2(run.exitCode == 0, run.err.constData());
    verifyOneReadLogged(contentOf(path));
    // Nothing is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
}

void TestCtlLogFile::replacedLogKeepsItsFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::newRow("mode 0640") << "mode" << 0640;
    QTest::newRow("mode 0600") << "mode" << 0600;
    QTest::newRow("mode 0604, read by others but not the group") << "mode" << 0604;
    QTest::newRow("a second name (hard link)") << "hard link" << 0640;
    QTest::newRow("another group than the user's own") << "group" << 0640;
    QTest::newRow("another user's log, written by root") << "owner" << 0664;
    QTest::newRow("behind a symbolic link") << "symbolic link" << 0640;
    QTest::newRow("read only") << "mode" << 0444;
}

// Whatever the operator gave the older log stays: its mode, owner, group, inode and its other names.
void TestCtlLogFile::replacedLogKeepsItsFile()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath("board.csv");
    QVERIFY(writeFile(path, kOldLog));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0);
    QStringList names{"board.csv"};
    QString named = path;
    const QString other = dir.filePath("also-board.csv");
    if (kind == "hard link") {
        QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()) == 0);
        names << "also-board.csv";
    } else if (kind == "group") {
        const auto group = anotherGroup();
        if (!group)
            QSKIP("the test's user belongs to no group but its own, and only root may give a file any group");
        QVERIFY(::chown(QFile::encodeName(path).constData(), static_cast<uid_t>(-1), *group) == 0);
    } else if (kind == "owner") {
        if (::geteuid() != 0)
            QSKIP("only root may write another user's log");
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, static_cast<gid_t>(-1)) == 0);
    } else if (kind == "symbolic link") {
        named = dir.filePath("latest.csv");
        QVERIFY(QFile::link(path, named));
        names << "latest.csv";
    }
    const auto before = factsOf(path);
    QVERIFY(before);
    const bool writable = ::access(QFile::encodeName(path).constData(), W_OK) == 0;

    CtlBench bench;
    QVERIFY(bench.start({"--temp", "21.5"}));
    const CtlRun run = bench.run({}, {"log", "--period", "0", "--count", "1", "--output", named});
    names.sort();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System), names);
    const auto after = factsOf(path);
    QVERIFY(after);
    QCOMPARE(after->mode, before->mode);
    QCOMPARE(after->owner, before->owner);
    QCOMPARE(after->group, before->group);
    if (!writable) {
        // A log its user may not write to is refused, and kept as it was.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errText(), "ht4730ctl: cannot write " + named + ": Permission denied\n");
        QCOMPARE(contentOf(path), kOldLog);
        return;
    }
    QVERIFY2(run.exitCode == 0, run.err.constData());
    verifyOneReadLogged(contentOf(path));
    if (kind == "hard link") {
        QCOMPARE(after->inode, before->inode);
        QCOMPARE(after->links, nlink_t(2));
        QCOMPARE(contentOf(other), contentOf(path));
    }
    if (kind == "symbolic link")
        QCOMPARE(QFileInfo(named).symLinkTarget(), path);
}

void TestCtlLogFile::outputThatIsNoLogYet_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO a reader waits on") << "fifo";
    QTest::newRow("a symbolic link to a log not made yet") << "dangling link";
}

// A FIFO is written as it is, never replaced; a link whose file is not there yet gets its file, as the shell
// would give it.
void TestCtlLogFile::outputThatIsNoLogYet()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString named = dir.filePath("board.csv");
    const QString target = dir.filePath("target.csv");
    QProcess reader;
    const auto stopReader = qScopeGuard([&] {
        reader.kill();
        reader.waitForFinished(10000);
    });
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(named).constData(), 0600), 0);
        reader.start("cat", {named});
        QVERIFY(reader.waitForStarted());
    } else {
        QVERIFY(QFile::link(target, named));
    }
    CtlBench bench;
    QVERIFY(bench.start({"--temp", "21.5"}));
    const CtlRun run = bench.run({}, {"log", "--period", "0", "--count", "1", "--output", named});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    if (kind == "fifo") {
        QVERIFY(reader.waitForFinished(30000));
        verifyOneReadLogged(reader.readAllStandardOutput());
        QVERIFY(QFileInfo(named).exists() && !QFileInfo(named).isFile());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System), QStringList{"board.csv"});
    } else {
        verifyOneReadLogged(contentOf(target));
        QCOMPARE(QFileInfo(named).symLinkTarget(), target);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System), (QStringList{"board.csv", "target.csv"}));
    }
}

void TestCtlLogFile::replacedOrAddedTo_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QByteArray>("older"); // the file before the run; "-" for none
    QTest::addColumn<bool>("append");
    QTest::addColumn<QString>("said");    // what is said before the summary (PATH: the log's name)
    QTest::addColumn<QByteArray>("kept"); // what stays of the older file before this run's header
    const QByteArray cut = kOldLog + "2026-01-01T10:00:01.000+01:00,1.000,ok,23.";
    for (const bool paced : {false, true}) {
        const QStringList board = paced ? QStringList{"--pace"} : QStringList{};
        const char *const suffix = paced ? ", paced" : "";
        QTest::addRow("an older log replaced%s", suffix)
            << board << kOldLog << false
            << QString("ht4730ctl: note: replacing PATH (%1 bytes); --append adds to it instead\n").arg(kOldLog.size())
            << QByteArray();
        QTest::addRow("an older log added to%s", suffix) << board << kOldLog << true << QString() << kOldLog;
    }
    QTest::newRow("a new log") << QStringList{} << QByteArray("-") << false << QString() << QByteArray();
    QTest::newRow("an empty file replaced") << QStringList{} << QByteArray() << false << QString() << QByteArray();
    QTest::newRow("a new log added to") << QStringList{} << QByteArray("-") << true << QString() << QByteArray();
    QTest::newRow("a log with a cut last row added to")
        << QStringList{} << cut << true
        << QString("ht4730ctl: warning: the last row of PATH was cut off (a full disk or a power cut); it stays as "
                   "it is, and this run starts a line of its own\n")
        << cut + "\n";
}

// A log replaced is said to be, before the log starts; --append keeps the older rows, and this run starts
// with its header after them.
void TestCtlLogFile::replacedOrAddedTo()
{
    QFETCH(QStringList, board);
    QFETCH(QByteArray, older);
    QFETCH(bool, append);
    QFETCH(QString, said);
    QFETCH(QByteArray, kept);
    QTemporaryDir dir;
    const QString path = dir.filePath("board.csv");
    if (older != "-")
        QVERIFY(writeFile(path, older));
    CtlBench bench;
    QVERIFY(bench.start(board + QStringList{"--temp", "21.5"}));
    QStringList command{"log", "--period", "0", "--count", "1", "--output", path};
    if (append)
        command << "--append";
    const CtlRun run = bench.run({}, command);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // Said first, and only what the row says; the summary follows.
    said.replace("PATH", path);
    QVERIFY2(run.errText().startsWith(said + "ht4730ctl: reads 1, answered 1,"), run.err.constData());
    const QByteArray content = contentOf(path);
    QVERIFY2(content.startsWith(kept), content.constData());
    verifyOneReadLogged(content.mid(kept.size()));
}

QTEST_GUILESS_MAIN(TestCtlLogFile)
#include "tst_ctl_log_file.moc"
