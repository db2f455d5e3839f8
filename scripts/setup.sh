#!/bin/bash
# Installs what the build needs on Debian (as root), only what is missing.
set -euo pipefail
need=()
# bsdutils: script, which runs the tray under a pseudo-terminal in its test.
# osslsigncode and openssl: the release's Authenticode signature, and its test's throwaway CA.
packages=(cmake ninja-build g++ g++-mingw-w64-i686 googletest wine wine32:i386 wine64 bsdutils
          libgtest-dev libgmock-dev libtomlplusplus-dev libcli11-dev osslsigncode openssl)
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

# The same bytes from every clone hold for the toolchain they were measured with (README: The DLL
# that ships): another compiler, binutils or runtime still builds, but other bytes.
declare -A same_bytes=(
  [g++-mingw-w64-i686-posix]=12.2.0-14+deb12u1+25.2+b1
  [gcc-mingw-w64-i686-posix-runtime]=12.2.0-14+deb12u1+25.2+b1
  [binutils-mingw-w64-i686]=2.40-2+10.4
  [mingw-w64-i686-dev]=10.0.0-3
)
for p in "${!same_bytes[@]}"; do
  installed=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || true)
  if [[ "$installed" != "${same_bytes[$p]}" ]]; then
    echo "setup.sh: warning: $p is ${installed:-not installed}, not ${same_bytes[$p]}:" \
         "the release's bytes will differ from those built with ${same_bytes[$p]}" >&2
  fi
done
