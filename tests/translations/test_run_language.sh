#!/usr/bin/env bash
# How a technician learns to start the window in English: ./run --help names --lang en, and ./run refuses
# --lang without a language before it sets up or builds anything; the window's manual page gives the option
# and HT4730_LANG.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

help=$("$root/run" --help) || fail "./run --help exited with $?"
grep -qxF '  ./run --lang en   the window in English (with either of the above; Chinese, zh, is the default)' \
  <<<"$help" || fail "./run --help does not name --lang en: $help"

for arguments in "--lang" "--hardware --lang"; do
  status=0
  # shellcheck disable=SC2086 # the words are the arguments
  err=$("$root/run" $arguments 2>&1 >/dev/null) || status=$?
  [ "$status" = 2 ] || fail "./run $arguments exited with $status, not 2"
  grep -qF 'run: --lang takes en or zh (see ./run --help)' <<<"$err" ||
    fail "./run $arguments did not say what --lang takes: $err"
done

page="$root/data/man/ht4730-tool.1"
grep -qF '.BR \-\-lang " " \fIen\fR|\fIzh\fR' "$page" || fail "the manual page has no entry for --lang"
grep -qx '.B HT4730_LANG' "$page" || fail "the manual page does not name HT4730_LANG"

exit "$failed"
