// Recording eight 48 kHz 16-bit channels of the simulated board for 60 s
// of its time (scaled time, 20 times faster than real time): the CPU time
// of the thread that lines the channels up and writes the file, and of the
// whole process (the simulator's threads making the audio included), per
// second of audio, with the packets the queue had to drop (none expected)
// and the gaps logged. The same run into a sink that keeps nothing shows
// the share of lining up alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "core/capture/frame_sink.h"
#include "core/capture/multi_channel_capture.h"
#include "core/handover/blocking_waker.h"
#include "core/platform/clock.h"
#include "core/sim/sim_board.h"

#if VEXLO_HAVE_SNDFILE
#include "core/capture/sound_file.h"
#endif

namespace {

using namespace vexlo;

constexpr double kAudioSeconds = 60.0;
constexpr double kTimeScale = 20.0;

class DiscardingSink final : public capture::FrameSink {
 public:
  bool Begin(const capture::FrameFormat&) override { return true; }
  bool Write(std::span<const std::int16_t> samples) override {
    benchmark::DoNotOptimize(samples.data());
    return true;
  }
  bool End() override { return true; }
  std::string Error() const override { return ""; }
};

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Totals {
  double threadCpu = 0;
  double processCpu = 0;
  double wall = 0;
  double audio = 0;
  std::uint64_t drops = 0;
  std::uint64_t gaps = 0;
};

// One recording of channels 0-7 into `sink`, timed from the start to the
// file complete.
void RecordOnce(capture::FrameSink& sink, Totals& totals) {
  sim::BoardSettings settings;
  settings.stream.timeScale = kTimeScale;
  sim::SimBoard board(settings);
  board.TwInitSDK();
  handover::BlockingWaker waker;
  capture::MultiChannelCapture capture(board, waker, platform::CounterFrequency());
  std::vector<std::uint32_t> channels(8);
  std::iota(channels.begin(), channels.end(), 0u);

  const double thread0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto wall0 = std::chrono::steady_clock::now();
  if (!capture.Start(channels, sink, kAudioSeconds)) return;
  while (!capture.Done()) {
    (void)waker.WaitFor(std::chrono::milliseconds(50));
    if (!capture.Pump()) break;
  }
  (void)capture.Stop();
  totals.threadCpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
  totals.processCpu += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  totals.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  totals.audio += static_cast<double>(capture.Aligner().Frames()) / capture.Format().sampleRate;
  totals.drops += capture.QueueDrops();
  totals.gaps += capture.Aligner().GapCount();
  board.TwUninitSDK();
}

void Report(benchmark::State& state, const Totals& t) {
  state.counters["thread_cpu_ms_per_audio_s"] = 1000.0 * t.threadCpu / t.audio;
  state.counters["process_cpu_ms_per_audio_s"] = 1000.0 * t.processCpu / t.audio;
  state.counters["audio_s_per_wall_s"] = t.audio / t.wall;
  state.counters["audio_s"] = t.audio / static_cast<double>(state.iterations());
  state.counters["queue_drops"] = static_cast<double>(t.drops);
  state.counters["gaps"] = static_cast<double>(t.gaps);
}

#if VEXLO_HAVE_SNDFILE
void BM_RecordEightChannelsToFile(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "vexlo-bench-recording.wav";
  Totals totals;
  for (auto _ : state) {
    capture::SoundFileWriter file(path);
    RecordOnce(file, totals);
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  Report(state, totals);
}
BENCHMARK(BM_RecordEightChannelsToFile)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_AlignEightChannelsOnly(benchmark::State& state) {
  Totals totals;
  for (auto _ : state) {
    DiscardingSink sink;
    RecordOnce(sink, totals);
  }
  Report(state, totals);
}
BENCHMARK(BM_AlignEightChannelsOnly)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
