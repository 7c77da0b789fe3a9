#!/usr/bin/python3
"""`ht4730ctl serve` publishing to an MQTT broker against the same service with MQTT off, in one run.

250 virtual boards on 8 buses (8 `ht4730-sim --bus` lines of 31 or 32 stations at 38400 baud), `period_ms =
1000`, Prometheus served in both. Debian's mosquitto on 127.0.0.1 at a free port. The service's CPU (user +
system, from /proc) over the same window, the two configurations alternating; the broker's traffic counted by
a subscriber (mosquitto_sub) to every state topic: state messages per board per period, and bytes.

Then the scrape while the broker's host name takes 5 s to fail to be looked up (a slow name server, played by a
preloaded resolver, ht4730-bench-held-lookup, that holds the look-up of "localhost"; no network), against the
same service with the broker by its address: GET /metrics every 100 ms, a new connection each, its latency.

Writes its section of docs/PERFORMANCE.md between the mqtt markers. Nothing here passes or fails.
"""

import argparse
import http.client
import datetime
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import ROOT, machine_line, percentile, write_section  # noqa: E402

BEGIN = "<!-- mqtt: begin -->"
END = "<!-- mqtt: end -->"
BUSES = 8
BOARDS = 250
BAUD = 38400
PERIOD_MS = 1000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def wait_for(predicate, limit, what):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise RuntimeError(f"gave up waiting for {what}")


class Lines:
    """The 8 buses: one virtual board process per bus, each playing its stations."""

    def __init__(self, sim, folder):
        self.procs = []
        self.buses = []
        station_counts = [BOARDS // BUSES + (1 if i < BOARDS % BUSES else 0) for i in range(BUSES)]
        for bus, count in enumerate(station_counts):
            plan = os.path.join(folder, f"bus{bus + 1}.txt")
            with open(plan, "w") as f:
                for station in range(1, count + 1):
                    f.write(f"{station} {BAUD}\n")
            link = os.path.join(folder, f"com{bus + 1}")
            self.procs.append(subprocess.Popen([sim, "--link", link, "--bus", plan, "--seed", str(bus + 1)],
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            self.buses.append((link, count))
        wait_for(lambda: all(os.path.exists(link) for link, _ in self.buses), 20, "the virtual boards")

    def stop(self):
        for proc in self.procs:
            proc.terminate()
        for proc in self.procs:
            proc.wait()


class Broker:
    def __init__(self, folder):
        self.port = free_port()
        conf = os.path.join(folder, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
            f.write(f"user {os.environ.get('USER') or 'root'}\n" if os.geteuid() == 0 else "")
        self.proc = subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def takes():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return True
            except OSError:
                return False
        wait_for(takes, 20, "the broker")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def config_text(lines, broker_port, broker_host="127.0.0.1"):
    out = [f"period_ms = {PERIOD_MS}", "[prometheus]", 'listen = "127.0.0.1:0"']
    if broker_port:
        out += ["[mqtt]", f'broker = "mqtt://{broker_host}:{broker_port}"', 'topic = "bench"', "qos = 1",
                'client_id = "ht4730-serve-bench"']
    for link, count in lines.buses:
        out += ["[[bus]]", f'port = "{link}"', f"baud = {BAUD}", f'stations = "1-{count}"']
    return "\n".join(out) + "\n"


def run_service(ctl, folder, lines, broker_port, warmup, duration):
    """One run of the service: its CPU seconds per second and, with MQTT, the state messages seen."""
    path = os.path.join(folder, "mqtt.toml" if broker_port else "plain.toml")
    with open(path, "w") as f:
        f.write(config_text(lines, broker_port))
    counter = None
    # Into a file, not a pipe: a subscriber whose pipe fills stops reading, and the broker then drops its messages.
    counted = os.path.join(folder, "counted.txt")
    if broker_port:
        counter = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port), "-t", "bench/+/state",
                                    "-F", "%U %l %t"], stdout=open(counted, "w"), text=True)
    serve = subprocess.Popen([ctl, "serve", "--config", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True)
    try:
        time.sleep(warmup)  # every board up and read at least a few times; a benchmark may wait, a test never
        start_cpu, start = cpu_seconds(serve.pid), time.time()
        time.sleep(duration)
        end_cpu, end = cpu_seconds(serve.pid), time.time()
        if serve.poll() is not None:
            raise RuntimeError("the service ended: " + serve.stderr.read())
    finally:
        serve.terminate()
        serve.wait()
    result = {"cpu": (end_cpu - start_cpu) / (end - start), "seconds": end - start}
    if counter:
        counter.terminate()
        counter.wait()
        with open(counted) as f:
            output = f.read()
        per_topic = {}
        payload_bytes = 0
        for line in output.splitlines():
            parts = line.split(" ", 2)
            if len(parts) < 3:
                continue
            at = float(parts[0])
            if start <= at < end:
                per_topic[parts[2]] = per_topic.get(parts[2], 0) + 1
                payload_bytes += int(parts[1])
        counts = [per_topic.get(f"bench/bus{b + 1}-{s}/state", 0) for b, (_, n) in enumerate(lines.buses)
                  for s in range(1, n + 1)]
        periods = (end - start) / (PERIOD_MS / 1000)
        result.update(per_board=[c / periods for c in counts], bytes=payload_bytes / (end - start),
                      messages=sum(counts) / (end - start))
    return result


SLOW_LOOKUP_MS = 5000


def scrape_latencies(ctl, folder, lines, broker_port, held_lookup, duration):
    """GET /metrics every 100 ms over `duration` s from the start; with `held_lookup` the broker is named
    "localhost" and its look-up takes SLOW_LOOKUP_MS to fail, at every attempt."""
    path = os.path.join(folder, "lookup.toml")
    with open(path, "w") as f:
        f.write(config_text(lines, broker_port, "localhost" if held_lookup else "127.0.0.1"))
    env = dict(os.environ)
    if held_lookup and not os.path.exists(held_lookup):
        raise RuntimeError(f"{held_lookup} is not built")
    if held_lookup:
        env.update(LD_PRELOAD=held_lookup, HT4730_HELD_NAME="localhost", HT4730_HELD_MS=str(SLOW_LOOKUP_MS))
    serve = subprocess.Popen([ctl, "serve", "--config", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True, env=env)
    latencies = []
    try:
        port = None
        while port is None:
            line = serve.stderr.readline()
            if not line:
                raise RuntimeError("the service ended before it listened")
            found = re.search(r"/metrics at http://127\.0\.0\.1:(\d+)/metrics", line)
            port = int(found.group(1)) if found else None
        end = time.monotonic() + duration
        while time.monotonic() < end:
            started = time.monotonic()
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            connection.request("GET", "/metrics")
            connection.getresponse().read()
            connection.close()
            latencies.append(time.monotonic() - started)
            time.sleep(0.1)
    finally:
        serve.terminate()
        serve.wait()
    if held_lookup and "cannot look up the host name" not in serve.stderr.read():
        raise RuntimeError("the held look-up of the broker's name did not take")
    return latencies


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--reps", type=int)
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "PERFORMANCE.md"))
    args, _ = parser.parse_known_args()
    reps = args.reps or (1 if args.quick else 3)
    duration = 15 if args.quick else 60
    lookup_duration = 15 if args.quick else 30
    warmup = 8
    ctl = os.path.join(args.build, "bin", "ht4730ctl")
    sim = os.path.join(args.build, "bin", "ht4730-sim")
    started = datetime.datetime.utcnow()
    load_before = os.getloadavg()
    with tempfile.TemporaryDirectory() as folder:
        lines = Lines(sim, folder)
        broker = Broker(folder)
        plain, mqtt = [], []
        by_address, by_slow_name = [], []
        held_lookup = os.path.join(args.build, "lib", "libht4730-bench-held-lookup.so")
        try:
            for _ in range(reps):
                plain.append(run_service(ctl, folder, lines, 0, warmup, duration))
                mqtt.append(run_service(ctl, folder, lines, broker.port, warmup, duration))
            # The scrape while the broker's name is slow to fail, beside the broker by its address, alternating.
            for _ in range(reps):
                by_address += scrape_latencies(ctl, folder, lines, broker.port, None, lookup_duration)
                by_slow_name += scrape_latencies(ctl, folder, lines, broker.port, held_lookup, lookup_duration)
        finally:
            broker.stop()
            lines.stop()
        # The publisher alone on the boards held in memory, no bus: what publishing costs per reading.
        alone = {}
        broker = Broker(folder)
        try:
            for name, extra in (("off", []), ("on", ["--broker", str(broker.port)])):
                out = subprocess.run([os.path.join(args.build, "bin", "ht4730-bench-mqtt-publisher"), "--boards",
                                      str(BOARDS), "--period-ms", str(PERIOD_MS), "--seconds", str(duration), *extra],
                                     capture_output=True, text=True, check=True).stdout
                line = next(l for l in out.splitlines() if l.startswith("#"))
                alone[name] = dict(kv.split("=") for kv in line[1:].split())
        finally:
            broker.stop()
    load_after = os.getloadavg()

    cpu_plain = statistics.median(r["cpu"] for r in plain)
    cpu_mqtt = statistics.median(r["cpu"] for r in mqtt)
    per_board = [v for r in mqtt for v in r["per_board"]]
    rate = statistics.median(r["messages"] for r in mqtt)
    out = [BEGIN, "## Publishing to an MQTT broker", ""]
    out.append(f"`bench/mqtt_bench.py`{' --quick' if args.quick else ''}, {started:%Y-%m-%d %H:%M} UTC: "
               f"`ht4730ctl serve` with {BOARDS} virtual boards on {BUSES} buses at {BAUD} baud, `period_ms = "
               f"{PERIOD_MS}`, Prometheus served, against Debian's mosquitto on 127.0.0.1 (QoS 1). The service "
               f"with MQTT off and on alternate, {reps} run(s) each of {duration} s after {warmup} s of warm-up; "
               "a figure is the median over the runs.")
    out.append("")
    out.append(f"Machine: {machine_line()}; load average {load_before[0]:.2f} before, {load_after[0]:.2f} after "
               "(a shared machine).")
    out.append("")
    out.append("| | MQTT off | MQTT on | ratio (target ≤ 1.5) |")
    out.append("|---|---:|---:|---:|")
    out.append(f"| CPU of the service (s per s) | {cpu_plain:.4f} | {cpu_mqtt:.4f} | {cpu_mqtt / cpu_plain:.2f} |")
    out.append("")
    out.append("| Broker traffic, counted by a subscriber to `bench/+/state` | |")
    out.append("|---|---:|")
    out.append(f"| state messages per second | {rate:.1f} (boards × 1/period = {BOARDS * 1000 / PERIOD_MS:.0f}) |")
    out.append(f"| state messages per board per period: median, lowest, highest | "
               f"{statistics.median(per_board):.3f}, {min(per_board):.3f}, {max(per_board):.3f} |")
    out.append(f"| payload bytes per second | {statistics.median(r['bytes'] for r in mqtt):.0f} |")
    out.append("")
    per_reading = float(alone["on"]["us_per_reading"]) - float(alone["off"]["us_per_reading"])
    out.append(f"The publisher alone (`ht4730-bench-mqtt-publisher`: the same {BOARDS} boards given a reading each "
               f"period in memory, no bus): {float(alone['off']['cpu_per_s']):.4f} s of CPU per s without a broker, "
               f"{float(alone['on']['cpu_per_s']):.4f} with one, so publishing costs {per_reading:.0f} µs of CPU "
               "per reading (the JSON, the time, the write and the broker's acknowledgement read back); most of it "
               "is the kernel's, waking the main thread for each acknowledgement.")
    out.append("")
    out.append(f"The scrape while the broker's host name takes {SLOW_LOOKUP_MS / 1000:.0f} s to fail to be looked up "
               "at every attempt (a preloaded resolver plays the slow name server, no network), beside the same "
               f"service with the broker by its address, alternating, {reps} run(s) each of {lookup_duration} s from the "
               "start; GET /metrics every 100 ms over a new connection:")
    out.append("")
    out.append("| GET /metrics | broker by address | broker's name slow to fail | ratio |")
    out.append("|---|---:|---:|---:|")
    for label, q in (("median", 50), ("99th percentile", 99)):
        a, b = percentile(by_address, q) * 1000, percentile(by_slow_name, q) * 1000
        out.append(f"| {label} (ms) | {a:.2f} | {b:.2f} | {b / a:.2f} |")
    a, b = max(by_address) * 1000, max(by_slow_name) * 1000
    out.append(f"| longest (ms) | {a:.2f} | {b:.2f} | {b / a:.2f} |")
    out.append(f"| scrapes | {len(by_address)} | {len(by_slow_name)} | |")
    out.append(END)
    text = "\n".join(out)
    print(text)
    write_section(args.output, text, BEGIN, END)


if __name__ == "__main__":
    main()
