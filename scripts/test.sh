#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds and runs every test, in three stages:
#  1. the test build: unit tests, end-to-end tests of the real program and
#     page under Xvfb, packaging checks;
#  2. the same host under AddressSanitizer, UndefinedBehaviorSanitizer and
#     LeakSanitizer: unit and end-to-end tests again;
#  3. each fuzz target for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/setup.sh" test
export GTK_A11Y=none NO_AT_BRIDGE=1
# Every stage runs even when an earlier one failed, so that one run shows
# everything; the exit status says whether all passed.
status=0

echo "== Stage 1: test build"
build="$root/build-test"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIRELLE_TEST_BUILD=ON >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" || status=1

echo "== Stage 2: sanitizers"
asan="$root/build-asan"
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DQUIRELLE_TEST_BUILD=ON -DQUIRELLE_SANITIZE=ON \
  -DQUIRELLE_BUILD_PAGE=OFF >/dev/null
cmake --build "$asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
LSAN_OPTIONS=suppressions="$root/tests/sanitizers/lsan.supp" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan" --output-on-failure -j"$jobs" -L "unit|e2e" || status=1

if [ -x "$root/fuzz/run.sh" ]; then
  echo "== Stage 3: fuzzing"
  "$root/fuzz/run.sh" "${QUIRELLE_FUZZ_SECONDS:-60}" || status=1
fi
exit $status
