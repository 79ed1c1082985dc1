#!/usr/bin/env bash
# Runs ./test.sh several times in a row (VEXLO_STRESS_RUNS, default 3) while
# two busy loops keep both cores of a two-core machine busy, to show that no
# test's verdict depends on the machine having time to spare. The loops are
# started here and ended by their process ids, however the run ends.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${VEXLO_STRESS_RUNS:-3}"
loops="${VEXLO_STRESS_LOOPS:-2}"

pids=()
stop_loops() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_loops EXIT
for ((i = 0; i < loops; i++)); do
  yes >/dev/null &
  pids+=("$!")
done
echo "stress-test: $loops busy loops (pids ${pids[*]}), $runs runs of ./test.sh"

passed=0
for ((run = 1; run <= runs; run++)); do
  log="build/stress-run-$run.log"
  mkdir -p build
  start=$(date +%s)
  if ./test.sh >"$log" 2>&1; then
    status=passed
    passed=$((passed + 1))
  else
    status="FAILED (see $log)"
  fi
  echo "stress-test: run $run: $status in $(($(date +%s) - start)) s; $(grep -h 'tests passed' "$log" | tr '\n' ' ')"
done
echo "stress-test: $passed of $runs runs passed"
[[ $passed -eq $runs ]]
