#!/usr/bin/env bash
# The 32-bit Windows DLL under Wine:
#   1. checks (and installs, as root or through sudo) mingw-w64, Wine, Xvfb;
#   2. cross-builds the unit tests (preset win32-test, unoptimised, quick to
#      build), the release DLL and winhost.exe (preset win32), packs the release
#      zip with cpack and unpacks it, and builds the Linux station simulator;
#   3. checks that the zip holds the DLL, its import library and .def, the
#      header and the docs, and that its tkdrv.dll exports exactly the
#      documented functions under their plain names;
#   4. in a fresh Wine prefix under Xvfb, runs the unit tests, then the
#      end-to-end test: winhost.exe loads the zip's tkdrv.dll, runs COM5, which the
#      prefix maps to the simulator's pseudo-terminal, reads the simulated
#      stations' binary and analog values, writes a binary output (checked
#      byte for byte in the simulator's frame log), and sees the driver
#      thread's lines reach the status window through its message loop alone.
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=2
start=$(date +%s)
say() { printf '== %s (%ss)\n' "$*" $(($(date +%s) - start)); }

# --- 1. Tools ---------------------------------------------------------------
need_cmds=(cmake ninja i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump wine wineserver
  wineboot winepath Xvfb g++)
missing=()
for c in "${need_cmds[@]}"; do command -v "$c" >/dev/null || missing+=("$c"); done
# Wine's own fonts (MS Sans Serif, Small Fonts, Marlett for the caption buttons).
[[ -e /usr/share/wine/fonts/marlett.ttf ]] || missing+=(fonts-wine)
if ((${#missing[@]})); then
  say "missing ${missing[*]}"
  source scripts/deps.sh
  tkdrv_install cmake ninja-build g++ g++-mingw-w64-i686 wine wine32:i386 fonts-wine xvfb
fi

# --- 2. Builds ----------------------------------------------------------------
say "cross build of the unit tests (preset win32-test)"
cmake --preset win32-test >/dev/null
cmake --build build-wine -j"$jobs" --target tkdrv_tests
say "cross build of the release DLL and its zip (preset win32)"
cmake --preset win32 -DTKDRV_WERROR=ON >/dev/null
cmake --build build-win32 -j"$jobs" --target tkdrv winhost
rm -rf build-win32/packages
(cd build-win32 && cpack >/dev/null)
zip=$(ls build-win32/packages/tkdrv-*-win32.zip)
unpacked=build-win32/packages/unpacked
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$root/$zip")
release=$(echo "$unpacked"/tkdrv-*-win32)
dll=$release/bin/tkdrv.dll
say "station simulator (Linux)"
cmake -S . -B build-wine-sim -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKDRV_BUILD_TESTS=OFF \
  >/dev/null
cmake --build build-wine-sim -j"$jobs" --target tkdrv-sim
sim=$root/build-wine-sim/tools/simulator/tkdrv-sim

# --- 3. The zip and the exports -------------------------------------------------
say "contents of $(basename "$zip")"
for f in bin/tkdrv.dll lib/tkdrv.dll.a lib/tkdrv.def include/tkdrv/tkdrv.h lib/cmake/tkdrv/tkdrvConfig.cmake \
  share/doc/tkdrv/api.md share/doc/tkdrv/README.md share/doc/tkdrv/examples/stations.par; do
  [[ -f $release/$f ]] || {
    echo "the zip has no $f" >&2
    exit 1
  }
done
# The POSIX example host is no Windows program.
[[ ! -e $release/share/doc/tkdrv/examples/host.c ]] || {
  echo "the zip carries the POSIX example host examples/host.c" >&2
  exit 1
}
(cd "$release" && find . -type f | sort | sed 's|^\./|  |')
say "exports of the zip's tkdrv.dll"
expected="BufferInfo Check DisposeDriver Done DriverProc GetDriverInfo GetInput GetStatusText Init
InputFinalized InputRequest InputRequestCompleted MakeDriver OutputFinalized OutputRequest
OutputRequestCompleted ProcessMessages QueryProc SetBufferAddr SetComDevice SetHostDirectory Version
LibraryVersion DescribeChannel GetStationCount GetStationInfo CheckParameterFile"
actual=$(i686-w64-mingw32-objdump -p "$dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
if [[ "$actual" != "$(tr -s ' \n' '\n' <<<"$expected" | sort)" ]]; then
  echo "tkdrv.dll exports differ from the documented list:" >&2
  diff <(tr -s ' \n' '\n' <<<"$expected" | sort) <(echo "$actual") >&2 || true
  exit 1
fi
echo "$(wc -l <<<"$actual") exports, plain names"
# The DLL needs nothing but system DLLs (runtime linked in).
deps=$(i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | sort |
  tr '\n' ' ')
echo "imports: $deps"
if grep -qiE 'libstdc|libgcc|libwinpthread' <<<"$deps"; then
  echo "tkdrv.dll depends on the mingw runtime DLLs" >&2
  exit 1
fi

# --- 4. Wine --------------------------------------------------------------------
say "fresh Wine prefix"
source scripts/wine-session.sh
wine_session wine 1024x768

say "unit tests under Wine"
if ! wine build-wine/tests/tkdrv_tests.exe >"$work/unit.log" 2>&1; then
  grep -E '^\[  FAILED|Failure' -A6 "$work/unit.log" | head -60 >&2
  tail -5 "$work/unit.log" >&2
  echo "unit tests failed under Wine" >&2
  exit 1
fi
grep -E '^\[  PASSED' "$work/unit.log"

say "end to end: winhost + the zip's tkdrv.dll on COM5 <-> tkdrv-sim"
# Two stations that keep their inputs still: binary input j is 1 when
# (j - 1) mod 3 = 0; analog input j is ((j - 1) * 256 mod 4096) * 100 / 4095.
link=$WINEPREFIX/dosdevices/com5
"$sim" --station 5:bi=16,bo=8,ai=4,static --station 9:bi=8,ai=2,static --link "$link" \
  --log "$work/frames.log" --verbose >"$work/sim.out" 2>"$work/sim.err" &
wine_pids+=($!)
sim_pid=$!
for _ in $(seq 50); do [[ -L $link ]] && break; sleep 0.1; done
[[ -L $link ]] || {
  cat "$work/sim.err" >&2
  echo "the simulator made no line" >&2
  exit 1
}
echo "COM5 -> $(readlink "$link")"
# BI 1..4 of station 5 are channels 1..4, its AI 201..204, BO 101..108;
# station 9 inverts its BI 1 (BINAR_IN_XOR 1): channel 1001 reads 0.
if ! wine build-win32/winhost.exe --dll "$(winepath -w "$dll")" "$(winepath -w tools/winhost/e2e.par)" \
  --bi 1=1 --bi 2=0 --bi 3=0 --bi 4=1 --bi 1001=0 --bi 1002=0 --bi 1004=1 \
  --ai 201=0 --ai 202=6.2515 --ai 204=18.7546 --ai 1202=6.2515 \
  --bo 103=1 --loop-only 3 --wait 20 >"$work/winhost.log" 2>&1; then
  cat "$work/winhost.log" >&2
  tail -20 "$work/frames.log" >&2 || true
  echo "end-to-end test failed" >&2
  exit 1
fi
tr -d '\r' <"$work/winhost.log" | grep -v '^events after\|^  *<<<--'
# The BO write reached the station byte for byte: LEN 05, address 05, "L",
# "b", group mask 01, states 04 (output 3 on), XOR 2B.
if ! grep -q ' RX 05 05 4C 62 01 04 2B ' "$work/frames.log"; then
  grep ' RX ' "$work/frames.log" | tail -10 >&2
  echo "the binary output write did not reach the simulator as 05 05 4C 62 01 04 2B" >&2
  exit 1
fi
echo "simulator received: $(grep -m1 ' RX 05 05 4C 62' "$work/frames.log" | cut -d' ' -f3-)"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
wine_pids=()

say "all Wine tests passed"
