#!/usr/bin/env bash
# Builds Release and runs every benchmark. Arguments go to the benchmark
# binary (e.g. --benchmark_filter=GetVersion).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_BENCH=ON \
  -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_GUI=OFF >/dev/null
cmake --build build/bench --target vexlo_bench >/dev/null
exec build/bench/bench/vexlo_bench "$@"
