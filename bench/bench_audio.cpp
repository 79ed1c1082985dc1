// Audio monitor costs per packet and per frame: the signal level of a
// packet, feeding the trace, painting the trace box at the longest period
// the evaluation window offers (4800 points) in an 800 x 300 box, and the
// packet rate the evaluation window keeps up with while it shows every packet,
// with the analysis window open over it and without; and one frame of the
// analysis window's spectrum, 32,768 bins in a 1200 x 500 picture.
//
// Painting needs a QApplication; it is made on first use, on the offscreen
// platform unless one is chosen, so this file carries no main of its own.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/analysis/bin_levels.h"
#include "core/audio/analysis_window.h"
#include "gui/analysis/dlg_audio_analysis.h"
#include "gui/analysis/frequency_plot.h"
#include "gui/audio/dlg_audio_eval.h"
#include "gui/audio/list_box_osc.h"
#include "core/audio/osc_trace.h"
#include "core/audio/signal_level.h"
#include "bench_support.h"
#include "core/platform/clock.h"
#include "core/sim/sim_board.h"

namespace {

using namespace vexlo;

// A sine of `n` samples, 480 samples a period (100 Hz at 48000 Hz).
std::vector<std::int16_t> Sine(std::size_t n, double amplitude = 30000) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 480)));
  }
  return s;
}

// Kept to the end of the process: tearing it down among the static
// destructors is not safe.
void EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "vexlo_bench_gui";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

// A packet's worth: 8192 bytes of 16-bit samples.
void BM_SignalLevel(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto samples = Sine(static_cast<std::size_t>(n));
  for (auto _ : state) {
    benchmark::DoNotOptimize(audio::SignalLevel(n, 32768.0, samples.data()));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SignalLevel)->Arg(4096)->Arg(48000);

// Packets of 4096 samples into a 4800-point trace with sync on.
void BM_FeedSamples(benchmark::State& state) {
  audio::OscTrace trace;
  trace.SetPoints(4800);
  trace.SetSyncOn(1);
  trace.ResetTrace();
  const auto samples = Sine(4096 * 8);
  std::size_t at = 0;
  for (auto _ : state) {
    trace.FeedSamples(4096, samples.data() + at);
    at = (at + 4096) % samples.size();
  }
  benchmark::DoNotOptimize(trace.Displayed().data());
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_FeedSamples);

// One frame of the box: the off-screen picture drawn and copied out, here
// into an image instead of the screen.
void BM_TraceFrame(benchmark::State& state) {
  EnsureApplication();
  ListBoxOsc box;
  box.resize(800, 300);
  box.Trace().SetPoints(4800);
  box.ResetTrace();
  const auto samples = Sine(4810);
  box.FeedSamples(4810, samples.data());
  box.FeedSamples(4810, samples.data());
  QImage target(800, 300, QImage::Format_RGB32);
  for (auto _ : state) {
    box.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TraceFrame)->Unit(benchmark::kMicrosecond);

// The drawing alone, without the widget's paint machinery.
void BM_DrawOscTrace(benchmark::State& state) {
  EnsureApplication();
  audio::OscTrace trace;
  trace.SetPoints(4800);
  trace.ResetTrace();
  const auto samples = Sine(4810);
  trace.FeedSamples(4810, samples.data());
  trace.FeedSamples(4810, samples.data());
  QImage image(800, 300, QImage::Format_RGB32);
  std::vector<QPoint> points;
  for (auto _ : state) {
    DrawOscTrace(trace, image, points);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_DrawOscTrace)->Unit(benchmark::kMicrosecond);

// The evaluation window capturing 48 kHz 16-bit audio in 128-byte packets
// (750 a second in real time) on the simulated board, shown on the
// offscreen platform: every packet goes through the synchronous hand-over,
// the window's fields and the trace, and the event loop paints as it would
// on a screen. The time scale sets the offered rate; the figures say how
// many packets a second the window handled and whether any was dropped. A
// handled rate below the offered one is the most the window sustains.
struct EvalWindowOnSim {
  // withAnalysis: the analysis window open over the evaluation window,
  // showing the spectrum of its capture (shown as a window of its own here;
  // Analyze runs it modally, with the same event loop).
  explicit EvalWindowOnSim(double timeScale, bool withAnalysis = false)
      : board(Settings(timeScale)), panel(board, view, platform::CounterFrequency()) {
    panel.OnInitDialog();
    // Small packets everywhere before the window reads channel 0's parameters.
    for (std::uint32_t channel = 0; channel < 8; ++channel) {
      const sdk::TwHandle h = board.TwChannelOpen(channel);
      board.TwSetAudioPara(h, sdk::kAudioPacketLength, 128);
      board.TwChannelClose(h);
    }
    window = std::make_unique<dlgAudioEval>(panel, board.TwGetDeviceHandle(0));
    window->resize(640, 640);
    window->show();
    window->Start();
    auto& e = window->eval();
    e.Fields().limit = 3600;
    e.Fields().start = 1;
    window->WriteFields();
    e.OnStart();
    if (withAnalysis) {
      analysisWindow = std::make_unique<dlgAudioAnalysis>(e, board, window.get());
      analysisWindow->resize(1200, 900);
      analysisWindow->Start();
      analysisWindow->show();
      // Its first paints and first spectra, once, before anything is counted.
      const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (std::chrono::steady_clock::now() < settled) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  ~EvalWindowOnSim() {
    if (analysisWindow) analysisWindow->reject();
    analysisWindow.reset();
    window->reject();
    window.reset();
  }
  static sim::BoardSettings Settings(double timeScale) {
    sim::BoardSettings settings;
    settings.stream.timeScale = timeScale;
    return settings;
  }

  sim::SimBoard board;
  bench::NullView view;
  app::ControlPanel panel;
  std::unique_ptr<dlgAudioEval> window;
  std::unique_ptr<dlgAudioAnalysis> analysisWindow;
};

void EvalWindowPackets(benchmark::State& state, bool withAnalysis) {
  EnsureApplication();
  const double timeScale = static_cast<double>(state.range(0));
  EvalWindowOnSim run(timeScale, withAnalysis);
  auto& e = run.window->eval();
  const double offered = 750.0 * timeScale;
  std::uint32_t counted = 0;
  double seconds = 0;
  for (auto _ : state) {
    const std::uint32_t before = e.Figures().Packets();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    counted += e.Figures().Packets() - before;
  }
  state.counters["offered_per_s"] = offered;
  state.counters["packets_per_s"] = counted / seconds;
  state.counters["drops"] = e.Fields().dropShown;
  if (run.analysisWindow) state.counters["spectra"] = static_cast<double>(run.analysisWindow->logic().Spectrum().serial);
}

void BM_EvalWindowPackets(benchmark::State& state) { EvalWindowPackets(state, false); }
BENCHMARK(BM_EvalWindowPackets)->Arg(10)->Arg(20)->Arg(40)->Iterations(4)->Unit(benchmark::kMillisecond);

// The same with the analysis window showing the capture's spectrum some
// fifteen times a second: its transforms run on a thread of their own, its
// drawing on the UI thread between the packets.
void BM_EvalWindowPacketsAnalysisOpen(benchmark::State& state) { EvalWindowPackets(state, true); }
BENCHMARK(BM_EvalWindowPacketsAnalysisOpen)->Arg(10)->Arg(20)->Arg(40)->Iterations(4)->Unit(benchmark::kMillisecond);

// Both rates in turns, in one process: slices of the evaluation window
// alone and with the analysis window open over it (opened anew for each
// slice and given a moment for its first paints and spectra, not counted),
// so that a machine whose load changes meanwhile weighs on both alike.
// `ratio`: the rate with the analysis window against the rate without.
void BM_EvalWindowPacketsAnalysisRatio(benchmark::State& state) {
  EnsureApplication();
  EvalWindowOnSim run(static_cast<double>(state.range(0)));
  auto& e = run.window->eval();
  const auto pump = [](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  };
  std::array<double, 2> seconds{};
  std::array<std::uint64_t, 2> counted{};
  for (auto _ : state) {
    for (const int with : {0, 1}) {
      std::unique_ptr<dlgAudioAnalysis> analysis;
      if (with == 1) {
        analysis = std::make_unique<dlgAudioAnalysis>(e, run.board, run.window.get());
        analysis->resize(1200, 900);
        analysis->Start();
        analysis->show();
        pump(std::chrono::milliseconds(200));
      }
      const std::uint32_t before = e.Figures().Packets();
      const auto start = std::chrono::steady_clock::now();
      pump(std::chrono::milliseconds(400));
      seconds[with] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      counted[with] += e.Figures().Packets() - before;
      if (analysis) analysis->reject();
    }
  }
  const double alone = static_cast<double>(counted[0]) / seconds[0];
  const double withAnalysis = static_cast<double>(counted[1]) / seconds[1];
  state.counters["offered_per_s"] = 750.0 * static_cast<double>(state.range(0));
  state.counters["alone_per_s"] = alone;
  state.counters["with_analysis_per_s"] = withAnalysis;
  state.counters["ratio"] = withAnalysis / alone;
  state.counters["drops"] = e.Fields().dropShown;
}
BENCHMARK(BM_EvalWindowPacketsAnalysisRatio)->Arg(20)->Arg(40)->Iterations(5)->Unit(benchmark::kMillisecond);

// A frame as the analysis window gets it: a 65,536-point spectrum (32,768
// bins) of a -3 dBFS 1 kHz tone with harmonics over 16-bit noise, its peak
// hold and marks.
audio::SpectrumFrame ToneSpectrum() {
  constexpr std::size_t kSamples = audio::kSpectrumFftSize;
  std::vector<double> samples(kSamples);
  std::uint64_t noise = 1;
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double t = 2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0;
    noise = noise * 6364136223846793005ULL + 1442695040888963407ULL;
    const double dither = (static_cast<double>(noise >> 11) / 9007199254740992.0 - 0.5) / 32768.0;
    samples[i] = 0.708 * (std::sin(t) + 1e-4 * std::sin(2 * t) + 1e-3 * std::sin(3 * t)) + dither;
  }
  audio::SpectrumFrame frame;
  frame.sampleRate = 48000.0;
  frame.blockSamples = kSamples;
  frame.dbfs = analysis::SpectrumDbfs(samples, audio::kSpectrumFftSize);
  frame.peakDbfs = frame.dbfs;
  for (double& db : frame.peakDbfs) db += 3.0;
  frame.markers = {{1, 1000.0, -3.0, 0.0}, {2, 2000.0, -83.0, -80.0}, {3, 3000.0, -63.0, -60.0}};
  return frame;
}

// The picture alone: one point per pixel column from the bins, the grid
// kept from frame to frame.
void BM_SpectrumFrame(benchmark::State& state) {
  EnsureApplication();
  const audio::SpectrumFrame frame = ToneSpectrum();
  SpectrumPainter painter;
  QImage image(1200, 500, QImage::Format_RGB32);
  const QFont font = QApplication::font();
  for (auto _ : state) {
    painter.Draw(frame, image, font);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["bins"] = static_cast<double>(frame.dbfs.size());
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpectrumFrame)->Unit(benchmark::kMillisecond);

// The spectrum box painted as the window paints it, here into an image.
void BM_SpectrumViewFrame(benchmark::State& state) {
  EnsureApplication();
  const audio::SpectrumFrame frame = ToneSpectrum();
  SpectrumView view;
  view.resize(1200, 500);
  view.SetFrame(&frame);
  QImage target(1200, 500, QImage::Format_RGB32);
  for (auto _ : state) {
    view.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpectrumViewFrame)->Unit(benchmark::kMillisecond);

}  // namespace
