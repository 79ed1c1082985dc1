#!/usr/bin/env bash
# Builds Release and runs the benchmarks: the link and programming ones
# (vexlo_bench), the audio ones, which need Qt and run on its offscreen
# platform (vexlo_bench_gui), then the analysis and recording ones
# (vexlo_bench_analysis). Arguments go to every binary
# (e.g. --benchmark_filter=GetVersion); a filter that matches nothing in one
# of them is not an error.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_BENCH=ON \
  -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_GUI=ON >/dev/null
cmake --build build/bench --target vexlo_bench vexlo_bench_gui vexlo_bench_analysis >/dev/null
build/bench/bench/vexlo_bench "$@"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" build/bench/bench/vexlo_bench_gui "$@"
build/bench/bench/vexlo_bench_analysis "$@"
