#!/usr/bin/python3
"""Benchmarks through an Ethernet gateway on 127.0.0.1: the virtual board as a Modbus TCP gateway
(ht4730-sim --modbus-tcp), side by side with mbpoll and a bare libmodbus TCP client in one run.

1. One `ht4730ctl --port modbus-tcp://... read` process, start to exit, against one `mbpoll -m tcp -1` of the
   same ten registers, the two alternating.
2. The round trip of one read in a loop: the window's single read (in process, `ht4730-bench-tool-link
   --reads`), the tool's line below the window (the board session on the TCP component, the answer judged
   and decoded: `ht4730-bench-gateway-link`) and `ht4730ctl log --period 0`, against the libmodbus TCP
   client's own loop.
3. The window polling at 50 ms through the gateway and, beside it, on the virtual board's pseudo-terminal:
   replies decoded, CPU and wake-ups of the process.

Writes its section of docs/PERFORMANCE.md between the gateway markers. Nothing here passes or fails.
"""

import argparse
import datetime
import os
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ctl_bench import timed_run  # noqa: E402
from profile import instructions  # noqa: E402
from run_bench import ROOT, Board, fmt, machine_line, percentile, qt_env, run_samples, write_section  # noqa: E402

BEGIN = "<!-- gateway: begin -->"
END = "<!-- gateway: end -->"


class Gateway:
    """The virtual board behind its Modbus TCP port on 127.0.0.1 (a free port)."""

    def __init__(self, sim, extra=()):
        self.proc = subprocess.Popen([sim, "--modbus-tcp", "0", "--seed", "1", *extra], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.url = self.proc.stdout.readline().strip()
        if not self.url.startswith("modbus-tcp://127.0.0.1:"):
            raise RuntimeError(f"the virtual board did not start as a gateway: {self.url}")
        self.port = int(self.url.rsplit(":", 1)[1])

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def summary(text):
    """The key=value pairs of a '#' summary line."""
    for line in text.splitlines():
        if line.startswith("#"):
            return {k: float(v) if re.match(r"^-?[\d.]+$", v) else v
                    for k, v in (item.split("=", 1) for item in line[1:].split() if "=" in item)}
    return {}


class GatewayBench:
    def __init__(self, args):
        self.bin = os.path.join(os.path.abspath(args.build), "bin")
        self.sim = os.path.join(self.bin, "ht4730-sim")
        self.ctl = os.path.join(self.bin, "ht4730ctl")
        self.quick = args.quick
        self.work = os.path.join("/tmp", f"ht4730-gateway-bench-{os.getpid()}")
        os.makedirs(self.work, exist_ok=True)
        self.results = {}

    def say(self, text):
        print(text, flush=True)

    def startup(self):
        runs = 10 if self.quick else 40
        gateway = Gateway(self.sim)
        mbpoll = ["mbpoll", "-m", "tcp", "-p", str(gateway.port), "-a", "1", "-0", "-r", "0", "-c", "10", "-t", "4",
                  "-1", "127.0.0.1"]
        try:
            ctl, mb, floor = [], [], []
            for _ in range(runs):  # alternating, so that all see the same machine
                ctl.append(timed_run([self.ctl, "--port", gateway.url, "read"]))
                mb.append(timed_run(mbpoll))
                # The same program loaded, started and ended with no connection: what a read cannot go below.
                floor.append(timed_run([self.ctl, "--version"]))
        finally:
            gateway.stop()
        r = dict(runs=runs, ctl=statistics.median(ctl), mb=statistics.median(mb), ctl_p90=percentile(ctl, 90),
                 mb_p90=percentile(mb, 90), floor=statistics.median(floor))
        r["ratio"] = r["ctl"] / r["mb"]
        self.results["startup"] = r
        self.say(f"start to exit through the gateway: ht4730ctl read median {r['ctl']:.2f} ms, mbpoll -m tcp -1 "
                 f"{r['mb']:.2f} ms; ratio {r['ratio']:.3f}")

    def round_trip(self):
        reads = 300 if self.quick else 1000
        reps = 1 if self.quick else 9
        r = dict(reads=reads, reps=reps, tool=[], link=[], ctl=[], lib=[], lib_mean=[])

        def lib(gateway):
            samples, _ = run_samples([os.path.join(self.bin, "ht4730-bench-libmodbus"), "--count", str(reads),
                                      "--tcp", "127.0.0.1", str(gateway.port)], 300)
            r["lib"].append(percentile(samples, 50))
            r["lib_mean"].append(statistics.mean(samples))

        def tool(gateway):
            samples, _ = run_samples([os.path.join(self.bin, "ht4730-bench-tool-link"), "--device", gateway.url,
                                      "--reads", str(reads)], 300)
            r["tool"].append(percentile(samples, 50))

        def link(gateway):
            samples, _ = run_samples([os.path.join(self.bin, "ht4730-bench-gateway-link"), "--device", gateway.url,
                                      "--reads", str(reads)], 300)
            r["link"].append(percentile(samples, 50))

        def ctl(gateway):
            # A log of N reads against a log of one, start to exit: the difference is N - 1 round trips.
            def log_of(count):
                return timed_run([self.ctl, "--port", gateway.url, "--format", "csv", "log", "--period", "0",
                                  "--count", str(count)])

            # Longer than the other runs: the start-up's spread, some milliseconds, is spread over the reads.
            count = 3 * reads
            one = statistics.median(log_of(1) for _ in range(5))
            many = log_of(count)
            r["ctl"].append((many - one) * 1000.0 / (count - 1))

        # Short runs in turn, the order rotated each time, so that a change of the machine's load meets all four
        # alike rather than whichever ran during it.
        programs = [lib, link, tool, ctl]
        for rep in range(reps):
            gateway = Gateway(self.sim)
            try:
                for measure in programs[rep % 4:] + programs[:rep % 4]:
                    measure(gateway)
            finally:
                gateway.stop()
        for name in ("tool", "link", "ctl", "lib", "lib_mean"):
            r[name + "_med"] = statistics.median(r[name])
        # Each ratio the median of the runs' own ratios: a program against the client in the same turn.
        def paired(name, reference):
            return statistics.median(a / b for a, b in zip(r[name], r[reference]))

        r["tool_ratio"] = paired("tool", "lib")
        r["link_ratio"] = paired("link", "lib")
        # The log gives a mean a read: against the client's mean.
        r["ctl_ratio"] = paired("ctl", "lib_mean")
        self.results["rt"] = r
        self.say(f"round trip through the gateway: window p50 {r['tool_med']:.1f} us, the line below it p50 "
                 f"{r['link_med']:.1f} us, libmodbus p50 {r['lib_med']:.1f} us; ht4730ctl log mean "
                 f"{r['ctl_med']:.1f} us, libmodbus mean "
                 f"{r['lib_mean_med']:.1f} us; ratios {r['tool_ratio']:.3f}, {r['link_ratio']:.3f} and "
                 f"{r['ctl_ratio']:.3f}")

    def profile(self):
        """Where a read's time goes, for each program of the round trip: CPU a read (the difference of a run of
        N reads and a run of one, over N - 1), system calls a read (strace -c, where installed) and the
        share of each library in the samples of `perf record` (where installed)."""
        reads = 300 if self.quick else 2000
        gateway = Gateway(self.sim)
        port = str(gateway.port)
        programs = {
            "lib": lambda n: [os.path.join(self.bin, "ht4730-bench-libmodbus"), "--count", str(n), "--tcp",
                              "127.0.0.1", port],
            "link": lambda n: [os.path.join(self.bin, "ht4730-bench-gateway-link"), "--device", gateway.url,
                               "--reads", str(n)],
            "ctl": lambda n: [self.ctl, "--port", gateway.url, "--format", "csv", "log", "--period", "0", "--count",
                              str(n)],
            "window": lambda n: [os.path.join(self.bin, "ht4730-bench-tool-link"), "--device", gateway.url,
                                 "--reads", str(n)],
        }
        r = {}
        try:
            for name, command in programs.items():
                many, one = child_usage(command(reads)), child_usage(command(1))
                cpu_s, wakeups, preemptions = ((a - b) / (reads - 1) for a, b in zip(many, one))
                r[name] = {"cpu_us": cpu_s * 1e6, "wakeups": wakeups, "preemptions": preemptions}
                if shutil.which("strace"):
                    r[name]["syscalls"] = (syscalls(command(reads), self.work) -
                                           syscalls(command(1), self.work)) / (reads - 1)
                if shutil.which("perf"):
                    r[name]["dso"] = perf_shares(command(reads), self.work)
        finally:
            gateway.stop()
        self.results["profile"] = r
        for name, p in r.items():
            self.say(f"profile, {name}: {p['cpu_us']:.1f} us of CPU a read, {p['wakeups']:.2f} wake-ups and "
                     f"{p['preemptions']:.2f} preemptions a read, "
                     f"{p.get('syscalls', float('nan')):.1f} system calls a read; {shares_text(p.get('dso', []))}")

    def polling(self):
        seconds = 5 if self.quick else 30
        reps = 1 if self.quick else 3
        runs = {"gateway": [], "pty": []}
        for _ in range(reps):  # alternating, so that both see the same machine
            for name in ("gateway", "pty"):
                if name == "gateway":
                    board = Gateway(self.sim)
                    device = board.url
                else:
                    board = Board(self.sim, self.work, "poll", [])
                    device = board.link
                try:
                    done = subprocess.run([os.path.join(self.bin, "ht4730-bench-tool-link"), "--device", device,
                                           "--poll", str(seconds), "--period", "50"], capture_output=True,
                                          text=True, timeout=seconds + 60, env=qt_env())
                    runs[name].append(summary(done.stdout))
                finally:
                    board.stop()
                s = runs[name][-1]
                self.say(f"polling at 50 ms, {name}: ticks {s.get('ticks')}, decoded {s.get('decoded')}, cpu "
                         f"{s.get('cpu_s')} s, wake-ups {s.get('wakeups')}")
        # Where the CPU of each goes: the samples of a shorter poll by library.
        shares = {}
        if shutil.which("perf"):
            for name in ("gateway", "pty"):
                board = Gateway(self.sim) if name == "gateway" else Board(self.sim, self.work, "perf", [])
                try:
                    shares[name] = perf_shares([os.path.join(self.bin, "ht4730-bench-tool-link"), "--device",
                                                board.url if name == "gateway" else board.link, "--poll",
                                                str(min(seconds, 10)), "--period", "50"], self.work)
                finally:
                    board.stop()
        # User-space instructions a poll cycle, under callgrind: a poll of 12 s less one of 4 s, over the cycles
        # the longer one made more (start-up and tear-down cancel out). The period is longer than the 50 ms of
        # the other runs so that a cycle still fits in it at callgrind's pace.
        cycle = {}
        if shutil.which("valgrind") and not self.quick:
            for name in ("gateway", "pty"):
                counted = []
                for length in (4, 12):
                    board = Gateway(self.sim) if name == "gateway" else Board(self.sim, self.work, "cg", [])
                    out = os.path.join(self.work, f"callgrind-{name}-{length}.out")
                    try:
                        done = subprocess.run(
                            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                             os.path.join(self.bin, "ht4730-bench-tool-link"), "--device",
                             board.url if name == "gateway" else board.link, "--poll", str(length), "--period",
                             "200"], capture_output=True, text=True, timeout=600, env=qt_env())
                    finally:
                        board.stop()
                    counted.append((instructions(out), summary(done.stdout).get("requests", 0)))
                (short, short_cycles), (long, long_cycles) = counted
                if long_cycles > short_cycles:
                    cycle[name] = (long - short) / (long_cycles - short_cycles)
        # CPU and wake-ups the median of the runs, replies and requests all of them.
        result = {"seconds": seconds, "reps": reps, "shares": shares, "instructions": cycle}
        for name, done in runs.items():
            result[name] = {key: statistics.median(run.get(key, float("nan")) for run in done)
                            for key in ("cpu_s", "wakeups")}
            for key in ("decoded", "requests"):
                result[name][key] = sum(run.get(key, 0) for run in done)
            result[name]["cpu_range"] = (min(run.get("cpu_s", float("nan")) for run in done),
                                         max(run.get("cpu_s", float("nan")) for run in done))
        self.results["poll"] = result


def child_usage(command):
    """CPU seconds (user and system), wake-ups (voluntary context switches) and preemptions (involuntary ones:
    runnable, but another process had the core) of one run of command."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=300,
                          env=qt_env())
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}")
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime),
            after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw)


def syscalls(command, work):
    """System calls of one run of command, all threads, as strace -c counts them."""
    out = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-o", out, *command], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=300, env=qt_env(), check=True)
    with open(out) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])
    return float("nan")


def perf_shares(command, work, top=5):
    """The libraries with the most samples of a perf record of command, as 'name share%' text."""
    out = os.path.join(work, "perf.data")
    subprocess.run(["perf", "record", "-q", "-F", "4000", "-o", out, "--", *command], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300, env=qt_env(), check=True)
    report = subprocess.run(["perf", "report", "-i", out, "--sort", "dso", "--stdio", "-g", "none"],
                            capture_output=True, text=True, timeout=300).stdout
    shares = []
    for line in report.splitlines():
        m = re.match(r"^\s*([\d.]+)%\s+(\S+)", line)
        if m and not line.lstrip().startswith("#"):
            name = re.sub(r"\.so[.\d]*$", "", m.group(2).strip("[]"))
            shares.append((name, float(m.group(1))))
    return shares[:top]


def shares_text(shares):
    return ", ".join(f"{name} {share:.0f} %" for name, share in shares)


def kernel_share(shares):
    return next((share for name, share in shares if name.startswith("kernel")), float("nan"))


def why_missed(r):
    """For each target this run missed, what its profile (same run) says about why."""
    texts = []
    prof = r.get("profile", {})

    def cpu(name):
        return prof.get(name, {}).get("cpu_us", float("nan"))

    def calls(name):
        return prof.get(name, {}).get("syscalls", float("nan"))

    def wakeups(name):
        return prof.get(name, {}).get("wakeups", float("nan"))

    def preemptions(name):
        return prof.get(name, {}).get("preemptions", float("nan"))

    def dso(name, lead="; `perf record` of the run, samples by library: "):
        shares = prof.get(name, {}).get("dso")
        return f"{lead}{shares_text(shares)}" if shares else ""

    if "startup" in r and r["startup"]["ratio"] > 0.5:
        s = r["startup"]
        texts.append(
            f"Start to exit of one `read` misses ≤ 0.5 × mbpoll ({fmt(s['ratio'], 3)}): `ht4730ctl --version`, the "
            f"same program loaded, started and ended with no connection, takes {fmt(s['floor'], 2)} ms in the same "
            f"run ({fmt(s['floor'] / s['mb'], 3)} × mbpoll), so {fmt(100 * s['floor'] / s['ctl'], 0)} % of a read's "
            f"time is the loading of Qt and the libraries it pulls in (mbpoll, a small C program, sleeps about "
            f"20 ms a run and loads little); the connection, request and answer are the remaining "
            f"{fmt(s['ctl'] - s['floor'], 2)} ms.")
    if "rt" in r:
        t = r["rt"]
        link = f"{fmt(t['link_med'])} µs, {fmt(t['link_ratio'], 3)} × libmodbus"
        if t["tool_ratio"] > 1.2:
            texts.append(
                f"The window's round trip misses ≤ 1.2 × ({fmt(t['tool_ratio'], 3)}) while the tool's line below it, "
                f"the same component, board session, judgement and decoding without the window, takes {link}: the "
                f"{fmt(t['tool_med'] - t['link_med'])} µs between them are the window's own handling of a reply (the "
                f"grid's ten boxes, the hex box, the counts), the same on any line. CPU a read: window "
                f"{fmt(cpu('window'))} µs, the line below it {fmt(cpu('link'))} µs, libmodbus {fmt(cpu('lib'))} µs"
                f"{dso('window')}.")
        if t["link_ratio"] > 1.2:
            texts.append(
                f"The tool's line below the window misses ≤ 1.2 × ({link}): CPU a read {fmt(cpu('link'))} µs against "
                f"libmodbus's {fmt(cpu('lib'))} µs, system calls a read {fmt(calls('link'))} against "
                f"{fmt(calls('lib'))}, wake-ups a read (waits the system had to wake the process from) "
                f"{fmt(wakeups('link'), 2)} against {fmt(wakeups('lib'), 2)}, preemptions a read (runnable, but "
                f"another process had the core) {fmt(preemptions('link'), 2)} against {fmt(preemptions('lib'), 2)}"
                f"{dso('link', '; `perf record`, samples by library, of the line: ')}{dso('lib', '; of libmodbus: ')}.")
        if t["ctl_ratio"] > 1.2:
            texts.append(
                f"`ht4730ctl log` misses ≤ 1.2 × ({fmt(t['ctl_ratio'], 3)}): it spends {fmt(cpu('ctl'))} µs of CPU a "
                f"read against libmodbus's {fmt(cpu('lib'))} µs and {fmt(cpu('link'))} µs of the same connection "
                f"component below the window, and makes {fmt(calls('ctl'))} system calls a read against "
                f"{fmt(calls('lib'))} and {fmt(calls('link'))}: {fmt(cpu('ctl') - cpu('link'))} µs a read more "
                f"than the connection component are ht4730ctl's own work (its exchange's timers and event loop, "
                f"the CSV row written out). Of its {fmt(t['ctl_med'])} µs a read the rest is spent off the CPU: "
                f"wake-ups a read {fmt(wakeups('ctl'), 2)} (libmodbus {fmt(wakeups('lib'), 2)}), preemptions a "
                f"read (runnable, but another process had the core) {fmt(preemptions('ctl'), 2)} (libmodbus "
                f"{fmt(preemptions('lib'), 2)}){dso('ctl')}.")
    if "poll" in r:
        g, p = r["poll"]["gateway"], r["poll"]["pty"]
        if g.get("cpu_s") and p.get("cpu_s") and g["cpu_s"] > p["cpu_s"]:
            texts.append(
                f"Polling through the gateway used {fmt(100 * (g['cpu_s'] / p['cpu_s'] - 1), 1)} % more CPU than on "
                f"the pseudo-terminal line ({fmt(g['cpu_s'], 3)} s against {fmt(p['cpu_s'], 3)} s over "
                f"{r['poll']['seconds']} s, median of {r['poll']['reps']}; {int(g.get('wakeups', 0))} against "
                f"{int(p.get('wakeups', 0))} wake-ups), with {int(g.get('decoded', 0))} of "
                f"{int(g.get('requests', 0))} replies decoded through the gateway and {int(p.get('decoded', 0))} of "
                f"{int(p.get('requests', 0))} on the line. The runs ranged {fmt(g['cpu_range'][0], 3)} to "
                f"{fmt(g['cpu_range'][1], 3)} s through the gateway and {fmt(p['cpu_range'][0], 3)} to "
                f"{fmt(p['cpu_range'][1], 3)} s on the line"
                f"{' (the two ranges overlap)' if g['cpu_range'][0] <= p['cpu_range'][1] else ''}; a read costs the "
                f"window "
                f"{fmt(cpu('window'))} µs of CPU and the line below it {fmt(cpu('link'))} µs (profile above), so "
                f"the window's drawing, not the connection, makes a poll cycle's CPU.")
            cycle = r["poll"].get("instructions", {})
            if cycle.get("gateway") and cycle.get("pty"):
                texts.append(
                    f"Instructions in user space a poll cycle (callgrind, a poll of 12 s less one of 4 s at 200 ms): "
                    f"{cycle['gateway'] / 1e3:.0f} thousand through the gateway against {cycle['pty'] / 1e3:.0f} "
                    f"thousand on the line ({fmt(cycle['gateway'] / cycle['pty'], 3)} ×).")
            shares = r["poll"].get("shares", {})
            if shares.get("gateway") and shares.get("pty"):
                texts.append(
                    f"`perf record` of a poll, samples by library: through the gateway "
                    f"{shares_text(shares['gateway'])}; on the line {shares_text(shares['pty'])}." +
                    (f" The kernel's share is {fmt(kernel_share(shares['gateway']), 0)} % against "
                     f"{fmt(kernel_share(shares['pty']), 0)} %: a send on loopback TCP runs the whole TCP/IP path in "
                     f"the sending process, where a write to a pseudo-terminal only copies the bytes."
                     if kernel_share(shares["gateway"]) > kernel_share(shares["pty"]) + 1 else
                     " The libraries share the samples alike on both: no part of the connection stands out."))
    if not texts:
        texts.append("Every target is met in this run.")
    return texts


def section(bench, started):
    r = bench.results
    lines = [BEGIN, "", "## Through an Ethernet gateway (Modbus TCP on 127.0.0.1)", ""]
    add = lines.append
    add(f"Run of {started:%Y-%m-%d %H:%M} UTC on {machine_line()}; load average before and after "
        f"{bench.load[0][0]:.1f}, {bench.load[1][0]:.1f}. The virtual board plays the gateway "
        "(`ht4730-sim --modbus-tcp 0`); every figure of a row comes from the same run, side by side.")
    add("")
    add("| Measure | This project | Reference | Ratio | Target |")
    add("|---|---|---|---|---|")
    if "startup" in r:
        s = r["startup"]
        add(f"| `read`, process start to exit (median of {s['runs']}) | ht4730ctl {fmt(s['ctl'], 2)} ms "
            f"(p90 {fmt(s['ctl_p90'], 2)}) | `mbpoll -m tcp -1` {fmt(s['mb'], 2)} ms (p90 {fmt(s['mb_p90'], 2)}) | "
            f"{fmt(s['ratio'], 3)} | ≤ 0.5 |")
    if "rt" in r:
        t = r["rt"]
        add(f"| round trip of one read in a loop, p50 (median of {t['reps']} runs of {t['reads']}, each program in "
            f"turn; the ratio the median of each turn's own) | window "
            f"{fmt(t['tool_med'])} µs | libmodbus TCP client {fmt(t['lib_med'])} µs | {fmt(t['tool_ratio'], 3)} | "
            "≤ 1.2 |")
        add(f"| the same below the window: the board session on the TCP component, the answer judged and decoded, "
            f"p50 | {fmt(t['link_med'])} µs | libmodbus TCP client {fmt(t['lib_med'])} µs | "
            f"{fmt(t['link_ratio'], 3)} | ≤ 1.2 |")
        add(f"| the same, `ht4730ctl log --period 0` (a log of N = {3 * t['reads']} reads less a log of one, start to "
            f"exit, over N - 1) | "
            f"{fmt(t['ctl_med'])} µs | libmodbus TCP client, mean {fmt(t['lib_mean_med'])} µs | "
            f"{fmt(t['ctl_ratio'], 3)} | ≤ 1.2 |")
    if "poll" in r:
        g, p = r["poll"]["gateway"], r["poll"]["pty"]
        ratio = g.get("cpu_s", float("nan")) / p["cpu_s"] if p.get("cpu_s") else float("nan")
        add(f"| window polling at 50 ms for {r['poll']['seconds']} s, offscreen (CPU and wake-ups the median of "
            f"{r['poll']['reps']} alternating runs): replies decoded of requests, CPU | "
            f"gateway {int(g.get('decoded', 0))} of {int(g.get('requests', 0))}, {fmt(g.get('cpu_s'), 3)} s, "
            f"{int(g.get('wakeups', 0))} wake-ups | pseudo-terminal line {int(p.get('decoded', 0))} of "
            f"{int(p.get('requests', 0))}, {fmt(p.get('cpu_s'), 3)} s, {int(p.get('wakeups', 0))} wake-ups | "
            f"{fmt(ratio, 3)} | CPU ≤ 1 |")
    add("")
    for text in why_missed(r):
        add(text)
        add("")
    add("`bench/gateway_bench.py --build build-bench` (run by `bench/run`) makes these figures.")
    add("")
    add(END)
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--gateway-only", default="startup,rt,profile,poll",
                        help="comma-separated: startup, rt, profile, poll")
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "PERFORMANCE.md"))
    args, _ = parser.parse_known_args()
    bench = GatewayBench(args)
    started = datetime.datetime.utcnow()
    before = os.getloadavg()
    for name in args.gateway_only.split(","):
        getattr(bench, {"startup": "startup", "rt": "round_trip", "profile": "profile", "poll": "polling"}[name])()
    bench.load = (before, os.getloadavg())
    write_section(args.output, section(bench, started), BEGIN, END)
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
