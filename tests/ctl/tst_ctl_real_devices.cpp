// What real boards and gateways do, as the virtual board plays them: a Modbus TCP gateway's own exception for a
// unit that is not there, a firmware that refuses or ignores the device information, the standard echo of the
// address change. Each with what scan, doctor, address set and provision say and their exit status, on an instant
// and on a paced line.
#include "support/ctl_process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Two minutes in milliseconds, the bound commands() gives runCtl for one run of the tool. Paced
// rows and the doctor rows with 50 reads have to fit in it too.
constexpr int kRunBoundMs = 120000;

// Flattens the doctor's JSON array to one "finding: seen" line per element, so a row can match
// code and text with one pattern. Output that is not a JSON array gives an empty string, which
// fails any row that expects a finding.
QString findingsOf(const CtlRun &run)
{
    QStringList codes;
    for (const auto &finding : QJsonDocument::fromJson(run.out).array())
        codes << finding.toObject().value("finding").toString() + ": " + finding.toObject().value("seen").toString();
    // The line break matters: "." in the pattern built from `out` does not match it, so a "*"
    // cannot join pieces of two different findings.
    return codes.join('\n');
}

} // namespace

// Qt Test runs commands() once for each row that commands_data() adds, pairing the two by the
// _data suffix. A row shares nothing with the others: it gets its own directory, bench and board.
class TestCtlRealDevices : public QObject {
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
};

// Each row streams its values in column order: board options, command, exit status, output,
// stderr, shunned text. Options in the first list go to the virtual board, those in the second to
// the tool, so a --station means a different thing in each.
void TestCtlRealDevices::commands_data()
{
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("command"); // RECORD stands for a record file of the test's own
    QTest::addColumn<int>("exitCode");
    // commands() escapes this text and turns each "*" into ".*"; the rest is literal, brackets and
    // braces included. "errors 0*note:" thus matches "errors 0, turnaround p50 12 note:" but not a
    // note in another finding. JSON pieces must follow the order of the keys in the output.
    QTest::addColumn<QString>("out");  // a piece of the output (JSON; a doctor's findings as "code: seen")
    QTest::addColumn<QString>("err");  // a piece of stderr; empty: stderr must not say "collide" or "taken"
    // Looked for as a plain substring, so every row must give some text here: an empty string is
    // contained in any output and would fail the row.
    QTest::addColumn<QString>("shun"); // what must not appear in the output or stderr

    // One board, to be put at station 5. commands() swaps RECORD for a path in the row's directory
    // and afterwards reads the record for station 5 and a PASS.
    const QStringList provision{"provision", "--first-station", "5", "--count", "1", "--record", "RECORD"};
    // Every row in this loop is added twice, on an instant and on a paced line, with the same
    // expectations; the suffix tells the two apart in the test's report.
    for (const bool paced : {false, true}) {
        const QStringList line = paced ? QStringList{"--pace"} : QStringList{};
        const char *const suffix = paced ? ", paced" : "";

        // The exception is given in hex here and shown in decimal by the tool: 0B is the
        // "exception 11" of the rows below.
        const QStringList gateway = line + QStringList{"--modbus-tcp", "0", "--absent-exception", "0B"};
        // The address change first asks whether station 8 is free. The gateway answers that with
        // its exception, which must not count as a board already there, hence the shunned "taken".
        QTest::addRow("gateway 0B: address set 8%s", suffix)
            << gateway << QStringList{"address", "set", "8"} << 0
            << R"({"address":8,"answer":"board","confirmed":true,"previous":1,"reported":8})"
            << ""
            << "taken";
        // Only station 1 has a board; the gateway answers for 2 to 10 itself, and those answers
        // must not be read as boards or as a collision.
        QTest::addRow("gateway 0B: scan --stations 1-10%s", suffix)
            << gateway << QStringList{"scan", "--stations", "1-10"} << 0 << R"({"baud":9600,*"info":*"station":1,)"
            << ""
            << "collision";
        // The other gateway exception, 0A, must also leave the scan with the one board at station
        // 1.
        QTest::addRow("gateway 0A: scan --stations 1-5%s", suffix)
            << line + QStringList{"--modbus-tcp", "0", "--absent-exception", "0A"}
            << QStringList{"scan", "--stations", "1-5"} << 0 << R"("info":"HT4730K-V21",*"station":1,)"
            << ""
            << "collision";
        // --station 5 moves the virtual board while the doctor keeps asking station 1. All 5 reads
        // fail, yet the board is found elsewhere, so the finding is wrong-station and the exit
        // status 1.
        QTest::addRow("gateway 0B, the board at 5: doctor%s", suffix)
            << gateway + QStringList{"--station", "5"} << QStringList{"doctor", "--samples", "5"} << 1
            << "wrong-station: no answer to 5 reads of station 1 at 9600 baud; the board at 9600 baud answers as "
               "station 5 (HT4730K-V21)"
            << ""
            << "exceptions";
        // --drop 1 loses every answer of the board, so the gateway speaks for it each time: 5 of 5
        // reads end in exception 11.
        QTest::addRow("gateway 0B, nobody there: doctor%s", suffix)
            << gateway + QStringList{"--drop", "1"} << QStringList{"doctor", "--samples", "5"} << 1
            << "silent: the gateway answered 5 of 5 reads of station 1 at 9600 baud with exception 11 (gateway target "
               "failed to respond): no board answered on its bus"
            << ""
            << "garbage";
        // Here --station 3 belongs to the tool and the board stays at 1. The present station does
        // not answer, so the change fails with 1 and the message says the exception is the
        // gateway's own.
        QTest::addRow("gateway 0B: address set at a station nobody has%s", suffix)
            << gateway << QStringList{"--station", "3", "address", "set", "8"} << 1 << ""
            << "exception 11: gateway target failed to respond (the gateway's own answer: no board answered at "
               "station 3)"
            << "taken";
        // The summary of provision is expected on stderr, so the row leaves `out` empty; the
        // record file is checked in commands().
        QTest::addRow("gateway 0B: provision%s", suffix) << gateway << provision << 0 << ""
                                                         << "provisioned 1: passed 1, failed 0"
                                                         << "collision";

        // A refusal is an answer with an exception, an ignored request is silence. Both leave the
        // board usable, so every row in this loop expects exit status 0.
        for (const char *reply : {"refuse", "ignore"}) {
            const QStringList board = line + QStringList{"--info-reply", reply};
            // Compared through QByteArray because == on two char pointers would compare addresses,
            // not text.
            const bool refuse = QByteArray(reply) == "refuse";
            const QString missing = refuse ? "refused: exception 1, illegal function" : "not answered";
            // The board keeps its place in the list with "info":null and its measured values; only
            // stderr says why the information is missing.
            QTest::addRow("info %s: scan%s", reply, suffix)
                << board << QStringList{"scan"} << 0 << R"({"baud":9600,*"info":null,*"station":1,*"temperature":)"
                << "its device information: " + missing << "collision";
            // The missing information is a note inside the "ok" finding, not a finding of its own.
            // Function 38 is 26 in hex.
            QTest::addRow("info %s: doctor%s", reply, suffix)
                << board << QStringList{"doctor", "--samples", "5"} << 0
                << (refuse ? "ok: the line is healthy at station 1 at 9600 baud: 5 reads, errors 0, turnaround p50 "
                             "*note: the board refuses the device information (function 38) with exception 1 "
                             "(illegal function)"
                           : "ok: the line is healthy at station 1 at 9600 baud: 5 reads, errors 0, turnaround p50 "
                             "*note: the board does not answer the device information (function 38)")
                << ""
                << "exceptions";
            // The address change must not depend on the device information: the result is the same
            // as for a board that gives it.
            QTest::addRow("info %s: address set 8%s", reply, suffix)
                << board << QStringList{"address", "set", "8"} << 0
                << R"({"address":8,"answer":"board","confirmed":true,"previous":1,"reported":8})"
                << ""
                << "taken";
            QTest::addRow("info %s: provision%s", reply, suffix) << board << provision << 0 << ""
                                                                 << "provisioned 1: passed 1, failed 0"
                                                                 << "collision";
        }

        const QStringList echo = line + QStringList{"--standard-echo"};
        // "answer" tells which form the reply to the change took: "standard-echo" here, "board" in
        // the other address rows. Both must end confirmed, with the new address reported back.
        QTest::addRow("standard echo: address set 5%s", suffix)
            << echo << QStringList{"address", "set", "5"} << 0
            << R"({"address":5,"answer":"standard-echo","confirmed":true,"previous":1,"reported":5})"
            << ""
            << "lost";
        QTest::addRow("standard echo: scan%s", suffix)
            << echo << QStringList{"scan"} << 0 << R"("info":"HT4730K-V21",*"station":1,)"
            << ""
            << "collision";
        QTest::addRow("standard echo: doctor%s", suffix)
            << echo << QStringList{"doctor", "--samples", "5"} << 0 << "ok: the line is healthy"
            << ""
            << "exceptions";
        // Provision changes the address as well, so it too must accept the standard echo and still
        // write a passing record.
        QTest::addRow("standard echo: provision%s", suffix) << echo << provision << 0 << ""
                                                            << "provisioned 1: passed 1, failed 0"
                                                            << "collision";

        // Gateways that hang up: after each answer (connected to again), or before any.
        const QStringList closing = line + QStringList{"--tcp", "0", "--close-after", "1"};
        // The gateway hangs up after each answer, so five reads need repeated connections. That
        // must not count as errors, only be told in a note.
        QTest::addRow("gateway closing after each answer: doctor%s", suffix)
            << closing << QStringList{"doctor", "--samples", "5"} << 0
            << "ok: the line is healthy at station 1 at 9600 baud: 5 reads, errors 0*note: the gateway closed the "
               "connection after answering, "
            << ""
            << "port";
        // The write and the read-back are separate exchanges, so the tool has to connect again
        // between them to report "read-back":50.
        QTest::addRow("gateway closing after each answer: set%s", suffix)
            << closing << QStringList{"set", "temp-high", "50"} << 0
            << R"({"asked":50,"name":"temp-high",*"read-back":50,"took":true,"written":50})"
            << ""
            << "closed";
        // With every answer dropped the gateway hangs up before any reply. That has a finding of
        // its own, apart from the silence of a gateway that keeps the connection open.
        QTest::addRow("gateway closing without an answer: doctor%s", suffix)
            << closing + QStringList{"--drop", "1"} << QStringList{"doctor", "--samples", "5"} << 1
            << "gateway-closed: the gateway took the connection and closed it before it answered any of 5 reads"
            << ""
            << "19200";
        QTest::addRow("gateway closing without an answer: scan%s", suffix)
            << closing + QStringList{"--drop", "1"} << QStringList{"scan"} << 1 << ""
            << "nothing found: the gateway closed the connection before any board answered"
            << "19200";
        // No --absent-exception here, unlike the nobody-there row above: the gateway says nothing
        // at all, so the finding speaks of no answer instead of exception 11.
        const QStringList silentGateway = line + QStringList{"--modbus-tcp", "0", "--drop", "1"};
        QTest::addRow("gateway that never answers: doctor%s", suffix)
            << silentGateway << QStringList{"doctor", "--samples", "5"} << 1
            << "silent: no answer to 5 reads of station 1 at 9600 baud through the gateway"
            << ""
            << "19200";
        QTest::addRow("gateway that never answers: scan%s", suffix)
            << silentGateway << QStringList{"scan"} << 1 << ""
            << "nothing found: no board answered through the gateway"
            << "19200";

        // What the doctor saw decides: two boards at 5 and one at 9 answering the station-250 read at once, the
        // inverted answer of a board elsewhere, half the answers lost, a noisy line behind a Modbus TCP gateway.
        QTest::addRow("boards at 5, 5 and 9: doctor%s", suffix)
            << line + QStringList{"--bus", "5 9600 A\n5 9600 B\n9 9600 C\n"} << QStringList{"doctor", "--samples", "5"}
            << 1
            << "collision: the station-250 read at 9600 baud, which every board answers, came back as * bytes that no "
               "CRC passes"
            << ""
            << "0 bytes";
        // Each line of the bus text is station, rate and the name shown in brackets. The tool asks
        // station 3, where nobody is; its sweep of 1 to 8 then gets a whole frame from station 1
        // and garbled ones from the two boards at 7.
        QTest::addRow("two boards at 7 found by the sweep: doctor%s", suffix)
            << line + QStringList{"--bus", "1 9600 A\n7 9600 B\n7 9600 C\n"}
            << QStringList{"--station", "3", "doctor", "--stations", "1-8", "--samples", "5"} << 1
            << "collision: two or more boards answer at station 7 at 9600 baud: the sweep's answers there came "
               "garbled, never one board's whole frame; also on the line: station 1 (A) at 9600 baud"
            << ""
            << "0 of 5";
        // Station 1 stays silent because the board is at 37. The station-250 read, which every
        // board answers, draws the bytes, and inverting them is what tells swapped wires from
        // noise.
        QTest::addRow("A and B swapped at station 37: doctor%s", suffix)
            << line + QStringList{"--station", "37", "--invert"} << QStringList{"doctor", "--samples", "5"} << 1
            << "garbage: no answer to 5 reads of station 1 at 9600 baud; the station-250 read at 9600 baud drew * "
               "bytes that no CRC passes (*); inverted, they start as a board's answer would"
            << ""
            << "0 bytes";
        // Two seeds keep the rows from resting on one pattern of losses; the percentage and the
        // lost count are left open with "*". The doctor runs without --samples here and takes 50.
        for (const char *seed : {"1", "2"}) {
            QTest::addRow("half the answers lost, seed %s: doctor%s", seed, suffix)
                << line + QStringList{"--drop", "0.5", "--seed", seed} << QStringList{"doctor"} << 1
                << "noise: * % of 50 answers of station 1 at 9600 baud failed: 0 bad CRC, 0 cut, * lost"
                << ""
                << "never a valid frame";
            // Corruption happens on the bus behind the gateway, so the tool sees it as the
            // gateway's exceptions. They must count as lost answers of a noisy line.
            QTest::addRow("noisy line behind a Modbus TCP gateway, seed %s: doctor%s", seed, suffix)
                << line + QStringList{"--modbus-tcp", "0", "--corrupt", "0.3", "--seed", seed}
                << QStringList{"doctor", "--samples", "20"} << 1
                << "noise: * % of 20 answers of station 1 at 9600 baud failed: * reported lost by the gateway "
                   "(exception 0A or 0B: no answer on its line)"
                << ""
                << "exceptions";
        }

        // The adapter's echo not as --echo says: named by every command, and a write that went out is read back
        // with the echo taken as it is.
        const QStringList echoing = line + QStringList{"--echo"};
        // The two directions of the mismatch: this one for an adapter that echoes when --echo is
        // missing, the next for a plain adapter when --echo is given.
        const QString echoGiven = "going on as if --echo were given";
        const QString echoLeftOut = "going on as if --echo were left out";
        // The scan gives up with 1 instead of going on, so the board at 37 stays unlisted and
        // stderr says how far it looked.
        QTest::addRow("echoing adapter without --echo: scan%s", suffix)
            << line + QStringList{"--echo", "--station", "37"} << QStringList{"scan"} << 1 << ""
            << "the adapter echoes each request: use --echo; nothing was looked at past the station-250 read"
            << "collide";
        // Unlike the scan, a change goes on with the echo taken into account: exit status 0 and a
        // confirmed result, with the mismatch named on stderr.
        QTest::addRow("echoing adapter without --echo: address set 4%s", suffix)
            << echoing << QStringList{"address", "set", "4"} << 0
            << R"({"address":4,"answer":"board","confirmed":true,"previous":1,"reported":4})" << echoGiven << "taken";
        QTest::addRow("echoing adapter without --echo: set%s", suffix)
            << echoing << QStringList{"set", "temp-high", "50"} << 0 << R"("read-back":50,"took":true,"written":50})"
            << "the adapter echoes each request: use --echo"
            << "collide";
        QTest::addRow("echoing adapter without --echo: defaults%s", suffix)
            << echoing << QStringList{"defaults"} << 0 << R"("took":true})" << echoGiven << "failed";
        QTest::addRow("echoing adapter without --echo: provision%s", suffix)
            << echoing << provision << 0 << "" << echoGiven << "collide";
        // The board at the station is asked first, whether several answer there: its answer shows the echo
        // missing before anything is changed.
        QTest::addRow("plain adapter with --echo: address set 7%s", suffix)
            << line << QStringList{"--echo", "address", "set", "7"} << 0
            << R"({"address":7,"answer":"board","confirmed":true,"previous":1,"reported":7})"
            << "going on as if --echo were left out"
            << "does not answer";
        // The tool waits for an echo that never comes and cannot make sense of the write's answer.
        // The read-back of 50 settles it, so "took" is true and the exit status 0.
        QTest::addRow("plain adapter with --echo: set%s", suffix)
            << line << QStringList{"--echo", "set", "temp-high", "50"} << 0
            << R"("read-back":50,"took":true,"written":50})"
            << "the answer to the write of temp-high was not understood (the adapter's echo is not as --echo says), "
               "but the board reads back the value written"
            << "timeout";
        // --echo is an option of the tool and goes before the command word, so it is put in front
        // of the shared list.
        QTest::addRow("plain adapter with --echo: provision%s", suffix)
            << line << QStringList{"--echo"} + provision << 0 << "" << echoLeftOut << "collide";

        // A new rate whose answers are all lost: where the board answers is said.
        QTest::addRow("set baud, every answer lost%s", suffix)
            << line + QStringList{"--drop", "1"} << QStringList{"set", "baud", "19200"} << 1 << ""
            << "the board answers at neither 19200 nor 9600 baud: the write was sent and may have taken"
            << "took";
    }
    // Outside the loop, since there is no board and so no line to pace. The row relies on nothing
    // listening on port 1 of the local machine.
    QTest::newRow("gateway refusing the connection: doctor")
        << QStringList{} << QStringList{"--port", "tcp://127.0.0.1:1", "doctor"} << 1
        << "gateway-unreachable: cannot open tcp://127.0.0.1:1: connection refused"
        << ""
        << "adapter";
}

// Prepares the files, starts the board, runs the tool once, then checks exit status, output,
// stderr and, for provision, the record.
void TestCtlRealDevices::commands()
{
    // QFETCH copies the row's values into locals, so the replacements below leave the table as it
    // is.
    QFETCH(QStringList, board);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, shun);

    QTemporaryDir dir;
    // --bus is followed by the bus file's text here; the board gets the file.
    if (const auto bus = board.indexOf("--bus"); bus >= 0) {
        const QString path = dir.filePath("bus");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file closes at the end of this block, which flushes the text before the board is
        // started with the path.
        file.write(board[bus + 1].toUtf8());
        board[bus + 1] = path;
    }
    const QString record = dir.filePath("record.csv");
    // The anchors limit the replacement to an argument that is exactly RECORD.
    command.replaceInStrings(QRegularExpression("^RECORD$"), record);

    // A command of its own port needs no board.
    CtlBench bench;
    QStringList port;
    if (!command.contains("--port")) {
        QVERIFY(bench.start(board));
        port = QStringList{"--port", bench.board().linePath()};
    }
    // The port and the format go first because the row's command may itself start with options
    // such as --station or --echo.
    const CtlRun run = runCtl(port + QStringList{"--format", "json"} + command, {}, kRunBoundMs);
    // Checked before the exit status, which says nothing about a run that did not end.
    QVERIFY2(run.finished, run.err.constData());
    const QString shown = command.contains("doctor") ? findingsOf(run) : run.outText();
    QVERIFY2(run.exitCode == exitCode, qPrintable(shown + run.errText()));
    // "*" stands for any text between two pieces.
    QVERIFY2(QRegularExpression(QRegularExpression::escape(out).replace("\\*", ".*")).match(shown).hasMatch(),
             qPrintable(shown + run.errText()));
    // A plain substring: "*" has no special meaning in this column.
    QVERIFY2(run.errText().contains(err), qPrintable(run.errText()));
    QVERIFY2(!shown.contains(shun) && !run.errText().contains(shun), qPrintable(shown + run.errText()));
    if (err.isEmpty())
        QVERIFY2(!run.errText().contains("collide") && !run.errText().contains("taken"), qPrintable(run.errText()));
    // The first line of the record is skipped and the second must hold the board's result. The
    // size check guards rows[1], and the contents prove a real row, since a file ending in a line
    // break yields an empty last piece.
    if (command.contains("provision")) {
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = file.readAll().split('\n');
        QVERIFY2(rows.size() >= 2 && rows[1].contains(",1,5,9600,9600,") && rows[1].contains(",PASS,"),
                 rows.value(1).constData());
    }
}

// A core application without a GUI is enough. The .moc include below is needed because the class
// with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestCtlRealDevices)
#include "tst_ctl_real_devices.moc"
