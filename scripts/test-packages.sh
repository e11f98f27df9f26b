#!/usr/bin/env bash
# What a packager and an integrator do, from a clean tree:
#   1. Release, RelWithDebInfo and Debug builds with the default options (no
#      warnings as errors, as a user builds) succeed without a warning: the
#      Release build with the tools, RelWithDebInfo the library, Debug the
#      library inside a host project that adds it with add_subdirectory
#      (tests/install/subdirectory) and builds examples/host.c;
#   2. cpack makes the Debian packages of the Release build, and apt-get
#      installs them on this machine (root, or through sudo);
#   3. two host projects, one with find_package(tkdrv) (tests/install/find-package)
#      and one with pkg-config (tests/install/pkg-config, linked and dlopen),
#      build the installed examples/host.c and run it against the installed
#      station simulator: values read, a binary output written (checked byte
#      for byte in the simulator's frame log); the add_subdirectory host runs too;
#   4. the installed header compiles as C89 and C99 (and C++98) with
#      -Wall -Wextra -pedantic -Werror;
# and finally removes the packages it installed, so later stages and the
# machine see no trace (packages that were installed before are left alone).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)
say() { printf '== %s (%ss)\n' "$*" $(($(date +%s) - start)); }
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "installing the packages needs root or sudo" >&2
    exit 1
  fi
  sudo=(sudo)
fi

work=$(mktemp -d /tmp/tkdrv-packages.XXXXXX)
packages=(libtkdrv5 libtkdrv-dev tkdrv-tools)
installed_here=()
sim_pid=""
broker_pid=""
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null || true
  [[ -n $broker_pid ]] && kill "$broker_pid" 2>/dev/null || true
  if ((${#installed_here[@]})); then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq --purge \
      "${installed_here[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- 1. Builds ----------------------------------------------------------------
# build_clean TYPE SOURCE BUILD TARGET...: configures and builds from scratch
# with the default options; fails on a warning.
build_clean() {
  local type=$1 source=$2 dir=$3
  shift 3
  rm -rf "$dir"
  cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTKDRV_BUILD_TESTS=OFF \
    "${launcher[@]}" >"$work/configure-$type.log"
  if ! cmake --build "$dir" -j"$jobs" --target "$@" >"$work/build-$type.log" 2>&1; then
    tail -40 "$work/build-$type.log" >&2
    echo "the $type build failed" >&2
    exit 1
  fi
  if grep -q 'warning:' "$work/build-$type.log"; then
    grep -A5 'warning:' "$work/build-$type.log" | head -40 >&2
    echo "the $type build has warnings" >&2
    exit 1
  fi
}
say "Release build from a clean tree: library and tools"
build_clean Release . build-pkg-release all
say "RelWithDebInfo build from a clean tree: library"
build_clean RelWithDebInfo . "$work/relwithdebinfo" tkdrv
say "Debug build inside a host project (add_subdirectory): library and examples/host.c"
build_clean Debug tests/install/subdirectory "$work/subdirectory" host

# --- 2. Packages --------------------------------------------------------------
say "cpack"
(cd build-pkg-release && cpack >"$work/cpack.log") || {
  cat "$work/cpack.log" >&2
  exit 1
}
debs=(build-pkg-release/packages/*.deb)
for deb in "${debs[@]}"; do
  printf '  %s: %s\n' "$(basename "$deb")" "$(dpkg-deb -f "$deb" Depends)"
done
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || installed_here+=("$p")
done
say "apt-get install ./*.deb"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${debs[@]/#/./}" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  exit 1
}
for p in "${packages[@]}"; do
  [[ $(dpkg-query -W -f '${Status}' "$p") == "install ok installed" ]] || {
    echo "$p is not installed" >&2
    exit 1
  }
done
[[ -e /usr/lib/libtkdrv.so.5 ]] && readelf -d /usr/lib/libtkdrv.so.5 | grep -q 'SONAME.*libtkdrv.so.5' || {
  echo "the installed library has no SONAME libtkdrv.so.5" >&2
  exit 1
}
echo "  installed: tkdrv $(pkg-config --modversion tkdrv), $(command -v tkhost), $(command -v tkdrv-sim), $(command -v tkmqtt)"

# --- 3. Host projects ---------------------------------------------------------
say "consumer: find_package(tkdrv)"
cmake -S tests/install/find-package -B "$work/find-package" -G Ninja >"$work/fp-configure.log" || {
  cat "$work/fp-configure.log" >&2
  exit 1
}
grep -o 'tkdrv [0-9.]* from .*' "$work/fp-configure.log" | sed 's/^/  /'
cmake --build "$work/find-package" >"$work/fp-build.log" 2>&1 || {
  cat "$work/fp-build.log" >&2
  exit 1
}
say "consumer: pkg-config --cflags --libs tkdrv"
# A copy of the project in the scratch folder, so nothing is built in the tree.
cp tests/install/pkg-config/Makefile "$work/Makefile.pc"
make -s -C "$work" -f Makefile.pc >"$work/pc-build.log" 2>&1 || {
  cat "$work/pc-build.log" >&2
  exit 1
}

# Station 1 of examples/stations.par, played by the installed simulator with
# values that stay still: BI j is 1 when (j - 1) mod 3 = 0 (the file inverts
# BI 3 and 4), AI j is ((j - 1) * 256 mod 4096) * 100 / 4095 (AI 3: 12.503).
run_host() {
  local name=$1 program=$2 dir=$work/run-$1
  mkdir -p "$dir"
  tkdrv-sim --station 1:bi=16,bo=8,ai=8,ct=4,mi=2,mo=2,aiaddr=512,static --link "$dir/com1" \
    --log "$dir/frames.log" >"$dir/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do [[ -L $dir/com1 ]] && break; sleep 0.1; done
  if ! timeout 60 "$program" --device "$dir/com1" --host-dir "$dir" --seconds 10 \
    /usr/share/doc/tkdrv/examples/stations.par >"$dir/host.out" 2>&1; then
    cat "$dir/host.out" "$dir/sim.out" >&2
    echo "$name: the example host failed" >&2
    exit 1
  fi
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  local expect
  for expect in "library 5.16.0 (header 5.16.0)" "BI 1..4: 1 0 1 0" "AI 3: 12.503" "BO 1 written"; do
    grep -qF "$expect" "$dir/host.out" || {
      cat "$dir/host.out" >&2
      echo "$name: no '$expect' in the host's output" >&2
      exit 1
    }
  done
  # LEN 05, station 01, "L", "b", output group 01, output 1 on, XOR 2A.
  grep -q ' RX 05 01 4C 62 01 01 2A$' "$dir/frames.log" || {
    grep ' RX ' "$dir/frames.log" >&2
    echo "$name: the simulator did not receive 05 01 4C 62 01 01 2A" >&2
    exit 1
  }
  echo "  $name: $(grep -F 'BI 1..4' "$dir/host.out"), $(grep -F 'AI 3' "$dir/host.out"), BO 1 frame received"
}
say "run the hosts against tkdrv-sim"
run_host find-package "$work/find-package/host"
run_host pkg-config "$work/host"
run_host pkg-config-dlopen "$work/host-dlopen"
run_host subdirectory "$work/subdirectory/host"

# The MQTT bridge as installed: tkmqtt between the installed simulator and a
# broker on a free loopback port; a subscriber must see station 1's channels
# published with the quality "good" (the example file's ring is off, so the
# bridge polls).
run_bridge() {
  local dir=$work/run-mqtt broker
  broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
  if [[ ! -x $broker ]] || ! command -v mosquitto_sub >/dev/null; then
    if [[ ${CI:-} == true ]]; then
      echo "mosquitto or mosquitto_sub is missing in CI" >&2
      exit 1
    fi
    echo "  skipped: no mosquitto broker or mosquitto_sub (Debian: mosquitto, mosquitto-clients)"
    return 0
  fi
  mkdir -p "$dir"
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'per_listener_settings false\nallow_anonymous true\nlistener %s 127.0.0.1\n' "$port" \
    >"$dir/mosquitto.conf"
  "$broker" -c "$dir/mosquitto.conf" >"$dir/mosquitto.log" 2>&1 &
  broker_pid=$!
  tkdrv-sim --station 1:bi=16,bo=8,ai=8,ct=4,mi=2,mo=2,aiaddr=512,static --link "$dir/com1" \
    >"$dir/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do
    [[ -L $dir/com1 ]] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  timeout 40 mosquitto_sub -h 127.0.0.1 -p "$port" -t 'tkdrv/stations/channel/#' -v \
    >"$dir/sub.out" 2>&1 &
  local sub_pid=$!
  sleep 0.5
  if ! timeout 60 tkmqtt --mqtt "mqtt://127.0.0.1:$port" --com-device "$dir/com1" \
    --host-dir "$dir" --poll 1 --run-for 8 /usr/share/doc/tkdrv/examples/stations.par \
    >"$dir/tkmqtt.out" 2>&1; then
    cat "$dir/tkmqtt.out" "$dir/sim.out" >&2
    echo "tkmqtt: the bridge failed" >&2
    exit 1
  fi
  kill "$sub_pid" "$sim_pid" "$broker_pid" 2>/dev/null || true
  wait "$sub_pid" "$sim_pid" "$broker_pid" 2>/dev/null || true
  sim_pid="" broker_pid=""
  local good
  good=$(grep -c '"quality":"good".*"station":1\|"station":1.*"quality":"good"' "$dir/sub.out" || true)
  if ((good == 0)); then
    head -c 2000 "$dir/sub.out" >&2
    cat "$dir/tkmqtt.out" >&2
    echo "tkmqtt: no channel of station 1 was published with the quality good" >&2
    exit 1
  fi
  echo "  tkmqtt: $good messages of station 1's channels with the quality good"
}
say "run the MQTT bridge against tkdrv-sim and mosquitto"
run_bridge

# --- 4. The header --------------------------------------------------------------
say "installed header as C89, C99 and C++98"
printf '#include <tkdrv/tkdrv.h>\nint main(void) { return TKDRV_VERSION > 0 ? 0 : 1; }\n' >"$work/h.c"
for std in c89 c99; do
  gcc -std=$std -Wall -Wextra -pedantic -Werror -fsyntax-only "$work/h.c"
done
g++ -x c++ -std=c++98 -Wall -Wextra -pedantic -Werror -fsyntax-only "$work/h.c"

say "packages passed (removing ${installed_here[*]:-nothing})"
