"""ht4730ctl through an Ethernet gateway played by pymodbus on 127.0.0.1: a Modbus TCP server for
modbus-tcp://, and the same server with its RTU framer for tcp:// (a serial server passing RTU frames
through). Both hold the board's ten registers; read, get, set and a log must agree with what pymodbus holds.

Usage: test_gateway_pymodbus.py SIM_PATH (ht4730ctl is taken from the same folder)
"""

import asyncio
import logging
import os
import subprocess
import sys
import threading

from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext
from pymodbus.server.async_io import ModbusTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_pymodbus import BoardRegisters, check  # noqa: E402 (the RTU test's board and check)

WAIT = 20.0


def serve(block, framer, ready):
    """Runs a pymodbus TCP server on a free port of 127.0.0.1 until the process ends; ready gets its port."""

    async def main():
        context = ModbusServerContext(slaves=ModbusSlaveContext(hr=block, zero_mode=True), single=True)
        server = ModbusTcpServer(context, framer=framer, address=("127.0.0.1", 0), defer_start=False)
        task = asyncio.ensure_future(server.serve_forever())
        await server.serving
        ready.append(server.server.sockets[0].getsockname()[1])
        await task

    asyncio.run(main())


def ctl(binary, port, *args):
    run = subprocess.run([binary, "--port", port, "--timeout", "3000", *args], capture_output=True, text=True,
                         timeout=WAIT)
    return run.returncode, run.stdout, run.stderr


def start(framer, values):
    block = BoardRegisters(values)
    ready = []
    threading.Thread(target=serve, args=(block, framer, ready), daemon=True).start()
    for _ in range(int(WAIT / 0.05)):
        if ready:
            break
        threading.Event().wait(0.05)
    check(bool(ready), "pymodbus did not start")
    return block, ready[0]


def agree(binary, url, block):
    code, out, err = ctl(binary, url, "--format", "csv", "read")
    check(code == 0, "%s read failed: %s" % (url, err))
    header, row = out.strip().split("\n")
    values = dict(zip(header.split(","), row.split(",")))
    expected = {"temperature": "23.45", "humidity": "56.70", "alarm": "0.01", "temp-cal": "-1.50",
                "hum-cal": "2.00", "temp-high": "90.00", "temp-low": "-19.99", "hum-high": "80.00",
                "hum-low": "10.00", "baud": "19200"}
    for name, value in expected.items():
        check(values.get(name) == value, "%s %s: %r, pymodbus holds %r" % (url, name, values.get(name), value))

    for name, entry, register, raw, shown in [
        ("temp-high", "50", 0x0A04, 5000, "50.00"),
        ("temp-cal", "-2.5", 0x0A00, 65285, "-2.50"),
    ]:
        block.writes.clear()
        code, out, err = ctl(binary, url, "--format", "csv", "set", name, entry)
        check(code == 0, "%s set %s %s failed: %s" % (url, name, entry, err))
        check(block.writes == [(register, raw)], "%s set %s %s wrote %r" % (url, name, entry, block.writes))
        check(out.strip().split("\n")[1] == "%s,%s,%s,%s,true" % (name, entry, shown, shown), "set output: %r" % out)
        code, out, err = ctl(binary, url, "--format", "csv", "get", name)
        check(code == 0 and out.strip().split("\n")[1] == shown, "%s get %s: %r %s" % (url, name, out, err))

    code, out, err = ctl(binary, url, "log", "--period", "0", "--count", "5")
    check(code == 0, "%s log failed: %s" % (url, err))
    rows = out.strip().split("\n")
    header = rows[0].split(",")
    check(len(rows) == 6, "%s log: %d rows" % (url, len(rows) - 1))
    for row in rows[1:]:
        values = dict(zip(header, row.split(",")))
        check(values["status"] == "ok" and values["temperature"] == "23.45" and values["temp-high"] == "50.00",
              "%s log row: %r" % (url, row))


def main():
    logging.disable(logging.CRITICAL)
    binary = os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), "ht4730ctl")
    # 23.45 °C, 56.70 %RH, alarm 1, temp-cal -1.50 (65385), hum-cal 2.00, limits 90 / -20 (63536) / 80 / 10, 19200.
    values = [2345, 5670, 1, 65385, 200, 9000, 63536, 8000, 1000, 19200]
    for scheme, framer in [("modbus-tcp", ModbusSocketFramer), ("tcp", ModbusRtuFramer)]:
        block, port = start(framer, values)
        agree(binary, "%s://127.0.0.1:%d" % (scheme, port), block)
        # COMn named as that gateway, as the window would have it.
        run = subprocess.run([binary, "--port", "COM7", "get", "humidity"], capture_output=True, text=True,
                             timeout=WAIT, env=dict(os.environ, HT4730_COM7="%s://127.0.0.1:%d" % (scheme, port)))
        check(run.returncode == 0 and "56.70" in run.stdout, "COM7 as %s://: %s %s" % (scheme, run.stdout, run.stderr))
    print("ok: read, get, set and log through both gateways agree with pymodbus")


if __name__ == "__main__":
    main()
