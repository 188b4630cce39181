#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs every one of them for
# SECONDS, a few at a time (FUZZ_JOBS, default 4). Inputs that reach new
# code are merged into the target's corpus (fuzz/corpus/<target>/); crashes,
# leaks and time-outs are kept in <build>/fuzz-findings/<target>/ and listed
# at the end, and the script then fails. A finding becomes a corpus entry
# once it is fixed, so the replay tests keep it fixed.
#   scripts/fuzz.sh SECONDS [TARGET...]
# BUILD_DIR chooses the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds="$1"
shift
build="${BUILD_DIR:-build-fuzz}"
jobs="${FUZZ_JOBS:-4}"

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for source in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DOMBRASIL_BUILD_FUZZ=ON \
  -DOMBRASIL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fuzzers=()
for t in "${targets[@]}"; do fuzzers+=("${t}_fuzzer"); done
cmake --build "$build" -j"$jobs" --target "${fuzzers[@]}"

run_one() {
  local target="$1"
  local corpus="fuzz/corpus/$target"
  local fresh="$build/fuzz-new/$target"
  local findings="$build/fuzz-findings/$target"
  local log="$build/fuzz-logs/$target.log"
  mkdir -p "$corpus" "$fresh" "$findings" "$(dirname "$log")"
  # Fresh inputs go to a scratch folder; only those that add coverage are
  # merged into the committed corpus afterwards.
  "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$fresh" "$corpus" >"$log" 2>&1 || true
  "$build/fuzz/${target}_fuzzer" -merge=1 -artifact_prefix="$findings/" "$corpus" "$fresh" >>"$log" 2>&1 || true
  local runs
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)"
  echo "$target: ${runs:-?} runs, $(ls "$findings" | wc -l) findings (log: $log)"
}

export -f run_one
export build seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}

status=0
for t in "${targets[@]}"; do
  for f in "$build/fuzz-findings/$t"/*; do
    [[ -e "$f" ]] || continue
    echo "finding: $f"
    status=1
  done
done
exit "$status"
