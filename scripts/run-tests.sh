#!/usr/bin/env bash
# Builds and runs the whole test suite: the release build, the build under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
# ctest entries of whole test suites (tests/CMakeLists.txt, KAVRI_TEST_GROUPS):
# every test runs, in a fifth of the processes.
groups=-DKAVRI_TEST_GROUPS=suite

echo "== release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "$groups"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== fuzzing"
scripts/run-fuzz.sh

# The sanitizer build also uses the baseline instruction set, so tests with
# exact expected values check that results do not depend on it.
echo "== address and undefined-behaviour sanitizers (baseline x86-64)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRI_SANITIZE=address,undefined -DKAVRI_ARCH=baseline \
      "$groups" -DKAVRI_BUILD_BENCH=OFF -DKAVRI_BUILD_EXAMPLES=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE nosan

# Only the test programs of the threaded folders are built here, and only
# their tests that start threads run (tests/single_thread_tests.cmake).
echo "== thread sanitizer (threaded tests)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRI_SANITIZE=thread \
      "$groups" -DKAVRI_BUILD_BENCH=OFF -DKAVRI_BUILD_EXAMPLES=OFF
cmake --build build-tsan -j "$jobs" --target threaded_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threaded -LE one_thread

