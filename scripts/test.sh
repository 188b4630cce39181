#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a
# plain build, once under AddressSanitizer with UndefinedBehaviorSanitizer,
# once under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs="$(nproc)"
# A sanitized test program can take 2 GiB (the large-input cases), and the
# sanitizers reserve more besides: one job per 3 GiB available, however many
# cores, so a parallel run cannot exhaust memory.
available_kib="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)"
sanitized_jobs=$(( available_kib / (3 * 1024 * 1024) ))
if (( sanitized_jobs < 1 )); then sanitized_jobs=1; fi
if (( sanitized_jobs > jobs )); then sanitized_jobs="$jobs"; fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DOMBRASIL_SANITIZE=address \
  -DOMBRASIL_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$sanitized_jobs"

# The test programs carry their own ThreadSanitizer settings: a race fails
# the test that met it.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DOMBRASIL_SANITIZE=thread \
  -DOMBRASIL_BUILD_BENCH=OFF
cmake --build build-tsan -j"$jobs"
ctest --test-dir build-tsan --output-on-failure -j"$sanitized_jobs"
