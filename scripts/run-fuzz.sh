#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs the
# key-value / camera-file reader fuzzer for a bounded time. Exits non-zero
# when the fuzzer finds a crash, a failed check or a sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${KAVRI_FUZZ_SECONDS:-60}"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRI_FUZZ=ON \
  -DKAVRI_BUILD_TESTS=OFF -DKAVRI_BUILD_BENCH=OFF -DKAVRI_BUILD_EXAMPLES=OFF
cmake --build build-fuzz -j 8 --target fuzz_targets

corpus=build-fuzz/corpus/key_value
mkdir -p "$corpus" build-fuzz/artifacts
# Seeds: the expected camera files of the tests.
cp -n tests/camerafile/data/*.csv "$corpus"/ 2>/dev/null || true

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-fuzz/fuzz/fuzz_key_value -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/artifacts/ -print_final_stats=1 "$corpus"
