#!/usr/bin/env bash
# The service's systemd unit as systemd-analyze verify judges it, with the program of this build in place of
# the installed one (verify looks for the program), and the example configuration the package installs as
# the service takes it. The manual page the unit names is the package's, not installed here: verify is told
# not to look it up, and the page is looked for in the sources instead.
set -euo pipefail
ctl="$(cd "$(dirname "$1")" && pwd)/ht4730ctl"
here="$(cd "$(dirname "$0")" && pwd)"
unit="$here/../../data/serve/ht4730-serve.service"
example="$here/../../data/serve/serve.toml"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s|^ExecStart=/usr/bin/ht4730ctl |ExecStart=$ctl |" "$unit" >"$dir/ht4730-serve.service"
grep -q "^ExecStart=$ctl serve --config /etc/ht4730/serve.toml\$" "$dir/ht4730-serve.service" ||
  fail "the unit does not start ht4730ctl serve on /etc/ht4730/serve.toml"
if ! out=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$dir/ht4730-serve.service" 2>&1); then
  fail "systemd-analyze verify: $out"
fi
# Only lines about this unit count; verify also speaks of the host's own units.
if grep -i 'ht4730-serve' <<<"$out"; then
  fail "systemd-analyze verify has something to say about the unit"
fi
grep -qxF 'Documentation=man:ht4730ctl(1)' "$unit" && grep -q '^\.BI serve ' "$here/../../data/man/ht4730ctl.1" ||
  fail "the unit does not name the manual page that has serve"
for setting in 'SupplementaryGroups=dialout' 'ProtectSystem=strict' 'NoNewPrivileges=yes' 'Restart=on-failure' \
  'DynamicUser=yes' 'ExecReload=/bin/kill -HUP $MAINPID'; do
  grep -qxF "$setting" "$unit" || fail "the unit lacks $setting"
done

out=$("$ctl" serve --check --config "$example" 2>&1) || fail "the example configuration is refused: $out"
[[ $out == "$example: ok, 2 buses, 10 boards" ]] || fail "serve --check on the example: $out"

((failed == 0)) && echo "ok: systemd-analyze verify passes the unit, and the example configuration is taken"
exit $failed
