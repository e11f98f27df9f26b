#!/usr/bin/env bash
# `tkhost check`: every example parameter file is accepted without a warning;
# small faulty files made from the example give the driver's text with the
# line, or the warning with its line, and the exit status 2 (refused) or 1
# (warnings).
#
# usage: tkhost_check_test.sh TKHOST SOURCE_DIR
set -uo pipefail
tkhost=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
example=$src/examples/stations.par

# check FILE STATUS TEXT...: the exit status and each text in the output.
check() {
  local file=$1 want=$2 rc
  shift 2
  "$tkhost" check "$file" >"$work/out" 2>&1
  rc=$?
  [[ $rc -eq $want ]] || { echo "FAIL: check $(basename "$file") exited $rc, not $want"; fail=1; }
  for text in "$@"; do
    grep -qF -- "$text" "$work/out" || { echo "FAIL: no \"$text\" for $(basename "$file")"; fail=1; }
  done
  [[ $fail -eq 0 ]] || cat "$work/out"
}
# The line of the first match of a pattern in a file.
line_of() { LC_ALL=C grep -anm1 -- "$2" "$1" | cut -d: -f1; }

for f in "$src"/examples/*.par; do
  check "$f" 0 "$f: ok"
done

# END misspelt in [COM]: refused; the reader's position and the misspelt word.
LC_ALL=C sed '0,/^END/s/^END/ENDX/' "$example" >"$work/endx.par"
n=$(line_of "$work/endx.par" '^ENDX')
check "$work/endx.par" 2 "error: Chybí definice skupiny [GLOBAL]" "a misspelt END" \
  "$work/endx.par:$n:1: note: \"ENDX\" is no keyword; END was meant?" \
  "the driver refuses this file"
grep -qE "^$work/endx.par:[0-9]+:[0-9]+: error: " "$work/out" ||
  { echo "FAIL: the error has no line and column"; fail=1; }

# Saved as UTF-8: accepted with a warning.
iconv -f CP1250 -t UTF-8 "$example" >"$work/utf8.par"
check "$work/utf8.par" 1 "warning: the file is UTF-8, not Windows-1250"

# A count above its maximum: the line of the keyword and the limit.
LC_ALL=C sed '0,/NUM_BINAR_IN   16/s/NUM_BINAR_IN   16/NUM_BINAR_IN   999/' "$example" \
  >"$work/count.par"
n=$(line_of "$work/count.par" 'NUM_BINAR_IN   999')
check "$work/count.par" 1 "$work/count.par:$n:" \
  "NUM_BINAR_IN 999 (station 1) is more than the driver takes: the station gets 96"

# Station 2's binary inputs moved onto station 1's.
LC_ALL=C sed 's/CHANNEL_BI     2001/CHANNEL_BI     10/' "$example" >"$work/overlap.par"
check "$work/overlap.par" 1 "station 2's channel 10" "is also claimed by station 1"

# Station 2's memory output on the driver's reset channel.
LC_ALL=C sed 's/CHANNEL_MO     2451/CHANNEL_MO     65531/' "$example" >"$work/hides.par"
check "$work/hides.par" 1 "station 2's channel 65531" "one of the driver's own channels"

check "$work/missing.par" 2 "error: Nelze otevřít parametrický soubor"

[[ $fail -eq 0 ]] || exit 1
echo "tkhost check test passed"
