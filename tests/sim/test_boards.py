"""The virtual board's own rate, a series of boards one after another, and several boards on one bus."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

from simboard import WAIT, Board, crc_ok, hexbytes, read_request, registers_reply, with_crc, write_request

SIM = sys.argv.pop(1) if len(sys.argv) > 1 else "ht4730-sim"

HELD = ["--temp", "23.45", "--hum", "56.7"]
ADDRESS_READ = hexbytes("FA 03 00 00 00 01 91 81")


def registers(baud=9600):
    return [2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, baud]


def info_request(station):
    return with_crc([station, 38, 0, 0, 0, 5])


def info_reply(station, text):
    return with_crc([station, 38, 11] + list(text.ljust(11).encode("ascii")))


def quiet(board, seconds=0.3):
    """True when nothing reaches the master for a while."""
    time.sleep(seconds)
    return board.port.in_waiting == 0


def next_plug(board, note):
    """The plug line of the given board, skipping the plugs before it."""
    while (line := board.next_log({"plug"})).note != note:
        pass
    return line


def send_control(path, *commands):
    with open(path, "w") as fifo:
        for c in commands:
            fifo.write(c + "\n")


class OwnRate(unittest.TestCase):
    def test_answers_only_while_the_line_is_at_its_rate(self):
        for rate, other in [(2400, 9600), (38400, 19200), (9600, 4800)]:
            with self.subTest(rate=rate), Board(SIM, *HELD, "--baud", str(rate)) as b:
                b.open(baud=other)
                b.port.write(read_request(1, 0, 10))
                self.assertEqual(b.next_log({"rx"}).note, "wrong-rate=%d" % other)
                self.assertTrue(quiet(b), "a board at another rate answered")
                b.port.baudrate = rate
                self.assertEqual(b.ask(read_request(1, 0, 10), 25), registers_reply(1, registers(rate)))
                self.assertEqual(b.next_log({"rx"}).note, "ok")

    def test_noise_at_a_wrong_rate_never_passes_for_an_answer(self):
        with Board(SIM, *HELD, "--baud", "2400", "--mismatch-noise") as b:
            b.open(baud=9600)
            for request in (ADDRESS_READ, read_request(1, 0, 10), info_request(1)):
                b.port.write(request)
                self.assertTrue(b.next_log({"rx"}).note.startswith("wrong-rate"))
                tx = b.next_log({"tx"})
                self.assertEqual(tx.note, "noise")
                self.assertTrue(1 <= len(tx.bytes) <= 4, tx)
                self.assertEqual(b.port.read(len(tx.bytes)), tx.bytes)
                self.assertFalse(crc_ok(tx.bytes))
            b.port.baudrate = 2400
            self.assertEqual(b.ask(ADDRESS_READ, 7), with_crc([1, 3, 2, 0, 1]))

    def test_baud_write_takes_effect_after_its_echo(self):
        with Board(SIM, *HELD) as b:
            b.open()
            write = write_request(1, 0x0A0C, 38400)
            self.assertEqual(b.ask(write, 8), write)  # the echo still at 9600
            self.assertEqual(b.next_log({"tx"}).note, "rate=38400")
            b.port.write(read_request(1, 0, 10))
            self.assertEqual(b.next_log({"rx"}).note, "wrong-rate=9600")
            self.assertTrue(quiet(b))
            b.port.baudrate = 38400
            self.assertEqual(b.ask(read_request(1, 0, 10), 25), registers_reply(1, registers(38400)))
            self.assertEqual(b.ask(ADDRESS_READ, 7), with_crc([1, 3, 2, 0, 1]))

    def test_a_rate_the_board_cannot_run_at_is_refused(self):
        with Board(SIM, *HELD) as b:
            b.open()
            self.assertEqual(b.ask(write_request(1, 0x0A0C, 12345), 5), with_crc([1, 0x86, 3]))
            self.assertEqual(b.ask(read_request(1, 0, 10), 25), registers_reply(1, registers()))


class Series(unittest.TestCase):
    def test_next_board_on_a_control_line(self):
        fifo = os.path.join(tempfile.mkdtemp(prefix="ht4730-ctl-"), "control")
        with Board(SIM, *HELD, "--boards", "3", "--control", fifo) as b:
            self.assertEqual(b.next_log({"plug"}).note, "board 1 HT4730K-001")
            b.open()
            self.assertEqual(b.ask(info_request(1), 16), info_reply(1, "HT4730K-001"))
            # Board 1 is given station 5; the next board still arrives at the factory station.
            self.assertEqual(b.ask(write_request(1, 0x0B00, 5), 8), with_crc([1, 6, 0x0B, 5, 0, 5]))
            b.port.close()
            send_control(fifo, "next")
            self.assertEqual(b.next_log({"control"}).note, "next")
            b.next_log({"unplug"})
            plugged = b.next_log({"plug"})
            self.assertEqual(plugged.note, "board 2 HT4730K-002")
            self.assertEqual(os.path.realpath(b.link), plugged.path)
            b.open()
            self.assertEqual(b.ask(ADDRESS_READ, 7), with_crc([1, 3, 2, 0, 1]))
            self.assertEqual(b.ask(info_request(1), 16), info_reply(1, "HT4730K-002"))
            write = write_request(1, 0x0A00, 150)
            self.assertEqual(b.ask(write, 8), write)

            # Unplugged and plugged again it is the same board, with what it was given.
            b.port.close()
            send_control(fifo, "unplug")
            b.next_log({"unplug"})
            self.assertFalse(os.path.lexists(b.link))
            send_control(fifo, "bogus", "plug")
            self.assertEqual(b.next_log({"plug"}).note, "board 2 HT4730K-002")
            b.open()
            regs = registers()
            regs[0] += 150
            regs[3] = 150
            self.assertEqual(b.ask(read_request(1, 0, 10), 25), registers_reply(1, regs))

            b.port.close()
            send_control(fifo, "next")
            self.assertEqual(b.next_log({"plug"}).note, "board 3 HT4730K-003")
            send_control(fifo, "next")
            b.next_log({"unplug"})
            self.assertEqual(b.next_log({"unplug"}).note, "no more boards")
            self.assertFalse(os.path.lexists(b.link))
            self.assertIsNone(b.proc.poll())
        self.assertFalse(os.path.exists(fifo), "the FIFO it made is left behind")
        os.rmdir(os.path.dirname(fifo))

    def test_swap_after_a_time_with_a_gap(self):
        with Board(SIM, "--boards", "2", "--info", "RK52", "--swap-after", "1", "--replug-after", "0.5") as b:
            first = b.next_log({"plug"})
            self.assertEqual(first.note, "board 1 RK52001")
            gone = b.next_log({"unplug"})
            second = b.next_log({"plug"})
            self.assertEqual(second.note, "board 2 RK52002")
            last = b.next_log({"unplug"})
            self.assertEqual(b.next_log({"unplug"}).note, "no more boards")
        self.assertGreaterEqual(gone.time - first.time, 1.0)
        self.assertGreaterEqual(second.time - gone.time, 0.5)
        self.assertGreaterEqual(last.time - second.time, 1.0)

    def test_a_board_that_refuses_writes(self):
        fifo = os.path.join(tempfile.mkdtemp(prefix="ht4730-ctl-"), "control")
        with Board(SIM, *HELD, "--boards", "2", "--control", fifo, "--refuse-writes", "2") as b:
            b.open()
            write = write_request(1, 0x0A04, 2000)
            self.assertEqual(b.ask(write, 8), write)
            b.port.close()
            send_control(fifo, "next")
            next_plug(b, "board 2 HT4730K-002")
            b.open()
            for request in (write, write_request(1, 0x0B00, 9), write_request(1, 0x0A0C, 19200)):
                self.assertEqual(b.ask(request, 5), with_crc([1, 0x86, 4]))
            self.assertEqual(b.ask(read_request(1, 0, 10), 25), registers_reply(1, registers()))
        os.rmdir(os.path.dirname(fifo))


class Bus(unittest.TestCase):
    BUS = "# station rate information\n1 9600 AAA\n2,9600,BBB\n3 19200 CCC\n\n7 9600 DDD\n7 9600 EEE\n"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ht4730-bus-")
        self.bus = os.path.join(self.dir, "bus.txt")
        with open(self.bus, "w") as f:
            f.write(self.BUS)

    def tearDown(self):
        os.unlink(self.bus)
        os.rmdir(self.dir)

    def test_boards_share_the_line(self):
        with Board(SIM, *HELD, "--bus", self.bus) as b:
            b.open()
            for station, text in [(1, "AAA"), (2, "BBB")]:
                self.assertEqual(b.ask(info_request(station), 16), info_reply(station, text))
            # Station 3 runs at 19200: the boards at 9600 hear a request for someone else.
            b.port.write(info_request(3))
            self.assertEqual([b.next_log({"rx"}).note for _ in range(3)], ["ok", "ok", "other-station"])
            self.assertTrue(quiet(b))
            b.port.baudrate = 19200
            self.assertEqual(b.ask(ADDRESS_READ, 7), with_crc([3, 3, 2, 0, 3]))
            self.assertEqual(b.ask(info_request(3), 16), info_reply(3, "CCC"))
            b.port.write(info_request(1))
            while (line := b.next_log({"rx"})).bytes != info_request(1):
                pass
            self.assertEqual(line.note, "other-station")
            self.assertTrue(quiet(b))

    def test_answers_at_once_collide(self):
        with Board(SIM, *HELD, "--bus", self.bus) as b:
            b.open()
            for request, count, length in [(ADDRESS_READ, 4, 7), (info_request(7), 2, 16),
                                           (read_request(7, 0, 10), 2, 25)]:
                with self.subTest(request=request.hex(" ")):
                    b.port.write(request)
                    tx = b.next_log({"tx"})
                    self.assertEqual(tx.note, "collision=%d" % count)
                    self.assertEqual(len(tx.bytes), length)
                    self.assertEqual(b.port.read(length), tx.bytes)
                    self.assertFalse(crc_ok(tx.bytes))
            self.assertEqual(b.ask(read_request(1, 0, 10), 25), registers_reply(1, registers()))

    def test_bad_bus_files_and_options(self):
        cases = [
            ("1 9600 A\n0 9600 B\n", [], "line 2"),
            ("1 9601\n", [], "line 1"),
            ("1 9600 TWELVE-CHARS\n", [], "line 1"),
            ("# nothing\n", [], "no board"),
            ("1 9600\n", ["--station", "2"], "--station"),
            ("1 9600\n", ["--boards", "2"], "--boards"),
            ("1 9600\n2 9600\n", ["--refuse-writes", "3"], "no board 3"),
        ]
        for text, extra, named in cases:
            with self.subTest(text=text, extra=extra):
                with open(self.bus, "w") as f:
                    f.write(text)
                run = subprocess.run([SIM, "--bus", self.bus] + extra, capture_output=True, text=True, timeout=WAIT)
                self.assertEqual(run.returncode, 2)
                self.assertIn(named, run.stderr.splitlines()[0])
        run = subprocess.run([SIM, "--bus", self.bus + ".missing"], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(run.returncode, 2)
        self.assertIn("cannot read", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
