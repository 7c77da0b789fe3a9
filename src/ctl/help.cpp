/*
 * Maps a command's name to the help printed for it. An empty name gives the general page with the
 * options and the list of commands, a known name gives that command's page, and any other name
 * gives an empty string. The pages are fixed raw string literals, with no state and nothing
 * computed, so the defaults, ranges and exit statuses in them are copies of what the commands do.
 * A change to a command's behaviour has to be made here by hand as well, often twice, since the
 * general page sums up what the command's own page says in full.
 */
#include "ctl/help.h"

namespace ctl {

// Compares the whole name, with case, against one literal after another. Each match returns at
// once and the names are distinct, so the order of the tests does not matter. A new command needs
// a branch here and an entry in the general page's list.
std::string helpText(const std::string &command)
{
    if (command.empty()) {
        // In these raw literals every character up to the closing parenthesis and quote is
        // printed, so the lines start at column 0 and no backslash escapes are used. A closing
        // parenthesis directly followed by a double quote would end the literal early; the reverse
        // order, as in the plot page's "log --format csv", is fine. The text begins right after
        // the opening parenthesis, so there is no blank first line, and it ends with its own
        // newline.
        return R"(Usage: ht4730ctl [OPTIONS] COMMAND [ARGUMENTS]
The HT4730 temperature and humidity display board from the command line (Modbus RTU).

Options (before the command):
  --port COMn|PATH   the line: COMn as the window names it (HT4730_COM<n>, then the system's ports)
                     or a device path (default COM1); or an Ethernet gateway: tcp://HOST:PORT (RTU
                     frames passed through) or modbus-tcp://HOST:PORT (Modbus TCP), IPv6 as [ADDR]
  --baud B           2400, 4800, 9600, 19200 or 38400 (default 9600); through a gateway it only
                     sets the time allowed for each answer
  --station N        the board's station address, 1 to 250 (default 1)
  --echo             the RS-485 adapter echoes each request: its echo is checked and skipped
  --timeout MS       time allowed for each answer (default: the wire time at the baud + 250 ms)
  --retries N        repeat a request whose answer was lost or spoilt up to N times (default 0);
                     a refusal (an exception) is the board's answer and is not repeated
  --format F         text, json or csv (default text; csv for log)
  --help             this text; COMMAND --help for a command
Numbers are written as the window's boxes take them (1e3 is 1000); a station, a count, retries and
milliseconds must be whole.

Commands:
  read                        the ten registers, decoded
  get NAME                    one value
  set NAME VALUE              write one parameter and read it back
  defaults                    write the seven factory defaults, each read back
  address                     the board's address (asked of station 250)
  address set NEW             give the board a new address, then read at NEW
  info                        the eleven-character device information
  scan [--bauds LIST] [--stations RANGE] [--all]
                              find boards of unknown rate and address
  provision --plan PLAN.csv --record RECORD.csv [--first-station N] [--factory S:B|scan] [--count N]
                              give one board after another its settings, with a record row each
  calibrate temp|hum --reference VALUE [--samples K]
                              set a calibration offset from a reference instrument
  log --period MS [--count N] [--output FILE [--append]] [--stations RANGE] [--reconnect]
                              poll and write one row per read
  plot LOG.csv [--output FILE.png|FILE.svg] [--size WxH]
                              temperature and humidity of a log as a picture
  monitor [--baud B] [--count N]
                              listen to a line another master drives, one line per exchange
  doctor [--stations RANGE] [--samples N]
                              find out why the line does not answer, and what to do (reads only)
  serve --config FILE [--check]
                              keep every board of every bus of FILE read, served to Prometheus

Names: temperature humidity alarm temp-cal hum-cal temp-high temp-low hum-high hum-low baud
(set takes the last seven).

Exit status: 0 success, 1 the board did not answer correctly, 2 bad usage or a value refused
before anything was sent.
)";
    }
    // The ten registers read here match the ten entries under Names on the general page, one value
    // each. The degree sign is not ASCII, so the file's encoding must be kept for it to print
    // correctly.
    if (command == "read")
        return R"(Usage: ht4730ctl [OPTIONS] read
Reads registers 0 to 9 of the board and shows them decoded: temperature (°C), humidity (%RH), alarm
state, the temperature and humidity calibrations, the four alarm limits and the baud rate, each with
its raw register.
)";
    // Takes all ten names, including the three that can only be read: temperature, humidity and
    // alarm. The list is the one under Names on the general page, in the same order, and the two
    // must stay alike.
    if (command == "get")
        return R"(Usage: ht4730ctl [OPTIONS] get NAME
Reads one register and shows it decoded. NAME: temperature humidity alarm temp-cal hum-cal temp-high
temp-low hum-high hum-low baud.
)";
    // Takes the last seven of the ten names, as the general page says, so a name added at the end
    // of that list would change what "the last seven" means. The five rates are those of the
    // --baud option. A board can answer a write and still hold another value, which is why the
    // read back decides the exit status.
    if (command == "set")
        return R"(Usage: ht4730ctl [OPTIONS] set NAME VALUE
Writes one parameter (function 6, register 0x0A00 + 2 x row) with the window's checks and encoding,
then reads it back and says whether it took. NAME: temp-cal hum-cal (-10 to 10), temp-high temp-low
hum-high hum-low (hundredths), baud (2400 4800 9600 19200 38400).
Exit status 1 also when the board kept another value.
)";
    // Seven values, one for each name that set accepts. The baud of 9600 is also the default of
    // --baud and the rate in provision's default factory setting 1:9600, so these places have to
    // change together.
    if (command == "defaults")
        return R"(Usage: ht4730ctl [OPTIONS] defaults
Writes the factory defaults (temp-cal 0, hum-cal 0, temp-high 90, temp-low 0, hum-high 90, hum-low 0,
baud 9600), each read back.
)";
    // Two forms share this page, so the second usage line is indented to stand under the first.
    // Station 250 has two roles: every board answers it, and it is also the highest address that
    // "set NEW" accepts. The refusals matter because a write to a shared address would move all
    // the boards there, and they would still share one address afterwards.
    if (command == "address")
        return R"(Usage: ht4730ctl [OPTIONS] address
       ht4730ctl [OPTIONS] address set NEW
Without arguments: asks station 250 for the address of the board on the line. Every board answers
it, whatever its station: where several do (their answers collide, or one follows another), this is
said (scan lists them); the line is listened to for a board's turnaround after the answer.
With "set NEW": writes NEW (1 to 250) to register 0x0B00 of the board at --station, then reads the
board at NEW to confirm. Refused, with nothing changed, where several boards answer at --station (all
of them would take NEW) or a board answers at NEW already.
)";
    // The function number is decimal here, while the registers on the set and address pages are in
    // hex; 38 is 0x26 when looked for in a dump of the frame's bytes.
    if (command == "info")
        return R"(Usage: ht4730ctl [OPTIONS] info
Reads the eleven-character device information (function 38).
)";
    // The wait for each probe differs from the general default: the wire time plus 100 ms here,
    // plus 250 ms for other requests. It adds up when stations are asked in turn: 250 silent
    // stations cost at least 25 seconds at one rate, and five times that over the whole default
    // list with --all. The default list holds the same five rates as --baud, but in the order they
    // are tried.
    if (command == "scan")
        return R"(Usage: ht4730ctl [OPTIONS] scan [--bauds LIST] [--stations RANGE] [--all]
At each rate of LIST (default 9600,19200,4800,38400,2400) asks station 250, which every board answers
from its own address, then reads the board it found (registers and device information). Where several
boards answer at once (garbled answers), or with --stations (1 to 250, such as 1-40 or 5,7,20-30),
asks each station in turn and lists every board as it is found: rate, station, information (or
why there is none: refused, not answered), temperature, humidity. A gateway's exception 0A or 0B is
no board. Warns when two boards answer at one address. Stops at the first rate with a
board unless --all, or at Ctrl-C with what was found. Each probe waits the wire time at its rate plus
100 ms (--timeout overrides). JSON is one object a line. Exit status 1 when nothing is found, 130 when
stopped by Ctrl-C.
)";
    // The plan and the record are tied together by board number. If rows 1 and 2 of the plan have
    // a PASS row in the record and row 3 has only a FAIL, a rerun starts at row 3. With
    // --first-station the addresses run upward and stop at 250, so starting at 248 leaves room for
    // three boards. The address is changed before the baud, so between the two writes a board
    // answers at its new station but still at the old rate.
    if (command == "provision")
        return R"(Usage: ht4730ctl [OPTIONS] provision --plan PLAN.csv --record RECORD.csv [--first-station N]
                 [--factory STATION:BAUD|scan] [--count N]
The production station: waits for a board at the factory settings (default 1:9600; "scan" finds it by
the station-250 read at each rate), reads its information, writes the plan's values, changes the
address and then the baud, reads everything back at the new settings and appends one row to RECORD
(time, board number, information, old and new station and rate, every value read back, PASS or FAIL
and why). Then it waits for the board to go and the next to come. PLAN is CSV with a header naming any
of station, baud, temp-cal, hum-cal, temp-high, temp-low, hum-high, hum-low; row k is for board k, and
no station may be given twice. With --first-station N the boards get N, N+1, ... up to 250 and PLAN
(optional) has no station column; one row of it is then for every board. A board at the factory
settings is a board to do; a rerun goes on with the first board (plan row) that has no PASS row in
RECORD. Two boards at the factory address at once are named and waited out. A lost answer is judged
by the read back and by where the board answers; a done board counts as gone after two looks in a row
draw nothing. When the line goes away in the middle of a board, this is said once, the line is waited
for, and the board is gone on with where it answers then; Ctrl-C during that wait writes its row (LOST
with the station it may hold, once it was asked to move) and exits with status 130. Ends after the
plan's last row, after N boards (--count), or at Ctrl-C between boards.
)";
    // The mean already includes the present offset, so the correction is added to that offset and
    // does not replace it. With an offset of 0.50, a mean of 24.80 and a reference of 25.00, the
    // new offset is 0.50 + 0.20 = 0.70. With an offset of 9.90 the same difference would give
    // 10.10, which is outside the range and is refused before any write.
    if (command == "calibrate")
        return R"(Usage: ht4730ctl [OPTIONS] calibrate temp|hum --reference VALUE [--samples K]
Reads the board K times (default 10), averages, and sets the calibration offset to the present offset
plus (VALUE - mean), as the window encodes it; an offset outside -10.00 to 10.00 is refused and
nothing is written. Then reads K times again and shows before, after and the difference left. A read
whose answer was lost or spoilt is made again, and said so; a refusal ends it. Exit status 1 when the board keeps another offset than written, or when the reads
after the write fail (said: the offset was sent, whether the board keeps it is unknown).
)";
    // The status words listed are spelled as failureName() returns them, and scripts may match on
    // them, so a change there has to be made here too. With --stations, --count means rounds and
    // not rows: 5 rounds over 3 answering boards give 15 rows. A silent board on a period of 1000
    // ms is probed after 1, 2, 4, 8 and 16 seconds, then every 30. The serve page describes the
    // same rule.
    if (command == "log")
        return R"(Usage: ht4730ctl [OPTIONS] log --period MS [--count N] [--output FILE [--append]] [--stations RANGE] [--reconnect]
Reads the ten registers every MS milliseconds (0: back to back; otherwise 50 to 60000) and writes one
row per read: local time (ISO 8601 with milliseconds and the UTC offset), elapsed seconds, status (ok,
timeout, crc, exception, short, station, function, mismatch, port) and every value; with --format json
one JSON object a line (JSON Lines). Each row is flushed as it is written. Stops with the Nth read, or
at Ctrl-C, SIGTERM or SIGHUP, with a summary line on stderr. The line is opened first; FILE is then
started beside its name and renamed, so an older FILE is kept when the port cannot be opened. An older
FILE keeps its mode, owner, group and hard links (it is written in place where a new file could not
keep them), and replacing one that is not empty is said on stderr; --append adds the run to its end
instead, header first. A full disk ends the log at its last whole row, with exit status 1. With
stderr on a terminal and the rows in a file or a pipe, a live line shows the rows so far, the last
values read and the reads lost.
--reconnect: when the device goes away, a port row is written, the log waits for it to come back and
goes on; a device not there yet at the start is waited for as well.
--stations RANGE|LIST (1-8, 1,3,5-7): every board of the bus, each once a period, one request on the
line at a time, with a station column after elapsed; --count N then counts rounds, so each board that
answers has N rows. A board that fails two reads in a row is only probed after that, one period apart,
doubling, at most 30 s apart, and logged as its timeout rows, never holding up the others; exit status
1 when a station never answered, named in the summary.
)";
    // The usage line has no [OPTIONS], because the line options are not used and each bus names
    // its own. In the sample, period_ms has to stand above [prometheus]: in TOML a key after a
    // table header belongs to that table. The two named boards have stations 1 and 2 and the range
    // is "3-8", so no station appears twice; the range gives the names cold-rooms-3 to
    // cold-rooms-8. The notes stand behind # so that the sample can be copied as it is.
    if (command == "serve")
        return R"(Usage: ht4730ctl serve --config FILE [--check]
Reads every board of every bus in FILE (TOML) on its own schedule and serves the last readings at
/metrics in Prometheus's text format, and a short page at /. The line options before the command
are not used: each bus names its own port, baud, echo and timeout in FILE. Each bus has its own
worker; on a bus one request is on the line at a time. A board that fails two reads in a row is down
(its values leave /metrics) and is then only probed, one period apart, doubling, at most 30 s apart;
it is up again at its first answer. A line that goes away takes its boards down and is opened again
with a back-off. Nothing is ever written to a board. A bad FILE is refused before anything opens,
each problem as FILE:LINE:COLUMN, exit status 2; --check only checks it. Log lines on stderr only
when a board goes down or up, or a line is lost or back. SIGTERM or Ctrl-C ends it; SIGHUP reads
FILE again (a bad new FILE is refused and the running one kept).
With an [mqtt] table every board is also published to an MQTT broker, retained: PREFIX/status
(online; offline when it ends, and by its last will when it dies), PREFIX/BOARD/availability
(online/offline, by the same rule as up) and PREFIX/BOARD/state (JSON: temperature, humidity, alarm,
the time with its UTC offset; the values null while the board is down), and with discovery one Home
Assistant device per board. A broker that is away or refuses the login is tried again, 1 s doubling
to 30 s, while the buses poll and /metrics is served.

FILE:
  period_ms = 1000                 # each board read once a period (50 to 3600000; 0: back to back)
  [prometheus]
  listen = "127.0.0.1:9730"        # HOST:PORT, IPv6 in brackets; port 0: any free one, said at start
  [[bus]]
  name = "cold-rooms"              # optional: bus1, bus2, ... in the file's order
  port = "/dev/ttyUSB0"            # as --port: COMn, a path, tcp://HOST:PORT, modbus-tcp://HOST:PORT
  baud = 9600
  echo = false
  timeout_ms = 300                 # optional, as --timeout
  boards = [ { station = 1, name = "cold-room-1" }, { station = 2, name = "cold-room-2" } ]
  stations = "3-8"                 # more boards, named BUS-STATION
  [mqtt]                           # optional
  broker = "mqtt://127.0.0.1:1883" # or mqtts://HOST[:PORT] (TLS; ca_file = "..." or the system's CAs)
  topic = "ht4730"                 # the prefix
  username = "serve"               # optional, with password_file = "..." (never the password here)
  qos = 1
  discovery = "homeassistant"      # optional: Home Assistant's discovery prefix
  publish = "on-change"            # optional, with heartbeat_s = 60; else every reading
)";
    // Works on a file and not on the line, so here too the usage line has no [OPTIONS]. The exit
    // status tells the two sides apart: 2 for a log that cannot be read or a picture name that is
    // a folder, 1 for a picture that cannot be written. The input is the csv format of log, so a
    // change to those columns concerns this command as well.
    if (command == "plot")
        return R"(Usage: ht4730ctl plot LOG.csv [--output FILE.png|FILE.svg] [--size WxH]
Draws temperature and humidity of a log (from "log --format csv") against its clock time: two axes
with units scaled to the data, the alarm limits of the first good row as dashed lines (a limit far off
the data marked at the edge; their labels stacked so that none covers another, shortened or left out
where the picture is too small), gaps where reads failed, a lone read as a dot. A cut last row is left
out with a warning; a repeated header (a log appended to) starts a new run. The time axis runs from
the earliest row to the latest: where the clock steps back (set by hand or by NTP) the curve breaks,
with a warning. A value the board cannot report (beyond -455.34 to 200.00) is marked by a triangle at
the frame's edge, with a warning, and the scale is left to the other reads. The picture is PNG or SVG
by the name's ending (default: LOG.png), 1200x600 unless --size says otherwise, written whole or not
at all. Exit status 2 when the log cannot be read (missing, a folder, not a log) or the picture's name
is a folder; 1 when the picture cannot be written (the reason named), an older one left as it was.
)";
    // The finding codes repeat the 17 names of kFindingNames in the same order, and the doctor's
    // test holds this list to that table, so a new FindingCode needs its name here too. The
    // static_assert beside the table checks only the table, not this text. Exit status 0 goes with
    // the single finding ok.
    if (command == "doctor")
        return R"(Usage: ht4730ctl [OPTIONS] doctor [--stations RANGE] [--samples N]
Reads the board at --port, --baud and --station a few times (the first read waits 1500 ms, so that a
slow board shows); when nothing answers, asks station 250 at every rate as scan does (and the stations
of RANGE where anything answered); where a board answers, reads it N times (default 50). Then prints
its findings, each with a code, what it saw and what to do: port-missing, port-permission, port-busy,
port-not-serial, port, gateway-unreachable, gateway-closed, silent, echo, garbage, wrong-rate,
wrong-station, collision, noise, slow, exceptions, or ok.
It only reads: nothing is written to a board. On a terminal a progress bar shows the rate, the station,
the step and the time left. Ctrl-C stops it at the next read with the findings judged before. Exit status
0 when the line is healthy at the given settings (the one finding ok), 1 when it found a problem, 130
when stopped by Ctrl-C.
)";
    // The range for B, 1200 to 115200, is wider than the five rates of the general --baud option,
    // since this command only listens. The silence that ends a frame shrinks as the rate rises:
    // with 10 bits to a character, 3.5 characters last about 3.6 ms at 9600 baud and about 0.9 ms
    // at 38400.
    if (command == "monitor")
        return R"(Usage: ht4730ctl [OPTIONS] monitor [--baud B] [--count N]
Listens to the line without sending anything (B: 1200 to 115200, default --baud) and cuts what it hears
into frames at every silence of 3.5 characters, and where a frame is as long as its first bytes announce
(by the length rule of each standard function; by silence where none is known). A gateway's URL is
refused: its connection would take the master's place. Pairs each request with its answer and prints one line per exchange (--format text or json): time,
station, what was asked (read 0..9, write temp-high 35.50, address read, address set N, info), what
came back decoded (values with units, echo, the station, the information, the exception by name; other
functions named and their answers shown as "not decoded: BYTES"), the
turnaround, and the flags bad-crc, no-request (an answer nobody asked for), no-answer and two-answers.
Ends after N exchanges or at Ctrl-C, with a summary per station on stderr (exchanges, errors,
turnaround p50 and p99); on a terminal a status line keeps the counts.
)";
    // An unknown name gives an empty string, which no known name does, so a caller can tell by it
    // that there is no such command. The empty name never gets this far, as it returned the
    // general page above.
    return {};
}

} // namespace ctl
