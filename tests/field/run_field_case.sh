#!/bin/bash
# Runs one field case: its scenario in the test engine with the real plug-in, in the prefix of
# the runner given. It passes when hipshost ends with status 0, at least one event's expect was
# checked and met, and no expect_lines went unchecked; hipshost's lines are printed, its
# "expect ... status=differs" lines name each field and the first line that is not as the case
# expects (status 10).
#   run_field_case.sh <wine-run.sh|wine32-run.sh> <bin folder> <case.toml> <work folder>
set -uo pipefail
if (($# != 4)); then
  echo "usage: run_field_case.sh <wine-run.sh|wine32-run.sh> <bin folder> <case.toml> <work folder>" >&2
  exit 2
fi
runner=$1 bin=$2 case=$3 work=$4
# The work folder is made anew: never let a shifted argument make it the case or another file.
if [[ ! -f $case || ! -d $bin || -e $work && ! -d $work ]]; then
  echo "field case: no case file \"$case\", bin folder \"$bin\" or work folder \"$work\"" >&2
  exit 2
fi

# A 32-bit system has one registry view: a case that names one is the 64-bit prefix's alone.
if [[ $runner == *wine32-run.sh ]] && grep -qE '^[[:space:]]*view[[:space:]]*=' "$case"; then
  echo "field case: $case names a registry view; it runs in the 64-bit prefix only (skipped)"
  exit 77
fi
# hipshost writes its records beside the scenario: a folder of the test's own, in the build tree.
rm -rf "$work"
mkdir -p "$work"
cp "$case" "$work/scenario.toml"
winpath() { printf 'Z:%s' "${1//\//\\}"; }
"$runner" "$bin/hipshost.exe" "$bin/ROREVerIzaVavuro.dll" "$(winpath "$work/scenario.toml")" \
  </dev/null >"$work/hipshost.out" 2>&1
status=$?
tr -d '\r' <"$work/hipshost.out" >"$work/hipshost.txt"
grep -E '^(event|verdict|expect|scenario|error|timeout|log) ' "$work/hipshost.txt"
echo "field case: $case: hipshost status $status"
if ((status != 0)); then
  echo "---- hipshost's whole output ($work/hipshost.txt):"
  cat "$work/hipshost.txt"
  exit 1
fi
if grep -qE '^expect .* status=unchecked' "$work/hipshost.txt"; then
  echo "field case: the plug-in's lines of $case went unchecked (a log viewer runs in this prefix)"
  exit 1
fi
if ! grep -qE '^expect .* status=met$' "$work/hipshost.txt"; then
  echo "field case: no event of $case expects a verdict: it can fail on nothing"
  exit 1
fi
