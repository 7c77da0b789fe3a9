#!/usr/bin/env bash
# Checks every C and C++ file of the tree (tracked, or new and not ignored) against .clang-format with
# clang-format 14. Lists the files that differ and the command that fixes them; exits 1 if there are any.
# Usage: scripts/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=clang-format-14

if ! command -v "$formatter" >/dev/null; then
  echo "check-format: $formatter is missing (scripts/setup.sh installs it)" >&2
  exit 2
fi

mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- \
  '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp')
existing=()
for f in "${files[@]}"; do
  [ -f "$f" ] && existing+=("$f")
done

mapfile -t unformatted < <(printf '%s\0' "${existing[@]}" |
  xargs -0 -r -n 8 -P "$(nproc)" sh -c 'for f; do '"$formatter"' --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' sh |
  sort)

if ((${#unformatted[@]})); then
  echo "check-format: ${#unformatted[@]} of ${#existing[@]} C/C++ files differ from .clang-format:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "Fix them with:" >&2
  echo "  $formatter -i ${unformatted[*]}" >&2
  exit 1
fi
echo "check-format: all ${#existing[@]} C/C++ files match .clang-format"
