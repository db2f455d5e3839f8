#!/bin/bash
# The demo: run from scripts/demo.sh with the Windows build tree as its argument. The test
# engine (hipshost) loads the real plug-in and hands it three events, one scenario each
# (testbed/demo/*.toml); the tray and the log viewer run beside it as processes of their own.
# For each event it prints who tried to change what to what, the tray's question, the answer
# the plug-in received, the verdict the engine got and the plug-in's log lines as the viewer
# received them; it ends with one summary line.
#
# On a terminal the tray asks the person there; otherwise it answers from a script
# (DEMO_ANSWERS, default "a-": allow the first question, leave the second unanswered).
set -euo pipefail
build=$(cd "${1:?build tree}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
run="$build/wine-run.sh"
bin="$build/bin"
work="$build/demo"
pipe='\\.\pipe\vexamgr-demo'
key='HKCU\Software\Microsoft\Internet Explorer\Main'
answers=${DEMO_ANSWERS:-a-}

# A Windows path for a file of the build tree (Wine maps / to drive Z:).
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# One field of a "key=value ..." record line.
field() { sed -nE "s/.* $1=(\"[^\"]*\"|[^ ]*).*/\\1/p" <<<"$2" | tr -d '"'; }
# A value of a scenario, quoted or not, the last one of that key.
fact() { sed -nE "s/^$1 = ('([^']*)'|\"([^\"]*)\"|([^ #]+)).*/\\2\\3\\4/p" "$2" | tail -n1; }
start_page() {
  "$run" reg query "$key" /v 'Start Page' </dev/null 2>/dev/null |
    sed -nE 's/^ *Start Page +REG_[A-Z_]+ +(.*)\r?$/\1/p' | tr -d '\r'
}

rm -rf "$work"
# hipshost keeps requests/ beside the scenario for its own tray; the demo's tray records apart.
mkdir -p "$work/tray-requests"
cp "$here"/demo/*.toml "$work/"
stop="$work/stop"
pids=()
finish() {
  touch "$stop"
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap finish EXIT

if [[ -t 0 && -t 1 ]]; then interactive=1; else interactive=; fi
# The first Wine start of a tree makes its prefix (wine-run.sh says so); do it before the rest.
"$run" cmd /c exit </dev/null >/dev/null
echo "== Start-page guard demo =="
echo "The test engine hipshost loads $bin/ROREVerIzaVavuro.dll and hands it three"
echo "start-page events. The tray answers the plug-in's questions on $pipe;"
echo "the log viewer shows the plug-in's log lines."

# The log viewer: ours, or the one that runs already (its control block is there).
viewer_out="$work/viewer.out"
if "$run" "$bin/logview.exe" --dump </dev/null >/dev/null 2>&1; then
  own_viewer=
  echo "A log viewer is running already: its window shows these lines too; the demo reads them"
  echo "with 'logview.exe --dump'. (To have the demo's own, end that viewer first: Ctrl-C where"
  echo "it runs.)"
else
  own_viewer=1
  "$run" "$bin/logview.exe" --filter 'StartPageGuard_*' --stop-file "$(winpath "$stop")" \
    </dev/null >"$viewer_out" 2>"$work/viewer.err" &
  pids+=($!)
  for _ in $(seq 1 300); do
    grep -q '^logview: ring' "$work/viewer.err" 2>/dev/null && break
    sleep 0.1
  done
  if ! grep -q '^logview: ring' "$work/viewer.err"; then
    cat "$work/viewer.err" >&2
    echo "demo: the log viewer did not start" >&2
    exit 1
  fi
  echo "Log viewer: $(tr -d '\r' <"$work/viewer.err" | sed -n 's/^logview: //p' | head -n1)."
fi
# Windows programs end their lines with CR LF: the demo prints them with LF alone.
viewer_lines() {
  if [[ -n "$own_viewer" ]]; then
    tr -d '\r' <"$viewer_out"
  else
    "$run" "$bin/logview.exe" --dump </dev/null | tr -d '\r'
  fi
}

# The tray: asking the person on this terminal, or answering from the script.
tray_out="$work/tray.out"
tray=("$bin/tray.exe" --ask --pipe "$pipe" --record-dir "$(winpath "$work/tray-requests")"
      --ready-file "$(winpath "$work/tray.ready")" --stop-file "$(winpath "$stop")" --quiet)
if [[ -n "$interactive" ]]; then
  echo "Tray: asks you on this terminal; answer with a, b or l before the time runs out."
  "$run" "${tray[@]}" </dev/tty &
else
  echo "Tray: no terminal, so it answers from a script: \"$answers\" (a allow, b block,"
  echo "l leave it to the lock setting, - no answer in time)."
  "$run" "${tray[@]}" --answers "$answers" </dev/null >"$tray_out" 2>&1 &
fi
pids+=($!)
for _ in $(seq 1 300); do
  [[ -f "$work/tray.ready" ]] && break
  sleep 0.1
done
if [[ ! -f "$work/tray.ready" ]]; then
  [[ -f "$tray_out" ]] && cat "$tray_out" >&2
  echo "demo: the tray did not start (is another demo running?)" >&2
  exit 1
fi

before=$(start_page)
echo "Start Page of $key now: ${before:-(no such value)}"

asked=0 verdicts=() failed=0
for scenario in "$work"/[0-9]-*.toml; do
  n=${scenario##*/}
  n=${n%%-*}
  name=$(fact name "$scenario")
  echo
  echo "== Event $n of 3: $name =="
  printf '   who:   %s (pid %s, rating %s)\n' "$(fact process_path "$scenario")" \
    "$(fact pid "$scenario")" "$(fact safe_property "$scenario")"
  printf '   what:  operation %s on %s, value "%s"\n' "$(fact opt_type "$scenario")" \
    "$(fact reg_path "$scenario")" "$(fact value_name "$scenario")"
  # The first value is the world's (the page the registry holds for the event), the last the
  # event's (the new page).
  printf '   from:  %s%s\n' "$(sed -nE 's/^value = "(.*)"$/\1/p' "$scenario" | head -n1)" \
    "$([[ "$(fact lock "$scenario")" == 1 ]] && echo " (locked: the question shows the locked page)")"
  printf '   to:    %s\n' "$(fact value "$scenario")"
  lock=$(fact lock "$scenario")
  if [[ "$lock" == 1 ]]; then
    echo "   lock:  the start page is locked (IELockHomepage=1, IEHomepage=$(fact homepage "$scenario"))"
  else
    echo "   lock:  the start page is not locked (IELockHomepage=0)"
  fi
  requests_before=$(ls "$work/tray-requests" | wc -l)
  tray_seen=$( [[ -f "$tray_out" ]] && wc -c <"$tray_out" || echo 0)
  viewer_seen=$(viewer_lines | wc -l)
  [[ -n "$interactive" ]] && echo "-- the tray, on this terminal:"
  status=0
  "$run" "$bin/hipshost.exe" "$bin/ROREVerIzaVavuro.dll" "$(winpath "$scenario")" </dev/null \
    >"$work/engine-$n.out" 2>&1 || status=$?
  # The viewer and the tray's output file lag the engine a little: let them catch up.
  settled() {
    viewer_lines | wc -l
    if [[ -f "$tray_out" ]]; then wc -c <"$tray_out"; fi
  }
  for _ in $(seq 1 30); do
    count=$(settled)
    sleep 0.2
    [[ "$(settled)" == "$count" ]] && break
  done
  if (($(ls "$work/tray-requests" | wc -l) > requests_before)); then
    asked=$((asked + 1))
    if [[ -z "$interactive" ]]; then
      echo "-- the tray's question and answer:"
      tail -c +$((tray_seen + 1)) "$tray_out" | tr -d '\r' | grep -v '^$' | sed 's/^/   tray| /'
    fi
  else
    echo "-- no question: the tray was not asked"
  fi
  log=$(viewer_lines | tail -n +$((viewer_seen + 1)))
  reply=$(sed -nE 's/.*\[HipsUserQuery\] return success (.*)$/\1/p' <<<"$log" | tail -n1)
  echo "-- the answer the plug-in received: ${reply:-none}"
  verdict=$(grep '^verdict ' "$work/engine-$n.out" || true)
  if [[ -z "$verdict" || "$status" != 0 ]]; then
    echo "-- the engine got no verdict (hipshost status $status):"
    sed 's/^/   engine| /' "$work/engine-$n.out"
    failed=1
    verdicts+=("no verdict")
    continue
  fi
  action=$(field dwAction "$verdict")
  replied=$(field bUserReplied "$verdict")
  what=$([[ $((action)) == 1 ]] && echo block || echo allow)
  done_what=$([[ $((action)) == 1 ]] && echo blocked || echo allowed)
  by=$([[ $((replied)) == 1 ]] && echo "the person's answer" || echo "the lock setting")
  echo "-- the verdict the engine got: $what, by $by"
  echo "   engine| returned=$(field returned "$verdict") bUserReplied=$replied dwAction=$action" \
       "bLogEvent=$(field bLogEvent "$verdict")"
  if [[ $((replied)) == 1 ]]; then
    verdicts+=("$done_what by the person")
  elif [[ -n "$reply" ]]; then
    verdicts+=("$done_what by the lock setting (no answer)")
  else
    verdicts+=("$done_what by the lock setting (not asked)")
  fi
  echo "-- the plug-in's log, as the viewer received it:"
  sed 's/^/   viewer| /' <<<"$log"
  grep '^world op=restore kind=registry' "$work/engine-$n.out" |
    sed -E 's/.* value=([a-z]+) .*/-- the engine put the value back (\1)/'
done

after=$(start_page)
echo
echo "Start Page of $key after the demo: ${after:-(no such value)}"
if [[ "$after" == "$before" ]]; then back="put back"; else back="NOT put back"; failed=1; fi
summary=$(IFS=';'; echo "${verdicts[*]}" | sed 's/;/, /g')
echo "demo: 3 events, $asked asked: $summary; Start Page $back (${after:-no such value})"
exit $failed
