#!/bin/bash
# Signs a DLL with Authenticode (SHA-256, osslsigncode) and writes the detached signature:
#   sign.sh <DLL> <signed DLL> <detached signature>
# From the environment (scripts/release.sh sets them from its options):
#   RELEASE_PKCS12                the certificate and its key, a PKCS#12 file (required)
#   RELEASE_PKCS12_PASSWORD_FILE  a file whose first line is its password, or
#   RELEASE_PKCS12_PASSWORD       the password itself (neither: no password)
#   RELEASE_TIMESTAMP_URL         an RFC 3161 time-stamping server (none: no time stamp)
# The signature removed (osslsigncode remove-signature) gives <DLL> back byte for byte, when
# <DLL> is laid out as a removal leaves it (cmake/PadPeForSigning.pl does that for the shipped
# DLL); the detached signature attached to those bytes (osslsigncode attach-signature) gives
# <signed DLL> byte for byte.
set -euo pipefail
in=${1:?DLL}
out=${2:?signed DLL}
signature=${3:?detached signature}
pkcs12=${RELEASE_PKCS12:?a PKCS#12 file}
[[ -r "$pkcs12" ]] || { echo "sign.sh: cannot read the PKCS#12 file $pkcs12" >&2; exit 2; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The password reaches osslsigncode through a file, never its command line.
password=$scratch/password
if [[ -n "${RELEASE_PKCS12_PASSWORD_FILE:-}" ]]; then
  head -n 1 "$RELEASE_PKCS12_PASSWORD_FILE" >"$password"
else
  (umask 077 && printf '%s\n' "${RELEASE_PKCS12_PASSWORD:-}" >"$password")
fi
timestamp=()
if [[ -n "${RELEASE_TIMESTAMP_URL:-}" ]]; then
  timestamp=(-ts "$RELEASE_TIMESTAMP_URL")
fi
rm -f "$out" "$signature"
osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password" -h sha256 "${timestamp[@]}" \
  -in "$in" -out "$scratch/signed.dll" >"$scratch/sign.log" 2>&1 ||
  { cat "$scratch/sign.log" >&2; echo "sign.sh: osslsigncode could not sign $in" >&2; exit 1; }
osslsigncode extract-signature -in "$scratch/signed.dll" -out "$signature" >"$scratch/extract.log" 2>&1 ||
  { cat "$scratch/extract.log" >&2; echo "sign.sh: no signature to extract from the signed DLL" >&2; exit 1; }
mv "$scratch/signed.dll" "$out"
