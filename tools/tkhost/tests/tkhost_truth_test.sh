#!/usr/bin/env bash
# The usual mistakes of an operator commissioning a line, run as a script
# against the station simulator: each is refused with a message that names
# the script's line, nothing reaches the station, a write that is right is
# confirmed in the driver and at the station, and the run ends with a summary
# of what failed and exit status 1. Then: a failed check typed on standard
# input, a port that cannot be opened, --version.
#
# usage: tkhost_truth_test.sh TKHOST SOURCE_DIR
set -uo pipefail
tkhost=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
has() { grep -qF -- "$2" "$1" || { echo "FAIL: no \"$2\" in $1"; fail=1; }; }
hasnt() { ! grep -qF -- "$2" "$1" || { echo "FAIL: \"$2\" in $1"; fail=1; }; }

cat >"$work/mistakes.tk" <<'SCRIPT'
# commissioning, the usual mistakes
write 1:BO1 float 1.5
write 1:AI1 double 5
history-read 9
wait sim:9:BO1 == 1 500
write 7000 bool 1
export
expect sim:1:bo-writes == 0
write 1:BO2 bool 1
expect 1:BO1 == 1
SCRIPT
"$tkhost" --simulate --sim-baud 0 --host-dir "$work" --no-stdin --refresh 0 \
  --script "$work/mistakes.tk" -c quit "$src/examples/stations.par" >"$work/run.out" 2>&1
rc=$?
out=$work/run.out
[[ $rc -eq 1 ]] || { echo "FAIL: the run exited $rc, not 1"; fail=1; }
s="$work/mistakes.tk line"
# A value type the channel does not take, a write to an input, a channel
# nobody answers: refused, nothing sent.
has "$out" "$s 2: error: 1:BO1 (channel 97: BO1 of station 1 ČS Horní) takes bool, not float"
has "$out" "$s 3: error: 1:AI1 (channel 193: AI1 of station 1 ČS Horní) is an input: it cannot be written; nothing sent"
has "$out" "$s 6: error: 7000: no station and no driver-wide channel answers it; nothing sent"
hasnt "$out" "wrote"
# A station that does not exist, in the driver and in the simulator.
has "$out" "$s 4: error: no station 9: the parameter file has 3 (1..3); nothing sent"
hasnt "$out" "history read of station 9 started"
has "$out" "$s 5: error: sim:9:BO1: the simulator has no station with address 9 (it plays 1, 2, 3)"
# Nothing of the refused writes reached the station ...
has "$out" "expect ok: sim:1:bo-writes == 0"
# ... and the right one is queued, seen in the driver's image and at the station.
has "$out" "write 1:BO2 (channel 98: BO2 of station 1 ČS Horní) = 1 (bool) queued"
has "$out" "  confirmed: 98 reads 1 in the driver's image"
has "$out" "  confirmed at the station: sim:1:BO2 = 1"
# A failed check names its line; the summary lists every failure.
has "$out" "$s 10: expect FAILED: 1:BO1 == 1 (value 0)"
has "$out" "summary: FAILED"
for f in "line 2: write 1:BO1 float 1.5" "line 3: write 1:AI1 double 5" "line 4: history-read 9" \
  "line 5: wait sim:9:BO1 == 1 500" "line 6: write 7000 bool 1" "line 10: expect 1:BO1 == 1"; do
  has "$out" "  failed: $work/mistakes.tk $f"
done
hasnt "$out" "failed: $work/mistakes.tk line 7"
hasnt "$out" "failed: $work/mistakes.tk line 9"
# An export before any history read names its file and says its rows are empty.
grep -qE "^history export file written: $work/[0-9A-Z]+\.CUC \(16368 bytes\); no history table was read in this run: its rows are empty$" "$out" ||
  { echo "FAIL: the export without a history read is not named as such"; fail=1; }

# A failed check typed in, then quit: exit 1 with the summary.
printf 'expect 1:BO1 == 1\nquit\n' |
  "$tkhost" --simulate --sim-baud 0 --host-dir "$work" --refresh 0 "$src/examples/stations.par" \
    >"$work/stdin.out" 2>&1
rc=$?
[[ $rc -eq 1 ]] || { echo "FAIL: the typed run exited $rc, not 1"; fail=1; }
has "$work/stdin.out" "stdin line 1: expect FAILED: 1:BO1 == 1"
has "$work/stdin.out" "  failed: stdin line 1: expect 1:BO1 == 1"

# A port that cannot be opened: the driver's text and the system's reason.
"$tkhost" --no-stdin --host-dir "$work" --com-device "$work/nonexistent" \
  "$src/examples/stations.par" >"$work/port.out" 2>&1
rc=$?
[[ $rc -eq 4 ]] || { echo "FAIL: the missing port exited $rc, not 4"; fail=1; }
has "$work/port.out" "tkhost: Init failed: Chyba instalace COM-portu !"
has "$work/port.out" "tkhost: COM1 is $work/nonexistent, which cannot be opened: No such file or directory"

# A misspelt END in [COM]: besides Init's text, where the driver's reader
# stopped and the word that was meant to be END, with its line.
LC_ALL=C sed '0,/^END/s/^END/ENDX/' "$src/examples/stations.par" >"$work/endx.par"
n=$(LC_ALL=C grep -anm1 '^ENDX' "$work/endx.par" | cut -d: -f1)
"$tkhost" --no-stdin --host-dir "$work" "$work/endx.par" >"$work/endx.out" 2>&1
rc=$?
[[ $rc -eq 4 ]] || { echo "FAIL: the ENDX file exited $rc, not 4"; fail=1; }
has "$work/endx.out" "tkhost: Init failed: Chybí definice skupiny [GLOBAL]"
grep -qE "^tkhost: $work/endx.par:[0-9]+:[0-9]+: the reader stopped here" "$work/endx.out" ||
  { echo "FAIL: no reader position for the ENDX file"; fail=1; }
has "$work/endx.out" "tkhost: $work/endx.par:$n:1: note: \"ENDX\" is no keyword; END was meant?"
hasnt "$work/endx.out" "cannot be opened"

# A file saved as UTF-8 runs, with a warning first.
iconv -f CP1250 -t UTF-8 "$src/examples/stations.par" >"$work/utf8.par"
"$tkhost" --simulate --sim-baud 0 --no-stdin --host-dir "$work" --refresh 0 -c quit \
  "$work/utf8.par" >"$work/utf8.out" 2>&1
has "$work/utf8.out" "warning: the file is UTF-8, not Windows-1250"

"$tkhost" --version >"$work/version.out" 2>&1 || { echo "FAIL: --version failed"; fail=1; }
grep -qE "^tkhost [0-9]+\.[0-9]+" "$work/version.out" || { echo "FAIL: no tkhost version"; fail=1; }
has "$work/version.out" "ZELMOR/ZAR485, v.5.016"

if [[ $fail -ne 0 ]]; then
  echo "---- output"
  cat "$out"
  exit 1
fi
echo "tkhost truth test passed"
