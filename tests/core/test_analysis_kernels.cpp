// The analysis's inner loops in both their builds (for any processor, and
// AVX2 with FMA where the processor has it): against plain sums, and the
// figures they lead to against each other.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "core/analysis/capture_analysis.h"
#include "core/analysis/channel_set.h"
#include "core/analysis/report.h"
#include "core/analysis/kernels.h"
#include "core/analysis/tone_analysis.h"
#include "core/analysis/window.h"
#include "support/tone_signals.h"

namespace vexlo::analysis {
namespace {

using detail::AllowWideKernels;
using testing::DbToAmplitude;
using testing::Noise;
using testing::Tones;

// Keeps to one build of the loops for its lifetime.
class KernelChoice {
 public:
  explicit KernelChoice(bool wide) { AllowWideKernels(wide); }
  ~KernelChoice() { AllowWideKernels(true); }
};

// Whole chunks and a part chunk (the rotation is recomputed every 1,024
// samples), for both group sizes.
constexpr std::size_t kCount = 2 * 1024 + 40;

TEST(AnalysisKernels, MatchPlainSumsInBothBuilds) {
  Noise noise(21);
  std::vector<double> x(kCount);
  for (double& v : x) v = noise.Uniform();
  const double t0 = -1234.5;
  const double theta = 0.37;
  for (const bool wide : {false, true}) {
    KernelChoice choice(wide);
    ASSERT_EQ(kCount % detail::KernelGroup(), 0u);

    double xc = 0.0, xs = 0.0, txc = 0.0, txs = 0.0, scale = 0.0;
    for (std::size_t n = 0; n < kCount; ++n) {
      const double t = t0 + static_cast<double>(n);
      xc += x[n] * std::cos(theta * t);
      xs += x[n] * std::sin(theta * t);
      txc += t * x[n] * std::cos(theta * t);
      txs += t * x[n] * std::sin(theta * t);
      scale += std::fabs(t * x[n]);
    }
    const detail::ProjectionSums sums = detail::ProjectSums(x.data(), kCount, t0, theta);
    EXPECT_NEAR(sums.xc, xc, 1e-11 * kCount) << wide;
    EXPECT_NEAR(sums.xs, xs, 1e-11 * kCount) << wide;
    EXPECT_NEAR(sums.txc, txc, 1e-11 * scale) << wide;
    EXPECT_NEAR(sums.txs, txs, 1e-11 * scale) << wide;
    EXPECT_NEAR(
        detail::SumRun(x.data(), kCount - 3),
        [&] {
          double s = 0.0;
          for (std::size_t n = 0; n + 3 < kCount; ++n) s += x[n];
          return s;
        }(),
        1e-12 * kCount)
        << wide;

    std::vector<double> out(kCount);
    const double squares = detail::ResidualRun(x.data(), kCount, t0, theta, 0.3, -0.2, 0.01, out.data());
    double plainSquares = 0.0;
    for (std::size_t n = 0; n < kCount; ++n) {
      const double t = t0 + static_cast<double>(n);
      const double r = x[n] - (0.3 * std::cos(theta * t) - 0.2 * std::sin(theta * t) + 0.01);
      ASSERT_NEAR(out[n], r, 1e-13) << wide << ", sample " << n;
      plainSquares += r * r;
    }
    EXPECT_NEAR(squares, plainSquares, 1e-12 * kCount) << wide;

    // Four runs of a quarter each, seven angles: both groups of five, three
    // places unused.
    const std::size_t run = kCount / 4;
    const double* runs[4] = {&x[0], &x[run], &x[2 * run], &x[3 * run]};
    constexpr std::size_t kAngles = 7;
    const double angles[kAngles] = {0.01, 1.3, 3.0, 0.5, 2.2, 0.77, 1.9};
    double coef[detail::kGoertzelAngles] = {};
    for (std::size_t k = 0; k < kAngles; ++k) coef[k] = 2.0 * std::cos(angles[k]);
    std::vector<double> state(8 * detail::kGoertzelAngles, 0.0);
    detail::GoertzelRuns(runs, nullptr, run / 2, kAngles, coef, state.data());  // fed in two parts
    const double* rest[4] = {runs[0] + run / 2, runs[1] + run / 2, runs[2] + run / 2, runs[3] + run / 2};
    detail::GoertzelRuns(rest, nullptr, run - run / 2, kAngles, coef, state.data());
    // The same recurrences on a model's residual made as they go, against
    // the residual made first (the model as ResidualRun takes it).
    const detail::ResidualModel model{theta, 0.3, -0.2, 0.01};
    std::vector<double> made(4 * run);
    detail::ResidualRun(x.data(), 4 * run, t0, theta, 0.3, -0.2, 0.01, made.data());
    const double* madeRuns[4] = {&made[0], &made[run], &made[2 * run], &made[3 * run]};
    std::vector<double> direct(8 * detail::kGoertzelAngles, 0.0);
    detail::GoertzelRuns(madeRuns, nullptr, run, kAngles, coef, direct.data());
    // Weighted samples, against the products fed plainly.
    std::vector<double> weight(4 * run), product(4 * run);
    for (std::size_t i = 0; i < 4 * run; ++i) {
      weight[i] = 0.5 + 0.4 * std::sin(0.01 * static_cast<double>(i));
      product[i] = weight[i] * x[i];
    }
    const double* weights[4] = {&weight[0], &weight[run], &weight[2 * run], &weight[3 * run]};
    const double* products[4] = {&product[0], &product[run], &product[2 * run], &product[3 * run]};
    std::vector<double> weighted(8 * detail::kGoertzelAngles, 0.0);
    std::vector<double> plain(8 * detail::kGoertzelAngles, 0.0);
    detail::GoertzelRuns(runs, weights, run, kAngles, coef, weighted.data());
    detail::GoertzelRuns(products, nullptr, run, kAngles, coef, plain.data());
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_DOUBLE_EQ(weighted[i], plain[i]) << wide << ", " << i;

    double residualCoef[detail::kResidualAngles] = {};
    for (std::size_t k = 0; k < kAngles; ++k) residualCoef[k] = coef[k];
    std::vector<double> fused(8 * detail::kResidualAngles, 0.0);
    double residualSums[2] = {0.0, 0.0};
    detail::ResidualGoertzelRuns(x.data(), run, run, t0, model, residualCoef, fused.data(), residualSums);
    for (std::size_t i = 0; i < 8 * kAngles; ++i) {
      EXPECT_NEAR(fused[i], direct[i], 1e-9 * (1.0 + std::fabs(direct[i]))) << wide << ", " << i;
    }
    double madeSum = 0.0, madeSquares = 0.0;
    for (const double r : made) {
      madeSum += r;
      madeSquares += r * r;
    }
    EXPECT_NEAR(residualSums[0], madeSum, 1e-11 * kCount) << wide;
    EXPECT_NEAR(residualSums[1], madeSquares, 1e-11 * kCount) << wide;

    for (std::size_t k = 0; k < kAngles; ++k) {
      for (std::size_t r = 0; r < 4; ++r) {
        double s1 = 0.0, s2 = 0.0;
        for (std::size_t m = 0; m < run; ++m) {
          const double s0 = runs[r][m] + coef[k] * s1 - s2;
          s2 = s1;
          s1 = s0;
        }
        const double bound = 1e-9 * (1.0 + std::fabs(s1));
        EXPECT_NEAR(state[8 * k + r], s1, bound) << wide << ", angle " << k << ", run " << r;
        EXPECT_NEAR(state[8 * k + 4 + r], s2, bound) << wide << ", angle " << k << ", run " << r;
      }
    }
  }
}

// The analysis window, made piece by piece by a rotation, against its
// formula, and its transform in closed form against the plain sum, also
// where the closed form's shared denominator vanishes (nu a whole number of
// bins, up to the window's six).
TEST(AnalysisKernels, WindowAndItsTransformMatchTheirSums) {
  constexpr std::size_t kLength = 1000;
  const auto formula = [](std::size_t n) {
    double w = 0.0;
    for (std::size_t m = 0; m < detail::kBlackmanHarris7.size(); ++m) {
      w += (m % 2 == 0 ? 1.0 : -1.0) * detail::kBlackmanHarris7[m] *
           std::cos(2.0 * detail::kPi * static_cast<double>(m * n) / static_cast<double>(kLength));
    }
    return w;
  };
  std::vector<double> whole(kLength);
  detail::FillCosineSumWindow(whole, detail::kBlackmanHarris7, 0, kLength);
  std::vector<double> piece(123);  // from the middle, not a whole number of fours
  detail::FillCosineSumWindow(piece, detail::kBlackmanHarris7, 700, kLength);
  for (std::size_t n = 0; n < kLength; ++n) ASSERT_NEAR(whole[n], formula(n), 1e-13) << n;
  for (std::size_t k = 0; k < piece.size(); ++k) ASSERT_NEAR(piece[k], formula(700 + k), 1e-13) << k;

  const detail::BlackmanHarris7Transform transform(kLength);
  const double bin = 2.0 * detail::kPi / kLength;
  for (const double nu : {0.0, bin, 3.0 * bin, -6.0 * bin, 7.0 * bin, 0.5 * bin, 2.0 * detail::kPi - bin, detail::kPi,
                          0.1234, -2.5, 1e-12}) {
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < kLength; ++n) sum += whole[n] * std::polar(1.0, -nu * static_cast<double>(n));
    EXPECT_NEAR(std::abs(transform.At(nu) - sum), 0.0, 1e-9) << nu;
  }
  EXPECT_NEAR(transform.At(0.0).real(), detail::kBlackmanHarris7[0] * kLength, 1e-9);
}

// The figures of a tone, of the analyser's floor, of distortion in noise,
// and of a capture's crosstalk and delays come out the same in both
// builds (to far below anything they show).
TEST(AnalysisKernels, BothBuildsGiveTheSameFigures) {
  Noise noise(4);
  std::vector<std::vector<double>> blocks;
  blocks.push_back(Tones(48000, 48000.0, {{1000.0, 0.5, 0.2}}));
  testing::Quantize(blocks.back(), 16, &noise);
  blocks.push_back(Tones(48003, 48000.0, {{997.123, 0.9, 1.0}}));
  for (double& v : blocks.back()) v = static_cast<float>(v);
  blocks.push_back(Tones(30001, 44100.0, {{440.0, 0.5, 0.0}, {880.0, 0.5e-3, 0.3}, {1320.0, 0.5e-4, 0.6}}));
  testing::AddNoise(blocks.back(), 1e-5, noise);
  const std::vector<double> source = Tones(48003, 48000.0, {{1000.0, 0.9, 0.2}});
  std::vector<double> silent = Tones(48003, 48000.0, {{1000.0, 0.5 * DbToAmplitude(-110.0), 0.2, 1.5}});
  std::vector<double> delayed = Tones(48003, 48000.0, {{1000.0, 0.5, 0.2, 2.25}});
  std::vector<double> other = Tones(48003, 48000.0, {{1500.0, 0.5, 0.0}, {1000.0, 0.5 * DbToAmplitude(-90.0), 0.0}});

  std::vector<ToneFigures> tones[2];
  ChannelSetFigures sets[2];
  for (const bool wide : {false, true}) {
    KernelChoice choice(wide);
    ToneAnalyzer analyzer;
    for (const std::vector<double>& b : blocks)
      tones[wide].push_back(analyzer.Analyze(b, b.size() == 30001 ? 44100.0 : 48000.0));
    const std::vector<std::span<const double>> capture{source, silent, delayed, other};
    std::vector<ToneFigures> figures;
    for (const std::span<const double> c : capture) figures.push_back(analyzer.Analyze(c, 48000.0));
    sets[wide] = AnalyzeChannelSet(capture, 48000.0, figures);
  }
  const auto same = [](std::optional<double> a, std::optional<double> b, double tolerance) {
    return a.has_value() == b.has_value() && (!a || std::fabs(*a - *b) <= tolerance);
  };
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const ToneFigures& a = tones[0][i];
    const ToneFigures& b = tones[1][i];
    EXPECT_TRUE(same(a.frequencyHz, b.frequencyHz, 1e-9)) << i;
    EXPECT_TRUE(same(a.amplitude, b.amplitude, 1e-12)) << i;
    EXPECT_TRUE(same(a.phaseRad, b.phaseRad, 1e-9)) << i;
    EXPECT_TRUE(same(a.dcOffset, b.dcOffset, 1e-12)) << i;
    // Figures far down (the floor) differ where rounding is all there is.
    const double db = (a.thdnDb && *a.thdnDb < -130.0) ? 10.0 : 1e-4;
    EXPECT_TRUE(same(a.thdDb, b.thdDb, db)) << i;
    EXPECT_TRUE(same(a.thdnDb, b.thdnDb, db)) << i;
    EXPECT_TRUE(same(a.snrDb, b.snrDb, db)) << i;
    if (a.thdnDb && *a.thdnDb < -130.0) {
      EXPECT_LE(*b.thdnDb, -130.0) << i;
    }
  }
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(same(sets[0].delaySamples[i], sets[1].delaySamples[i], 1e-6)) << i;
    for (std::size_t j = 0; j < 4; ++j) {
      const std::optional<double> a = sets[0].crosstalkDb[i][j];
      EXPECT_TRUE(same(a, sets[1].crosstalkDb[i][j], (a && *a < -150.0) ? 10.0 : 1e-3)) << i << ", " << j;
    }
  }
  ASSERT_TRUE(sets[1].crosstalkDb[0][1] && sets[1].crosstalkDb[0][3] && sets[1].delaySamples[2]);
  EXPECT_NEAR(*sets[1].crosstalkDb[0][1], -110.0 - 20.0 * std::log10(0.9 / 0.5), 0.01);
  EXPECT_NEAR(*sets[1].delaySamples[2], 2.25, 0.01);
}

// Samples held as floats (a capture, a file) read as the same samples as
// doubles: every figure alike, in both builds. A 16-bit capture of four
// channels (tones, a harmonic, leaks, a delay), and float samples of odd
// lengths.
TEST(AnalysisKernels, FloatSamplesGiveTheFiguresOfTheSameSamplesAsDoubles) {
  Noise noise(9);
  std::vector<std::vector<double>> channels = {
      Tones(48003, 48000.0, {{1000.0, 0.9, 0.2}, {2000.0, 0.9e-4, 0.1}}),
      Tones(48003, 48000.0, {{1000.0, 0.5 * DbToAmplitude(-100.0), 0.2, 1.5}}),
      Tones(48003, 48000.0, {{1000.0, 0.5, 0.2, 2.25}}),
      Tones(48003, 48000.0, {{1500.0, 0.5, 0.0}, {1000.0, 0.5 * DbToAmplitude(-90.0), 0.0}}),
  };
  for (std::vector<double>& c : channels) testing::Quantize(c, 16, &noise);
  std::vector<double> wide = Tones(30001, 48000.0, {{440.0, 0.5, 0.0}, {880.0, 0.5e-3, 0.3}});
  testing::AddNoise(wide, 1e-6, noise);
  for (double& v : wide) v = static_cast<float>(v);
  channels.push_back(Tones(48003, 48000.0, {{700.0, 0.7, 0.4}}));
  for (double& v : channels.back()) v = static_cast<float>(v);
  for (const bool build : {false, true}) {
    KernelChoice choice(build);
    const auto both = [](const std::vector<std::vector<double>>& given, std::uint32_t bits) {
      std::vector<std::vector<float>> floats;
      std::vector<std::span<const double>> doubles;
      for (const std::vector<double>& c : given) {
        floats.emplace_back(c.begin(), c.end());
        doubles.emplace_back(c);
      }
      std::vector<std::uint32_t> numbers;
      for (std::uint32_t i = 0; i < given.size(); ++i) numbers.push_back(i);
      const std::vector<std::span<const float>> spans(floats.begin(), floats.end());
      EXPECT_EQ(ReportJson(AnalyzeCapture(spans, numbers, 48000, bits)),
                ReportJson(AnalyzeCapture(doubles, numbers, 48000, bits)));
    };
    SCOPED_TRACE(build ? "wide" : "portable");
    both({channels.begin(), channels.begin() + 4}, 16);
    both({channels.back()}, 0);
    both({wide}, 0);
  }
}

}  // namespace
}  // namespace vexlo::analysis
