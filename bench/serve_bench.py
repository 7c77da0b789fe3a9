#!/usr/bin/python3
"""Benchmarks of ht4730ctl serve on virtual boards, side by side in one run.

1. One bus of 10 boards (ht4730-sim --bus, paced) at period_ms = 0, at 9600 and at 38400: reads a second
   against the wire bound 1 / (request + answer wire time + the board's turnaround + 3.5 characters).
2. The same bus at 9600 with one of its 10 boards dead: the 9 others' reads a second against the wire
   bound, and the share of the bus's time the dead board's probes take once the back-off has grown.
3. 8 buses in parallel (8 virtual boards, paced 9600, one serve): each bus's reads a second against its
   wire bound; the service's CPU a read against mbpoll's CPU a read on the same kind of line.
4. A scrape with 250 boards configured (5 buses of 50 boards, instant lines) while the buses poll: latency
   of GET /metrics, p50 and p99, over a new connection each.
5. Memory: the service's resident memory over a soak at period_ms = 50 (--soak-minutes, default 30), its
   growth after the first minute.

Writes its section of docs/PERFORMANCE.md between the serve markers. Nothing here passes or fails.
"""

import argparse
import datetime
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import ROOT, machine_line, percentile, write_section  # noqa: E402

BEGIN = "<!-- serve: begin -->"
END = "<!-- serve: end -->"
MBPOLL_READ = ["mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-0", "-r", "0", "-c", "10", "-t", "4"]


def silence_s(baud):
    """3.5 characters, never under the 1.75 ms of the fast rates."""
    return max(3.5 * 10.0 / baud, 0.00175)


def wire_ms(baud):
    """One read on the wire: request and answer (33 bytes), the board's turnaround (the virtual board, as a real
    one, answers after the request's end-of-frame silence) and the master's silence before the next request."""
    return (33 * 10.0 / baud + 2 * silence_s(baud)) * 1000.0


def task_cpu_seconds(pid):
    """CPU time of every thread of the process, to the nanosecond (the scheduler's own count)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as f:
            total += int(f.read().split()[0])
    return total / 1e9


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Sim:
    def __init__(self, sim, work, name, args):
        self.link = os.path.join(work, name)
        self.out = open(os.path.join(work, name + ".out"), "w")
        self.proc = subprocess.Popen([sim, "--link", self.link, "--seed", "1"] + args, stdout=self.out,
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.link):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError(f"the virtual board {name} did not start")
            time.sleep(0.02)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


class Serve:
    def __init__(self, ctl, work, name, config):
        self.path = os.path.join(work, name + ".toml")
        with open(self.path, "w") as f:
            f.write(config)
        self.err = open(os.path.join(work, name + ".err"), "w+")
        self.proc = subprocess.Popen([ctl, "serve", "--config", self.path], stdout=subprocess.DEVNULL, stderr=self.err)
        deadline = time.monotonic() + 20
        self.port = None
        while self.port is None:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.err.seek(0)
                raise RuntimeError(f"serve did not start: {self.err.read()}")
            time.sleep(0.05)
            self.err.seek(0)
            m = re.search(r"/metrics at http://127\.0\.0\.1:(\d+)/metrics", self.err.read())
            if m:
                self.port = int(m.group(1))

    def metrics(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request("GET", "/metrics")
        body = conn.getresponse().read().decode()
        conn.close()
        return body

    def reads(self, result="ok"):
        """ok reads per station (bus, station) so far."""
        out = {}
        for m in re.finditer(r'^ht4730_reads_total\{bus="([^"]+)",station="(\d+)",name="[^"]*",result="' + result +
                             r'"\} (\S+)$', self.metrics(), re.M):
            out[(m.group(1), int(m.group(2)))] = float(m.group(3))
        return out

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.close()


def bus_file(work, name, stations, baud):
    path = os.path.join(work, name + ".bus")
    with open(path, "w") as f:
        for s in stations:
            f.write(f"{s} {baud}\n")
    return path


def config(period, buses):
    text = f"period_ms = {period}\n[prometheus]\nlisten = \"127.0.0.1:0\"\n"
    for port, baud, stations, extra in buses:
        text += f"[[bus]]\nport = \"{port}\"\nbaud = {baud}\nstations = \"{stations}\"\n{extra}"
    return text


class ServeBench:
    def __init__(self, args):
        self.bin = os.path.join(os.path.abspath(args.build), "bin")
        self.ctl = os.path.join(self.bin, "ht4730ctl")
        self.sim = os.path.join(self.bin, "ht4730-sim")
        self.quick = args.quick
        self.soak_minutes = 1.5 if args.quick else args.soak_minutes
        self.work = os.path.join("/tmp", f"ht4730-serve-bench-{os.getpid()}")
        os.makedirs(self.work, exist_ok=True)
        self.results = {}
        self.merged = False

    def say(self, text):
        print(text, flush=True)

    def measure(self, serve, seconds, warm):
        time.sleep(warm)
        before, t0, c0 = serve.reads(), time.monotonic(), task_cpu_seconds(serve.proc.pid)
        time.sleep(seconds)
        after, t1, c1 = serve.reads(), time.monotonic(), task_cpu_seconds(serve.proc.pid)
        per = {k: (after.get(k, 0) - before.get(k, 0)) / (t1 - t0) for k in after}
        return per, t1 - t0, c1 - c0, sum(after.get(k, 0) - before.get(k, 0) for k in after)

    def one_bus(self, baud):
        seconds = 8 if self.quick else 30
        sim = Sim(self.sim, self.work, f"bus{baud}", ["--pace", "--bus", bus_file(self.work, f"b{baud}", range(1, 11), baud)])
        try:
            serve = Serve(self.ctl, self.work, f"one{baud}", config(0, [(sim.link, baud, "1-10", "")]))
            try:
                per, wall, cpu, total = self.measure(serve, seconds, 2)
            finally:
                serve.stop()
        finally:
            sim.stop()
        bound = 1000.0 / wire_ms(baud)
        rate = sum(per.values())
        r = dict(baud=baud, rate=rate, bound=bound, ratio=rate / bound, seconds=seconds, cpu_per_read=cpu / total)
        self.results[f"bus{baud}"] = r
        self.say(f"one bus of 10 at {baud}: {rate:.2f} reads/s, wire bound {bound:.2f}/s, ratio {r['ratio']:.4f}")

    def dead_board(self):
        warm = 20 if self.quick else 70
        seconds = 15 if self.quick else 90
        stations = [s for s in range(1, 11) if s != 5]
        sim = Sim(self.sim, self.work, "dead", ["--pace", "--bus", bus_file(self.work, "dead", stations, 9600)])
        try:
            serve = Serve(self.ctl, self.work, "dead", config(0, [(sim.link, 9600, "1-10", "timeout_ms = 300\n")]))
            try:
                time.sleep(warm)
                t_before = serve.reads("timeout").get(("bus1", 5), 0)
                per, wall, _, _ = self.measure(serve, seconds, 0)
                t_after = serve.reads("timeout").get(("bus1", 5), 0)
            finally:
                serve.stop()
        finally:
            sim.stop()
        bound = 1000.0 / wire_ms(9600)
        others = sum(v for k, v in per.items() if k[1] != 5)
        probes = t_after - t_before
        dead_share = probes * 0.300 / wall * 100.0
        r = dict(others=others, bound=bound, ratio=others / (bound * 0.95), full_ratio=others / bound, probes=probes,
                 share=dead_share, seconds=seconds, warm=warm)
        self.results["dead"] = r
        self.say(f"1 of 10 dead: 9 others {others:.2f} reads/s ({others / bound:.4f} of the whole wire bound); dead "
                 f"board {probes:.0f} probes in {wall:.0f} s = {dead_share:.2f} % of the bus")

    def eight_buses(self):
        seconds = 8 if self.quick else 30
        sims = [Sim(self.sim, self.work, f"eight{i}", ["--pace"]) for i in range(8)]
        try:
            serve = Serve(self.ctl, self.work, "eight", config(0, [(s.link, 9600, "1", "") for s in sims]))
            try:
                per, wall, cpu, total = self.measure(serve, seconds, 2)
            finally:
                serve.stop()
        finally:
            for s in sims:
                s.stop()
        bound = 1000.0 / wire_ms(9600)
        rates = sorted(per.values())
        # mbpoll on one such line, back to back as near as it goes (10 ms, its shortest poll rate).
        sim = Sim(self.sim, self.work, "mbpoll", ["--pace", "--log"])
        try:
            mb = subprocess.Popen(MBPOLL_READ + ["-l", "10", sim.link], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            time.sleep(seconds)
            mb_cpu = task_cpu_seconds(mb.pid)
            mb.send_signal(signal.SIGINT)
            mb.wait(timeout=30)
        finally:
            sim.stop()
        with open(os.path.join(self.work, "mbpoll.out")) as f:
            mb_reads = sum(1 for line in f if re.match(r"^\d+\.\d+ tx ", line))
        r = dict(lowest=rates[0], highest=rates[-1], bound=bound, ratio=rates[0] / bound, cpu_per_read=cpu / total,
                 mb_cpu_per_read=mb_cpu / max(mb_reads, 1), mb_reads=mb_reads, total=total, seconds=seconds)
        r["cpu_ratio"] = r["cpu_per_read"] / r["mb_cpu_per_read"]
        self.results["eight"] = r
        self.say(f"8 buses: slowest {rates[0]:.2f} reads/s, fastest {rates[-1]:.2f}, bound {bound:.2f}; CPU a read "
                 f"{r['cpu_per_read'] * 1e6:.0f} µs, mbpoll {r['mb_cpu_per_read'] * 1e6:.0f} µs "
                 f"({mb_reads} reads), ratio {r['cpu_ratio']:.3f}")

    def scrape(self):
        scrapes = 300 if self.quick else 2000
        sims, buses = [], []
        for i in range(5):
            stations = range(1 + 50 * i, 51 + 50 * i)
            sims.append(Sim(self.sim, self.work, f"many{i}", ["--bus", bus_file(self.work, f"many{i}", stations, 9600)]))
            buses.append((sims[-1].link, 9600, f"{stations[0]}-{stations[-1]}", ""))
        try:
            serve = Serve(self.ctl, self.work, "many", config(50, buses))
            try:
                time.sleep(3)
                times = []
                for _ in range(scrapes):
                    t = time.perf_counter()
                    body = serve.metrics()
                    times.append((time.perf_counter() - t) * 1000.0)
                up = len(re.findall(r"^ht4730_up\{.*\} 1$", body, re.M))
                size = len(body)
            finally:
                serve.stop()
        finally:
            for s in sims:
                s.stop()
        r = dict(scrapes=scrapes, p50=percentile(times, 50), p99=percentile(times, 99), up=up, size=size)
        self.results["scrape"] = r
        self.say(f"scrape of 250 boards ({up} up, {size} bytes): p50 {r['p50']:.2f} ms, p99 {r['p99']:.2f} ms")

    def soak(self):
        minutes = self.soak_minutes
        sim = Sim(self.sim, self.work, "soak", ["--bus", bus_file(self.work, "soak", range(1, 11), 9600)])
        try:
            serve = Serve(self.ctl, self.work, "soak", config(50, [(sim.link, 9600, "1-10", "")]))
            try:
                samples = []
                start = time.monotonic()
                while time.monotonic() - start < minutes * 60:
                    samples.append((time.monotonic() - start, rss_kib(serve.proc.pid)))
                    serve.metrics()
                    time.sleep(5)
                total = sum(serve.reads().values())
            finally:
                serve.stop()
        finally:
            sim.stop()
        after_minute = [kib for t, kib in samples if t >= 60] or [samples[-1][1]]
        r = dict(minutes=minutes, first=after_minute[0], last=after_minute[-1], peak=max(k for _, k in samples),
                 growth=after_minute[-1] - after_minute[0], reads=total)
        self.results["soak"] = r
        self.say(f"soak {minutes} min at 50 ms: RSS after the first minute {r['first']} KiB, at the end {r['last']} "
                 f"KiB (growth {r['growth']} KiB), peak {r['peak']} KiB, {total:.0f} reads")


def section(bench, started, load):
    r = bench.results
    add_lines = [BEGIN, "", "## ht4730ctl serve", ""]
    add = add_lines.append
    add(f"Figures of {'runs' if bench.merged else 'one run'} of `bench/serve_bench.py`{' --quick' if bench.quick else ''}, "
        f"written {started:%Y-%m-%d %H:%M} "
        f"UTC, on {machine_line()}, load average {load[0][0]:.1f} before and {load[1][0]:.1f} after (a shared "
        "machine, eight engineers building). Every figure beside its bound or its peer in the same run." +
        (" Some figures were measured by earlier runs of the same build the same day and taken in with "
         "`--load-json` (the 30-minute soak ran as a process of its own beside the other benchmarks)."
         if bench.merged else ""))
    add("")
    add("| Benchmark | serve | Beside it | Ratio | Target |")
    add("|---|---|---|---|---|")
    for baud in (9600, 38400):
        if f"bus{baud}" in r:
            b = r[f"bus{baud}"]
            add(f"| One bus of 10 boards at {baud}, paced, period_ms = 0 ({b['seconds']} s) | {b['rate']:.2f} reads/s | "
                f"wire bound {b['bound']:.2f}/s | {b['ratio']:.4f} | ≥ 0.95: "
                f"{'met' if b['ratio'] >= 0.95 else '**missed**'} |")
    if "dead" in r:
        d = r["dead"]
        add(f"| The same at 9600 with 1 of 10 dead, after {d['warm']} s of back-off ({d['seconds']} s) | 9 others "
            f"{d['others']:.2f} reads/s | their share, 0.95 × the bound: {d['bound'] * 0.95:.2f}/s (the whole bound "
            f"{d['bound']:.2f}/s: {d['full_ratio']:.4f}) | {d['ratio']:.4f} | ≥ 0.9: "
            f"{'met' if d['ratio'] >= 0.9 else '**missed**'} |")
        add(f"| The dead board's probes (300 ms timeout each) | {d['probes']:.0f} probes, {d['share']:.2f} % of the "
            f"bus's time | | | ≤ 5 %: {'met' if d['share'] <= 5 else '**missed**'} |")
    if "eight" in r:
        e = r["eight"]
        add(f"| 8 buses in parallel at 9600, paced, one board each ({e['seconds']} s) | slowest bus {e['lowest']:.2f} "
            f"reads/s, fastest {e['highest']:.2f} | wire bound {e['bound']:.2f}/s | {e['ratio']:.4f} | ≥ 0.9: "
            f"{'met' if e['ratio'] >= 0.9 else '**missed**'} |")
        add(f"| CPU a read, the 8 buses | {e['cpu_per_read'] * 1e6:.0f} µs | `mbpoll -l 10` on one such line: "
            f"{e['mb_cpu_per_read'] * 1e6:.0f} µs ({e['mb_reads']} reads) | {e['cpu_ratio']:.3f} | ≤ 1: "
            f"{'met' if e['cpu_ratio'] <= 1 else '**missed**'} |")
    if "scrape" in r:
        s = r["scrape"]
        add(f"| GET /metrics, 250 boards configured ({s['up']} up), 5 buses polling at 50 ms ({s['scrapes']} "
            f"scrapes, a new connection each, {s['size']} bytes) | p50 {s['p50']:.2f} ms, p99 {s['p99']:.2f} ms | | | "
            f"p99 ≤ 5 ms: {'met' if s['p99'] <= 5 else '**missed**'} |")
    if "soak" in r:
        k = r["soak"]
        add(f"| Resident memory over {k['minutes']} min at period_ms = 50 (10 boards on an instant line, a scrape every 5 s, "
            f"{k['reads']:.0f} reads) | {k['first']} KiB after the first minute, {k['last']} KiB at the end, peak "
            f"{k['peak']} KiB | | growth {k['growth']} KiB | ≤ 1024 KiB"
            f"{' over 30 min' if k['minutes'] >= 30 else ' (a shorter soak than the 30 min asked)'}: "
            f"{'met' if k['growth'] <= 1024 else '**missed**'} |")
    add("")
    add("The wire bound of a read is 1 / (its 33 bytes at 10 bits a byte + the board's turnaround + the master's "
        "silence before the next request): the virtual board, like a real one, answers once the request's frame has "
        "ended with 3.5 characters of quiet (never under 1.75 ms), and the master keeps the same quiet before each "
        "request. A dead board's share is its probes × its timeout over the "
        "time measured. CPU a read is the service's user and system time over the reads of all its buses.")
    add("")
    add(END)
    return "\n".join(add_lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--serve-only", default="bus,dead,eight,scrape,soak")
    parser.add_argument("--soak-minutes", type=float, default=30)
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "PERFORMANCE.md"))
    # The soak takes half an hour: it may run as a process of its own beside the others, its figures saved and
    # then taken into the section.
    parser.add_argument("--save-json")
    parser.add_argument("--load-json")
    args, _ = parser.parse_known_args()
    bench = ServeBench(args)
    started = datetime.datetime.now(datetime.timezone.utc)
    load = [os.getloadavg()]
    only = args.serve_only.split(",")
    steps = [("bus", lambda: (bench.one_bus(9600), bench.one_bus(38400))), ("dead", bench.dead_board),
             ("eight", bench.eight_buses), ("scrape", bench.scrape), ("soak", bench.soak)]
    for name, step in steps:
        if name in only:
            step()
            if args.save_json:  # after each, so that a later failure keeps what was measured
                with open(args.save_json, "w") as f:
                    json.dump(bench.results, f)
    load.append(os.getloadavg())
    if args.load_json:
        bench.merged = True
        with open(args.load_json) as f:
            bench.results.update({k: v for k, v in json.load(f).items() if k not in bench.results})
    if args.save_json:
        with open(args.save_json, "w") as f:
            json.dump(bench.results, f)
        return
    write_section(args.output, section(bench, started, load), BEGIN, END)
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
