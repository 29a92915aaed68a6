#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the test build and runs every test: unit
# tests, then the end-to-end tests of the real program under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test
build="$root/build-test"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIRELLE_TEST_BUILD=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export GTK_A11Y=none NO_AT_BRIDGE=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
