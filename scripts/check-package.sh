#!/usr/bin/env bash
# Makes the Debian package and checks it: the files it must hold, each program's --help run from the package
# extracted into a temporary root (not from the build tree), and lintian without errors.
# Usage: scripts/check-package.sh [TREE]
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(scripts/package.sh "$@")
echo "check-package: $deb"

contents=$(dpkg-deb --contents "$deb")
missing=0
for path in ./usr/bin/ht4730-tool ./usr/bin/ht4730ctl ./usr/bin/ht4730-sim \
  ./usr/share/man/man1/ht4730-tool.1.gz ./usr/share/man/man1/ht4730ctl.1.gz ./usr/share/man/man1/ht4730-sim.1.gz \
  ./usr/share/bash-completion/completions/ht4730ctl \
  ./usr/share/applications/ht4730-tool.desktop ./usr/share/applications/ht4730-tool-en.desktop \
  ./usr/share/ht4730-tool/translations/ht4730-tool_en.qm ./usr/share/icons/hicolor/scalable/apps/ht4730-tool.svg \
  ./usr/share/metainfo/io.github.ht4730.ht4730_tool.metainfo.xml ./usr/share/doc/ht4730-tool/copyright \
  ./lib/systemd/system/ht4730-serve.service ./etc/ht4730/serve.toml; do
  if ! grep -q " $path\$" <<<"$contents"; then
    echo "check-package: $path is not in the package" >&2
    missing=1
  fi
done
depends=$(dpkg-deb --field "$deb" Depends)
for library in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libmodbus5; do
  if ! grep -q "$library" <<<"$depends"; then
    echo "check-package: Depends does not name $library: $depends" >&2
    missing=1
  fi
done
if ! grep -q 'qt6-translations-l10n' <<<"$(dpkg-deb --field "$deb" Recommends)"; then
  echo "check-package: Recommends does not name qt6-translations-l10n (Qt's own texts in the window's language)" >&2
  missing=1
fi
((missing == 0)) || exit 1

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$deb" "$root"
for program in ht4730-tool ht4730ctl ht4730-sim; do
  # No display: --help must not need one.
  if ! out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --help 2>&1) || ! grep -qi usage <<<"$out"; then
    echo "check-package: $program --help from the package failed:" >&2
    echo "$out" >&2
    exit 1
  fi
done
# The English desktop entry starts the window in English, and the window finds its translation where the
# package puts it: share/ht4730-tool/translations beside the program's bin folder.
if ! grep -qx 'Exec=ht4730-tool --lang en' "$root/usr/share/applications/ht4730-tool-en.desktop" ||
  ! grep -qx 'Name=HT4730 tool (English)' "$root/usr/share/applications/ht4730-tool-en.desktop"; then
  echo "check-package: the English desktop entry does not start the window in English" >&2
  exit 1
fi
if ! out=$(env -u DISPLAY "$root/usr/bin/ht4730-tool" --lang en --help 2>&1) || ! grep -q -- '--lang en' <<<"$out"; then
  echo "check-package: ht4730-tool --lang en --help from the package failed:" >&2
  echo "$out" >&2
  exit 1
fi
# Each output is read whole before it is searched: under pipefail, grep -q ending the pipe at its first match
# would fail the writer with SIGPIPE whenever more was still to come.
if ! translation=$(/usr/lib/qt6/bin/lconvert -i "$root/usr/share/ht4730-tool/translations/ht4730-tool_en.qm" -of ts) ||
  ! grep -q '<translation>Read address</translation>' <<<"$translation"; then
  echo "check-package: the package's English translation lacks the window's captions" >&2
  exit 1
fi
# The plot command runs its helper from the package's own folder; the picture holds the temperature's line
# (two pixels wide, in its colour).
printf '%s\n' 'time,elapsed,status,temperature,humidity' '2026-01-01T10:00:00.000,0.000,ok,23.10,55.00' \
  '2026-01-01T10:00:01.000,1.000,ok,23.20,55.50' >"$root/log.csv"
if ! env -u DISPLAY "$root/usr/bin/ht4730ctl" plot "$root/log.csv" --output "$root/log.svg" >/dev/null ||
  ! grep -A4 'stroke="#c0392b"[^>]*stroke-width="2"' "$root/log.svg" | grep -c '<polyline' >/dev/null; then
  echo "check-package: ht4730ctl plot from the package failed" >&2
  exit 1
fi
# The service's example configuration is one the service takes, and a conffile.
if ! out=$("$root/usr/bin/ht4730ctl" serve --check --config "$root/etc/ht4730/serve.toml" 2>&1); then
  echo "check-package: the package's /etc/ht4730/serve.toml is refused: $out" >&2
  exit 1
fi
if ! grep -qx '/etc/ht4730/serve.toml' <<<"$(dpkg-deb --info "$deb" conffiles)"; then
  echo "check-package: /etc/ht4730/serve.toml is not a conffile" >&2
  exit 1
fi
for page in ht4730-tool ht4730ctl ht4730-sim; do
  if ! rendered=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>&1) || ! grep -q NAME <<<"$rendered"; then
    echo "check-package: the manual page of $page does not render" >&2
    exit 1
  fi
done

# Errors fail the check; warnings are shown.
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
[ -n "$lintian_out" ] && echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then
  echo "check-package: lintian reports errors" >&2
  exit 1
fi
echo "check-package: the package holds the programs, runs from its own files and has no lintian error"
