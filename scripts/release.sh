#!/bin/bash
# Builds the DLL as it ships, alone (target ROREVerIzaVavuro_ship: the DLL, no testbed, no
# tests), in a release tree made afresh (build/release, cmake/mingw-w64-i686.cmake), and puts
# in dist/:
#   ROREVerIzaVavuro.dll        without debug sections or symbols; its .gnu_debuglink names the file below
#   ROREVerIzaVavuro.dll.debug  its debug information and symbols, for turning crash addresses into lines
#   SHA256SUMS                  of both (sha256sum -c SHA256SUMS, in dist/)
# The same commit gives the same bytes wherever it is cloned and whenever it is built.
# Arguments are passed to the configure (e.g. -DLOG_RING_KEY=... of a packager's own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$root/build/release
dist=$root/dist
"$root/scripts/setup.sh"
start=$SECONDS
# A tree of its own, made afresh: nothing cached by an earlier configure goes into a release.
rm -rf "$tree" "$dist"
echo "== configuring build/release =="
cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
echo "== building ROREVerIzaVavuro.dll in build/release =="
cmake --build "$tree" --target ROREVerIzaVavuro_ship
mkdir -p "$dist"
cp "$tree/ship/ROREVerIzaVavuro.dll" "$tree/ship/ROREVerIzaVavuro.dll.debug" "$dist/"
(cd "$dist" && sha256sum ROREVerIzaVavuro.dll ROREVerIzaVavuro.dll.debug >SHA256SUMS)
echo "== dist/ in $((SECONDS - start)) s =="
(cd "$dist" && ls -l ROREVerIzaVavuro.dll ROREVerIzaVavuro.dll.debug && cat SHA256SUMS)
