#!/bin/bash
# The demo: run from scripts/demo.sh with the Windows build tree as its argument. The log
# viewer tails the plug-in's log; the test engine loads the real plug-in and hands it the
# start-page changes of a scenario, setting up the world around it (the suite's lock setting,
# the start-page key in the registry, a tray that answers); each decision asks the tray and
# answers the engine. Engine lines are marked "engine|", the viewer's "viewer|".
set -euo pipefail
build=${1:?build tree}
scenario=${2:-$(cd "$(dirname "$0")" && pwd)/hipshost/scenarios/start_page_change.toml}
run="$build/wine-run.sh"
bin="$build/bin"
banner=$(mktemp)
trap 'rm -f "$banner"' EXIT

echo "== logview: the plug-in's log as it arrives in the viewer's ring =="
"$run" "$bin/logview.exe" --filter 'StartPageGuard_*' --exit-after-idle-ms 2000 \
  --exit-after-ms 120000 2>"$banner" | sed -u 's/^/viewer| /' &
viewer=$!
# The viewer announces itself once its control block exists.
for _ in $(seq 1 600); do
  grep -q "^logview: ring" "$banner" && break
  kill -0 "$viewer" 2>/dev/null || break
  sleep 0.1
done
cat "$banner" >&2

echo "== hipshost: the engine decides the scenario's start-page changes =="
echo "   $scenario"
# Call lines (one per engine function the plug-in calls) are left out here; run hipshost by
# hand to see them.
status=0
"$run" "$bin/hipshost.exe" "$bin/ROREVerIzaVavuro.dll" "$scenario" | grep -v '^call ' |
  sed -u 's/^/engine| /' || status=$?
wait "$viewer" || true
echo "== demo done (engine status $status) =="
exit "$status"
