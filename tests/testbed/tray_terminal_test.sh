#!/bin/bash
# The tray asking a person on a terminal: tray.exe --ask under a pseudo-terminal (script from
# util-linux), reached through the real plug-in by hipshost with one start-page change. In one
# case a key is typed while the time runs down, in the other nobody types. Checks the prompt
# and answer lines as a person reads them (cursor controls left out, each line as the last
# rewrite after its carriage returns leaves it), and the verdict the engine got.
#   tray_terminal_test.sh <source tree> <win32 build tree> <case: typed|nobody>
set -uo pipefail
src=$(cd "${1:?source tree}" && pwd)
build=$(cd "${2:?win32 build tree}" && pwd)
case=${3:?typed or nobody}
run="$build/wine-run.sh"
bin="$build/bin"
work=$(mktemp -d)
tray_pid=
cleanup() {
  touch "$work/stop"
  [[ -n "$tray_pid" ]] && { sleep 1.5; kill "$tray_pid" 2>/dev/null; wait "$tray_pid" 2>/dev/null; }
  exec 3>&- 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

pipe="\\\\.\\pipe\\vexamgr-tty-$$"
key='HKEY_CURRENT_USER\Software\TrayTerminalTest\Main'
# One change of an unlocked start page: the plug-in asks the tray, and its answer is the verdict.
cat >"$work/scenario.toml" <<TOML
[world.common]
lock = 0
homepage = "http://locked.example/"

[world.registry]
path = '$key'
value_name = "Start Page"
value = "http://home.example/"
type = "REG_SZ"

[world.tray]
mode = "absent"
pipe = '$pipe'

[[event]]
name = "a program sets its own start page"
process_path = 'C:\\setter.exe'
process_md5 = "5d41402abc4b2a76b9719d911017c592"
safe_property = 3
pid = 4242
cloud_status = 1
data_type = 2
opt_type = 52
reg_path = '$key'
value_name = "Start Page"
value = "http://changed.example/"
result = { bUserReplied = 0, dwAction = 0, bLogEvent = 0 }
TOML

# The tray under a pseudo-terminal, its keyboard a FIFO held open here.
mkfifo "$work/keys"
exec 3<>"$work/keys"
# Nobody typing gets the fallback: block, so that the verdict tells it from an unanswered call.
command="'$run' '$bin/tray.exe' --ask --pipe '$pipe' --ask-timeout-ms 3000 --fallback block"
command+=" --ready-file '$(winpath "$work/ready")' --stop-file '$(winpath "$work/stop")'"
script -qfec "$command" /dev/null <"$work/keys" >"$work/terminal" 2>&1 &
tray_pid=$!
for _ in $(seq 1 300); do
  [[ -f "$work/ready" ]] && break
  sleep 0.1
done
[[ -f "$work/ready" ]] || { cat "$work/terminal"; fail "the tray did not start"; exit 1; }

"$run" "$bin/hipshost.exe" "$bin/ROREVerIzaVavuro.dll" "$(winpath "$work/scenario.toml")" \
  </dev/null >"$work/host" 2>&1 &
host_pid=$!
if [[ "$case" == typed ]]; then
  # Typed once the question is up and the count has begun.
  for _ in $(seq 1 100); do
    grep -q 's left, a/b/l' "$work/terminal" && break
    sleep 0.1
  done
  sleep 1.2
  printf 'a' >&3  # allow: unlike the fallback, block
fi
wait "$host_pid"
host_status=$?

# The terminal as read: no cursor controls, each line what its last carriage return left; and
# the count-down line as written, each rewrite on a line of its own.
plain=$(sed -E 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1b\][^\x07]*\x07//g' "$work/terminal")
screen=$(awk '{ sub(/\r+$/, ""); n = split($0, parts, "\r"); print parts[n] }' <<<"$plain")
countdown=$(grep 's left, a/b/l:' <<<"$plain" | tr '\r' '\n' | grep -v '^$')
echo "---- the terminal:"
echo "$screen"
echo "---- hipshost:"
tr -d '\r' <"$work/host" | grep -v '^call '

expected_prompt=" Allow the change?  [a]llow  [b]lock  [l]eave it to the lock setting
 (3 s to answer; then blocked)"
grep -qxF "   Key          $key" <<<"$screen" || fail "the question does not show the key"
grep -qxF "   New          http://changed.example/" <<<"$screen" ||
  fail "the question does not show the new value"
grep -qxF "   Current      http://home.example/" <<<"$screen" ||
  fail "the question does not show the current value"
[[ "$screen" == *"$expected_prompt"* ]] || fail "the prompt is not the two lines expected"
answer_line=$(grep -E '^ > ' <<<"$screen")
verdict=$(tr -d '\r' <"$work/host" | grep -E '^verdict ')
case "$case" in
  typed)
    [[ "$answer_line" == " > a: allowed (bBlock 0, bNeedLog 1, eUserReply 0)" ]] ||
      fail "answer line: \"$answer_line\""
    # Typed after the count passed from 3 s to 2.
    [[ "$countdown" == " >  3 s left, a/b/l:"$'\n'" >  2 s left, a/b/l:"$'\n'" > a: allowed"* ]] ||
      fail "count-down: \"$countdown\""
    [[ "$verdict" == *"returned=1 bUserReplied=0x00000001 dwAction=0x00000000 bLogEvent=0x00000001 "* ]] ||
      fail "verdict: \"$verdict\""
    ;;
  nobody)
    [[ "$answer_line" == " > time is up: blocked (bBlock 1, bNeedLog 0, eUserReply 1)" ]] ||
      fail "answer line: \"$answer_line\""
    [[ "$countdown" == " >  3 s left, a/b/l:"$'\n'" >  2 s left, a/b/l:"$'\n'" >  1 s left, a/b/l:"$'\n'" > time is up: blocked"* ]] ||
      fail "count-down: \"$countdown\""
    [[ "$verdict" == *"returned=1 bUserReplied=0x00000001 dwAction=0x00000001 bLogEvent=0x00000000 "* ]] ||
      fail "verdict: \"$verdict\""
    ;;
esac
((host_status == 0)) || fail "hipshost ended with status $host_status"
((failures == 0)) && echo "tray terminal ($case): passed"
((failures == 0))
