#!/usr/bin/env bash
# Builds the benchmarks in an optimised build, runs the steady-state allocation
# check and the benchmarks (three repetitions, medians) in one go, and writes
# the tables of docs/performance.md for this machine to build-bench/performance.md.
# With --update-doc the tables in docs/performance.md are replaced as well.
#
#   bash scripts/bench.sh [--update-doc] [extra Google Benchmark flags]
set -euo pipefail
cd "$(dirname "$0")/.."
update_doc=0
if [[ ${1:-} == --update-doc ]]; then update_doc=1; shift; fi
jobs=2
out=build-bench

# -O2: GCC 12 at -O3 reports a false -Wrestrict inside libstdc++'s string code.
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DTKDRV_BUILD_BENCH=ON -DTKDRV_BUILD_TESTS=OFF >/dev/null
targets="tkdrv_bench tkdrv_alloc_check"
# The line figures need the station simulator (tools/simulator).
[[ -f tools/simulator/CMakeLists.txt ]] && targets="$targets tkdrv_line_bench"
cmake --build "$out" -j"$jobs" --target $targets

status=0
"$out/bench/tkdrv_alloc_check" | tee "$out/alloc_check.txt" || status=$?
"$out/bench/tkdrv_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/bench.json" --benchmark_out_format=json "$@"
# The running driver against the simulator; exit status 2 when the build has no
# driver thread or serial port yet, and the table then says "not yet measured".
rm -f "$out/line.md"
if [[ -x "$out/bench/tkdrv_line_bench" ]]; then
  "$out/bench/tkdrv_line_bench" 10 >"$out/line.md" || rm -f "$out/line.md"
fi
python3 scripts/bench_report.py "$out/bench.json" "$out/alloc_check.txt" "$out/line.md" \
  >"$out/performance.md"
echo
cat "$out/performance.md"
if [[ $update_doc == 1 ]]; then
  python3 scripts/bench_report.py --splice docs/performance.md "$out/performance.md"
fi
exit "$status"
