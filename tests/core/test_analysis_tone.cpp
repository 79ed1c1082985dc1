// One channel's figures: frequency, level, peak, DC, clipping, THD, THD+N and
// SNR of synthetic signals with known answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/analysis/samples.h"
#include "core/analysis/tone_analysis.h"
#include "support/tone_signals.h"

namespace vexlo::analysis {
namespace {

using testing::DbToAmplitude;
using testing::Noise;
using testing::Quantize;
using testing::Tones;
using testing::ToneComponent;

double Db(double amplitude) { return 20.0 * std::log10(amplitude); }

// The samples of 8-bit audio as the board delivers them (unsigned bytes),
// read back through the analysis's own conversion.
std::vector<double> ThroughEightBitBytes(const std::vector<double>& x, Noise& dither) {
  std::vector<std::uint8_t> bytes;
  for (const double v : x) {
    const double code = std::clamp(std::round(v * 128.0 + dither.Uniform() + dither.Uniform()), -128.0, 127.0);
    bytes.push_back(static_cast<std::uint8_t>(code + 128.0));
  }
  std::vector<double> out;
  AppendSamples(bytes, 8, out);
  return out;
}

struct FrequencyCase {
  const char* name;
  double sampleRate;
  std::size_t samples;
  double hz;
  double amplitude;
  int bits;  // 8 or 16: rounded to its codes with dither; 0: left in double
  double toleranceHz;
};

// The fitted frequency, amplitude and phase. The tolerances stand well
// above the spread the samples' noise allows (for 16-bit samples and a
// -6 dBFS tone over 1 s, about 1e-7 Hz; for 8-bit ones at 8 kHz, 7e-5 Hz
// and 0.001 dB) and, but for 8 bits, well inside 0.001 Hz.
TEST(AnalysisTone, FindsTheFrequencyOfTonesAcrossTheBand) {
  const FrequencyCase cases[] = {
      {"1 kHz, -6 dBFS, 16-bit, 1 s", 48000.0, 48000, 1000.0, 0.5, 16, 1e-5},
      {"off-bin, 16-bit", 48000.0, 48000, 997.123, 0.5, 16, 1e-5},
      {"off-bin, double, 44.1 kHz, 0.5 s", 44100.0, 22050, 1234.5678, 0.3, 0, 1e-6},
      {"low: 20 Hz, 16-bit", 48000.0, 48000, 20.0, 0.5, 16, 1e-5},
      {"high: 19,997.3 Hz, 16-bit", 48000.0, 48000, 19997.3, 0.5, 16, 1e-5},
      {"8-bit, 440 Hz at 8 kHz", 8000.0, 8000, 440.0, 0.5, 8, 1e-3},
      {"short block: 100 samples", 48000.0, 100, 5000.0, 0.5, 0, 1e-6},
  };
  Noise dither(1);
  for (const FrequencyCase& c : cases) {
    std::vector<double> x = Tones(c.samples, c.sampleRate, {{c.hz, c.amplitude, 0.7}});
    ToneOptions options;
    if (c.bits == 16) Quantize(x, 16, &dither);
    if (c.bits == 8) {
      x = ThroughEightBitBytes(x, dither);
      options.clip = ClipLimitsForBits(8);
    }
    const ToneFigures t = AnalyzeTone(x, c.sampleRate, options);
    ASSERT_TRUE(t.frequencyHz) << c.name;
    EXPECT_NEAR(*t.frequencyHz, c.hz, c.toleranceHz) << c.name;
    ASSERT_TRUE(t.amplitude && t.phaseRad) << c.name;
    EXPECT_NEAR(Db(*t.amplitude), Db(c.amplitude), 0.01) << c.name;
    EXPECT_NEAR(*t.phaseRad, 0.7, 1e-3) << c.name;
    EXPECT_EQ(t.sampleCount, c.samples) << c.name;
  }
}

struct LevelCase {
  const char* name;
  std::vector<double> samples;
  double levelDbfs;
  double peakDbfs;
  double dc;
  double levelTolerance;
};

// Level is the RMS against a full-scale sine, DC included, as the audio
// window shows it; peak the largest magnitude; DC the mean (the fitted
// offset when there is a tone).
TEST(AnalysisTone, ReadsLevelPeakAndDc) {
  const LevelCase cases[] = {
      {"full-scale sine: 0 dBFS", Tones(4800, 48000.0, {{1000.0, 1.0, 0.0}}), 0.0, 0.0, 0.0, 1e-9},
      {"-20 dBFS sine on a DC of 0.1", Tones(4800, 48000.0, {{1000.0, 0.1, 0.0}}, 0.1),
       10.0 * std::log10(2.0 * (0.005 + 0.01)), Db(0.2), 0.1, 1e-9},
      // 10.5 cycles: the part cycle moves the mean (and the level, by 7e-5
      // dB), not the fitted offset.
      {"DC under a part cycle", Tones(5040, 48000.0, {{100.0, 0.5, 0.0}}, -0.01),
       10.0 * std::log10(2.0 * (0.125 + 0.0001)), Db(0.51), -0.01, 1e-3},
      {"six samples of +-0.5 (too few to seek a tone)", std::vector<double>{0.5, -0.5, 0.5, -0.5, 0.5, -0.5},
       Db(0.5 * std::sqrt(2.0)), Db(0.5), 0.0, 1e-9},
  };
  for (const LevelCase& c : cases) {
    const ToneFigures t = AnalyzeTone(c.samples, 48000.0);
    ASSERT_TRUE(t.levelDbfs && t.peakDbfs && t.dcOffset) << c.name;
    EXPECT_NEAR(*t.levelDbfs, c.levelDbfs, c.levelTolerance) << c.name;
    EXPECT_NEAR(*t.peakDbfs, c.peakDbfs, 1e-3) << c.name;
    EXPECT_NEAR(*t.dcOffset, c.dc, 1e-9) << c.name;
  }
}

struct ClipCase {
  const char* name;
  int bits;           // the clipped sine is rounded to these codes (0: float)
  ClipLimits limits;  // and counted against these
  std::uint64_t perPeriod;
};

// A 1 kHz sine at twice full scale, 48 samples a period, clipped: each
// period has exactly 32 samples where |2 cos| >= 1 (two thirds of the
// period, none on the edge with this phase), half of them positive.
TEST(AnalysisTone, CountsClippedSamplesAtTheLimitsOfTheirWidth) {
  const ClipCase cases[] = {
      {"float, float limits", 0, ClipLimitsForBits(0), 32},
      {"16-bit codes, 16-bit limits", 16, ClipLimitsForBits(16), 32},
      {"16-bit codes, float limits: the top code is short of 1", 16, ClipLimitsForBits(0), 16},
      {"8-bit codes, 8-bit limits", 8, ClipLimitsForBits(8), 32},
  };
  constexpr std::size_t kPeriods = 100;
  for (const ClipCase& c : cases) {
    std::vector<double> x = Tones(48 * kPeriods, 48000.0, {{1000.0, 2.0, 0.1}});
    for (double& v : x) v = std::clamp(v, -1.0, 1.0);
    if (c.bits != 0) Quantize(x, c.bits);
    ToneOptions options;
    options.clip = c.limits;
    const ToneFigures t = AnalyzeTone(x, 48000.0, options);
    EXPECT_EQ(t.clippedSamples, c.perPeriod * kPeriods) << c.name;
    EXPECT_NEAR(*t.peakDbfs, 0.0, 0.001) << c.name;
    // A clipped tone is still a tone. Its harmonics pull a lone sine's fit
    // off by 1.6 mHz over these 0.1 s; the fitted harmonics' pull is
    // undone, that of the 11th and up (not fitted) leaves some 4 uHz.
    ASSERT_TRUE(t.frequencyHz) << c.name;
    EXPECT_NEAR(*t.frequencyHz, 1000.0, 1e-4) << c.name;
  }
}

struct DistortionCase {
  const char* name;
  double sampleRate;
  double hz;
  std::vector<ToneComponent> others;  // amplitudes relative to the fundamental's
  double noiseRms;               // white Gaussian noise, relative to the fundamental's amplitude
  double thdDb;
  double thdnDb;
  double snrDb;  // expected; 200 dB stands for "no noise", read as 130 dB or more
                 // (and a THD or THD+N of -200 dB as -130 dB or less)
  double tolerance;
  std::size_t harmonicCount;
};

// THD, THD+N and SNR of a 0.5 amplitude fundamental with known company.
// Without noise the figures are exact to 0.01 dB. With noise the
// tolerance is 0.1 dB: the noise power of 48,000 samples spreads by
// sqrt(2 / 48000) = 0.65 % (0.03 dB) about its expected share of the band.
TEST(AnalysisTone, ReadsDistortionAndNoiseOfKnownSignals) {
  // White noise of RMS s over 0 .. fs/2, in the band 20 Hz - 20 kHz at
  // 48 kHz, against a fundamental of amplitude 1 (power 1/2).
  const auto noiseDb = [](double s, double share) { return 10.0 * std::log10(s * s * share / 0.5); };
  const double inBand = (20000.0 - 20.0) / 24000.0;
  const DistortionCase cases[] = {
      {"-60 dBc 3rd", 48000.0, 1000.0, {{3000.0, DbToAmplitude(-60.0), 0.4}}, 0.0, -60.0, -60.0, 200.0, 0.01, 9},
      {"-80 dBc 2nd and -90 dBc 5th",
       48000.0,
       997.0,
       {{1994.0, DbToAmplitude(-80.0), 1.0}, {4985.0, DbToAmplitude(-90.0), 2.0}},
       0.0,
       10.0 * std::log10(1e-8 + 1e-9),
       10.0 * std::log10(1e-8 + 1e-9),
       200.0,
       0.01,
       9},
      {"white noise 1e-4", 48000.0, 1000.3, {}, 1e-4, -200.0, noiseDb(1e-4, inBand), -noiseDb(1e-4, inBand), 0.1, 9},
      // A harmonic as strong as the noise's RMS: the noise moves its power
      // by 1.3 % and the noise's own by 1.1 % (1 sigma), hence 0.2 dB.
      {"-80 dBc 2nd with white noise 1e-4",
       48000.0,
       1000.3,
       {{2000.6, DbToAmplitude(-80.0), 0.0}},
       1e-4,
       -80.0,
       10.0 * std::log10(1e-8 + 1e-8 * inBand / 0.5),
       -noiseDb(1e-4, inBand),
       0.2,
       9},
      // At 9 kHz only the 2nd harmonic lies below Nyquist: the 3rd (27 kHz)
      // and up are not looked for, and a tone where the 3rd would alias
      // (21 kHz, out of band too) counts for nothing; an inharmonic one at
      // 12 kHz counts as noise.
      {"harmonics above Nyquist",
       48000.0,
       9000.0,
       {{18000.0, DbToAmplitude(-60.0), 0.0},
        {21000.0, DbToAmplitude(-50.0), 0.0},
        {12000.0, DbToAmplitude(-70.0), 0.0}},
       0.0,
       -60.0,
       10.0 * std::log10(1e-6 + 1e-7),
       70.0,
       0.01,
       1},
      // At 96 kHz a 30 kHz tone lies outside the band of THD+N and SNR; it
      // is taken out before the fundamental is fitted again, so that it
      // pulls nothing into the band.
      {"out of band at 96 kHz",
       96000.0,
       1000.0,
       {{30000.0, DbToAmplitude(-40.0), 0.0}},
       0.0,
       -200.0,
       -200.0,
       200.0,
       0.01,
       9},
  };
  Noise noise(7);
  for (const DistortionCase& c : cases) {
    const double a = 0.5;
    std::vector<ToneComponent> tones{{c.hz, a, 0.2}};
    for (ToneComponent t : c.others) {
      t.amplitude *= a;
      tones.push_back(t);
    }
    std::vector<double> x = Tones(48000, c.sampleRate, tones);
    if (c.noiseRms > 0.0) testing::AddNoise(x, c.noiseRms * a, noise);
    const ToneFigures t = AnalyzeTone(x, c.sampleRate);
    ASSERT_TRUE(t.thdDb && t.thdnDb && t.snrDb) << c.name;
    if (c.thdDb > -150.0) {
      EXPECT_NEAR(*t.thdDb, c.thdDb, c.tolerance) << c.name;
    } else {
      EXPECT_LT(*t.thdDb, -100.0) << c.name;  // the noise at the harmonics' frequencies
    }
    if (c.thdnDb > -150.0) {
      EXPECT_NEAR(*t.thdnDb, c.thdnDb, c.tolerance) << c.name;
    } else {
      EXPECT_LT(*t.thdnDb, -130.0) << c.name;
    }
    if (c.snrDb < 150.0) {
      EXPECT_NEAR(*t.snrDb, c.snrDb, c.tolerance) << c.name;
    } else {
      EXPECT_GT(*t.snrDb, 130.0) << c.name;
    }
    EXPECT_EQ(t.harmonics.size(), c.harmonicCount) << c.name;
    for (std::size_t k = 0; k < t.harmonics.size(); ++k) {
      EXPECT_EQ(t.harmonics[k].order, static_cast<int>(k) + 2) << c.name;
      EXPECT_NEAR(t.harmonics[k].frequencyHz, (static_cast<double>(k) + 2.0) * *t.frequencyHz, 1e-9) << c.name;
      EXPECT_LT(t.harmonics[k].frequencyHz, c.sampleRate / 2.0) << c.name;
    }
  }
}

TEST(AnalysisTone, ReportsEachHarmonicsLevelAndPhase) {
  std::vector<double> x = Tones(48000, 48000.0, {{1000.0, 0.5, 0.0}, {2000.0, 0.5e-3, 1.1}, {4000.0, 0.5e-5, -2.0}});
  const ToneFigures t = AnalyzeTone(x, 48000.0);
  ASSERT_EQ(t.harmonics.size(), 9u);
  EXPECT_NEAR(t.harmonics[0].levelDb, -60.0, 1e-6);
  EXPECT_NEAR(t.harmonics[0].amplitude, 0.5e-3, 1e-10);
  EXPECT_NEAR(t.harmonics[0].phaseRad, 1.1, 1e-6);
  EXPECT_NEAR(t.harmonics[2].levelDb, -100.0, 1e-4);
  EXPECT_NEAR(t.harmonics[2].phaseRad, -2.0, 1e-4);
  EXPECT_LT(t.harmonics[1].levelDb, -200.0);  // none put there
}

// The analyser's own floor: a sine in float (single precision, the
// rounding of which sits near -145 dB) or double with nothing else reads
// THD+N at -130 dB or below, at any frequency and length.
TEST(AnalysisTone, OwnFloorIsFarBelowSixteenBitAudio) {
  struct Case {
    const char* name;
    double sampleRate;
    std::size_t samples;
    double hz;
    bool singlePrecision;
  };
  const Case cases[] = {
      {"997.123 Hz float, 1 s", 48000.0, 48000, 997.123, true},
      {"20 Hz float, 1 s", 48000.0, 48000, 20.0, true},
      {"10 kHz float at 44.1 kHz", 44100.0, 44100, 10000.7, true},
      {"1 kHz double, 10 s", 48000.0, 480000, 1000.5, false},
      {"5 kHz double, 256 samples", 48000.0, 256, 5000.0, false},
  };
  for (const Case& c : cases) {
    std::vector<double> x = Tones(c.samples, c.sampleRate, {{c.hz, 0.9, 1.0}});
    if (c.singlePrecision) {
      for (double& v : x) v = static_cast<float>(v);
    }
    const ToneFigures t = AnalyzeTone(x, c.sampleRate);
    ASSERT_TRUE(t.thdnDb && t.thdDb && t.snrDb) << c.name;
    EXPECT_LE(*t.thdnDb, -130.0) << c.name;
    EXPECT_LE(*t.thdDb, -130.0) << c.name;
    EXPECT_GE(*t.snrDb, 130.0) << c.name;
  }
}

// No tone: no frequency and no tone figures, never NaN; the level figures
// still come from any samples there are.
TEST(AnalysisTone, FindsNoToneInSilenceNoiseOrTooShortBlocks) {
  struct Case {
    const char* name;
    std::vector<double> samples;
  };
  Noise noise(3);
  std::vector<double> gaussian(48000, 0.0);
  testing::AddNoise(gaussian, 0.1, noise);
  std::vector<double> uniform(48000);
  for (double& v : uniform) v = 2.0 * noise.Uniform();
  std::vector<double> quantizedNoise(48000, 0.0);
  Quantize(quantizedNoise, 16, &noise);
  const Case cases[] = {
      {"silence", std::vector<double>(48000, 0.0)},
      {"DC only", std::vector<double>(48000, 0.25)},
      {"white Gaussian noise", gaussian},
      {"uniform noise at full scale", uniform},
      {"16-bit dither alone", quantizedNoise},
      {"a tone too short to seek (63 samples)", Tones(kMinToneSamples - 1, 48000.0, {{5000.0, 0.5}})},
      {"one sample", std::vector<double>{0.5}},
  };
  for (const Case& c : cases) {
    const ToneFigures t = AnalyzeTone(c.samples, 48000.0);
    EXPECT_FALSE(t.frequencyHz) << c.name;
    EXPECT_FALSE(t.amplitude || t.phaseRad) << c.name;
    EXPECT_FALSE(t.thdDb || t.thdnDb || t.snrDb) << c.name;
    EXPECT_TRUE(t.harmonics.empty()) << c.name;
    ASSERT_TRUE(t.levelDbfs && t.peakDbfs && t.dcOffset) << c.name;
    EXPECT_TRUE(std::isfinite(*t.levelDbfs) && std::isfinite(*t.peakDbfs)) << c.name;
  }
  const ToneFigures silence = AnalyzeTone(std::vector<double>(1000, 0.0), 48000.0);
  EXPECT_EQ(*silence.levelDbfs, kFloorDb);
  EXPECT_EQ(*silence.peakDbfs, kFloorDb);

  std::vector<double> notANumber = Tones(4800, 48000.0, {{1000.0, 0.5}});
  notANumber[100] = std::nan("");
  const ToneFigures nan = AnalyzeTone(notANumber, 48000.0);
  EXPECT_FALSE(nan.frequencyHz || nan.thdnDb || nan.dcOffset);
  EXPECT_EQ(nan.levelDbfs, kFloorDb);

  const ToneFigures empty = AnalyzeTone({}, 48000.0);
  EXPECT_EQ(empty.sampleCount, 0u);
  EXPECT_FALSE(empty.levelDbfs || empty.peakDbfs || empty.dcOffset || empty.frequencyHz);
}

// Signals a channel may carry, with the answer an engineer expects: a tone
// only where one sinusoid dominates (the clipped sine is one, with a poor
// THD); level, peak, DC and noise whatever it is.
std::vector<double> PinkNoise(std::size_t n, double rms, Noise& noise) {
  // White noise through a filter whose response falls 3 dB per octave
  // (a sum of first-order sections) from 20 Hz up.
  std::vector<double> x(n);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  double squares = 0.0;
  for (double& v : x) {
    const double w = noise.Gaussian();
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
    b6 = w * 0.115926;
    squares += v * v;
  }
  const double scale = rms / std::sqrt(squares / static_cast<double>(n));
  for (double& v : x) v *= scale;
  return x;
}

// Voice-like: a pitch gliding from 110 to 180 Hz with its first harmonics,
// shaped by two formants that move, in syllables of 180 ms with 70 ms of
// silence between them.
std::vector<double> SpeechLike(std::size_t n, double rate) {
  std::vector<double> x(n, 0.0);
  double phase = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / rate;
    const double inSyllable = std::fmod(t, 0.25);
    if (inSyllable > 0.18) continue;
    const double pitch = 110.0 + 70.0 * std::fmod(t * 1.7, 1.0);
    phase += 2.0 * 3.14159265358979323846 * pitch / rate;
    const double formant1 = 500.0 + 400.0 * std::sin(t * 9.0);
    const double formant2 = 1500.0 + 700.0 * std::cos(t * 5.0);
    const double envelope = std::sin(3.14159265358979323846 * inSyllable / 0.18);
    double v = 0.0;
    for (int h = 1; h <= 20; ++h) {
      const double f = h * pitch;
      const double gain = 1.0 / (1.0 + std::pow((f - formant1) / 150.0, 2)) +
                          0.5 / (1.0 + std::pow((f - formant2) / 200.0, 2)) + 0.05;
      v += gain * std::sin(h * phase);
    }
    x[k] = 0.1 * envelope * v;
  }
  return x;
}

TEST(AnalysisTone, ATonesIsFoundOnlyWhereOneSinusoidDominates) {
  Noise noise(17);
  const std::size_t n = 48000;
  const double rate = 48000.0;
  std::vector<double> white(n, 0.0);
  testing::AddNoise(white, 0.1, noise);
  std::vector<double> clipped = Tones(n, rate, {{997.0, 1.6}});
  for (double& v : clipped) v = std::clamp(v, -0.9, 0.9);
  // A 0.5 amplitude sine has power 0.125: noise of that power is 0 dB SNR.
  std::vector<double> buried = Tones(n, rate, {{997.0, 0.5}});
  testing::AddNoise(buried, std::sqrt(0.125), noise);
  std::vector<double> clear = Tones(n, rate, {{997.0, 0.5}});
  testing::AddNoise(clear, std::sqrt(0.125 / 100.0), noise);
  struct Case {
    const char* name;
    std::vector<double> samples;
    bool tone;
  };
  const Case cases[] = {
      {"white noise", white, false},
      {"pink noise", PinkNoise(n, 0.1, noise), false},
      {"speech-like", SpeechLike(n, rate), false},
      {"silence", std::vector<double>(n, 0.0), false},
      {"two equal tones", Tones(n, rate, {{997.0, 0.3}, {3001.0, 0.3}}), false},
      {"a sine at 0 dB SNR", buried, false},
      {"a sine at 20 dB SNR", clear, true},
      {"a clipped sine", clipped, true},
  };
  for (const Case& c : cases) {
    const ToneFigures t = AnalyzeTone(c.samples, rate);
    EXPECT_EQ(t.frequencyHz.has_value(), c.tone) << c.name;
    EXPECT_EQ(t.thdnDb.has_value(), c.tone) << c.name;
    EXPECT_TRUE(t.levelDbfs && t.peakDbfs && t.dcOffset && t.noiseDbfs) << c.name;
    if (c.tone) {
      EXPECT_NEAR(*t.frequencyHz, 997.0, 0.01) << c.name;
      EXPECT_GT(*t.snrDb, 10.0) << c.name << ": a tone carries ten times the power of the rest";
    }
  }
  const ToneFigures clippedTone = AnalyzeTone(clipped, rate);
  EXPECT_GT(*clippedTone.thdDb, -20.0) << "clipping shows as distortion";
  const ToneFigures clearTone = AnalyzeTone(clear, rate);
  // 20 dB over the full band; the band 20 Hz-20 kHz keeps 19980 / 24000 of the noise.
  EXPECT_NEAR(*clearTone.snrDb, 20.0 + 10.0 * std::log10(24000.0 / 19980.0), 0.2);
}

// An ideal 16-bit 997 Hz sine near full scale (997 Hz shares no period
// with 48 kHz shorter than a second, so its rounding is spread as white
// noise of q^2 / 12): SNR 10 log10(6 A^2) with A in codes over the band up
// to Nyquist, 0.80 dB more in 20 Hz-20 kHz; with triangular dither of one
// code either side (q^2 / 6 more) three times the noise, 4.77 dB less.
// Over a second the noise figure's own spread is about 0.03 dB (the
// residual's power from 48,000 samples) plus the band's share read from
// four spectra: 0.2 dB is allowed. A-weighted, the rounding's flat
// spectrum loses what the A curve takes over the band.
TEST(AnalysisTone, AnIdealSixteenBitToneReadsTheTextbookSnr) {
  const double amplitude = 32766.0;  // dither of one code must not clip
  const double ideal = 10.0 * std::log10(6.0 * amplitude * amplitude) + 10.0 * std::log10(24000.0 / 19980.0);
  ToneOptions options;
  options.resolution = ResolutionForBits(16);
  Noise dither(23);
  struct Case {
    const char* name;
    bool dithered;
    double expected;
  };
  const Case cases[] = {{"rounded", false, ideal}, {"with triangular dither", true, ideal - 10.0 * std::log10(3.0)}};
  for (const Case& c : cases) {
    std::vector<double> x = Tones(48000, 48000.0, {{997.0, amplitude / 32768.0, 0.4}});
    Quantize(x, 16, c.dithered ? &dither : nullptr);
    const ToneFigures t = AnalyzeTone(x, 48000.0, options);
    ASSERT_TRUE(t.snrDb && t.snrCeilingDb) << c.name;
    EXPECT_NEAR(*t.snrDb, c.expected, 0.2) << c.name;
    EXPECT_LT(*t.snrDb, *t.snrCeilingDb) << c.name << ": measured, not past the rounding";
  }
  // A-weighting: the same rounding noise, weighted over the same band.
  std::vector<double> x = Tones(48000, 48000.0, {{997.0, amplitude / 32768.0, 0.4}});
  Quantize(x, 16);
  options.weighting = Weighting::kA;
  const ToneFigures a = AnalyzeTone(x, 48000.0, options);
  double weighted = 0.0;
  for (double f = 20.0; f <= 20000.0; f += 1.0) weighted += AWeightingPowerGain(f);
  EXPECT_NEAR(*a.snrDb, ideal - 10.0 * std::log10(weighted / 19980.0), 0.2);
}

// The A curve against IEC 61672's table (to its 0.1 dB), at the exact
// frequencies its nominal ones stand for (1 kHz times 10^(k/10)).
TEST(AnalysisTone, TheAWeightingFollowsTheStandardsTable) {
  const std::pair<int, double> table[] = {{-15, -39.4}, {-10, -19.1}, {-6, -8.6}, {0, 0.0},
                                          {6, 1.0},     {10, -2.5},   {13, -9.3}};
  for (const auto& [k, db] : table) {
    const double hz = 1000.0 * std::pow(10.0, k / 10.0);
    EXPECT_NEAR(10.0 * std::log10(AWeightingPowerGain(hz)), db, 0.1) << hz;
  }
}

// The search range picks which of two tones is the fundamental; by default
// the stronger. The weaker one, found when the range leaves out the
// stronger, is still no tone: it does not dominate the block.
TEST(AnalysisTone, SeeksTheFundamentalWithinItsRange) {
  const std::vector<double> x = Tones(48000, 48000.0, {{1000.0, 0.5}, {5000.0, 0.05}});
  struct Case {
    const char* name;
    double minHz;
    double maxHz;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"everything: the stronger", 10.0, 0.0, 1000.0},
      {"from 2 kHz: the weaker, which does not dominate", 2000.0, 0.0, std::nullopt},
      {"up to 3 kHz", 10.0, 3000.0, 1000.0},
      {"between the two: nothing", 2000.0, 4000.0, std::nullopt},
  };
  for (const Case& c : cases) {
    ToneOptions options;
    options.minFrequencyHz = c.minHz;
    options.maxFrequencyHz = c.maxHz;
    const ToneFigures t = AnalyzeTone(x, 48000.0, options);
    ASSERT_EQ(t.frequencyHz.has_value(), c.expected.has_value()) << c.name;
    if (c.expected) {
      EXPECT_NEAR(*t.frequencyHz, *c.expected, 0.01) << c.name;
    }
  }
}

// One analyser for blocks of different lengths and rates gives what a
// fresh one gives.
TEST(AnalysisTone, AnalyzerKeepsNothingFromOneBlockToTheNext) {
  ToneAnalyzer analyzer;
  const std::vector<double> a = Tones(48000, 48000.0, {{1000.0, 0.5}});
  const std::vector<double> b = Tones(3000, 44100.0, {{3000.0, 0.25}, {6000.0, 0.0025}});
  for (int round = 0; round < 2; ++round) {
    for (const auto& [x, rate] : {std::pair{&a, 48000.0}, std::pair{&b, 44100.0}}) {
      const ToneFigures reused = analyzer.Analyze(*x, rate);
      const ToneFigures fresh = AnalyzeTone(*x, rate);
      EXPECT_EQ(reused.frequencyHz, fresh.frequencyHz);
      EXPECT_EQ(reused.thdDb, fresh.thdDb);
      EXPECT_EQ(reused.thdnDb, fresh.thdnDb);
    }
  }
}

}  // namespace
}  // namespace vexlo::analysis
