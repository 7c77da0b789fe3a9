#!/usr/bin/python3
"""Times ht4730ctl scan and provision on the paced virtual board against what the wire allows.

Each figure is a ratio of two numbers of the same run: the measured wall time of the program, and the bound
the line sets for exactly the exchanges it made (request and answer bytes at the rate, 3.5 characters of
silence before each answer, and the full timeout of every probe that drew nothing). The section it writes into
docs/PERFORMANCE.md sits in the notes, which bench/run_bench.py keeps when it writes its own figures.
"""

import argparse
import datetime
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import write_section  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEGIN = "<!-- production figures: begin -->"
END = "<!-- production figures: end -->"
MARGIN = 0.100  # the scan's turnaround margin, as ht4730ctl uses it
SCAN_RATES = [9600, 19200, 4800, 38400, 2400]


def byte_time(rate):
    return 10.0 / rate


def silence(rate):
    return max(3.5 * byte_time(rate), 0.00175)


def timeout(rate, answer_bytes, margin):
    """The transport's time allowed for one answer: request and answer on the wire plus the margin."""
    return int((8 + answer_bytes) * byte_time(rate) * 1000 + 0.999999) / 1000.0 + margin


class Board:
    def __init__(self, sim, work, name, args):
        self.link = os.path.join(work, name)
        self.logpath = os.path.join(work, name + ".log")
        self.log = open(self.logpath, "w")
        self.proc = subprocess.Popen([sim, "--link", self.link, "--log", "--pace"] + args, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.link):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("the virtual board did not start: " + " ".join(args))
            time.sleep(0.01)

    def lines(self):
        self.log.flush()
        with open(self.logpath) as f:
            return [l.rstrip("\n") for l in f][1:]  # the first line is the path of the line

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.log.close()


def parse(line):
    head, _, note = line.partition(" : ")
    parts = head.split()
    return float(parts[0]), parts[1], [p for p in parts[2:] if re.fullmatch("[0-9A-F]{2}", p)], note


def timed(cmd, **kw):
    start = time.monotonic()
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=600, **kw)
    return time.monotonic() - start, done


def scan_unknown(ctl, sim, work, reps):
    """One board at 2400 baud, station 37: four probes draw nothing, the fifth finds it, two reads confirm."""
    rows = []
    for rep in range(reps):
        board = Board(sim, work, f"scan{rep}", ["--baud", "2400", "--station", "37"])
        try:
            wall, done = timed([ctl, "--port", board.link, "scan"])
            if done.returncode != 0:
                raise RuntimeError("scan failed: " + done.stderr)
        finally:
            board.stop()
        bound = 0.0
        misses = 0
        for rate in SCAN_RATES:
            if rate == 2400:
                break
            bound += timeout(rate, 7, MARGIN)  # the deadline runs from the write, request included
            misses += 1
        b = byte_time(2400)
        for answer in (7, 25, 16):  # address read, ten registers, information
            bound += 8 * b + silence(2400) + answer * b
        probes_wire = sum(15 * byte_time(r) for r in SCAN_RATES)
        rows.append(dict(wall=wall, bound=bound, misses=misses, probes_wire=probes_wire))
    return rows


def full_sweep(ctl, sim, work, reps, stations):
    """Two boards on one bus at 9600: the station-250 answers collide, so every station is asked in turn."""
    rows = []
    bus = os.path.join(work, "bus")
    with open(bus, "w") as f:
        f.write("5 9600 BOARD-A\n200 9600 BOARD-B\n")
    for rep in range(reps):
        board = Board(sim, work, f"sweep{rep}", ["--bus", bus])
        try:
            wall, done = timed([ctl, "--port", board.link, "--format", "csv", "scan", "--bauds", "9600", "--stations",
                                f"1-{stations}"])
            lines = board.lines()
        finally:
            board.stop()
        if done.returncode != 0 or done.stdout.count("BOARD-") != (2 if stations >= 200 else 1):
            raise RuntimeError("sweep failed: " + done.stdout + done.stderr)
        b = byte_time(9600)
        answered = sum(1 for l in lines if parse(l)[1] == "tx")
        asked = sum(1 for l in lines if parse(l)[1] == "rx")
        missed = asked - answered
        # Each probe: its request on the wire plus its timeout when nobody answered; the answered exchanges
        # at their own length.
        bound = missed * (8 * b + timeout(9600, 7, MARGIN))
        timeouts = missed * timeout(9600, 7, MARGIN)  # the deadline runs from the write: the request is in it
        for l in lines:
            t, what, data, _ = parse(l)
            if what == "tx":
                bound += 8 * b + silence(9600) + len(data) * b
                timeouts += 8 * b + silence(9600) + len(data) * b
        rows.append(dict(wall=wall, bound=bound, timeouts=timeouts, probes=asked))
    return rows


def provision(ctl, sim, work, boards):
    """boards virtual boards one after another; the harness swaps each as soon as its record row is written."""
    fifo = os.path.join(work, "next")
    record = os.path.join(work, "record.csv")
    plan = os.path.join(work, "plan.csv")
    with open(plan, "w") as f:
        f.write("station,baud,temp-cal,hum-cal,temp-high,temp-low,hum-high,hum-low\n")
        for k in range(boards):
            f.write(f"{10 + k},19200,-0.5,1.25,60,-10,85,15\n")
    board = Board(sim, work, "prod", ["--boards", str(boards), "--control", fifo])
    try:
        start = time.monotonic()
        proc = subprocess.Popen([ctl, "--port", board.link, "provision", "--plan", plan, "--record", record],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        rows = 0
        deadline = time.monotonic() + 60 * boards
        while rows < boards and time.monotonic() < deadline:
            time.sleep(0.005)
            if os.path.exists(record):
                with open(record) as f:
                    now = max(0, sum(1 for _ in f) - 1)
                while rows < now:
                    rows += 1
                    with open(fifo, "w") as c:
                        c.write("next\n")
        out, err = proc.communicate(timeout=60)
        total = time.monotonic() - start
        lines = board.lines()
    finally:
        board.stop()
    if proc.returncode != 0 or out.count("PASS") != boards:
        raise RuntimeError("provision failed: " + out + err)

    # Per board, from its first frame at the factory settings to the answer of its read-back: the time the
    # tool works on it. Wire: every byte both ways at the rate of the moment, and the silence before each answer.
    per_board, wire_share = [], []
    rate, first, wire, done = 9600, None, 0.0, True
    for l in lines:
        t, what, data, note = parse(l)
        if what == "plug":
            rate, first, wire, done = 9600, None, 0.0, False
            continue
        if done or what not in ("rx", "tx"):
            continue
        if first is None:
            if what != "rx" or note != "ok":
                continue  # the last probe for the board before, arriving at the new one
            first = t
        wire += len(data) * byte_time(rate) + (silence(rate) if what == "tx" else 0)
        if what == "tx" and "rate=" in note:
            rate = int(note.split("rate=")[1].split(",")[0])
        if what == "tx" and rate != 9600 and len(data) == 16:  # the read-back's information answer
            end = t + len(data) * byte_time(rate)
            per_board.append(end - first)
            wire_share.append(wire / (end - first))
            done = True  # what follows is the wait for the board to go
    return dict(total=total, boards=boards, per_board=per_board, wire_share=wire_share)


def median(values):
    s = sorted(values)
    return s[len(s) // 2] if s else float("nan")


def report(scan, sweep, prod, stations, started):
    w = median([r["wall"] for r in scan])
    bnd = median([r["bound"] for r in scan])
    lines = [BEGIN, "",
             f"### Scan and production station: figures of `bench/production.py`, {started} UTC",
             "",
             f"Machine: {platform.machine()}, {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}. The virtual board "
             "paced (`--pace`); ht4730ctl from build-bench. Each ratio is the program's wall time (process start to "
             "exit) over the bound the wire sets for the exchanges it made in the same run.",
             "",
             "| What | Measured | Bound from the wire | Ratio | Target |",
             "|---|---|---|---|---|",
             f"| scan, one board at 2400 baud, station 37 ({len(scan)} runs, median) | {w:.3f} s | {bnd:.3f} s "
             f"(4 probes' timeouts + 3 exchanges at 2400) | {w / bnd:.3f} | ≤ 1.1 |",
             f"| the same against 1 s + the five probes' wire time | {w:.3f} s | "
             f"{1 + scan[0]['probes_wire']:.3f} s | {w / (1 + scan[0]['probes_wire']):.3f} | ≤ 1.0 |"]
    sw = median([r["wall"] for r in sweep])
    sb = median([r["bound"] for r in sweep])
    st = median([r["timeouts"] for r in sweep])
    lines.append(f"| sweep of stations 1 to {stations} at 9600 ({sweep[0]['probes']} probes, {len(sweep)} runs) | "
                 f"{sw:.3f} s | {sb:.3f} s (request + timeout per probe) | {sw / sb:.4f} | ≤ 1.05 |")
    lines.append(f"| the same against the timeouts alone (each deadline counts from the write, request included) | "
                 f"{sw:.3f} s | {st:.3f} s | {sw / st:.4f} | |")
    lines += ["",
              f"Provisioning {prod['boards']} boards from a plan (two calibrations, four limits, a new address, 19200 "
              "baud, everything read back): "
              f"{median(prod['per_board']):.3f} s a board from its first frame to the last answer of its read-back "
              f"(min {min(prod['per_board']):.3f}, max {max(prod['per_board']):.3f}), of which "
              f"{100 * median(prod['wire_share']):.1f} % is wire time; the whole run took {prod['total']:.2f} s, "
              f"{prod['total'] / prod['boards']:.2f} s a board with the swap of the boards (the tool looks for the "
              "next board every 100 ms).",
              "", END]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "PERFORMANCE.md"))
    parser.add_argument("--only", default="prod")
    args, _ = parser.parse_known_args()
    if "prod" not in args.only.split(","):
        return
    ctl = os.path.join(args.build, "bin", "ht4730ctl")
    sim = os.path.join(args.build, "bin", "ht4730-sim")
    started = datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M")
    work = tempfile.mkdtemp(prefix="ht4730-prod-")
    try:
        reps = 1 if args.quick else 3
        stations = 50 if args.quick else 247
        scan = scan_unknown(ctl, sim, work, reps)
        print("scan:", scan)
        sweep = full_sweep(ctl, sim, work, 1 if args.quick else 2, stations)
        print("sweep:", sweep)
        prod = provision(ctl, sim, work, 3 if args.quick else 10)
        print("provision:", prod)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    section = report(scan, sweep, prod, stations, started)
    print(section)
    write_section(args.output, section, BEGIN, END)
    print("wrote", args.output)


if __name__ == "__main__":
    sys.exit(main())
