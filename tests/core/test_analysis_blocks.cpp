// A capture analysed in blocks: the blocks' figures combined read as the
// whole capture's, against the known content.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/analysis/capture_analysis.h"
#include "support/tone_signals.h"

namespace vexlo::analysis {
namespace {

using testing::DbToAmplitude;
using testing::Noise;
using testing::Tones;

constexpr std::uint32_t kRate = 48000;

TEST(AnalysisBlocks, AreTheFewestOfEqualLength) {
  struct Case {
    std::uint64_t frames, maxBlock;
    std::vector<std::uint64_t> blocks;
  };
  const Case cases[] = {
      {0, 10, {}},        {1, 10, {1}},          {10, 10, {10}},
      {11, 10, {6, 5}},   {30, 10, {10, 10, 10}}, {31, 10, {8, 8, 8, 7}},
  };
  for (const Case& c : cases) EXPECT_EQ(AnalysisBlocks(c.frames, c.maxBlock), c.blocks) << c.frames;
  // The default: 10 s at 48 kHz is one block; an hour is many, none longer.
  EXPECT_EQ(AnalysisBlocks(480000).size(), 1u);
  const std::vector<std::uint64_t> hour = AnalysisBlocks(3600ull * kRate);
  EXPECT_EQ(hour.size(), (3600ull * kRate + kMaxBlockFrames - 1) / kMaxBlockFrames);
  for (const std::uint64_t b : hour) EXPECT_LE(b, kMaxBlockFrames);
}

// Two channels of 4 s: a -6 dBFS tone with a -70 dBc second harmonic over
// white noise of known power, each with a -90 dB leak of the other's tone;
// and a third, the first's tone 2.25 samples later.
struct TwoChannels {
  TwoChannels() {
    const std::size_t n = 4 * kRate;
    a = Tones(n, kRate,
              {{1000.0, 0.5, 0.3}, {2000.0, 0.5 * DbToAmplitude(-70.0), 1.0}, {1500.0, 0.5 * DbToAmplitude(-90.0), 0.0}},
              1e-3);
    b = Tones(n, kRate, {{1500.0, 0.5, -0.7}, {1000.0, 0.5 * DbToAmplitude(-90.0), 0.2}});
    later = Tones(n, kRate, {{1000.0, 0.25, 0.3, 2.25}});
    Noise noise(7);
    for (std::size_t k = 0; k < n; ++k) {
      a[k] += kNoiseRms * std::sqrt(12.0) * noise.Uniform();
      b[k] += kNoiseRms * std::sqrt(12.0) * noise.Uniform();
      later[k] += kNoiseRms * std::sqrt(12.0) * noise.Uniform();
    }
  }
  // What analyze reports over blocks of `block` frames.
  Report InBlocks(std::size_t block) const {
    CaptureAnalyzer analyzer(kRate, 24);
    for (std::size_t first = 0; first < a.size(); first += block) {
      const std::span<const double> spans[] = {std::span<const double>(a).subspan(first, block),
                                               std::span<const double>(b).subspan(first, block),
                                               std::span<const double>(later).subspan(first, block)};
      analyzer.Add(spans);
    }
    EXPECT_EQ(analyzer.Frames(), a.size());
    return analyzer.Finish({0, 1, 2});
  }
  static constexpr double kNoiseRms = 1e-4;  // -77 dBFS as a sine's power, white to Nyquist
  std::vector<double> a, b, later;
};

TEST(CaptureAnalyzer, BlocksCombineToTheWholeCapturesFigures) {
  const TwoChannels capture;
  const std::span<const double> spans[] = {capture.a, capture.b, capture.later};
  const Report whole = AnalyzeCapture(spans, {0, 1, 2}, kRate, 24);
  EXPECT_EQ(ReportJson(capture.InBlocks(capture.a.size())), ReportJson(whole)) << "one block is the whole capture";
  const Report blocks = capture.InBlocks(kRate);  // four blocks of 1 s
  ASSERT_EQ(blocks.channels.size(), 3u);
  // The noise in the band: its share 19,980 Hz of 24 kHz, as dBFS (against a
  // sine's power, A^2 / 2).
  const double noiseDbfs = 10.0 * std::log10(2.0 * TwoChannels::kNoiseRms * TwoChannels::kNoiseRms * 19980.0 / 24000.0);
  for (std::size_t c = 0; c < 2; ++c) {
    const ChannelRow& w = whole.channels[c];
    const ChannelRow& r = blocks.channels[c];
    SCOPED_TRACE(c);
    // Sums: exact.
    EXPECT_NEAR(r.levelDbfs->value, w.levelDbfs->value, 1e-9);
    EXPECT_DOUBLE_EQ(r.peakDbfs->value, w.peakDbfs->value);
    EXPECT_NEAR(*r.dcOffset, *w.dcOffset, 1e-7);
    // Fits: the blocks' means.
    EXPECT_NEAR(*r.frequencyHz, c == 0 ? 1000.0 : 1500.0, 1e-5);
    EXPECT_TRUE(r.noiseDbfs->Measured());
    EXPECT_NEAR(r.noiseDbfs->value, noiseDbfs, 0.1);
    EXPECT_NEAR(r.snrDb->value, -6.02 - noiseDbfs, 0.1);
    EXPECT_NEAR(r.thdnDb->value, w.thdnDb->value, 0.05);
  }
  EXPECT_NEAR(blocks.channels[0].thdDb->value, -70.0, 0.1);
  EXPECT_TRUE(blocks.channels[0].thdDb->Measured());
  // The leaks, each -90 dB, measured over blocks a quarter as long: their
  // noise four times as wide, 20 dB under them (each block's reading within
  // some 0.8 dB, four of them within 1).
  for (const auto& [i, j] : {std::pair{0, 1}, std::pair{1, 0}}) {
    const std::optional<Reading>& cell = blocks.crosstalkDb[i][j];
    ASSERT_TRUE(cell.has_value());
    EXPECT_TRUE(cell->Measured());
    EXPECT_NEAR(cell->value, -90.0, 1.0);
  }
  // Delays: channel 0 against itself; none for a tone of another frequency;
  // the blocks' mean for the same tone later.
  EXPECT_EQ(blocks.channels[0].delaySamples, std::optional<double>(0.0));
  EXPECT_FALSE(blocks.channels[1].delaySamples.has_value());
  ASSERT_TRUE(blocks.channels[2].delaySamples.has_value());
  EXPECT_NEAR(*blocks.channels[2].delaySamples, 2.25, 1e-3);
}

TEST(CaptureAnalyzer, AToneInSomeBlocksOnlyIsNoToneAndNothingIsLost) {
  // A tone for the first second of two, then silence with a little noise:
  // no tone over the whole; the noise is everything in the band.
  std::vector<double> x = Tones(2 * kRate, kRate, {{997.0, 0.5, 0.0}});
  Noise noise(3);
  for (std::size_t k = kRate; k < x.size(); ++k) x[k] = 1e-5 * noise.Uniform();
  CaptureAnalyzer analyzer(kRate, 24);
  for (std::size_t first = 0; first < x.size(); first += kRate) {
    const std::span<const double> block[] = {std::span<const double>(x).subspan(first, kRate)};
    analyzer.Add(block);
  }
  const Report r = analyzer.Finish({0});
  EXPECT_FALSE(r.channels[0].frequencyHz.has_value());
  EXPECT_FALSE(r.channels[0].thdDb.has_value());
  // Half the time a -6 dBFS tone: -9 dBFS of "noise".
  EXPECT_NEAR(r.channels[0].noiseDbfs->value, -6.02 - 3.01, 0.05);
}

TEST(CaptureAnalyzer, ANonFiniteSampleInALaterBlockCountsOverTheWhole) {
  std::vector<double> x = Tones(2 * kRate, kRate, {{997.0, 0.5, 0.0}});
  x[kRate + 5] = std::nan("");
  x[kRate + 9] = INFINITY;
  CaptureAnalyzer analyzer(kRate, 16);
  for (std::size_t first = 0; first < x.size(); first += kRate) {
    const std::span<const double> block[] = {std::span<const double>(x).subspan(first, kRate)};
    analyzer.Add(block);
  }
  const Report r = analyzer.Finish({3});
  ASSERT_EQ(r.measurementErrors.size(), 1u);
  EXPECT_NE(r.measurementErrors[0].find("channel 3 has 2 of its 96000 samples"), std::string::npos)
      << r.measurementErrors[0];
  EXPECT_FALSE(r.channels[0].levelDbfs.has_value());
  // A block's channels of different lengths are refused.
  const std::vector<double> one(10), two(11);
  const std::span<const double> ragged[] = {one, two};
  CaptureAnalyzer pair(kRate, 16);
  EXPECT_THROW(pair.Add(ragged), std::invalid_argument);
  EXPECT_THROW((void)analyzer.Finish({3, 4}), std::invalid_argument);
}

}  // namespace
}  // namespace vexlo::analysis
