#include "core/analysis/real_fft.h"

#include "core/analysis/float_fft.h"

#include <algorithm>
#include <complex>
#include <map>
#include <mutex>

namespace vexlo::analysis::detail {

namespace {

constexpr std::size_t kKeptPlans = 8;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

namespace {

// sum of x[k]^2 times weight(k): partial sums in float over short
// stretches, eight side by side, which the compiler takes at once.
template <class Weight>
double SquaresOver(const float* x, std::size_t count, Weight weight) {
  constexpr std::size_t kStretch = 256;
  double total = 0.0;
  for (std::size_t first = 0; first < count; first += kStretch) {
    const std::size_t end = std::min(count, first + kStretch);
    float part[8] = {};
    std::size_t k = first;
    for (; k + 8 <= end; k += 8) {
      for (std::size_t j = 0; j < 8; ++j) part[j] += x[k + j] * x[k + j] * weight(k + j);
    }
    for (; k < end; ++k) part[0] += x[k] * x[k] * weight(k);
    for (const float p : part) total += p;
  }
  return total;
}

}  // namespace

double SumOfSquares(const float* x, std::size_t count) {
  return SquaresOver(x, count, [](std::size_t) { return 1.0f; });
}

double WeightedSumOfSquares(const float* x, const float* w, std::size_t count) {
  return SquaresOver(x, count, [w](std::size_t k) { return w[k]; });
}

// A size's FFT and turns: w_k = e^{-i pi k / 2N} and, for an even N,
// u_k = e^{-2 pi i k / N} w_k, which turns the odd half of the real
// transform's split as it turns V into C.
struct Dct::Tables {
  std::shared_ptr<const FloatFft> fft;
  std::vector<float> wRe, wIm, uRe, uIm;
};

std::shared_ptr<const Dct::Tables> Dct::SharedTables(std::size_t size) {
  static std::mutex lock;
  static std::map<std::size_t, std::shared_ptr<const Dct::Tables>> tables;
  const std::lock_guard<std::mutex> guard(lock);
  auto it = tables.find(size);
  if (it != tables.end()) return it->second;
  if (tables.size() >= kKeptPlans) tables.clear();  // those in use live on with their users
  auto t = std::make_shared<Dct::Tables>();
  const bool even = size % 2 == 0;
  t->fft = SharedFloatFft(even ? size / 2 : size);
  const std::size_t count = even ? size / 2 : size;
  const double nd = static_cast<double>(size);
  // e^{i a k} for k < count by rotation, set afresh every 256 steps.
  const auto fill = [count](double a, std::vector<float>& re, std::vector<float>& im) {
    re.resize(count);
    im.resize(count);
    const std::complex<double> step = std::polar(1.0, a);
    std::complex<double> z = 1.0;
    for (std::size_t k = 0; k < count; ++k) {
      if (k % 256 == 0) z = std::polar(1.0, a * static_cast<double>(k));
      re[k] = static_cast<float>(z.real());
      im[k] = static_cast<float>(z.imag());
      z *= step;
    }
  };
  fill(-kPi / (2.0 * nd), t->wRe, t->wIm);
  if (even) fill(-5.0 * kPi / (2.0 * nd), t->uRe, t->uIm);
  return tables.emplace(size, std::move(t)).first->second;
}

Dct::Dct(std::size_t size) : m_size(size), m_tables(SharedTables(size)) {
  const std::size_t count = size % 2 == 0 ? size / 2 : size;
  m_re.resize(count);
  m_im.resize(count);
  m_workRe.resize(count);
  m_workIm.resize(count);
}

Dct::~Dct() = default;
Dct::Dct(Dct&&) noexcept = default;

void Dct::Transform(std::span<const float> x, std::span<float> out) {
  const std::size_t n = m_size;
  if (n == 0) return;
  const Tables& t = *m_tables;
  const double nd = static_cast<double>(n);
  const auto scale0 = static_cast<float>(std::sqrt(1.0 / nd));
  const auto scale = static_cast<float>(std::sqrt(2.0 / nd));
  // v: the even samples in order, then the odd ones backwards. Its DFT V,
  // turned by w_k, is the DCT: C_k = Re(V_k w_k).
  const auto v = [&](std::size_t m) { return 2 * m < n ? x[2 * m] : x[2 * (n - 1 - m) + 1]; };
  if (n % 2 == 0) {
    // v as M = N / 2 complex points z_m = v_2m + i v_2m+1; with Z their DFT,
    // V_k = E_k + e^{-2 pi i k / N} O_k, E_k = (Z_k + conj Z_{M-k}) / 2 and
    // O_k = (Z_k - conj Z_{M-k}) / 2i. V is real, so V_{N-k} = conj V_k, and
    // w_{N-k} = -i conj w_k: C_{N-k} = -Im(V_k w_k).
    const std::size_t half = n / 2;
    for (std::size_t m = 0; m < half; ++m) {
      m_re[m] = v(2 * m);
      m_im[m] = v(2 * m + 1);
    }
    t.fft->Transform(m_re.data(), m_im.data(), m_workRe.data(), m_workIm.data());
    out[0] = (m_re[0] + m_im[0]) * scale0;
    out[half] = (m_re[0] - m_im[0]) * static_cast<float>(std::cos(0.25 * kPi)) * scale;
    for (std::size_t k = 1; k < half; ++k) {
      const float zr = m_re[k], zi = m_im[k];
      const float yr = m_re[half - k], yi = -m_im[half - k];  // conj Z_{M-k}
      const float er = 0.5f * (zr + yr), ei = 0.5f * (zi + yi);
      const float orr = 0.5f * (zi - yi), oi = -0.5f * (zr - yr);  // (z - y) / 2i
      // V_k w_k = E_k w_k + O_k u_k.
      const float re = er * t.wRe[k] - ei * t.wIm[k] + orr * t.uRe[k] - oi * t.uIm[k];
      const float im = er * t.wIm[k] + ei * t.wRe[k] + orr * t.uIm[k] + oi * t.uRe[k];
      out[k] = re * scale;
      out[n - k] = -im * scale;
    }
  } else {
    for (std::size_t m = 0; m < n; ++m) {
      m_re[m] = v(m);
      m_im[m] = 0.0f;
    }
    t.fft->Transform(m_re.data(), m_im.data(), m_workRe.data(), m_workIm.data());
    for (std::size_t k = 0; k < n; ++k) {
      out[k] = (m_re[k] * t.wRe[k] - m_im[k] * t.wIm[k]) * (k == 0 ? scale0 : scale);
    }
  }
}

}  // namespace vexlo::analysis::detail
