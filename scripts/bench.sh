#!/bin/bash
# Sets up (as root), builds the Windows tree and runs every benchmark under Wine. Each prints
# its figures as ratios against a baseline measured in the same run. The log benchmarks own
# the log viewer's global names while they run: stop any viewer first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" win32
run="$root/build/win32/wine-run.sh"
bin="$root/build/win32/bin"
for bench in ring_bench log_front_end_bench common_lib_lookup_bench ipc_send_bench \
    decision_bench; do
  echo "== $bench"
  "$run" "$bin/$bench.exe"
done
