#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds and runs every test, in three stages:
#  1. the test build: unit tests, end-to-end tests of the real program and
#     page under Xvfb, the page's own lint and unit tests, packaging checks;
#  2. the same host under AddressSanitizer, UndefinedBehaviorSanitizer and
#     LeakSanitizer: unit and end-to-end tests again;
#  3. each fuzz target: its saved corpus replayed, then a short timed run.
# Stage 3 runs beside stage 1's tests, which mostly wait on the engine; the
# builds come first so that compiling never competes with a timed-out wait.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/setup.sh" test
export GTK_A11Y=none NO_AT_BRIDGE=1
# Every configure below, the packaging check's own included, compiles
# through ccache: a second run rebuilds only what changed.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
fi
# Every stage runs even when an earlier one failed, so that one run shows
# everything; the exit status says whether all passed.
status=0
declare -A took
started=$(date +%s)
lap() { local now; now=$(date +%s); took[$1]=$((now - $2)); }

build="$root/build-test"
asan="$root/build-asan"
t=$(date +%s)
echo "== Building: test build and sanitizer build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIRELLE_TEST_BUILD=ON \
  -DQUIRELLE_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs" || status=1
# The sanitizer build borrows the page built above rather than building its own.
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DQUIRELLE_TEST_BUILD=ON -DQUIRELLE_SANITIZE=ON \
  -DQUIRELLE_WERROR=ON -DQUIRELLE_BUILD_PAGE=OFF -DQUIRELLE_PAGE_DIR="$build/program" >/dev/null
cmake --build "$asan" -j"$jobs" || status=1
lap builds "$t"

fuzz_log="$root/build-fuzz-stage.log"
fuzz_pid=""
if [ -x "$root/fuzz/run.sh" ]; then
  t3=$(date +%s)
  ( "$root/fuzz/run.sh" "${QUIRELLE_FUZZ_SECONDS:-20}" > "$fuzz_log" 2>&1; echo $? > "$fuzz_log.status" ) &
  fuzz_pid=$!
fi

echo "== Stage 1: test build"
t=$(date +%s)
ctest --test-dir "$build" --output-on-failure -j"$jobs" --output-junit "$build/stage1-tests.xml" || status=1
lap "stage 1" "$t"

echo "== Stage 2: sanitizers"
t=$(date +%s)
# Modules stay loaded (keep_modules.c), so every frame of a leak report
# names its library; big books just above the sizes where reading and
# encoding go parallel, which is what the sanitizers must see.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:verify_asan_link_order=0 \
LSAN_OPTIONS=suppressions="$root/tests/sanitizers/lsan.supp" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LD_PRELOAD="$asan/tools/libquirelle_keep_modules.so" \
QUIRELLE_STRESS_BIG_MB=40 \
  ctest --test-dir "$asan" --output-on-failure -j"$jobs" -L "unit|e2e" --output-junit "$asan/stage2-tests.xml" || status=1
lap "stage 2" "$t"

if [ -n "$fuzz_pid" ]; then
  echo "== Stage 3: fuzzing"
  wait "$fuzz_pid" || true
  lap "stage 3" "$t3"
  cat "$fuzz_log"
  [ "$(cat "$fuzz_log.status" 2>/dev/null)" = 0 ] || status=1
fi

# The tests that took longest, so that slowness shows before it becomes a
# failure (a wait that ends at its ceiling fails; one that nears it shows here).
echo "== Slowest tests (seconds)"
python3 - "$build/stage1-tests.xml" "$asan/stage2-tests.xml" <<'PY' || true
import sys
import xml.etree.ElementTree as ET
for stage, path in zip(("stage 1", "stage 2"), sys.argv[1:]):
    try:
        cases = ET.parse(path).getroot().iter("testcase")
    except (OSError, ET.ParseError):
        continue
    timed = sorted(((float(c.get("time", 0)), c.get("name", "?"), c.get("status", "")) for c in cases), reverse=True)
    for seconds, name, status in timed[:12]:
        print(f"   {stage}  {seconds:7.1f}  {name[:90]}{'' if status in ('run', '') else '  (' + status + ')'}")
PY
lap total "$started"
echo "== Times (seconds; stage 3 overlaps stage 1)"
for k in builds "stage 1" "stage 2" "stage 3" total; do
  [ -n "${took[$k]:-}" ] && printf '   %-8s %5s\n' "$k" "${took[$k]}"
done
[ $status = 0 ] && echo "== All stages passed" || echo "== Some stage FAILED"
exit $status
