"""The virtual board's line: pacing, turnaround, unplug and replug, a real device, signals, bad options."""

import os
import signal
import subprocess
import sys
import time
import unittest

import serial

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

from simboard import WAIT, Board, read_request, registers_reply

SIM = sys.argv.pop(1) if len(sys.argv) > 1 else "ht4730-sim"

HELD = ["--temp", "23.45", "--hum", "56.7"]
REQUEST = read_request(1, 0, 10)
REPLY = registers_reply(1, [2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600])


def timed_answer(port, request, length):
    """Writes request; returns the arrival time of every answer byte, relative to the write."""
    sent = time.monotonic()
    port.write(request)
    times, data = [], b""
    while len(data) < length:
        chunk = port.read(1)
        if not chunk:
            break
        times.append(time.monotonic() - sent)
        data += chunk
    return data, times


class Timing(unittest.TestCase):
    def test_paced_reply_takes_its_time_on_the_wire(self):
        with Board(SIM, *HELD, "--pace", "--baud", "9600") as b:
            port = b.open()
            data, times = timed_answer(port, REQUEST, len(REPLY))
        self.assertEqual(data, REPLY)
        byte = 10 / 9600
        # The request's own 8 bytes, 3.5 characters of silence, then 25 bytes of 10 bits: 26 ms for the reply.
        self.assertGreaterEqual(times[-1], (8 + 3.5 + 25) * byte * 0.9)
        # From its first byte to its last 24 byte-times (25 ms); the bound leaves room for a late wake-up here.
        self.assertGreaterEqual(times[-1] - times[0], 0.015)

    def test_pace_follows_the_baud_rate(self):
        with Board(SIM, *HELD, "--pace", "--baud", "2400") as b:
            port = b.open(baud=2400)
            data, times = timed_answer(port, REQUEST, len(REPLY))
        # The baud register tells the rate the board runs at.
        self.assertEqual(data, registers_reply(1, [2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 2400]))
        byte = 10 / 2400
        self.assertGreaterEqual(times[-1], (8 + 3.5 + 25) * byte * 0.9)
        self.assertGreaterEqual(times[-1] - times[0], 24 * byte * 0.7)

    def test_turnaround_before_each_answer(self):
        with Board(SIM, *HELD, "--turnaround", "150") as b:
            port = b.open()
            for _ in range(2):
                data, times = timed_answer(port, REQUEST, len(REPLY))
                self.assertEqual(data, REPLY)
                self.assertGreaterEqual(times[0], 0.150)
            rx = b.next_log({"rx"})
            tx = b.next_log({"tx"})
        self.assertGreaterEqual(tx.time - rx.time, 0.150)


class Plugging(unittest.TestCase):
    def test_unplug_and_replug_keep_the_link_name(self):
        with Board(SIM, *HELD, "--unplug-after", "2", "--replug-after", "1") as b:
            self.assertEqual(os.path.realpath(b.link), b.path)
            port = b.open()
            self.assertEqual(b.ask(REQUEST, len(REPLY)), REPLY)

            b.next_log({"unplug"})
            self.assertFalse(os.path.lexists(b.link))
            # The open port has lost its far end.
            with self.assertRaises(serial.SerialException):
                port.write(REQUEST)
                port.read(1)
            port.close()
            with self.assertRaises(serial.SerialException):
                serial.Serial(b.link, 9600, timeout=1)

            plugged = b.next_log({"plug"})
            self.assertTrue(os.path.lexists(b.link))
            self.assertEqual(os.path.realpath(b.link), plugged.path)
            b.open()
            self.assertEqual(b.ask(REQUEST, len(REPLY)), REPLY)

    def test_unplug_for_good(self):
        with Board(SIM, *HELD, "--unplug-after", "0.5") as b:
            b.next_log({"unplug"})
            self.assertFalse(os.path.lexists(b.link))
            self.assertIsNone(b.proc.poll())


class Device(unittest.TestCase):
    def test_serves_a_given_serial_device(self):
        # A pseudo-terminal of our own stands for the second USB adapter: the board opens its device end,
        # the test is the master on the other.
        master, slave = os.openpty()
        device = os.ttyname(slave)
        try:
            with Board(SIM, *HELD, "--device", device, link=False) as b:
                self.assertEqual(b.path, device)
                os.write(master, REQUEST)
                got, deadline = b"", time.monotonic() + WAIT
                while len(got) < len(REPLY) and time.monotonic() < deadline:
                    got += os.read(master, 64)
                self.assertEqual(got, REPLY)
        finally:
            os.close(master)
            os.close(slave)


class Process(unittest.TestCase):
    def test_signals_end_it_cleanly_and_remove_the_link(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig), Board(SIM) as b:
                b.open()
                self.assertTrue(os.path.islink(b.link))
                self.assertEqual(b.stop(sig), 0)
                self.assertFalse(os.path.lexists(b.link))

    def test_signal_ends_a_long_turnaround(self):
        # A minute's turnaround is under way; the stop must not wait for it (Board.stop waits WAIT at most).
        with Board(SIM, "--turnaround", "60000") as b:
            b.open().write(REQUEST)
            b.next_log({"rx"})
            self.assertEqual(b.stop(signal.SIGTERM), 0)
            self.assertFalse(os.path.lexists(b.link))

    def test_foreign_file_at_the_link_is_left_alone(self):
        with Board(SIM) as b:
            b.stop()
            with open(b.link, "w") as f:
                f.write("keep")
            run = subprocess.run([SIM, "--link", b.link], capture_output=True, text=True, timeout=WAIT)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn(b.link, run.stderr)
            with open(b.link) as f:
                self.assertEqual(f.read(), "keep")
            os.unlink(b.link)

    def test_bad_options_exit_2_with_a_message(self):
        cases = [
            (["--station", "0"], "--station"),
            (["--station", "251"], "--station"),
            (["--station", "x"], "--station"),
            (["--baud", "1234"], "--baud"),
            (["--drop", "1.5"], "--drop"),
            (["--late", "-0.1"], "--late"),
            (["--turnaround", "abc"], "--turnaround"),
            (["--info", "TWELVE-CHARS"], "--info"),
            (["--temp", "250"], "--temp"),
            (["--replug-after", "1"], "--unplug-after"),
            (["--link"], "--link"),
            (["--pace=1"], "--pace"),
            (["--bogus"], "--bogus"),
            (["--boards", "0"], "--boards"),
            (["--boards", "2"], "--boards"),
            (["--swap-after", "1"], "--swap-after"),
            (["--boards", "2", "--swap-after", "1", "--unplug-after", "1"], "--swap-after"),
            (["--refuse-writes", "2"], "--refuse-writes"),
            (["--refuse-writes", "1,x"], "--refuse-writes"),
            (["--mismatch-noise=1"], "--mismatch-noise"),
        ]
        for args, named in cases:
            with self.subTest(args=args):
                run = subprocess.run([SIM] + args, capture_output=True, text=True, timeout=WAIT)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, "")
                self.assertIn(named, run.stderr.splitlines()[0])

    def test_help(self):
        run = subprocess.run([SIM, "--help"], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(run.returncode, 0)
        for option in ("--link", "--device", "--pace", "--drop", "--unplug-after", "--log", "--mismatch-noise",
                       "--boards", "--swap-after", "--control", "--bus", "--refuse-writes"):
            self.assertIn(option, run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
