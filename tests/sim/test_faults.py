"""Each fault of the virtual board, seen in its log and on the wire, at exactly the asked rate."""

import sys
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import subprocess

from simboard import Board, crc_ok, read_request, registers_reply, with_crc

SIM = sys.argv.pop(1) if len(sys.argv) > 1 else "ht4730-sim"

HELD = ["--temp", "23.45", "--hum", "56.7"]
REQUEST = read_request(1, 0, 10)
REPLY = registers_reply(1, [2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600])
ANSWERS = 100  # the schedule is exact over every whole hundred answers


def exchange(board, count):
    """Sends count reads. Returns per request the log line of its own answer (tx, hold or drop) and the late
    answers that went out when it arrived. Every tx line gets .got, the bytes then read from the wire."""
    outcomes, released = [], []
    for _ in range(count):
        board.port.write(REQUEST)
        rx = board.next_log({"rx"})
        assert rx.bytes == REQUEST and rx.note == "ok", rx
        line = board.next_log({"tx", "hold", "drop"})
        freed = []
        if line.what == "tx" and faulted(line.note, "late"):
            line.got = board.port.read(len(line.bytes))
            freed.append(line)
            line = board.next_log({"tx", "hold", "drop"})
        if line.what == "tx":
            line.got = board.port.read(len(line.bytes))
        elif line.what == "hold":
            line.waiting = board.port.in_waiting  # a held answer must not be on the wire yet
        outcomes.append(line)
        released.append(freed)
    return outcomes, released


def faulted(note, kind):
    return any(part.split("=")[0] == kind for part in note.split(","))


class Faults(unittest.TestCase):
    def run_kind(self, option, rate, seed=5, count=ANSWERS + 1):
        """count reads with one fault at rate; the outcomes of the first hundred and the late releases."""
        with Board(SIM, *HELD, option, str(rate), "--seed", str(seed)) as b:
            b.open()
            outcomes, released = exchange(b, count)
            time.sleep(0.3)
            self.assertEqual(b.port.in_waiting, 0, "bytes on the wire that the log does not show")
        for line in outcomes + [l for r in released for l in r]:
            if line.what == "tx":
                self.assertEqual(line.got, line.bytes, "the log shows what went on the wire")
        return outcomes[:ANSWERS], released

    def test_drop(self):
        outcomes, _ = self.run_kind("--drop", 0.25)
        drops = [i for i, line in enumerate(outcomes) if line.what == "drop"]
        self.assertEqual(len(drops), 25)
        for i, line in enumerate(outcomes):
            self.assertEqual(line.bytes, REPLY)
            self.assertEqual(line.note, "drop" if i in drops else "-")
        self.assertEqual(sum(1 for line in outcomes if line.what == "tx" and line.got == REPLY), ANSWERS - 25)

    def test_drop_places_follow_the_seed(self):
        places = []
        for seed in (5, 5, 6):
            outcomes, _ = self.run_kind("--drop", 0.25, seed)
            places.append([i for i, line in enumerate(outcomes) if line.what == "drop"])
        self.assertEqual(places[0], places[1])
        self.assertNotEqual(places[0], places[2])
        self.assertEqual(len(places[2]), 25)

    def test_every_answer_dropped(self):
        with Board(SIM, *HELD, "--drop", "1") as b:
            b.open()
            outcomes, _ = exchange(b, 5)
            time.sleep(0.3)
            self.assertEqual(b.port.in_waiting, 0)
        self.assertEqual([line.what for line in outcomes], ["drop"] * 5)

    def test_damaged_answers(self):
        def corrupt(value, got):
            byte, bit = (int(x) for x in value.split("."))
            flipped = bytearray(REPLY)
            flipped[byte] ^= 1 << bit
            return got == bytes(flipped) and not crc_ok(got)

        def truncate(value, got):
            kept = int(value)
            return 1 <= kept < len(REPLY) and got == REPLY[:kept]

        def garbage(value, got):
            count = int(value)
            return 1 <= count <= 4 and len(got) == len(REPLY) + count and got[count:] == REPLY

        for option, rate, damaged in [("--corrupt", 0.1, corrupt), ("--truncate", 0.3, truncate),
                                      ("--garbage", 0.5, garbage)]:
            with self.subTest(option=option):
                outcomes, _ = self.run_kind(option, rate)
                self.assertTrue(all(line.what == "tx" for line in outcomes))
                hits = 0
                for line in outcomes:
                    if line.note == "-":
                        self.assertEqual(line.got, REPLY)
                        continue
                    hits += 1
                    kind, _, value = line.note.partition("=")
                    self.assertEqual(kind, option[2:])
                    self.assertTrue(damaged(value, line.got), line)
                self.assertEqual(hits, round(100 * rate))
                # The wire alone tells the same count.
                self.assertEqual(sum(1 for line in outcomes if line.got != REPLY), round(100 * rate))

    def test_late(self):
        outcomes, released = self.run_kind("--late", 0.25)
        held = [i for i, line in enumerate(outcomes) if line.what == "hold"]
        self.assertEqual(len(held), 25)
        for i, line in enumerate(outcomes):
            self.assertEqual(line.bytes, REPLY)
            self.assertEqual(line.note, "late" if i in held else "-")
            if i in held:
                self.assertEqual(line.waiting, 0)
            # A held answer leaves only once the next request has arrived, and before that one's answer.
            self.assertEqual([l.bytes for l in released[i + 1]], [REPLY] if i in held else [])
        self.assertTrue(all(l.got == REPLY for r in released for l in r))

    def test_answers_spoilt_by_number(self):
        # Answers 2 to 6 spoilt each its own way, the others as they are; the request carried out all the same.
        spoilt = "2:crc,3:cut,4:station,5:exception=4,6:drop"
        with Board(SIM, *HELD, "--spoil-answers", spoilt) as b:
            b.open()
            outcomes, _ = exchange(b, 7)
            time.sleep(0.3)
            self.assertEqual(b.port.in_waiting, 0, "bytes on the wire that the log does not show")
        crc_flipped = REPLY[:-1] + bytes([REPLY[-1] ^ 0x01])
        self.assertFalse(crc_ok(crc_flipped))
        expected = [("tx", REPLY, "-"), ("tx", crc_flipped, "spoil=crc"), ("tx", REPLY[:-2], "spoil=cut"),
                    ("tx", with_crc(bytes([2]) + REPLY[1:-2]), "spoil=station"),
                    ("tx", with_crc(bytes([1, 0x83, 4])), "spoil=exception"), ("drop", None, "drop"),
                    ("tx", REPLY, "-")]
        for line, (what, wire, note) in zip(outcomes, expected):
            self.assertEqual((line.what, line.note), (what, note), line)
            if what == "tx":
                self.assertEqual(line.got, wire, line)

    def test_spoil_answers_refuses_what_it_cannot_do(self):
        for value in ["2", "2:bent", "0:crc", "2:exception=0", "2:exception=256", "x:crc", "2:crc,"]:
            with self.subTest(value=value):
                run = subprocess.run([SIM, "--spoil-answers", value], capture_output=True, text=True, timeout=10)
                self.assertEqual(run.returncode, 2)
                self.assertIn("--spoil-answers", run.stderr.splitlines()[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
