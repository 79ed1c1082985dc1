#!/usr/bin/env bash
# Builds the core and CLI tests with ThreadSanitizer and runs the ones whose
# code runs on more than one thread: the simulated board's capture threads,
# the packet hand-over, the stream port, the captures of the audio window
# and the CLI, the analysis window's captures and its own thread, and the
# analysis of a capture's channels on every core, the aligned captures
# (the frame aligner on the simulated board, record), and the windows on a
# board other than 0. Any report of a race or a deadlock fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_TSAN=ON -DVEXLO_WERROR=ON \
  -DVEXLO_BUILD_GUI=OFF -DVEXLO_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
cd build/tsan
ctest --output-on-failure -j "$(nproc)" -R "${VEXLO_TSAN_TESTS:-^(SimAudio|PacketHandOver|StreamPort|Eval|Monitor|PacketFigures|AllChan|CliAudio|CliAnalyze|AnalysisWindow|AnalysisChannelSet|FrameAligner|MultiChannelCapture|CliRecord|OnBoard|AnalysisSink|CaptureAnalyzer)[A-Za-z]*\.}"
