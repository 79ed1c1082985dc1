// Link speed on the simulated board, as a ratio to the floor the link's
// mandated waits set: 90 us for every byte clocked (8 x 5 us clock high plus
// the 50 us gap), polls included. The rest is the cost of the line
// operations and of the panel around them.

#include <benchmark/benchmark.h>

#include "core/app/control_panel.h"
#include "core/mcu/link.h"
#include "bench_support.h"
#include "core/platform/clock.h"
#include "core/sim/sim_board.h"

namespace {

using namespace vexlo;
using bench::NullView;
using bench::RunAgainstFloor;

constexpr double kByteFloorUs = 90.0;

void GetVersion(benchmark::State& state, std::int32_t readyAfterPolls, double bytes) {
  sim::BoardSettings settings;
  settings.devices.resize(1);
  settings.devices[0].mcu.readyAfterPolls = readyAfterPolls;
  sim::SimBoard board(settings);
  NullView view;
  app::ControlPanel panel(board, view, platform::CounterFrequency());
  panel.OnInitDialog();
  RunAgainstFloor(state, bytes * kByteFloorUs, [&] { benchmark::DoNotOptimize(panel.OnGetVer()); });
}

// Code, ready at the first poll, two replies, echo.
void BM_GetVersionReadyMcu(benchmark::State& state) { GetVersion(state, 0, 5); }
// Code, 100 polls, two replies, echo.
void BM_GetVersionSilentMcu(benchmark::State& state) { GetVersion(state, sim::kNever, 104); }

// SDK open, line set-up and both greetings (3 + 5 bytes) on two devices.
void BM_DiscoveryTwoDevices(benchmark::State& state) {
  NullView view;
  RunAgainstFloor(state, 2 * (3 + 5) * kByteFloorUs, [&] {
    sim::SimBoard board;
    app::ControlPanel panel(board, view, platform::CounterFrequency());
    panel.OnInitDialog();
    panel.OnCancel();
  });
}

// The machine's own share: one clock-high wait alone against its 5 us. On a
// virtual machine interrupts and stolen time show here, and every ratio
// above carries the same share.
void BM_WaitFiveMicroseconds(benchmark::State& state) {
  mcu::LinkContext link;
  link.ticksPerUs = mcu::TicksPerUs(platform::CounterFrequency());
  RunAgainstFloor(state, 5.0, [&] { mcu::LinkWaitMicroseconds(link, 5); });
}

BENCHMARK(BM_WaitFiveMicroseconds)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GetVersionReadyMcu)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GetVersionSilentMcu)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DiscoveryTwoDevices)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
