#!/bin/bash
# Coverage-guided fuzzing of every fuzz target with libFuzzer, ASan and UBSan (clang), all at
# once, for a given number of seconds each (default 3600). Each target keeps its growing corpus
# in build/fuzz/corpus/<name>, seeded from fuzz/corpus/<name>, and its log in
# build/fuzz/logs/<target>.log; a crashing input is left as build/fuzz/crash-<target>-*.
# Ends with one line per target: executions, coverage, corpus size, and any finding.
#
#   ./scripts/fuzz.sh [seconds] [target...]
#
# FUZZ_TREE names another tree than build/fuzz (the README's test uses a scratch one).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-3600}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(filter_fuzz reservation_fuzz reg_path_parse_fuzz tips_text_fuzz tips_request_fuzz
           tips_reply_fuzz)
fi
tree=${FUZZ_TREE:-$root/build/fuzz}
# libFuzzer comes with clang, which the other commands do not need: installed here (as root)
# when it is missing.
if ! command -v clang++ >/dev/null; then
  "$root/scripts/setup.sh" || exit 1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang || exit 1
fi
CXX=clang++ CC=clang cmake -S "$root" -B "$tree" -G Ninja -DPROJECT_LIBFUZZER=ON >/dev/null || exit 1
cmake --build "$tree" --target "${targets[@]}" >/dev/null || exit 1
mkdir -p "$tree/logs"
pids=()
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  corpus="$tree/corpus/$name"
  mkdir -p "$corpus"
  "$tree/fuzz/$target" "$corpus" "$root/fuzz/corpus/$name" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$tree/crash-$target-" >"$tree/logs/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
done
for target in "${targets[@]}"; do
  log="$tree/logs/$target.log"
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | tail -n1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*' "$log" | tail -n1)
  finding=$(grep -m1 -E 'ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error|deadly signal' "$log")
  echo "$target: ${runs:-?} executions, ${cov:-no coverage line}, ${finding:-no finding}"
done
exit $status
