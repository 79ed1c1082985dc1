#include "core/analysis/window.h"

#include <algorithm>
#include <cmath>

namespace vexlo::analysis::detail {

namespace {

// The rotation that gives cos(beta n) is recomputed exactly this often.
constexpr std::size_t kReseed = 1024;
constexpr std::size_t kMaxTerms = 8;

}  // namespace

void FillCosineSumWindow(std::span<double> w, std::span<const double> terms, std::size_t first, std::size_t length) {
  const std::size_t count = std::min(terms.size(), kMaxTerms);
  const double beta = 2.0 * kPi / static_cast<double>(length);
  // sum_m (-1)^m a_m cos(m x) as a polynomial in cos(x), through the
  // Chebyshev polynomials T_m (T_m(cos x) = cos(m x)), evaluated by Horner's
  // rule; cos(beta n) from rotations in eight lanes (n .. n + 7), each
  // stepped by 8 beta, so that no lane waits on another.
  double poly[kMaxTerms] = {};
  double prev[kMaxTerms] = {1.0};      // T_0
  double cur[kMaxTerms] = {0.0, 1.0};  // T_1
  poly[0] = terms[0];
  for (std::size_t m = 1; m < count; ++m) {
    const double sign = m % 2 == 0 ? 1.0 : -1.0;
    for (std::size_t k = 0; k <= m; ++k) poly[k] += sign * terms[m] * cur[k];
    double next[kMaxTerms] = {};
    for (std::size_t k = 0; k + 1 < kMaxTerms; ++k) next[k + 1] = 2.0 * cur[k];
    for (std::size_t k = 0; k < kMaxTerms; ++k) next[k] -= prev[k];
    std::copy(cur, cur + kMaxTerms, prev);
    std::copy(next, next + kMaxTerms, cur);
  }
  const auto value = [&](double c) {
    double v = poly[count - 1];
    for (std::size_t k = count - 1; k > 0; --k) v = v * c + poly[k - 1];
    return v;
  };
  // The angle taken modulo the window's length keeps it small and exact.
  const auto angle = [&](std::size_t k) { return beta * static_cast<double>((first + k) % length); };
  constexpr std::size_t kLanes = 8;
  const double stepCos = std::cos(kLanes * beta);
  const double stepSin = std::sin(kLanes * beta);
  const std::size_t whole = w.size() - w.size() % kLanes;
  for (std::size_t k0 = 0; k0 < whole; k0 += kReseed) {
    const std::size_t end = std::min(whole, k0 + kReseed);
    double c[kLanes], s[kLanes];
    for (std::size_t i = 0; i < kLanes; ++i) {
      c[i] = std::cos(angle(k0 + i));
      s[i] = std::sin(angle(k0 + i));
    }
    for (std::size_t k = k0; k < end; k += kLanes) {
      for (std::size_t i = 0; i < kLanes; ++i) {
        w[k + i] = value(c[i]);
        const double c2 = c[i] * stepCos - s[i] * stepSin;
        s[i] = s[i] * stepCos + c[i] * stepSin;
        c[i] = c2;
      }
    }
  }
  for (std::size_t k = whole; k < w.size(); ++k) w[k] = value(std::cos(angle(k)));
}

std::complex<double> DirichletSum(double nu, std::size_t length) {
  const double n = static_cast<double>(length);
  const double half = std::sin(0.5 * nu);
  const double ratio =
      std::fabs(half) < 1e-12 ? n * std::cos(0.5 * n * nu) / std::cos(0.5 * nu) : std::sin(0.5 * n * nu) / half;
  return std::polar(ratio, -0.5 * nu * (n - 1.0));
}

BlackmanHarris7Transform::BlackmanHarris7Transform(std::size_t length) : m_length(length) {
  const double n = static_cast<double>(length);
  for (std::size_t t = 0; t < kTerms; ++t) {
    const int m = static_cast<int>(t) - 6;
    const std::size_t a = static_cast<std::size_t>(m < 0 ? -m : m);
    m_weight[t] = m == 0 ? kBlackmanHarris7[0] : ((a % 2 == 0) ? 0.5 : -0.5) * kBlackmanHarris7[a];
    m_cos[t] = std::cos(kPi * m / n);
    m_sin[t] = std::sin(kPi * m / n);
  }
}

std::complex<double> BlackmanHarris7Transform::At(double nu) const {
  // w[n] = sum_m weight_m e^{i m beta n}, beta = 2 pi / N, so the transform is
  // sum_m weight_m D(nu - m beta) (m and -m alike), and the Dirichlet sums
  // D(nu + m beta) = e^{-i nu (N-1)/2} e^{i m pi/N} sin(N nu / 2) /
  // sin(nu / 2 + m pi / N) share all but their denominators.
  const double n = static_cast<double>(m_length);
  const double half = 0.5 * nu;
  const double sinHalf = std::sin(half);
  const double cosHalf = std::cos(half);
  const double numerator = std::sin(n * half);
  const std::complex<double> phase = std::polar(1.0, -half * (n - 1.0));
  std::complex<double> shared = 0.0;
  std::complex<double> apart = 0.0;
  for (std::size_t t = 0; t < kTerms; ++t) {
    const double denominator = sinHalf * m_cos[t] + cosHalf * m_sin[t];
    if (std::fabs(denominator) < 1e-9) {
      // nu + m beta at (or next to) a multiple of 2 pi: the sum itself.
      apart += m_weight[t] * DirichletSum(nu + 2.0 * kPi * (static_cast<double>(t) - 6.0) / n, m_length);
    } else {
      shared += m_weight[t] * std::complex<double>(m_cos[t], m_sin[t]) / denominator;
    }
  }
  return phase * numerator * shared + apart;
}

}  // namespace vexlo::analysis::detail
