#!/bin/bash
# The release build is reproducible, signs as a third party can check, names its commit, and
# its debug file serves crash addresses. Two copies of the source tree's tracked files (as they
# are on disk, without .git: the commit is passed, as the environment variable in one and the
# option in the other), under absolute paths of different lengths, each build the release with
# scripts/release.sh into a tree of its own, side by side, under different SOURCE_DATE_EPOCH
# values (a tool that wrote the time would write different ones); the second signs it with a
# throwaway CA's code-signing certificate made here (throwaway_signer.sh). Then:
# - each dist/ holds the files the release tree installs (the DLL and its debug file), the sums
#   and, signed, the detached signature, and passes its own SHA256SUMS;
# - the unsigned DLL and the signed DLL less its signature (osslsigncode remove-signature) are
#   the same bytes, and so are the two debug files;
# - the detached signature attached to the unsigned DLL (attach-signature) is the signed DLL
#   byte for byte; osslsigncode verify accepts the signed DLL against the throwaway CA and
#   refuses it with one byte of its code changed;
# - neither copy's folder is in any byte of what ships, and no absolute path in the DLL;
# - the shipped DLL passes the header checks (tests/build/CheckPeHeader.cmake, CheckImports.cmake),
#   its version resource naming the commit passed; CHANGELOG.md's newest version is the project's;
# - the README's recipe turns the address of the export IEStartPageDefAction (image base plus
#   its RVA) into that function and a line of its definition in ROREVerIzaVavuro.cpp, and an
#   address inside the C++ function startpage_guard::StartPageDefAction into its demangled name.
# - signing asks the time-stamping server given, and fails when it does not answer. No DLL is
#   time-stamped: no time-stamping server is reachable from the tests.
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
# The commit of the source tree, as release.sh would find it there.
revision=$(git -C "$src" rev-parse HEAD) || { echo "FAIL: no commit in $src"; exit 1; }
[[ -z "$(git -C "$src" status --porcelain --untracked-files=no)" ]] || revision+=-dirty
. "$(dirname "$0")/throwaway_signer.sh"
signer=$scratch/signer
make_throwaway_signer "$signer" || { cat "$signer.log"; echo "FAIL: openssl made no signer"; exit 1; }
options=("" "--source-revision $revision --pkcs12 $signer/signer.p12 --pkcs12-password-file $signer/password")
environment=("RELEASE_SOURCE_REVISION=$revision" "")
epoch=1000000000
for index in 0 1; do
  copy=${copies[$index]}
  mkdir -p "$copy"
  # Tracked files as they are on disk; one deleted by hand is left out.
  (cd "$src" && git ls-files -z | while IFS= read -r -d '' f; do
     [[ -e "$f" || -L "$f" ]] && printf '%s\0' "$f"
   done | tar --null -T - -cf -) | tar -xf - -C "$copy" || fail "copying the tracked files to $copy"
  # shellcheck disable=SC2086 # the options are words without blanks
  (cd "$copy" && env SOURCE_DATE_EPOCH=$epoch ${environment[$index]} \
     ./scripts/release.sh ${options[$index]} >"$copy.log" 2>&1; echo $? >"$copy.status") &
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
# dist/ is what the release tree installs, and the signature and the sums beside it.
listed() { (cd "$1" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' '); }
[[ "$(listed "$one")" == "ROREVerIzaVavuro.dll ROREVerIzaVavuro.dll.debug SHA256SUMS " ]] ||
  fail "the unsigned release's dist/ holds: $(listed "$one")"
[[ "$(listed "$two")" == "ROREVerIzaVavuro.dll ROREVerIzaVavuro.dll.debug ROREVerIzaVavuro.dll.sig SHA256SUMS " ]] ||
  fail "the signed release's dist/ holds: $(listed "$two")"
grep -q 'not signed' "${copies[0]}.log" || fail "the unsigned release does not say it is unsigned"
grep -qx '[0-9a-f]\{64\}  ROREVerIzaVavuro.dll.sig' "$two/SHA256SUMS" ||
  fail "the signed release's SHA256SUMS lacks the detached signature"

# The third party's checks: the signature off the signed DLL, and onto the unsigned one.
osslsigncode remove-signature -in "$two/ROREVerIzaVavuro.dll" -out "$scratch/removed.dll" \
  >"$scratch/remove.log" 2>&1 || { cat "$scratch/remove.log"; fail "remove-signature failed"; }
osslsigncode attach-signature -CAfile "$signer/ca.pem" -sigin "$two/ROREVerIzaVavuro.dll.sig" \
  -in "$one/ROREVerIzaVavuro.dll" -out "$scratch/attached.dll" >"$scratch/attach.log" 2>&1 ||
  { cat "$scratch/attach.log"; fail "attach-signature failed"; }
same() {  # <what> <file> <file>
  local a b
  a=$(sha256sum <"$2" | cut -d' ' -f1)
  b=$(sha256sum <"$3" | cut -d' ' -f1)
  echo "$1: $a $b ($(stat -c %s "$2") and $(stat -c %s "$3") bytes)"
  if [[ "$a" != "$b" ]]; then
    fail "$1: the files differ:"
    cmp -l "$2" "$3" | head -n 10
  fi
}
same "unsigned DLL, signed DLL less its signature" "$one/ROREVerIzaVavuro.dll" "$scratch/removed.dll"
same "signed DLL, the signature attached to the unsigned DLL" "$two/ROREVerIzaVavuro.dll" \
  "$scratch/attached.dll"
same "debug files" "$one/ROREVerIzaVavuro.dll.debug" "$two/ROREVerIzaVavuro.dll.debug"
for file in ROREVerIzaVavuro.dll ROREVerIzaVavuro.dll.debug; do
  # Both copies lie under the scratch folder.
  grep -laF "$scratch" "$one/$file" "$two/$file" && fail "$file names the folder of its sources"
done

verify() {  # <DLL>: osslsigncode's status against the throwaway CA
  osslsigncode verify -CAfile "$signer/ca.pem" -in "$1" >"$scratch/verify.log" 2>&1
}
if verify "$two/ROREVerIzaVavuro.dll" && grep -q '^Signature verification: ok' "$scratch/verify.log"; then
  grep -E '^(Message digest algorithm|[[:space:]]+Subject): ' "$scratch/verify.log" | sort -u
else
  cat "$scratch/verify.log"
  fail "osslsigncode verify refuses the signed DLL against the throwaway CA"
fi
# A time stamp is asked of the server given: with none listening there, signing fails and says
# where it tried (no time-stamping server is reachable from the tests, so none is signed with).
if RELEASE_PKCS12=$signer/signer.p12 RELEASE_PKCS12_PASSWORD_FILE=$signer/password \
   RELEASE_TIMESTAMP_URL=http://127.0.0.1:9/ "$src/scripts/sign.sh" "$one/ROREVerIzaVavuro.dll" \
   "$scratch/stamped.dll" "$scratch/stamped.sig" >"$scratch/stamp.log" 2>&1; then
  fail "signing with an unreachable time-stamping server succeeded"
elif ! grep -qF 'Connecting to http://127.0.0.1:9/' "$scratch/stamp.log"; then
  cat "$scratch/stamp.log"
  fail "signing did not ask the time-stamping server given"
fi
# One byte of the code changed after signing: the signature no longer holds.
cp "$two/ROREVerIzaVavuro.dll" "$scratch/changed.dll"
printf '\xcc' | dd of="$scratch/changed.dll" bs=1 seek=$((0x1000)) conv=notrunc status=none
verify "$scratch/changed.dll" && fail "osslsigncode verify accepts the signed DLL with a byte changed"
# No absolute path at all in the DLL (the debug file keeps the toolchain's own: /usr/..., and
# /build of Debian's build of the runtimes).
paths=$(strings -a "$one/ROREVerIzaVavuro.dll" | grep -E '(^|[^[:alnum:]])/(usr|home|tmp|build|work|root|opt|var|srv|mnt)/')
[[ -z "$paths" ]] || fail "absolute paths in the shipped DLL:"$'\n'"$paths"

"$cmake" -DOBJDUMP=i686-w64-mingw32-objdump -DWINDRES=i686-w64-mingw32-windres \
  -DBINARY="$one/ROREVerIzaVavuro.dll" -DDEBUG_FILE=ROREVerIzaVavuro.dll.debug \
  -DVERSION="$version" -DSOURCE_REVISION="$revision" -P "$src/tests/build/CheckPeHeader.cmake" ||
  fail "header checks"
# The changelog's newest version is the project's.
newest=$(sed -nE 's/^## \[([0-9][0-9.]*)\].*/\1/p' "$src/CHANGELOG.md" | head -n 1)
[[ "$newest" == "$version" ]] || fail "CHANGELOG.md's newest version is \"$newest\", not $version"
"$cmake" -DOBJDUMP=i686-w64-mingw32-objdump -DBINARY="$one/ROREVerIzaVavuro.dll" \
  -P "$src/tests/build/CheckImports.cmake" >/dev/null || fail "the shipped DLL imports a non-system DLL"

# The README's recipe: image base + RVA, addr2line on the debug file, names through c++filt.
header=$(i686-w64-mingw32-objdump -p "$one/ROREVerIzaVavuro.dll")
base=$(sed -nE 's/^ImageBase[[:space:]]+([0-9a-f]+)$/\1/p' <<<"$header")
rva=$(sed -nE 's/^[[:space:]]+\[ +0\] \+base\[ +1\] ([0-9a-f]+) Export RVA$/\1/p' <<<"$header")
if [[ -z "$base" || -z "$rva" ]]; then
  fail "no ImageBase ($base) or export @1 RVA ($rva) in objdump -p"
else
  address=$(printf '0x%x' $((0x$base + 0x$rva)))
  answer=$(cd "$one/.." && i686-w64-mingw32-addr2line -f -e dist/ROREVerIzaVavuro.dll.debug "$address" | c++filt)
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
  # A C++ function, 16 bytes into it: its symbol from the debug file's table.
  mangled=__ZN15startpage_guard18StartPageDefActionEP13PolicyManagerP15DefActionResultRNS_16DecisionProgressE
  start=$(i686-w64-mingw32-nm "$one/ROREVerIzaVavuro.dll.debug" | sed -nE "s/^([0-9a-f]+) T $mangled\$/\1/p")
  if [[ -z "$start" ]]; then
    fail "no symbol $mangled in the debug file"
  else
    address=$(printf '0x%x' $((0x$start + 16)))
    answer=$(cd "$one/.." && i686-w64-mingw32-addr2line -f -e dist/ROREVerIzaVavuro.dll.debug "$address" | c++filt)
    echo "addr2line $address | c++filt:"$'\n'"$answer"
    expected='startpage_guard::StartPageDefAction(PolicyManager*, DefActionResult*, startpage_guard::DecisionProgress&)'
    [[ "$(sed -n 1p <<<"$answer")" == "$expected" ]] ||
      fail "the recipe names the C++ function \"$(sed -n 1p <<<"$answer")\", not $expected"
    [[ "$(sed -n 2p <<<"$answer")" == ./DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/StartPageDefAction.cpp:* ]] ||
      fail "the recipe places the C++ function at \"$(sed -n 2p <<<"$answer")\""
  fi
fi

((failures == 0)) && echo "reproducible: both builds ship the same bytes"
((failures == 0))
