// The analysis window's thread without the window: a measurement analysed
// from the seconds after its settling time, with its clock and the audio
// its gaps lost, or the reason it cannot be; and the thread taking jobs and
// waking whoever waits for their results.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/audio/analysis_window_worker.h"
#include "core/handover/blocking_waker.h"
#include "support/tone_signals.h"

namespace vexlo {
namespace {

using audio::MeasureJob;
using audio::MeasureResult;
using capture::MemoryFrameSink;

constexpr double kRate = 48000.0;

// Only against a hang: waits are for conditions, never for a time.
constexpr auto kHangGuard = std::chrono::seconds(120);

// A capture of `channels` channels into memory: during the settling time
// a DC of 0.9, then `seconds` of a 1 kHz tone at 0.5 of full scale, then a
// DC of -0.9 for `extraSeconds` more; in 16-bit codes, as a capture writes them.
std::unique_ptr<MemoryFrameSink> Capture(std::uint32_t channels, double seconds, double extraSeconds) {
  const auto settle = static_cast<std::size_t>(std::llround(audio::kSettleSeconds * kRate));
  const auto measured = static_cast<std::size_t>(std::llround(seconds * kRate));
  const auto extra = static_cast<std::size_t>(std::llround(extraSeconds * kRate));
  std::vector<double> x(settle, 0.9);
  const std::vector<double> tone = testing::Tones(measured, kRate, {{1000.0, 0.5}});
  x.insert(x.end(), tone.begin(), tone.end());
  x.insert(x.end(), extra, -0.9);
  std::vector<std::int16_t> frames;
  for (const double v : x) {
    for (std::uint32_t c = 0; c < channels; ++c) frames.push_back(static_cast<std::int16_t>(std::lround(v * 32768.0)));
  }
  auto sink = std::make_unique<MemoryFrameSink>();
  EXPECT_TRUE(sink->Begin({static_cast<std::uint32_t>(kRate), channels, 16}));
  EXPECT_TRUE(sink->Write(frames));
  return sink;
}

// Only the measured seconds count: not the settling time before them, nor
// what the capture holds after them. Short of them, what there is counts.
TEST(AnalysisWindowWorker, AnalysesTheSecondsAfterTheSettlingTime) {
  struct Case {
    const char* name;
    double seconds;       // asked for
    double tonePresent;   // seconds of tone the capture holds
    double extraSeconds;  // after it
  };
  const Case cases[] = {
      {"exactly the seconds", 0.5, 0.5, 0.0},
      {"more captured than measured", 0.5, 0.5, 0.2},
      {"less captured than asked", 1.0, 0.5, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeasureJob job;
    job.sink = Capture(2, c.tonePresent, c.extraSeconds);
    job.channels = {3, 5};
    job.seconds = c.seconds;
    job.facts.clockPpm = -25.0;
    const MeasureResult r = audio::AnalyzeMeasurement(job);
    ASSERT_TRUE(r.report.has_value()) << r.error;
    EXPECT_EQ(r.error, "");
    const analysis::Report& report = *r.report;
    EXPECT_EQ(report.sampleRate, 48000u);
    ASSERT_EQ(report.channels.size(), 2u);
    EXPECT_EQ(report.channels[0].channel, 3u);
    EXPECT_EQ(report.channels[1].channel, 5u);
    for (const analysis::ChannelRow& row : report.channels) {
      ASSERT_TRUE(row.frequencyHz.has_value());
      EXPECT_NEAR(*row.frequencyHz, 1000.0, 0.01);
      // A single sample of the DC either side would raise the peak to -0.9 dBFS.
      ASSERT_TRUE(row.peakDbfs.has_value());
      EXPECT_NEAR(row.peakDbfs->value, 20.0 * std::log10(0.5), 0.01);
      ASSERT_TRUE(row.dcOffset.has_value());
      EXPECT_NEAR(*row.dcOffset, 0.0, 1e-4);
    }
    EXPECT_EQ(report.clockPpm, -25.0);
    EXPECT_TRUE(report.gaps.empty());
    EXPECT_TRUE(report.measurementErrors.empty());
  }
}

// The gaps go into the report as the capture found them, and audio they
// lost makes the figures untrustworthy.
TEST(AnalysisWindowWorker, NotesTheAudioTheGapsLost) {
  struct Case {
    const char* name;
    std::uint64_t missingBytes;
    bool error;
  };
  for (const Case& c : {Case{"a gap that lost nothing", 0, false}, Case{"a gap that lost audio", 960, true}}) {
    SCOPED_TRACE(c.name);
    MeasureJob job;
    job.sink = Capture(1, 0.5, 0.0);
    job.channels = {2};
    job.seconds = 0.5;
    job.facts.gaps = {{2, "short", 0.125, 480, c.missingBytes}};
    const MeasureResult r = audio::AnalyzeMeasurement(job);
    ASSERT_TRUE(r.report.has_value()) << r.error;
    ASSERT_EQ(r.report->gaps.size(), 1u);
    EXPECT_EQ(r.report->gaps[0].kind, "short");
    EXPECT_EQ(r.report->gaps[0].missingBytes, c.missingBytes);
    EXPECT_FALSE(r.report->clockPpm.has_value());
    EXPECT_EQ(r.report->measurementErrors.empty(), !c.error);
  }
}

TEST(AnalysisWindowWorker, SaysWhyAMeasurementCannotBeAnalysed) {
  MeasureJob job;
  job.sink = Capture(2, 0.5, 0.0);
  job.channels = {0};  // a number for one channel of two
  job.seconds = 0.5;
  const MeasureResult r = audio::AnalyzeMeasurement(job);
  EXPECT_FALSE(r.report.has_value());
  EXPECT_NE(r.error, "");
}

// Results the thread wakes the waiting thread for, each job's own: the
// spectrum's generation and buffers, the measurement's report.
TEST(AnalysisWindowWorker, WorksOutPostedJobsAndWakesForTheirResults) {
  handover::BlockingWaker waker;
  audio::AnalysisWorker worker(waker);

  audio::SpectrumJob spectrum;
  spectrum.samples = testing::Tones(audio::kSpectrumFftSize, kRate, {{1250.0, 0.5}});
  spectrum.sampleRate = kRate;
  spectrum.generation = 12;
  const std::vector<double> samples = spectrum.samples;
  MeasureJob measure;
  measure.sink = Capture(1, 0.5, 0.0);
  measure.channels = {6};
  measure.seconds = 0.5;
  worker.Post(std::move(spectrum));
  worker.Post(std::move(measure));

  std::optional<audio::SpectrumResult> spectrumDone;
  std::optional<MeasureResult> measureDone;
  const auto guard = std::chrono::steady_clock::now() + kHangGuard;
  while ((!spectrumDone || !measureDone) && std::chrono::steady_clock::now() < guard) {
    (void)waker.WaitFor(std::chrono::milliseconds(100));
    if (auto r = worker.TakeSpectrum()) spectrumDone = std::move(r);
    if (auto r = worker.TakeMeasure()) measureDone = std::move(r);
  }
  ASSERT_TRUE(spectrumDone.has_value());
  ASSERT_TRUE(measureDone.has_value());
  EXPECT_EQ(spectrumDone->generation, 12u);
  EXPECT_EQ(spectrumDone->samples, samples) << "handed back for the next job";
  ASSERT_FALSE(spectrumDone->markers.empty());
  EXPECT_NEAR(spectrumDone->markers[0].frequencyHz, 1250.0, 0.01);
  ASSERT_TRUE(measureDone->report.has_value()) << measureDone->error;
  ASSERT_EQ(measureDone->report->channels.size(), 1u);
  EXPECT_EQ(measureDone->report->channels[0].channel, 6u);
  EXPECT_FALSE(worker.TakeSpectrum().has_value()) << "a result is taken once";
  EXPECT_FALSE(worker.TakeMeasure().has_value());
}

// Ended with a job in hand and another waiting, the thread finishes the
// one in hand and stops: the end does not wait for anyone to take results.
TEST(AnalysisWindowWorker, EndsWithJobsPosted) {
  handover::BlockingWaker waker;
  auto worker = std::make_unique<audio::AnalysisWorker>(waker);
  MeasureJob measure;
  measure.sink = Capture(1, 0.5, 0.0);
  measure.channels = {0};
  measure.seconds = 0.5;
  worker->Post(std::move(measure));
  audio::SpectrumJob spectrum;
  spectrum.samples.assign(audio::kSpectrumFftSize, 0.0);
  spectrum.sampleRate = kRate;
  worker->Post(std::move(spectrum));
  worker.reset();
}

}  // namespace
}  // namespace vexlo
