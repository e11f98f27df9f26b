#!/usr/bin/env bash
# Builds the driver and runs every test:
#   1. the normal build and its tests,
#   2. the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
#   3. the same tests under ThreadSanitizer,
#   4. a short run of every fuzz target (needs clang),
#   5. the 32-bit Windows DLL under Wine (needs mingw-w64 and wine),
#   6. the packages: clean Release, RelWithDebInfo and Debug builds, cpack,
#      apt-get install of the .deb files, two host projects built against
#      them and run against the station simulator (scripts/test-packages.sh;
#      last, and it removes the packages again).
# First it installs the Debian packages the stages need when they are missing
# (scripts/deps.sh; as root, or through sudo). Developers' builds treat
# warnings as errors (TKDRV_WERROR). `--quick` runs only stage 1. Stages 4 to 6
# are skipped with a note when their tools cannot be installed, except in CI
# (CI=true), where that is an error.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
quick=0
[[ "${1:-}" == "--quick" ]] && quick=1

source scripts/deps.sh
tkdrv_install "${tkdrv_packages_test[@]}"
if ((!quick)) && ! tkdrv_install "${tkdrv_packages_extra[@]}"; then
  echo "== the fuzz and Wine stages may be skipped (their packages are missing)"
fi

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKDRV_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

optional_stage() {
  local name=$1 script=$2 needs=$3
  export FUZZ_SECONDS
  if [[ ! -f "$script" ]]; then
    echo "== $name: no $script in this tree"
    return 0
  fi
  if ! command -v "$needs" >/dev/null 2>&1; then
    if [[ "${CI:-}" == "true" ]]; then
      echo "== $name: $needs is missing in CI" >&2
      return 1
    fi
    echo "== $name: skipped ($needs is not installed; .ci/run installs it)"
    return 0
  fi
  echo "== $name"
  bash "$script"
}

echo "== normal build"
run_suite build
((quick)) && exit 0

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-asan -DTKDRV_SANITIZE=ON
echo "== ThreadSanitizer build"
TSAN_OPTIONS=halt_on_error=1 run_suite build-tsan -DTKDRV_TSAN=ON

# A smoke run: 30 s per target here; longer runs are in docs/reliability.md.
FUZZ_SECONDS=${FUZZ_SECONDS:-30} optional_stage "fuzz smoke run" scripts/fuzz-smoke.sh clang++
optional_stage "Windows DLL under Wine" scripts/test-wine.sh wine
# Last: it installs the Debian packages on this machine (and removes them).
if [[ $(id -u) -eq 0 ]] || command -v sudo >/dev/null 2>&1; then
  echo "== packages"
  bash scripts/test-packages.sh
elif [[ "${CI:-}" == "true" ]]; then
  echo "== packages: installing them needs root or sudo in CI" >&2
  exit 1
else
  echo "== packages: skipped (installing them needs root or sudo)"
fi
echo "== all stages passed"
