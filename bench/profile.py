#!/usr/bin/python3
"""Instructions a read and a poll cycle of the tool, counted by callgrind on the virtual board.

Each figure is the difference of two runs that differ only in their length, divided by the reads (or poll
cycles) the longer one made more: start-up, the first read and the tear-down cancel out. Counts are of the
tool's process in user space (callgrind sees no kernel time); a wake-up that reads one byte still shows as the
event-loop and QSerialPort work it causes.

  bench/profile.py [--build build-bench] [--keep DIR] [--breakdown N]

--keep keeps the callgrind files of all four runs in DIR for callgrind_annotate. --breakdown N prints the N
functions that cost most a poll cycle, inclusive, from the same difference of the two polling runs.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import Board, qt_env  # noqa: E402


def instructions(outfile):
    with open(outfile) as f:
        for line in f:
            m = re.match(r"^(?:summary|totals): (\d+)", line)
            if m:
                return int(m.group(1))
    raise RuntimeError(f"no totals in {outfile}")


def inclusive_costs(outfile):
    """Instructions of each function, callees included, from callgrind_annotate."""
    done = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", outfile],
                          capture_output=True, text=True, check=True)
    costs = {}
    for line in done.stdout.splitlines():
        m = re.match(r"^\s*([\d,]+) \([^)]*\)\s+(.*?)(?: \[[^\]]*\])?$", line)
        if m and "PROGRAM TOTALS" not in line:
            name = re.sub(r"'\d+$", "", m.group(2).split(":", 1)[-1])
            costs[name] = costs.get(name, 0) + int(m.group(1).replace(",", ""))
    return costs


def callgrind(binary, args, outfile, timeout):
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={outfile}", binary] + args
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=qt_env())
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({done.returncode}): {done.stderr[-2000:]}")
    return instructions(outfile), done.stdout


def measure(build, breakdown=0, keep="", say=print):
    """Instructions a read on the instant line and a poll cycle of the build's tool, and, with breakdown N, the
    N costliest functions a poll cycle (callees included) as (k instructions, name) pairs."""
    bindir = os.path.join(os.path.abspath(build), "bin")
    sim = os.path.join(bindir, "ht4730-sim")
    link = os.path.join(bindir, "ht4730-bench-tool-link")
    work = tempfile.mkdtemp(prefix="ht4730-profile-")
    result = {}
    try:
        # Single reads on an instant line: the click, the repaint it causes, the receive handler.
        counts = {}
        for reads in (100, 300):
            board = Board(sim, work, f"instant{reads}", [])
            try:
                counts[reads], _ = callgrind(link, ["--device", board.link, "--reads", str(reads)],
                                             os.path.join(work, f"reads{reads}.cg"), 900)
            finally:
                board.stop()
        result["read"] = (counts[300] - counts[100]) / 200
        say(f"instant line: {result['read'] / 1e6:.3f} M instructions a read "
            f"({counts[100]} for 100 reads, {counts[300]} for 300)")

        # Polling at 200 ms on a paced 9600 line (slow enough for callgrind): a tick, the request on the
        # wire, the reply arriving byte by byte, its handling and the repaints.
        cycles = {}
        for seconds in (4, 12):
            board = Board(sim, work, f"poll{seconds}", ["--pace", "--baud", "9600"])
            try:
                total, out = callgrind(link, ["--device", board.link, "--poll", str(seconds), "--period", "200"],
                                       os.path.join(work, f"poll{seconds}.cg"), 900)
            finally:
                board.stop()
            summary = next(line for line in out.splitlines() if line.startswith("#"))
            decoded = int(re.search(r"decoded=(\d+)", summary).group(1))
            wakeups = int(re.search(r"wakeups=(\d+)", summary).group(1))
            cycles[seconds] = (total, decoded, wakeups)
        (t1, d1, w1), (t2, d2, w2) = cycles[4], cycles[12]
        if d2 <= d1:
            raise RuntimeError(f"polling decoded {d1} and {d2} replies")
        result["cycle"] = (t2 - t1) / (d2 - d1)
        result["wakeups"] = w2 / d2
        say(f"polling, 9600 paced: {result['cycle'] / 1e6:.3f} M instructions a poll cycle "
            f"({d1} and {d2} replies decoded); {w2 / d2:.1f} wake-ups a cycle")
        if breakdown:
            short = inclusive_costs(os.path.join(work, "poll4.cg"))
            long = inclusive_costs(os.path.join(work, "poll12.cg"))
            per_cycle = {name: (long[name] - short.get(name, 0)) / (d2 - d1) for name in long}
            result["breakdown"] = sorted(((cost / 1e3, name) for name, cost in per_cycle.items()), reverse=True)
            say(f"the {breakdown} costliest functions a poll cycle, callees included (k instructions):")
            for cost, name in result["breakdown"][:breakdown]:
                say(f"  {cost:9.1f}  {name[:150]}")
        if keep:
            os.makedirs(keep, exist_ok=True)
            for name in ("reads100.cg", "reads300.cg", "poll4.cg", "poll12.cg"):
                shutil.copy(os.path.join(work, name), os.path.join(keep, name))
            say(f"callgrind files in {keep}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                                        "build-bench"))
    parser.add_argument("--keep", default="")
    parser.add_argument("--breakdown", type=int, default=0)
    args = parser.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is missing (scripts/setup.sh installs it)")
    measure(args.build, args.breakdown, os.path.abspath(args.keep) if args.keep else "")


if __name__ == "__main__":
    main()
