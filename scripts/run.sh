#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and opens the reader with the book named
# as the first argument, or with the project's own sample book.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" run
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIRELLE_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)"
book=${1:-$root/build/sample/quirelle-sample.epub}
exec "$root/build/program/quirelle" "$book"
