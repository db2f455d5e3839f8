#!/bin/bash
# Configures and builds one tree: "win32" (cross, under build/win32) or "native" (build/native).
# Targets after the tree's name build only those (and what they need).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?win32 or native}
shift
case "$kind" in
  win32) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake") ;;
  native) args=() ;;
  *) echo "unknown tree $kind" >&2; exit 2 ;;
esac
start=$SECONDS
if [[ ! -f "$root/build/$kind/build.ninja" ]]; then
  echo "== configuring build/$kind (once) =="
fi
cmake -S "$root" -B "$root/build/$kind" -G Ninja "${args[@]}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
echo "== building build/$kind${*:+ ($*)} =="
cmake --build "$root/build/$kind" "${targets[@]}"
echo "== build/$kind built in $((SECONDS - start)) s =="
