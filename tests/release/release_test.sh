#!/bin/bash
# The release build is reproducible and its debug file serves crash addresses. Two copies of the
# source tree's tracked files (as they are on disk), under absolute paths of different lengths,
# each build the release with scripts/release.sh into a tree of its own, side by side, under
# different SOURCE_DATE_EPOCH values (a tool that wrote the time would write different ones).
# Then:
# - each dist/ passes its own SHA256SUMS, and the two DLLs and the two debug files are the same
#   bytes;
# - neither copy's folder is in any byte of what ships, and no absolute path in the DLL;
# - the shipped DLL passes the header checks (tests/build/CheckPeHeader.cmake, CheckImports.cmake);
# - the README's recipe turns the address of the export IEStartPageDefAction (image base plus
#   its RVA) into that function and a line of its definition in ROREVerIzaVavuro.cpp.
#   release_test.sh <source tree> <cmake> <project version>
set -uo pipefail
src=$(cd "${1:?source tree}" && pwd)
cmake=${2:?cmake}
version=${3:?project version}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

copies=("$scratch/a" "$scratch/a-second-copy/of/the/sources")
# The clone may belong to another user than the one who runs the suite.
git() { command git -c safe.directory='*' "$@"; }
files=$(git -C "$src" ls-files -z | tr '\0' '\n' | wc -l)
((files > 0)) || { echo "FAIL: git lists no tracked file in $src"; exit 1; }
epoch=1000000000
for copy in "${copies[@]}"; do
  mkdir -p "$copy"
  # Tracked files as they are on disk; one deleted by hand is left out.
  (cd "$src" && git ls-files -z | while IFS= read -r -d '' f; do
     [[ -e "$f" || -L "$f" ]] && printf '%s\0' "$f"
   done | tar --null -T - -cf -) | tar -xf - -C "$copy" || fail "copying the tracked files to $copy"
  (cd "$copy" && SOURCE_DATE_EPOCH=$epoch ./scripts/release.sh >"$copy.log" 2>&1; echo $? >"$copy.status") &
  epoch=$((epoch + 86400 * 365))
done
wait
for copy in "${copies[@]}"; do
  status=$(cat "$copy.status")
  echo "==== ${copy#"$scratch"/}: release.sh status $status"
  tail -n 6 "$copy.log" | sed 's/^/   | /'
  if [[ "$status" != 0 ]]; then
    cat "$copy.log"
    fail "release.sh in ${copy#"$scratch"/} ended with status $status"
  fi
done
((failures == 0)) || exit 1

one=${copies[0]}/dist
two=${copies[1]}/dist
for dist in "$one" "$two"; do
  (cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "$dist does not pass its SHA256SUMS"
done
for file in ROREVerIzaVavuro.dll ROREVerIzaVavuro.dll.debug; do
  a=$(sha256sum <"$one/$file" | cut -d' ' -f1)
  b=$(sha256sum <"$two/$file" | cut -d' ' -f1)
  echo "$file: $a $b ($(stat -c %s "$one/$file") and $(stat -c %s "$two/$file") bytes)"
  if [[ "$a" != "$b" ]]; then
    fail "the two builds' $file differ:"
    cmp -l "$one/$file" "$two/$file" | head -n 10
  fi
  # Both copies lie under the scratch folder.
  grep -laF "$scratch" "$one/$file" "$two/$file" && fail "$file names the folder of its sources"
done
# No absolute path at all in the DLL (the debug file keeps the toolchain's own: /usr/..., and
# /build of Debian's build of the runtimes).
paths=$(strings -a "$one/ROREVerIzaVavuro.dll" | grep -E '(^|[^[:alnum:]])/(usr|home|tmp|build|work|root|opt|var|srv|mnt)/')
[[ -z "$paths" ]] || fail "absolute paths in the shipped DLL:"$'\n'"$paths"

"$cmake" -DOBJDUMP=i686-w64-mingw32-objdump -DWINDRES=i686-w64-mingw32-windres \
  -DBINARY="$one/ROREVerIzaVavuro.dll" -DDEBUG_FILE=ROREVerIzaVavuro.dll.debug \
  -DVERSION="$version" -P "$src/tests/build/CheckPeHeader.cmake" || fail "header checks"
"$cmake" -DOBJDUMP=i686-w64-mingw32-objdump -DBINARY="$one/ROREVerIzaVavuro.dll" \
  -P "$src/tests/build/CheckImports.cmake" >/dev/null || fail "the shipped DLL imports a non-system DLL"

# The README's recipe: image base + RVA, addr2line on the debug file.
header=$(i686-w64-mingw32-objdump -p "$one/ROREVerIzaVavuro.dll")
base=$(sed -nE 's/^ImageBase[[:space:]]+([0-9a-f]+)$/\1/p' <<<"$header")
rva=$(sed -nE 's/^[[:space:]]+\[ +0\] \+base\[ +1\] ([0-9a-f]+) Export RVA$/\1/p' <<<"$header")
if [[ -z "$base" || -z "$rva" ]]; then
  fail "no ImageBase ($base) or export @1 RVA ($rva) in objdump -p"
else
  address=$(printf '0x%x' $((0x$base + 0x$rva)))
  answer=$(cd "$one/.." && i686-w64-mingw32-addr2line -f -C -e dist/ROREVerIzaVavuro.dll.debug "$address")
  echo "addr2line $address (0x$base + 0x$rva):"$'\n'"$answer"
  cpp=DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ROREVerIzaVavuro.cpp
  # The lines of the export's definition: from its name to the closing brace.
  first=$(grep -n -m1 'IEStartPageDefAction(' "$src/$cpp" | cut -d: -f1)
  last=$(awk -v from="$first" 'NR >= from && /^}/ {print NR; exit}' "$src/$cpp")
  function=$(sed -n 1p <<<"$answer")
  place=$(sed -n 2p <<<"$answer")
  [[ "$function" == "IEStartPageDefAction@8" ]] ||
    fail "addr2line names the function \"$function\", not IEStartPageDefAction@8"
  line=${place##*:}
  [[ "${place%:*}" == "./$cpp" && "$line" =~ ^[0-9]+$ ]] && ((line >= first && line <= last)) ||
    fail "addr2line places it at \"$place\", not at ./$cpp:$first-$last"
fi

((failures == 0)) && echo "reproducible: both builds ship the same bytes"
((failures == 0))
