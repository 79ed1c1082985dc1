#pragma once
// Shared by the benchmarks: a panel view that shows nothing, and timing of
// an operation against the floor its mandated waits set.

#include <benchmark/benchmark.h>

#include <string>

#include "core/app/null_views.h"
#include "core/platform/clock.h"

namespace vexlo::bench {

using NullView = app::NullPanelView;

// Times `body` per iteration on the counter and reports the ratio to a
// floor of `floorUs` microseconds per iteration.
template <typename Body>
void RunAgainstFloor(benchmark::State& state, double floorUs, Body body) {
  const double frequency = static_cast<double>(platform::CounterFrequency());
  double seconds = 0;
  for (auto _ : state) {
    const std::int64_t start = platform::CounterNow();
    body();
    seconds += static_cast<double>(platform::CounterNow() - start) / frequency;
  }
  state.counters["floor_ratio"] = seconds / (floorUs * 1e-6 * static_cast<double>(state.iterations()));
  state.counters["floor_us"] = floorUs;
}

}  // namespace vexlo::bench
