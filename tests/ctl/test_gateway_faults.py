"""ht4730ctl through a Modbus TCP gateway that misbehaves, played on 127.0.0.1 by a server of our own: answers
that are not the answer (another transaction id, another unit, a length that does not match, length 0 or
65535, the header split across segments, 1 MB of garbage), and the connection failing (refused, a listener
that never accepts, one whose queue is full, dropped mid-answer). None may show a value; each ends with exit
status 1 and its reason, within its time.

Usage: test_gateway_faults.py SIM_PATH (ht4730ctl is taken from the same folder)
"""

import os
import socket
import struct
import subprocess
import sys
import threading
import time

WAIT = 20.0
REGISTERS = bytes.fromhex("0929 1626 0000 0000 0000 2328 0000 2328 0000 2580")


def answer(transaction, unit=1, pdu=bytes([3, 20]) + REGISTERS, length=None):
    return struct.pack(">HHHB", transaction, 0, len(pdu) + 1 if length is None else length, unit) + pdu


def listener(backlog=4):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(backlog)
    return server, server.getsockname()[1]


def gateway(server, reply, keep_open=True):
    """Accepts one connection, reads one request (12 bytes), answers with reply(transaction) as a list of
    segments, then keeps the connection open until the client closes it (or closes it itself)."""

    def run():
        connection, _ = server.accept()
        with connection:
            request = b""
            while len(request) < 12:
                part = connection.recv(12 - len(request))
                if not part:
                    return
                request += part
            transaction = struct.unpack(">H", request[:2])[0]
            for segment in reply(transaction):
                connection.sendall(segment)
                time.sleep(0.02)  # separate segments on the wire
            while keep_open and connection.recv(4096):
                pass

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


def ctl(binary, url, *args):
    started = time.monotonic()
    run = subprocess.run([binary, "--port", url, "--timeout", "500", *args, "read"], capture_output=True, text=True,
                         timeout=WAIT)
    return run, time.monotonic() - started


failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    else:
        print("ok:", message)


def main():
    binary = os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), "ht4730ctl")

    bad_answers = {
        "another transaction id": lambda t: [answer(t + 1)],
        "another unit id": lambda t: [answer(t, unit=2)],
        "a length shorter than the answer": lambda t: [answer(t, length=9)],
        "a length longer than the answer": lambda t: [answer(t, length=40)],
        "length 0": lambda t: [answer(t, length=0)],
        "length 65535": lambda t: [answer(t, length=65535)],
        "the header split across segments, another unit": lambda t: [answer(t, unit=9)[:3], answer(t, unit=9)[3:]],
        "1 MB of garbage": lambda t: [bytes([0xA5]) * (1 << 20)],
    }
    for name, reply in bad_answers.items():
        server, port = listener()
        gateway(server, reply)
        run, _ = ctl(binary, "modbus-tcp://127.0.0.1:%d" % port)
        check(run.returncode == 1 and run.stdout == "", "%s: exit 1, nothing shown (%d, %r, %r)" % (
            name, run.returncode, run.stdout, run.stderr.strip()))
        server.close()

    # The gateway's own exceptions, named as such.
    for code, text in [(0x0A, "exception 10: gateway path unavailable"), (0x0B, "exception 11: gateway target")]:
        server, port = listener()
        gateway(server, lambda t, code=code: [answer(t, pdu=bytes([0x83, code]))])
        run, _ = ctl(binary, "modbus-tcp://127.0.0.1:%d" % port)
        check(run.returncode == 1 and run.stdout == "" and text in run.stderr,
              "exception %02X named (%r)" % (code, run.stderr.strip()))
        server.close()

    # The header split across segments, for this request: it is put together again and read.
    server, port = listener()
    gateway(server, lambda t: [answer(t)[:3], answer(t)[3:9], answer(t)[9:]])
    run, _ = ctl(binary, "modbus-tcp://127.0.0.1:%d" % port)
    check(run.returncode == 0 and "23.45" in run.stdout, "a split answer is read (%r)" % run.stderr.strip())
    server.close()

    # Dropped mid-answer: the connection closes after half of it.
    server, port = listener()
    gateway(server, lambda t: [answer(t)[:15]], keep_open=False)
    run, _ = ctl(binary, "modbus-tcp://127.0.0.1:%d" % port)
    lost = "port on modbus-tcp://127.0.0.1:%d: the gateway closed the connection" % port
    check(run.returncode == 1 and run.stdout == "" and lost in run.stderr,
          "dropped mid-answer: the connection is lost (%r)" % run.stderr.strip())
    server.close()

    # Nobody listens: refused at once.
    server, port = listener()
    server.close()
    url = "modbus-tcp://127.0.0.1:%d" % port
    run, took = ctl(binary, url)
    check(run.returncode == 1 and "connection refused (%s)" % url in run.stderr and took < 3,
          "refused: named (%r)" % run.stderr.strip())

    # A listener that never accepts: the system completes the connection, nobody answers.
    server, port = listener()
    run, took = ctl(binary, "tcp://127.0.0.1:%d" % port)
    check(run.returncode == 1 and run.stdout == "" and "timeout" in run.stderr,
          "a listener that never accepts: no answer (%r)" % run.stderr.strip())

    # Its queue full: new connections go unanswered, and the opening gives up after its 3 s.
    full, port = listener(backlog=0)
    waiting = [socket.create_connection(("127.0.0.1", port), timeout=WAIT)]
    run, took = ctl(binary, "tcp://127.0.0.1:%d" % port)
    check(run.returncode == 1 and "no connection within 3 s" in run.stderr and took < 10,
          "a listener with a full queue: the connection times out (%r, %.1f s)" % (run.stderr.strip(), took))
    for w in waiting:
        w.close()
    full.close()
    server.close()

    if failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
