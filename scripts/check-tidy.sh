#!/usr/bin/env bash
# Runs clang-tidy 14 with the checks of .clang-tidy over the C and C++ sources of src/, sim/ and bench/, from
# the compile database of a tree of its own (build-tidy/, configured with the benchmarks so that bench/ is in
# it; only moc runs there, nothing is compiled). Exits 1 on any finding.
# Usage: scripts/check-tidy.sh [FILE...]   (no files: all of them)
#
# A finding is fixed in the code. Where a finding is wrong, suppress it at its line with the check's name and
# the reason, for example:
#   struct _modbus; // NOLINT(bugprone-reserved-identifier): libmodbus's own name, declared to keep its header out
# A new source file is checked as soon as a CMakeLists.txt builds it. The compile database is GCC's; a warning
# flag that only GCC knows is ignored here.
set -euo pipefail
wanted=()
for f in "$@"; do wanted+=("$(realpath -m -- "$f")"); done
cd "$(dirname "$0")/.."
root=$PWD
tree=build-tidy
tidy=clang-tidy-14

if ! command -v "$tidy" >/dev/null; then
  echo "check-tidy: $tidy is missing (scripts/setup.sh installs it)" >&2
  exit 2
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHT4730_TESTS=OFF -DHT4730_BENCH=ON >"$log" 2>&1 ||
  { cat "$log" >&2; exit 2; }
# moc's output, for a source that includes its own "name.moc"; nothing else is built.
mapfile -t autogen < <(ninja -C "$tree" -t targets all | sed -n 's/^\([A-Za-z0-9_.-]*_autogen\): phony$/\1/p')
if ((${#autogen[@]})); then
  cmake --build "$tree" --target "${autogen[@]}" >/dev/null
fi

# The files: those named, or every source of the three folders that the build compiles.
mapfile -t files < <(/usr/bin/python3 - "$root" "$tree/compile_commands.json" "${wanted[@]}" <<'PY'
import json, os, sys
root, database, wanted = sys.argv[1], sys.argv[2], [os.path.abspath(f) for f in sys.argv[3:]]
built = {os.path.normpath(os.path.join(e["directory"], e["file"])) for e in json.load(open(database))}
folders = tuple(os.path.join(root, d) + os.sep for d in ("src", "sim", "bench"))
if wanted:
    missing = [f for f in wanted if f not in built]
    if missing:
        sys.exit("check-tidy: not compiled by the build, so not checked: " + " ".join(missing))
    print("\n".join(wanted))
else:
    print("\n".join(sorted(f for f in built if f.startswith(folders))))
PY
)
if ((${#files[@]} == 0)); then
  echo "check-tidy: no files to check" >&2
  exit 2
fi

status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" "$tidy" -p "$tree" --quiet --use-color=false \
    --header-filter="^$root/(src|sim|bench)/" --extra-arg=-Wno-unknown-warning-option >"$log" 2>&1 || status=$?

if [ "$status" -ne 0 ]; then
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Error while processing' "$log" >&2 || true
  echo >&2
  echo "check-tidy: findings above ($(grep -c -E ': error: .*\[[A-Za-z.,-]+\]$' "$log") in ${#files[@]} files)." >&2
  echo "Fix each in the code, or where a finding is wrong add at its line:" >&2
  echo "  // NOLINT(<check-name>): <why the finding does not apply>" >&2
  echo "Check one file again with: scripts/check-tidy.sh FILE" >&2
  exit 1
fi
echo "check-tidy: no findings in ${#files[@]} files (checks in .clang-tidy)"
