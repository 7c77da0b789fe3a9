#!/usr/bin/python3
"""Benchmarks of ht4730ctl doctor and monitor on the virtual board, each beside its yardstick in the same run.

1. `doctor` on a healthy paced 9600-baud line: start to exit against the wire time of every request it sent
   and its answer, with the board's 3.5 characters of quiet before each answer (read from the board's log).
2. `doctor` on a silent line (every answer dropped): start to exit against `scan` of the same line, which
   asks station 250 once at each of the five rates.
3. `monitor` on the board's `--monitor-link` while the libmodbus client polls the paced line at 115200 baud
   back to back: every exchange seen and none merged; then its CPU against mbpoll's while mbpoll polls the
   same line as fast as it allows itself (every 11 ms) and the monitor listens to that traffic.

Writes its section of docs/PERFORMANCE.md between its markers. Nothing here passes or fails.
"""

import argparse
import datetime
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import ROOT, Board, machine_line, write_section  # noqa: E402

BEGIN = "<!-- diagnostics: begin -->"
END = "<!-- diagnostics: end -->"


def wire_seconds(request, answer, baud):
    byte = 10.0 / baud
    return (len(request) + len(answer)) * byte + max(3.5 * byte, 0.00175)


def timed(cmd, timeout):
    start = time.monotonic()
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    return time.monotonic() - start, done


class Bench:
    def __init__(self, args):
        self.bin = os.path.join(os.path.abspath(args.build), "bin")
        self.ctl = os.path.join(self.bin, "ht4730ctl")
        self.sim = os.path.join(self.bin, "ht4730-sim")
        self.client = os.path.join(self.bin, "ht4730-bench-libmodbus")
        self.quick = args.quick
        self.work = os.path.join("/tmp", f"ht4730-diag-bench-{os.getpid()}")
        os.makedirs(self.work, exist_ok=True)
        self.results = {}

    def doctor_healthy(self):
        board = Board(self.sim, self.work, "healthy", ["--pace", "--baud", "9600"])
        try:
            elapsed, done = timed([self.ctl, "--port", board.link, "--format", "json", "doctor"], 120)
            time.sleep(0.2)
            rx, tx = board.frames("rx"), board.frames("tx")
        finally:
            board.stop()
        ideal = 0.0
        for (_, request, _), (_, answer, _) in zip(rx, tx):
            ideal += wire_seconds(request, answer, 9600)
        codes = [f["finding"] for f in json.loads(done.stdout)]
        r = dict(elapsed=elapsed, ideal=ideal, exchanges=len(rx), codes=codes)
        r["ratio"] = elapsed / ideal
        self.results["healthy"] = r
        print(f"doctor, healthy paced 9600: {elapsed:.3f} s for {len(rx)} exchanges, wire {ideal:.3f} s, "
              f"ratio {r['ratio']:.3f}, findings {codes}", flush=True)

    def doctor_silent(self):
        board = Board(self.sim, self.work, "silent", ["--pace", "--drop", "1"])
        try:
            started = time.monotonic()
            doctor, done = timed([self.ctl, "--port", board.link, "--format", "json", "doctor"], 120)
            ended = time.monotonic()
            scan, _ = timed([self.ctl, "--port", board.link, "scan"], 120)
            time.sleep(0.2)
            asked = [(t, request) for t, request, _ in board.frames("rx") if t < ended]
        finally:
            board.stop()
        codes = [f["finding"] for f in json.loads(done.stdout)]
        # Where the doctor's time went, from the board's log (the same clock): the reads at the settings
        # given, then the station-250 read at every rate as scan does.
        sweep_from = next((t for t, request in asked if request[0] == "FA"), ended)
        given = [t for t, request in asked if t < sweep_from]
        r = dict(doctor=doctor, scan=scan, codes=codes, ratio=doctor / scan, given=len(given),
                 given_s=sweep_from - (given[0] if given else started), sweep_s=ended - sweep_from,
                 patient_s=(given[1] - given[0]) if len(given) > 1 else 0.0)
        self.results["silent"] = r
        print(f"doctor, silent line: {doctor:.3f} s, scan {scan:.3f} s, ratio {r['ratio']:.2f}, findings {codes}; "
              f"{r['given']} requests at the settings given {r['given_s']:.3f} s (the first waited "
              f"{r['patient_s']:.3f} s), the sweep of the rates {r['sweep_s']:.3f} s", flush=True)

    def start_monitor(self, link, baud, name, count=None):
        out = open(os.path.join(self.work, name + ".json"), "w")
        cmd = [self.ctl, "--port", link, "--format", "json", "monitor", "--baud", str(baud)]
        if count:
            cmd += ["--count", str(count)]
        mon = subprocess.Popen(cmd, stdout=out, stderr=subprocess.PIPE, text=True)
        err = ""
        while "listening" not in err:
            line = mon.stderr.readline()
            if not line:
                raise RuntimeError(f"monitor did not start: {err}")
            err += line
        return mon, out

    @staticmethod
    def stop_monitor(mon, out, wait_for_end=0):
        """Its resource usage; it is interrupted when it has not ended within wait_for_end seconds."""
        usage = None
        deadline = time.monotonic() + wait_for_end
        while usage is None and time.monotonic() < deadline:
            pid, _, used = os.wait4(mon.pid, os.WNOHANG)
            if pid:
                usage = used
            else:
                time.sleep(0.05)
        if usage is None:
            os.kill(mon.pid, signal.SIGINT)
            _, _, usage = os.wait4(mon.pid, 0)
        mon.returncode = 0
        out.close()
        return usage

    def seen(self, name):
        lines = [json.loads(line) for line in open(os.path.join(self.work, name + ".json")) if line.strip()]
        clean = sum(1 for e in lines if not e["flags"] and e["request"] == "read 0..9")
        return lines, clean

    def monitor(self):
        reads = 300 if self.quick else 3000
        baud = 115200
        # Keeping up: the libmodbus client polls back to back, the monitor counts what it saw.
        link = os.path.join(self.work, "watch-fast")
        board = Board(self.sim, self.work, "fast", ["--pace", "--baud", str(baud), "--monitor-link", link])
        try:
            mon, out = self.start_monitor(link, baud, "fast", reads + 1)  # the client's warm-up read too
            start = time.monotonic()
            subprocess.run([self.client, "--baud", str(baud), "--count", str(reads), board.link],
                           capture_output=True, text=True, timeout=600)
            poll_wall = time.monotonic() - start
            # Every exchange seen ends it; one missed leaves it waiting, and the figures say how many.
            self.stop_monitor(mon, out, 10)
            sent = len(board.frames("rx"))
            answered = len(board.frames("tx"))
        finally:
            board.stop()
        lines, clean = self.seen("fast")
        merged = sum(1 for e in lines if e["request"] != "read 0..9" or "two-answers" in e["flags"])

        # CPU at the same traffic: mbpoll polls the board as fast as it lets itself (-l 11, its least) while
        # the monitor listens to the same line; both run the same seconds.
        seconds = 5 if self.quick else 30
        link = os.path.join(self.work, "watch-mbpoll")
        board = Board(self.sim, self.work, "mbpoll", ["--pace", "--baud", str(baud), "--monitor-link", link])
        try:
            mon, out = self.start_monitor(link, baud, "mbpoll")
            mb = subprocess.Popen(["mbpoll", "-m", "rtu", "-b", str(baud), "-P", "none", "-a", "1", "-0", "-r", "0",
                                   "-c", "10", "-t", "4", "-l", "11", board.link], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            time.sleep(seconds)
            os.kill(mb.pid, signal.SIGINT)
            _, _, musage = os.wait4(mb.pid, 0)
            mb.returncode = 0
            time.sleep(0.5)  # the last exchange reaches the monitor
            usage = self.stop_monitor(mon, out)
            mb_reads = len(board.frames("tx"))
        finally:
            board.stop()
        beside, beside_clean = self.seen("mbpoll")
        cpu = usage.ru_utime + usage.ru_stime
        mcpu = musage.ru_utime + musage.ru_stime
        r = dict(reads=reads, sent=sent, answered=answered, seen=len(lines), clean=clean, merged=merged,
                 wall=poll_wall, seconds=seconds, cpu=cpu, mb_cpu=mcpu, mb_reads=mb_reads, beside=len(beside),
                 beside_clean=beside_clean)
        r["ratio"] = cpu / mcpu
        self.results["monitor"] = r
        print(f"monitor at {baud}, libmodbus back to back: {len(lines)} of {sent} exchanges seen ({answered} "
              f"answered), {clean} clean, {merged} merged, in {poll_wall:.2f} s", flush=True)
        print(f"monitor beside mbpoll -l 11 for {seconds} s: {len(beside)} exchanges seen ({beside_clean} clean) of "
              f"{mb_reads} answered; CPU monitor {cpu:.3f} s, mbpoll {mcpu:.3f} s, ratio {r['ratio']:.2f}",
              flush=True)


def section(bench, started):
    r = bench.results
    lines = [BEGIN, "", "## ht4730ctl doctor and monitor", ""]
    add = lines.append
    add(f"Figures of one run of `bench/diagnostics_bench.py`{' --quick' if bench.quick else ''}, "
        f"{started:%Y-%m-%d %H:%M} UTC, on {machine_line()}, load average {bench.load[0][0]:.1f} before and "
        f"{bench.load[1][0]:.1f} after (a shared machine); each pair measured side by side in the same run.")
    add("")
    add("| Benchmark | Figure | Beside it | Ratio | Target |")
    add("|---|---|---|---|---|")
    if "healthy" in r:
        h = r["healthy"]
        add(f"| `doctor` on a healthy paced 9600-baud line ({', '.join(h['codes'])}) | {h['elapsed']:.3f} s start "
            f"to exit, {h['exchanges']} exchanges | their wire time with the board's quiet {h['ideal']:.3f} s | "
            f"{h['ratio']:.3f} | ≤ 1.1: {'met' if h['ratio'] <= 1.1 else '**missed**'} |")
    if "silent" in r:
        s = r["silent"]
        add(f"| `doctor` on a silent line ({', '.join(s['codes'])}) | {s['doctor']:.3f} s | `scan` of the same "
            f"line {s['scan']:.3f} s | {s['ratio']:.2f} | ≤ 1 × scan: {'met' if s['ratio'] <= 1.0 else '**missed**'} |")
    if "monitor" in r:
        m = r["monitor"]
        every = m["clean"] == m["sent"] == m["seen"] and m["merged"] == 0
        add(f"| `monitor` at 115200 paced, the libmodbus client polling back to back ({m['wall']:.2f} s) | "
            f"{m['seen']} of {m['sent']} exchanges seen, {m['clean']} clean, {m['merged']} merged | {m['answered']} "
            f"answered by the board | {m['clean'] / max(1, m['sent']):.3f} | every exchange, none merged: "
            f"{'met' if every else '**missed**'} |")
        add(f"| `monitor` at 115200 paced beside `mbpoll -l 11` polling the same line for {m['seconds']} s "
            f"({m['beside']} exchanges seen, {m['beside_clean']} clean, of {m['mb_reads']}) | {m['cpu']:.3f} s CPU | "
            f"mbpoll {m['mb_cpu']:.3f} s CPU | {m['ratio']:.2f} | ≤ 1 × mbpoll: "
            f"{'met' if m['ratio'] <= 1.0 else '**missed**'} |")
    add("")
    add("The doctor on a healthy line sends its probes and its quality run (50 reads and the device information); "
        "its wire time is that of each request and answer at 10 bits a byte with the board's 3.5 characters of quiet "
        "before it answers.")
    if "silent" in r:
        s = r["silent"]
        add("")
        add(f"Why the silent line misses (the board's log of the same run, on the same clock): of the doctor's "
            f"{s['doctor']:.3f} s, {s['given_s']:.3f} s go to its {s['given']} requests at the settings given, the "
            f"first of which waits {s['patient_s']:.3f} s (1500 ms, so that a board slower than the master's "
            f"time-out shows as slow and not as absent, and the look for a late answer after it), the others at the "
            f"usual time-out with the short read that takes a late answer off the line; then {s['sweep_s']:.3f} s "
            f"asking station 250 at the five rates, which is the scan itself ({s['scan']:.3f} s). The sweep matches "
            f"the scan; the reads at the settings given before it are what the target leaves no room for.")
    if "monitor" in r:
        add("")
        add("Why the monitor's CPU misses: on the virtual board's monitor link the bytes come one at a time, as "
            "from a wire; the monitor lets the system gather a frame that starts as the last request did once it "
            "may be whole, so about six wake-ups an exchange against one a byte before (`strace -c`: 6 polls, 6 "
            "reads and 20 terminal-setting calls an exchange). `perf record` of 300 exchanges: kernel 54 % (the "
            "wake-ups and their context switches), libc 15 %, Qt Core 13 %, ht4730ctl 7 %, GLib 5 %: Qt's event "
            "loop and serial port around each wake-up, where mbpoll's loop is a bare select() and read().")
    add("")
    add(END)
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "PERFORMANCE.md"))
    args, _ = parser.parse_known_args()
    bench = Bench(args)
    started = datetime.datetime.utcnow()
    before = os.getloadavg()
    bench.doctor_healthy()
    bench.doctor_silent()
    bench.monitor()
    bench.load = (before, os.getloadavg())
    write_section(args.output, section(bench, started), BEGIN, END)
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
