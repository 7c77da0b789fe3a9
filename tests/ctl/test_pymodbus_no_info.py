"""ht4730ctl against pymodbus as a board that has no device information: pymodbus answers the register reads
of its one unit and never function 38. scan finds it by its reads and says the information is not answered,
the doctor finds the line healthy with a note, info times out.

Usage: test_pymodbus_no_info.py SIM_PATH (ht4730ctl is taken from the same folder)
"""

import asyncio
import logging
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext  # noqa: E402
from pymodbus.server import StartAsyncSerialServer  # noqa: E402
from pymodbus.transaction import ModbusRtuFramer  # noqa: E402

from test_pymodbus import BoardRegisters, check, first_answer, start_line  # noqa: E402


def serve(block, path, started):
    async def main():
        # One unit, as a board has one station: other stations (250 among them) get no answer.
        context = ModbusServerContext(slaves={1: ModbusSlaveContext(hr=block, zero_mode=True)}, single=False)
        server = await StartAsyncSerialServer(context=context, framer=ModbusRtuFramer, port=path, baudrate=9600,
                                              defer_start=True)
        await server.start()
        started.set()
        await server.serve_forever()

    asyncio.run(main())


def ctl(binary, port, *args):
    run = subprocess.run([binary, "--port", port, *args], capture_output=True, text=True, timeout=120)
    return run.returncode, run.stdout, run.stderr


def main():
    logging.disable(logging.CRITICAL)
    binary = os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), "ht4730ctl")
    block = BoardRegisters([2345, 5670, 0, 0, 0, 9000, 0, 9000, 0, 9600])
    ctl_path, stop, _ends = start_line(block, serve)
    code, out, err = first_answer(lambda: ctl(binary, ctl_path, "--timeout", "3000", "read"))
    check(code == 0, "read failed: " + err)

    code, out, err = ctl(binary, ctl_path, "info")
    check(code == 1 and "timeout" in err, "info: exit %d: %s" % (code, err))

    code, out, err = ctl(binary, ctl_path, "--format", "csv", "scan", "--bauds", "9600", "--stations", "1-3")
    check(code == 0, "scan: exit %d: %s" % (code, err))
    rows = out.strip().split("\n")
    check(rows[0].startswith("baud,station,info,") and rows[1].startswith("9600,1,,23.45,56.70"),
          "scan listed %r" % out)
    check(len(rows) == 2 and "collide" not in err, "scan: %r %r" % (out, err))
    check("its device information: not answered" in err, "scan's note: %r" % err)

    code, out, err = ctl(binary, ctl_path, "doctor", "--samples", "10")
    check(code == 0 and out.startswith("finding  ok"), "doctor: exit %d: %s %s" % (code, out, err))
    check("note: the board does not answer the device information (function 38)" in out, "doctor: %r" % out)

    stop.set()
    print("ok: a board without the device information is found and judged by its reads")


if __name__ == "__main__":
    main()
