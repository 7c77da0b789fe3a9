"""ht4730ctl against an independent Modbus RTU server: pymodbus on a pseudo-terminal, holding the board's ten
registers and storing a parameter write of 0x0A00 + 2i into register 3 + i as the board does. The values
ht4730ctl decodes and the registers it writes must agree with what pymodbus holds.

Usage: test_pymodbus.py SIM_PATH (ht4730ctl is taken from the same folder)
"""

import asyncio
import logging
import os
import select
import subprocess
import sys
import threading
import time
import tty

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusRtuFramer

WAIT = 20.0
PARAMETERS = 0x0A00


class BoardRegisters(ModbusSequentialDataBlock):
    """Registers 0 to 9 as the board holds them; a write to 0x0A00 + 2i lands in register 3 + i as well (pymodbus
    echoes a write with what the written register then holds)."""

    def __init__(self, values):
        super().__init__(0, list(values) + [0] * (0x0B10 - len(values)))
        self.writes = []
        self.refusing = False  # every request refused with exception 2, as pymodbus refuses an address it lacks
        self.refused = 0

    def validate(self, address, count=1):
        if self.refusing:
            self.refused += 1
            return False
        return super().validate(address, count)

    def setValues(self, address, values):  # noqa: N802 (pymodbus's name)
        for offset, value in enumerate(values):
            register = address + offset
            self.writes.append((register, value))
            if PARAMETERS <= register <= PARAMETERS + 12 and register % 2 == 0:
                super().setValues(3 + (register - PARAMETERS) // 2, [value])
            super().setValues(register, [value])


def pty_pair():
    master, slave = os.openpty()
    tty.setraw(slave)
    return master, os.ttyname(slave), slave


def bridge(a, b, stop):
    """Copies bytes both ways between two pseudo-terminal masters: one line with pymodbus and ht4730ctl at its ends."""
    while not stop.is_set():
        ready, _, _ = select.select([a, b], [], [], 0.05)
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue
            os.write(b if fd == a else a, data)


def serve(block, path, started):
    async def main():
        context = ModbusServerContext(slaves=ModbusSlaveContext(hr=block, zero_mode=True), single=True)
        server = await StartAsyncSerialServer(context=context, framer=ModbusRtuFramer, port=path, baudrate=9600,
                                              defer_start=True)
        await server.start()
        started.set()
        await server.serve_forever()

    asyncio.run(main())


def ctl(binary, port, *args):
    run = subprocess.run([binary, "--port", port, "--timeout", "3000", *args], capture_output=True, text=True,
                         timeout=WAIT)
    return run.returncode, run.stdout, run.stderr


def start_line(block, serve_on):
    """pymodbus serving `block` (by `serve_on(block, path, started)`) at one end of a pseudo-terminal line; the
    path for ht4730ctl at the other end, and the event that stops the line. The ends are kept open in `keep`."""
    server_master, server_path, server_slave = pty_pair()
    ctl_master, ctl_path, ctl_slave = pty_pair()
    stop = threading.Event()
    threading.Thread(target=bridge, args=(server_master, ctl_master, stop), daemon=True).start()
    started = threading.Event()
    threading.Thread(target=serve_on, args=(block, server_path, started), daemon=True).start()
    check(started.wait(WAIT), "pymodbus did not start")
    return ctl_path, stop, (server_slave, ctl_slave)


def first_answer(run):
    """The first of `run()`'s results that exits 0: the server opens its port asynchronously."""
    deadline = time.monotonic() + WAIT
    while True:
        code, out, err = run()
        if code == 0 or time.monotonic() > deadline:
            return code, out, err
        time.sleep(0.2)


def check(condition, message):
    if not condition:
        print("FAIL:", message)
        sys.exit(1)


def main():
    logging.disable(logging.CRITICAL)
    binary = os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), "ht4730ctl")
    # 23.45 °C, 56.70 %RH, alarm 1, temp-cal -1.50 (65385), hum-cal 2.00, limits 90 / -20 (63536) / 80 / 10, 19200.
    block = BoardRegisters([2345, 5670, 1, 65385, 200, 9000, 63536, 8000, 1000, 19200])
    ctl_path, stop, _ends = start_line(block, serve)
    code, out, err = first_answer(lambda: ctl(binary, ctl_path, "--format", "csv", "read"))
    check(code == 0, "read failed: " + err)
    header, row = out.strip().split("\n")
    values = dict(zip(header.split(","), row.split(",")))
    expected = {"temperature": "23.45", "humidity": "56.70", "alarm": "0.01", "temp-cal": "-1.50",
                "hum-cal": "2.00", "temp-high": "90.00", "temp-low": "-19.99", "hum-high": "80.00",
                "hum-low": "10.00", "baud": "19200"}
    for name, value in expected.items():
        check(values.get(name) == value, "%s: %r, pymodbus holds %r" % (name, values.get(name), value))

    # The last one is the board's encoding of a negative alarm limit: it reads back as another value than the
    # one asked, which the set reports (exit 1, took false) beside the value asked.
    for name, entry, register, raw, shown, as_asked in [
        ("temp-high", "50", 0x0A04, 5000, "50.00", True),
        ("temp-cal", "-2.5", 0x0A00, 65285, "-2.50", True),
        ("hum-low", "-0.5", 0x0A0A, 65486, "-0.49", False),
    ]:
        block.writes.clear()
        code, out, err = ctl(binary, ctl_path, "--format", "csv", "set", name, entry)
        check(code == (0 if as_asked else 1), "set %s %s: exit %d: %s" % (name, entry, code, err))
        check(block.writes == [(register, raw)], "set %s %s wrote %r" % (name, entry, block.writes))
        expected = "%s,%s,%s,%s,%s" % (name, entry, shown, shown, "true" if as_asked else "false")
        check(out.strip().split("\n")[1] == expected, "set output: %r" % out)
        code, out, err = ctl(binary, ctl_path, "--format", "csv", "get", name)
        check(out.strip().split("\n")[1] == shown, "get %s: %r" % (name, out))

    # A server's refusal is its answer: asked once, whatever --retries says, and named as the refusal.
    block.refusing = True
    code, out, err = ctl(binary, ctl_path, "--retries", "2", "read")
    block.refusing = False
    check(code == 1 and "exception 2: illegal data address" in err and "attempts" not in err,
          "refused read: exit %d: %r" % (code, err))
    check(block.refused == 1, "the refused read was asked %d times" % block.refused)

    stop.set()
    print("ok: read and set agree with pymodbus, and its refusal is asked once")


if __name__ == "__main__":
    main()
