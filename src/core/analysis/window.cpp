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
  const double stepCos = std::cos(beta);
  const double stepSin = std::sin(beta);
  double c = 1.0;
  double s = 0.0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (k % kReseed == 0) {
      // The angle taken modulo the window's length keeps it small and exact.
      const double angle = beta * static_cast<double>((first + k) % length);
      c = std::cos(angle);
      s = std::sin(angle);
    }
    // cos(m x) from cos(x) by Chebyshev's recurrence.
    double prev = 1.0;
    double cur = c;
    double value = terms[0];
    double sign = -1.0;
    for (std::size_t m = 1; m < count; ++m) {
      value += sign * terms[m] * cur;
      const double next = 2.0 * c * cur - prev;
      prev = cur;
      cur = next;
      sign = -sign;
    }
    w[k] = value;
    const double c2 = c * stepCos - s * stepSin;
    s = s * stepCos + c * stepSin;
    c = c2;
  }
}

std::complex<double> DirichletSum(double nu, std::size_t length) {
  const double n = static_cast<double>(length);
  const double half = std::sin(0.5 * nu);
  const double ratio =
      std::fabs(half) < 1e-12 ? n * std::cos(0.5 * n * nu) / std::cos(0.5 * nu) : std::sin(0.5 * n * nu) / half;
  return std::polar(ratio, -0.5 * nu * (n - 1.0));
}

std::complex<double> BlackmanHarris7Transform(double nu, std::size_t length) {
  const double beta = 2.0 * kPi / static_cast<double>(length);
  std::complex<double> sum = kBlackmanHarris7[0] * DirichletSum(nu, length);
  double sign = -1.0;
  for (std::size_t m = 1; m < kBlackmanHarris7.size(); ++m) {
    const double shift = beta * static_cast<double>(m);
    sum += sign * 0.5 * kBlackmanHarris7[m] * (DirichletSum(nu - shift, length) + DirichletSum(nu + shift, length));
    sign = -sign;
  }
  return sum;
}

}  // namespace vexlo::analysis::detail
