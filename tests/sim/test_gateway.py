"""The virtual board behind an Ethernet gateway on 127.0.0.1: --modbus-tcp against mbpoll and a Modbus TCP
client of our own, --tcp passing RTU frames through, one client at a time, --close-after, and the faults as
a gateway passes them on."""

import socket
import struct
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

from simboard import WAIT, Board, crc_ok, read_request, registers_reply, with_crc

SIM = sys.argv.pop(1) if len(sys.argv) > 1 else "ht4730-sim"

HELD = ["--temp", "21.5", "--hum", "40"]
REGISTERS = [2150, 4000, 0, 0, 0, 9000, 0, 9000, 0, 9600]


def address_of(url):
    host, _, port = url.split("://", 1)[1].rpartition(":")
    assert host == "127.0.0.1", url
    return host, int(port)


def connect(url):
    client = socket.create_connection(address_of(url), timeout=WAIT)
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return client


def receive(client, length):
    data = b""
    while len(data) < length:
        part = client.recv(length - len(data))
        if not part:
            break
        data += part
    return data


def mbap(transaction, unit, pdu, protocol=0):
    return struct.pack(">HHHB", transaction, protocol, len(pdu) + 1, unit) + bytes(pdu)


def mbap_answer(client):
    """The header fields and the PDU of one answer."""
    header = receive(client, 7)
    assert len(header) == 7, header
    transaction, protocol, length, unit = struct.unpack(">HHHB", header)
    return transaction, protocol, unit, receive(client, length - 1)


def closed(client):
    """True once the board has closed the connection (reads end)."""
    try:
        return client.recv(1) == b""
    except ConnectionResetError:
        return True


class ModbusTcp(unittest.TestCase):
    def test_mbpoll_reads_the_registers(self):
        with Board(SIM, "--modbus-tcp", "0", "--station", "3", *HELD, link=False) as board:
            host, port = address_of(board.path)
            run = subprocess.run(["mbpoll", "-m", "tcp", "-p", str(port), "-a", "3", "-t", "4", "-0", "-r", "0",
                                  "-c", "10", "-1", "-o", "2", host], capture_output=True, text=True, timeout=WAIT)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            values = [int(line.split(":")[1]) for line in run.stdout.splitlines() if line.startswith("[")]
            self.assertEqual(values, REGISTERS)
            self.assertEqual(board.next_log({"rx"}).bytes, read_request(3, 0, 10))

    def test_answers_under_the_request_header(self):
        with Board(SIM, "--modbus-tcp", "0", *HELD, link=False) as board:
            self.assertTrue(board.path.startswith("modbus-tcp://127.0.0.1:"), board.path)
            with connect(board.path) as client:
                client.sendall(mbap(0x1234, 1, [3, 0, 0, 0, 10]))
                self.assertEqual(mbap_answer(client), (0x1234, 0, 1, registers_reply(1, REGISTERS)[1:-2]))
                # The device information, function 38, passes through as a vendor function.
                client.sendall(mbap(0x1235, 1, [38, 0, 0, 0, 5]))
                self.assertEqual(mbap_answer(client), (0x1235, 0, 1, bytes([38, 11]) + b"HT4730K-V21"))
                # Another unit: its line stays silent, and so does the gateway.
                client.sendall(mbap(0x1236, 9, [3, 0, 0, 0, 10]))
                self.assertEqual(board.next_log({"rx"}).note, "ok")
                self.assertEqual(board.next_log({"rx"}).note, "ok")
                self.assertEqual(board.next_log({"rx"}).note, "other-station")
                # A header that cannot be read is dropped; the connection goes on.
                client.sendall(mbap(0x1237, 1, [3, 0, 0, 0, 10], protocol=1))
                self.assertEqual(board.next_log({"rx"}).note, "bad-header")
                client.sendall(mbap(0x1238, 1, [3, 0, 0, 0, 1]))
                self.assertEqual(mbap_answer(client), (0x1238, 0, 1, bytes([3, 2, 0x08, 0x66])))

    def test_the_address_read_is_answered_from_the_boards_own_unit(self):
        # Asked of unit 250, every board answers from its own address; the gateway passes that unit id on.
        with Board(SIM, "--modbus-tcp", "0", "--station", "37", link=False) as board:
            with connect(board.path) as client:
                client.sendall(mbap(0x0250, 250, [3, 0, 0, 0, 1]))
                self.assertEqual(mbap_answer(client), (0x0250, 0, 37, bytes([3, 2, 0, 37])))
            self.assertEqual(board.next_log({"rx"}).bytes, read_request(250, 0, 1))

    def test_a_damaged_answer_becomes_exception_0B(self):
        with Board(SIM, "--modbus-tcp", "0", "--corrupt", "1", link=False) as board:
            with connect(board.path) as client:
                client.sendall(mbap(7, 1, [3, 0, 0, 0, 10]))
                self.assertEqual(mbap_answer(client), (7, 0, 1, bytes([0x83, 0x0B])))
            self.assertIn("exception=0B", board.next_log({"tx"}).note)

    def test_a_late_answer_keeps_its_transaction_id(self):
        with Board(SIM, "--modbus-tcp", "0", *HELD, "--late", "1", link=False) as board:
            with connect(board.path) as client:
                client.sendall(mbap(1, 1, [3, 0, 0, 0, 1]))
                board.next_log({"hold"})
                client.sendall(mbap(2, 1, [3, 0, 0, 0, 2]))
                self.assertEqual(mbap_answer(client), (1, 0, 1, bytes([3, 2, 0x08, 0x66])))

    def test_one_client_at_a_time_and_close_after(self):
        with Board(SIM, "--modbus-tcp", "0", *HELD, "--close-after", "2", link=False) as board:
            first = connect(board.path)
            self.assertEqual(board.next_log({"connect"}).what, "connect")
            with connect(board.path) as second:
                self.assertTrue(closed(second))
            self.assertEqual(board.next_log({"turned-away"}).what, "turned-away")
            for transaction in (1, 2):
                first.sendall(mbap(transaction, 1, [3, 0, 0, 0, 1]))
                self.assertEqual(mbap_answer(first)[0], transaction)
            self.assertTrue(closed(first))
            self.assertEqual(board.next_log({"disconnect"}).note, "close-after 2")
            first.close()
            # The gateway takes the next connection.
            with connect(board.path) as again:
                again.sendall(mbap(3, 1, [3, 0, 0, 0, 1]))
                self.assertEqual(mbap_answer(again)[0], 3)

    def test_a_master_connecting_again_at_once_is_taken(self):
        # As ht4730ctl does between its probes: the old connection closed, a new one opened at once.
        with Board(SIM, "--modbus-tcp", "0", *HELD, link=False) as board:
            client = connect(board.path)
            for transaction in range(1, 21):
                client.close()
                client = connect(board.path)
                client.sendall(mbap(transaction, 1, [3, 0, 0, 0, 1]))
                self.assertEqual(mbap_answer(client)[0], transaction)
            client.close()


class RtuOverTcp(unittest.TestCase):
    def test_frames_pass_unchanged(self):
        with Board(SIM, "--tcp", "0", *HELD, link=False) as board:
            self.assertTrue(board.path.startswith("tcp://127.0.0.1:"), board.path)
            with connect(board.path) as client:
                client.sendall(read_request(1, 0, 10))
                self.assertEqual(receive(client, 25), registers_reply(1, REGISTERS))
                client.sendall(with_crc([1, 38, 0, 0, 0, 5]))
                info = receive(client, 16)
                self.assertTrue(crc_ok(info) and info[3:14] == b"HT4730K-V21", info)

    def test_faults_apply_as_on_a_line(self):
        with Board(SIM, "--tcp", "0", *HELD, "--corrupt", "1", link=False) as board:
            with connect(board.path) as client:
                client.sendall(read_request(1, 0, 10))
                answer = receive(client, 25)
                self.assertEqual(len(answer), 25)
                self.assertFalse(crc_ok(answer))

    def test_the_master_closing_is_logged_and_the_next_connects(self):
        with Board(SIM, "--tcp", "0", *HELD, link=False) as board:
            connect(board.path).close()
            self.assertEqual(board.next_log({"disconnect"}).note, "closed by the master")
            with connect(board.path) as client:
                client.sendall(read_request(1, 0, 1))
                self.assertEqual(receive(client, 7), registers_reply(1, [2150]))


class Options(unittest.TestCase):
    def test_refused_combinations(self):
        for args, text in [
            (["--tcp", "0", "--link", "/tmp/x"], "'--link' names a line"),
            (["--tcp", "0", "--modbus-tcp", "0"], "cannot be used together"),
            (["--modbus-tcp", "0", "--echo"], "'--echo' cannot be used with '--modbus-tcp'"),
            (["--close-after", "2"], "'--close-after' needs '--tcp' or '--modbus-tcp'"),
            (["--tcp", "70000"], "a TCP port from 0 to 65535"),
        ]:
            run = subprocess.run([SIM, *args], capture_output=True, text=True, timeout=WAIT)
            self.assertEqual(run.returncode, 2, args)
            self.assertIn(text, run.stderr, args)


if __name__ == "__main__":
    unittest.main()
