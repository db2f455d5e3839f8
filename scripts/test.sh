#!/bin/bash
# Sets up a fresh Debian machine (as root), builds both trees and runs every test: the native
# platform-free tests with sanitizers, then the Windows tests under Wine. Ends with one line
# for both together, naming the tests that failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" || exit 1
"$root/scripts/build.sh" native || exit 1
"$root/scripts/build.sh" win32 || exit 1
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
start=$SECONDS
echo "== native tests =="
(cd "$root/build/native" && ctest --output-on-failure -j4) 2>&1 | tee "$logs/native" ||
  status=1
echo "== Windows tests under Wine (one at a time, each line as it ends; about 4 minutes) =="
# The Wine prefix is made before the first test, with its own progress line, rather than
# inside whichever test comes first.
"$root/build/win32/wine-run.sh" cmd /c exit </dev/null >/dev/null || true
# The label "long" (10000-decision runs) is left to `ctest -L long`.
(cd "$root/build/win32" && ctest --output-on-failure -LE long) 2>&1 | tee "$logs/win32" || status=1
echo "== tests ran in $((SECONDS - start)) s =="

# CTest's own summary: "N% tests passed, F tests failed out of T", then the failed ones.
passed=0 failed=0 skipped=0 names=()
for tree in native win32; do
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/$tree" | tail -n1)
  if [[ -z "$line" ]]; then
    names+=("$tree: no test summary")
    status=1
    continue
  fi
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  s=$(grep -cE '^\s*[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*(Not Run|Skipped)' "$logs/$tree")
  passed=$((passed + t - f - s))
  failed=$((failed + f))
  skipped=$((skipped + s))
  while read -r name; do
    [[ -n "$name" ]] && names+=("$tree: $name")
  done < <(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$logs/$tree" |
             sed -nE 's/^\s+[0-9]+ - ([^ ]+) .*/\1/p')
done
summary="$passed passed, $failed failed, $skipped skipped"
if ((${#names[@]})); then summary+=" (${names[*]})"; fi
echo "$summary"
exit $status
