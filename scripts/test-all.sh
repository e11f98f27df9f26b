#!/usr/bin/env bash
# Builds the driver and runs every test:
#   1. the normal build and its tests,
#   2. the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
#   3. the same tests under ThreadSanitizer,
#   4. a short run of every fuzz target (needs clang),
#   5. the 32-bit Windows DLL under Wine (needs mingw-w64 and wine).
# `--quick` runs only stage 1. Stages 4 and 5 are skipped with a note when
# their tools are missing, except in CI (CI=true), where that is an error.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
quick=0
[[ "${1:-}" == "--quick" ]] && quick=1

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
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
echo "== all stages passed"
