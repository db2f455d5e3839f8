#!/bin/bash
# Runs the demo with no terminal and checks what it printed: three events, each with its
# question (or none), the answer the plug-in received, the engine's verdict and the plug-in's
# log lines as the viewer received them; the start page put back; the summary line last.
#   demo_test.sh <source tree> <build tree> own|running
# "running": a log viewer runs before the demo starts; the demo says so and reads its ring.
set -uo pipefail
src=${1:?source tree} build=${2:?build tree} viewer=${3:?own or running}
run="$build/wine-run.sh"
out=$(mktemp)
stop=$(mktemp -u)
viewer_pid=
cleanup() {
  touch "$stop"
  [[ -n "$viewer_pid" ]] && wait "$viewer_pid"
  rm -f "$out" "$stop"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if [[ "$viewer" == running ]]; then
  "$run" "$build/bin/logview.exe" --stop-file "Z:${stop//\//\\}" </dev/null >/dev/null 2>&1 &
  viewer_pid=$!
  for _ in $(seq 1 100); do
    "$run" "$build/bin/logview.exe" --dump </dev/null >/dev/null 2>&1 && break
    sleep 0.2
  done
fi

DEMO_ANSWERS=a- "$src/testbed/demo.sh" "$build" </dev/null >"$out" 2>&1
status=$?
cat "$out"
echo "---- checks"
((status == 0)) || fail "the demo ended with status $status"

# The lines of one event: from its header to the next one's, or to the end of the events.
event() { awk -v n="$1" '/^== Event /{on = ($3 == n)} /^Start Page of .* after the demo/{on = 0} on' "$out"; }
# The plug-in's log lines of an event without their thread ids and times; the address of the
# engine's function printed for an operation that is not a modification is masked.
log_of() {
  event "$1" | sed -nE 's/^   viewer\| \([0-9]+\) [0-9:.]+ (.*)$/\1/p' |
    sed -E 's/Function: [0-9A-F]{8}/Function: ADDRESS/'
}

# Lines each event must hold, exactly.
rows=(
  "1|== Event 1 of 3: a toolbar installer sets its own start page =="
  "1|   who:   C:\\Users\\Public\\Downloads\\toolbar_setup.exe (pid 4242, rating 3)"
  "1|   what:  operation 52 on HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main, value \"Start Page\""
  "1|   from:  http://home.example/"
  "1|   to:    http://search.example.invalid/?src=toolbar"
  "1|   lock:  the start page is not locked (IELockHomepage=0)"
  "1|-- the tray's question and answer:"
  "1|   tray|  A program wants to change the Internet Explorer start page"
  "1|   tray|    Current      http://home.example/"
  "1|   tray|    New          http://search.example.invalid/?src=toolbar"
  "1|   tray|    Start page   not locked"
  "1|   tray|  > a (scripted: no terminal): allowed (bBlock 0, bNeedLog 1, eUserReply 0)"
  "1|-- the answer the plug-in received: bBlock=0, bNeedLog=1, eUserReply=0"
  "1|-- the verdict the engine got: allow, by the person's answer"
  "1|   engine| returned=1 bUserReplied=0x00000001 dwAction=0x00000000 bLogEvent=0x00000001"
  "1|-- the engine put the value back (restored)"
  "2|== Event 2 of 3: the same change while the start page is locked; nobody answers =="
  "2|   from:  http://home.example/ (locked: the question shows the locked page)"
  "2|   lock:  the start page is locked (IELockHomepage=1, IEHomepage=http://locked.example/)"
  "2|-- the tray's question and answer:"
  "2|   tray|    Current      http://locked.example/"
  "2|   tray|    Start page   locked (current shows the locked page)"
  "2|   tray|  > no answer in time (scripted: nobody answers): left to the lock setting (bBlock 0, bNeedLog 0, eUserReply 6)"
  "2|-- the answer the plug-in received: bBlock=0, bNeedLog=0, eUserReply=6"
  "2|-- the verdict the engine got: block, by the lock setting"
  "2|   engine| returned=1 bUserReplied=0x00000000 dwAction=0x00000001 bLogEvent=0x00000000"
  "2|-- the engine put the value back (restored)"
  "3|== Event 3 of 3: an operation that is not a value modification =="
  "3|   what:  operation 53 on HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main, value \"Start Page\""
  "3|-- no question: the tray was not asked"
  "3|-- the answer the plug-in received: none"
  "3|-- the verdict the engine got: allow, by the lock setting"
  "3|   engine| returned=1 bUserReplied=0x00000000 dwAction=0x00000000 bLogEvent=0x00000000"
  "3|-- the engine put the value back (restored)"
)
for row in "${rows[@]}"; do
  n=${row%%|*} line=${row#*|}
  event "$n" | grep -qxF -- "$line" || fail "event $n lacks: $line"
done
(($(grep -c '^== Event ' "$out") == 3)) || fail "not three events"
event 3 | grep -q '^   tray|' && fail "event 3 shows a question"

# The plug-in's log of each event, in order.
G=StartPageGuard_ROREVerIzaVavuro
W=StartPageGuard_SysOpFuncWrapper
Q1="$G: 1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=2, eNotifyTipsType=1077249, tszCompanyInfo=, tszProcPath=C:\\Users\\Public\\Downloads\\toolbar_setup.exe, tszProcSign=, dwProcSecLevel=3"
Q2="$G: 2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=52, dwPid=4242, wszRegPath=HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main, wszValueName=Start Page, wszValue=http://search.example.invalid/?src=toolbar"
expected_log=(
  "$G: UserPluginLoad is call!
$G: IEStartPageDefAction call in
$W: SysOpFuncWrapper KSCreateSysOperationFunc2 success!
$W: hRet = m_pIKSysFuncImpl2->Init(NULL) success
$W: hRet = m_pIKSysFuncImpl2->LoadDriver(&dwErrorCode) success
$Q1, dwBusinessInfo=0
$Q2, wszCurValue=http://home.example/
$G: [IPCSend] is call in
$G: [IPCSend] return successfully
$G: [IPCSend] is call out
$G: [HipsUserQuery] return success bBlock=0, bNeedLog=1, eUserReply=0
$G: IEStartPageDefAction call out"
  "$G: UserPluginLoad is call!
$G: IEStartPageDefAction call in
$Q1, dwBusinessInfo=1
$Q2, wszCurValue=http://locked.example/
$G: [IPCSend] is call in
$G: [IPCSend] return successfully
$G: [IPCSend] is call out
$G: [HipsUserQuery] return success bBlock=0, bNeedLog=0, eUserReply=6
$G: bError = 1, bRet = 1, bLocked= 1
$G: IEStartPageDefAction call out"
  "$G: UserPluginLoad is call!
$G: IEStartPageDefAction call in
$G: Function: ADDRESS, dwRegOptType: 53 != enumNotify_Opt_ModifyValue
$G: bError = 1, bRet = 1, bLocked= 0
$G: IEStartPageDefAction call out"
)
for n in 1 2 3; do
  got=$(log_of "$n")
  [[ "$got" == "${expected_log[n - 1]}" ]] ||
    fail "event $n's log lines differ:"$'\n'"$(diff <(echo "${expected_log[n - 1]}") <(echo "$got"))"
done

# The start page as it was, and the summary line last.
now=$(sed -nE 's/^Start Page of .* now: (.*)$/\1/p' "$out")
after=$(sed -nE 's/^Start Page of .* after the demo: (.*)$/\1/p' "$out")
[[ -n "$now" && "$after" == "$now" ]] || fail "the start page was \"$now\" and is \"$after\""
summary="demo: 3 events, 2 asked: allowed by the person, blocked by the lock setting (no answer), allowed by the lock setting (not asked); Start Page put back ($now)"
[[ "$(tail -n1 "$out")" == "$summary" ]] || fail "the last line is not: $summary"

if [[ "$viewer" == running ]]; then
  grep -qxF "A log viewer is running already: its window shows these lines too; the demo reads them" \
    "$out" || fail "the demo does not say that a viewer runs already"
else
  grep -q '^Log viewer: ring of 65536 bytes, filter "StartPageGuard_\*"\.$' "$out" ||
    fail "the demo does not show its own viewer"
fi

((failures == 0)) && echo "all checks passed" || echo "$failures checks failed"
((failures == 0))
