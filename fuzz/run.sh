#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and runs each for SECONDS.
#
#   fuzz/run.sh SECONDS [TARGET...]
#
# Build output and the growing corpus go to $QUIRELLE_FUZZ_BUILD (default
# build-fuzz in the repository, which git ignores); the seeds in
# fuzz/corpus/<target> are only read. Crashes are written to the build dir.
set -euo pipefail

seconds=${1:?usage: $0 SECONDS [TARGET...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
out=${QUIRELLE_FUZZ_BUILD:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++-14}
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(page_message protocol_writer)
mkdir -p "$out"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root")

status=0
for t in "${targets[@]}"; do
  echo "== $t: building"
  "$cxx" "${flags[@]}" "$root/fuzz/${t}_fuzzer.cc" "$root/bridge/protocol.cc" "$root/bridge/memory.cc" -pthread -o "$out/${t}_fuzzer"
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
  echo "== $t: running for $seconds s"
  log=$out/$t.log
  if "$out/${t}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
      -artifact_prefix="$out/artifacts/$t/" "$out/corpus/$t" "$root/fuzz/corpus/$t" > "$log" 2>&1; then
    result="no findings"
  else
    result="FINDING (see $log and $out/artifacts/$t/)"
    status=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 || true)
  echo "== $t: ${execs:-?} executions (${rate:-?}/s), ${cov:-cov: ?}, corpus $(ls "$out/corpus/$t" | wc -l) files: $result"
done
exit $status
