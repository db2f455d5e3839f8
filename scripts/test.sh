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
# Windows tests side by side, each in a lane of its own (a Wine prefix and a folder of the
# programs, cmake/wine-run.sh.in), as many lanes as CTest runs tests at once. They wait far more
# than they compute, so even two cores overlap four of them well.
jobs=$(nproc)
((jobs >= 4)) || jobs=4
lanes_file="$root/build/win32/lanes.json"
{
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"lanes": ['
  for ((lane = 0; lane < jobs; ++lane)); do
    printf '%s{"id": "%d", "slots": 1}' "$( ((lane)) && echo ', ')" "$lane"
  done
  printf ']}]}\n'
} >"$lanes_file"
echo "== Windows tests under Wine ($jobs at once, each line as it ends; about 1 minute on 15 cores, 1.5 on 2) =="
# The Wine prefix is made before the first test, with its own progress line, rather than
# inside whichever test comes first; each lane's copy of it is made by its first test.
"$root/build/win32/wine-run.sh" cmd /c exit </dev/null >/dev/null || true
# The label "long" (10000-decision runs) is left to `ctest -L long`.
(cd "$root/build/win32" &&
   ctest --output-on-failure -LE long -j "$jobs" --resource-spec-file "$lanes_file") 2>&1 |
  tee "$logs/win32" || status=1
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
