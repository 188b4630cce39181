#!/usr/bin/env bash
# Installs what is missing, builds the library and runs the quick-start
# program against it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
./build/examples/ombrasil_quickstart "$@"
