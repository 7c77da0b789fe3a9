#!/usr/bin/env bash
# The virtual board against mbpoll, a Modbus master that owes nothing to this project: read the ten
# registers, write parameters with function 6 and see them on the next read, and no answer for another station.
set -euo pipefail
sim=$1
command -v mbpoll >/dev/null || { echo "mbpoll is not installed (scripts/setup.sh installs it)"; exit 1; }

dir=$(mktemp -d)
link=$dir/com1
"$sim" --station 3 --temp 21.5 --hum 40 --link "$link" --log >"$dir/log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT

for _ in $(seq 200); do [ -L "$link" ] && break; sleep 0.05; done
[ -L "$link" ] || { echo "FAIL: the board made no link"; cat "$dir/log"; exit 1; }

failures=0
check() { # what, expected, got
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
mb() { mbpoll -m rtu -b 9600 -P none -t 4 -0 -1 "$@"; }
# "[k]: value" lines of a read of registers 0 to 9, as "k=value ..."
registers() {
  mb -a 3 -o 2 -r 0 -c 10 "$link" | sed -n 's/^\[\([0-9]*\)\]:[[:space:]]*\([0-9]*\).*/\1=\2/p' | tr '\n' ' '
}

check "registers 0 to 9" "0=2150 1=4000 2=0 3=0 4=0 5=9000 6=0 7=9000 8=0 9=9600 " "$(registers)"

# Temperature upper alarm limit 20.00 (register 0x0A04): 21.50 is above it, alarm bit 0.
mb -a 3 -o 2 -r 0x0A04 "$link" 2000 >/dev/null
check "upper limit written" "0=2150 1=4000 2=1 3=0 4=0 5=2000 6=0 7=9000 8=0 9=9600 " "$(registers)"

# Temperature calibration -1.50, as the tool sends it (-150 + 65535): 20.00 is no longer above the limit.
mb -a 3 -o 2 -r 0x0A00 "$link" 65385 >/dev/null
check "calibration written" "0=2000 1=4000 2=0 3=65385 4=0 5=2000 6=0 7=9000 8=0 9=9600 " "$(registers)"

# Another station gets no answer: mbpoll times out and fails.
if mb -a 4 -o 0.5 -r 0 -c 10 "$link" >/dev/null 2>&1; then got=answered; else got=silent; fi
check "station 4 gets no answer" silent "$got"
check "the board logged it" 1 "$(grep -c 'rx 04 03 00 00 00 0A C5 98 : other-station' "$dir/log" || true)"
check "every write echoed" 2 "$(grep -c ' tx 03 06 0A 0[04] ' "$dir/log" || true)"

if [ "$failures" -ne 0 ]; then
  echo "--- board log"; cat "$dir/log"
  exit 1
fi
