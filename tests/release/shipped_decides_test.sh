#!/bin/bash
# The shipped split of the DLL (build/win32/ship/: stripped by objcopy, its debug link added)
# still loads and decides: the test engine plays the README's example scenario through it, and
# the tray's answer (block) comes back to the engine as it does through the test tree's DLL.
# With "signed", the DLL signed first as scripts/release.sh signs it (scripts/sign.sh), with a
# throwaway CA's code-signing certificate (throwaway_signer.sh), which osslsigncode verify
# accepts; the engine then loads the signed file. (Wine's loader checks no signature, so this
# shows that the signed layout still loads and runs, not that Windows trusts it.)
#   shipped_decides_test.sh <source tree> <wine runner> <hipshost.exe> <shipped DLL> [signed]
set -uo pipefail
src=${1:?source tree}
runner=${2:?wine runner}
host=${3:?hipshost.exe}
dll=${4:?shipped DLL}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [[ "${5:-}" == signed ]]; then
  . "$(dirname "$0")/throwaway_signer.sh"
  make_throwaway_signer "$scratch/signer" || { cat "$scratch/signer.log"; echo "FAIL: no signer"; exit 1; }
  RELEASE_PKCS12=$scratch/signer/signer.p12 RELEASE_PKCS12_PASSWORD_FILE=$scratch/signer/password \
    "$src/scripts/sign.sh" "$dll" "$scratch/ROREVerIzaVavuro.dll" "$scratch/ROREVerIzaVavuro.dll.sig" ||
    { echo "FAIL: sign.sh could not sign $dll"; exit 1; }
  osslsigncode verify -CAfile "$scratch/signer/ca.pem" -in "$scratch/ROREVerIzaVavuro.dll" \
    >"$scratch/verify.log" 2>&1 || { cat "$scratch/verify.log"; echo "FAIL: the signed DLL does not verify"; exit 1; }
  echo "signed: $(sha256sum <"$scratch/ROREVerIzaVavuro.dll" | cut -d' ' -f1), from $(sha256sum <"$dll" | cut -d' ' -f1)"
  dll=$scratch/ROREVerIzaVavuro.dll
fi
cp "$src/testbed/hipshost/scenarios/decide_one_change.toml" "$scratch/"
# Windows programs end their lines with CR LF.
output=$("$runner" "$host" "$dll" "$scratch/decide_one_change.toml" </dev/null 2>&1 | tr -d '\r')
status=$?
echo "$output" | grep -E '^(plugin|verdict|done|end) '
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
((status == 0)) || fail "hipshost ended with status $status"$'\n'"$output"
expected='verdict event=1 run=1 returned=1 bUserReplied=0x00000001 dwAction=0x00000001 bLogEvent=0x00000001 written=bUserReplied,dwAction,bLogEvent popwnd=1 calls=14 '
verdicts=$(grep -c '^verdict ' <<<"$output")
[[ "$verdicts" == 1 ]] || fail "$verdicts verdict lines, not 1"
grep -qF -- "$expected" <<<"$output" || fail "no verdict line starting: $expected"
grep -qxF "plugin path=$dll loaded=yes" <<<"$output" || fail "hipshost did not load $dll"
grep -qx 'end by=free mapped=no status=0' <<<"$output" || fail "the plug-in was not unloaded cleanly"
((failures == 0))
