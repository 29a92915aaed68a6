#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Hand-over throughput against coreutils base64 on one random file, in one
# run, and the peak memory of building a book's script.
#
#   bench/protocol_bench.sh BUILD_DIR [SIZE_MB] [RUNS]
#
# BUILD_DIR is a configured and built tree (the bench target is built with
# the tests); this script builds nothing. Goals: at least 1.5x the speed of
# base64 -w 76, and a peak of at most 2.5x the book size.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [SIZE_MB] [RUNS]}
size_mb=${2:-100}
runs=${3:-5}
bench=$build/bench/quirelle_protocol_bench
[[ -x $bench ]] || { echo "no $bench: build the quirelle_protocol_bench target first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quirelle-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
book=$work/book.epub
head -c "$((size_mb * 1000 * 1000))" /dev/urandom > "$book"
bytes=$(stat -c %s "$book")
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
echo "file: $mb MB of random bytes, $runs runs each (after one warm-up), $(nproc) cores"

ours="$bench once $book"
peer="base64 -w 76 $book > /dev/null"

if command -v hyperfine > /dev/null; then
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
    -n quirelle "$ours" -n base64 "$peer"
  read -r ours_s peer_s < <(python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
print(r["quirelle"]["median"], r["base64"]["median"])
PY
)
else
  median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
  time_runs() {
    bash -c "$1" > /dev/null
    for _ in $(seq "$runs"); do
      local t0 t1
      t0=$(date +%s%N); bash -c "$1"; t1=$(date +%s%N)
      echo "$(( t1 - t0 ))e-9"
    done | median
  }
  ours_s=$(time_runs "$ours")
  peer_s=$(time_runs "$peer")
fi

awk -v b="$bytes" -v o="$ours_s" -v p="$peer_s" 'BEGIN {
  printf "read + build script: %8.1f MB/s  (median %.3f s)\n", b / 1e6 / o, o
  printf "base64 -w 76:        %8.1f MB/s  (median %.3f s)\n", b / 1e6 / p, p
  printf "ratio: %.2fx (goal >= 1.5x)\n", p / o
}'

echo "peak memory of one hand-over's work:"
"$bench" peak "$book" | sed 's/^/  /'
if [[ -x /usr/bin/time ]]; then
  /usr/bin/time -f '%M' -o "$work/rss" "$bench" once "$book"
  awk -v k="$(cat "$work/rss")" -v b="$bytes" \
    'BEGIN { printf "  /usr/bin/time max RSS: %.1f MB, %.2fx the book (goal <= 2.5x)\n", k * 1024 / 1e6, k * 1024 / b }'
fi
