"""The virtual board's answers, byte by byte, to a master of our own on the raw pseudo-terminal."""

import sys
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

from simboard import Board, hexbytes, read_request, registers_reply, with_crc, write_request

SIM = sys.argv.pop(1) if len(sys.argv) > 1 else "ht4730-sim"

# Held sensor values, so every register is known in advance.
HELD = ["--temp", "23.45", "--hum", "56.7"]
DEFAULT_REGISTERS = [2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600]


class Registers(unittest.TestCase):
    def test_ten_registers_as_the_tool_reads_them(self):
        with Board(SIM, *HELD) as b:
            b.open()
            self.assertEqual(b.ask(hexbytes("01 03 00 00 00 0A C5 CD"), 25), registers_reply(1, DEFAULT_REGISTERS))

    def test_negative_measurements_lose_65535(self):
        for temp, raw, alarm in [("-5.5", 65535 - 550, 2), ("-0.01", 65534, 2), ("0", 0, 0)]:
            with self.subTest(temp=temp), Board(SIM, "--temp", temp, "--hum", "50") as b:
                b.open()
                self.assertEqual(b.ask(read_request(1, 0, 3), 11), registers_reply(1, [raw, 5000, alarm]))

    def test_written_parameter_comes_back_on_the_next_read(self):
        # row, raw value as the tool sends it, the registers that change (index: value)
        rows = [
            (0, 65385, {3: 65385, 0: 2345 - 150}),  # temperature calibration -1.50
            (1, 200, {4: 200, 1: 5670 + 200}),  # humidity calibration +2.00
            (2, 2000, {5: 2000, 2: 1}),  # temperature upper limit 20.00: 23.45 is above
            (2, 63536, {5: 63536, 2: 1}),  # temperature upper limit -20.00, two's complement
            (3, 3000, {6: 3000, 2: 2}),  # temperature lower limit 30.00: 23.45 is below
            (4, 5000, {7: 5000, 2: 4}),  # humidity upper limit 50.00
            (5, 6000, {8: 6000, 2: 8}),  # humidity lower limit 60.00
            (6, 19200, {9: 19200}),  # baud rate
        ]
        for row, raw, changes in rows:
            with self.subTest(row=row, raw=raw), Board(SIM, *HELD) as b:
                b.open()
                request = write_request(1, 0x0A00 + 2 * row, raw)
                self.assertEqual(b.ask(request, 8), request)
                if row == 6:
                    b.port.baudrate = raw  # the board now runs at the rate written
                expected = list(DEFAULT_REGISTERS)
                for k, v in changes.items():
                    expected[k] = v
                self.assertEqual(b.ask(read_request(1, 0, 10), 25), registers_reply(1, expected))
                # The write registers themselves keep reading as 0.
                self.assertEqual(b.ask(read_request(1, 0x0A00, 7), 19), registers_reply(1, [0] * 7))

    def test_registers_above_nine_read_as_zero(self):
        with Board(SIM, *HELD) as b:
            b.open()
            self.assertEqual(b.ask(read_request(1, 5, 10), 25), registers_reply(1, DEFAULT_REGISTERS[5:] + [0] * 5))
            self.assertEqual(b.ask(read_request(1, 10, 20), 45), registers_reply(1, [0] * 20))


class Drift(unittest.TestCase):
    @staticmethod
    def measure(board):
        reply = board.ask(read_request(1, 0, 2), 9)
        assert len(reply) == 9, reply
        return reply[3] << 8 | reply[4], reply[5] << 8 | reply[6]

    def test_same_seed_same_path(self):
        # The drift takes one step a second from the first read; reading both boards half way between
        # steps gives each the same number of steps.
        with Board(SIM, "--seed", "9") as a, Board(SIM, "--seed", "9") as b, Board(SIM, "--seed", "10") as c:
            for board in (a, b, c):
                board.open()
            first = [self.measure(board) for board in (a, b, c)]
            time.sleep(2.5)
            later = [self.measure(board) for board in (a, b, c)]
        self.assertEqual(first[0], first[1])
        self.assertEqual(later[0], later[1])
        self.assertNotEqual(first[0], first[2])
        self.assertNotEqual(first[0], later[0], "two steps moved neither value")
        for (t0, h0), (t1, h1) in zip(first, later):
            # Room temperature and humidity, moving by hundredths, not jumping.
            for t in (t0, t1):
                self.assertTrue(1500 <= t <= 3000, t)
            for h in (h0, h1):
                self.assertTrue(3000 <= h <= 8000, h)
            self.assertLessEqual(abs(t1 - t0), 50)
            self.assertLessEqual(abs(h1 - h0), 100)


class Station(unittest.TestCase):
    def test_address_read_answers_from_the_own_station(self):
        with Board(SIM, "--station", "7") as b:
            b.open()
            self.assertEqual(b.ask(hexbytes("FA 03 00 00 00 01 91 81"), 7), with_crc([7, 3, 2, 0, 7]))

    def test_address_change_answers_then_moves(self):
        with Board(SIM, *HELD, "--station", "7") as b:
            b.open()
            # The new address stands in byte 3, where the tool reads it, and again in byte 5.
            self.assertEqual(b.ask(write_request(7, 0x0B00, 2), 8), with_crc([7, 6, 0x0B, 2, 0, 2]))
            b.port.write(read_request(7, 0, 10))
            self.assertEqual(b.next_log({"rx"}).note, "ok")  # the address change
            self.assertEqual(b.next_log({"rx"}).note, "other-station")
            self.assertEqual(b.ask(read_request(2, 0, 10), 25), registers_reply(2, DEFAULT_REGISTERS))
            self.assertEqual(b.ask(hexbytes("FA 03 00 00 00 01 91 81"), 7), with_crc([2, 3, 2, 0, 2]))

    def test_worked_address_change_frame(self):
        with Board(SIM) as b:
            b.open()
            self.assertEqual(b.ask(hexbytes("01 06 0B 00 00 02 0A 2F"), 8), with_crc([1, 6, 0x0B, 2, 0, 2]))

    def test_no_answer_to_a_bad_crc_or_another_station(self):
        good = read_request(1, 0, 10)
        silent = [
            ("bad-crc", good[:-1] + bytes([good[-1] ^ 0x01])),
            ("bad-crc", good[:3] + bytes([good[3] ^ 0x10]) + good[4:]),
            ("other-station", read_request(2, 0, 10)),
            ("other-station", with_crc([3, 38, 0, 0, 0, 5])),
        ]
        with Board(SIM, *HELD) as b:
            b.open()
            for verdict, request in silent:
                with self.subTest(request=request.hex(" ")):
                    b.port.write(request)
                    line = b.next_log({"rx"})
                    self.assertEqual((line.bytes, line.note), (request, verdict))
                    # Had the board answered, those bytes would come before the answer to this read.
                    self.assertEqual(b.ask(good, 25), registers_reply(1, DEFAULT_REGISTERS))
                    self.assertEqual(b.next_log({"rx"}).note, "ok")
                    self.assertEqual(b.next_log({"tx"}).bytes, registers_reply(1, DEFAULT_REGISTERS))


class DeviceInformation(unittest.TestCase):
    def test_function_38_answers_sixteen_bytes(self):
        cases = [
            ([], "HT4730K-V21"),
            (["--info", "ABCDEFGHIJK"], "ABCDEFGHIJK"),
            (["--info", "X1"], "X1         "),
        ]
        for args, text in cases:
            with self.subTest(args=args), Board(SIM, *HELD, *args) as b:
                b.open()
                expected = with_crc([1, 38, 11] + list(text.encode("ascii")))
                self.assertEqual(len(expected), 16)
                self.assertEqual(b.ask(hexbytes("01 26 00 00 00 05 C8 0E"), 16), expected)
                # Nothing of the request is left behind to be taken for another one.
                self.assertEqual(b.ask(read_request(1, 0, 10), 25), registers_reply(1, DEFAULT_REGISTERS))
                self.assertEqual([b.next_log({"rx"}).note for _ in range(2)], ["ok", "ok"])
                time.sleep(0.2)
                self.assertEqual(b.port.in_waiting, 0)

    def test_other_station(self):
        with Board(SIM, "--station", "2", "--info", "ABCDEFGHIJK") as b:
            b.open()
            self.assertEqual(b.ask(hexbytes("02 26 00 00 00 05 C8 3D"), 16),
                             with_crc([2, 38, 11] + list(b"ABCDEFGHIJK")))


class Exceptions(unittest.TestCase):
    def test_unknown_functions_and_addresses(self):
        cases = [
            (with_crc([1, 4, 0, 0, 0, 1]), [1, 0x84, 1]),  # read input registers
            (with_crc([1, 1, 0, 0, 0, 8]), [1, 0x81, 1]),  # read coils
            (with_crc([1, 16, 0x0A, 0, 0, 1, 2, 0, 5]), [1, 0x90, 1]),  # write multiple registers
            (with_crc([1, 0x11]), [1, 0x91, 1]),  # report server id
            (write_request(1, 0x0005, 1), [1, 0x86, 2]),  # not a parameter register
            (write_request(1, 0x0A01, 1), [1, 0x86, 2]),  # between two parameters
            (write_request(1, 0x0A0E, 1), [1, 0x86, 2]),  # past the last parameter
            (with_crc([1, 38, 0, 1, 0, 5]), [1, 0xA6, 2]),  # device information at another address
        ]
        with Board(SIM, *HELD) as b:
            b.open()
            for request, reply in cases:
                with self.subTest(request=request.hex(" ")):
                    self.assertEqual(b.ask(request, 5), with_crc(reply))
            # and the board still answers normally
            self.assertEqual(b.ask(read_request(1, 0, 10), 25), registers_reply(1, DEFAULT_REGISTERS))


if __name__ == "__main__":
    unittest.main(verbosity=2)
