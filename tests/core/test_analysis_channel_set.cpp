// Across the channels of one capture: the crosstalk matrix and the delays
// against channel 0.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/analysis/channel_set.h"
#include "core/analysis/tone_analysis.h"
#include "support/tone_signals.h"

namespace vexlo::analysis {
namespace {

using testing::DbToAmplitude;
using testing::Noise;
using testing::Tones;
using testing::ToneComponent;

constexpr double kRate = 48000.0;

// A capture: each channel's signal, analysed one by one and then together.
// Add() hands out the channel's samples to change before Analyze().
class Capture {
 public:
  explicit Capture(std::size_t samples) : m_samples(samples) {}

  std::vector<double>& Add(const std::vector<ToneComponent>& tones, double dc = 0.0) {
    m_channels.push_back(Tones(m_samples, kRate, tones, dc));
    return m_channels.back();
  }

  ChannelSetFigures Analyze() {
    m_tones.clear();
    std::vector<std::span<const double>> spans;
    for (const std::vector<double>& c : m_channels) {
      m_tones.push_back(m_analyzer.Analyze(c, kRate));
      spans.emplace_back(c);
    }
    return AnalyzeChannelSet(spans, kRate, m_tones);
  }

  const std::vector<ToneFigures>& Figures() const { return m_tones; }

 private:
  std::size_t m_samples;
  std::deque<std::vector<double>> m_channels;  // stays put as channels are added
  std::vector<ToneFigures> m_tones;
  ToneAnalyzer m_analyzer;
};

// Channel 0 carries 1 kHz at -6 dBFS; channel 1 its own 1.5 kHz tone with
// channel 0's leaking in at the level given; channel 2 is silent but for
// the leak (at the same level) and a DC offset. In double with a little
// noise (RMS 1e-9, the figure's own noise near -190 dB) the level is read
// to 0.01 dB, down to -120 dB and below.
TEST(AnalysisChannelSet, MeasuresCrosstalkFarBelowSixteenBitNoise) {
  for (const double level : {-70.0, -100.0, -120.0, -140.0}) {
    Capture capture(48000);
    const ToneComponent source{1000.0, 0.5, 0.3};
    const ToneComponent leak{1000.0, 0.5 * DbToAmplitude(level), 0.3 + 1.0};
    capture.Add({source});
    std::vector<double>& own = capture.Add({{1500.7, 0.5, 2.0}, leak});
    std::vector<double>& silent = capture.Add({leak}, 0.02);
    Noise noise(5);
    testing::AddNoise(own, 1e-9, noise);
    testing::AddNoise(silent, 1e-9, noise);
    const ChannelSetFigures f = capture.Analyze();
    ASSERT_TRUE(f.crosstalkDb[0][1] && f.crosstalkDb[0][2]) << level;
    EXPECT_NEAR(*f.crosstalkDb[0][1], level, 0.01) << level;
    EXPECT_NEAR(*f.crosstalkDb[0][2], level, 0.01) << level;
    // Channel 1's tone is found in neither of the others.
    EXPECT_LT(*f.crosstalkDb[1][0], -170.0) << level;
    EXPECT_LT(*f.crosstalkDb[1][2], -170.0) << level;
  }
}

// The same -120 dB leak in 16-bit samples (with dither: noise near
// -101 dBFS) over 10 s: the tone-locked figure's own noise is then about
// -137 dB (2 sigma sqrt(2.63 / n) against the source's amplitude), which
// puts the -120 dB reading within 1.3 dB at one sigma; 4 dB is allowed.
TEST(AnalysisChannelSet, ResolvesMinus120DbInSixteenBitSamples) {
  Capture capture(480000);
  capture.Add({{1000.0, 0.5, 0.3}});
  std::vector<double>& silent = capture.Add({{1000.0, 0.5 * DbToAmplitude(-120.0), 1.3}});
  Noise dither(9);
  testing::Quantize(silent, 16, &dither);
  const ChannelSetFigures f = capture.Analyze();
  ASSERT_TRUE(f.crosstalkDb[0][1]);
  EXPECT_NEAR(*f.crosstalkDb[0][1], -120.0, 4.0);
}

// The floor of a crosstalk cell is the receiving channel's own noise near
// the source's frequency over the measurement's noise bandwidth, 10 dB up:
// noise 20 dB stronger moves it 20 dB. A leak 6 dB above it is found at
// its level: at 16 dB above the noise in its bandwidth, the noise moves a
// reading by about 1 dB (one sigma), so over eight noise draws the mean
// error is within 1 dB and each within 3 dB. A leak 6 dB under it (4 dB
// above the noise) reads below the floor but for a draw in some thirty
// (the noise must add 6 dB): at most one of eight may cross.
TEST(AnalysisChannelSet, FloorsFollowTheNoiseAndLeaksAboveThemAreFound) {
  const auto run = [](double noiseRms, std::optional<double> leakDb, std::uint64_t seed) {
    Capture capture(48000);
    capture.Add({{997.0, 0.5, 0.3}});
    std::vector<ToneComponent> tones = {{1499.0, 0.5, 2.0}};
    if (leakDb) tones.push_back({997.0, 0.5 * DbToAmplitude(*leakDb), 1.1});
    std::vector<double>& noisy = capture.Add(tones);
    Noise noise(seed);
    testing::AddNoise(noisy, noiseRms, noise);
    return capture.Analyze();
  };
  const ChannelSetFigures quiet = run(1e-5, std::nullopt, 1);
  const ChannelSetFigures loud = run(1e-4, std::nullopt, 1);
  ASSERT_TRUE(quiet.crosstalkFloorDb[0][1] && loud.crosstalkFloorDb[0][1]);
  EXPECT_NEAR(*loud.crosstalkFloorDb[0][1] - *quiet.crosstalkFloorDb[0][1], 20.0, 0.5);
  // White noise of RMS s over 24 kHz in the window's 2.63 Hz, 10 dB up,
  // against the source's power 0.125. The noise density is the median of
  // some hundred independent bins near the frequency (four spectra): it
  // spreads by about 0.6 dB from one noise draw to the next.
  const double expected = 10.0 * std::log10(10.0 * 1e-8 * 2.0 / 48000.0 * 2.63 / 0.125);
  EXPECT_NEAR(*loud.crosstalkFloorDb[0][1], expected, 1.5);

  const double floor = *loud.crosstalkFloorDb[0][1];
  double error = 0.0;
  int crossed = 0;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    const ChannelSetFigures above = run(1e-4, floor + 6.0, seed);
    ASSERT_TRUE(above.crosstalkDb[0][1] && above.crosstalkFloorDb[0][1]);
    EXPECT_GE(*above.crosstalkDb[0][1], *above.crosstalkFloorDb[0][1]) << seed << ": found";
    EXPECT_NEAR(*above.crosstalkDb[0][1], floor + 6.0, 3.0) << seed;
    error += (*above.crosstalkDb[0][1] - (floor + 6.0)) / 8.0;
    const ChannelSetFigures below = run(1e-4, floor - 6.0, seed);
    if (*below.crosstalkDb[0][1] >= *below.crosstalkFloorDb[0][1]) ++crossed;
  }
  EXPECT_NEAR(error, 0.0, 1.0);
  EXPECT_LE(crossed, 1);
}

// The nulls: the diagonal; a row whose channel has no tone; a column whose
// channel carries a tone of the same frequency, here also one 5 Hz away
// (5 bins of this 1 s capture, inside the window's main lobe). A tone 8 Hz
// away is another frequency: its own fit is taken out before the leak is
// measured.
TEST(AnalysisChannelSet, LeavesCrosstalkEmptyWhereItDoesNotApply) {
  Capture capture(48000);
  capture.Add({{1000.0, 0.5, 0.0}});                                             // 0
  capture.Add({{1000.0, 0.3, 1.0}, {2000.0, 0.5 * DbToAmplitude(-90.0), 0.0}});  // 1: same frequency
  capture.Add({});                                                               // 2: silence
  capture.Add({{1008.0, 0.5, 0.0}, {1000.0, 0.5 * DbToAmplitude(-80.0), 0.5}});  // 3: 8 bins away
  capture.Add({{1005.0, 0.5, 0.0}});                                             // 4: 5 bins away
  const ChannelSetFigures f = capture.Analyze();
  ASSERT_EQ(f.crosstalkDb.size(), 5u);
  EXPECT_FALSE(f.crosstalkDb[0][4]);
  EXPECT_FALSE(f.crosstalkDb[4][0]);
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(f.crosstalkDb[i].size(), 5u);
    EXPECT_FALSE(f.crosstalkDb[i][i]) << i;
    EXPECT_FALSE(f.crosstalkDb[2][i]) << "silence has no tone to leak, " << i;
  }
  EXPECT_FALSE(f.crosstalkDb[0][1]);
  EXPECT_FALSE(f.crosstalkDb[1][0]);
  ASSERT_TRUE(f.crosstalkDb[0][2] && f.crosstalkDb[1][2]);
  EXPECT_LT(*f.crosstalkDb[0][2], -250.0);  // exact silence
  ASSERT_TRUE(f.crosstalkDb[0][3] && f.crosstalkDb[1][3]);
  EXPECT_NEAR(*f.crosstalkDb[0][3], -80.0, 0.01);
  EXPECT_NEAR(*f.crosstalkDb[1][3], -80.0 - 20.0 * std::log10(0.3 / 0.5), 0.01);  // against channel 1's own level
  ASSERT_TRUE(f.crosstalkDb[3][0]);
  EXPECT_LT(*f.crosstalkDb[3][0], -170.0);
}

struct DelayCase {
  const char* name;
  double delay;     // of channel 1 against channel 0, samples
  double expected;  // the delay of smallest magnitude within half a period
};

// Identical 1 kHz tones (48 samples a period) in 16-bit samples over 1 s,
// channel 1 delayed: the delay comes from the fitted phases to well within
// 0.01 sample (the phases' noise is some 1e-7 rad, 1e-6 sample).
TEST(AnalysisChannelSet, MeasuresFractionalDelaysAgainstChannelZero) {
  const DelayCase cases[] = {
      {"a quarter sample late", 0.25, 0.25},    {"1.37 samples early", -1.37, -1.37},
      {"3.5 samples late", 3.5, 3.5},           {"none", 0.0, 0.0},
      {"just under half a period", 23.9, 23.9}, {"30 samples late: 18 early explains the phases as well", 30.0, -18.0},
  };
  for (const DelayCase& c : cases) {
    Capture capture(48000);
    std::vector<double>& a = capture.Add({{1000.0, 0.5, 0.7}});
    std::vector<double>& b = capture.Add({{1000.0, 0.4, 0.7, c.delay}});
    Noise dither(2);
    testing::Quantize(a, 16, &dither);
    testing::Quantize(b, 16, &dither);
    const ChannelSetFigures f = capture.Analyze();
    ASSERT_EQ(f.delaySamples.size(), 2u);
    ASSERT_TRUE(f.delaySamples[0] && f.delaySamples[1]) << c.name;
    EXPECT_EQ(*f.delaySamples[0], 0.0) << c.name;
    EXPECT_NEAR(*f.delaySamples[1], c.expected, 0.01) << c.name;
  }
}

// No delay where channel 0 or the channel has no tone of its own, or where
// the tones differ in frequency.
TEST(AnalysisChannelSet, LeavesDelaysEmptyWithoutAToneInCommon) {
  {
    Capture capture(48000);
    capture.Add({{1000.0, 0.5}});
    capture.Add({{1500.0, 0.5}});                                   // another frequency
    capture.Add({});                                                // silence
    capture.Add({{1000.0, 0.5 * DbToAmplitude(-60.0), 0.0, 2.0}});  // channel 0's leak only
    const ChannelSetFigures f = capture.Analyze();
    EXPECT_EQ(f.delaySamples[0], 0.0);
    EXPECT_FALSE(f.delaySamples[1]);
    EXPECT_FALSE(f.delaySamples[2]);
    EXPECT_FALSE(f.delaySamples[3]);
    ASSERT_TRUE(f.crosstalkDb[0][3]);  // which counts as crosstalk
    EXPECT_NEAR(*f.crosstalkDb[0][3], -60.0, 0.01);
  }
  {
    Capture capture(48000);
    capture.Add({});
    capture.Add({{1000.0, 0.5}});
    const ChannelSetFigures f = capture.Analyze();
    EXPECT_FALSE(f.delaySamples[0]);
    EXPECT_FALSE(f.delaySamples[1]);
  }
}

TEST(AnalysisChannelSet, RefusesChannelsOfDifferentLengthsOrUnmatchedFigures) {
  const std::vector<double> a = Tones(1000, kRate, {{1000.0, 0.5}});
  const std::vector<double> b = Tones(999, kRate, {{1000.0, 0.5}});
  const std::vector<ToneFigures> both{AnalyzeTone(a, kRate), AnalyzeTone(b, kRate)};
  const std::vector<std::span<const double>> uneven{a, b};
  EXPECT_THROW(AnalyzeChannelSet(uneven, kRate, both), std::invalid_argument);
  const std::vector<std::span<const double>> even{a, a};
  EXPECT_THROW(AnalyzeChannelSet(even, kRate, std::span(both).first(1)), std::invalid_argument);
  EXPECT_THROW(AnalyzeChannelSet(even, kRate, both), std::invalid_argument);  // b's figures, a's samples

  const ChannelSetFigures none = AnalyzeChannelSet(std::span<const std::span<const double>>(), kRate, {});
  EXPECT_TRUE(none.crosstalkDb.empty() && none.delaySamples.empty());
}

}  // namespace
}  // namespace vexlo::analysis
