#!/bin/bash
# Sets up (as root), builds the benchmarks and runs them all under Wine, then prints every
# figure as one table: each a ratio against a baseline measured in the same run, the median of
# its rounds with their min-max, and whether it meets its goal. A line per benchmark as it
# starts and ends goes to stderr. The log benchmarks own the log viewer's global names while
# they run: stop any viewer first.
#
#   ./scripts/bench.sh              # about 3 minutes
#   BENCH_QUICK=1 ./scripts/bench.sh  # a few rounds of a few calls: the table's shape, not figures
#
# BENCH_ROUNDS overrides every benchmark's number of rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
benches=(ring_bench log_front_end_bench common_lib_lookup_bench ipc_send_bench decision_bench)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" win32 "${benches[@]}" >/dev/null
run="$root/build/win32/wine-run.sh"
bin="$root/build/win32/bin"
# The stack protector's rows time the plug-in and a loop over write_log_w against the same code
# built without it, in the same process: a second cross tree builds just those two DLLs, which
# go into bin/nossp/ (the plug-in takes the suite's libraries from beside the host program, so
# its copy may lie in a folder of its own).
nossp="$root/build/win32-nossp"
cmake -S "$root" -B "$nossp" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DPROJECT_STACK_PROTECTOR=OFF >/dev/null
cmake --build "$nossp" --target ROREVerIzaVavuro bench_log_lines >/dev/null
mkdir -p "$bin/nossp"
cp "$nossp/bin/ROREVerIzaVavuro.dll" "$nossp/bin/bench_log_lines.dll" "$bin/nossp/"
# The waits on our locks at 32 threads, for the record: the plug-in built once more with its
# locks counting their waits (-DPROJECT_LOCK_WAITS=ON, never set for a shipped or test build),
# into bin/lockwaits/.
lockwaits="$root/build/win32-lockwaits"
cmake -S "$root" -B "$lockwaits" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DPROJECT_LOCK_WAITS=ON >/dev/null
cmake --build "$lockwaits" --target ROREVerIzaVavuro >/dev/null
mkdir -p "$bin/lockwaits"
cp "$lockwaits/bin/ROREVerIzaVavuro.dll" "$bin/lockwaits/"
out=$(mktemp)
trap 'rm -f "$out" "$out.one"' EXIT
# A benchmark that waits on the tray ends with status 3 when it passes its time limit (a bare
# pipe round trip has no time limit of its own, and under Wine one in some hundreds of runs
# is never answered); it is then run once more, and says so. Its rows of the first try are
# dropped.
for bench in "${benches[@]}"; do
  for attempt in 1 2; do
    again=""
    ((attempt == 1)) || again=" again"
    echo "bench: $bench started$again" >&2
    start=$SECONDS
    status=0
    "$run" "$bin/$bench.exe" | tr -d '\r' >"$out.one" || status=$?
    ((status == 0)) && break
    echo "bench: $bench failed (status $status) after $((SECONDS - start)) s" >&2
    ((status == 3 && attempt == 1)) || exit 1
  done
  cat "$out.one" >>"$out"
  echo "bench: $bench ended in $((SECONDS - start)) s" >&2
done

echo "Each ratio is the subject against its baseline, measured in the same run: the median of"
echo "the rounds, and their min-max. time: subject's time / baseline's, lower is better."
echo "rate: subject's rate / baseline's, higher is better. A goal of - is a figure for the record."
echo
awk -F'\t' '
  $1 == "row" {
    n++; name[n] = $2; kind[n] = $3; med[n] = $4; lo[n] = $5; hi[n] = $6; reps[n] = $7
    goal[n] = $8; base[n] = $9; detail[n] = $10
  }
  $1 == "note" { notes = notes "  " $2 ": " $3 "\n" }
  END {
    fmt = "%-34s %-4s %7s %-15s %6s %-7s %-6s %s\n"
    printf fmt, "figure", "kind", "ratio", "min-max", "rounds", "goal", "result", "baseline"
    for (i = 1; i <= n; i++) {
      result = "-"
      if (goal[i] ~ /^<=/) result = (med[i] <= substr(goal[i], 3) + 0) ? "met" : "MISSED"
      if (goal[i] ~ /^>=/) result = (med[i] >= substr(goal[i], 3) + 0) ? "met" : "MISSED"
      printf fmt, name[i], kind[i], sprintf("%.2f", med[i]),
             sprintf("%.2f-%.2f", lo[i], hi[i]), reps[i], goal[i], result, base[i]
    }
    print ""
    for (i = 1; i <= n; i++) printf "  %s: %s\n", name[i], detail[i]
    printf "%s", notes
  }' "$out"
