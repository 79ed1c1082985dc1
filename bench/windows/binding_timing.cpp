// binding_timing STANDIN: what the binding to the vendor's library costs,
// on the stand-in library STANDIN against the simulated board called
// directly in the same run:
//   - one line operation (a 4-line read);
//   - GET_VERSION as the control panel sends it (5 bytes on the link), as a
//     ratio to the floor its mandated waits set, beside the machine's bare
//     5 us busy-wait against its own floor.
// A report only, with no verdict: Google Benchmark has no build for Windows
// here, so this times itself on the monotonic counter (best of several
// rounds).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include "core/app/control_panel.h"
#include "core/app/null_views.h"
#include "core/mcu/link.h"
#include "core/platform/clock.h"
#include "core/sdk/dll/dll_capture_sdk.h"
#include "core/sim/sim_board.h"

namespace {

using namespace vexlo;

constexpr int kRounds = 5;
constexpr int kLineOps = 200000;
constexpr int kGetVersions = 200;
constexpr int kWaits = 20000;
// GET_VERSION to a ready MCU: code, two replies, echo and the first poll's
// byte, each 8 x 5 us clock high plus the 50 us gap.
constexpr double kGetVersionFloorUs = 5 * 90.0;

double Seconds(std::int64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(platform::CounterFrequency());
}

// The best of kRounds rounds of `count` calls of `body`, in seconds per call.
template <typename Body>
double BestPerCall(int count, Body body) {
  double best = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    const std::int64_t start = platform::CounterNow();
    for (int i = 0; i < count; ++i) body();
    best = std::min(best, Seconds(platform::CounterNow() - start) / count);
  }
  return best;
}

double LineOpNs(sdk::CaptureSdk& sdk) {
  sdk.TwInitSDK();
  const sdk::TwHandle gpio = sdk.TwGPIOOpen(sdk.TwGetDeviceHandle(0));
  std::uint32_t value = 0;
  std::int64_t failed = 0;
  const double seconds = BestPerCall(kLineOps, [&] { failed += sdk.TwGPIOGetBits(gpio, 4, 4, &value) != 1; });
  sdk.TwGPIOClose(gpio);
  sdk.TwUninitSDK();
  if (failed != 0) std::fprintf(stderr, "binding_timing: %lld line reads failed\n", static_cast<long long>(failed));
  return seconds * 1e9;
}

double GetVersionRatio(sdk::CaptureSdk& sdk) {
  app::NullPanelView view;
  app::ControlPanel panel(sdk, view, platform::CounterFrequency());
  panel.OnInitDialog();
  int failed = 0;
  const double seconds = BestPerCall(kGetVersions, [&] { failed += !panel.OnGetVer(); });
  panel.OnCancel();
  if (failed != 0) std::fprintf(stderr, "binding_timing: %d GET_VERSION exchanges failed\n", failed);
  return seconds / (kGetVersionFloorUs * 1e-6);
}

double BareWaitRatio() {
  mcu::LinkContext link;
  link.ticksPerUs = mcu::TicksPerUs(platform::CounterFrequency());
  return BestPerCall(kWaits, [&] { mcu::LinkWaitMicroseconds(link, 5); }) / 5e-6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: binding_timing STANDIN-DLL\n");
    return 2;
  }
  try {
    std::unique_ptr<sdk::CaptureSdk> binding = sdk::dll::OpenDllSdk({std::filesystem::path(argv[1]), sdk::dll::kDefaultAbi});
    sim::SimBoard board;
    const double directNs = LineOpNs(board);
    const double throughNs = LineOpNs(*binding);
    const double bare = BareWaitRatio();
    const double directRatio = GetVersionRatio(board);
    const double throughRatio = GetVersionRatio(*binding);
    std::printf("best of %d rounds; counter %lld Hz\n", kRounds, static_cast<long long>(platform::CounterFrequency()));
    std::printf("line operation (4-line read), %d per round:\n", kLineOps);
    std::printf("  simulated board directly      %8.1f ns\n", directNs);
    std::printf("  binding, stand-in library     %8.1f ns  (%.2f x)\n", throughNs, throughNs / directNs);
    std::printf("bare 5 us busy-wait, %d per round:   %.3f x its floor\n", kWaits, bare);
    std::printf("GET_VERSION (floor %.0f us), %d per round:\n", kGetVersionFloorUs, kGetVersions);
    std::printf("  simulated board directly      %.3f x floor\n", directRatio);
    std::printf("  binding, stand-in library     %.3f x floor  (%.3f x directly)\n", throughRatio, throughRatio / directRatio);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "binding_timing: %s\n", e.what());
    return 1;
  }
}
