// The simulated board's audio: the cost of making a packet's samples, the
// simulator's own CPU time per second of audio for eight 48 kHz 16-bit
// channels in real time, and how fast a time scale it keeps up with while
// every channel stays within one packet of the others.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/sim/sim_board.h"
#include "core/sim/sim_signal.h"

namespace {

using namespace vexlo;

constexpr std::uint32_t kChannels = 8;

void GeneratePackets(benchmark::State& state, const sim::ChannelSignal& channel) {
  sim::AudioParams params;
  params.packetLength = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::uint8_t> out(params.packetLength);
  std::uint64_t packet = 0;
  for (auto _ : state) {
    sim::GeneratePacket(channel, params, 0, packet++, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * params.packetLength);
}

// One 16-bit packet of the default sine, bytes per second reported.
void BM_GeneratePacket(benchmark::State& state) {
  GeneratePackets(state, sim::ResolveChannel(sim::DeviceSettings{}, 0));
}
BENCHMARK(BM_GeneratePacket)->Arg(128)->Arg(4096);

// The same with one fault setting each (or all of them): what a channel
// that carries an analysis's known answer costs.
void BM_GeneratePacketFaults(benchmark::State& state) {
  sim::DeviceSettings device;
  sim::ChannelSettings& c = device.channels.emplace_back(sim::DefaultChannelSettings(0));
  const auto which = state.range(1);
  if (which == 0 || which == 4) c.harmonics = {{2, -70}, {3, -60}, {5, -80}};
  if (which == 1 || which == 4) c.noiseDbfs = -90;
  if (which == 2 || which == 4) c.crosstalk = {{1, -70}};
  if (which == 3 || which == 4) {
    c.dc = 0.01;
    c.delaySamples = 0.25;
  }
  state.SetLabel(std::array{"harmonics", "noise", "crosstalk", "dc+delay", "all"}[static_cast<std::size_t>(which)]);
  GeneratePackets(state, sim::ResolveChannel(device, 0));
}
BENCHMARK(BM_GeneratePacketFaults)->ArgsProduct({{4096}, {0, 1, 2, 3, 4}});

// What the callback sees: packets per channel, and the largest difference
// between two channels' counts found when a packet arrives.
struct Counts {
  static std::int32_t Callback(std::uint32_t channel, const std::uint8_t*, std::uint32_t, void* context,
                               std::uint32_t, std::uint32_t) {
    auto& c = *static_cast<Counts*>(context);
    if (channel >= kChannels) return 0;
    const std::uint64_t mine = c.packets[channel].fetch_add(1, std::memory_order_relaxed) + 1;
    std::uint64_t least = mine;
    for (const auto& p : c.packets) least = std::min(least, p.load(std::memory_order_relaxed));
    std::uint64_t spread = c.spread.load(std::memory_order_relaxed);
    while (mine - least > spread && !c.spread.compare_exchange_weak(spread, mine - least)) {
    }
    return 1;
  }
  std::uint64_t Least() const {
    std::uint64_t least = UINT64_MAX;
    for (const auto& p : packets) least = std::min(least, p.load());
    return least;
  }
  std::array<std::atomic<std::uint64_t>, kChannels> packets{};
  std::atomic<std::uint64_t> spread{0};
};

struct Run {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  double audioSeconds = 0;  // delivered by every channel
  std::uint64_t spread = 0;
};

// Eight channels of 48 kHz 16-bit audio in `packetLength`-byte packets,
// captured for `wall` of wall time after the first packet.
Run Capture(double timeScale, std::uint32_t packetLength, std::chrono::milliseconds wall) {
  sim::BoardSettings settings;
  settings.stream.timeScale = timeScale;
  sim::SimBoard board(settings);
  board.TwInitSDK();
  Counts counts;
  board.TwRegisterAudioStreamCallback(&Counts::Callback, &counts);
  std::vector<sdk::TwHandle> handles;
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    handles.push_back(board.TwChannelOpen(c));
    board.TwSetAudioPara(handles.back(), sdk::kAudioPacketLength, packetLength);
  }
  for (sdk::TwHandle h : handles) board.TwStartAudioCapture(h);
  while (counts.Least() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));

  const std::uint64_t before = counts.Least();
  const std::clock_t cpuStart = std::clock();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(wall);
  Run run;
  run.cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.audioSeconds = static_cast<double>(counts.Least() - before) * packetLength / 96000.0;
  run.spread = counts.spread.load();
  for (sdk::TwHandle h : handles) board.TwStopAudioCapture(h);
  return run;
}

// Real time: the simulator's CPU time (its threads and this idle one) per
// second of audio of all eight channels, as a share of one core.
void BM_SimAudioRealTimeCost(benchmark::State& state) {
  const auto packetLength = static_cast<std::uint32_t>(state.range(0));
  Run total;
  for (auto _ : state) {
    const Run run = Capture(1.0, packetLength, std::chrono::milliseconds(2000));
    total.cpuSeconds += run.cpuSeconds;
    total.audioSeconds += run.audioSeconds;
    total.spread = std::max(total.spread, run.spread);
  }
  state.counters["cpu_percent_of_core"] = 100.0 * total.cpuSeconds / total.audioSeconds;
  state.counters["spread_packets"] = static_cast<double>(total.spread);
}
BENCHMARK(BM_SimAudioRealTimeCost)->Arg(4096)->Arg(128)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scaled time, 128-byte packets: the scale the simulator reached against the
// one asked for, and the largest difference between two channels' packet
// counts. keeps_up: 1 when it reached at least 95 % of the asked scale with
// every channel within one packet; the highest such scale is the figure.
void BM_SimAudioScale(benchmark::State& state) {
  const auto scale = static_cast<double>(state.range(0));
  Run total;
  for (auto _ : state) {
    const Run run = Capture(scale, 128, std::chrono::milliseconds(500));
    total.wallSeconds += run.wallSeconds;
    total.audioSeconds += run.audioSeconds;
    total.cpuSeconds += run.cpuSeconds;
    total.spread = std::max(total.spread, run.spread);
  }
  const double reached = total.audioSeconds / total.wallSeconds;
  state.counters["reached_scale"] = reached;
  state.counters["spread_packets"] = static_cast<double>(total.spread);
  state.counters["cpu_percent_of_core"] = 100.0 * total.cpuSeconds / total.wallSeconds;
  state.counters["keeps_up"] = reached >= 0.95 * scale && total.spread <= 1 ? 1 : 0;
}
BENCHMARK(BM_SimAudioScale)
    ->Arg(10)->Arg(50)->Arg(100)->Arg(200)->Arg(500)->Arg(1000)->Arg(2000)
    ->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
