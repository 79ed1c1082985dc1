// The spectrum for the views: dBFS per bin, a full-scale sine's peak at
// 0 dBFS, power averaged over half-overlapping segments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/analysis/bin_levels.h"
#include "core/analysis/tone_analysis.h"
#include "support/tone_signals.h"

namespace vexlo::analysis {
namespace {

using testing::Noise;
using testing::Tones;

struct PeakCase {
  const char* name;
  std::size_t fftSize;
  std::size_t samples;  // of the block: one segment, many, or fewer than the FFT
  double bin;           // where the tone lies, in bins of the FFT
  double amplitude;
  double expectedDbfs;  // at the nearest bin
};

// A sine centred on a bin reads its amplitude there; halfway between two it
// reads 0.49 dB less (the window's scalloping); and past the main lobe
// (7 bins, or 7 of the block's own bins when it is shorter than the FFT)
// the window leaves nothing a double sine would show.
TEST(AnalysisSpectrum, ReadsASinesAmplitudeAtItsBin) {
  const PeakCase cases[] = {
      {"the views' size: 65,536 points, one segment", 65536, 65536, 1365.0, 1.0, 0.0},
      {"full scale, averaged over many segments", 4096, 4096 * 10 + 123, 100.0, 1.0, 0.0},
      {"-40 dBFS", 1024, 1024, 200.0, 0.01, -40.0},
      {"block shorter than the FFT: windowed over its length", 8192, 3000, 500.0, 0.5, 20.0 * std::log10(0.5)},
      {"halfway between bins", 4096, 4096, 300.5, 1.0, -0.485},
  };
  for (const PeakCase& c : cases) {
    const double sampleRate = 48000.0;
    const double hz = c.bin * sampleRate / static_cast<double>(c.fftSize);
    const std::vector<double> x = Tones(c.samples, sampleRate, {{hz, c.amplitude, 0.4}});
    const std::vector<double> db = SpectrumDbfs(x, c.fftSize);
    ASSERT_EQ(db.size(), c.fftSize / 2) << c.name;
    const auto peakBin = static_cast<std::size_t>(std::floor(c.bin));
    EXPECT_NEAR(db[peakBin], c.expectedDbfs, 0.005) << c.name;
    const auto highest = static_cast<double>(std::max_element(db.begin(), db.end()) - db.begin());
    EXPECT_LE(std::fabs(highest - c.bin), 0.5) << c.name;
    const double lobe = 8.0 * static_cast<double>(c.fftSize) / static_cast<double>(std::min(c.samples, c.fftSize));
    for (std::size_t k = 0; k < db.size(); ++k) {
      if (std::fabs(static_cast<double>(k) - c.bin) > lobe) {
        ASSERT_LT(db[k], c.expectedDbfs - 170.0) << c.name << ", bin " << k;
      }
    }
  }
}

// Bin 0 reads the DC offset itself; silence and an empty block read the
// floor everywhere.
TEST(AnalysisSpectrum, ReadsDcAtBinZeroAndSilenceAtTheFloor) {
  const std::vector<double> dc(5000, -0.25);
  const std::vector<double> db = SpectrumDbfs(dc, 1024);
  EXPECT_NEAR(db[0], 20.0 * std::log10(0.25), 1e-9);
  EXPECT_LT(db[8], -250.0);

  SpectrumAnalyzer analyzer(256);
  EXPECT_EQ(analyzer.FftSize(), 256u);
  EXPECT_EQ(analyzer.BinCount(), 128u);
  for (const std::vector<double>& block : {std::vector<double>(1000, 0.0), std::vector<double>{}}) {
    std::vector<double> out{1.0, 2.0};
    analyzer.Compute(block, out);
    ASSERT_EQ(out.size(), 128u);
    for (const double v : out) EXPECT_EQ(v, kFloorDb);
  }
}

// White noise of RMS s reads, per bin and on average, 4 s^2 * ENBW / N in
// power (ENBW = 2.6319 bins): here, 0.1 RMS and 1024 points, -42.8 dBFS.
// Averaging 199 segments and 510 bins leaves some 0.03 dB of spread; 0.1 dB
// is allowed. A second run on the same analyser gives the same frame.
TEST(AnalysisSpectrum, AveragesNoiseToItsDensity) {
  Noise noise(11);
  std::vector<double> x(1024 * 100, 0.0);
  testing::AddNoise(x, 0.1, noise);
  SpectrumAnalyzer analyzer(1024);
  std::vector<double> db;
  analyzer.Compute(x, db);
  double power = 0.0;
  for (std::size_t k = 2; k < db.size(); ++k) power += std::pow(10.0, db[k] / 10.0);
  power /= static_cast<double>(db.size() - 2);
  const double expected = 10.0 * std::log10(4.0 * 0.01 * 2.6319 / 1024.0);
  EXPECT_NEAR(10.0 * std::log10(power), expected, 0.1);

  std::vector<double> again;
  analyzer.Compute(x, again);
  EXPECT_EQ(again, db);
}

TEST(AnalysisSpectrum, RefusesSizesThatAreNotPowersOfTwo) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{8}, std::size_t{1000}, std::size_t{65535}}) {
    EXPECT_THROW(SpectrumAnalyzer{size}, std::invalid_argument) << size;
  }
  EXPECT_NO_THROW(SpectrumAnalyzer{16});
}

}  // namespace
}  // namespace vexlo::analysis
