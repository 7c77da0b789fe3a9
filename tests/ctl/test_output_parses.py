"""Every command's JSON and CSV output read back by Python's own json and csv modules, against the virtual board
on its line and on the paced line: a number the user typed in any spelling ("+5", ".5", "1.e1") is a JSON number,
a value that failed is null, and the text form never shows the JSON word null."""

import csv
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim"))

from simboard import WAIT, Board  # noqa: E402

SIM = sys.argv.pop(1) if len(sys.argv) > 1 else "ht4730-sim"
CTL = os.path.join(os.path.dirname(os.path.abspath(SIM)), "ht4730ctl")
RUN_BOUND = 120


def run(args, env=None):
    full = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    full.update(env or {})
    proc = subprocess.run([CTL] + args, capture_output=True, timeout=RUN_BOUND, env=full)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def json_values(test, out, what):
    """Every line of the output is one JSON value; gives them."""
    lines = [line for line in out.split("\n") if line]
    test.assertTrue(lines, what + ": no output")
    values = []
    for line in lines:
        try:
            values.append(json.loads(line))
        except ValueError as error:
            test.fail("%s: not JSON: %r (%s)" % (what, line, error))
    return values


def csv_rows(test, out, what):
    """The output is one CSV table: a header of distinct names, every row as long; gives the rows as dicts."""
    table = list(csv.reader(io.StringIO(out, newline="")))
    test.assertTrue(table, what + ": no output")
    header = table[0]
    test.assertEqual(len(header), len(set(header)), what + ": a name twice in " + repr(header))
    for row in table[1:]:
        test.assertEqual(len(row), len(header), what + ": " + repr(row))
    return [dict(zip(header, row)) for row in table[1:]]


# Commands with their exit status on a board at station 1, 9600 baud; {dir} is a folder of the test's own.
COMMANDS = [
    (["read"], 0),
    (["get", "temperature"], 0),
    (["get", "humidity"], 0),
    (["get", "alarm"], 0),
    (["get", "temp-cal"], 0),
    (["get", "hum-cal"], 0),
    (["get", "temp-high"], 0),
    (["get", "temp-low"], 0),
    (["get", "hum-high"], 0),
    (["get", "hum-low"], 0),
    (["get", "baud"], 0),
    (["set", "temp-high", "50"], 0),
    (["set", "temp-high", "+5"], 0),
    (["set", "temp-high", ".5"], 0),
    (["set", "temp-high", "5."], 0),
    (["set", "temp-high", "05"], 0),
    (["set", "temp-high", "1.e1"], 0),
    (["set", "temp-cal", "-.5"], 0),
    (["set", "temp-high", "-.5"], 1),  # kept as -0.49
    (["defaults"], 0),
    (["address"], 0),
    (["address", "set", "1"], 0),
    (["info"], 0),
    (["log", "--period", "0", "--count", "3"], 0),
    (["scan", "--bauds", "9600", "--stations", "1-3"], 0),
    (["provision", "--first-station", "5", "--count", "1", "--record", "{dir}/record.csv"], 0),
    (["calibrate", "temp", "--reference", "23", "--samples", "2"], 0),
    (["calibrate", "hum", "--reference", "55.5", "--samples", "2"], 0),
    (["doctor", "--samples", "5"], 0),
]


class Outputs(unittest.TestCase):
    def each_command(self, pace):
        options = ["--pace"] if pace else []
        for command, code in COMMANDS:
            for form in ("json", "csv", "text"):
                with self.subTest(command=command, form=form, pace=pace), tempfile.TemporaryDirectory() as work:
                    with Board(SIM, "--temp", "23.45", "--hum", "56.7", *options) as b:
                        args = [a.replace("{dir}", work) for a in command]
                        got, out, err = run(["--port", b.link, "--timeout", "3000", "--format", form] + args)
                    what = " ".join(["--format", form] + command)
                    self.assertEqual(got, code, what + ": " + err)
                    if form == "json":
                        values = json_values(self, out, what)
                        if command[0] == "set":
                            self.assertEqual(values[0]["asked"], float(command[2]), what)
                            self.assertIsInstance(values[0]["took"], bool, what)
                    elif form == "csv":
                        csv_rows(self, out, what)
                    else:
                        self.assertNotIn("null", out, what)

    def test_every_command(self):
        self.each_command(False)

    def test_every_command_on_the_paced_line(self):
        self.each_command(True)

    def test_failed_values_are_null(self):
        # The third write of the defaults (temp-high) and its read back go unanswered.
        for form in ("json", "csv", "text"):
            with self.subTest(form=form), Board(SIM, "--drop-answers", "5,6") as b:
                got, out, err = run(["--port", b.link, "--timeout", "400", "--format", form, "defaults"])
            self.assertEqual(got, 1, err)
            if form == "json":
                record = json_values(self, out, "defaults")[0]
                self.assertIsNone(record["temp-high"])
                self.assertEqual(record["hum-high"], 90)
                self.assertIs(record["took"], False)
            elif form == "csv":
                self.assertEqual(csv_rows(self, out, "defaults")[0]["temp-high"], "")
            else:
                self.assertIn("temp-high      - °C", out)
                self.assertNotIn("null", out)

    def test_plot_of_a_log(self):
        with tempfile.TemporaryDirectory() as work, Board(SIM) as b:
            log = os.path.join(work, "board.csv")
            got, _, err = run(["--port", b.link, "log", "--period", "0", "--count", "5", "--output", log])
            self.assertEqual(got, 0, err)
            for form in ("json", "csv"):
                with self.subTest(form=form):
                    picture = os.path.join(work, "board-%s.png" % form)
                    got, out, err = run(["--format", form, "plot", log, "--output", picture])
                    self.assertEqual(got, 0, err)
                    if form == "json":
                        self.assertEqual(json_values(self, out, "plot")[0]["output"], picture)
                    else:
                        self.assertEqual(csv_rows(self, out, "plot")[0]["output"], picture)

    def test_record_and_journal(self):
        # The record and its journal are CSV too: a device information with a comma and a quote, a FAIL row whose
        # reason is the board's exception, and a PASS row, each read back cell for cell.
        info = 'HT,4"7 x'
        for pace in (False, True):
            options = ["--pace"] if pace else []
            with self.subTest(pace=pace), tempfile.TemporaryDirectory() as work:
                record = os.path.join(work, "record.csv")
                for refuse, code in ((["--refuse-writes", "1"], 1), ([], 0)):
                    with Board(SIM, "--info", info, "--temp", "23.45", *refuse, *options) as b:
                        got, _, err = run(["--port", b.link, "--timeout", "3000", "provision", "--first-station", "5",
                                           "--count", "1", "--record", record])
                    self.assertEqual(got, code, err)
                with open(record, newline="") as f:
                    rows = csv_rows(self, f.read(), "record")
                self.assertEqual([(r["info"], r["new-station"], r["result"]) for r in rows],
                                 [(info, "1", "FAIL"), (info, "5", "PASS")])
                self.assertIn("exception", rows[0]["reason"])
                self.assertEqual(rows[1]["temperature"], "23.45")
                with open(record + ".journal", newline="") as f:
                    journal = csv_rows(self, f.read(), "journal")
                self.assertEqual([(r["info"], r["new-station"]) for r in journal], [(info, "5"), (info, "5")])

    def test_scan_and_log_of_a_bus_with_a_collision(self):
        # Two boards at station 3 collide; station 4 is empty. What is not known is null in JSON, empty in CSV.
        with tempfile.TemporaryDirectory() as work:
            bus = os.path.join(work, "bus")
            with open(bus, "w") as f:
                f.write("3 9600\n3 9600\n5 9600 BOARD-5\n")
            for pace in (False, True):
                options = ["--pace"] if pace else []
                for form in ("json", "csv", "text"):
                    with self.subTest(pace=pace, form=form), Board(SIM, "--bus", bus, *options) as b:
                        common = ["--port", b.link, "--timeout", "1000", "--format", form]
                        got, scan, err = run(common + ["scan", "--bauds", "9600", "--stations", "1-6"])
                        self.assertEqual(got, 0, err)
                        got, log, err = run(common + ["log", "--stations", "3-5", "--period", "0", "--count", "1"])
                        self.assertEqual(got, 1, err)
                    if form == "json":
                        found = json_values(self, scan, "scan")
                        self.assertEqual([(v["station"], v["status"]) for v in found], [(3, "collision"), (5, "ok")])
                        for name in ("info", "temperature", "humidity"):
                            self.assertIsNone(found[0][name], name)
                        self.assertEqual(found[1]["info"], "BOARD-5")
                        reads = json_values(self, log, "log")
                        self.assertEqual([v["station"] for v in reads], [3, 4, 5])
                        self.assertEqual([v["temperature"] is None for v in reads], [True, True, False])
                    elif form == "csv":
                        found = csv_rows(self, scan, "scan")
                        self.assertEqual([(r["station"], r["status"], r["info"]) for r in found],
                                         [("3", "collision", ""), ("5", "ok", "BOARD-5")])
                        self.assertEqual([r["temperature"] == "" for r in csv_rows(self, log, "log")],
                                         [True, True, False])
                    else:
                        self.assertNotIn("null", scan + log)

    def test_doctor_findings(self):
        # Each finding, not only a healthy line, as JSON and CSV: no adapter, a file that is no serial device,
        # a board at another rate.
        with tempfile.TemporaryDirectory() as work:
            plain = os.path.join(work, "plain")
            open(plain, "w").close()
            cases = [("port-missing", ["--port", "COM7"], []), ("port-not-serial", ["--port", plain], []),
                     ("wrong-rate", None, ["--baud", "19200"]), ("wrong-rate", None, ["--baud", "19200", "--pace"])]
            for finding, port, board in cases:
                for form in ("json", "csv", "text"):
                    with self.subTest(finding=finding, board=board, form=form):
                        args = ["--format", form, "doctor", "--samples", "3"]
                        if port:
                            got, out, err = run(port + args)
                        else:
                            with Board(SIM, *board) as b:
                                got, out, err = run(["--port", b.link] + args)
                        self.assertEqual(got, 1, err)
                        if form == "json":
                            said = json_values(self, out, "doctor")[0]
                            said = said[0] if isinstance(said, list) else said
                            self.assertEqual(said["finding"], finding)
                        elif form == "csv":
                            self.assertEqual(csv_rows(self, out, "doctor")[0]["finding"], finding)
                        else:
                            self.assertIn(finding, out)
                            self.assertNotIn("null", out)

    def test_monitor(self):
        # The monitor writes text or JSON (one object an exchange); it refuses CSV.
        for pace, form in ((False, "json"), (True, "json"), (False, "text")):
            with self.subTest(pace=pace, form=form), tempfile.TemporaryDirectory() as work:
                tap = os.path.join(work, "tap")
                options = ["--pace"] if pace else []
                with Board(SIM, "--monitor-link", tap, *options) as b:
                    monitor = subprocess.Popen([CTL, "--port", tap, "--format", form, "monitor", "--count", "2"],
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    try:
                        said = b""
                        while b"listening on" not in said:
                            line = monitor.stderr.readline()
                            self.assertTrue(line, "the monitor ended: " + said.decode())
                            said += line
                        for _ in range(2):
                            got, _, err = run(["--port", b.link, "--timeout", "3000", "read"])
                            self.assertEqual(got, 0, err)
                        out = monitor.communicate(timeout=WAIT * 3)[0].decode()
                    finally:
                        if monitor.poll() is None:
                            monitor.kill()
                            monitor.wait()
                if form == "text":
                    self.assertEqual(out.count(" read 0..9 -> temperature 23."), 2, out)
                    self.assertNotIn("null", out)
                    continue
                exchanges = json_values(self, out, "monitor")
                self.assertEqual(len(exchanges), 2)
                for exchange in exchanges:
                    self.assertEqual(exchange["station"], 1)
                    self.assertEqual(exchange["request-bytes"], "01 03 00 00 00 0A C5 CD")
                    # A JSON number: a whole millisecond count is written without a fraction.
                    turnaround = exchange["turnaround-ms"]
                    self.assertTrue(isinstance(turnaround, (int, float)) and not isinstance(turnaround, bool))
                    self.assertGreaterEqual(turnaround, 0)


if __name__ == "__main__":
    unittest.main()
