// The all-channel test: the per-packet work on the SDK's threads, and the
// whole test on the simulated board with eight channels of 48 kHz 16-bit
// audio in 128-byte packets (6,000 notifications a second in real time).

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>

#include "core/app/control_panel.h"
#include "core/audio/all_chan_test.h"
#include "core/audio/audio_eval.h"
#include "core/handover/blocking_waker.h"
#include "bench_support.h"
#include "core/platform/clock.h"
#include "core/sim/sim_board.h"

namespace {

using namespace vexlo;

class NoWake final : public handover::PacketHandOver::Waker {
 public:
  void Wake() override {}
};

// One packet's figures, priority check and notification included, channels
// taken in turn as eight SDK threads would deliver them. The notifications
// are taken out of the ring between timed stretches, as the UI thread would.
void BM_UpdateChannelStats(benchmark::State& state) {
  NoWake wake;
  audio::ChannelStats stats(wake);
  stats.m_ticksPerByte = 1e9 / 96000.0;
  std::uint64_t stamp = 0;
  std::uint32_t channel = 0;
  std::size_t posted = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stats.UpdateChannelStats(channel, stamp, 128));
    channel = (channel + 1) & 7;
    stamp += 1'333'333 / 8;
    if (++posted == handover::NotifyQueue::kCapacity / 2) {
      state.PauseTiming();
      stats.m_queue.Drain([](std::uint32_t, std::uint32_t) {});
      posted = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateChannelStats);

using app::NullEvalView;
using app::NullTestView;

// The test running on the simulated board, its notifications handled on
// this thread as the window's UI thread would (texts of the rows included,
// no painting). The time scale multiplies the offered rate: 6,000
// notifications a second at 1, 60,000 at 10. Reported: packets counted (each
// one notification) a second against those offered, drops, the largest
// queue of notifications waiting for the UI thread, and the
// process's CPU time per second of audio (all eight channels, the
// simulator's threads included).
void BM_AllChanTestOnSim(benchmark::State& state) {
  const double timeScale = static_cast<double>(state.range(0));
  sim::BoardSettings settings;
  settings.stream.timeScale = timeScale;
  sim::SimBoard board(settings);
  bench::NullView panelView;
  app::ControlPanel panel(board, panelView, platform::CounterFrequency());
  panel.OnInitDialog();
  for (std::uint32_t channel = 0; channel < audio::kTestChannels; ++channel) {
    const sdk::TwHandle h = board.TwChannelOpen(channel);
    board.TwSetAudioPara(h, sdk::kAudioPacketLength, 128);
    board.TwChannelClose(h);
  }
  NullEvalView evalView;
  audio::OscTrace osc;
  handover::BlockingWaker evalLoop;
  audio::AudioEval eval(panel, board.TwGetDeviceHandle(0), evalView, osc, evalLoop);
  eval.OnInitDialog();
  eval.Fields().limit = 3600;
  NullTestView view;
  handover::BlockingWaker loop;
  audio::AllChanTest test(eval.LentToTestAll(), board, view, loop);
  test.OnInitDialog();
  test.Fields().start = 1;
  test.OnStart();

  std::uint64_t counted = 0;
  double wallSeconds = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    const std::uint64_t packetsBefore = [&] {
      std::uint64_t n = 0;
      for (const auto& f : test.Stats().m_figures) n += f.stream.Packets();
      return n;
    }();
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end) {
      if (loop.WaitFor(std::chrono::milliseconds(5))) test.DeliverNotifications();
    }
    wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpuSeconds += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::uint64_t packetsAfter = 0;
    for (const auto& f : test.Stats().m_figures) packetsAfter += f.stream.Packets();
    counted += packetsAfter - packetsBefore;
  }
  std::uint64_t drops = 0;
  for (const auto& f : test.Stats().m_figures) drops += f.dropCount.load();
  state.counters["offered_per_s"] = 6000.0 * timeScale;
  state.counters["counted_per_s"] = static_cast<double>(counted) / wallSeconds;
  state.counters["drops"] = static_cast<double>(drops);
  state.counters["queue_max"] = test.PendingMax();
  state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpuSeconds / (wallSeconds * timeScale);
  test.OnCancel();
  eval.OnCancel();
}
BENCHMARK(BM_AllChanTestOnSim)->Arg(1)->Arg(10)->Arg(20)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
