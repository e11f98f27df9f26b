#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer, coverage) and runs each for FUZZ_SECONDS seconds (default 60) on
# its seed corpus. Fails on the first crash, leak, sanitizer report or broken
# invariant; the input that caused it is left in build-fuzz/artifacts/.
#
#   scripts/fuzz-smoke.sh                   every target, 60 s each
#   FUZZ_SECONDS=600 scripts/fuzz-smoke.sh decode_mess
#
# New inputs found on the way are kept in build-fuzz/corpus/<target> (not in
# the repository) and reused by the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(parameter_file decode_mess code_mess receive_answers)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTKDRV_FUZZ=ON -DTKDRV_BUILD_TESTS=OFF -DTKDRV_WERROR=ON >/dev/null
cmake --build "$build" -j2 --target tkdrv_fuzz

mkdir -p "$build/artifacts"
# Scratch files go into one folder that is removed at the end (the targets
# themselves write no files).
export TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/tkdrv-fuzz.XXXXXX")
trap 'rm -rf "$TMPDIR"' EXIT
status=0
for t in "${targets[@]}"; do
  exe="$build/fuzz/fuzz_$t"
  [ -x "$exe" ] || { echo "no fuzz target $t" >&2; exit 2; }
  work="$build/corpus/$t"
  mkdir -p "$work"
  log="$build/fuzz_$t.log"
  echo "== $t: ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "$exe" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$build/artifacts/$t-" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" | sed 's/^/   /'
  else
    status=1
    echo "   FAILED: see $log" >&2
    grep -E 'ERROR|SUMMARY|invariant failed|Test unit written' "$log" | head -n 8 >&2
  fi
done
exit $status
