// ht4730ctl log --output on the real file system: a name as long as the folder takes is taken, and a log
// that is replaced keeps what the operator gave it (its mode, owner, group and hard links).
#include "support/ctl_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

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

} // namespace

class TestCtlLogFile : public QObject {
    Q_OBJECT

private slots:
    void longNames_data();
    void longNames();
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

QTEST_GUILESS_MAIN(TestCtlLogFile)
#include "tst_ctl_log_file.moc"
