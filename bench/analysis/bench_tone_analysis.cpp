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
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/analysis/capture_analysis.h"
#include "core/analysis/channel_set.h"
#include "core/analysis/samples.h"
#include "core/analysis/bin_levels.h"
#include "core/analysis/tone_analysis.h"
#include "core/util/cores.h"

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
  std::vector<std::vector<float>> channels(kChannels);
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t c = 0; c < kChannels; ++c) numbers.push_back(c);
  for (auto _ : state) {
    // Decoded to floats, as a capture is held.
    std::vector<std::span<const float>> spans;
    for (std::size_t c = 0; c < kChannels; ++c) {
      const std::vector<std::uint8_t>& b = CaptureBytes()[c];
      channels[c].resize(kFrames);
      for (std::size_t n = 0; n < kFrames; ++n) {
        const auto word = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2 * n] | (b[2 * n + 1] << 8)));
        channels[c][n] = static_cast<float>(word) / 32768.0f;
      }
      spans.emplace_back(channels[c]);
    }
    analysis::Report report = analysis::AnalyzeCapture(spans, numbers, static_cast<std::uint32_t>(kRate), 16);
    benchmark::DoNotOptimize(report);
  }
  state.counters["channel_seconds"] =
      benchmark::Counter(static_cast<double>(kChannels * kSeconds * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["threads"] = static_cast<double>(std::min<std::size_t>(UsableCores(), kChannels));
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
#if VEXLO_HAVE_SNDFILE
// The test capture as an 8-channel 16-bit WAV file in the temporary folder
// (removed with the object); empty where it cannot be written.
struct CaptureFile {
  // `repeats` times the 10 s capture, one after another (the tones hold
  // whole cycles in 10 s: no seam).
  explicit CaptureFile(std::size_t repeats = 1) {
    path = std::filesystem::temp_directory_path() / ("vexlo-bench-" + std::to_string(std::random_device{}()) + ".wav");
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = static_cast<int>(kChannels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.string().c_str(), SFM_WRITE, &info);
    if (sf == nullptr) {
      path.clear();
      return;
    }
    std::vector<short> frames(kFrames * kChannels);
    for (std::size_t c = 0; c < kChannels; ++c) {
      const std::vector<std::uint8_t>& b = CaptureBytes()[c];
      for (std::size_t n = 0; n < kFrames; ++n) {
        frames[n * kChannels + c] = static_cast<short>(static_cast<std::uint16_t>(b[2 * n] | (b[2 * n + 1] << 8)));
      }
    }
    for (std::size_t r = 0; r < repeats; ++r) sf_writef_short(sf, frames.data(), static_cast<sf_count_t>(kFrames));
    sf_close(sf);
  }
  ~CaptureFile() {
    if (!path.empty()) std::filesystem::remove(path);
  }
  std::filesystem::path path;
};

// The CPU time of the children waited for so far.
double ChildCpuSeconds() {
#if defined(_WIN32)
  return 0.0;  // not counted on Windows
#else
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
#endif
}

// One run of a command: its wall time in seconds, or a negative one when it
// failed.
double TimedRun(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const auto end = std::chrono::steady_clock::now();
  return status == 0 ? std::chrono::duration<double>(end - start).count() : -1.0;
}

// Whether sox is there and the capture file was written; else the
// benchmark is skipped with the reason.
bool SoxAndFile(benchmark::State& state, const CaptureFile& file) {
  if (std::system("sox --version >/dev/null 2>&1") != 0) {
    state.SkipWithError("sox is not installed (scripts/install-deps.sh installs it)");
    return false;
  }
  if (file.path.empty()) {
    state.SkipWithError("cannot write the WAV file");
    return false;
  }
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}
#endif

void BM_SoxStatsEightChannelsTenSeconds(benchmark::State& state) {
#if VEXLO_HAVE_SNDFILE
  const CaptureFile file;
  if (!SoxAndFile(state, file)) return;
  const std::string command = "sox \"" + file.path.string() + "\" -n stats 2>/dev/null";
  // Wall time per run (the benchmark's time) and sox's own CPU time, which
  // a busy machine moves less: the figure to set beside the analysis's CPU
  // time.
  const double cpuBefore = ChildCpuSeconds();
  for (auto _ : state) {
    const double wall = TimedRun(command);
    if (wall < 0.0) {
      state.SkipWithError("sox failed");
      break;
    }
    state.SetIterationTime(wall);
  }
  state.counters["sox_cpu_ms"] = 1e3 * (ChildCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
  state.counters["channel_seconds"] =
      benchmark::Counter(static_cast<double>(kChannels * kSeconds * state.iterations()), benchmark::Counter::kIsRate);
#else
  state.SkipWithError("built without libsndfile: no WAV file for sox");
#endif
}
BENCHMARK(BM_SoxStatsEightChannelsTenSeconds)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole command as a user runs it, vexlo-cli analyze-file FILE --json,
// and sox FILE -n stats on the same file, in turns: the benchmark's time is
// vexlo-cli's wall time per run; `ratio` is the median of vexlo-cli's runs
// over the median of sox's, `cpu_ratio` the two commands' CPU times
// (children's user and system time) over all runs.
void BM_AnalyzeFileCommandAgainstSox(benchmark::State& state) {
#if VEXLO_HAVE_SNDFILE && defined(VEXLO_CLI_PATH)
  const CaptureFile file;
  if (!SoxAndFile(state, file)) return;
  std::string quoted = "\"";
  quoted += file.path.string();
  quoted += '"';
  std::string vexlo = "\"";
  vexlo += VEXLO_CLI_PATH;
  vexlo += "\" analyze-file ";
  vexlo += quoted;
  vexlo += " --json >/dev/null";
  std::string sox = "sox ";
  sox += quoted;
  sox += " -n stats 2>/dev/null";
  std::vector<double> vexloWall, soxWall;
  double vexloCpu = 0.0, soxCpu = 0.0;
  for (auto _ : state) {
    double cpu = ChildCpuSeconds();
    const double v = TimedRun(vexlo);
    vexloCpu += ChildCpuSeconds() - cpu;
    cpu = ChildCpuSeconds();
    const double x = TimedRun(sox);
    soxCpu += ChildCpuSeconds() - cpu;
    if (v < 0.0 || x < 0.0) {
      state.SkipWithError(v < 0.0 ? "vexlo-cli failed" : "sox failed");
      return;
    }
    vexloWall.push_back(v);
    soxWall.push_back(x);
    state.SetIterationTime(v);
  }
  state.counters["vexlo_ms"] = 1e3 * Median(vexloWall);
  state.counters["sox_ms"] = 1e3 * Median(soxWall);
  state.counters["ratio"] = Median(vexloWall) / Median(soxWall);
  if (soxCpu > 0.0) state.counters["cpu_ratio"] = vexloCpu / soxCpu;
#else
  state.SkipWithError("built without libsndfile or without vexlo-cli");
#endif
}
BENCHMARK(BM_AnalyzeFileCommandAgainstSox)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);

// Peak memory against capture length: vexlo-cli analyze-file on the 8-channel
// 16-bit capture made 10, 60 and 300 s long, each run's peak resident
// memory as GNU time reports it (`peak_mb`; a child of this process would
// count this process's own), the analysed samples in their own width
// (`samples_mb`), and the one over the other (`ratio`). A capture is
// analysed in blocks of at most 2^20 frames: past that the peak stays put.
void BM_AnalyzeFilePeakMemory(benchmark::State& state) {
#if VEXLO_HAVE_SNDFILE && defined(VEXLO_CLI_PATH)
  if (std::system("/usr/bin/time -f %M true >/dev/null 2>&1") != 0) {
    state.SkipWithError("GNU time is not installed (scripts/install-deps.sh installs it)");
    return;
  }
  const auto seconds = static_cast<std::size_t>(state.range(0));
  const CaptureFile file(seconds / kSeconds);
  if (file.path.empty()) {
    state.SkipWithError("cannot write the WAV file");
    return;
  }
  const std::filesystem::path report = file.path.string() + ".time";
  const std::string command = "/usr/bin/time -f %M -o \"" + report.string() + "\" \"" + VEXLO_CLI_PATH +
                              "\" analyze-file \"" + file.path.string() + "\" --json >/dev/null";
  double peakKb = 0.0;
  for (auto _ : state) {
    const double wall = TimedRun(command);
    std::ifstream in(report);
    double kb = 0.0;
    if (wall < 0.0 || !(in >> kb)) {
      state.SkipWithError("vexlo-cli failed");
      break;
    }
    state.SetIterationTime(wall);
    peakKb = std::max(peakKb, kb);
  }
  std::filesystem::remove(report);
  const double samplesMb = static_cast<double>(kChannels * kFrames * (seconds / kSeconds) * 2) / 1e6;
  state.counters["peak_mb"] = peakKb * 1024.0 / 1e6;
  state.counters["samples_mb"] = samplesMb;
  state.counters["ratio"] = peakKb * 1024.0 / 1e6 / samplesMb;
#else
  state.SkipWithError("built without libsndfile or without vexlo-cli");
#endif
}
BENCHMARK(BM_AnalyzeFilePeakMemory)->Arg(10)->Arg(60)->Arg(300)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
