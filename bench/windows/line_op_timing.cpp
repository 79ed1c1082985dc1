// line_op_timing STANDIN: the cost of one line operation (a 4-line read)
// through the binding to the vendor's library, on the stand-in library
// STANDIN, and on the simulated board called directly. A report only, with
// no verdict: Google Benchmark has no build for Windows here, so this times
// itself on the monotonic counter (best of several rounds).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>

#include "core/platform/clock.h"
#include "core/sdk/dll/dll_capture_sdk.h"
#include "core/sim/sim_board.h"

namespace {

using namespace vexlo;

constexpr int kOps = 200000;
constexpr int kRounds = 5;

// Nanoseconds per operation, the best round.
double Time(sdk::CaptureSdk& sdk) {
  sdk.TwInitSDK();
  const sdk::TwHandle gpio = sdk.TwGPIOOpen(sdk.TwGetDeviceHandle(0));
  std::uint32_t value = 0;
  std::int64_t sum = 0;
  double best = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    const std::int64_t start = platform::CounterNow();
    for (int i = 0; i < kOps; ++i) sum += sdk.TwGPIOGetBits(gpio, 4, 4, &value);
    const std::int64_t ticks = platform::CounterNow() - start;
    best = std::min(best, static_cast<double>(ticks) * 1e9 / static_cast<double>(platform::CounterFrequency()) / kOps);
  }
  sdk.TwGPIOClose(gpio);
  sdk.TwUninitSDK();
  if (sum != static_cast<std::int64_t>(kOps) * kRounds) std::fprintf(stderr, "line_op_timing: a read failed\n");
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: line_op_timing STANDIN-DLL\n");
    return 2;
  }
  try {
    std::unique_ptr<sdk::CaptureSdk> binding = sdk::dll::OpenDllSdk({std::filesystem::path(argv[1]), sdk::dll::kDefaultAbi});
    sim::SimBoard board;
    const double direct = Time(board);
    const double through = Time(*binding);
    std::printf("line operation (4-line read), best of %d rounds of %d:\n", kRounds, kOps);
    std::printf("  simulated board directly      %8.1f ns\n", direct);
    std::printf("  binding, stand-in library     %8.1f ns  (%.2f x)\n", through, through / direct);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "line_op_timing: %s\n", e.what());
    return 1;
  }
}
