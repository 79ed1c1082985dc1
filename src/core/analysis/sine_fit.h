#pragma once
// Least-squares fitting of a sine to a block of samples, in double: the
// frequency by Gauss-Newton steps on the block's central stretches, eight
// times longer each time, then the amplitude, phase and offset on the whole
// block; the residual; and the amplitudes of tones at given frequencies in
// the residual. Internal to the analysis layer.
//
// Angles are in radians per sample (theta = 2 pi f / fs). The fitted model
// is a cos(theta t) + b sin(theta t) + d, with t counted from the middle of
// the stretch fitted (t = n - (m - 1) / 2 for its m samples), which makes the
// sums behind the fit nearly independent of each other.

#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace vexlo::analysis::detail {

struct LinearFit {
  double a = 0.0;  // of cos(theta t)
  double b = 0.0;  // of sin(theta t)
  double d = 0.0;  // the offset
};

struct SineFit {
  double theta = 0.0;
  LinearFit fit;  // t from the middle of the whole block
};

// sum_t cos(alpha t) over the m centred times t.
double CentredCosSum(double alpha, std::size_t m);
// sum_t t sin(alpha t) over the m centred times t.
double CentredTSinSum(double alpha, std::size_t m);

// The least-squares a, b and d at `theta` for all of `x`, given its sums
// against cos(theta t), sin(theta t) and 1; none when the frequency is too
// close to 0 or Nyquist to tell the terms apart.
std::optional<LinearFit> SolveLinear(double sumCos, double sumSin, double sum, double theta, std::size_t m);

// Fits a sine to `x`, whose samples sum to `sum`, starting from `theta0`,
// which must lie within a tenth of a bin of `firstLength` samples of the
// answer: the first stage fits the central `firstLength` samples. None when
// the fit runs off (to 0, Nyquist, or a zero amplitude).
std::optional<SineFit> FitSine(std::span<const double> x, double sum, double theta0, std::size_t firstLength);
std::optional<SineFit> FitSine(std::span<const float> x, double sum, double theta0, std::size_t firstLength);

// A sine fitted alone is pulled off its frequency by the harmonics it
// leaves in the residual (the slope of the model in theta, a ramp times a
// sine, is not orthogonal to them). Given the harmonics 2, 3, ... fitted to
// the residual, the step in theta to the fit of x less those harmonics, in
// closed form.
double HarmonicStep(const SineFit& fit, std::span<const LinearFit> harmonics, std::size_t n);

// The linear part of the fit to `x` at `theta`, by one pass.
std::optional<SineFit> RefitAt(std::span<const double> x, double theta);
std::optional<SineFit> RefitAt(std::span<const float> x, double theta);

// Writes x minus the fitted sine (fitted to all of x) for the samples
// first .. first + out.size() - 1 to `out`; returns their sum of squares.
double Residual(std::span<const double> x, const SineFit& fit, std::size_t first, std::span<double> out);

// The residual of `fit` over all of x, without storing it: its sum of
// squares and sum, and for each angle w of `thetas` the least-squares fit
// of cos/sin/offset at that angle to it (t from the block's middle).
struct ResidualTones {
  std::vector<LinearFit> tones;
  double sum = 0.0;
  double squares = 0.0;
};
ResidualTones FitTonesToResidual(std::span<const double> x, const SineFit& fit, std::span<const double> thetas);
ResidualTones FitTonesToResidual(std::span<const float> x, const SineFit& fit, std::span<const double> thetas);

// For each angle w of `thetas`, sum_n x[n] e^{-i w (n - origin)} over a
// block of `n` samples fed quarter by quarter, a stretch of each of the
// four quarters at a time (n / 4 samples each, in order), and the samples
// past the fourth quarter (n % 4) at the end; for callers who make or weigh
// the samples as they go.
class QuarterProjection {
 public:
  QuarterProjection(std::size_t n, std::span<const double> thetas, double origin);
  std::size_t Quarter() const { return m_quarter; }
  // The next `count` samples of each quarter, each times its weight unless
  // `weights` is null.
  void Feed(const double* const quarters[4], const double* const weights[4], std::size_t count);
  void Feed(const float* const quarters[4], const double* const weights[4], std::size_t count);
  std::vector<std::complex<double>> Finish(std::span<const double> tail) const;

 private:
  std::size_t m_quarter;
  double m_origin;
  std::vector<double> m_thetas;
  std::vector<double> m_coef;   // 2 cos(w) per angle, padded with zeros to whole groups
  std::vector<double> m_state;  // per angle: s[n-1] of the four quarters, then s[n-2] (kernels.h)
};

}  // namespace vexlo::analysis::detail
