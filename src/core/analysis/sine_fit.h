#pragma once
// Least-squares fitting of a sine to a block of samples, in double: the
// frequency by Gauss-Newton steps on the block's central stretches, four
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

// Fits a sine to `x`, starting from `theta0`, which must lie within a tenth of a bin of `firstLength` samples
// of the answer: the first stage fits the central `firstLength` samples.
// None when the fit runs off (to 0, Nyquist, or a zero amplitude).
std::optional<SineFit> FitSine(std::span<const double> x, double theta0, std::size_t firstLength);

// A sine fitted alone is pulled off its frequency by the harmonics it
// leaves in the residual (the slope of the model in theta, a ramp times a
// sine, is not orthogonal to them). Given the harmonics 2, 3, ... fitted to
// the residual, the step in theta to the fit of x less those harmonics, in
// closed form.
double HarmonicStep(const SineFit& fit, std::span<const LinearFit> harmonics, std::size_t n);

// The linear part of the fit to `x` at `theta`, by one pass.
std::optional<SineFit> RefitAt(std::span<const double> x, double theta);

// Writes x minus the fitted sine (fitted to all of x) for the samples
// first .. first + out.size() - 1 to `out`; returns their sum of squares.
double Residual(std::span<const double> x, const SineFit& fit, std::size_t first, std::span<double> out);

// For each angle of `thetas` (at most kMaxTones), the least-squares fit of
// cos/sin/offset at that angle to `residual` (t from the block's middle).
std::vector<LinearFit> FitTones(std::span<const double> residual, std::span<const double> thetas);

// The largest number of angles FitTones takes.
inline constexpr std::size_t kMaxTones = 9;

}  // namespace vexlo::analysis::detail
