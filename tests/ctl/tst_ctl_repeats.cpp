// What ht4730ctl asks again, counted on the virtual board's wire: an answer that did not come, or came spoilt
// (a bad CRC, cut short, another station's), may be asked again; an exception is the board's answer and is
// never asked again. The text names each as what it was: "went unanswered" only of an answer that did not come.
#include "support/ctl_process.h"
#include "support/frames.h"

#include <QtTest>

namespace {

QString framed(const char *hex)
{
    return hexOf(withCrc(hex));
}

const QString kRead = "01 03 00 00 00 0A C5 CD";
// Before a read is asked again after a timeout, a shorter one takes a late answer off the line.
const QString kShortRead = framed("01 03 00 00 00 02");
const QString kWrite = framed("01 06 0A 04 13 88"); // temp-high 50
const char *const kHint = "; run `ht4730ctl doctor` to find out why";
// The board's answer to the full read, with the sensor held at 23.45 °C and 56.70 %RH, without its CRC.
const char *const kReadAnswer = "01 03 14 09 29 16 26 00 00 00 00 00 00 23 28 00 00 23 28 00 00 25 80";

// The answers 1 to 4 spoilt so.
QStringList spoilt(const char *how)
{
    QStringList items;
    for (int n = 1; n <= 4; ++n)
        items << QString("%1:%2").arg(n).arg(how);
    return {"--spoil-answers", items.join(',')};
}

const char *const kExceptionNames[] = {"illegal function", "illegal data address", "illegal data value",
                                       "server device failure"};

} // namespace

class TestCtlRepeats : public QObject {
    Q_OBJECT

private slots:
    void requestsOnTheWire_data();
    void requestsOnTheWire();
    void repeatsNamedAsWhatTheyWere_data();
    void repeatsNamedAsWhatTheyWere();
    void logSaysWhatWasAskedAgain_data();
    void logSaysWhatWasAskedAgain();
};

void TestCtlRepeats::requestsOnTheWire_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QStringList>("frames"); // every request the board heard, in order
    QTest::addColumn<QString>("err");        // all of stderr; %1 is the line

    const QStringList read{"--retries", "2", "read"};
    const QStringList set{"set", "temp-high", "50"};
    const QStringList calibrate{"calibrate", "temp", "--reference", "24", "--samples", "2"};
    const QString crcRead = QString("crc on %1: the answer's CRC is wrong: ") + kReadAnswer + " 46 82";
    const QString cutRead = QString("short on %1: the answer stopped after 23 bytes: ") + kReadAnswer;
    const QString foreignRead = QString("station on %1: the answer comes from another station (2, asked 1): 02") +
                                QString(kReadAnswer).mid(2) + " 12 66";
    const QString nothingWritten = "; nothing was written";

    for (const bool paced : {false, true}) {
        const QStringList line = paced ? QStringList{"--pace"} : QStringList{};
        const char *const suffix = paced ? ", paced" : "";
        const auto row = [&](const char *kind, const QStringList &board, const char *command) {
            return &(QTest::addRow("%s, %s%s", kind, command, suffix) << line + board);
        };
        // Not there: asked again, read and calibration after a shorter read.
        *row("timeout", {"--drop", "1"}, "read --retries 2")
            << read << QStringList{kRead, kShortRead, kRead}
            << "timeout on %1: no answer within 1000 ms (3 attempts)" + QString(kHint);
        *row("timeout", {"--drop", "1"}, "set")
            << set << QStringList{kWrite, kRead} << "timeout on %1: no answer within 1000 ms" + QString(kHint);
        *row("timeout", {"--drop", "1"}, "calibrate")
            << calibrate << QStringList{kRead, kShortRead, kRead}
            << "timeout on %1: no answer within 1000 ms" + QString(kHint) + nothingWritten;
        // Spoilt on the way: asked again as they are.
        *row("bad CRC", spoilt("crc"), "read --retries 2")
            << read << QStringList{kRead, kRead, kRead} << crcRead + " (3 attempts)" + kHint;
        *row("bad CRC", spoilt("crc"), "set")
            << set << QStringList{kWrite, kRead}
            << "crc on %1: the answer's CRC is wrong: 01 06 0A 04 13 88 C6 84" + QString(kHint);
        *row("bad CRC", spoilt("crc"), "calibrate")
            << calibrate << QStringList{kRead, kRead, kRead} << crcRead + kHint + nothingWritten;
        *row("cut short", spoilt("cut"), "read --retries 2")
            << read << QStringList{kRead, kRead, kRead} << cutRead + " (3 attempts)" + kHint;
        *row("cut short", spoilt("cut"), "set")
            << set << QStringList{kWrite, kRead}
            << "short on %1: the answer stopped after 6 bytes: 01 06 0A 04 13 88" + QString(kHint);
        *row("cut short", spoilt("cut"), "calibrate")
            << calibrate << QStringList{kRead, kRead, kRead} << cutRead + kHint + nothingWritten;
        *row("another station", spoilt("station"), "read --retries 2")
            << read << QStringList{kRead, kRead, kRead} << foreignRead + " (3 attempts)";
        *row("another station", spoilt("station"), "set")
            << set << QStringList{kWrite, kRead}
            << "station on %1: the answer comes from another station (2, asked 1): 02 06 0A 04 13 88 C6 B6";
        *row("another station", spoilt("station"), "calibrate")
            << calibrate << QStringList{kRead, kRead, kRead} << foreignRead + nothingWritten;
        // The board's refusal: asked once, whatever --retries says.
        for (int code = 1; code <= 4; ++code) {
            const QString exception = QString("exception %1: %2").arg(code).arg(kExceptionNames[code - 1]);
            const QStringList board{"--exception", QString::number(code)};
            const QByteArray kind = "exception " + QByteArray::number(code);
            *row(kind.constData(), board, "read --retries 2") << read << QStringList{kRead} << exception;
            *row(kind.constData(), board, "set") << set << QStringList{kWrite} << exception;
            *row(kind.constData(), board, "calibrate") << calibrate << QStringList{kRead} << exception + nothingWritten;
            // The calibration's own repeats and the exchange's retries alike.
            *row(kind.constData(), board, "calibrate --retries 3")
                << QStringList{"--retries", "3"} + calibrate << QStringList{kRead} << exception + nothingWritten;
        }
    }
}

void TestCtlRepeats::requestsOnTheWire()
{
    QFETCH(QStringList, board);
    QFETCH(QStringList, command);
    QFETCH(QStringList, frames);
    QFETCH(QString, err);
    CtlBench bench;
    QVERIFY(bench.start(board + QStringList{"--temp", "23.45", "--hum", "56.7"}));
    const CtlRun run = runCtl(QStringList{"--port", bench.board().linePath(), "--timeout", "1000"} + command);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.errText(), "ht4730ctl: " + QString(err).replace("%1", bench.board().linePath()) + "\n");
    QCOMPARE(bench.frames("rx", static_cast<int>(frames.size())), frames);
}

void TestCtlRepeats::repeatsNamedAsWhatTheyWere_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("requests"); // on the wire
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err"); // all of stderr; %1 is the line

    const QStringList calibrate{"--format", "csv", "calibrate", "temp", "--reference", "24.5", "--samples", "3"};
    const QString calibrated = "reference,samples,mean-before,offset-before,offset-after,mean-after,difference\n"
                               "24.50,3,25.00,0.00,-0.50,24.50,0.00\n";
    const QStringList set{"--format", "csv", "set", "temp-high", "50"};
    const QString setDone = "name,asked,written,read-back,took\ntemp-high,50,50.00,50.00,true\n";
    for (const bool paced : {false, true}) {
        const QStringList line = QStringList{"--temp", "25"} + (paced ? QStringList{"--pace"} : QStringList{});
        const QStringList held = QStringList{"--temp", "23.45", "--hum", "56.7"} + line.mid(2);
        const char *const suffix = paced ? ", paced" : "";
        // Answers 1 to 3 spoilt, 4 to 6 the three reads before the write, 7 the write, 8 to 10 the reads after it.
        QTest::addRow("calibration: a bad CRC, a cut answer, another station's%s", suffix)
            << line + QStringList{"--spoil-answers", "1:crc,2:cut,3:station"} << calibrate << 0 << 10 << calibrated
            << "warning: of the reads before the write, 1 answer had a bad CRC and was asked again; 1 answer was cut "
               "short and was asked again; 1 answer came from another station and was asked again";
        // Answer 2 lost: the read is asked again after a shorter one (answer 3), then the write is answer 6 and the
        // reads after it 7 and 8 are spoilt, 9 to 11 answered.
        QTest::addRow("calibration: one lost, two bad CRCs after the write%s", suffix)
            << line + QStringList{"--spoil-answers", "2:drop,7:crc,8:crc"} << calibrate << 0 << 11 << calibrated
            << "warning: of the reads before the write, 1 request went unanswered and was asked again\n"
               "ht4730ctl: warning: of the reads after the write, 2 answers had a bad CRC and were asked again";
        // The exchange's own retries are named as well; a refusal after them ends it.
        QTest::addRow("calibration with --retries: a bad CRC, then the board's refusal%s", suffix)
            << line + QStringList{"--spoil-answers", "1:crc,2:exception=4"} << QStringList{"--retries", "2"} + calibrate
            << 1 << 2 << ""
            << "exception 4: server device failure (2 attempts; before it 1 answer had a bad CRC); nothing was "
               "written";
        // The write's answer spoilt, yet the read back shows the value: the warning says how it was spoilt.
        QTest::addRow("set: the write's answer with a bad CRC%s", suffix)
            << line + QStringList{"--spoil-answers", "1:crc"} << set << 0 << 2 << setDone
            << "warning: the answer to the write of temp-high had a bad CRC, but the board reads back the value "
               "written";
        QTest::addRow("set: the write's answer from another station%s", suffix)
            << line + QStringList{"--spoil-answers", "1:station"} << set << 0 << 2 << setDone
            << "warning: the answer to the write of temp-high came from another station, but the board reads back "
               "the value written";
        QTest::addRow("set: the write's answer lost%s", suffix)
            << line + QStringList{"--spoil-answers", "1:drop"} << set << 0 << 2 << setDone
            << "warning: the answer to the write of temp-high was lost, but the board reads back the value written";
        QTest::addRow("read: a bad CRC and another station's before a cut answer%s", suffix)
            << held + QStringList{"--spoil-answers", "1:crc,2:station,3:cut"} << QStringList{"--retries", "2", "read"}
            << 1 << 3 << ""
            << QString("short on %1: the answer stopped after 23 bytes: ") + kReadAnswer +
                   " (3 attempts; before it 1 answer had a bad CRC, 1 answer came from another station)" + kHint;
        QTest::addRow("read: lost twice, then cut%s", suffix)
            << held + QStringList{"--spoil-answers", "1:drop,2:drop,3:cut"} << QStringList{"--retries", "2", "read"}
            << 1 << 3 << ""
            << QString("short on %1: the answer stopped after 23 bytes: ") + kReadAnswer +
                   " (3 attempts; before it 2 requests went unanswered)" + kHint;
    }
}

void TestCtlRepeats::repeatsNamedAsWhatTheyWere()
{
    QFETCH(QStringList, board);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(int, requests);
    QFETCH(QString, out);
    QFETCH(QString, err);
    CtlBench bench;
    QVERIFY(bench.start(board));
    const CtlRun run = runCtl(QStringList{"--port", bench.board().linePath(), "--timeout", "1000"} + command);
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QCOMPARE(run.outText(), out);
    QCOMPARE(run.errText(), "ht4730ctl: " + QString(err).replace("%1", bench.board().linePath()) + "\n");
    QCOMPARE(bench.frames("rx", requests).size(), requests);
}

void TestCtlRepeats::logSaysWhatWasAskedAgain_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("requests"); // on the wire
    QTest::addColumn<QString>("summary");
    for (const bool paced : {false, true}) {
        const QStringList line = paced ? QStringList{"--pace"} : QStringList{};
        const char *const suffix = paced ? ", paced" : "";
        // Read 1: a bad CRC, then answered. Read 2: lost, then a shorter read and the read again. Read 3 answered.
        QTest::addRow("a bad CRC and a lost answer, each asked again%s", suffix)
            << line + QStringList{"--spoil-answers", "1:crc,3:drop"} << 3 << 0 << 6
            << "reads 3, answered 3, timeouts 0, CRC errors 0, exceptions 0, other errors 0; asked again: 1 request "
               "went unanswered, 1 answer had a bad CRC; temperature min 23.45 mean 23.45 max 23.45 °C; humidity min "
               "56.70 mean 56.70 max 56.70 %RH";
        QTest::addRow("refused each time, never asked again%s", suffix)
            << line + QStringList{"--exception", "2"} << 2 << 1 << 2
            << "reads 2, answered 0, timeouts 0, CRC errors 0, exceptions 2, other errors 0; temperature no value; "
               "humidity no value";
    }
}

void TestCtlRepeats::logSaysWhatWasAskedAgain()
{
    QFETCH(QStringList, board);
    QFETCH(int, count);
    QFETCH(int, exitCode);
    QFETCH(int, requests);
    QFETCH(QString, summary);
    CtlBench bench;
    QVERIFY(bench.start(board + QStringList{"--temp", "23.45", "--hum", "56.7"}));
    const CtlRun run = runCtl({"--port", bench.board().linePath(), "--timeout", "1000", "--retries", "2", "--format",
                               "csv", "log", "--period", "0", "--count", QString::number(count)});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QCOMPARE(run.outText().count('\n'), count + 1);
    QCOMPARE(run.errText(), "ht4730ctl: " + summary + "\n");
    QCOMPARE(bench.frames("rx", requests).size(), requests);
}

QTEST_GUILESS_MAIN(TestCtlRepeats)
#include "tst_ctl_repeats.moc"
