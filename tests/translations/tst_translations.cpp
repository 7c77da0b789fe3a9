// The translations in the tree: every text the window's sources mark has a finished translation, and the
// files are what lupdate makes of the sources today, so no caption is added without its English.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The defaults describe a failed run. Callers check finished together with exitCode, since an exit
// code says nothing about a process that did not end.
struct Run {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// Runs in the source directory, so relative paths such as "src/ui" and those in kTranslations
// resolve there. The merged channels put error messages into output too, where the tests can show
// them.
Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QStringLiteral(HT4730_SOURCE_DIR));
    process.start(program, arguments);
    Run result;
    // Also false when the program cannot be started. A process still running after the 120 seconds
    // is killed as `process` goes out of scope.
    result.finished = process.waitForFinished(120000);
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Paths are relative to the source directory; a file added here comes under both tests.
const QStringList kTranslations = {QStringLiteral("translations/ht4730-tool_en.ts")};

} // namespace

class TranslationsTest : public QObject {
    Q_OBJECT

private slots:
    void every_entry_is_finished();
    void the_files_hold_every_marked_text_and_no_other();
};

// Lets lrelease compile each file into a scratch directory, which keeps the tree unchanged, and
// judges the file by the summary it prints.
void TranslationsTest::every_entry_is_finished()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    for (const QString &ts : kTranslations) {
        const Run released =
            run(QStringLiteral(HT4730_LRELEASE), {ts, QStringLiteral("-qm"), scratch.filePath(QStringLiteral("x.qm"))});
        QVERIFY2(released.finished && released.exitCode == 0, qPrintable(released.output));
        // "Generated 79 translation(s) (79 finished and 0 unfinished)"; an empty translation is reported as
        // an ignored untranslated text.
        const QRegularExpression summary(QStringLiteral("Generated (\\d+) translation\\(s\\) \\((\\d+) finished and "
                                                        "(\\d+) unfinished\\)"));
        const QRegularExpressionMatch match = summary.match(released.output);
        QVERIFY2(match.hasMatch(), qPrintable(released.output));
        // A file without entries would report 0 finished and 0 unfinished and so meet the two
        // comparisons below.
        QVERIFY2(match.captured(1).toInt() > 0, qPrintable(released.output));
        QCOMPARE(match.captured(3), QStringLiteral("0"));
        QCOMPARE(match.captured(2), match.captured(1));
        QVERIFY2(!released.output.contains(QLatin1String("untranslated")), qPrintable(released.output));
    }
}

// Lets lupdate rewrite a scratch copy and compares it with the file in the tree, which is itself
// never written. Any text added, dropped or changed in the sources shows up as a difference.
void TranslationsTest::the_files_hold_every_marked_text_and_no_other()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    for (const QString &ts : kTranslations) {
        // The bare file name is used because QFile::copy creates no directories, and the scratch
        // directory has no "translations" in it.
        const QString copy = scratch.filePath(QFileInfo(ts).fileName());
        QVERIFY(QFile::copy(QStringLiteral(HT4730_SOURCE_DIR "/") + ts, copy));
        // QFile::copy carries the permissions over, so a copy from a read-only tree could not be
        // updated by lupdate without this.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        // The same sources and options as the build's ht4730-tool_lupdate target.
        const Run updated = run(QStringLiteral(HT4730_LUPDATE),
                                {QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("-no-obsolete"),
                                 QStringLiteral("src/ui"), QStringLiteral("src/app"), QStringLiteral("src/texts"),
                                 QStringLiteral("-ts"), copy});
        QVERIFY2(updated.finished && updated.exitCode == 0, qPrintable(updated.output));
        // Catches new texts and shows lupdate's own report. The byte comparison that follows also
        // catches removed entries, which -no-obsolete drops from the copy.
        QVERIFY2(updated.output.contains(QLatin1String("(0 new and")), qPrintable(updated.output));
        QVERIFY2(contentsOf(copy) == contentsOf(QStringLiteral(HT4730_SOURCE_DIR "/") + ts),
                 qPrintable(QStringLiteral("%1 differs from what lupdate makes of the sources; run cmake --build build "
                                           "--target ht4730-tool_lupdate and translate what it adds")
                                .arg(ts)));
    }
}

// A core application is enough for running processes and comparing files, so the test needs no
// display.
QTEST_GUILESS_MAIN(TranslationsTest)
#include "tst_translations.moc"
