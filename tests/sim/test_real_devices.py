"""What the virtual board plays of real boards and gateways: the register range it answers, a firmware that
refuses or ignores the device information, the standard echo of the address change, and a Modbus TCP
gateway's own exception for a unit that is not there. Every line case also on the paced line."""

import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

SIM = sys.argv.pop(1) if len(sys.argv) > 1 else "ht4730-sim"  # before the gateway's helpers look at argv

from simboard import WAIT, Board, hexbytes, read_request, registers_reply, with_crc, write_request  # noqa: E402
from test_gateway import connect, mbap, mbap_answer  # noqa: E402

HELD = ["--temp", "23.45", "--hum", "56.7"]
DEFAULT_REGISTERS = [2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600]
PACES = [[], ["--pace"]]


def exception(station, function, code):
    return with_crc([station, function | 0x80, code])


class RegisterRange(unittest.TestCase):
    def test_every_register_reads_and_the_end_of_the_map_is_refused(self):
        # start, count, the whole answer expected
        cases = [
            (0, 11, registers_reply(1, DEFAULT_REGISTERS + [0])),
            (10, 1, registers_reply(1, [0])),
            (0x0A00, 7, registers_reply(1, [0] * 7)),
            (0x0B00, 1, registers_reply(1, [0])),
            (65535, 1, registers_reply(1, [0])),
            (0, 125, registers_reply(1, DEFAULT_REGISTERS + [0] * 115)),
            (65535, 2, exception(1, 3, 2)),  # past register 65535
            (0, 126, exception(1, 3, 3)),  # more than a read may ask
        ]
        for pace in PACES:
            with Board(SIM, *HELD, *pace) as b:
                b.open()
                for start, count, expected in cases:
                    with self.subTest(pace=pace, start=start, count=count):
                        self.assertEqual(b.ask(read_request(1, start, count), len(expected)), expected)

    def test_a_write_outside_the_parameters_is_refused(self):
        for pace in PACES:
            with self.subTest(pace=pace), Board(SIM, *HELD, *pace) as b:
                b.open()
                self.assertEqual(b.ask(write_request(1, 0x0A01, 5), 5), exception(1, 6, 2))
                self.assertEqual(b.ask(write_request(1, 10, 5), 5), exception(1, 6, 2))


class DeviceInformation(unittest.TestCase):
    def test_refused_or_ignored_while_reads_answer(self):
        info = with_crc([1, 38, 0, 0, 0, 5])
        for pace in PACES:
            with self.subTest(pace=pace, reply="refuse"), Board(SIM, *HELD, "--info-reply", "refuse", *pace) as b:
                b.open()
                self.assertEqual(b.ask(info, 16), exception(1, 38, 1))
                self.assertEqual(b.ask(read_request(1, 0, 10), 25), registers_reply(1, DEFAULT_REGISTERS))
            with self.subTest(pace=pace, reply="ignore"), Board(SIM, *HELD, "--info-reply", "ignore", *pace) as b:
                b.open()
                b.port.write(info)
                self.assertEqual(b.next_log({"rx"}).note, "no-answer")
                # Nothing came for it: the next answer on the line is the read's own, whole.
                self.assertEqual(b.ask(read_request(1, 0, 10), 25), registers_reply(1, DEFAULT_REGISTERS))
                self.assertEqual([b.next_log({"rx", "tx"}).what for _ in range(2)], ["rx", "tx"])

    def test_the_text_of_a_board_that_answers_is_still_its_own(self):
        with Board(SIM, "--info", "refuse", "--info-reply", "answer") as b:
            b.open()
            answer = b.ask(with_crc([1, 38, 0, 0, 0, 5]), 16)
            self.assertEqual(answer[3:14], b"refuse     ")


class AddressChange(unittest.TestCase):
    def test_board_form_and_standard_echo(self):
        change = hexbytes("01 06 0B 00 00 05 4B ED")
        for pace in PACES:
            for args, expected in [([], with_crc([1, 6, 0x0B, 5, 0, 5])), (["--standard-echo"], change)]:
                with self.subTest(pace=pace, args=args), Board(SIM, *HELD, *args, *pace) as b:
                    b.open()
                    self.assertEqual(b.ask(change, 8), expected)
                    # Either way the board answers at the new address from then on, and no longer at the old.
                    self.assertEqual(b.ask(read_request(5, 0, 1), 7), registers_reply(5, [2345]))
                    b.port.write(read_request(1, 0, 1))
                    self.assertEqual(b.next_log({"rx"}).note, "ok")  # the change
                    self.assertEqual(b.next_log({"rx"}).note, "ok")  # the read at 5
                    self.assertEqual(b.next_log({"rx"}).note, "other-station")


class GatewayException(unittest.TestCase):
    def test_a_unit_that_is_not_there_and_a_lost_answer(self):
        for code in ("0A", "0B"):
            value = int(code, 16)
            for pace in PACES:
                args = ["--modbus-tcp", "0", "--absent-exception", code, "--drop-answers", "2", *HELD, *pace]
                with self.subTest(code=code, pace=pace), Board(SIM, *args, link=False) as board:
                    with connect(board.path) as client:
                        client.sendall(mbap(1, 1, [3, 0, 0, 0, 1]))
                        self.assertEqual(mbap_answer(client), (1, 0, 1, bytes([3, 2, 0x09, 0x29])))
                        client.sendall(mbap(2, 1, [3, 0, 0, 0, 1]))  # answered on the line, and lost there
                        self.assertEqual(mbap_answer(client), (2, 0, 1, bytes([0x83, value])))
                        client.sendall(mbap(3, 9, [3, 0, 0, 0, 1]))  # nobody at unit 9
                        self.assertEqual(mbap_answer(client), (3, 0, 9, bytes([0x83, value])))
                        client.sendall(mbap(4, 9, [38, 0, 0, 0, 5]))
                        self.assertEqual(mbap_answer(client), (4, 0, 9, bytes([0xA6, value])))
                    notes = [board.next_log({"gateway"}).note for _ in range(3)]
                    self.assertEqual(notes, ["lost=" + code, "absent=" + code, "absent=" + code])

    def test_without_it_the_gateway_stays_silent(self):
        with Board(SIM, "--modbus-tcp", "0", link=False) as board:
            with connect(board.path) as client:
                client.sendall(mbap(1, 9, [3, 0, 0, 0, 1]))
                self.assertEqual(board.next_log({"rx"}).note, "other-station")
                client.sendall(mbap(2, 1, [3, 0, 0, 0, 1]))
                self.assertEqual(mbap_answer(client)[0], 2)


class Options(unittest.TestCase):
    def test_refused_values_and_combinations(self):
        for args, text in [
            (["--absent-exception", "0B"], "'--absent-exception' needs '--modbus-tcp'"),
            (["--tcp", "0", "--absent-exception", "0B"], "'--absent-exception' needs '--modbus-tcp'"),
            (["--modbus-tcp", "0", "--absent-exception", "04"], "is not 0A (gateway path unavailable) or 0B"),
            (["--info-reply", "never"], "'never' is not refuse, ignore or answer"),
            (["--standard-echo=1"], "'--standard-echo' takes no value"),
        ]:
            run = subprocess.run([SIM, *args], capture_output=True, text=True, timeout=WAIT)
            self.assertEqual(run.returncode, 2, args)
            self.assertIn(text, run.stderr, args)


if __name__ == "__main__":
    unittest.main()
