#!/usr/bin/python3
"""Two builds of the tool side by side, and their section of the performance notes.

Instructions a read and a poll cycle (callgrind, bench/profile.py's harness) of each build. Polling: each build's
window polls at 50 ms on a paced 9600 line under one Xvfb, on a board of its own, the order of the two alternated
round by round; in each round mbpoll, the bare C reader and each build's drawing floor run after them, on the
same machine. Resident memory of each build's window halfway through its first round, by part (/proc/PID/smaps),
and the heap at its peak by what allocated it (valgrind massif, polling at 200 ms). Footprint: the two tool windows
and the bare window started one after another, alternated; idle CPU of both builds at once. Prints the figures
and writes them between their marks in docs/PERFORMANCE.md (--output), unless --no-write.

  bench/compare_builds.py --before DIR [--after build-bench] [--seconds 30] [--rounds 3] [--starts 15]
                          [--idle 30] [--heap-seconds 8] [--no-callgrind] [--output FILE] [--no-write]

DIR is a Release build tree of the older code made with -DHT4730_BENCH=ON (for instance the older commit
unpacked with `git archive` and built as bench/run builds build-bench); its own ht4730-sim is not used.
"""

import argparse
import datetime
import json
import os
import re
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import profile as callgrind_profile  # noqa: E402
from run_bench import ROOT, Bench, Board, machine_line, qt_env, write_section  # noqa: E402

BEGIN = "<!-- window before and after: begin -->"
END = "<!-- window before and after: end -->"
# The functions of a poll cycle the section shows, before and after, as callgrind_annotate names them (a row's
# names are added up: the same part under the names of both builds).
BREAKDOWN = [
    ("the repaints (`paintAndFlush`)", "QWidgetRepaintManager::paintAndFlush()"),
    ("of them: the scroll bar", "QScrollBar::paintEvent(QPaintEvent*)",
     "(anonymous namespace)::KeptLookScrollBar::paintEvent(QPaintEvent*)"),
    ("of them: the hex box's text", "HexBox::paintEvent(QPaintEvent*)"),
    ("of them: the counts and the lamps (`QLabel::paintEvent`)", "QLabel::paintEvent(QPaintEvent*)"),
    ("of them: the value boxes that changed", "QLineEdit::paintEvent(QPaintEvent*)"),
    ("of them: which controls are opaque (`getOpaqueChildren`)", "QWidgetPrivate::getOpaqueChildren() const"),
    ("the receive event (`CommPort::OnComm`)", "CommPort::OnComm()"),
    ("of it: the reply's text into the hex box", "HexBox::setPlainText(QString const&)"),
]


def bench_of(build, work=None, sim=None):
    bench = Bench(argparse.Namespace(build=build, quick=False, reps=1))
    if work:
        bench.work = work
    if sim:
        bench.sim = sim
    return bench


def pct(run):
    return 100.0 * run["cpu"] / run["wall"]


def median(values):
    return statistics.median(values)


# Frames that only pass an allocation on: the part is named by the first caller above them.
GENERIC_FRAMES = ("QArrayData::", "QListData", "operator new", "malloc", "realloc", "calloc", "QString::",
                  "QByteArray::", "QImageData::create", "QImage::QImage", "QHashPrivate", "QMapData", "g_malloc",
                  "g_slice", "std::", "QRegion", "QVectorPath", "qMalloc")


def frame_name(frame):
    """A frame of massif's tree as the section names it."""
    if frame.startswith("???"):
        where = re.search(r"\(in (?:.*/)?([^/)]*)\)", frame)
        return f"a function of {where.group(1)}" if where else "a function without a name"
    if frame.startswith("in ") and "places" in frame:
        return re.sub(r"^in (\d+) places, all below massif's threshold.*$", r"\1 places, each below 1 %", frame)
    return re.sub(r" \((?:in|at) [^)]*\)$", "", frame)


def heap_at_peak(bench, name, seconds, display):
    """The window's heap at its peak while polling at 200 ms under massif: the total and its largest parts, each
    the allocating function with the caller that holds most of it."""
    board = Board(bench.sim, bench.work, name, ["--pace", "--baud", "9600"])
    out = os.path.join(bench.work, name + ".massif")
    try:
        done = subprocess.run(["valgrind", "--tool=massif", f"--massif-out-file={out}",
                               bench.tool("ht4730-bench-tool-link"), "--device", board.link, "--poll", str(seconds),
                               "--period", "200"], capture_output=True, text=True, timeout=seconds + 600,
                              env=qt_env(display))
        if done.returncode != 0:
            raise RuntimeError(f"massif failed ({done.returncode}): {done.stderr[-2000:]}")
    finally:
        board.stop()
    with open(out) as f:
        text = f.read()
    snapshots = text.split("snapshot=")[1:]
    peak = next((s for s in snapshots if "heap_tree=peak" in s), None)
    if peak is None:
        raise RuntimeError("massif gave no peak snapshot")
    heap = int(re.search(r"mem_heap_B=(\d+)", peak).group(1))
    extra = int(re.search(r"mem_heap_extra_B=(\d+)", peak).group(1))
    # The tree of the peak: each line "n<children>: <bytes> <frame>", one blank of indent a level.
    nodes = []
    for line in peak.split("heap_tree=peak", 1)[1].splitlines():
        m = re.match(r"^( *)n\d+: (\d+) (?:0x[0-9A-F]+: )?(.*)$", line)
        if m:
            nodes.append((len(m.group(1)), int(m.group(2)), frame_name(m.group(3))))

    def named_below(at):
        """The first frame with a name of its own down the largest callers' line from node `at`."""
        depth = nodes[at][0]
        while True:
            children = []
            for k in range(at + 1, len(nodes)):
                if nodes[k][0] <= depth:
                    break
                if nodes[k][0] == depth + 1:
                    children.append(k)
            if not children:
                return None
            at = max(children, key=lambda k: nodes[k][1])
            depth = nodes[at][0]
            name = nodes[at][2]
            if not name.startswith("a function of") and not any(g in name for g in GENERIC_FRAMES):
                return nodes[at][1], name

    parts = [[size, name, named_below(k)] for k, (depth, size, name) in enumerate(nodes) if depth == 1]
    return dict(heap=heap, extra=extra, parts=parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--starts", type=int, default=15)
    parser.add_argument("--idle", type=int, default=30)
    parser.add_argument("--heap-seconds", type=int, default=8)
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "PERFORMANCE.md"))
    parser.add_argument("--no-write", action="store_true")
    parser.add_argument("--save", default="", help="where the run's raw figures go (JSON; default "
                        "build-bench/compare_builds.json)")
    parser.add_argument("--from-saved", default="", help="writes the section from a run's saved figures")
    args = parser.parse_args()
    if args.from_saved:
        with open(args.from_saved) as f:
            saved = json.load(f)
        for key, value in saved.get("args", {}).items():
            setattr(args, key, value)
        text = section(args, datetime.datetime.fromisoformat(saved["started"]), saved["load_before"],
                       saved["load_after"], saved["profiles"], saved["runs"], saved["heaps"], saved["starts"],
                       saved["idle"])
        print(text)
        if not args.no_write:
            write_section(args.output, text, BEGIN, END)
            print(f"wrote {args.output}")
        return

    started = datetime.datetime.now(datetime.timezone.utc)
    load_before = os.getloadavg()
    after = bench_of(os.path.abspath(args.after))
    before = bench_of(os.path.abspath(args.before), after.work, after.sim)
    builds = {"before": before, "after": after}
    keys = ("before", "after")
    profiles = {}
    if not args.no_callgrind:
        for key in keys:
            print(f"callgrind, {key}:", flush=True)
            profiles[key] = callgrind_profile.measure(builds[key].bin[:-len("/bin")], breakdown=400,
                                                      say=lambda text: print("  " + text, flush=True))
    runs = {key: [] for key in ("before", "after", "mbpoll", "bare", "floor_before", "floor_after")}
    try:
        display = after.display()
        for r in range(args.rounds):
            order = keys if r % 2 == 0 else tuple(reversed(keys))
            for key in order:
                run = builds[key].poll_tool(f"compare_{key}{r}", args.seconds, display, memory=(r == 0))
                runs[key].append(run)
                print(f"round {r + 1} {key}: {run['decoded']} of {run['sent']} decoded, CPU {pct(run):.3f} % of a "
                      f"core, decode latency p50 {run['lat50']:.1f} us", flush=True)
            m = after.poll_mbpoll(f"compare_mbpoll{r}", args.seconds, 12)
            runs["mbpoll"].append(m)
            b = after.poll_bare(f"compare_bare{r}", args.seconds)
            runs["bare"].append(b)
            print(f"round {r + 1} mbpoll -l 12: CPU {pct(m):.3f} % of a core; bare reader: decode latency p50 "
                  f"{b['lat50']:.1f} us", flush=True)
            for key in order:
                f = builds[key].poll_floor(args.seconds, display)
                runs["floor_" + key].append(f)
                print(f"round {r + 1} drawing floor {key}: CPU {pct(f):.3f} % of a core", flush=True)
        heaps = {key: heap_at_peak(builds[key], f"heap_{key}", args.heap_seconds, display) for key in keys}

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
            # Idle: both builds with the port open and nothing asked, at the same time.
            procs = {key: subprocess.Popen([builds[key].tool("ht4730-bench-tool-window"), "--idle-cpu",
                                            str(args.idle)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                           text=True, env=env) for key in keys}
            idle = {}
            for key, proc in procs.items():
                text, _ = proc.communicate(timeout=args.idle + 60)
                idle[key] = (float(re.search(r"idle_cpu_s=([\d.]+)", text).group(1)),
                             float(re.search(r"idle_wall_s=([\d.]+)", text).group(1)))
        finally:
            board.stop()
    finally:
        after.close()
        shutil.rmtree(after.work, ignore_errors=True)

    load_after = os.getloadavg()
    with open(os.path.join(ROOT, "build-bench", "compare_builds.json") if not args.save else args.save, "w") as f:
        json.dump(dict(args={k: getattr(args, k) for k in ("before", "seconds", "rounds", "starts", "idle",
                                                          "heap_seconds")},
                       started=started.isoformat(), load_before=load_before, load_after=load_after,
                       profiles=profiles, runs=runs, heaps=heaps, starts=starts, idle=idle), f)
    text = section(args, started, load_before, load_after, profiles, runs, heaps, starts, idle)
    print()
    print(text)
    if not args.no_write:
        write_section(args.output, text, BEGIN, END)
        print(f"wrote {args.output}")


def keys_of(runs):
    return [key for key in ("before", "after") if runs.get(key)]


def section(args, started, load_before, load_after, profiles, runs, heaps, starts, idle):
    lines = []
    add = lines.append
    add(BEGIN)
    add("")
    add("## The window before and after, side by side")
    add("")
    before_dir = os.path.abspath(args.before)
    if before_dir.startswith(ROOT + os.sep):
        before_dir = os.path.relpath(before_dir, ROOT)
    add(f"Figures of one run of `bench/compare_builds.py --before {before_dir}`, "
        f"{started:%Y-%m-%d %H:%M} UTC, on {machine_line()}; load average {load_before[0]:.1f} before and "
        f"{load_after[0]:.1f} after (a shared machine). Before: the older build given; after: this one. Release "
        f"builds; each figure of a row comes from the same run.")
    add("")

    def verdict(ok):
        return "met" if ok else "**missed**"

    if profiles:
        b, a = profiles["before"], profiles["after"]
        add("Instructions in user space (callgrind, `bench/profile.py`'s harness, offscreen): a poll cycle at 200 ms "
            "on the paced 9600 line and a read on the instant line, each from the difference of a long and a short "
            "run; callees included.")
        add("")
        add("| | before | after | after / before | target | |")
        add("|---|---|---|---|---|---|")
        add(f"| **a poll cycle** | {b['cycle'] / 1e3:.0f} k | {a['cycle'] / 1e3:.0f} k | "
            f"{a['cycle'] / b['cycle']:.3f} | ≤ 500 k | {verdict(a['cycle'] <= 500e3)} |")
        add(f"| a read on the instant line | {b['read'] / 1e3:.0f} k | {a['read'] / 1e3:.0f} k | "
            f"{a['read'] / b['read']:.3f} | | |")
        costs = {key: {name: cost for cost, name in profiles[key].get("breakdown", [])} for key in profiles}
        for label, *names in BREAKDOWN:
            before_k = sum(costs["before"].get(name, 0.0) for name in names)
            after_k = sum(costs["after"].get(name, 0.0) for name in names)
            add(f"| {label} | {before_k:.0f} k | {after_k:.0f} k | | | |")
        add("")

    n = args.rounds
    add(f"Polling at 50 ms on a paced 9600 line for {args.seconds} s under one Xvfb, {n} rounds, the two builds "
        "alternated; in each round mbpoll (`-l 12`), the bare C reader and each build's drawing floor (the window "
        "showing a poll cycle's two steps with no line) after them. CPU in % of a core over the polling.")
    add("")
    add("| Round | decoded, before / after | CPU before | CPU after | mbpoll | bare reader | floor before | "
        "floor after | after / mbpoll | after / its floor | before / mbpoll | before / its floor | decode p50 "
        "before, after, bare reader | after / bare | before / bare |")
    add("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    ratio = {k: [] for k in ("am", "af", "bm", "bf", "al", "bl")}
    for r in range(n):
        bb, aa, m = runs["before"][r], runs["after"][r], runs["mbpoll"][r]
        fb, fa, bare = runs["floor_before"][r], runs["floor_after"][r], runs["bare"][r]
        ratio["am"].append(pct(aa) / pct(m))
        ratio["af"].append(pct(aa) / pct(fa))
        ratio["bm"].append(pct(bb) / pct(m))
        ratio["bf"].append(pct(bb) / pct(fb))
        ratio["al"].append(aa["lat50"] / bare["lat50"])
        ratio["bl"].append(bb["lat50"] / bare["lat50"])
        add(f"| {r + 1} | {bb['decoded']} of {bb['sent']} / {aa['decoded']} of {aa['sent']} | {pct(bb):.3f} | "
            f"{pct(aa):.3f} | {pct(m):.3f} | {pct(bare):.3f} | {pct(fb):.3f} | {pct(fa):.3f} | {ratio['am'][-1]:.2f} | "
            f"{ratio['af'][-1]:.2f} | {ratio['bm'][-1]:.2f} | {ratio['bf'][-1]:.2f} | {bb['lat50']:.0f}, "
            f"{aa['lat50']:.0f}, {bare['lat50']:.0f} µs | {ratio['al'][-1]:.2f} | {ratio['bl'][-1]:.2f} |")
    add(f"| **median** | | {median([pct(x) for x in runs['before']]):.3f} | "
        f"{median([pct(x) for x in runs['after']]):.3f} | {median([pct(x) for x in runs['mbpoll']]):.3f} | "
        f"{median([pct(x) for x in runs['bare']]):.3f} | "
        f"{median([pct(x) for x in runs['floor_before']]):.3f} | {median([pct(x) for x in runs['floor_after']]):.3f} | "
        f"**{median(ratio['am']):.2f}** | **{median(ratio['af']):.2f}** | {median(ratio['bm']):.2f} | "
        f"{median(ratio['bf']):.2f} | | **{median(ratio['al']):.2f}** | {median(ratio['bl']):.2f} |")
    add("")
    split = {key: (median([x["wake50"] for x in runs[key]]), median([x["handled50"] for x in runs[key]]))
             for key in keys_of(runs)}
    bare_lat = median([x["lat50"] for x in runs["bare"]])
    add(f"The decode latency in two (medians of the rounds' p50): from the reply's last byte to the event loop's read "
        f"notification before {split['before'][0]:.0f} µs, after {split['after'][0]:.0f} µs "
        f"({split['after'][0] / bare_lat:.2f} × the bare reader's whole {bare_lat:.0f} µs); from it to the end of the "
        f"receive handler before {split['before'][1]:.0f} µs, after {split['after'][1]:.0f} µs.")
    add("")
    add("| Target (after) | Median | |")
    add("|---|---|---|")
    add(f"| CPU polling ≤ 2.0 × mbpoll | {median(ratio['am']):.2f} | {verdict(median(ratio['am']) <= 2.0)} |")
    add(f"| CPU polling ≤ 1.1 × the drawing floor | {median(ratio['af']):.2f} | "
        f"{verdict(median(ratio['af']) <= 1.1)} |")
    add(f"| decode latency p50 ≤ 1.5 × the bare C reader | {median(ratio['al']):.2f} | "
        f"{verdict(median(ratio['al']) <= 1.5)} |")
    med = {key: (median(ms), median(mib)) for key, (ms, mib) in starts.items()}
    start_ok = med["after"][0] <= med["before"][0] * 1.05
    idle_ok = idle["after"][0] <= max(idle["before"][0] * 1.1, idle["before"][0] + 0.01)
    add(f"| start-up not worse (median of {args.starts}, start to first shown) | before {med['before'][0]:.1f} ms, "
        f"after {med['after'][0]:.1f} ms ({med['after'][0] / med['before'][0]:.3f}; bare window "
        f"{med['bare'][0]:.1f} ms) | {verdict(start_ok)} |")
    add(f"| idle CPU not worse ({args.idle} s, port open, both at once) | before {idle['before'][0]:.3f} s, after "
        f"{idle['after'][0]:.3f} s | {verdict(idle_ok)} |")
    add("")
    add(f"Peak RSS of a start (median of {args.starts}): before {med['before'][1]:.1f} MiB, after "
        f"{med['after'][1]:.1f} MiB ({med['after'][1] / med['before'][1]:.3f}), bare window {med['bare'][1]:.1f} MiB.")
    add("")
    memory = {key: runs[key][0]["resident"] for key in ("before", "after")}
    if memory["before"] and memory["after"]:
        add("Resident memory halfway through the first round's polling (`/proc/PID/smaps`), its largest parts:")
        add("")
        add("| Part | before, MiB | after, MiB |")
        add("|---|---|---|")
        add(f"| **all** | **{memory['before']['total'] / 1024:.1f}** | **{memory['after']['total'] / 1024:.1f}** |")
        if "written" in memory["before"] and "written" in memory["after"]:
            add(f"| of it written by the process itself (`Private_Dirty`) | {memory['before']['written'] / 1024:.1f} | "
                f"{memory['after']['written'] / 1024:.1f} |")
        shown = [part for part, _ in memory["after"]["parts"][:8]]
        b_parts, a_parts = dict(memory["before"]["parts"]), dict(memory["after"]["parts"])
        for part in shown:
            add(f"| {part} | {b_parts.get(part, 0) / 1024:.1f} | {a_parts.get(part, 0) / 1024:.1f} |")
        rest_b = memory["before"]["total"] - sum(b_parts.get(p, 0) for p in shown)
        rest_a = memory["after"]["total"] - sum(a_parts.get(p, 0) for p in shown)
        add(f"| the rest | {rest_b / 1024:.1f} | {rest_a / 1024:.1f} |")
        add("")
    if heaps:
        add(f"The heap at its peak while polling ({args.heap_seconds} s at 200 ms under massif): before "
            f"{heaps['before']['heap'] / 2**20:.2f} MiB (+{heaps['before']['extra'] / 2**20:.2f} MiB the allocator's "
            f"own), after {heaps['after']['heap'] / 2**20:.2f} MiB (+{heaps['after']['extra'] / 2**20:.2f} MiB). "
            "The largest parts after, each by the function that allocated it and the caller that holds most of it:")
        add("")
        add("| KiB | allocated by | mostly for |")
        add("|---|---|---|")
        for size, name, child in heaps["after"]["parts"][:8]:
            add(f"| {size / 1024:.0f} | `{name[:90]}` | {f'`{child[1][:90]}` ({child[0] / 1024:.0f} KiB)' if child else ''} |")
        add("")
    add("`bench/compare_builds.py --before DIR` makes this section; DIR is the older commit built as `bench/run` "
        "builds build-bench.")
    add("")
    add(END)
    return "\n".join(lines)


if __name__ == "__main__":
    main()
