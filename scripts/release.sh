#!/bin/bash
# Builds the DLL as it ships, alone (target ROREVerIzaVavuro_ship: the DLL, no testbed, no
# tests), in a release tree made afresh (build/release, cmake/mingw-w64-i686.cmake), and puts
# in dist/:
#   ROREVerIzaVavuro.dll        without debug sections or symbols; its .gnu_debuglink names the file below
#   ROREVerIzaVavuro.dll.debug  its debug information and symbols, for turning crash addresses into lines
#   ROREVerIzaVavuro.dll.sig    when signed: the DLL's Authenticode signature, detached
#   SHA256SUMS                  of those files (sha256sum -c SHA256SUMS, in dist/)
# The same commit gives the same unsigned bytes wherever it is cloned and whenever it is built;
# a signed DLL less its signature is those bytes. --help tells the options.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$root/build/release
dist=$root/dist

usage() {
  cat <<'USAGE'
Usage: scripts/release.sh [options] [configure arguments...]
Builds dist/ROREVerIzaVavuro.dll, its debug file and SHA256SUMS; signs the DLL when given a
certificate. Arguments that are not options below go to the configure (-DLOG_RING_KEY=...).

Signing (Authenticode, SHA-256, with osslsigncode); without a PKCS#12 file the DLL is unsigned:
  --pkcs12 FILE                 the certificate and its key, a PKCS#12 file   [RELEASE_PKCS12]
  --pkcs12-password-file FILE   its password, the file's first line           [RELEASE_PKCS12_PASSWORD_FILE]
                                (or the password itself in RELEASE_PKCS12_PASSWORD; neither: none)
  --timestamp-url URL           an RFC 3161 time-stamping server; needs the network
                                                                              [RELEASE_TIMESTAMP_URL]
The commit in the version resource (ProductVersion, SourceRevision):
  --source-revision REV         40 hexadecimal digits, -dirty after them for a tree with
                                uncommitted changes, or unknown               [RELEASE_SOURCE_REVISION]
                                default: git's answer for this tree (HEAD, -dirty when a
                                tracked file differs), unknown without .git
  -h, --help                    this text
An option overrides its environment variable.
USAGE
}

configure=()
while (($#)); do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --pkcs12|--pkcs12-password-file|--timestamp-url|--source-revision)
      (($# >= 2)) || { echo "release.sh: $1 needs a value" >&2; exit 2; }
      case $1 in
        --pkcs12) RELEASE_PKCS12=$2 ;;
        --pkcs12-password-file) RELEASE_PKCS12_PASSWORD_FILE=$2 ;;
        --timestamp-url) RELEASE_TIMESTAMP_URL=$2 ;;
        --source-revision) RELEASE_SOURCE_REVISION=$2 ;;
      esac
      shift 2 ;;
    --*) echo "release.sh: unknown option $1 (--help tells the options)" >&2; exit 2 ;;
    *) configure+=("$1"); shift ;;
  esac
done
export RELEASE_PKCS12 RELEASE_PKCS12_PASSWORD_FILE RELEASE_PKCS12_PASSWORD RELEASE_TIMESTAMP_URL
if [[ -n "${RELEASE_PKCS12:-}" && ! -r "$RELEASE_PKCS12" ]]; then
  echo "release.sh: cannot read the PKCS#12 file $RELEASE_PKCS12" >&2
  exit 2
fi
if [[ -z "${RELEASE_PKCS12:-}" && -n "${RELEASE_TIMESTAMP_URL:-}" ]]; then
  echo "release.sh: a time stamp needs a signature: --timestamp-url without --pkcs12" >&2
  exit 2
fi

# The commit, asked here of this tree's own git (never of a repository the tree lies inside).
revision=${RELEASE_SOURCE_REVISION:-}
if [[ -z "$revision" ]]; then
  revision=unknown
  git=(git -c safe.directory='*' -C "$root")
  if top=$("${git[@]}" rev-parse --show-toplevel 2>/dev/null) &&
     [[ "$(cd "$top" && pwd -P)" == "$(cd "$root" && pwd -P)" ]]; then
    revision=$("${git[@]}" rev-parse HEAD)
    [[ -z "$("${git[@]}" status --porcelain --untracked-files=no)" ]] || revision+=-dirty
  fi
fi
if [[ ! "$revision" =~ ^([0-9a-f]{40}(-dirty)?|unknown)$ ]]; then
  echo "release.sh: source revision \"$revision\": not 40 hexadecimal digits, with or without -dirty, nor unknown" >&2
  exit 2
fi

"$root/scripts/setup.sh"
start=$SECONDS
# A tree of its own, made afresh: nothing cached by an earlier configure goes into a release.
rm -rf "$tree" "$dist"
echo "== configuring build/release (source revision $revision) =="
[[ "$revision" != unknown ]] ||
  echo "release.sh: no git work tree here and no --source-revision: the version resource says unknown" >&2
[[ "$revision" != *-dirty ]] ||
  echo "release.sh: tracked files differ from the commit: the version resource says -dirty" >&2
cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROJECT_SOURCE_REVISION="$revision" \
  ${configure[@]+"${configure[@]}"} >/dev/null
echo "== building ROREVerIzaVavuro.dll in build/release =="
cmake --build "$tree" --target ROREVerIzaVavuro_ship
# dist/ is what the release tree installs (install() rules: the DLL and its debug file).
cmake --install "$tree" --prefix "$dist" >/dev/null
files=(ROREVerIzaVavuro.dll ROREVerIzaVavuro.dll.debug)
unsigned=$(sha256sum <"$dist/ROREVerIzaVavuro.dll" | cut -d' ' -f1)
if [[ -n "${RELEASE_PKCS12:-}" ]]; then
  stamp="no time stamp"
  [[ -z "${RELEASE_TIMESTAMP_URL:-}" ]] || stamp="time stamp from $RELEASE_TIMESTAMP_URL"
  echo "== signing ROREVerIzaVavuro.dll with $RELEASE_PKCS12 ($stamp) =="
  "$root/scripts/sign.sh" "$dist/ROREVerIzaVavuro.dll" "$tree/ROREVerIzaVavuro.signed.dll" \
    "$dist/ROREVerIzaVavuro.dll.sig"
  mv "$tree/ROREVerIzaVavuro.signed.dll" "$dist/ROREVerIzaVavuro.dll"
  files+=(ROREVerIzaVavuro.dll.sig)
else
  echo "== not signed: no PKCS#12 file (--pkcs12, RELEASE_PKCS12) =="
fi
(cd "$dist" && sha256sum "${files[@]}" >SHA256SUMS)
echo "== dist/ in $((SECONDS - start)) s =="
(cd "$dist" && ls -l "${files[@]}" && cat SHA256SUMS)
echo "unsigned ROREVerIzaVavuro.dll: $unsigned"
