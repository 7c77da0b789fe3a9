#include "ctl/help.h"

namespace ctl {

std::string helpText(const std::string &command)
{
    if (command.empty()) {
        return R"(Usage: ht4730ctl [OPTIONS] COMMAND [ARGUMENTS]
The HT4730 temperature and humidity display board from the command line (Modbus RTU).

Options (before the command):
  --port COMn|PATH   the line: COMn as the window names it (HT4730_COM<n>, then the system's ports)
                     or a device path (default COM1)
  --baud B           2400, 4800, 9600, 19200 or 38400 (default 9600)
  --station N        the board's station address (default 1)
  --timeout MS       time allowed for each answer (default: the wire time at the baud + 250 ms)
  --retries N        repeat a failed request up to N times (default 0)
  --format F         text, json or csv (default text; csv for log)
  --help             this text; COMMAND --help for a command

Commands:
  read                        the ten registers, decoded
  get NAME                    one value
  set NAME VALUE              write one parameter and read it back
  defaults                    write the seven factory defaults, each read back
  address                     the board's address (asked of station 250)
  address set NEW             give the board a new address, then read at NEW
  info                        the eleven-character device information
  log --period MS [--count N] [--output FILE]
                              poll and write one row per read
  plot LOG.csv [--output FILE.png|FILE.svg] [--size WxH]
                              temperature and humidity of a log as a picture

Names: temperature humidity alarm temp-cal hum-cal temp-high temp-low hum-high hum-low baud
(set takes the last seven).

Exit status: 0 success, 1 the board did not answer correctly, 2 bad usage or a value refused
before anything was sent.
)";
    }
    if (command == "read")
        return R"(Usage: ht4730ctl [OPTIONS] read
Reads registers 0 to 9 of the board and shows them decoded: temperature (°C), humidity (%RH), alarm
state, the temperature and humidity calibrations, the four alarm limits and the baud rate, each with
its raw register.
)";
    if (command == "get")
        return R"(Usage: ht4730ctl [OPTIONS] get NAME
Reads one register and shows it decoded. NAME: temperature humidity alarm temp-cal hum-cal temp-high
temp-low hum-high hum-low baud.
)";
    if (command == "set")
        return R"(Usage: ht4730ctl [OPTIONS] set NAME VALUE
Writes one parameter (function 6, register 0x0A00 + 2 x row) with the window's checks and encoding,
then reads it back and says whether it took. NAME: temp-cal hum-cal (-10 to 10), temp-high temp-low
hum-high hum-low (hundredths), baud (2400 4800 9600 19200 38400).
Exit status 1 also when the board kept another value.
)";
    if (command == "defaults")
        return R"(Usage: ht4730ctl [OPTIONS] defaults
Writes the factory defaults (temp-cal 0, hum-cal 0, temp-high 90, temp-low 0, hum-high 90, hum-low 0,
baud 9600), each read back.
)";
    if (command == "address")
        return R"(Usage: ht4730ctl [OPTIONS] address
       ht4730ctl [OPTIONS] address set NEW
Without arguments: asks station 250 for the address of the board on the line.
With "set NEW": writes NEW (1 to 250) to register 0x0B00 of the board at --station, then reads the
board at NEW to confirm.
)";
    if (command == "info")
        return R"(Usage: ht4730ctl [OPTIONS] info
Reads the eleven-character device information (function 38).
)";
    if (command == "log")
        return R"(Usage: ht4730ctl [OPTIONS] log --period MS [--count N] [--output FILE]
Reads the ten registers every MS milliseconds (0: back to back; otherwise 50 to 60000) and writes one
row per read: local time (ISO 8601 with milliseconds), elapsed seconds, status (ok, timeout, crc,
exception, short, station, function, mismatch, port) and every value. Each row is flushed as it is
written. Stops after N reads, or at Ctrl-C, with a summary line on stderr. With --output on a
terminal, a live status line is shown.
)";
    if (command == "plot")
        return R"(Usage: ht4730ctl plot LOG.csv [--output FILE.png|FILE.svg] [--size WxH]
Draws temperature and humidity of a log (from "log --format csv") against time: two axes with units,
the alarm limits of the first good row as dashed lines, gaps where reads failed. The picture is PNG
or SVG by the name's ending (default: LOG.png), 1200x600 unless --size says otherwise.
)";
    return {};
}

} // namespace ctl
