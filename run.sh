#!/usr/bin/env bash
# Builds vexlo (Release) and starts it on the simulated board.
# Arguments go to the program, e.g. ./run.sh --sim scenario.json
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_BENCH=OFF >/dev/null
cmake --build build/release --target vexlo vexlo-cli >/dev/null

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no display; run 'xvfb-run ./run.sh' for a virtual one, or use the CLI: build/release/src/cli/vexlo-cli --help" >&2
  exit 1
fi
exec build/release/src/gui/vexlo "$@"
