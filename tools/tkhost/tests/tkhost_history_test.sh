#!/usr/bin/env bash
# Runs the host tool's history and station-variable commands against the
# station simulator with the example parameter file: the history table of a
# station arrives and is exported to a .CUC file, a station's history
# database is read and saved to its history file, a station variable is read
# (a number and a text) and a written one reaches the simulator.
#
# usage: tkhost_history_test.sh TKHOST SOURCE_DIR
set -uo pipefail
tkhost=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# Commands run one after the other; a command that fails makes the exit status
# non-zero. The history table is read with the ring off and no polling, so the
# 88 block requests are the only traffic.
"$tkhost" --simulate --sim-baud 0 --host-dir "$work" --no-stdin --refresh 0 --run-for 60 \
  -c "history-read 1 30 --csv $work/rows.csv --chart 2" \
  -c "expect 60018 == 0" \
  -c "read 60004-60017" \
  -c "export" \
  -c "expect 60022 == 1" \
  -c "var-read 2:QQ1" \
  -c "var-read 2:QQ3" \
  -c "var-write 2:QQ2 1234" \
  -c "wait sim:2:qq1.0.20 == 1234 3000" \
  -c "hdb-read 2 1 10" \
  -c "save-history" \
  -c "quit" \
  "$src/examples/stations.par" >"$work/run.out" 2>&1
rc=$?
[[ $rc -eq 0 ]] || { echo "FAIL: the run exited $rc"; fail=1; }

expect_line() {
  grep -qF -- "$1" "$work/run.out" || { echo "FAIL: no \"$1\" in the output"; fail=1; }
}
# The history table: all 528 rows reached the host's transfer buffer and the
# busy flag went back to 0.
expect_line "history read of station 1 complete: 528 of 528 rows in the host buffer, transfer state 2"
expect_line "expect ok: 60018 == 0"
# Progress while the rows come, then the rows as CSV and column 2 as a chart.
grep -qE '^history read of station 1: \[[#.]{20}\] [0-9]+/528$' "$work/run.out" ||
  { echo "FAIL: no progress of the history read"; fail=1; }
expect_line "history rows written to $work/rows.csv (528 rows, CSV)"
if [[ $(wc -l <"$work/rows.csv") -ne 529 ]]; then
  echo "FAIL: rows.csv has $(wc -l <"$work/rows.csv") lines, not 529"
  fail=1
fi
grep -qx "row,day,month,year,hour,minute,second,v1,v2,v3,v4,v5,v6,v7,v8" "$work/rows.csv" ||
  { echo "FAIL: no CSV header"; fail=1; }
# The simulator's first row: 1 December 26, 00:00:00, values 1, 11, ..., 71.
grep -qx "1,1,12,26,0,0,0,1,11,21,31,41,51,61,71" "$work/rows.csv" ||
  { echo "FAIL: row 1 of the CSV is $(sed -n 2p "$work/rows.csv")"; fail=1; }
expect_line "history column 2, rows 1..528:"
[[ $(grep -c "│" "$work/run.out") -eq 10 ]] || { echo "FAIL: the chart has not 10 rows"; fail=1; }
# Row 1 carries a date: its day (60006) and month (60005) are not 0.
grep -qE '^6000[56] = [1-9]' "$work/run.out" || { echo "FAIL: history row 1 has no date"; fail=1; }
expect_line "expect ok: 60022 == 1"
# The export file: <address 01><kind 1><row bytes>.CUC, 528 rows of 31 bytes.
cuc=$(find "$work" -maxdepth 1 -name '01*.CUC' | head -n 1)
if [[ -z $cuc ]]; then
  echo "FAIL: no export file 01*.CUC in the host directory"
  fail=1
elif [[ $(stat -c %s "$cuc") -ne 16368 ]]; then
  echo "FAIL: $cuc has $(stat -c %s "$cuc") bytes, not 16368"
  fail=1
else
  # export names the file it wrote.
  expect_line "history export file written: $cuc (16368 bytes)"
  ! grep -qF "rows are empty" "$work/run.out" || { echo "FAIL: the rows read were called empty"; fail=1; }
fi

# Station variables: the simulator's READ REAL at 01 00 10 is 21.5, its text
# at 01 02 00 the station's name; the written WORD reached the simulator.
expect_line "2600 = 21.500"
expect_line '2602 = "STANICE 2"'
expect_line "wait ok: sim:2:qq1.0.20 == 1234"

# The history database of station 2 was read and saved as <name><slot>.hdb.
expect_line "history database read of station 2 complete: state 255 (done)"
expect_line "history files written: $work/TKHOST2.hdb"
if [[ ! -f $work/TKHOST2.hdb ]] || [[ $(stat -c %s "$work/TKHOST2.hdb") -ne 500000 ]]; then
  echo "FAIL: no 500000-byte history file TKHOST2.hdb"
  fail=1
fi
# Nothing was read from station 1's database: it has no history file.
[[ ! -e $work/TKHOST1.hdb ]] || { echo "FAIL: station 1 got a history file"; fail=1; }

if [[ $fail -ne 0 ]]; then
  echo "---- output"
  cat "$work/run.out"
  ls -l "$work"
  exit 1
fi
echo "tkhost history test passed"
