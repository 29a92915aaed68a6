#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang; each first replays the saved
# corpus (fuzz/corpus/<target>, a merged corpus kept in the repository, so a
# short run starts from the coverage of the long ones), then fuzzes for
# SECONDS.
#
#   fuzz/run.sh SECONDS [TARGET...]
#   fuzz/run.sh --merge SECONDS [TARGET...]   # fuzz, then fold what was found
#                                             # into fuzz/corpus/<target>
#
# Build output and the growing corpus go to $QUIRELLE_FUZZ_BUILD (default
# build-fuzz in the repository, which git ignores). Crashes are written to
# the build dir.
set -euo pipefail

merge=0
if [ "${1:-}" = --merge ]; then merge=1; shift; fi
seconds=${1:?usage: $0 [--merge] SECONDS [TARGET...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
out=${QUIRELLE_FUZZ_BUILD:-$root/build-fuzz}
cxx=(${CXX_FUZZ:-clang++-14})
if command -v ccache >/dev/null; then cxx=(ccache "${cxx[@]}"); fi
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(page_message protocol_writer)
mkdir -p "$out"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root")

status=0
for t in "${targets[@]}"; do
  echo "== $t: building"
  "${cxx[@]}" "${flags[@]}" "$root/fuzz/${t}_fuzzer.cc" "$root/bridge/protocol.cc" "$root/bridge/memory.cc" -pthread -o "$out/${t}_fuzzer"
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
  echo "== $t: replaying $(ls "$root/fuzz/corpus/$t" | wc -l) saved inputs"
  if ! "$out/${t}_fuzzer" -runs=0 -artifact_prefix="$out/artifacts/$t/" "$root/fuzz/corpus/$t" \
      > "$out/$t.replay.log" 2>&1; then
    echo "== $t: FINDING in the saved corpus (see $out/$t.replay.log)"
    status=1
    continue
  fi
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
  if [ $merge = 1 ]; then
    "$out/${t}_fuzzer" -merge=1 -max_len=4096 "$root/fuzz/corpus/$t" "$out/corpus/$t" > "$out/$t.merge.log" 2>&1
    echo "== $t: saved corpus now $(ls "$root/fuzz/corpus/$t" | wc -l) inputs"
  fi
done
exit $status
