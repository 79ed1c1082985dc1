// In-system programming speed on the simulated board, as a ratio to the
// floor its clock sets: 5 us of clock-high time for each of the 32 bits of
// every instruction sent, polls included. The chip is set to finish every
// write by the first poll, so no millisecond waits enter the figures.

#include <benchmark/benchmark.h>

#include "core/app/control_panel.h"
#include "bench_support.h"
#include "core/platform/clock.h"
#include "core/programmer/mcu_isp.h"
#include "core/sim/sim_board.h"

namespace {

using namespace vexlo;

constexpr double kInstructionFloorUs = 32 * 5.0;

class NullReport final : public programmer::IspReport {
 public:
  void SetInfo(const std::string&) override {}
  void AppendInfo(const std::string&) override {}
  void ShowInfo() override {}
  void SetProgressRange(std::int32_t) override {}
  void SetProgress(std::int32_t) override {}
};

// The MCU of a started board in programming mode, its chip never busy, and
// a full 8 KB image.
struct Bench {
  Bench() : board(FastBoard()), panel(board, view, platform::CounterFrequency()) {
    panel.OnInitDialog();
    gpio = board.TwGPIOOpen(board.TwGetDeviceHandle(0));
    isp = std::make_unique<programmer::McuIsp>(panel.Link(), gpio, 0, report);
    isp->EnterProgMode();
    for (std::size_t i = 0; i < programmer::kImageSize; ++i) hex.image[i] = static_cast<std::uint8_t>(i * 13);
    hex.endAddr = hex.highAddr = programmer::kImageSize - 1;
    hex.loaded = true;
  }
  static sim::BoardSettings FastBoard() {
    sim::BoardSettings s;
    s.devices.resize(1);
    auto& m = s.devices[0].mcu;
    m.eraseBusyPolls = m.pageBusyPolls = m.fuseBusyPolls = 0;
    return s;
  }
  sim::SimBoard board;
  bench::NullView view;
  app::ControlPanel panel;
  sdk::TwHandle gpio = 0;
  NullReport report;
  std::unique_ptr<programmer::McuIsp> isp;
  programmer::HexImage hex;
};

// One read instruction per byte.
void BM_CompareFull8K(benchmark::State& state) {
  Bench b;
  bench::RunAgainstFloor(state, programmer::kImageSize * kInstructionFloorUs,
                        [&] { benchmark::DoNotOptimize(b.isp->CompareFlash(b.hex)); });
}

// Erase and its poll, 128 pages of 64 loads, a write and a poll each, and
// three fuse writes with a poll each.
void BM_ProgramFull8K(benchmark::State& state) {
  Bench b;
  constexpr double kInstructions = 2 + 128 * (64 + 2) + 3 * 2;
  bench::RunAgainstFloor(state, kInstructions * kInstructionFloorUs,
                        [&] { benchmark::DoNotOptimize(b.isp->ProgramFlash(b.hex)); });
}

BENCHMARK(BM_CompareFull8K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ProgramFull8K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
