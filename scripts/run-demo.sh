#!/usr/bin/env bash
# Sets up, builds and runs what Oru can show so far: the interpreter benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
echo "No guest program can be run yet; running the interpreter benchmark instead."
./build/bench/core_bench
