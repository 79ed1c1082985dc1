#include "core/analysis/sine_fit.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/analysis/kernels.h"
#include "core/analysis/window.h"

namespace vexlo::analysis::detail {

namespace {

// Sums of x against the terms of the model and their slopes in theta.
using FitSums = ProjectionSums;

// The sums over x, t counted from the middle of x. The loops take groups
// of samples; the last few are taken one by one.
template <class S>
FitSums ProjectCentred(std::span<const S> x, double theta) {
  const std::size_t m = x.size();
  const std::size_t whole = m - m % KernelGroup();
  const double tc = 0.5 * static_cast<double>(m - 1);
  FitSums sums = ProjectSums(x.data(), whole, -tc, theta);
  for (std::size_t n = whole; n < m; ++n) {
    const double t = static_cast<double>(n) - tc;
    const double c = std::cos(theta * t);
    const double s = std::sin(theta * t);
    sums.xc += x[n] * c;
    sums.xs += x[n] * s;
    sums.txc += t * x[n] * c;
    sums.txs += t * x[n] * s;
  }
  return sums;
}

template <class S>
double Sum(std::span<const S> x) {
  return SumRun(x.data(), x.size());
}

// The Gauss-Newton step in theta for the fit at `theta` whose linear part is
// `lin`: <g, r> / <g, g>, g being the model's slope in theta,
// t (b cos - a sin), and r the residual. <g, r> is exact; <g, g> is taken as
// (a^2 + b^2) / 2 * sum t^2, which leaves out terms that shrink with the
// number of cycles in the stretch and so slows the convergence a little
// without moving the point it converges to.
double FrequencyStep(const FitSums& sums, const LinearFit& lin, double theta, std::size_t m) {
  const double a = lin.a;
  const double b = lin.b;
  const double gx = b * sums.txc - a * sums.txs;
  // <g, model>: sum t (b c - a s)(a c + b s + d) over centred t, where the
  // sums of t c^2, t s^2 and t c vanish.
  const double gm = 0.5 * (b * b - a * a) * CentredTSinSum(2.0 * theta, m) - a * lin.d * CentredTSinSum(theta, m);
  const double md = static_cast<double>(m);
  const double sumT2 = md * (md * md - 1.0) / 12.0;
  const double gg = 0.5 * (a * a + b * b) * sumT2;
  if (!(gg > 0.0)) return 0.0;
  return (gx - gm) / gg;
}

// The linear part of the fit at theta + delta to first order in delta,
// from the sums at theta: beta(theta) = G^-1 h with h = (sum x cos,
// sum x sin, sum x) and G the terms' Gram matrix, so
// beta' = G^-1 (h' - G' beta), where h' = (-sum t x sin, sum t x cos, 0) and
// G' follows from the derivatives of the sums of cos(2 theta t) and
// cos(theta t) (sum cos^2 = (m + D(2 theta)) / 2, sum sin^2 = (m - D(2 theta)) / 2,
// sum cos = D(theta), dD(alpha)/dalpha = -sum t sin(alpha t)).
std::optional<LinearFit> Advance(const FitSums& sums, const LinearFit& lin, double theta, double delta, std::size_t m) {
  const double e2 = CentredTSinSum(2.0 * theta, m);
  const double e1 = CentredTSinSum(theta, m);
  // h' - G' beta, with G' = [[-e2, 0, -e1], [0, e2, 0], [-e1, 0, 0]].
  const double rc = -sums.txs + e2 * lin.a + e1 * lin.d;
  const double rs = sums.txc - e2 * lin.b;
  const double r1 = e1 * lin.a;
  const std::optional<LinearFit> slope = SolveLinear(rc, rs, r1, theta, m);
  if (!slope) return std::nullopt;
  return LinearFit{lin.a + slope->a * delta, lin.b + slope->b * delta, lin.d + slope->d * delta};
}

}  // namespace

double CentredCosSum(double alpha, std::size_t m) {
  const double md = static_cast<double>(m);
  const double half = std::sin(0.5 * alpha);
  if (std::fabs(half) < 1e-12) return md * std::cos(0.5 * md * alpha) / std::cos(0.5 * alpha);
  return std::sin(0.5 * md * alpha) / half;
}

double CentredTSinSum(double alpha, std::size_t m) {
  // Minus the derivative of CentredCosSum in alpha.
  const double md = static_cast<double>(m);
  const double half = std::sin(0.5 * alpha);
  if (std::fabs(half) < 1e-9) return 0.0;
  const double numerator =
      0.5 * md * std::cos(0.5 * md * alpha) * half - 0.5 * std::sin(0.5 * md * alpha) * std::cos(0.5 * alpha);
  return -numerator / (half * half);
}

std::optional<LinearFit> SolveLinear(double sumCos, double sumSin, double sum, double theta, std::size_t m) {
  const double md = static_cast<double>(m);
  const double d2 = CentredCosSum(2.0 * theta, m);
  const double d1 = CentredCosSum(theta, m);
  const double cc = 0.5 * (md + d2);  // sum cos^2
  const double ss = 0.5 * (md - d2);  // sum sin^2; sum cos sin and sum sin vanish
  const double det = cc * md - d1 * d1;
  // Near 0 or Nyquist a term all but vanishes or copies another.
  if (!(ss > 1e-6 * md) || !(det > 1e-6 * md * md)) return std::nullopt;
  LinearFit fit;
  fit.b = sumSin / ss;
  fit.a = (sumCos * md - d1 * sum) / det;
  fit.d = (cc * sum - d1 * sumCos) / det;
  return fit;
}

namespace {

template <class S>
std::optional<SineFit> FitSineOf(std::span<const S> x, double sum, double theta0, std::size_t firstLength) {
  constexpr int kMaxSteps = 12;
  // Steps are counted in cycles: how far they move the phase across the
  // stretch fitted. A drift of c cycles left in the fit leaves a residual of
  // (2 pi c)^2 / 12 of the fundamental's power.
  constexpr double kStageDrift = 1e-7;    // a stage before the last stops below this
  constexpr double kPredictDrift = 1e-6;  // the last takes its final step without a pass below this
  constexpr double kDoneDrift = 1e-9;     // and stops below this (a residual near -175 dB)
  const std::size_t n = x.size();
  double theta = theta0;
  std::size_t m = std::min(n, std::max<std::size_t>(firstLength, 1));
  for (;;) {
    const bool whole = m == n;
    const std::span<const S> stretch = x.subspan((n - m) / 2, m);
    const double md = static_cast<double>(m);
    const double halfBin = kPi / md;
    const double stretchSum = whole ? sum : Sum(stretch);
    for (int step = 0;; ++step) {
      const FitSums sums = ProjectCentred(stretch, theta);
      const std::optional<LinearFit> lin = SolveLinear(sums.xc, sums.xs, stretchSum, theta, m);
      if (!lin || !(lin->a * lin->a + lin->b * lin->b > 0.0)) return std::nullopt;
      const double delta = std::clamp(FrequencyStep(sums, *lin, theta, m), -halfBin, halfBin);
      const double drift = std::fabs(delta) * md / (2.0 * kPi);
      const bool last = step + 1 >= kMaxSteps;
      if (whole) {
        if (drift < kDoneDrift || last) return SineFit{theta, *lin};
        // The step is small enough that the linear part at the new angle
        // follows to first order from this pass's sums (the next order is
        // some 1e-11 of the amplitude), which saves a pass over the block.
        if (drift < kPredictDrift) {
          const std::optional<LinearFit> next = Advance(sums, *lin, theta, delta, m);
          if (next) return SineFit{theta + delta, *next};
        }
      } else if (drift < kStageDrift || last) {
        break;
      }
      theta += delta;
      if (!(theta > 0.0 && theta < kPi)) return std::nullopt;
    }
    m = std::min(n, 8 * m);
  }
}

template <class S>
std::optional<SineFit> RefitAtOf(std::span<const S> x, double theta) {
  const FitSums sums = ProjectCentred(x, theta);
  const std::optional<LinearFit> lin = SolveLinear(sums.xc, sums.xs, Sum(x), theta, x.size());
  if (!lin) return std::nullopt;
  return SineFit{theta, *lin};
}

}  // namespace

std::optional<SineFit> FitSine(std::span<const double> x, double sum, double theta0, std::size_t firstLength) {
  return FitSineOf(x, sum, theta0, firstLength);
}
std::optional<SineFit> FitSine(std::span<const float> x, double sum, double theta0, std::size_t firstLength) {
  return FitSineOf(x, sum, theta0, firstLength);
}

double HarmonicStep(const SineFit& fit, std::span<const LinearFit> harmonics, std::size_t n) {
  // g = t (b cos(theta t) - a sin(theta t)); against a harmonic
  // h = a_k cos(k theta t) + b_k sin(k theta t) the sums of t cos cos_k and
  // t sin sin_k vanish (odd in t), leaving
  // <g, h> = b b_k (E(k+1) + E(k-1)) / 2 - a a_k (E(k+1) - E(k-1)) / 2,
  // E(j) = sum t sin(j theta t).
  const double a = fit.fit.a;
  const double b = fit.fit.b;
  const double theta = fit.theta;
  double gh = 0.0;
  for (std::size_t i = 0; i < harmonics.size(); ++i) {
    const double k = static_cast<double>(i + 2);
    const double above = CentredTSinSum((k + 1.0) * theta, n);
    const double below = CentredTSinSum((k - 1.0) * theta, n);
    gh += 0.5 * (b * harmonics[i].b * (above + below) - a * harmonics[i].a * (above - below));
  }
  const double nd = static_cast<double>(n);
  const double gg = 0.5 * (a * a + b * b) * nd * (nd * nd - 1.0) / 12.0;
  return gg > 0.0 ? -gh / gg : 0.0;
}

std::optional<SineFit> RefitAt(std::span<const double> x, double theta) { return RefitAtOf(x, theta); }
std::optional<SineFit> RefitAt(std::span<const float> x, double theta) { return RefitAtOf(x, theta); }

double Residual(std::span<const double> x, const SineFit& fit, std::size_t first, std::span<double> out) {
  const std::size_t n = out.size();
  const std::size_t whole = n - n % KernelGroup();
  const double theta = fit.theta;
  const double tc = 0.5 * static_cast<double>(x.size() - 1);
  const double* in = x.data() + first;
  double squares =
      ResidualRun(in, whole, static_cast<double>(first) - tc, theta, fit.fit.a, fit.fit.b, fit.fit.d, out.data());
  for (std::size_t k = whole; k < n; ++k) {
    const double t = static_cast<double>(first + k) - tc;
    const double r = in[k] - (fit.fit.a * std::cos(theta * t) + fit.fit.b * std::sin(theta * t) + fit.fit.d);
    out[k] = r;
    squares += r * r;
  }
  return squares;
}

QuarterProjection::QuarterProjection(std::size_t n, std::span<const double> thetas, double origin)
    : m_quarter(n / 4), m_origin(origin), m_thetas(thetas.begin(), thetas.end()) {
  const std::size_t groups = (thetas.size() + kGoertzelAngles - 1) / kGoertzelAngles;
  m_coef.assign(groups * kGoertzelAngles, 0.0);
  m_state.assign(groups * kGoertzelAngles * 8, 0.0);
  for (std::size_t k = 0; k < thetas.size(); ++k) m_coef[k] = 2.0 * std::cos(thetas[k]);
}

void QuarterProjection::Feed(const double* const quarters[4], const double* const weights[4], std::size_t count) {
  for (std::size_t g = 0; g < m_coef.size(); g += kGoertzelAngles) {
    GoertzelRuns(quarters, weights, count, std::min(kGoertzelAngles, m_thetas.size() - g), &m_coef[g], &m_state[8 * g]);
  }
}

void QuarterProjection::Feed(const float* const quarters[4], const double* const weights[4], std::size_t count) {
  for (std::size_t g = 0; g < m_coef.size(); g += kGoertzelAngles) {
    GoertzelRuns(quarters, weights, count, std::min(kGoertzelAngles, m_thetas.size() - g), &m_coef[g], &m_state[8 * g]);
  }
}

namespace {

// One angle's Goertzel state over the four quarters (kernels.h) made into
// sum_n x[n] e^{-iw(n - origin)} over them. For the run of `len` samples
// from `first`, s[last] - e^{-iw} s[last-1] = e^{iw(len-1)} sum_m
// x[first+m] e^{-iwm}, and sum x e^{-iw(n - origin)} over the run =
// e^{-iw(first - origin)} sum_m x[first+m] e^{-iwm}.
std::complex<double> CombineQuarters(const double* state, double w, std::size_t quarter, double origin) {
  const double* last = state;
  const double* before = state + 4;
  const double len = static_cast<double>(quarter);
  std::complex<double> out = 0.0;
  for (std::size_t q = 0; q < 4; ++q) {
    const std::complex<double> y = last[q] - std::polar(1.0, -w) * before[q];
    const double first = static_cast<double>(q * quarter);
    out += std::polar(1.0, -w * (first + len - 1.0 - origin)) * y;
  }
  return out;
}

}  // namespace

std::vector<std::complex<double>> QuarterProjection::Finish(std::span<const double> tail) const {
  std::vector<std::complex<double>> out(m_thetas.size());
  for (std::size_t k = 0; k < m_thetas.size(); ++k) {
    const double w = m_thetas[k];
    out[k] = CombineQuarters(&m_state[8 * k], w, m_quarter, m_origin);
    for (std::size_t m = 0; m < tail.size(); ++m) {
      out[k] += tail[m] * std::polar(1.0, -w * (static_cast<double>(4 * m_quarter + m) - m_origin));
    }
  }
  return out;
}

namespace {

template <class S>
ResidualTones FitTonesToResidualOf(std::span<const S> x, const SineFit& fit, std::span<const double> thetas) {
  const std::size_t n = x.size();
  const double tc = 0.5 * static_cast<double>(n - 1);
  const std::size_t quarter = n / 4;
  const ResidualModel model{fit.theta, fit.fit.a, fit.fit.b, fit.fit.d};
  std::vector<std::complex<double>> centred(thetas.size());
  double sums[2] = {0.0, 0.0};
  // A pass over the block per group of angles (one at least, for the sums).
  for (std::size_t g = 0; g == 0 || g < thetas.size(); g += kResidualAngles) {
    double coef[kResidualAngles] = {};
    double state[8 * kResidualAngles] = {};
    const std::size_t count = std::min(kResidualAngles, thetas.size() - std::min(g, thetas.size()));
    for (std::size_t k = 0; k < count; ++k) coef[k] = 2.0 * std::cos(thetas[g + k]);
    double groupSums[2] = {0.0, 0.0};
    ResidualGoertzelRuns(x.data(), quarter, quarter, -tc, model, coef, state, groupSums);
    if (g == 0) {
      sums[0] = groupSums[0];
      sums[1] = groupSums[1];
    }
    for (std::size_t k = 0; k < count; ++k) centred[g + k] = CombineQuarters(&state[8 * k], thetas[g + k], quarter, tc);
  }
  for (std::size_t m = 4 * quarter; m < n; ++m) {
    const double t = static_cast<double>(m) - tc;
    const double r = x[m] - (fit.fit.a * std::cos(fit.theta * t) + fit.fit.b * std::sin(fit.theta * t) + fit.fit.d);
    sums[0] += r;
    sums[1] += r * r;
    for (std::size_t k = 0; k < thetas.size(); ++k) centred[k] += r * std::polar(1.0, -thetas[k] * t);
  }
  ResidualTones out;
  out.sum = sums[0];
  out.squares = sums[1];
  out.tones.reserve(thetas.size());
  for (std::size_t k = 0; k < thetas.size(); ++k) {
    // sum r e^{-iwt} = sum r cos(wt) - i sum r sin(wt).
    const std::optional<LinearFit> lin = SolveLinear(centred[k].real(), -centred[k].imag(), sums[0], thetas[k], n);
    out.tones.push_back(lin.value_or(LinearFit{}));
  }
  return out;
}

}  // namespace

ResidualTones FitTonesToResidual(std::span<const double> x, const SineFit& fit, std::span<const double> thetas) {
  return FitTonesToResidualOf(x, fit, thetas);
}
ResidualTones FitTonesToResidual(std::span<const float> x, const SineFit& fit, std::span<const double> thetas) {
  return FitTonesToResidualOf(x, fit, thetas);
}

}  // namespace vexlo::analysis::detail
