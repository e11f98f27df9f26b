#!/usr/bin/env bash
# Builds the driver, the host tool and the station simulator, then runs the
# example line against simulated stations:
#   tkhost --simulate --poll 2 --watch-all examples/stations.par
# Extra arguments go to tkhost (e.g. --run-for 10, --plain, --watch 1-16).
# Installs the Debian packages it needs when they are missing (cmake
# ninja-build g++ pkg-config libedit-dev libncurses-dev; as root, or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
tkdrv_install "${tkdrv_packages_build[@]}"
build=build-demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKDRV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target tkdrv tkhost tkdrv-sim
mkdir -p "$build/demo"
exec "$build/tools/tkhost/tkhost" --simulate --host-dir "$build/demo" --poll 2 --watch-all \
  "$@" examples/stations.par
