#!/bin/sh
# Instructions and heap allocations per consume, the library's and bare
# libcurl's, from fixed numbers of calls (deterministic, unlike timings).
#   bench/count_consume.sh BUILD_DIR [CALLS]
# Needs valgrind. The service runs in a process of its own, outside the count.
set -eu
build=${1:?usage: count_consume.sh BUILD_DIR [CALLS]}
calls=${2:-1000}
program="$build/bench/ombrasil_consume_count"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for mode in library raw; do
  "$program" "$mode" "$calls"
  valgrind --tool=callgrind --toggle-collect=measured_calls --collect-atstart=no \
    --callgrind-out-file="$out/$mode.out" "$program" "$mode" "$calls" >/dev/null 2>"$out/$mode.log"
  total=$(sed -n 's/^summary: *//p' "$out/$mode.out" | awk '{print $1}')
  echo "$mode: $(( total / calls )) instructions per call ($total over $calls calls)"
done
