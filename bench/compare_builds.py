#!/usr/bin/python3
"""Two builds of the tool side by side: polling CPU and decode latency, start-up and peak memory.

Polling: each build's window polls at 50 ms on a paced 9600 line under one Xvfb, on a board of its own, the
order of the two alternated round by round, mbpoll after each pair. Footprint: the two tool windows and the
bare window started one after another, alternated. Prints the figures and their ratios; writes nothing.

  bench/compare_builds.py --before DIR [--after build-bench] [--seconds 30] [--rounds 3] [--starts 15]

DIR is a Release build tree of the older code made with -DHT4730_BENCH=ON (for instance a `git worktree` of
the older commit, built as bench/run builds build-bench); its own ht4730-sim is not used.
"""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import Bench, Board, qt_env  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def bench_of(build, work=None, sim=None):
    bench = Bench(argparse.Namespace(build=build, quick=False, reps=1))
    if work:
        bench.work = work
    if sim:
        bench.sim = sim
    return bench


def pct(run):
    return 100.0 * run["cpu"] / run["wall"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--starts", type=int, default=15)
    args = parser.parse_args()

    after = bench_of(os.path.abspath(args.after))
    before = bench_of(os.path.abspath(args.before), after.work, after.sim)
    builds = {"before": before, "after": after}
    try:
        display = after.display()
        runs = {"before": [], "after": [], "mbpoll": []}
        for r in range(args.rounds):
            order = ("before", "after") if r % 2 == 0 else ("after", "before")
            for key in order:
                run = builds[key].poll_tool(f"compare_{key}{r}", args.seconds, display)
                runs[key].append(run)
                print(f"round {r + 1} {key}: {run['decoded']} of {run['sent']} decoded, CPU {pct(run):.3f} % of a "
                      f"core, decode latency p50 {run['lat50']:.1f} us", flush=True)
            m = after.poll_mbpoll(f"compare_mbpoll{r}", args.seconds, 12)
            runs["mbpoll"].append(m)
            print(f"round {r + 1} mbpoll -l 12: CPU {pct(m):.3f} % of a core", flush=True)

        board = Board(after.sim, after.work, "compare_footprint", ["--pace", "--baud", "9600"])
        env = qt_env()
        env["HT4730_COM1"] = board.link
        starts = {"bare": ([], []), "before": ([], []), "after": ([], [])}
        try:
            for _ in range(args.starts):
                for key, bench, program in (("bare", after, "ht4730-bench-bare-window"),
                                            ("before", before, "ht4730-bench-tool-window"),
                                            ("after", after, "ht4730-bench-tool-window")):
                    ms, mib, _ = bench.launch(program, ["--quit-after", "300"], env)
                    starts[key][0].append(ms)
                    starts[key][1].append(mib)
        finally:
            board.stop()
    finally:
        after.close()

    print()
    print("| Round | CPU before | CPU after | mbpoll | before / mbpoll | after / mbpoll | after / before | "
          "decode latency p50 before, after |")
    print("|---|---|---|---|---|---|---|---|")
    for r in range(args.rounds):
        b, a, m = pct(runs["before"][r]), pct(runs["after"][r]), pct(runs["mbpoll"][r])
        print(f"| {r + 1} | {b:.3f} % | {a:.3f} % | {m:.3f} % | {b / m:.2f} | {a / m:.2f} | {a / b:.3f} | "
              f"{runs['before'][r]['lat50']:.0f}, {runs['after'][r]['lat50']:.0f} µs |")
    med = {key: (statistics.median(ms), statistics.median(mib)) for key, (ms, mib) in starts.items()}
    print()
    print(f"start to first shown, median of {args.starts}: before {med['before'][0]:.1f} ms, after "
          f"{med['after'][0]:.1f} ms ({med['after'][0] / med['before'][0]:.3f}), bare window {med['bare'][0]:.1f} ms")
    print(f"peak RSS, median: before {med['before'][1]:.1f} MiB, after {med['after'][1]:.1f} MiB "
          f"({med['after'][1] / med['before'][1]:.3f}), bare window {med['bare'][1]:.1f} MiB")


if __name__ == "__main__":
    main()
