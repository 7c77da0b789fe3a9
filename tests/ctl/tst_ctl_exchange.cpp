// ht4730ctl against the virtual board on a paced line, checked against the board's own log: a late answer
// is taken neither by the retry nor by the next run, every `ok` row of a log under late answers carries the
// values the board sent for that row's read, and a cut answer is reported with the bytes that really came.
#include "support/ctl_process.h"

#include <QtTest>

namespace {

// What the board did with the answer to the request at `at`: sent it ("tx"), held it back ("hold") or
// dropped it; empty when it gave none.
const BoardLogLine *answerTo(const QList<BoardLogLine> &log, qsizetype at)
{
    for (qsizetype i = at + 1; i < log.size(); ++i) {
        const BoardLogLine &frame = log[i];
        if (frame.what == "rx")
            return nullptr;
        // A held answer let out now is logged as sent, with the note "late".
        if ((frame.what == "tx" && !frame.noted("late")) || frame.what == "hold" || frame.what == "drop")
            return &frame;
    }
    return nullptr;
}

// Temperature and humidity of a full read's answer as the log prints them (the board's values are positive).
QStringList measuredValues(const QByteArray &answer)
{
    const auto byte = [&](qsizetype at) { return at < answer.size() ? static_cast<quint8>(answer[at]) : 0; };
    const auto value = [&](int row) {
        const int raw = byte(3 + 2 * row) << 8 | byte(4 + 2 * row);
        return QString::number(raw / 100.0, 'f', 2);
    };
    return {value(0), value(1)};
}

} // namespace

class TestCtlExchange : public QObject {
    Q_OBJECT

private slots:
    void lateAnswerTakenByNeitherRetryNorNextRun();
    void logUnderLateAnswers();
    void cutAnswersReportTheirLength();
};

void TestCtlExchange::lateAnswerTakenByNeitherRetryNorNextRun()
{
    // The board answers 300 ms after each request, past the 200 ms allowed.
    CtlBench bench;
    QVERIFY(bench.start({"--pace", "--turnaround", "300"}));
    const CtlRun late =
        runCtl({"--port", bench.board().linePath(), "--timeout", "200", "--retries", "1", "get", "temperature"});
    QCOMPARE(late.exitCode, 1);
    QCOMPARE(late.out, QByteArray());
    QVERIFY2(
        late.errText().contains("timeout on " + bench.board().linePath() + ": no answer within 200 ms (2 attempts)"),
        late.err.constData());
    // The board did answer both, late; neither answer reaches the next run, whose write and read back are
    // answered in time.
    QCOMPARE(bench.frames("tx", 2).size(), 2);
    const CtlRun next = bench.run({"--format", "csv"}, {"set", "temp-high", "50"});
    QVERIFY2(next.exitCode == 0, next.err.constData());
    QVERIFY2(next.outText().endsWith(",50.00,50.00,true\n"), next.out.constData());
    QCOMPARE(bench.frames("rx", 4), (QStringList{"01 03 00 00 00 0A C5 CD", "01 03 00 00 00 0A C5 CD",
                                                 "01 06 0A 04 13 88 C6 85", "01 03 00 00 00 0A C5 CD"}));
}

void TestCtlExchange::logUnderLateAnswers()
{
    // A third of the answers is held back until the next request has arrived. A read each second, so that the
    // board's values move between reads and an answer taken for the wrong row would show.
    CtlBench bench;
    QVERIFY(bench.start({"--pace", "--late", "0.35", "--seed", "5"}));
    const int reads = 12;
    const CtlRun run = runCtl({"--port", bench.board().linePath(), "--timeout", "300", "log", "--period", "1000",
                               "--count", QString::number(reads)});
    QVERIFY2(run.finished, run.err.constData());
    const QStringList rows = run.outText().split('\n', Qt::SkipEmptyParts).mid(1);
    QCOMPARE(rows.size(), reads);
    bench.frames("rx", reads);
    const QList<BoardLogLine> log = parseBoardLog(bench.board().output());

    // Each row sends the full read, or first a short read; a short read left unanswered ends the row.
    QList<const BoardLogLine *> answers; // per row: the board's answer to that row's full read, or nothing
    for (qsizetype i = 0; i < log.size(); ++i) {
        const BoardLogLine &frame = log[i];
        if (frame.what != "rx" || frame.bytes.size() < 8 || frame.bytes[1] != '\x03')
            continue;
        const BoardLogLine *answer = answerTo(log, i);
        if (frame.bytes[5] == '\x0A')
            answers << answer;
        else if (!answer || answer->what != "tx")
            answers << nullptr;
    }
    QCOMPARE(answers.size(), reads);
    int ok = 0;
    int okAfterAFailure = 0;
    for (int k = 0; k < reads; ++k) {
        const QStringList cells = rows[k].split(',');
        if (cells.value(2) != "ok")
            continue;
        ++ok;
        okAfterAFailure += k > 0 && !rows[k - 1].contains(",ok,") ? 1 : 0;
        QVERIFY2(answers[k] && answers[k]->what == "tx", qPrintable("row " + QString::number(k) + ": " + rows[k]));
        QCOMPARE(cells.mid(3, 2), measuredValues(answers[k]->bytes));
    }
    QVERIFY2(ok < reads && okAfterAFailure > 0, qPrintable(run.outText()));
}

void TestCtlExchange::cutAnswersReportTheirLength()
{
    CtlBench bench;
    QVERIFY(bench.start({"--pace", "--truncate", "1", "--seed", "3"}));
    for (int i = 1; i <= 3; ++i) {
        const CtlRun run = bench.run({}, {"read"});
        QCOMPARE(run.exitCode, 1);
        const QStringList sent = bench.frames("tx", i);
        QCOMPARE(sent.size(), i);
        const qsizetype length = sent.last().split(' ').size();
        QVERIFY2(length < 25, qPrintable(sent.last()));
        QVERIFY2(run.errText().contains(QString("short on %1: the answer stopped after %2 bytes: %3")
                                            .arg(bench.board().linePath())
                                            .arg(length)
                                            .arg(sent.last())),
                 run.err.constData());
    }
}

QTEST_GUILESS_MAIN(TestCtlExchange)
#include "tst_ctl_exchange.moc"
