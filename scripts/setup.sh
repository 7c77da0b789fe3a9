#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures a build tree.
# Usage: scripts/setup.sh BUILD_DIR [extra cmake arguments]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-svg-dev libgl-dev
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
  libmodbus-dev mbpoll
  fonts-wqy-microhei
  xvfb xauth valgrind
  python3-serial python3-pymodbus python3-serial-asyncio
  dpkg-dev lintian man-db bash-completion
  clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
  libtomlplusplus-dev qt6-httpserver-dev qt6-websockets-dev libmosquitto-dev mosquitto mosquitto-clients openssl prometheus
  systemd libsystemd-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

if [ $# -ge 1 ]; then
  build_dir=$1
  shift
  cmake -S "$(dirname "$0")/.." -B "$build_dir" -G Ninja "$@"
fi
