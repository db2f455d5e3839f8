#!/bin/bash
# Runs every "sh test" block of README.md from the source root against the build trees, each
# in a shell of its own that stops at the first failing command, and checks that the example
# scenario shown in the README is the file it names. A shell block not marked "test" fails
# the check: every command of the manual is run here.
#   readme_test.sh <source tree> <win32 build tree> <native build tree>
set -uo pipefail
src=$(cd "${1:?source tree}" && pwd)
build=$(cd "${2:?win32 build tree}" && pwd)
native=${3:?native build tree}
readme="$src/README.md"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# What a block runs here in place of what it says (the README's table of substitutions). The
# trees are the ones under test, and scratch trees in place of build/fuzz and build/keyed; long
# runs get small arguments; ./scripts/test.sh is what CI runs (.ci/run), so here only its
# syntax is checked, as running it would run this test again; so is a block that runs
# ./scripts/release.sh, whole (release_reproducible runs the release twice and checks its dist/
# as the blocks do), and dist/ elsewhere is the test tree's split of the DLL, build/win32/ship/
# (the same bytes); tests/field/ is a scratch folder, so that the source tree gets no case. Every
# block runs with
# BENCH_QUICK=1: benchmarks, bench.sh among them, make three rounds of a few calls.
# A block's ctest commands are not run again: the suite runs those tests (this test is one of
# them), and a ctest inside the tree would overwrite the results and the cost data of the run
# under way. Each block runs with a ctest of its own (the prelude below) that lists what the
# command selects, with -N, and fails when it selects no test.
substitute() {
  sed -E \
    -e "s#(^|[ (])build/win32#\\1$build#g" \
    -e "s#(^|[ (])build/native#\\1$native#g" \
    -e "s#(^|[ (])build/(fuzz|keyed)#\\1$tmp/\\2#g" \
    -e 's#^\./scripts/test\.sh#bash -n ./scripts/test.sh#' \
    -e "s#(^|[ (])dist/#\\1$build/ship/#g" \
    -e "s#(^|[ (])tests/field/#\\1$tmp/field/#g" \
    -e "s#^\./scripts/fuzz\.sh 14400#FUZZ_TREE=$tmp/fuzz ./scripts/fuzz.sh 3 filter_fuzz reservation_fuzz#" \
    -e "s#^\./scripts/fuzz\.sh [0-9]+ #FUZZ_TREE=$tmp/fuzz ./scripts/fuzz.sh 3 #" \
    -e 's#(decision_bench\.exe) 200#\1 30#' \
    -e 's#(fuzz/corpus/filter)$#\1 -runs=200#'
}

# The listing runs in a scratch folder whose CTestTestfile.cmake takes in the tree's: even
# ctest -N rewrites Testing/Temporary/LastTest.log where it runs.
cat >"$tmp/prelude.sh" <<'PRELUDE'
ctest() {
  local listing status scratch
  scratch=$(mktemp -d)
  printf 'subdirs("%s")\n' "$(pwd -P)" >"$scratch/CTestTestfile.cmake"
  listing=$(cd "$scratch" && command ctest -N "$@" 2>&1)
  status=$?
  rm -rf "$scratch"
  echo "$listing"
  ((status == 0)) || return $status
  grep -Eq '^Total Tests: [1-9][0-9]*$' <<<"$listing" || { echo "ctest $*: selects no test"; return 1; }
}
PRELUDE

unmarked=$(grep -nE '^```(sh|bash|shell|console)( *$| [^t])' "$readme")
[[ -z "$unmarked" ]] || fail "shell blocks not marked \"sh test\":"$'\n'"$unmarked"

# The example scenario, as shown, is the file the README names.
shown=$(awk '/^```toml$/{on = 1; next} on && /^```$/{exit} on' "$readme")
[[ "$shown" == "$(cat "$src/testbed/hipshost/scenarios/decide_one_change.toml")" ]] ||
  fail "the README's toml block is not testbed/hipshost/scenarios/decide_one_change.toml"

# Blocks, one file each, in order.
awk -v dir="$tmp" '/^```sh test$/{n++; on = 1; next} on && /^```$/{on = 0; next}
                   on {print > (dir "/block-" sprintf("%02d", n) ".sh")}' "$readme"
blocks=("$tmp"/block-*.sh)
((${#blocks[@]} >= 10)) || fail "only ${#blocks[@]} blocks found"
for block in "${blocks[@]}"; do
  name=${block##*/}
  echo "==== ${name%.sh}:"
  sed 's/^/   | /' "$block"
  if grep -qE '^\./scripts/release\.sh' "$block"; then
    # The release build and what reads its dist/: release_reproducible runs it, twice.
    printf 'bash -n ./scripts/release.sh\nbash -n %q\n' "$block" >"$block.run"
  else
    { cat "$tmp/prelude.sh"; substitute <"$block"; } >"$block.run"
  fi
  start=$SECONDS
  (cd "$src" && BENCH_QUICK=1 bash -e -o pipefail "$block.run") </dev/null >"$block.out" 2>&1
  status=$?
  sed 's/^/     /' "$block.out" | tail -n 40
  echo "   -> status $status, $((SECONDS - start)) s"
  ((status == 0)) || fail "${name%.sh} ended with status $status"
done

# The label long holds the two long runs, as the README says.
for long in plugin_reliability_long_test plugin_load_long_test; do
  grep -qE "^  Test +#[0-9]+: $long$" "$tmp"/block-*.sh.out ||
    fail "no block lists $long under the label long"
done

# The benchmark table, quick as it is here, lists every figure with its result: met or MISSED
# where it has a goal, - where it is for the record.
table=$(grep -h -A40 -E '^figure +kind +ratio +min-max +rounds +goal +result +baseline$' \
        "$tmp"/block-*.sh.out)
for figure in "write_record:time:met|MISSED" "is_log_enabled, no viewer:time:met|MISSED" \
    "is_log_enabled vs empty call:time:-" "write_log_w into a viewer:time:met|MISSED" \
    "write_log_w vs OutputDebugStringW:time:-" "write_log_w, stack protector:time:-" \
    "error-file entry:time:met|MISSED" "error-file entry vs no lock:time:-" \
    "error-file mutex per entry:time:-" "error-file entry vs byte lock:time:-" \
    "error-file entry vs three writes:time:-" "error-file entries, 4 threads:rate:-" \
    "GetCommonLibProc:rate:-" "IPCSend:rate:met|MISSED" "IPCSend vs overlapped exchange:rate:met|MISSED" \
    "IPCSend vs kept connection:rate:-" \
    "decision, tray answers at once:rate:met|MISSED" "decision vs bare round trip:rate:-" \
    "decision vs kept connection:rate:-" "decision, not a modification:time:met|MISSED" \
    "decision, no tray:time:met|MISSED" "decision, stack protector:time:-" \
    "not a modification, 8 threads:rate:met|MISSED" "not a modification, 32 threads:rate:met|MISSED" \
    "no tray, 8 threads:rate:met|MISSED" "no tray, 32 threads:rate:met|MISSED" \
    "decisions, 8 engine threads:rate:-" "decisions, 32 engine threads:rate:-"; do
  IFS=: read -r name kind result <<<"$figure"
  grep -qE "^$name +$kind +[0-9]+\.[0-9]{2} [0-9.]+-[0-9.]+ +3 +[<>=0-9.-]+ +($result) " <<<"$table" ||
    fail "the benchmark table has no row \"$name\" ($kind, $result, 3 rounds)"
done

# The configure with a ring key of its own compiled with that key, and a key of 15
# characters is refused.
grep -qF 'CORE_LOG_RING_KEY=\"Qm7rTz2wLp9sXc4v\"' "$tmp/keyed/build.ninja" 2>/dev/null ||
  fail "build/keyed did not compile with the key given"
refused=$(cmake -S "$src" -B "$tmp/short-key" -G Ninja -DLOG_RING_KEY=Qm7rTz2wLp9sXc4 2>&1)
status=$?
[[ $status -ne 0 && "$refused" == *"LOG_RING_KEY must be exactly 16 characters"* ]] ||
  fail "a 15-character key was not refused (status $status): $refused"

((failures == 0)) && echo "all ${#blocks[@]} blocks ran" || echo "$failures checks failed"
((failures == 0))
