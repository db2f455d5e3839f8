#!/bin/bash
# Installs what the build needs on Debian (as root), only what is missing.
set -euo pipefail
need=()
# bsdutils: script, which runs the tray under a pseudo-terminal in its test.
packages=(cmake ninja-build g++ g++-mingw-w64-i686 googletest wine wine32:i386 wine64 bsdutils
          libgtest-dev libgmock-dev libtomlplusplus-dev libcli11-dev)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
elif [[ -n "${need_update:-}" ]]; then
  apt-get update -q
fi
