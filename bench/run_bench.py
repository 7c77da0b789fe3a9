#!/usr/bin/python3
"""Runs the benchmarks side by side on the virtual board and writes docs/PERFORMANCE.md.

Every figure comes from this one run: the tool, the libmodbus reference client and mbpoll talk to the same
board program, one after another, on the same machine. Nothing here passes or fails: it prints and records.
"""

import argparse
import datetime
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NOTES_MARK = "<!-- notes: kept when the figures are written anew -->"


def percentile(values, p):
    """Nearest rank, as the C client computes it."""
    if not values:
        return float("nan")
    s = sorted(values)
    rank = int(p / 100.0 * len(s) + 0.999999)
    return s[min(max(rank, 1), len(s)) - 1]


def median(values):
    values = [v for v in values if v == v]
    return statistics.median(values) if values else float("nan")


def keep(into, name, samples):
    """Adds this repetition's p50 and p99 of samples to into[name + "_p50"] and into[name + "_p99"]."""
    into.setdefault(name + "_p50", []).append(percentile(samples, 50))
    into.setdefault(name + "_p99", []).append(percentile(samples, 99))


def fmt(value, digits=1):
    if value is None or value != value:
        return "n/a"
    return f"{value:.{digits}f}"


class Board:
    """The virtual board on a pseudo-terminal, logging every frame with its CLOCK_MONOTONIC second."""

    def __init__(self, sim, workdir, name, extra):
        self.link = os.path.join(workdir, name)
        self.logpath = os.path.join(workdir, name + ".log")
        self.log = open(self.logpath, "w")
        self.proc = subprocess.Popen([sim, "--link", self.link, "--seed", "1", "--log"] + extra,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.path.exists(self.link) and self.lines():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError(f"the virtual board did not start: {open(self.logpath).read()}")

    def lines(self):
        with open(self.logpath) as f:
            return f.read().splitlines()

    def frames(self, kind, since=None, until=None):
        """(seconds, bytes) of the logged frames of one direction ("rx" or "tx")."""
        out = []
        for line in self.lines():
            m = re.match(r"^(\d+\.\d+) (rx|tx)((?: [0-9A-F]{2})*)(?: : (.*))?$", line)
            if not m or m.group(2) != kind:
                continue
            t = float(m.group(1))
            if (since is not None and t < since) or (until is not None and t > until):
                continue
            out.append((t, m.group(3).split(), m.group(4) or ""))
        return out

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def qt_env(display=None):
    """Offscreen, or a real window on the X display given (the bench's own Xvfb)."""
    env = dict(os.environ)
    if display is None:
        env["QT_QPA_PLATFORM"] = "offscreen"
    else:
        env["QT_QPA_PLATFORM"] = "xcb"
        env["DISPLAY"] = display
    return env


class Xvfb:
    """A virtual X server of our own, so the tool runs with a real window as on a technician's desktop."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def decode_latencies(decoded, replies, byte):
    """Microseconds from the moment each reply's last byte had left the board (its log time plus its bytes at
    the wire rate) to the decode it belongs to: the last reply whose last byte had left before it."""
    ends = [t + len(b) * byte for t, b, _ in replies]
    latency = []
    j = 0
    for d in decoded:
        while j + 1 < len(ends) and ends[j + 1] <= d:
            j += 1
        if ends and ends[j] <= d:
            latency.append((d - ends[j]) * 1e6)
    return latency


def mapping_part(path):
    """The part of a process's memory a mapping of /proc/PID/smaps belongs to, by what it maps."""
    name = os.path.basename(path)
    if not path:
        return "anonymous memory (the heap's large blocks, thread stacks, pixmaps, the X connection's buffers)"
    if path == "[heap]":
        return "the heap ([heap])"
    if path.startswith("["):
        return "stacks and the kernel's pages ([stack], [vvar], [vdso])"
    if path.startswith("/usr/share/fonts") or name.endswith((".ttf", ".ttc", ".otf")) or "fontconfig" in path:
        return "font files and fontconfig's caches"
    if path.startswith(("/SYSV", "/dev/shm", "/memfd:")):
        return "memory shared with the X server (the window's backing store)"
    if name.startswith("libQt6"):
        return "Qt's libraries (code and data)"
    if name.startswith("libicu"):
        return "ICU's libraries and data (Qt Core's text)"
    if name.startswith(("libxcb", "libX", "libxkb", "libSM", "libICE")):
        return "X's client libraries"
    if name.startswith(("libfreetype", "libharfbuzz", "libfontconfig", "libpng", "libgraphite", "libbrotli",
                        "libz.", "libexpat", "libmd4c")):
        return "font and image libraries (FreeType, HarfBuzz, fontconfig, libpng)"
    if name.startswith(("libc.", "libm.", "libstdc++", "libgcc", "ld-linux")):
        return "the C and C++ runtime"
    if name.startswith(("libglib", "libgobject", "libgthread", "libpcre", "libgio")):
        return "GLib (Qt's event loop)"
    if name.startswith("ht4730"):
        return "the program itself"
    if name.startswith("lib"):
        return "other libraries (systemd, Wayland, GL, D-Bus, ...)"
    return name


def resident_parts(pid):
    """Resident memory of a process in KiB from /proc/PID/smaps: the whole, the pages the process itself wrote
    (Private_Dirty: its heap, stacks and data; clean pages of a library count as private whenever no other
    program maps them, so they are left out), and the whole by part as (part, KiB), largest first."""
    parts = {}
    part = None
    total = written = 0
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = re.match(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$", line)
            if head:
                part = mapping_part(head.group(1).strip())
                continue
            m = re.match(r"^(Rss|Private_Dirty):\s+(\d+) kB", line)
            if m and part is not None:
                kib = int(m.group(2))
                if m.group(1) == "Rss":
                    parts[part] = parts.get(part, 0) + kib
                    total += kib
                else:
                    written += kib
    return dict(total=total, written=written, parts=sorted(parts.items(), key=lambda item: -item[1]))


def run_samples(cmd, timeout):
    """Runs a program that prints one microsecond figure a line and a '#' summary; returns the figures."""
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=qt_env())
    samples = []
    summary = ""
    for line in done.stdout.splitlines():
        if line.startswith("#"):
            summary = line
        elif line.strip():
            samples.append(float(line))
    if done.returncode != 0 or not samples:
        raise RuntimeError(f"{' '.join(cmd)} failed ({done.returncode}): {done.stderr.strip()} {summary}")
    errors = int(re.search(r"errors=(\d+)", summary).group(1)) if "errors=" in summary else 0
    return samples, errors


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.join(os.path.abspath(args.build), "bin")
        self.sim = os.path.join(self.bin, "ht4730-sim")
        self.work = tempfile.mkdtemp(prefix="ht4730-bench-")
        self.quick = args.quick
        self.reps = args.reps or (1 if args.quick else 3)
        self.results = {}
        self.xvfb = None

    def display(self):
        if self.xvfb is None:
            self.xvfb = Xvfb()
        return self.xvfb.display

    def close(self):
        if self.xvfb is not None:
            self.xvfb.stop()
            self.xvfb = None

    def tool(self, name):
        return os.path.join(self.bin, name)

    def say(self, text):
        print(text, flush=True)

    def tool_and_client(self, board, baud, reads):
        """The tool's single reads, then the libmodbus client's, on one board: (tool µs, client µs, lost)."""
        t, e1 = run_samples([self.tool("ht4730-bench-tool-link"), "--device", board.link, "--baud", str(baud),
                             "--reads", str(reads)], 600)
        lib, e2 = run_samples([self.tool("ht4730-bench-libmodbus"), "--baud", str(baud), "--count", str(reads),
                               board.link], 600)
        return t, lib, e1 + e2

    # 1. Round trip on an instant line.
    def round_trip(self):
        reads = 200 if self.quick else 2000
        mbpoll_s = 3 if self.quick else 10
        rt = dict(reads=reads, mbpoll_s=mbpoll_s, lost=0)
        for rep in range(self.reps):
            board = Board(self.sim, self.work, f"instant{rep}", [])
            try:
                t, lib, lost = self.tool_and_client(board, 9600, reads)
                rt["lost"] += lost
                since = time.monotonic()
                with open(os.path.join(self.work, f"mbpoll{rep}.out"), "w") as out:
                    mb = subprocess.Popen(["mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-0",
                                           "-r", "0", "-c", "10", "-t", "4", "-l", "10", board.link],
                                          stdout=out, stderr=subprocess.STDOUT)
                    time.sleep(mbpoll_s)
                    mb.send_signal(signal.SIGINT)
                    try:
                        mb.wait(timeout=5)
                    except subprocess.TimeoutExpired:
                        mb.kill()
                        mb.wait()
                until = time.monotonic()
                requests = [f[0] for f in board.frames("rx", since, until)]
                overhead = [(b - a) * 1e6 - 10000.0 for a, b in zip(requests, requests[1:])]
                if len(overhead) < 10:
                    raise RuntimeError(f"mbpoll made only {len(requests)} requests")
            finally:
                board.stop()
            keep(rt, "tool", t)
            keep(rt, "lib", lib)
            keep(rt, "mb", overhead)
            self.say(f"round trip rep {rep + 1}: tool p50 {rt['tool_p50'][-1]:.1f} us p99 {rt['tool_p99'][-1]:.1f} us; "
                     f"libmodbus p50 {rt['lib_p50'][-1]:.1f} us p99 {rt['lib_p99'][-1]:.1f} us; "
                     f"mbpoll overhead p50 {rt['mb_p50'][-1]:.1f} us p99 {rt['mb_p99'][-1]:.1f} us "
                     f"({len(requests)} requests)")
        self.results["rt"] = rt

    # 2. Against the wire.
    def wire(self):
        out = {}
        for baud in (9600, 38400):
            reads = (20 if self.quick else 200) * baud // 9600
            byte = 10.0 / baud
            silence = max(3.5 * byte, 0.00175)
            ideal_bytes_us = 33 * byte * 1e6
            ideal_us = ideal_bytes_us + silence * 1e6  # the board answers after the line has been quiet 3.5 characters
            w = dict(reads=reads, ideal_us=ideal_us, ideal_bytes_us=ideal_bytes_us, silence_us=silence * 1e6, lost=0)
            for rep in range(self.reps):
                board = Board(self.sim, self.work, f"wire{baud}_{rep}", ["--pace", "--baud", str(baud)])
                try:
                    t, lib, lost = self.tool_and_client(board, baud, reads)
                    w["lost"] += lost
                finally:
                    board.stop()
                keep(w, "tool", t)
                keep(w, "lib", lib)
                self.say(f"wire {baud} rep {rep + 1}: tool p50 {w['tool_p50'][-1]:.1f} us p99 {w['tool_p99'][-1]:.1f} "
                         f"us; libmodbus p50 {w['lib_p50'][-1]:.1f} us p99 {w['lib_p99'][-1]:.1f} us; "
                         f"ideal {ideal_us:.1f} us")
            out[baud] = w
        self.results["wire"] = out

    # 3. Polling at 50 ms on a paced 9600-baud line: the tool offscreen and with a real window, and mbpoll.
    def poll_tool(self, name, seconds, display, memory=False):
        """With memory, also the process's resident memory by part halfway through the polling."""
        byte = 10.0 / 9600
        board = Board(self.sim, self.work, name, ["--pace", "--baud", "9600"])
        resident = None
        try:
            proc = subprocess.Popen([self.tool("ht4730-bench-tool-link"), "--device", board.link, "--poll",
                                     str(seconds), "--period", "50"], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, env=qt_env(display))
            if memory:
                # Start-up takes a second or so; halfway through the polling the window has shown every look.
                try:
                    proc.wait(timeout=1.0 + seconds / 2.0)
                except subprocess.TimeoutExpired:
                    resident = resident_parts(proc.pid)
            stdout, stderr = proc.communicate(timeout=seconds + 60)
            done = subprocess.CompletedProcess(proc.args, proc.returncode, stdout, stderr)
            if done.returncode != 0:
                raise RuntimeError(f"polling failed ({done.returncode}): {done.stderr.strip()}")
            requests = board.frames("rx")
            replies = board.frames("tx")
        finally:
            board.stop()
        ticks = [int(l.split()[1]) for l in done.stdout.splitlines() if l.startswith("tick ")]
        decoded = [int(l.split()[1]) / 1e9 for l in done.stdout.splitlines() if l.startswith("decoded ")]
        notified = sorted(int(l.split()[1]) / 1e9 for l in done.stdout.splitlines() if l.startswith("notified "))
        summary = next(l for l in done.stdout.splitlines() if l.startswith("#"))
        sent = int(re.search(r"requests=(\d+)", summary).group(1))
        cpu = float(re.search(r"cpu_s=([\d.]+)", summary).group(1))
        wakeups = int(re.search(r"wakeups=(\d+)", summary).group(1))
        notifications = int(re.search(r"read_notifications=(\d+)", summary).group(1))
        wall = float(re.search(r"wall_s=([\d.]+)", summary).group(1))
        intervals = [(b - a) / 1000.0 for a, b in zip(ticks, ticks[1:])]
        latency = decode_latencies(decoded, replies, byte)
        # The decode latency in two: up to the event loop's notification that the line is readable (the system
        # and the wake-up, as for the bare reader), and from it to the end of the receive handler (the tool).
        woken, handled = [], []
        j = 0
        for d in decoded:
            while j < len(notified) and notified[j] <= d:
                j += 1
            if j:
                woken.append(notified[j - 1])
                handled.append((d - notified[j - 1]) * 1e6)
        wake = decode_latencies(woken, replies, byte)
        return dict(resident=resident, ticks=len(ticks), sent=sent, board_requests=len(requests),
                    board_replies=len(replies),
                    decoded=len(decoded), p50=percentile(intervals, 50), p99=percentile(intervals, 99),
                    max=max(intervals) if intervals else float("nan"),
                    min=min(intervals) if intervals else float("nan"),
                    lat50=percentile(latency, 50), lat99=percentile(latency, 99), cpu=cpu, wall=wall,
                    wakeups=wakeups, notified=notifications, wake50=percentile(wake, 50),
                    handled50=percentile(handled, 50), handled99=percentile(handled, 99))

    def poll_bare(self, name, seconds):
        """The bare C reader polling the same registers at 50 ms on a paced board of its own: the floor of the
        decode latency (its read returns with the whole reply) and of the line's CPU."""
        byte = 10.0 / 9600
        board = Board(self.sim, self.work, name, ["--pace", "--baud", "9600"])
        try:
            done = subprocess.run([self.tool("ht4730-bench-bare-reader"), "--poll", str(seconds), "--period", "50",
                                   board.link], capture_output=True, text=True, timeout=seconds + 60)
            if done.returncode != 0:
                raise RuntimeError(f"the bare reader failed ({done.returncode}): {done.stderr.strip()}")
            replies = board.frames("tx")
        finally:
            board.stop()
        decoded = [int(l.split()[1]) / 1e9 for l in done.stdout.splitlines() if l.startswith("decoded ")]
        summary = next(l for l in done.stdout.splitlines() if l.startswith("#"))
        latency = decode_latencies(decoded, replies, byte)
        return dict(sent=int(re.search(r"requests=(\d+)", summary).group(1)), decoded=len(decoded),
                    board_replies=len(replies), lat50=percentile(latency, 50), lat99=percentile(latency, 99),
                    cpu=float(re.search(r"cpu_s=([\d.]+)", summary).group(1)),
                    wall=float(re.search(r"wall_s=([\d.]+)", summary).group(1)))

    def poll_floor(self, seconds, display):
        """The drawing floor: the tool's window showing a poll cycle's texts every 50 ms, with no line."""
        done = subprocess.run([self.tool("ht4730-bench-drawing-floor"), "--seconds", str(seconds), "--period",
                               "50"], capture_output=True, text=True, timeout=seconds + 60, env=qt_env(display))
        if done.returncode != 0:
            raise RuntimeError(f"the drawing floor failed ({done.returncode}): {done.stderr.strip()}")
        summary = next(l for l in done.stdout.splitlines() if l.startswith("#"))
        return dict(cycles=int(re.search(r"cycles=(\d+)", summary).group(1)),
                    cpu=float(re.search(r"cpu_s=([\d.]+)", summary).group(1)),
                    wall=float(re.search(r"wall_s=([\d.]+)", summary).group(1)))

    def poll_mbpoll(self, name, seconds, delay_ms):
        """mbpoll polling the same ten registers, sleeping delay_ms between polls: CPU and wake-ups from
        wait4 over its whole life (start-up included, which counts against it by well under a millisecond)."""
        board = Board(self.sim, self.work, name, ["--pace", "--baud", "9600"])
        try:
            with open(os.path.join(self.work, name + ".out"), "w") as out:
                start = time.monotonic()
                mb = subprocess.Popen(["mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-0", "-r",
                                       "0", "-c", "10", "-t", "4", "-l", str(delay_ms), board.link],
                                      stdout=out, stderr=subprocess.STDOUT)
                time.sleep(seconds)
                mb.send_signal(signal.SIGINT)
                _, status, usage = os.wait4(mb.pid, 0)
                mb.returncode = os.waitstatus_to_exitcode(status)
                wall = time.monotonic() - start
            requests = [f[0] for f in board.frames("rx")]
            replies = board.frames("tx")
        finally:
            board.stop()
        periods = [(b - a) * 1000.0 for a, b in zip(requests, requests[1:])]
        if len(periods) < 10:
            raise RuntimeError(f"mbpoll made only {len(requests)} requests")
        return dict(cpu=usage.ru_utime + usage.ru_stime, wall=wall, wakeups=usage.ru_nvcsw,
                    requests=len(requests), replies=len(replies), period50=percentile(periods, 50),
                    period99=percentile(periods, 99))

    def polling(self):
        seconds = 10 if self.quick else 60
        # mbpoll sleeps its delay after each exchange; the exchange on this line takes the ideal of
        # benchmark 2 (38 ms), so 12 ms gives it the tool's period.
        byte = 10.0 / 9600
        exchange_ms = (33 * byte + max(3.5 * byte, 0.00175)) * 1000.0
        delay_ms = max(1, round(50 - exchange_ms))
        off, xcb, mb, bare, floor = [], [], [], [], []
        for rep in range(self.reps):
            for key, into, display in (("off", off, None), ("xvfb", xcb, self.display())):
                r = self.poll_tool(f"poll_{key}{rep}", seconds, display)
                into.append(r)
                self.say(f"polling {key} rep {rep + 1}: ticks {r['ticks']}, reads sent {r['sent']}, board answered "
                         f"{r['board_replies']}, decoded {r['decoded']}; tick interval p50 {fmt(r['p50'])} us "
                         f"p99 {fmt(r['p99'])} us max {fmt(r['max'])} us; decode latency p50 {fmt(r['lat50'])} "
                         f"us p99 {fmt(r['lat99'])} us; CPU {r['cpu']:.3f} s in {r['wall']:.1f} s, "
                         f"{r['wakeups']} wake-ups, {r['notified']} read notifications")
            m = self.poll_mbpoll(f"poll_mbpoll{rep}", seconds, delay_ms)
            mb.append(m)
            self.say(f"polling mbpoll rep {rep + 1}: -l {delay_ms}, period p50 {m['period50']:.2f} ms, "
                     f"{m['requests']} requests; CPU {m['cpu']:.3f} s in {m['wall']:.1f} s, {m['wakeups']} wake-ups")
            b = self.poll_bare(f"poll_bare{rep}", seconds)
            bare.append(b)
            self.say(f"polling bare reader rep {rep + 1}: {b['sent']} requests, {b['decoded']} replies; decode "
                     f"latency p50 {fmt(b['lat50'])} us p99 {fmt(b['lat99'])} us; CPU {b['cpu']:.3f} s in "
                     f"{b['wall']:.1f} s")
            f = self.poll_floor(seconds, self.display())
            floor.append(f)
            self.say(f"drawing floor rep {rep + 1}: {f['cycles']} cycles; CPU {f['cpu']:.3f} s in {f['wall']:.1f} s")
        self.results["poll"] = dict(seconds=seconds, reps=off, xvfb=xcb, mbpoll=mb, bare=bare, floor=floor,
                                    delay_ms=delay_ms)

    # 4. Footprint.
    def launch(self, program, extra, env):
        start = time.monotonic_ns()
        proc = subprocess.Popen([self.tool(program)] + extra, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        text = proc.stdout.read()
        proc.stdout.close()
        m = re.search(r"shown_ns=(\d+)", text)
        if proc.returncode != 0 or not m:
            raise RuntimeError(f"{program} {' '.join(extra)} failed ({proc.returncode}): {text}")
        return (int(m.group(1)) - start) / 1e6, usage.ru_maxrss / 1024.0, text

    def footprint(self):
        runs = 3 if self.quick else 10
        cpu_s = 10 if self.quick else 60
        board = Board(self.sim, self.work, "footprint", ["--pace", "--baud", "9600"])
        env = qt_env()
        env["HT4730_COM1"] = board.link
        try:
            start = {"tool": [], "bare": []}
            rss = {"tool": [], "bare": []}
            for _ in range(runs):  # alternate, so that both see the same machine
                for key, program in (("bare", "ht4730-bench-bare-window"), ("tool", "ht4730-bench-tool-window")):
                    ms, mib, _ = self.launch(program, ["--quit-after", "300"], env)
                    start[key].append(ms)
                    rss[key].append(mib)
            # Idle: the tool with its port open and nothing asked; both at once, as neither should run.
            idle = {}
            procs = {}
            for key, program in (("tool", "ht4730-bench-tool-window"), ("bare", "ht4730-bench-bare-window")):
                procs[key] = subprocess.Popen([self.tool(program), "--idle-cpu", str(cpu_s)],
                                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
            for key, proc in procs.items():
                text, _ = proc.communicate(timeout=cpu_s + 60)
                idle[key] = (float(re.search(r"idle_cpu_s=([\d.]+)", text).group(1)),
                             float(re.search(r"idle_wall_s=([\d.]+)", text).group(1)))
        finally:
            board.stop()
        self.results["fp"] = dict(runs=runs, cpu_s=cpu_s, start=start, rss=rss, idle=idle)
        self.say(f"footprint: start-up tool {median(start['tool']):.1f} ms, bare {median(start['bare']):.1f} ms; "
                 f"peak RSS tool {median(rss['tool']):.1f} MiB, bare {median(rss['bare']):.1f} MiB; "
                 f"idle tool {idle['tool'][0]:.3f} s, "
                 f"bare {idle['bare'][0]:.3f} s in {idle['tool'][1]:.1f} s")


def machine_line():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{os.cpu_count()} cores ({cpu}), Linux {platform.release()}"


def version(cmd, pattern=r"([\d.]+)"):
    try:
        text = subprocess.run(cmd, capture_output=True, text=True, timeout=10).stdout
        m = re.search(pattern, text)
        return m.group(1) if m else "?"
    except (OSError, subprocess.TimeoutExpired):
        return "?"


def verdict(ok):
    return "met" if ok else "**missed**"


def write_section(path, text, begin, end):
    """Puts text in place of what stands between begin and end in path, or after it when it has none yet."""
    old = open(path, encoding="utf-8").read() if os.path.exists(path) else "# Performance\n"
    if begin in old and end in old:
        head, rest = old.split(begin, 1)
        new = head + text + rest.split(end, 1)[1]
    else:
        new = old.rstrip("\n") + "\n\n" + text + "\n"
    with open(path, "w", encoding="utf-8") as f:
        f.write(new)


def write_report(bench, path, started, load_before, load_after, command):
    r = bench.results
    lines = []
    add = lines.append
    add("# Performance")
    add("")
    add("Figures of one run of `bench/run`" + (" --quick" if bench.quick else "") +
        f", {started:%Y-%m-%d %H:%M} UTC, written by `bench/run_bench.py`. Every program talks to the same "
        "virtual board (`ht4730-sim`) on a pseudo-terminal, one after another, in the same run. Each benchmark ran "
        f"{bench.reps} repetition(s); a figure is the median over the repetitions of that repetition's p50 or p99 "
        "(nearest rank). Benchmarks print figures; nothing here fails on a time.")
    add("")
    add(f"Machine: {machine_line()}; load average {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f} "
        f"before, {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f} after (a shared machine). "
        f"Qt {version(['qtpaths6', '--qt-version'])}, libmodbus "
        f"{version(['pkg-config', '--modversion', 'libmodbus'])}, mbpoll {version(['mbpoll', '-V'])}, "
        "Release build, offscreen platform unless a row says Xvfb.")
    add("")
    add("| Benchmark | Figure | Per repetition | Median | Target | |")
    add("|---|---|---|---|---|---|")

    def row(bench_name, figure, values, target="", ok=None, digits=1):
        per = ", ".join(fmt(v, digits) for v in values)
        add(f"| {bench_name} | {figure} | {per} | {fmt(median(values), digits)} | {target} | "
            f"{'' if ok is None else verdict(ok)} |")

    if "rt" in r:
        rt = r["rt"]
        ratio_lib = [t / l for t, l in zip(rt["tool_p50"], rt["lib_p50"])]
        ratio_mb = [t / m for t, m in zip(rt["tool_p50"], rt["mb_p50"])]
        n = f"{rt['reads']} reads"
        row("1 round trip, instant line", f"tool p50, µs ({n})", rt["tool_p50"])
        row("", "tool p99, µs", rt["tool_p99"])
        row("", f"libmodbus client p50, µs ({n})", rt["lib_p50"])
        row("", "libmodbus client p99, µs", rt["lib_p99"])
        row("", f"mbpoll cycle overhead p50, µs (`-l 10`, {rt['mbpoll_s']} s)", rt["mb_p50"])
        row("", "mbpoll cycle overhead p99, µs", rt["mb_p99"])
        row("", "replies lost, tool and client, all repetitions", [rt["lost"]], digits=0)
        row("", "**tool p50 / libmodbus p50**", ratio_lib, "≤ 1.5", median(ratio_lib) <= 1.5, 2)
        row("", "**tool p50 / mbpoll overhead p50**", ratio_mb, "≤ 0.3", median(ratio_mb) <= 0.3, 2)
    if "wire" in r:
        for baud, w in r["wire"].items():
            ratio_t = [t / w["ideal_us"] for t in w["tool_p50"]]
            ratio_l = [t / w["ideal_us"] for t in w["lib_p50"]]
            ratio_tl = [t / l for t, l in zip(w["tool_p50"], w["lib_p50"])]
            bare_t = [t / w["ideal_bytes_us"] for t in w["tool_p50"]]
            name = f"2 wire, {baud} baud paced"
            row(name, f"ideal: 33 bytes {fmt(w['ideal_bytes_us'])} µs + board turnaround {fmt(w['silence_us'])} µs",
                [w["ideal_us"]])
            row("", f"tool p50, µs ({w['reads']} reads)", w["tool_p50"])
            row("", "tool p99, µs", w["tool_p99"])
            row("", "libmodbus client p50, µs", w["lib_p50"])
            row("", "libmodbus client p99, µs", w["lib_p99"])
            row("", "replies lost, tool and client, all repetitions", [w["lost"]], digits=0)
            if baud == 9600:
                row("", "**tool p50 / ideal**", ratio_t, "≤ 1.01", median(ratio_t) <= 1.01, 4)
            else:
                row("", "tool p50 / ideal", ratio_t, "", None, 4)
            row("", "libmodbus p50 / ideal", ratio_l, "", None, 4)
            if baud == 9600:
                row("", "tool p50 / libmodbus p50", ratio_tl, "", None, 4)
            else:
                row("", "**tool p50 / libmodbus p50** (tool's ratio to the ideal against libmodbus's)", ratio_tl,
                    "≤ 1.005", median(ratio_tl) <= 1.005, 4)
            row("", "tool p50 / 33 bytes alone", bare_t, "", None, 4)
    if "poll" in r:
        p = r["poll"]
        name = f"3 polling 50 ms, 9600 paced, {p['seconds']} s"
        first = True
        for label, reps in (("offscreen", p["reps"]), ("window under Xvfb", p["xvfb"])):
            row(name if first else "", f"*tool, {label}*: ticks issued", [x["ticks"] for x in reps], digits=0)
            first = False
            row("", "reads sent", [x["sent"] for x in reps], digits=0)
            row("", "replies sent by the board", [x["board_replies"] for x in reps], digits=0)
            row("", "replies decoded", [x["decoded"] for x in reps], digits=0)
            share = [100.0 * x["decoded"] / x["sent"] if x["sent"] else float("nan") for x in reps]
            row("", "**decoded / sent, %**", share, "100 %", all(x["decoded"] == x["sent"] for x in reps), 2)
            row("", "tick interval p50, ms", [x["p50"] / 1000 for x in reps], digits=3)
            row("", "**tick interval p99, ms**", [x["p99"] / 1000 for x in reps], "49-51",
                all(abs(x["p99"] / 1000 - 50) <= 1 for x in reps), 3)
            row("", "tick interval min, ms", [x["min"] / 1000 for x in reps], digits=3)
            row("", "tick interval max, ms", [x["max"] / 1000 for x in reps], digits=3)
            lat = [x["lat50"] for x in reps]
            row("", "decode latency after the reply's last byte p50, µs", lat)
            row("", "decode latency after the reply's last byte p99, µs", [x["lat99"] for x in reps])
            if p.get("bare"):
                r_lat = [a["lat50"] / b["lat50"] for a, b in zip(reps, p["bare"])]
                row("", "**decode latency p50 / bare C reader's p50**", r_lat, "≤ 1.5", median(r_lat) <= 1.5, 2)
            if all("wake50" in x for x in reps):
                row("", "of it: last byte to the event loop's read notification p50, µs", [x["wake50"] for x in reps])
                if p.get("bare"):
                    row("", "that notification p50 / bare C reader's p50",
                        [a["wake50"] / b["lat50"] for a, b in zip(reps, p["bare"])], digits=2)
                row("", "of it: read notification to the end of the receive handler p50, µs",
                    [x["handled50"] for x in reps])
                row("", "read notification to the end of the receive handler p99, µs", [x["handled99"] for x in reps])
            row("", "wake-ups per read sent (voluntary context switches)",
                [x["wakeups"] / x["sent"] if x["sent"] else float("nan") for x in reps])
            row("", "read notifications per read sent (the event loop woken for the line)",
                [x["notified"] / x["sent"] if x["sent"] else float("nan") for x in reps])
        bare = p.get("bare", [])
        if bare:
            row("", "*bare C reader* (same line, same minimum read count): replies / requests",
                [b["decoded"] / b["sent"] if b["sent"] else float("nan") for b in bare], digits=4)
            row("", "decode latency after the reply's last byte p50, µs", [b["lat50"] for b in bare])
            row("", "decode latency after the reply's last byte p99, µs", [b["lat99"] for b in bare])
        mb = p["mbpoll"]
        row("", f"*mbpoll `-l {p['delay_ms']}`*: period p50, ms (board's log)", [m["period50"] for m in mb], digits=2)
        row("", "period p99, ms", [m["period99"] for m in mb], digits=2)
        row("", "wake-ups per request", [m["wakeups"] / m["requests"] for m in mb])

        def pct(x):
            return 100.0 * x["cpu"] / x["wall"]

        cpu_off = [pct(x) for x in p["reps"]]
        cpu_x = [pct(x) for x in p["xvfb"]]
        cpu_mb = [pct(m) for m in mb]
        row("", "CPU, tool offscreen, % of a core", cpu_off, digits=3)
        row("", "CPU, tool window under Xvfb, % of a core", cpu_x, digits=3)
        row("", "CPU, mbpoll, % of a core", cpu_mb, digits=3)
        r_x = [a / b for a, b in zip(cpu_x, cpu_mb)]
        r_off = [a / b for a, b in zip(cpu_off, cpu_mb)]
        row("", "**CPU tool under Xvfb / mbpoll**", r_x, "≤ 2.0", median(r_x) <= 2.0, 2)
        row("", "CPU tool offscreen / mbpoll", r_off, digits=2)
        if bare:
            cpu_bare = [pct(b) for b in bare]
            row("", "CPU, bare C reader, % of a core", cpu_bare, digits=3)
        floor = p.get("floor", [])
        if floor:
            cpu_floor = [pct(f) for f in floor]
            row("", "CPU, drawing floor under Xvfb (the window's poll texts, no line), % of a core", cpu_floor,
                digits=3)
            row("", "drawing floor / mbpoll", [a / b for a, b in zip(cpu_floor, cpu_mb)], digits=2)
            row("", "tool under Xvfb / drawing floor", [a / b for a, b in zip(cpu_x, cpu_floor)], digits=2)
    if "fp" in r:
        f = r["fp"]
        ratio_start = median(f["start"]["tool"]) / median(f["start"]["bare"])
        ratio_rss = median(f["rss"]["tool"]) / median(f["rss"]["bare"])
        name = f"4 footprint ({f['runs']} starts each)"
        row(name, "tool start to first shown, ms", f["start"]["tool"])
        row("", "bare window start to first shown, ms", f["start"]["bare"])
        row("", "**start-up tool / bare**", [ratio_start], "≤ 1.3", ratio_start <= 1.3, 2)
        row("", "tool peak RSS, MiB", f["rss"]["tool"])
        row("", "bare window peak RSS, MiB", f["rss"]["bare"])
        row("", "**peak RSS tool / bare**", [ratio_rss], "≤ 1.2", ratio_rss <= 1.2, 2)
        idle_tool = 100.0 * f["idle"]["tool"][0] / f["idle"]["tool"][1]
        idle_bare = 100.0 * f["idle"]["bare"][0] / f["idle"]["bare"][1]
        row("", f"**CPU idle, tool, s per minute** ({fmt(idle_tool, 3)} % of a core)",
            [60.0 * f["idle"]["tool"][0] / f["idle"]["tool"][1]], "≈ 0 (< 0.1 % of a core)", idle_tool < 0.1, 3)
        row("", f"CPU idle, bare window, s per minute ({fmt(idle_bare, 3)} % of a core)",
            [60.0 * f["idle"]["bare"][0] / f["idle"]["bare"][1]], digits=3)
    add("")
    add("How each figure is taken:")
    add("")
    add("1. `ht4730-bench-tool-link --reads N`: the real `frmMain` on the real serial layer (`QtCommPort`) in one "
        "process, offscreen; each read is timed from the call of the \"单次\" handler (the frame is written "
        "inside it) to the end of the receive handler that filled the grid, tenth box included (the program's "
        "slot runs right after the window's); the next read starts on the event loop's next pass. `ht4730-bench-libmodbus` (bench/modbus_client.c) times `modbus_read_registers` of the "
        "same ten registers in a loop. mbpoll polls them with `-l 10`; its cycle overhead is the interval between "
        "two requests in the board's log less the 10 ms it sleeps. The first read of each program is not counted.")
    add("2. The same two programs with the board paced (`--pace --baud B`: 10 bits a byte, and the board answers "
        "once the line has been quiet 3.5 characters, at least 1.75 ms). The ideal is the wire time of the "
        "8-byte request and the 25-byte reply plus that turnaround; a master cannot do better on this board.")
    add("3. `ht4730-bench-tool-link --poll S --period 50`: \"循环\" with 50 ms; ticks and decodes timed in the "
        "process, the board's log gives the reads it received and when the last byte of each reply left it. Run "
        "twice a repetition, offscreen and as a technician runs it, with a real window on an X server (Xvfb, "
        "platform xcb); each on a board of its own. CPU (`getrusage`, all threads) and wake-ups (voluntary "
        "context switches) over the polling. mbpoll then polls the same registers on a third board with the "
        "delay that gives it the same period (the exchange takes 38 ms on this line); its CPU and wake-ups "
        "from `wait4` over its whole life. `ht4730-bench-bare-reader` (bench/bare_reader.c) polls a fourth board "
        "at 50 ms: it empties the line, writes the request and reads with the minimum read count of the whole "
        "reply, as the tool's serial layer sets it, so its decode latency is the line's and the system's share. "
        "`ht4730-bench-drawing-floor` shows the tool's window under the same Xvfb with no line, setting every "
        "50 ms what a poll cycle sets, in the tool's two steps (tick: the reply box emptied, the count, yellow; "
        "38 ms later: the reply, the values that changed, the count, green).")
    add("4. `ht4730-bench-tool-window` (the tool as its main starts it) and `ht4730-bench-bare-window` (an empty "
        "`QWidget` of the same size), alternated: from the launcher's clock just before the process is started "
        "to the first expose of the window handled; peak RSS from `wait4`. Idle CPU from `getrusage` over the "
        "minute with the port open and nothing asked; the two idle runs run at the same time.")
    add("")
    add("Reproduce:")
    add("")
    add("```sh")
    add(command)
    add("# single figures, with a board started by hand:")
    add("build-bench/bin/ht4730-sim --link /tmp/com1 --log > /tmp/board.log &")
    add("QT_QPA_PLATFORM=offscreen build-bench/bin/ht4730-bench-tool-link --device /tmp/com1 --reads 2000")
    add("build-bench/bin/ht4730-bench-libmodbus --count 2000 /tmp/com1")
    add("mbpoll -m rtu -b 9600 -P none -a 1 -0 -r 0 -c 10 -t 4 -l 10 /tmp/com1")
    add("```")
    add("")

    notes = ""
    if os.path.exists(path):
        old = open(path, encoding="utf-8").read()
        if NOTES_MARK in old:
            notes = old.split(NOTES_MARK, 1)[1]
    add(NOTES_MARK + notes.rstrip("\n") if notes.strip() else NOTES_MARK)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--quick", action="store_true", help="short durations and one repetition")
    parser.add_argument("--reps", type=int, default=0, help="repetitions (default 3, 1 with --quick)")
    parser.add_argument("--only", default="rt,wire,poll,fp", help="comma-separated: rt, wire, poll, fp")
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "PERFORMANCE.md"))
    args = parser.parse_args()
    if shutil.which("mbpoll") is None:
        sys.exit("mbpoll is missing (scripts/setup.sh installs it)")

    bench = Bench(args)
    started = datetime.datetime.now(datetime.timezone.utc)
    load_before = os.getloadavg()
    only = args.only.split(",")
    try:
        for key, step in (("rt", bench.round_trip), ("wire", bench.wire), ("poll", bench.polling),
                          ("fp", bench.footprint)):
            if key in only:
                step()
    finally:
        bench.close()
        shutil.rmtree(bench.work, ignore_errors=True)
    command = "bench/run" + (" --quick" if args.quick else "")
    write_report(bench, args.output, started, load_before, os.getloadavg(), command)
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
