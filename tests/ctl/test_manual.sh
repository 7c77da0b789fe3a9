#!/usr/bin/env bash
# ht4730ctl's manual page and bash completion against its own --help: every command the program lists has
# its entry in the page and its completion; the completion offers the commands, the value names and each
# command's options.
set -euo pipefail
ctl="$(dirname "$1")/ht4730ctl"
here="$(cd "$(dirname "$0")" && pwd)"
page="$here/../../data/man/ht4730ctl.1"
completion="$here/../../data/completion/ht4730ctl"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# The commands of --help: the first word of each line of its "Commands:" block.
mapfile -t commands < <("$ctl" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z]\+\).*/\1/p' | sort -u)
((${#commands[@]} >= 10)) || fail "found only ${#commands[@]} commands in --help: ${commands[*]}"
for command in "${commands[@]}"; do
  grep -qE "^\.BI? \"?${command}[ \"]|^\.BI? $command\$" "$page" || fail "the manual page has no entry for $command"
  # An entry without its .TP runs on into the paragraph before it.
  grep -B1 -E "^\.BI? \"?${command}[ \"]|^\.BI? $command\$" "$page" | grep -qvE '^\.TP$|^\.BI? |^--$' &&
    fail "the manual page's entry for $command does not stand alone (no .TP before it)"
done
# The options of --help's "Options" block, each with its own entry (.TP, then .B or .BR naming it) in the page.
mapfile -t options < <("$ctl" --help | sed -n '/^Options/,/^$/p' | sed -n 's/^  \(--[a-z-]\+\).*/\1/p' | sort -u)
options+=(--version)
((${#options[@]} >= 8)) || fail "found only ${#options[@]} options in --help: ${options[*]}"
for option in "${options[@]}"; do
  sed 's/\\-/-/g' "$page" | grep -qE -- "^\.BR? ${option}( |\$)" || fail "the manual page has no entry for $option"
done
# The virtual board's page names each option of its --help in an entry's heading (several may share one).
sim="$1"
sim_page="$here/../../data/man/ht4730-sim.1"
mapfile -t sim_options < <("$sim" --help | sed -n 's/^  \(--[a-z-]\+\).*/\1/p' | sort -u)
((${#sim_options[@]} >= 20)) || fail "found only ${#sim_options[@]} options in ht4730-sim --help: ${sim_options[*]}"
for option in "${sim_options[@]}"; do
  grep -E '^\.B[IR]? ' "$sim_page" | sed 's/\\-/-/g' | grep -qE -- "(^| )\"?${option}( |\"|\$)" ||
    fail "the virtual board's manual page has no entry for $option"
done
sim_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$sim_page" 2>&1 >/dev/null || true)
[[ -z $sim_warnings ]] || fail "man warns on the virtual board's page: $sim_warnings"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "EXIT STATUS" EXAMPLES; do
  grep -q "^\.SH $section" "$page" || fail "the manual page has no $section section"
done
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
[[ -z $warnings ]] || fail "man warns: $warnings"

# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion
# shellcheck source=/dev/null
source "$completion"
# The completions bash would offer for the words typed so far (the last one may be empty).
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _ht4730ctl ht4730ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
  local want=$1
  shift
  local got
  got=$(offered "$@")
  [[ $got == "$want" ]] || fail "completing '$*': '$got', expected '$want'"
}
expect "scan serve set" ht4730ctl s
expect "temp-cal temp-high temp-low" ht4730ctl set temp
expect "temp-cal temp-high temp-low temperature" ht4730ctl --station 3 get te
expect "csv json text" ht4730ctl --format ""
expect "19200" ht4730ctl set baud 19
expect "--append --count --help --output --period --reconnect --stations" ht4730ctl log ""
expect "hum temp" ht4730ctl calibrate ""
expect "--check --config --help" ht4730ctl serve ""
# --port: the gateways' schemes, the devices and any path; monitor listens at more rates than a board takes.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/line-adapter"
cd "$scratch" # the paths offered beside the schemes are those of the working directory
expect "modbus-tcp://" ht4730ctl --port m
expect "tcp://" ht4730ctl --port tc
[[ " $(offered ht4730ctl --port /dev/tt) " == *" /dev/tty"* ]] || fail "--port does not complete /dev/tty*"
expect "$scratch/line-adapter" ht4730ctl --port "$scratch/line"
expect "line-adapter" ht4730ctl --port li
expect "115200" ht4730ctl monitor --baud 11
expect "115200 1200 19200 2400 38400 4800 57600 9600" ht4730ctl --station 2 monitor --baud ""
expect "19200 2400 38400 4800 9600" ht4730ctl --baud ""
for command in "${commands[@]}"; do
  [[ " $(offered ht4730ctl "${command:0:2}") " == *" $command "* ]] || fail "the completion does not offer $command"
done

((failed == 0)) && echo "ok: the manual page and the completion cover every command of --help"
exit $failed
