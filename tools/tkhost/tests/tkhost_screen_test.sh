#!/usr/bin/env bash
# Runs tkhost's full-screen view on a pseudo-terminal of tmux against the
# station simulator and reads the screen: at 80x24, after resizing to 200x60
# and back, the status window's texts, the channel table and the prompt are
# visible; a command typed in pieces while the screen refreshes arrives whole;
# `help` is shown from its first line; `quit` ends the run with status 0.
#
# usage: tkhost_screen_test.sh TKHOST SOURCE_DIR
set -uo pipefail
tkhost=$1
src=$2
work=$(mktemp -d)
# A server of its own, without the user's configuration.
sock="tkhost-test-$$-$RANDOM"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tm kill-server >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail=0

# The pane shows tkhost; when it ends, its exit status lands in a file.
tm new-session -d -x 80 -y 24 -s t \
  "env LANG=C.UTF-8 TERM=screen '$tkhost' --simulate --sim-baud 0 --host-dir '$work' \
   --poll 1 --watch-all '$src/examples/stations.par'; echo \$? >'$work/rc'; sleep 600"

capture() { tm capture-pane -p -t t >"$work/screen.txt"; }
# Waits (at most 30 s) until the screen holds every fixed string given.
wait_screen() {
  local deadline=$((SECONDS + 30)) s missing
  while ((SECONDS < deadline)); do
    capture
    missing=""
    for s in "$@"; do grep -qF -- "$s" "$work/screen.txt" || missing=$s; done
    [[ -z $missing ]] && return 0
    sleep 0.2
  done
  echo "FAIL: \"$missing\" not on the screen:"
  cat "$work/screen.txt"
  fail=1
  return 1
}
# The screen's last row is the prompt; its text is "tkhost> " and the line.
prompt_is() {
  local want="tkhost> $1" deadline=$((SECONDS + 10)) last
  while ((SECONDS < deadline)); do
    capture
    last=$(sed -n '$p' "$work/screen.txt")
    [[ ${last%"${last##*[! ]}"} == "${want% }" ]] && return 0
    sleep 0.2
  done
  echo "FAIL: the prompt reads \"$last\", not \"$want\""
  fail=1
}
# Every row fits the width: nothing wrapped, and the screen has all its rows.
fits() {
  local rows=$1 cols=$2
  capture
  local n widest
  n=$(wc -l <"$work/screen.txt")
  widest=$(LC_ALL=C.UTF-8 wc -L <"$work/screen.txt")
  [[ $n -eq $rows ]] || { echo "FAIL: $n rows on a ${cols}x$rows screen"; fail=1; }
  [[ $widest -le $cols ]] || { echo "FAIL: a row $widest wide on a ${cols}x$rows screen"; fail=1; }
}
# What every size must show: the status window, the table, the prompt.
layout() {
  wait_screen "TKHOST: ZELMOR/ZAR485, v.5.016" "Připojení: COM1, 9600Bd, 8N1" "── events" \
    "── channels" "1 ČS Horní BI 1-16 [1]:" "── output" && prompt_is ""
}

layout
fits 24 80

# A command typed in pieces, with screen refreshes in between, arrives whole.
seconds() { capture; sed -n '1s/.* \([0-9][0-9]*\) s *$/\1/p' "$work/screen.txt"; }
tm send-keys -t t -l "rea"
t0=$(seconds)
deadline=$((SECONDS + 10))
while [[ $(seconds) == "$t0" ]] && ((SECONDS < deadline)); do sleep 0.2; done
tm send-keys -t t -l "d 97"
prompt_is "read 97"
tm send-keys -t t Enter
wait_screen "tkhost> read 97" "97 = 0 (bool)"
prompt_is ""

# help: its first line is on the screen, right below the command.
tm send-keys -t t -l "help"
tm send-keys -t t Enter
wait_screen "tkhost> help" "commands (channels: 97," "  read CHANNELS [TYPE]" "more lines below: PgDn"
grep -A1 -F "tkhost> help" "$work/screen.txt" | grep -qF "commands (channels:" ||
  { echo "FAIL: help does not start right after the command"; fail=1; }
tm send-keys -t t NPage NPage NPage NPage
wait_screen "  quit"

# Tab gives PgUp/PgDn to the table, which scrolls by its height less one.
tm send-keys -t t Tab NPage
wait_screen "── channels 6-11 of " "PgUp/PgDn"
tm send-keys -t t PPage Tab
wait_screen "── channels 1-6 of " "Tab ──"

# A long answer that comes in pieces (progress, then a chart) is shown from
# its command on, with the progress in the pane's title meanwhile.
tm send-keys -t t -l "history-read 1 --chart 3"
tm send-keys -t t Enter
wait_screen "history column 3, rows 1..528:"
grep -A1 -F "tkhost> history-read 1 --chart 3" "$work/screen.txt" |
  grep -qF "history read of station 1 started" ||
  { echo "FAIL: the history read's answer is not shown from its start"; cat "$work/screen.txt"; fail=1; }

# A write is confirmed in the driver and at the station.
tm send-keys -t t -l "write 1:BO1 bool 1"
tm send-keys -t t Enter
wait_screen "confirmed at the station: sim:1:BO1 = 1"

# Bigger: more of everything, the trends of the analog inputs. The status
# line of the messages is whole only on the wide screen: the redraw is seen.
tm resize-window -t t -x 200 -y 60
wait_screen "Přijato:" "Chyb:"
layout
wait_screen "1 ČS Horní AI1 [193]" "1 ČS Horní CT1 [257]"
fits 60 200
grep -F "1 ČS Horní AI1 [193]" "$work/screen.txt" | grep -q "[▁▂▃▄▅▆▇█]" ||
  { echo "FAIL: no trend beside AI1"; fail=1; }

# And back: the same line is cut again.
tm resize-window -t t -x 80 -y 24
deadline=$((SECONDS + 30))
until capture; grep -q "Kom.zpráv: .*…" "$work/screen.txt" && ! grep -qF "Chyb:" "$work/screen.txt"; do
  ((SECONDS < deadline)) || { echo "FAIL: no redraw at 80x24"; fail=1; break; }
  sleep 0.2
done
layout
fits 24 80

tm send-keys -t t -l "quit"
tm send-keys -t t Enter
deadline=$((SECONDS + 30))
while [[ ! -s $work/rc ]] && ((SECONDS < deadline)); do sleep 0.2; done
rc=$(cat "$work/rc" 2>/dev/null)
[[ $rc == 0 ]] || { echo "FAIL: tkhost exited \"$rc\", not 0"; fail=1; }

[[ $fail -eq 0 ]] || exit 1
echo "tkhost screen test passed"
