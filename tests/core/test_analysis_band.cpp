// The band of THD+N, the noise and SNR, its weighting, and the floors of the
// distortion figures, each against an independent reckoning of signals with
// known content: lines counted whole by their frequency, the noise's share
// of the band from its own DFT (a brick wall in the rectangular DFT of the
// noise alone, which leaks nothing across the edges that matters for white
// noise), the A curve from the standard's own table.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <kissfft/kissfft.hh>
#include <vector>

#include "core/analysis/band_remainder.h"
#include "core/analysis/channel_set.h"
#include "core/analysis/float_fft.h"
#include "core/analysis/kernels.h"
#include "core/analysis/real_fft.h"
#include "core/analysis/tone_analysis.h"
#include "support/tone_signals.h"

namespace vexlo::analysis {
namespace {

using testing::DbToAmplitude;
using testing::Noise;
using testing::Quantize;
using testing::Tones;
using testing::ToneComponent;

constexpr double kRate = 48000.0;

double PowerDb(double p) { return 10.0 * std::log10(p); }

// The mean square of `x` in the band low .. high (edges in), from its DFT.
double BandMeanSquare(const std::vector<double>& x, double low, double high) {
  const std::size_t n = x.size();
  kissfft<double> fft(n, false);
  std::vector<std::complex<double>> in(x.begin(), x.end());
  std::vector<std::complex<double>> out(n);
  fft.transform(in.data(), out.data());
  double sum = 0.0;
  for (std::size_t k = 1; k <= n / 2; ++k) {
    const double hz = static_cast<double>(k) * kRate / static_cast<double>(n);
    const double share = (2 * k == n) ? 1.0 : 2.0;  // both halves but Nyquist's own bin
    if (hz >= low && hz <= high) sum += share * std::norm(out[k]);
  }
  return sum / (static_cast<double>(n) * static_cast<double>(n));
}

struct BandCase {
  const char* name;
  double fundamentalHz;
  std::vector<ToneComponent> others;  // amplitudes relative to the fundamental's
  std::vector<int> harmonicOrders;    // which of `others` are harmonics (their order), 0 for none
};

// A component in the band counts whole, one past it by more than the
// capture's resolution (0.25 Hz over 4 s) not at all, whatever its phase
// and whether it is a harmonic or not: THD+N, the noise and SNR each read
// within 0.05 dB of the sum of what lies in the band. Among them the
// harmonics at the band's edge that once made the noise negative (a 10 kHz
// tone's 2nd, a 5 kHz tone's 4th), content below 20 Hz and above 20 kHz,
// and a burst above the band in one second of four.
TEST(AnalysisBand, CountsWhatLiesInTheBandWholeAndNothingOutside) {
  const double h60 = DbToAmplitude(-60.0);
  const BandCase cases[] = {
      {"10 kHz, 2nd at the edge", 10000.0, {{20000.0, h60, 0.0}}, {2}},
      {"10 kHz, 2nd at the edge, other phase", 10000.0, {{20000.0, h60, 1.0}}, {2}},
      {"6660 Hz, 3rd just inside", 6660.0, {{19980.0, h60, 0.3}}, {3}},
      {"6670 Hz, 3rd just outside", 6670.0, {{20010.0, h60, 0.3}}, {3}},
      {"5 kHz, 4th at the edge", 5000.0, {{20000.0, h60, 2.0}}, {4}},
      {"20 Hz, 2nd", 20.0, {{40.0, h60, 0.5}}, {2}},
      {"31.5 Hz, 2nd", 31.5, {{63.0, h60, 0.5}}, {2}},
      {"a 10 Hz drift at -40 dBFS", 997.0, {{10.0, DbToAmplitude(-34.0), 1.1}}, {0}},
      {"21 kHz at -60 dBFS", 997.0, {{21000.0, DbToAmplitude(-54.0), 0.4}}, {0}},
      {"25 Hz, in the band", 997.0, {{25.0, h60, 0.4}}, {0}},
      {"two steps under 20 Hz", 997.0, {{19.5, h60, 0.4}}, {0}},
      {"two steps over 20 Hz", 997.0, {{20.5, h60, 0.4}}, {0}},
      {"two steps under 20 kHz", 997.0, {{19999.5, h60, 0.4}}, {0}},
      {"two steps over 20 kHz", 997.0, {{20000.5, h60, 0.4}}, {0}},
  };
  const std::size_t n = 4 * 48000;
  const double a = 0.5;
  for (const BandCase& c : cases) {
    SCOPED_TRACE(c.name);
    Noise noise(11);
    std::vector<double> rest(n, 0.0);
    testing::AddNoise(rest, 1e-5, noise);  // -97 dBFS
    double harmonics = 0.0;
    double others = 0.0;
    std::vector<ToneComponent> tones{{c.fundamentalHz, a, 0.2}};
    for (std::size_t k = 0; k < c.others.size(); ++k) {
      ToneComponent t = c.others[k];
      t.amplitude *= a;
      tones.push_back(t);
      if (t.hz < 20.0 || t.hz > 20000.0) continue;
      (c.harmonicOrders[k] > 0 ? harmonics : others) += 0.5 * t.amplitude * t.amplitude;
    }
    std::vector<double> x = Tones(n, kRate, tones);
    for (std::size_t k = 0; k < n; ++k) x[k] += rest[k];
    const double noiseInBand = BandMeanSquare(rest, 20.0, 20000.0) + others;
    const double fundamental = 0.5 * a * a;

    const ToneFigures t = AnalyzeTone(x, kRate);
    ASSERT_TRUE(t.thdnDb && t.snrDb && t.noiseDbfs);
    EXPECT_NEAR(*t.thdnDb, PowerDb((noiseInBand + harmonics) / fundamental), 0.05);
    EXPECT_NEAR(*t.noiseDbfs, PowerDb(2.0 * noiseInBand), 0.05);
    EXPECT_NEAR(*t.snrDb, PowerDb(fundamental / noiseInBand), 0.05);
  }
}

// The band's transform is the textbook orthonormal DCT-II, summed directly,
// at even and odd lengths of the factors 2, 3 and 5, in both builds of the
// loops; a length of other
// factors is measured as such lengths one after another.
TEST(AnalysisBand, TheTransformIsTheTextbookDct) {
  const auto check = [](std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t k = 0; k < n; ++k) x[k] = static_cast<float>(std::sin(0.37 * k) + 0.1 * std::cos(0.01 * k * k));
    std::vector<float> c(n);
    detail::Dct(n).Transform(x, c);
    std::vector<float> inPlace = x;
    detail::Dct(n).Transform(inPlace, inPlace);
    EXPECT_EQ(inPlace, c) << "in place as out of it";
    double energy = 0.0;
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      double direct = 0.0;
      for (std::size_t m = 0; m < n; ++m) direct += x[m] * std::cos(3.141592653589793 * k * (2.0 * m + 1.0) / (2.0 * n));
      direct *= std::sqrt((k == 0 ? 1.0 : 2.0) / static_cast<double>(n));
      EXPECT_NEAR(c[k], direct, 2e-5 * std::sqrt(static_cast<double>(n))) << k;
      energy += static_cast<double>(c[k]) * c[k];
      sum += static_cast<double>(x[k]) * x[k];
    }
    EXPECT_NEAR(energy, sum, 1e-5 * sum);
  };
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "portable");
    detail::AllowWideKernels(wide);
    for (const std::size_t n : {2u, 3u, 15u, 16u, 1000u, 1125u, 6000u}) {
      SCOPED_TRACE(n);
      check(n);
    }
  }
  detail::AllowWideKernels(true);
  EXPECT_THROW(detail::FloatFft(14), std::invalid_argument);
  EXPECT_EQ(detail::SmoothBlocks(192000), (std::vector<std::size_t>{192000}));
  EXPECT_EQ(detail::SmoothBlocks(192007), (std::vector<std::size_t>{192000, 6, 1}));
}

// A capture of a length with a large prime factor is measured as well as
// one of a round length: the harmonic just past the edge still counts for
// nothing and the noise reads its share of the band.
TEST(AnalysisBand, ALengthOfAnyFactorsIsMeasuredWhole) {
  const std::size_t n = 4 * 48000 + 7;
  Noise noise(11);
  std::vector<double> rest(n, 0.0);
  testing::AddNoise(rest, 1e-5, noise);
  std::vector<double> x = Tones(n, kRate, {{6670.0, 0.5, 0.2}, {20010.0, 0.5 * DbToAmplitude(-60.0), 0.3}});
  for (std::size_t k = 0; k < n; ++k) x[k] += rest[k];
  // The reference over the round part: 7 samples more move the noise's
  // mean square by some 4e-5, far under the tolerance.
  const double noiseInBand = BandMeanSquare(std::vector<double>(rest.begin(), rest.end() - 7), 20.0, 20000.0);
  const ToneFigures t = AnalyzeTone(x, kRate);
  ASSERT_TRUE(t.thdnDb && t.thdDb);
  EXPECT_NEAR(*t.thdnDb, PowerDb(noiseInBand / 0.125), 0.05);
  EXPECT_NEAR(*t.thdDb, -60.0, 0.01);
}

// Transients are weighed where they are, not where a few segments of the
// block happen to look: a smooth burst of 22 kHz over one second of four
// adds nothing to the band; a click (one sample) adds its flat spectrum's
// share of the band, which the noise reference reckons with it.
TEST(AnalysisBand, TransientsCountForWhatTheyHoldInTheBand) {
  const std::size_t n = 4 * 48000;
  for (const bool click : {false, true}) {
    SCOPED_TRACE(click ? "a click" : "a burst above the band");
    Noise noise(5);
    std::vector<double> rest(n, 0.0);
    testing::AddNoise(rest, 1e-6, noise);
    std::vector<double> x = Tones(n, kRate, {{997.0, 0.5, 0.3}});
    std::vector<double> burst(n, 0.0);
    if (click) {
      rest[n / 3] += 0.01;
    } else {
      for (std::size_t k = 48000; k < 96000; ++k) {
        const double envelope = std::pow(std::sin(3.141592653589793 * static_cast<double>(k - 48000) / 48000.0), 2);
        burst[k] = 0.01 * envelope * std::cos(2.0 * 3.141592653589793 * 22000.0 * static_cast<double>(k) / kRate);
      }
    }
    for (std::size_t k = 0; k < n; ++k) x[k] += rest[k] + burst[k];
    const double noiseInBand = BandMeanSquare(rest, 20.0, 20000.0);
    const ToneFigures t = AnalyzeTone(x, kRate);
    ASSERT_TRUE(t.thdnDb);
    EXPECT_NEAR(*t.thdnDb, PowerDb(noiseInBand / 0.125), 0.05);
  }
}

// A component's weighted power reads the A curve at its own frequency
// within 0.1 dB of the standard's table (IEC 61672-1, at its exact base-10
// frequencies), from 10 Hz to 20 kHz; the band is opened to 5 Hz - 22 kHz
// so that both ends lie in it.
TEST(AnalysisBand, AWeightingReadsTheStandardsCurveFromTenHertzUp) {
  const std::pair<int, double> table[] = {
      {-20, -70.4}, {-19, -63.4}, {-18, -56.7}, {-17, -50.5}, {-16, -44.7}, {-15, -39.4}, {-14, -34.6},
      {-13, -30.2}, {-12, -26.2}, {-11, -22.5}, {-10, -19.1}, {-9, -16.1},  {-7, -10.9},  {-5, -6.6},
      {-3, -3.2},   {-1, -0.8},   {1, 0.6},     {3, 1.2},     {5, 1.2},     {7, 0.5},     {9, -1.1},
      {10, -2.5},   {11, -4.3},   {12, -6.6},   {13, -9.3},
  };
  ToneOptions options;
  options.bandLowHz = 5.0;
  options.bandHighHz = 22000.0;
  options.weighting = Weighting::kA;
  const std::size_t n = 48000;
  for (const auto& [k, db] : table) {
    const double hz = 1000.0 * std::pow(10.0, k / 10.0);
    SCOPED_TRACE(hz);
    const double amplitude = DbToAmplitude(-40.0);
    // A fundamental of its own, away from the component and its harmonics.
    const std::vector<double> x = Tones(n, kRate, {{1234.5, 0.5, 0.2}, {hz, amplitude, 0.7}});
    const ToneFigures t = AnalyzeTone(x, kRate, options);
    ASSERT_TRUE(t.noiseDbfs);
    EXPECT_NEAR(*t.noiseDbfs - 20.0 * std::log10(amplitude), db, 0.1);
  }
}

// Undithered 16-bit samples of a -6 dBFS tone at 997 Hz: the rounding
// repeats only every 48,000 samples (not every 337, a fraction the tone
// only nears) and lies on lines 1 Hz apart, so the floors are what those
// lines hold: some -126 dBc per harmonic, -120 dB or below for THD, whatever
// the phase. A real -110 dBc 2nd harmonic is found at its level, and a
// limit of THD under -100 dB is decided either way.
TEST(AnalysisBand, UnditheredSixteenBitFloorsAreWhatTheRoundingHolds) {
  const std::size_t n = 4 * 48000;
  ToneOptions options;
  options.resolution = ResolutionForBits(16);
  const double a = DbToAmplitude(-6.0);
  for (const double phase : {0.0, 0.4, 1.3, 2.2}) {
    for (const bool harmonic : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "phase " << phase << (harmonic ? ", -110 dBc 2nd" : ", no harmonic"));
      std::vector<ToneComponent> tones{{997.0, a, phase}};
      if (harmonic) tones.push_back({1994.0, a * DbToAmplitude(-110.0), 0.5});
      std::vector<double> x = Tones(n, kRate, tones);
      Quantize(x, 16);
      const ToneFigures t = AnalyzeTone(x, kRate, options);
      ASSERT_TRUE(t.thdDb && t.thdFloorDb);
      ASSERT_FALSE(t.harmonics.empty());
      EXPECT_LT(*t.thdFloorDb, -118.0);
      EXPECT_GT(*t.thdFloorDb, -135.0) << "no floor under what the rounding holds";
      for (const Harmonic& h : t.harmonics) {
        EXPECT_LT(h.floorDb, -120.0) << h.order;
        if (!(harmonic && h.order == 2)) {
          EXPECT_FALSE(h.Found()) << h.order << ": " << h.levelDb << " against " << h.floorDb;
        }
      }
      if (harmonic) {
        EXPECT_TRUE(t.harmonics[0].Found());
        EXPECT_NEAR(t.harmonics[0].levelDb, -110.0, 0.5);
        EXPECT_NEAR(*t.thdDb, -110.0, 0.5);
      } else {
        EXPECT_LT(*t.thdDb, *t.thdFloorDb);
      }
    }
  }
}

// Undithered 16-bit tones of 1, 1.5 and 2 kHz, the 1.5 kHz channel holding
// a real -100 dBc leak of the 1 kHz tone (a third of a step): the leak is
// found at its level; the 2 kHz tone, which does not leak, reads below the
// floor in that channel, where the rounding of the two tones it carries
// lies on lines 500 Hz apart through 2 kHz.
TEST(AnalysisBand, RoundingLinesOfEveryTonePresentFloorTheCrosstalk) {
  const std::size_t n = 4 * 48000;
  const double a = DbToAmplitude(-6.0);
  std::vector<std::vector<double>> channels = {
      Tones(n, kRate, {{1000.0, a, 0.2}}),
      Tones(n, kRate, {{1500.0, a, 0.9}, {1000.0, a * DbToAmplitude(-100.0), 0.2}}),
      Tones(n, kRate, {{2000.0, a, 1.7}}),
  };
  ToneOptions options;
  options.resolution = ResolutionForBits(16);
  std::vector<ToneFigures> tones;
  std::vector<std::span<const double>> spans;
  for (std::vector<double>& x : channels) {
    Quantize(x, 16);
    tones.push_back(AnalyzeTone(x, kRate, options));
    spans.emplace_back(x);
  }
  const ChannelSetFigures set = AnalyzeChannelSet(spans, kRate, tones);
  ASSERT_TRUE(set.crosstalkDb[0][1] && set.crosstalkFloorDb[0][1]);
  EXPECT_NEAR(*set.crosstalkDb[0][1], -100.0, 0.5);
  EXPECT_GT(*set.crosstalkDb[0][1], *set.crosstalkFloorDb[0][1]);
  ASSERT_TRUE(set.crosstalkDb[2][1] && set.crosstalkFloorDb[2][1]);
  EXPECT_LT(*set.crosstalkDb[2][1], *set.crosstalkFloorDb[2][1]);
  // Where no tone's rounding lies, the floor is the format's rounding.
  ASSERT_TRUE(set.crosstalkFloorDb[0][2]);
  EXPECT_LT(*set.crosstalkFloorDb[0][2], -125.0);
}

}  // namespace
}  // namespace vexlo::analysis
