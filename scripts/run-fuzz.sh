#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs both for a
# bounded total time: the key-value / camera-file reader fuzzer for a third
# of it, the kavriRaster fuzzer for the rest. Exits non-zero when a fuzzer
# finds a crash, a failed check, a sanitizer report or a time-out.
#   KAVRI_FUZZ_SECONDS  total fuzzing time in seconds (default 60)
#   KAVRI_FUZZ_JOBS     parallel fuzzing processes (default: the core count)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${KAVRI_FUZZ_SECONDS:-60}"
cores="$(nproc)"
jobs="${KAVRI_FUZZ_JOBS:-$cores}"
kv_seconds=$(( seconds / 3 > 0 ? seconds / 3 : 1 ))
raster_seconds=$(( seconds - kv_seconds > 0 ? seconds - kv_seconds : 1 ))

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRI_FUZZ=ON \
  -DKAVRI_BUILD_TESTS=OFF -DKAVRI_BUILD_BENCH=OFF -DKAVRI_BUILD_EXAMPLES=OFF
cmake --build build-fuzz -j "$cores" --target fuzz_targets

mkdir -p build-fuzz/corpus/key_value build-fuzz/corpus/raster build-fuzz/artifacts
# Seeds: the expected camera files of the tests; the test scenes encoded for
# the raster fuzzer's decoder
cp -n tests/camerafile/data/*.csv build-fuzz/corpus/key_value/ 2>/dev/null || true
python3 fuzz/raster_seeds.py build-fuzz/corpus/raster
# and the inputs of earlier findings (fuzz/raster_found/).
find fuzz/raster_found -type f ! -name "*.md" -exec cp -n {} build-fuzz/corpus/raster/ \;

# One fuzzer process per core (-fork, which would otherwise pass over
# time-outs and running out of memory); a single core runs in place. A render
# may take a few seconds in this instrumented build on a busy machine: its
# time-out is 120 s (accepted inputs whose lens boxes take the sampling cap
# run for seconds there), that of the reader 10 s.
run() {
  local target=$1 secs=$2 timeout=$3 corpus=$4 parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs" -ignore_timeouts=0 -ignore_ooms=0)
  echo "== $target: ${secs} s on $jobs process(es)"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/fuzz/$target" "${parallel[@]}" -max_total_time="$secs" -timeout="$timeout" -rss_limit_mb=2048 \
    -artifact_prefix=build-fuzz/artifacts/ -print_final_stats=1 "$corpus"
}
run fuzz_key_value "$kv_seconds" 10 build-fuzz/corpus/key_value
run fuzz_raster "$raster_seconds" 120 build-fuzz/corpus/raster
