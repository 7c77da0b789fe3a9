#!/usr/bin/env bash
# Builds the three programs in Release in a tree of their own and makes the Debian package there. Warnings are
# not errors here: GCC 12 at -O3 reports false -Wrestrict findings inside std::string (the Debug build of
# ./test keeps -Werror).
# Usage: scripts/package.sh [TREE]   (default build-package/); prints the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build-package}
scripts/setup.sh "$tree" -DCMAKE_BUILD_TYPE=Release -DHT4730_WERROR=OFF -DHT4730_TESTS=OFF -DHT4730_BENCH=OFF >/dev/null
cmake --build "$tree" -j "${HT4730_JOBS:-$(nproc)}" >/dev/null
rm -f "$tree"/ht4730-tool_*.deb
(cd "$tree" && cpack -G DEB >/dev/null)
ls "$PWD/$tree"/ht4730-tool_*.deb
