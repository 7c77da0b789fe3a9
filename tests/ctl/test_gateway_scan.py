"""ht4730ctl scan and doctor through a gateway played by the virtual board on 127.0.0.1: the rate is the
gateway's, so one pass of scan asks the station-250 probe (and, with --stations, each unit id) and no other
rate is tried; doctor, which connects anew for its probes, finds the board at its station.

Usage: test_gateway_scan.py SIM_PATH (ht4730ctl is taken from the same folder)
"""

import os
import subprocess
import sys

WAIT = 30.0


def scan(sim, binary, mode, *args):
    board = subprocess.Popen([sim, mode, "0", "--station", "37", "--baud", "2400", "--log", "--temp", "23.45"],
                             stdout=subprocess.PIPE, text=True)
    try:
        url = board.stdout.readline().strip()
        run = subprocess.run([binary, "--port", url, "--format", "csv", "scan", *args], capture_output=True,
                             text=True, timeout=WAIT)
    finally:
        board.terminate()
        log = board.communicate(timeout=WAIT)[0]
    return run, log


def main():
    sim = sys.argv[1]
    binary = os.path.join(os.path.dirname(os.path.abspath(sim)), "ht4730ctl")
    failed = False
    for mode, args in [("--modbus-tcp", []), ("--tcp", ["--all"]), ("--modbus-tcp", ["--all", "--stations", "30-40"])]:
        run, log = scan(sim, binary, mode, *args)
        rows = run.stdout.strip().split("\n")
        found = dict(zip(rows[0].split(","), rows[1].split(","))) if len(rows) == 2 else {}
        probes = sum(1 for line in log.splitlines() if " rx FA 03 00 00 00 01 91 81 " in line)
        ok = run.returncode == 0 and found.get("station") == "37" and found.get("temperature") == "23.45"
        ok = ok and probes == 1
        print("%s: %s %s scan %s: found %r, %d probes of station 250; %s" % (
            "ok" if ok else "FAIL", mode, " ".join(args), run.returncode, found, probes, run.stderr.strip()))
        failed = failed or not ok
    for mode in ("--modbus-tcp", "--tcp"):
        board = subprocess.Popen([sim, mode, "0", "--station", "37"], stdout=subprocess.PIPE, text=True)
        try:
            url = board.stdout.readline().strip()
            run = subprocess.run([binary, "--port", url, "doctor"], capture_output=True, text=True, timeout=WAIT)
        finally:
            board.terminate()
            board.wait(timeout=WAIT)
        ok = "answers as station 37" in run.stdout
        print("%s: %s doctor: %s" % ("ok" if ok else "FAIL", mode, run.stdout.strip().replace("\n", " | ")))
        failed = failed or not ok
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
