"""What the adapter and the wire add to the board's answers: local echo, noise on the idle line, A and B
swapped, and a copy of the line for a listener."""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import serial

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

from simboard import WAIT, Board, crc_ok, read_request, registers_reply, with_crc

SIM = sys.argv.pop(1) if len(sys.argv) > 1 else "ht4730-sim"

HELD = ["--temp", "23.45", "--hum", "56.7"]
REQUEST = read_request(1, 0, 10)
REPLY = registers_reply(1, [2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600])
BAD_CRC = REQUEST[:-1] + bytes([REQUEST[-1] ^ 0xFF])


def read_exactly(port, length):
    data = b""
    deadline = time.monotonic() + WAIT
    while len(data) < length and time.monotonic() < deadline:
        data += port.read(length - len(data))
    return data


class Echo(unittest.TestCase):
    def test_every_request_comes_back_before_its_answer(self):
        with Board(SIM, *HELD, "--echo") as b:
            port = b.open()
            for _ in range(3):
                port.write(REQUEST)
                self.assertEqual(read_exactly(port, len(REQUEST) + len(REPLY)), REQUEST + REPLY)
            self.assertEqual(b.next_log({"echo"}).bytes, REQUEST)

    def test_a_request_no_board_takes_still_comes_back(self):
        with Board(SIM, *HELD, "--echo") as b:
            port = b.open()
            port.write(BAD_CRC)
            self.assertEqual(read_exactly(port, len(BAD_CRC)), BAD_CRC)
            self.assertEqual(b.next_log({"rx"}).note, "bad-crc")
            port.write(REQUEST)  # and nothing came after the echo of the bad one
            self.assertEqual(read_exactly(port, len(REQUEST) + len(REPLY)), REQUEST + REPLY)

    def test_paced_echo_and_answer(self):
        with Board(SIM, *HELD, "--echo", "--pace") as b:
            port = b.open()
            port.write(REQUEST)
            self.assertEqual(read_exactly(port, len(REQUEST) + len(REPLY)), REQUEST + REPLY)


class Invert(unittest.TestCase):
    def test_every_answer_byte_inverted_and_no_check_passes(self):
        write = with_crc([1, 6, 0x0A, 0x0A, 0x0D, 0xDE])
        exception = with_crc([1, 0x84, 1])
        with Board(SIM, *HELD, "--invert") as b:
            port = b.open()
            for request, answer in ((REQUEST, REPLY), (write, write), (with_crc([1, 4, 0, 0, 0, 1]), exception)):
                with self.subTest(request=request.hex(" ")):
                    port.write(request)
                    got = read_exactly(port, len(answer))
                    self.assertEqual(got, bytes(0xFF ^ x for x in answer))
                    self.assertFalse(crc_ok(got))
                    tx = b.next_log({"tx"})
                    self.assertEqual(tx.bytes, got)
                    self.assertIn("invert", tx.note.split(","))


class Exception(unittest.TestCase):
    def test_every_request_refused_with_the_code_and_nothing_changed(self):
        write = with_crc([1, 6, 0x0A, 0x04, 0x0D, 0xDE])
        with Board(SIM, *HELD, "--exception", "4") as b:
            port = b.open()
            for request in (REQUEST, write, with_crc([1, 0x26, 0, 0, 0, 5])):
                with self.subTest(request=request.hex(" ")):
                    port.write(request)
                    self.assertEqual(read_exactly(port, 5), with_crc([1, request[1] | 0x80, 4]))
            # The address read goes to every board, not to this one's station: it still finds the board.
            port.write(read_request(250, 0, 1))
            self.assertEqual(read_exactly(port, 7), registers_reply(1, [1]))


class NoiseBetween(unittest.TestCase):
    def test_a_quarter_of_the_answers_followed_by_noise_after_a_silence(self):
        exchanges = 100
        with Board(SIM, *HELD, "--noise-between", "0.25", "--seed", "3") as b:
            port = b.open()
            wire, noises, last_tx = [], [], None
            for _ in range(exchanges + 1):  # the last request only shows the noise of the one before is out
                port.write(REQUEST)
                while True:
                    line = b.next_log({"rx", "tx", "noise"})
                    if line.what == "rx":
                        continue
                    wire.append(line.bytes)
                    if line.what == "noise":
                        noises.append(line)
                        # Never part of a frame: it comes once the answer has been followed by 3.5 characters
                        self.assertGreaterEqual(line.time - last_tx.time, 3.5 * 10 / 9600)
                        continue
                    last_tx = line
                    break
            got = read_exactly(port, sum(len(w) for w in wire))
        self.assertEqual(got, b"".join(wire))
        counted = [n for n in noises if n.time < last_tx.time]
        self.assertEqual(len(counted), 25)
        for n in noises:
            self.assertTrue(1 <= len(n.bytes) <= 4)
            self.assertFalse(crc_ok(n.bytes))


class MonitorLink(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ht4730-monitortest-")
        self.monitor = os.path.join(self.dir, "monitor")

    def tearDown(self):
        os.rmdir(self.dir)

    def watch(self, *options, baud=9600):
        """Three exchanges on the line (one request that gets no answer); returns what the monitor saw, the
        bytes that went on the line in order, and the arrival time of the last byte on the monitor from the
        first request's write."""
        with Board(SIM, *HELD, "--monitor-link", self.monitor, "--baud", str(baud), *options) as b:
            self.assertTrue(os.path.islink(self.monitor))
            port = b.open(baud=baud)
            watch = serial.Serial(self.monitor, baud, timeout=WAIT)
            watch.reset_input_buffer()
            expected = b""
            start = time.monotonic()
            for request, verdict in ((REQUEST, "ok"), (BAD_CRC, "bad-crc"), (REQUEST, "ok")):
                port.write(request)
                if "--echo" in options:
                    self.assertEqual(read_exactly(port, len(request)), request)
                self.assertEqual(b.next_log({"rx"}).note, verdict)
                expected += request
                if verdict == "ok":
                    expected += read_exactly(port, len(b.next_log({"tx"}).bytes))
            seen = b""
            while len(seen) < len(expected):
                chunk = watch.read(1)
                if not chunk:
                    break
                seen += chunk
            last = time.monotonic() - start
            watch.close()
        self.assertFalse(os.path.lexists(self.monitor))
        return seen, expected, last

    def test_both_directions_in_order_at_the_wire_pace(self):
        for options in ([], ["--pace"], ["--echo"]):
            with self.subTest(options=options):
                seen, expected, last = self.watch(*options)
                self.assertEqual(seen.hex(" "), expected.hex(" "))  # the echo is the adapter's, not the wire's
                # Bytes cannot reach the monitor before their time on the wire: 3 requests of 8 bytes, two
                # answers of 25, each answer after 3.5 characters of silence.
                self.assertGreaterEqual(last, (3 * 8 + 2 * 25 + 2 * 3.5) * 10 / 9600 * 0.9)

    def test_pace_follows_the_rate(self):
        seen, expected, last = self.watch(baud=2400)
        self.assertEqual(seen, expected)
        self.assertGreaterEqual(last, (3 * 8 + 2 * 25 + 2 * 3.5) * 10 / 2400 * 0.9)

    def test_a_paced_answer_is_copied_while_it_goes_out(self):
        # At 1200 baud the answer takes 208 ms on the wire: its copy starts within that time, as a listener on
        # the same pair hears it, not in one burst once the master has it all.
        baud = 1200
        reply = registers_reply(1, [2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, baud])
        with Board(SIM, *HELD, "--pace", "--monitor-link", self.monitor, "--baud", str(baud)) as b:
            port = b.open(baud=baud)
            watch = serial.Serial(self.monitor, baud, timeout=WAIT)
            watch.reset_input_buffer()
            arrivals = []

            def listen():
                while len(arrivals) < len(REQUEST) + len(reply):
                    byte = watch.read(1)
                    if not byte:
                        return
                    arrivals.append((time.monotonic(), byte))

            listener = threading.Thread(target=listen)
            listener.start()
            port.write(REQUEST)
            self.assertEqual(read_exactly(port, len(reply)), reply)
            answered = time.monotonic()
            listener.join(WAIT)
            watch.close()
        self.assertEqual(b"".join(byte for _, byte in arrivals), REQUEST + reply)
        first_answer_byte = arrivals[len(REQUEST)][0]
        self.assertLess(first_answer_byte, answered)
        # Its bytes are spread over the answer's wire time, not handed over together.
        self.assertGreater(arrivals[-1][0] - first_answer_byte, 0.5 * (len(reply) - 1) * 10 / baud)

    def test_a_stalled_board_keeps_the_silence_between_frames(self):
        # The board is stopped while its answer goes out, as a loaded machine may stall it; its copy then
        # catches up in a burst, and the next request still follows it after the line's 3.5 characters.
        baud = 1200
        silence = 3.5 * 10 / baud
        reply = registers_reply(1, [2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, baud])
        with Board(SIM, *HELD, "--pace", "--monitor-link", self.monitor, "--baud", str(baud)) as b:
            port = b.open(baud=baud)
            watch = serial.Serial(self.monitor, baud, timeout=WAIT)
            watch.reset_input_buffer()
            arrivals = []

            def listen():
                while len(arrivals) < 2 * len(REQUEST) + len(reply):
                    byte = watch.read(1)
                    if not byte:
                        return
                    arrivals.append(time.monotonic())

            listener = threading.Thread(target=listen)
            listener.start()
            port.write(REQUEST)
            self.assertEqual(read_exactly(port, 3), reply[:3])
            b.proc.send_signal(signal.SIGSTOP)
            time.sleep(0.4)
            b.proc.send_signal(signal.SIGCONT)
            self.assertEqual(read_exactly(port, len(reply) - 3), reply[3:])
            port.write(REQUEST)
            self.assertEqual(read_exactly(port, len(reply)), reply)
            listener.join(WAIT)
            watch.close()
        self.assertEqual(len(arrivals), 2 * len(REQUEST) + len(reply))
        answer_end, next_request = arrivals[len(REQUEST) + len(reply) - 1], arrivals[len(REQUEST) + len(reply)]
        self.assertGreater(next_request - answer_end, 0.5 * silence)


class Options(unittest.TestCase):
    def test_bad_options_exit_2_with_a_message(self):
        for args, named in [
            (["--echo=1"], "--echo"),
            (["--invert=yes"], "--invert"),
            (["--noise-between", "1.5"], "--noise-between"),
            (["--noise-between", "x"], "--noise-between"),
            (["--monitor-link"], "--monitor-link"),
            (["--exception", "0"], "--exception"),
            (["--exception", "256"], "--exception"),
            (["--monitor-link", "/tmp/x", "--link", "/tmp/x"], "--monitor-link"),
        ]:
            with self.subTest(args=args):
                run = subprocess.run([SIM] + args, capture_output=True, text=True, timeout=WAIT)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, "")
                self.assertIn(named, run.stderr.splitlines()[0])

    def test_help_names_them(self):
        run = subprocess.run([SIM, "--help"], capture_output=True, text=True, timeout=WAIT)
        for option in ("--echo", "--noise-between", "--invert", "--monitor-link", "--exception"):
            self.assertIn(option, run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
