"""ht4730ctl scan, doctor, provision and monitor on a terminal: the live line (progress bar, waiting status, the
counts) is drawn on a terminal and cleared before the results, and never written into a pipe or a file."""

import fcntl
import json
import os
import pty
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unicodedata
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim"))

from simboard import WAIT, Board  # noqa: E402

SIM = sys.argv.pop(1) if len(sys.argv) > 1 else "ht4730-sim"
CTL = os.path.join(os.path.dirname(os.path.abspath(SIM)), "ht4730ctl")


def set_columns(terminal, columns):
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))


def run_on_terminal(args, until=None, timeout=60, stdout_too=False, on=(), columns=200, cwd=None, env=None):
    """Runs ht4730ctl with stderr on a new terminal `columns` wide (None: left unsized) and stdout in a pipe (or on
    the terminal too); returns (exit code, stdout, what the terminal showed). With `until`, stops it with SIGINT
    once the terminal has shown that text; each (text, action) of `on` runs its action (given the terminal) once
    the terminal has shown its text, in order, before. The default width holds every live line whole."""
    on = list(on)
    master, slave = pty.openpty()
    if columns is not None:
        set_columns(slave, columns)
    proc = subprocess.Popen([CTL] + args, stdout=slave if stdout_too else subprocess.PIPE, stderr=slave,
                            stdin=subprocess.DEVNULL, cwd=cwd, env=env)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
            while on and on[0][0] in shown:
                on.pop(0)[1](master)
            if until is not None and not on and until in shown and proc.poll() is None:
                proc.send_signal(2)
                until = None
            if proc.poll() is not None and not ready:
                break
        out = proc.communicate(timeout=WAIT)[0] or b""
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
    return proc.returncode, out.decode(), shown.decode(errors="replace")


def display_width(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 0 if unicodedata.combining(c) else 1
               for c in text)


def live_lines(shown):
    """Every drawing of the live line: what follows a carriage return up to the erase to the end of the line (the
    clearing draws nothing)."""
    return [piece[:-len("\x1b[K")] for piece in shown.split("\r") if piece.endswith("\x1b[K") and piece != "\x1b[K"]


class Terminal(unittest.TestCase):
    def test_a_long_live_line_is_cut_to_the_terminal(self):
        # On a terminal 40 columns wide, a line that wrapped would leave a row behind at each redraw: every
        # drawing stays within 39 columns, cut at its end.
        cases = [
            ("log, several stations", ["--pace", "--temp", "23.45", "--hum", "56.7"],
             ["--timeout", "300", "log", "--period", "0", "--count", "3", "--stations", "1,7"], None,
             "rows 1 \u00b7 last station 1: 23.45 \u00b0"),
            ("provision waiting", ["--pace", "--baud", "19200"],
             ["provision", "--first-station", "5", "--record", "record.csv"], b"waiting for board 1 at station",
             "waiting for board 1 at station 1, 9600"),
            ("doctor", ["--pace", "--turnaround", "400"], ["doctor", "--samples", "4"], None,
             "[........................] 9600 baud"),
        ]
        for name, board, args, until, start in cases:
            with self.subTest(name):
                with Board(SIM, *board) as b, tempfile.TemporaryDirectory(prefix="ht4730-term-") as work:
                    _, _, shown = run_on_terminal(["--port", b.link] + args, until=until, columns=40, cwd=work)
                lines = live_lines(shown)
                self.assertTrue(any(line.startswith(start) and line.endswith("\u2026") for line in lines),
                                repr(lines))
                for line in lines:
                    self.assertLessEqual(display_width(line), 39, repr(line))
                # The last drawing is cleared before anything else is written.
                last = shown.rindex(lines[-1] + "\x1b[K") + len(lines[-1] + "\x1b[K")
                self.assertTrue(shown[last:].startswith("\r\x1b[K"), repr(shown[last - 80:]))

    def test_the_width_comes_from_the_terminal_or_else_columns(self):
        # Every drawing of log's line with several stations (84 columns whole) within the width less one.
        env = {k: v for k, v in os.environ.items() if k != "COLUMNS"}
        cases = [
            # terminal's columns, COLUMNS, resized to this once the second row is drawn, the widest allowed after
            ("unsized terminal, COLUMNS", None, "30", None, 29),
            ("unsized terminal, no COLUMNS", None, None, None, 79),
            ("the terminal before COLUMNS", 50, "30", None, 49),
            ("resized while running", 100, None, 30, 29),
        ]
        for name, columns, variable, resized, widest in cases:
            with self.subTest(name):
                on = [(b"rows 2 ", lambda terminal: set_columns(terminal, resized))] if resized else []
                with Board(SIM, "--pace") as b:
                    _, _, shown = run_on_terminal(["--port", b.link, "--timeout", "500", "log", "--period", "0",
                                                   "--count", "6", "--stations", "1,7"], columns=columns, on=on,
                                                  env=dict(env, COLUMNS=variable) if variable else env)
                lines = live_lines(shown)
                if resized:
                    # Wider before; the last drawing, reads and a second's timeouts after the resize, narrower.
                    self.assertTrue(any(len(line) > widest for line in lines), repr(lines))
                    lines = lines[-1:]
                self.assertTrue(any(line.endswith("\u2026") for line in lines), repr(lines))
                for line in lines:
                    self.assertLessEqual(display_width(line), widest, repr(line))

    def test_scan_draws_its_progress_and_clears_it(self):
        with Board(SIM, "--baud", "2400", "--station", "37") as b:
            code, out, shown = run_on_terminal(["--port", b.link, "--format", "csv", "scan"])
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("baud,station,info,temperature,humidity,status\n2400,37,"), out)
        for rate in (9600, 19200, 4800, 38400, 2400):
            self.assertIn("%6d baud, station 250" % rate, shown)
        self.assertIn("s left", shown)
        # The last thing on the terminal is the cleared line (back to its start, erased to its end): the results
        # start on a clean one.
        self.assertTrue(shown.endswith("\r\x1b[K"), repr(shown[-80:]))

    def test_sweep_counts_the_stations_down(self):
        bus = tempfile.NamedTemporaryFile("w", suffix=".bus", delete=False)
        bus.write("3 9600 A\n4 9600 B\n")
        bus.close()
        try:
            with Board(SIM, "--bus", bus.name) as b:
                code, out, shown = run_on_terminal(["--port", b.link, "scan", "--bauds", "9600", "--stations", "1-6"])
        finally:
            os.unlink(bus.name)
        self.assertEqual(code, 0)
        for station in range(1, 7):
            self.assertIn("9600 baud, station %3d" % station, shown)
        self.assertIn("[####", shown)

    def test_no_live_line_into_a_pipe(self):
        with Board(SIM, "--baud", "4800") as b:
            run = subprocess.run([CTL, "--port", b.link, "scan"], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0)
        self.assertNotIn("\r", run.stderr + run.stdout)

    def test_doctor_draws_each_step_and_clears_it_before_the_findings(self):
        # A board that answers after 400 ms: the 1.5 s first read, then the slow quality run, each read drawn.
        with Board(SIM, "--pace", "--turnaround", "400") as b:
            code, _, shown = run_on_terminal(["--port", b.link, "doctor", "--samples", "4"], stdout_too=True)
        self.assertEqual(code, 1)
        self.assertIn("[........................] 9600 baud, station 1, probe 1 of 5,    3 s left\x1b[K", shown)
        for read in range(1, 5):
            self.assertIn("9600 baud, station 1, read %d of 4, " % read, shown)
        self.assertIn("[########################] 9600 baud, station 1, device info, ", shown)
        # On the one terminal, the findings start on the cleared line and nothing is drawn after them.
        cleared = shown.rindex("\r\x1b[K")
        self.assertTrue(shown[cleared:].startswith("\r\x1b[Kfinding  slow\r\n"), repr(shown[-200:]))
        self.assertNotIn("\x1b", shown[cleared + 4:])

    def test_doctor_draws_the_look_along_the_line(self):
        # Nothing at 9600: the probes there, the scan's own line at each rate, then the quality run where the
        # board answers.
        with Board(SIM, "--pace", "--baud", "2400") as b:
            code, out, shown = run_on_terminal(["--port", b.link, "--format", "json", "doctor", "--samples", "3"])
        self.assertEqual(code, 1)
        self.assertEqual([f["finding"] for f in json.loads(out)], ["wrong-rate"])
        self.assertIn("9600 baud, station 1, probe 5 of 5, ", shown)
        for rate in (9600, 19200, 4800, 38400, 2400):
            self.assertIn("%6d baud, station 250" % rate, shown)
        self.assertIn("2400 baud, station 1, read 3 of 3, ", shown)
        self.assertTrue(shown.endswith("\r\x1b[K"), repr(shown[-80:]))

    def test_doctor_draws_nothing_into_a_pipe(self):
        with Board(SIM, "--pace", "--baud", "2400") as b:
            run = subprocess.run([CTL, "--port", b.link, "--format", "json", "doctor", "--samples", "3"],
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual([f["finding"] for f in json.loads(run.stdout)], ["wrong-rate"])
        self.assertEqual(run.stderr, "")

    def test_doctor_stopped_says_where_and_what_it_had_found(self):
        cases = [
            # board, stop once the terminal shows this, what is printed as found, what stderr says last
            (["--pace", "--turnaround", "400"], "9600 baud, station 1, read 2 of 50", [],
             r"doctor stopped during the quality run of station 1 at 9600 baud, after \d+ of 50 reads: nothing "
             r"found before the stop"),
            (["--pace", "--baud", "2400"], "2400 baud, station 1, read 2 of 50", ["wrong-rate"],
             r"doctor stopped during the quality run of station 1 at 2400 baud, after \d+ of 50 reads; found "
             r"before the stop: wrong-rate"),
            (["--pace", "--drop", "1"], "9600 baud, station 1, probe 2 of 5", [],
             r"doctor stopped during the reads of station 1 at 9600 baud: nothing found before the stop"),
            (["--pace", "--drop", "1"], " 19200 baud, station 250", [],
             r"doctor stopped during the look along the line at every rate: nothing found before the stop"),
        ]
        for board, until, found, said in cases:
            with self.subTest(board=board, until=until):
                with Board(SIM, *board) as b:
                    code, out, shown = run_on_terminal(["--port", b.link, "--format", "json", "doctor"],
                                                       until=until.encode())
                self.assertEqual(code, 130, shown)
                self.assertEqual([f["finding"] for f in json.loads(out)] if out else [], found)
                # The live line is cleared, then the stop is said on a line of its own, and nothing follows.
                self.assertRegex(shown, r"\r\x1b\[Kht4730ctl: " + said + r"\r\n$")

    def test_provision_shows_what_it_waits_for(self):
        work = tempfile.mkdtemp(prefix="ht4730-term-")
        record = os.path.join(work, "record.csv")
        # A board at 19200 is not at the factory settings: the station waits, saying for what, until Ctrl-C.
        with Board(SIM, "--baud", "19200") as b:
            code, out, shown = run_on_terminal(["--port", b.link, "provision", "--first-station", "5", "--record",
                                                record], until=b"waiting for board 1 at station 1, 9600 baud")
        self.assertEqual(code, 0)
        self.assertEqual(out, "")
        self.assertIn("provisioned 0", shown)
        with open(record) as f:
            self.assertEqual(f.read(), "")
        os.unlink(record)
        os.rmdir(work)

    def test_provision_says_when_the_line_is_not_there(self):
        work = tempfile.mkdtemp(prefix="ht4730-term-")
        record = os.path.join(work, "record.csv")
        fifo = os.path.join(work, "control")

        def control(command):
            with open(fifo, "w") as f:
                f.write(command + "\n")

        # The adapter is pulled between two boards: the wait for the next one says that the line is not there.
        with Board(SIM, "--boards", "2", "--control", fifo) as b:
            waiting = ("waiting for board 2 at station 1, 9600 baud \u00b7 %s is not there" % b.link).encode()
            code, out, shown = run_on_terminal(
                ["--port", b.link, "provision", "--first-station", "5", "--record", record],
                on=[(b"taken off the line", lambda _: control("unplug"))], until=waiting)
        self.assertEqual(code, 0)
        self.assertIn("board 1  HT4730K-001  station 1 -> 5", out)
        self.assertIn("\r" + waiting.decode() + "\x1b[K", shown)
        with open(record) as f:
            self.assertEqual(len(f.read().splitlines()), 2)
        os.unlink(record)
        os.unlink(record + ".journal")
        os.rmdir(work)

    def test_log_shows_the_last_values(self):
        # Answer 2 is never sent: its row is a timeout, and the live line says so until the next read answers.
        cases = [
            ("one board", [], [], ["rows 1 \u00b7 last 23.45 \u00b0C 56.70 %RH \u00b7 0 lost",
                                   "rows 2 \u00b7 last 23.45 \u00b0C 56.70 %RH \u00b7 1 lost, the latest timeout",
                                   "rows 3 \u00b7 last 23.45 \u00b0C 56.70 %RH \u00b7 1 lost"]),
            ("one board, paced", ["--pace"], [], ["rows 2 \u00b7 last 23.45 \u00b0C 56.70 %RH \u00b7 1 lost, "
                                                  "the latest timeout",
                                                  "rows 3 \u00b7 last 23.45 \u00b0C 56.70 %RH \u00b7 1 lost"]),
            # Answer 3 refused, or come with a bad CRC: not lost, and named as what it was.
            ("one board, the third read refused", ["--spoil-answers", "3:exception=4"], [],
             ["rows 3 \u00b7 last 23.45 \u00b0C 56.70 %RH \u00b7 1 lost, 1 refused, the latest exception"]),
            ("one board, the third answer with a bad CRC", ["--spoil-answers", "3:crc"], [],
             ["rows 3 \u00b7 last 23.45 \u00b0C 56.70 %RH \u00b7 1 lost, 1 spoilt, the latest crc"]),
            ("several stations", [], ["--stations", "1,7"],
             ["rows 1 \u00b7 last station 1: 23.45 \u00b0C 56.70 %RH \u00b7 0 lost",
              "rows 2 \u00b7 last station 1: 23.45 \u00b0C 56.70 %RH \u00b7 1 lost, the latest station 7 timeout"]),
        ]
        for name, board, stations, lines in cases:
            for into_file in (True, False):
                with self.subTest(name, into_file=into_file):
                    work = tempfile.mkdtemp(prefix="ht4730-term-")
                    log = os.path.join(work, "log.csv")
                    with Board(SIM, "--temp", "23.45", "--hum", "56.7", "--drop-answers", "2", *board) as b:
                        output = ["--output", log] if into_file else []
                        code, out, shown = run_on_terminal(["--port", b.link, "--timeout", "300", "log", "--period",
                                                            "0", "--count", "3"] + stations + output)
                    if into_file:
                        with open(log) as f:
                            rows = f.read()
                        os.unlink(log)
                        self.assertEqual(out, "")
                    else:
                        rows = out
                    os.rmdir(work)
                    self.assertEqual(code, 1 if stations else 0, shown)
                    for line in lines:
                        self.assertIn("\r" + line + "\x1b[K", shown)
                    # The rows hold none of it; the terminal ends on the cleared line and the summary.
                    self.assertTrue(rows.startswith("time,elapsed,"), rows)
                    self.assertNotIn("\r", rows)
                    self.assertNotIn("lost", rows)
                    self.assertIn("\r\x1b[Kht4730ctl: reads ", shown)

    def test_monitor_scrolls_its_exchanges_under_a_status_line(self):
        work = tempfile.mkdtemp(prefix="ht4730-term-")
        watch = os.path.join(work, "watch")
        master, slave = pty.openpty()
        with Board(SIM, "--pace", "--monitor-link", watch) as b:
            proc = subprocess.Popen([CTL, "--port", watch, "monitor"], stdout=slave, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL)
            os.close(slave)
            try:
                self.assertIn(b"listening on", proc.stderr.readline())
                for _ in range(2):
                    read = subprocess.run([CTL, "--port", b.link, "read"], capture_output=True, timeout=60)
                    self.assertEqual(read.returncode, 0, read.stderr)
                shown = b""
                deadline = time.monotonic() + WAIT
                while b"2 exchanges, 0 with errors" not in shown and time.monotonic() < deadline:
                    ready, _, _ = select.select([master], [], [], 0.05)
                    if ready:
                        shown += os.read(master, 4096)
                proc.send_signal(2)
                summary = proc.communicate(timeout=WAIT)[1].decode()
                self.assertEqual(proc.returncode, 0)
                while select.select([master], [], [], 0.2)[0]:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    shown += chunk
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                os.close(master)
        os.rmdir(work)
        text = shown.decode(errors="replace")
        # Each exchange takes the status line's place and the status line comes back below it; at the end the
        # status line is cleared and the summary follows on stderr.
        self.assertIn("0 exchanges, 0 with errors", text)
        self.assertIn("\r\x1b[K", text)
        self.assertEqual(text.count("  1  read 0..9 -> temperature "), 2, repr(text))
        self.assertIn("2 exchanges, 0 with errors", text)
        self.assertTrue(text.endswith("\r\x1b[K"), repr(text[-80:]))
        self.assertIn("station 1: exchanges 2, errors 0", summary)


if __name__ == "__main__":
    unittest.main(verbosity=2)
