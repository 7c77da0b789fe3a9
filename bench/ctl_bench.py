#!/usr/bin/python3
"""Benchmarks of ht4730ctl, side by side with mbpoll and the libmodbus client in one run, on the virtual board.

1. One `ht4730ctl read` process on an instant line, start to exit, against one `mbpoll -1` of the same ten
   registers (mbpoll sleeps 20 ms a run), the two alternating.
2. `log --period 0` on a paced 9600-baud line: time a read against the wire time of request, answer and the
   board's turnaround (3.5 characters of quiet), with the libmodbus client's own loop beside it.
3. `log --period 50` for a minute on the paced line: every answer decoded, CPU a share of one core, mbpoll
   at the same period beside it.

Writes its section of docs/PERFORMANCE.md between the ht4730ctl markers (after the notes, which the main
report keeps). Nothing here passes or fails: it prints and records.
"""

import argparse
import datetime
import os
import re
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import ROOT, Board, fmt, machine_line, percentile, run_samples, write_section  # noqa: E402

BEGIN = "<!-- ht4730ctl: begin -->"
END = "<!-- ht4730ctl: end -->"
MBPOLL_READ = ["mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-0", "-r", "0", "-c", "10", "-t", "4"]


def timed_run(cmd):
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    elapsed = (time.perf_counter() - start) * 1000.0
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({done.returncode}): {done.stderr.strip()}")
    return elapsed


class CtlBench:
    def __init__(self, args):
        self.bin = os.path.join(os.path.abspath(args.build), "bin")
        self.ctl = os.path.join(self.bin, "ht4730ctl")
        self.sim = os.path.join(self.bin, "ht4730-sim")
        self.quick = args.quick
        self.work = os.path.join("/tmp", f"ht4730-ctl-bench-{os.getpid()}")
        os.makedirs(self.work, exist_ok=True)
        self.results = {}

    def say(self, text):
        print(text, flush=True)

    def startup(self):
        runs = 10 if self.quick else 40
        board = Board(self.sim, self.work, "startup", [])
        try:
            ctl, mb = [], []
            for _ in range(runs):  # alternating, so that both see the same machine
                ctl.append(timed_run([self.ctl, "--port", board.link, "read"]))
                mb.append(timed_run(MBPOLL_READ + ["-1", board.link]))
        finally:
            board.stop()
        r = dict(runs=runs, ctl=statistics.median(ctl), mb=statistics.median(mb), ctl_p90=percentile(ctl, 90),
                 mb_p90=percentile(mb, 90))
        r["ratio"] = r["ctl"] / r["mb"]
        self.results["startup"] = r
        self.say(f"start to exit: ht4730ctl read median {r['ctl']:.2f} ms (p90 {r['ctl_p90']:.2f}), "
                 f"mbpoll -1 {r['mb']:.2f} ms (p90 {r['mb_p90']:.2f}); ratio {r['ratio']:.3f}")

    def wire(self):
        reads = 40 if self.quick else 300
        baud = 9600
        byte = 10.0 / baud
        ideal_ms = (33 * byte + max(3.5 * byte, 0.00175)) * 1000.0
        board = Board(self.sim, self.work, "wire", ["--pace", "--baud", str(baud)])
        try:
            since = time.monotonic()
            done = subprocess.run([self.ctl, "--port", board.link, "log", "--period", "0", "--count", str(reads)],
                                  capture_output=True, text=True, timeout=reads + 60)
            until = time.monotonic()
            if done.returncode != 0:
                raise RuntimeError(f"log failed: {done.stderr.strip()}")
            requests = [f[0] for f in board.frames("rx", since, until)]
            lib, _ = run_samples([os.path.join(self.bin, "ht4730-bench-libmodbus"), "--baud", str(baud), "--count",
                                  str(reads), board.link], 600)
        finally:
            board.stop()
        rows = [line.split(",") for line in done.stdout.splitlines()[1:]]
        ok = sum(1 for row in rows if len(row) > 2 and row[2] == "ok")
        periods = [(b - a) * 1000.0 for a, b in zip(requests, requests[1:])]
        r = dict(reads=reads, ok=ok, ideal_ms=ideal_ms, p50=percentile(periods, 50), p99=percentile(periods, 99),
                 lib50=percentile(lib, 50) / 1000.0, lib99=percentile(lib, 99) / 1000.0)
        r["ratio"] = r["p50"] / ideal_ms
        r["lib_ratio"] = r["lib50"] / ideal_ms
        self.results["wire"] = r
        self.say(f"paced 9600: ht4730ctl log --period 0 a read p50 {r['p50']:.3f} ms p99 {r['p99']:.3f} ms, "
                 f"{ok}/{reads} ok; libmodbus p50 {r['lib50']:.3f} ms; wire {ideal_ms:.3f} ms; ratio "
                 f"{r['ratio']:.4f} (libmodbus {r['lib_ratio']:.4f})")

    def polling(self):
        seconds = 10 if self.quick else 60
        byte = 10.0 / 9600
        exchange_ms = (33 * byte + max(3.5 * byte, 0.00175)) * 1000.0
        delay_ms = max(1, round(50 - exchange_ms))
        board = Board(self.sim, self.work, "poll", ["--pace", "--baud", "9600"])
        try:
            out = open(os.path.join(self.work, "poll.csv"), "w")
            start = time.monotonic()
            proc = subprocess.Popen([self.ctl, "--port", board.link, "log", "--period", "50"], stdout=out,
                                    stderr=subprocess.PIPE, text=True)
            time.sleep(seconds)
            proc.send_signal(signal.SIGINT)
            _, status, usage = os.wait4(proc.pid, 0)
            wall = time.monotonic() - start
            out.close()
            summary = proc.stderr.read()
            replies = board.frames("tx")
        finally:
            board.stop()
        with open(os.path.join(self.work, "poll.csv")) as f:
            rows = [line.split(",") for line in f.read().splitlines()[1:]]
        ok = sum(1 for row in rows if len(row) > 2 and row[2] == "ok")
        cpu = usage.ru_utime + usage.ru_stime

        board = Board(self.sim, self.work, "poll_mbpoll", ["--pace", "--baud", "9600"])
        try:
            with open(os.path.join(self.work, "poll_mbpoll.out"), "w") as mbout:
                mstart = time.monotonic()
                mb = subprocess.Popen(MBPOLL_READ + ["-l", str(delay_ms), board.link], stdout=mbout,
                                      stderr=subprocess.STDOUT)
                time.sleep(seconds)
                mb.send_signal(signal.SIGINT)
                _, _, musage = os.wait4(mb.pid, 0)
                mwall = time.monotonic() - mstart
            mb_requests = len(board.frames("rx"))
        finally:
            board.stop()
        mcpu = musage.ru_utime + musage.ru_stime
        r = dict(seconds=seconds, rows=len(rows), ok=ok, replies=len(replies), cpu=cpu, wall=wall,
                 share=cpu / wall * 100.0, wakeups=usage.ru_nvcsw, exit=os.waitstatus_to_exitcode(status),
                 summary=summary.strip().splitlines()[-1] if summary.strip() else "", mb_cpu=mcpu, mb_wall=mwall,
                 mb_share=mcpu / mwall * 100.0, mb_requests=mb_requests, delay_ms=delay_ms)
        self.results["poll"] = r
        self.say(f"polling 50 ms for {seconds} s: {len(rows)} rows, {ok} ok, board answered {len(replies)}; CPU "
                 f"{cpu:.3f} s in {wall:.1f} s = {r['share']:.3f} % of a core, {r['wakeups']} wake-ups; mbpoll -l "
                 f"{delay_ms}: {mcpu:.3f} s in {mwall:.1f} s = {r['mb_share']:.3f} %, {mb_requests} requests")


def section(bench, started):
    r = bench.results
    lines = [BEGIN, "", "## ht4730ctl", ""]
    add = lines.append
    load = bench.load
    add(f"Figures of one run of `bench/ctl_bench.py`{' --quick' if bench.quick else ''}, {started:%Y-%m-%d %H:%M} "
        f"UTC, on {machine_line()}, load average {load[0][0]:.1f} before and {load[1][0]:.1f} after (a shared "
        "machine); each pair measured side by side in the same run, alternating where it can.")
    add("")
    add("| Benchmark | ht4730ctl | Beside it | Ratio | Target |")
    add("|---|---|---|---|---|")
    if "startup" in r:
        s = r["startup"]
        add(f"| One read process on an instant line, start to exit (median of {s['runs']}) | {s['ctl']:.2f} ms | "
            f"`mbpoll -1` {s['mb']:.2f} ms | {s['ratio']:.3f} | ≤ 0.5 × mbpoll: "
            f"{'met' if s['ratio'] <= 0.5 else '**missed**'} |")
    if "wire" in r:
        w = r["wire"]
        add(f"| `log --period 0` at 9600 paced, a read (p50 of {w['reads']}; {w['ok']} ok) | {w['p50']:.3f} ms "
            f"(p99 {w['p99']:.3f}) | wire time {w['ideal_ms']:.3f} ms; libmodbus loop {w['lib50']:.3f} ms "
            f"({w['lib_ratio']:.4f}); ht4730ctl ÷ libmodbus {w['p50'] / w['lib50']:.4f} | {w['ratio']:.4f} | ≤ 1.01 × wire: "
            f"{'met' if w['ratio'] <= 1.01 else '**missed**'} |")
    if "poll" in r:
        p = r["poll"]
        every = p["ok"] == p["replies"] == p["rows"]
        add(f"| `log --period 50` for {p['seconds']} s at 9600 paced | {p['share']:.3f} % of a core "
            f"({p['cpu']:.3f} s CPU in {p['wall']:.1f} s), {p['ok']} of {p['rows']} rows ok, board answered "
            f"{p['replies']} | `mbpoll -l {p['delay_ms']}` {p['mb_share']:.3f} % | "
            f"{p['share'] / p['mb_share']:.2f} × mbpoll | ≤ 1 % and every answer decoded: "
            f"{'met' if p['share'] <= 1.0 and every else '**missed**'} |")
    add("")
    add("The wire time of a read is its 33 bytes at 10 bits a byte and the board's 3.5 characters of quiet before "
        "it answers. A read process's time includes loading Qt, opening the line and the read itself. Where a target is "
        "missed, the figure beside it tells the program from the machine: the libmodbus loop and mbpoll ran the same "
        "line in the same run, so a ratio to them near 1 means the line and the machine, not ht4730ctl, set the figure.")
    add("")
    add(END)
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--ctl-only", default="startup,wire,poll", help="comma-separated: startup, wire, poll")
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "PERFORMANCE.md"))
    # bench/run hands every script the same options; those meant for the others are left alone.
    args, _ = parser.parse_known_args()
    bench = CtlBench(args)
    started = datetime.datetime.utcnow()
    before = os.getloadavg()
    for name in args.ctl_only.split(","):
        getattr(bench, {"startup": "startup", "wire": "wire", "poll": "polling"}[name])()
    bench.load = (before, os.getloadavg())
    write_section(args.output, section(bench, started), BEGIN, END)
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
