"""A Modbus master of our own on the raw serial line, and a handle on a running virtual board.

Nothing here comes from the tool: the CRC, the frames and the expected replies are worked out afresh, so a
fault in the project's own CRC or frame code cannot hide a fault in the board.
"""

import os
import queue
import signal
import subprocess
import tempfile
import threading
import time

import serial

WAIT = 10.0  # bound of every wait; a failing test ends instead of hanging


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def with_crc(payload):
    payload = bytes(payload)
    crc = crc16(payload)
    return payload + bytes([crc & 0xFF, crc >> 8])


def crc_ok(frame):
    return len(frame) >= 3 and with_crc(frame[:-2]) == bytes(frame)


def read_request(station, start, count):
    return with_crc([station, 3, start >> 8, start & 0xFF, count >> 8, count & 0xFF])


def write_request(station, register, value):
    return with_crc([station, 6, register >> 8, register & 0xFF, value >> 8, value & 0xFF])


def registers_reply(station, values):
    body = [station, 3, 2 * len(values)]
    for v in values:
        body += [v >> 8, v & 0xFF]
    return with_crc(body)


def hexbytes(text):
    return bytes(int(t, 16) for t in text.split())


class LogLine:
    """One line of the board's --log: time, what, bytes, note."""

    def __init__(self, text):
        self.text = text
        head, _, self.note = text.partition(" : ")
        parts = head.split()
        self.time = float(parts[0])
        self.what = parts[1]
        rest = parts[2:]
        self.path = None
        if self.what == "plug":
            self.path = rest[0]
            rest = []
        self.bytes = bytes(int(t, 16) for t in rest)

    def __repr__(self):
        return "LogLine(%r)" % self.text


class Board:
    """The virtual board as a child process; its stdout is read on a thread into a queue of lines."""

    def __init__(self, sim, *args, link=True):
        self.dir = tempfile.mkdtemp(prefix="ht4730-simtest-")
        self.link = os.path.join(self.dir, "com1") if link else None
        argv = [sim, "--log"] + list(args)
        if self.link:
            argv += ["--link", self.link]
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        first = self.lines.get(timeout=WAIT)
        if first is None:
            raise AssertionError("the board printed nothing: " + self.proc.stderr.read())
        self.path = first
        self.port = None

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next_log(self, whats=None):
        """The next log line (whose what is in whats, if given), skipping the others."""
        deadline = time.monotonic() + WAIT
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no log line %s within %s s" % (whats, WAIT))
            try:
                text = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if text is None:
                raise AssertionError("the board ended while a log line %s was awaited" % (whats,))
            line = LogLine(text)
            if whats is None or line.what in whats:
                return line

    def open(self, path=None, baud=9600):
        self.port = serial.Serial(path or self.link or self.path, baud, timeout=WAIT)
        self.port.reset_input_buffer()
        return self.port

    def ask(self, request, length):
        """Sends one request and reads exactly length bytes of answer (fewer on time-out)."""
        self.port.write(request)
        return self.port.read(length)

    def stop(self, sig=signal.SIGTERM):
        if self.port:
            self.port.close()
            self.port = None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            code = self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=WAIT)
            raise AssertionError("the board did not end on signal %d" % sig)
        return code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        self.proc.stdout.close()
        self.proc.stderr.close()
        try:
            os.rmdir(self.dir)
        except OSError:
            pass
        return False
