#!/usr/bin/env bash
# Takes docs/status-window.png: the real status window of tkdrv.dll under Wine
# (Xvfb), with the driver running a line against the station simulator.
# Needs what scripts/test-wine.sh needs, plus imagemagick (import, convert).
# Usage: scripts/screenshot-wine.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${TKDRV_WINE_PRESET:-win32-test}
bin=$([[ $preset == win32 ]] && echo build-win32 || echo build-wine)
root=$PWD
out=${1:-docs/status-window.png}
for c in i686-w64-mingw32-g++-posix wine Xvfb import convert; do
  command -v "$c" >/dev/null || {
    echo "missing $c (apt-get install g++-mingw-w64-i686 wine wine32:i386 fonts-wine xvfb imagemagick)" >&2
    exit 1
  }
done
[[ -e /usr/share/wine/fonts/marlett.ttf ]] || {
  echo "missing Wine's fonts (apt-get install fonts-wine)" >&2
  exit 1
}

cmake --preset "$preset" >/dev/null
cmake --build "$bin" -j2 --target tkdrv winhost
cmake -S . -B build-wine-sim -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKDRV_BUILD_TESTS=OFF \
  >/dev/null
cmake --build build-wine-sim -j2 --target tkdrv-sim

source scripts/wine-session.sh
wine_session shot 800x600

link=$WINEPREFIX/dosdevices/com5
"$root/build-wine-sim/tools/simulator/tkdrv-sim" --station 5:bi=16,bo=8,ai=4 --station 9:bi=8,ai=2 \
  --link "$link" >"$work/sim.out" 2>"$work/sim.err" &
wine_pids+=($!)
for _ in $(seq 50); do [[ -L $link ]] && break; sleep 0.1; done

# A Wine desktop of its own draws the window frame and caption itself (there is
# no window manager on Xvfb). The window is put at 10,10 of that desktop.
wine explorer /desktop=tkdrv,380x360 "$bin/winhost.exe" \
  "$(winepath -w tools/winhost/e2e.par)" --name TKHOST --show --at 10,10 --bo 103=1 \
  --hold 12 >"$work/winhost.log" 2>&1 &
wine_pids+=($!)
for _ in $(seq 100); do grep -q '^window at' "$work/winhost.log" 2>/dev/null && break; sleep 0.1; done
read -r _ _ pos _ size < <(grep -m1 '^window at' "$work/winhost.log" | tr -d '\r')
[[ -n ${size:-} ]] || {
  cat "$work/winhost.log" >&2
  echo "the status window did not come up" >&2
  exit 1
}
sleep 6 # a few polling rounds: status lines and event list filled
mkdir -p "$(dirname "$out")"
# The Wine desktop lies at the top left corner of the X screen.
import -window root "$work/screen.png"
convert "$work/screen.png" -crop "${size}+${pos%,*}+${pos#*,}" +repage "$out"
echo "status window ${size} at ${pos} -> $out"
