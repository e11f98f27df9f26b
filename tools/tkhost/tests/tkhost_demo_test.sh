#!/usr/bin/env bash
# Runs the host tool against the station simulator with the example parameter
# file and checks, from the tool's own checks and output, that binary and
# analog values of the simulated stations arrived, that a written binary
# output reached the simulator and that the run exits 0; then that a faulty
# parameter file makes the tool exit non-zero with the driver's Czech text.
#
# usage: tkhost_demo_test.sh TKHOST SOURCE_DIR
set -uo pipefail
tkhost=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# The example switches the polling ring off (QQ and PHONE), so the tool asks
# the stations for their inputs itself (--poll) through their out_read_*
# channels: binary and analog values of every station must arrive, and the
# memory inputs that station 2 reads as one block.
"$tkhost" --simulate --sim-baud 0 --host-dir "$work" --no-stdin --refresh 1 --run-for 8 \
  --poll 1 --watch-all \
  -c "write 1:BO1 bool 1" -c "wait sim:1:BO1 == 1 4000" \
  --expect "1:BI changed" --expect "2:BI changed" --expect "3:BI changed" \
  --expect "1:AI changed" --expect "2:AI changed" --expect "3:AI changed" --expect "2:MI changed" \
  --expect "sim:1:BO1 == 1" --expect "1:BO1 == 1" --expect "sim:1:bo-writes >= 1" \
  --expect "1:in_last_com_err == 0" \
  "$src/examples/stations.par" >"$work/run.out" 2>&1
rc=$?
if [[ $rc -ne 0 ]]; then
  echo "FAIL: the demo run exited $rc"
  fail=1
fi
for check in "1:BI changed" "2:BI changed" "3:BI changed" \
  "1:AI changed" "2:AI changed" "3:AI changed" "2:MI changed" \
  "sim:1:BO1 == 1" "1:BO1 == 1" "sim:1:bo-writes >= 1"; do
  if ! grep -qF "expect ok: $check" "$work/run.out"; then
    echo "FAIL: no \"expect ok: $check\""
    fail=1
  fi
done
grep -qF "wait ok: sim:1:BO1 == 1" "$work/run.out" || { echo "FAIL: the BO write did not reach the simulator"; fail=1; }
# The status window's texts arrive converted to UTF-8.
grep -qF "Zelmor, stará kom. RS232/485, max. 100 stanic" "$work/run.out" ||
  { echo "FAIL: no status window name line in UTF-8"; fail=1; }
grep -qF "==== final status" "$work/run.out" || { echo "FAIL: no final status block"; fail=1; }
# The table shows the stations by their names from the file.
grep -qF "1 ČS Horní AI 1-8 [193]:" "$work/run.out" || { echo "FAIL: no AI row of station 1"; fail=1; }
grep -qF "2 VDJ Kopec AI 1-4 [2201]:" "$work/run.out" || { echo "FAIL: no AI row of station 2"; fail=1; }

# A parameter file without IRQ in [COM]: Init fails with the driver's text.
LC_ALL=C grep -av "^ *IRQ" "$src/examples/stations.par" >"$work/bad.par"
"$tkhost" --no-stdin --host-dir "$work" "$work/bad.par" >"$work/bad.out" 2>&1
rc=$?
if [[ $rc -ne 4 ]]; then
  echo "FAIL: a faulty parameter file exited $rc, not 4"
  fail=1
fi
grep -qF "Init failed: Chybná definice proměnné IRQ / [COM]" "$work/bad.out" ||
  { echo "FAIL: the driver's text is missing:"; cat "$work/bad.out"; fail=1; }

# A file that does not exist reaches Init too, and the driver says why (exit 4).
"$tkhost" --no-stdin --host-dir "$work" "$work/missing.par" >"$work/missing.out" 2>&1
rc=$?
[[ $rc -eq 4 ]] || { echo "FAIL: a missing parameter file exited $rc, not 4"; fail=1; }
grep -qE "Init failed: .+" "$work/missing.out" || { echo "FAIL: no driver text for a missing file"; fail=1; }

# A check that does not hold makes the exit status 1.
"$tkhost" --simulate --sim-baud 0 --host-dir "$work" --no-stdin --refresh 0 --run-for 1 \
  --expect "sim:1:bo-writes >= 1" "$src/examples/stations.par" >"$work/neg.out" 2>&1
rc=$?
[[ $rc -eq 1 ]] || { echo "FAIL: a failed check exited $rc, not 1"; fail=1; }

if [[ $fail -ne 0 ]]; then
  echo "---- demo output"
  cat "$work/run.out"
  exit 1
fi
echo "tkhost demo test passed"
