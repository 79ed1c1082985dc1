// One line operation (a 4-line read) on the simulated board called directly,
// and called the way the binding to the vendor's library calls it: through a
// pointer of the export table's type into a plain function, as the library's
// export is. The binding itself runs on Windows only; there
// scripts/cross-windows.sh times the same operation through the stand-in
// library (bench/windows/binding_timing.cpp).

#include <benchmark/benchmark.h>

#include "core/sdk/dll/sdk_exports.h"
#include "core/sim/sim_board.h"

namespace {

using namespace vexlo;

// The board behind the plain function, as the stand-in library has one.
sim::SimBoard* g_board = nullptr;

std::int32_t GetBitsExport(std::uint32_t gpio, std::uint32_t first, std::uint32_t count, std::uint32_t* value) {
  return g_board->TwGPIOGetBits(gpio, first, count, value);
}

struct OpenBoard {
  sim::SimBoard board;
  sdk::TwHandle gpio = 0;
  OpenBoard() {
    board.TwInitSDK();
    gpio = board.TwGPIOOpen(board.TwGetDeviceHandle(0));
  }
  ~OpenBoard() {
    board.TwGPIOClose(gpio);
    board.TwUninitSDK();
  }
};

void BM_LineOpSimDirect(benchmark::State& state) {
  OpenBoard open;
  sdk::CaptureSdk& sdk = open.board;
  std::uint32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sdk.TwGPIOGetBits(open.gpio, 4, 4, &value));
  }
}

void BM_LineOpThroughExportPointer(benchmark::State& state) {
  OpenBoard open;
  g_board = &open.board;
  // As the binding holds it: a pointer it was handed at load time.
  sdk::dll::Exports<sdk::dll::Abi::kCdecl>::TwGPIOGetBits getBits = &GetBitsExport;
  benchmark::DoNotOptimize(getBits);
  std::uint32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(getBits(open.gpio, 4, 4, &value));
  }
  g_board = nullptr;
}

BENCHMARK(BM_LineOpSimDirect);
BENCHMARK(BM_LineOpThroughExportPointer);

}  // namespace
