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

# The ThreadSanitizer step (below) runs beside the AddressSanitizer tests,
# which leave cores idle while their tests wait for threads and for the
# longest test; its output follows theirs.
# Only the test programs of the threaded folders are built there, and only
# their tests that start threads run (tests/single_thread_tests.cmake).
thread_sanitizer() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRI_SANITIZE=thread \
        "$groups" -DKAVRI_BUILD_BENCH=OFF -DKAVRI_BUILD_EXAMPLES=OFF
  cmake --build build-tsan -j "$jobs" --target threaded_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threaded -LE one_thread
}

# The sanitizer build also uses the baseline instruction set, so tests with
# exact expected values check that results do not depend on it.
echo "== address and undefined-behaviour sanitizers (baseline x86-64)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRI_SANITIZE=address,undefined -DKAVRI_ARCH=baseline \
      "$groups" -DKAVRI_BUILD_BENCH=OFF -DKAVRI_BUILD_EXAMPLES=OFF
cmake --build build-asan -j "$jobs"
mkdir -p build-tsan
(set -e; thread_sanitizer) > build-tsan/ci.log 2>&1 &
tsan=$!
# A failed AddressSanitizer run still waits for the ThreadSanitizer step.
trap 'wait "$tsan" 2>/dev/null || true' EXIT
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE nosan

echo "== thread sanitizer (threaded tests)"
status=0
wait "$tsan" || status=$?
trap - EXIT
cat build-tsan/ci.log
exit "$status"
