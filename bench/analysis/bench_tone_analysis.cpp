// What the analysis costs: one channel's figures per channel-second of
// 48 kHz audio; all eight channels of a 10 s, 48 kHz, 16-bit capture
// (samples decoded, each channel's figures on as many threads as there are
// cores, the crosstalk matrix and the delays), against `sox FILE -n stats` on the same capture as a WAV file
// (the anchor: a common tool's per-channel statistics of a file, which
// gives fewer figures); and one spectrum frame of 32,768 bins, as the views
// draw it.
//
// The capture: channel c carries its own tone at 1 kHz + 250 Hz * c, -6 dBFS,
// with a 2nd harmonic at -80 dBc, and its neighbours' tones at -90 dB,
// dithered to 16 bits.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/analysis/capture_analysis.h"
#include "core/analysis/channel_set.h"
#include "core/analysis/samples.h"
#include "core/analysis/bin_levels.h"
#include "core/analysis/tone_analysis.h"

#if VEXLO_HAVE_SNDFILE
#include <sndfile.h>
#endif
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace {

using namespace vexlo;

constexpr double kRate = 48000.0;
constexpr std::size_t kChannels = 8;
constexpr std::size_t kSeconds = 10;
constexpr std::size_t kFrames = static_cast<std::size_t>(kRate) * kSeconds;

double ToneHz(std::size_t channel) { return 1000.0 + 250.0 * static_cast<double>(channel); }

// The capture as the board delivers it: each channel's 16-bit little-endian
// bytes.
const std::vector<std::vector<std::uint8_t>>& CaptureBytes() {
  static const std::vector<std::vector<std::uint8_t>> bytes = [] {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> dither(-0.5, 0.5);
    std::vector<std::vector<std::uint8_t>> out(kChannels);
    const double twoPi = 2.0 * 3.14159265358979323846;
    for (std::size_t c = 0; c < kChannels; ++c) {
      out[c].reserve(2 * kFrames);
      const double own = ToneHz(c) / kRate;
      const double before = ToneHz((c + kChannels - 1) % kChannels) / kRate;
      const double after = ToneHz((c + 1) % kChannels) / kRate;
      for (std::size_t n = 0; n < kFrames; ++n) {
        const double k = static_cast<double>(n);
        const double v =
            0.5 * std::cos(twoPi * std::fmod(own * k, 1.0)) + 0.5e-4 * std::cos(twoPi * std::fmod(2.0 * own * k, 1.0)) +
            0.5 * 3.16e-5 *
                (std::cos(twoPi * std::fmod(before * k, 1.0)) + std::cos(twoPi * std::fmod(after * k, 1.0)));
        const double code = std::round(v * 32768.0 + dither(random) + dither(random));
        const auto word = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(code, -32768.0, 32767.0)));
        out[c].push_back(static_cast<std::uint8_t>(word & 0xFF));
        out[c].push_back(static_cast<std::uint8_t>(word >> 8));
      }
    }
    return out;
  }();
  return bytes;
}

std::vector<double> Decoded(std::size_t channel) {
  std::vector<double> x;
  analysis::AppendSamples(CaptureBytes()[channel], 16, x);
  return x;
}

// One channel's figures (10 s of it per iteration); the rate is in
// channel-seconds of audio per second.
void BM_ToneFiguresPerChannelSecond(benchmark::State& state) {
  const std::vector<double> x = Decoded(0);
  analysis::ToneAnalyzer analyzer;
  for (auto _ : state) {
    analysis::ToneFigures figures = analyzer.Analyze(x, kRate);
    benchmark::DoNotOptimize(figures);
  }
  state.counters["channel_seconds"] =
      benchmark::Counter(static_cast<double>(kSeconds * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ToneFiguresPerChannelSecond)->Unit(benchmark::kMillisecond);

// Everything for the whole capture, as analyze does it: decoding, eight
// channels' figures (on as many threads as the machine has cores), the
// crosstalk matrix and the delays, every figure with its floor.
void BM_EightChannelsTenSeconds(benchmark::State& state) {
  CaptureBytes();  // made once, before the timing
  std::vector<std::vector<double>> channels(kChannels);
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t c = 0; c < kChannels; ++c) numbers.push_back(c);
  for (auto _ : state) {
    std::vector<std::span<const double>> spans;
    for (std::size_t c = 0; c < kChannels; ++c) {
      channels[c].clear();
      analysis::AppendSamples(CaptureBytes()[c], 16, channels[c]);
      spans.emplace_back(channels[c]);
    }
    analysis::Report report = analysis::AnalyzeCapture(spans, numbers, static_cast<std::uint32_t>(kRate), 16);
    benchmark::DoNotOptimize(report);
  }
  state.counters["channel_seconds"] =
      benchmark::Counter(static_cast<double>(kChannels * kSeconds * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["threads"] = static_cast<double>(std::min<std::size_t>(std::thread::hardware_concurrency(), kChannels));
}
BENCHMARK(BM_EightChannelsTenSeconds)->Unit(benchmark::kMillisecond)->UseRealTime();

// The crosstalk matrix and delays alone, from the channels' figures.
void BM_CrosstalkAndDelaysEightChannels(benchmark::State& state) {
  std::vector<std::vector<double>> channels;
  std::vector<analysis::ToneFigures> tones;
  std::vector<std::span<const double>> spans;
  analysis::ToneAnalyzer analyzer;
  for (std::size_t c = 0; c < kChannels; ++c) channels.push_back(Decoded(c));
  for (const std::vector<double>& c : channels) {
    tones.push_back(analyzer.Analyze(c, kRate));
    spans.emplace_back(c);
  }
  for (auto _ : state) {
    analysis::ChannelSetFigures set = analysis::AnalyzeChannelSet(spans, kRate, tones);
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_CrosstalkAndDelaysEightChannels)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: sox's statistics of the same capture as an 8-channel 16-bit
// WAV file, the whole command timed (its start included, as a user meets
// it).
void BM_SoxStatsEightChannelsTenSeconds(benchmark::State& state) {
#if VEXLO_HAVE_SNDFILE
  if (std::system("sox --version >/dev/null 2>&1") != 0) {
    state.SkipWithError("sox is not installed (scripts/install-deps.sh installs it)");
    return;
  }
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vexlo-bench-" + std::to_string(std::random_device{}()) + ".wav");
  SF_INFO info{};
  info.samplerate = static_cast<int>(kRate);
  info.channels = static_cast<int>(kChannels);
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sf = sf_open(file.string().c_str(), SFM_WRITE, &info);
  if (sf == nullptr) {
    state.SkipWithError("cannot write the WAV file");
    return;
  }
  std::vector<short> frames(kFrames * kChannels);
  for (std::size_t c = 0; c < kChannels; ++c) {
    const std::vector<std::uint8_t>& b = CaptureBytes()[c];
    for (std::size_t n = 0; n < kFrames; ++n) {
      frames[n * kChannels + c] = static_cast<short>(static_cast<std::uint16_t>(b[2 * n] | (b[2 * n + 1] << 8)));
    }
  }
  sf_writef_short(sf, frames.data(), static_cast<sf_count_t>(kFrames));
  sf_close(sf);
  const std::string command = "sox \"" + file.string() + "\" -n stats 2>/dev/null";
  // Wall time per run (the benchmark's time) and sox's own CPU time, which
  // a busy machine moves less: the figure to set beside the analysis's CPU
  // time.
  const auto childCpuSeconds = [] {
#if defined(_WIN32)
    return 0.0;  // not counted on Windows
#else
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
#endif
  };
  const double cpuBefore = childCpuSeconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto end = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError("sox failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["sox_cpu_ms"] = 1e3 * (childCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
  std::filesystem::remove(file);
  state.counters["channel_seconds"] =
      benchmark::Counter(static_cast<double>(kChannels * kSeconds * state.iterations()), benchmark::Counter::kIsRate);
#else
  state.SkipWithError("built without libsndfile: no WAV file for sox");
#endif
}
BENCHMARK(BM_SoxStatsEightChannelsTenSeconds)->UseManualTime()->Unit(benchmark::kMillisecond);

// One frame of the spectrum view: 32,768 bins from 65,536 samples.
void BM_SpectrumFrame32768Bins(benchmark::State& state) {
  const std::vector<double> x = Decoded(0);
  analysis::SpectrumAnalyzer analyzer(65536);
  std::vector<double> dbfs;
  for (auto _ : state) {
    analyzer.Compute(std::span<const double>(x).first(65536), dbfs);
    benchmark::DoNotOptimize(dbfs.data());
  }
}
BENCHMARK(BM_SpectrumFrame32768Bins)->Unit(benchmark::kMillisecond);

}  // namespace
