"""ht4730ctl through both kinds of gateway when the board's line is paced at 9600 baud (the virtual board as
the gateway, ht4730-sim --pace): RTU over TCP then brings the answer in pieces as its bytes leave the line,
Modbus TCP whole once its last byte is in. read, set and a log of back-to-back reads all succeed, and so does a
read with --baud 38400, which through a gateway sets only the time allowed for the answer, never the line's rate.

Usage: test_gateway_paced.py SIM_PATH (ht4730ctl is taken from the same folder)
"""

import os
import subprocess
import sys

WAIT = 30.0


def main():
    sim = sys.argv[1]
    binary = os.path.join(os.path.dirname(os.path.abspath(sim)), "ht4730ctl")
    failed = False
    for mode in ("--tcp", "--modbus-tcp"):
        board = subprocess.Popen([sim, mode, "0", "--pace", "--temp", "23.45", "--hum", "56.7"],
                                 stdout=subprocess.PIPE, text=True)
        try:
            url = board.stdout.readline().strip()

            def ctl(*args):
                return subprocess.run([binary, "--port", url, "--format", "csv", *args], capture_output=True,
                                      text=True, timeout=WAIT)

            read = ctl("get", "temperature")
            other_rate = ctl("--baud", "38400", "get", "temperature")
            written = ctl("set", "hum-high", "75.5")
            log = ctl("log", "--period", "0", "--count", "20")
        finally:
            board.terminate()
            board.wait(timeout=WAIT)
        rows = log.stdout.strip().splitlines()[1:]
        checks = [
            (read.returncode == 0 and read.stdout.strip().endswith("23.45"), "get temperature: %r %r" % (
                read.stdout, read.stderr)),
            (other_rate.returncode == 0 and other_rate.stdout.strip().endswith("23.45"),
             "get temperature --baud 38400: %r %r" % (other_rate.stdout, other_rate.stderr)),
            (written.returncode == 0 and "75.50" in written.stdout, "set hum-high: %r %r" % (
                written.stdout, written.stderr)),
            (log.returncode == 0 and len(rows) == 20 and all(",ok,23.45," in row for row in rows),
             "log of 20: %d rows, %r" % (len(rows), log.stderr.strip())),
        ]
        for ok, what in checks:
            print("%s: %s %s" % ("ok" if ok else "FAIL", mode, what))
            failed = failed or not ok
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
