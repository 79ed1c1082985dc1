#include "core/analysis/real_fft.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace vexlo::analysis::detail {

namespace {

constexpr std::size_t kKeptPlans = 8;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

std::shared_ptr<const kissfft<float>> SharedFloatPlan(std::size_t size) {
  static std::mutex lock;
  static std::map<std::size_t, std::shared_ptr<const kissfft<float>>> plans;
  const std::lock_guard<std::mutex> guard(lock);
  auto it = plans.find(size);
  if (it != plans.end()) return it->second;
  if (plans.size() >= kKeptPlans) plans.clear();  // those in use live on with their users
  return plans.emplace(size, std::make_shared<const kissfft<float>>(size, false)).first->second;
}

double SumOfSquares(const float* x, std::size_t count) {
  constexpr std::size_t kStretch = 256;
  double total = 0.0;
  for (std::size_t first = 0; first < count; first += kStretch) {
    const std::size_t end = std::min(count, first + kStretch);
    float part[8] = {};
    std::size_t k = first;
    for (; k + 8 <= end; k += 8) {
      for (std::size_t j = 0; j < 8; ++j) part[j] += x[k + j] * x[k + j];
    }
    for (; k < end; ++k) part[0] += x[k] * x[k];
    for (const float p : part) total += p;
  }
  return total;
}

double WeightedSumOfSquares(const float* x, const float* w, std::size_t count) {
  constexpr std::size_t kStretch = 256;
  double total = 0.0;
  for (std::size_t first = 0; first < count; first += kStretch) {
    const std::size_t end = std::min(count, first + kStretch);
    float part[8] = {};
    std::size_t k = first;
    for (; k + 8 <= end; k += 8) {
      for (std::size_t j = 0; j < 8; ++j) part[j] += x[k + j] * x[k + j] * w[k + j];
    }
    for (; k < end; ++k) part[0] += x[k] * x[k] * w[k];
    for (const float p : part) total += p;
  }
  return total;
}

namespace {

// The turns of a DCT of `size` points, shared as its plan is.
std::shared_ptr<const std::vector<std::complex<float>>> SharedTurns(std::size_t size) {
  static std::mutex lock;
  static std::map<std::size_t, std::shared_ptr<const std::vector<std::complex<float>>>> turns;
  const std::lock_guard<std::mutex> guard(lock);
  auto it = turns.find(size);
  if (it != turns.end()) return it->second;
  if (turns.size() >= kKeptPlans) turns.clear();
  std::vector<std::complex<float>> w(size / 2 + 1);
  for (std::size_t k = 0; k < w.size(); ++k) {
    w[k] = std::polar(1.0f, static_cast<float>(-kPi * static_cast<double>(k) / (2.0 * static_cast<double>(size))));
  }
  return turns.emplace(size, std::make_shared<const std::vector<std::complex<float>>>(std::move(w))).first->second;
}

}  // namespace

Dct::Dct(std::size_t size)
    : m_size(size), m_fft(SharedFloatPlan(size % 2 == 0 ? size / 2 : size)), m_turns(SharedTurns(size)),
      m_in(size), m_out(size % 2 == 0 ? size / 2 : size) {}

void Dct::Transform(std::span<const float> x, std::span<float> out) {
  const std::size_t n = m_size;
  if (n == 0) return;
  // The even samples in order, then the odd ones backwards: the DFT V of
  // that sequence, turned by w_k = e^{-i pi k / 2N}, is the DCT:
  // C_k = Re(V_k w_k).
  for (std::size_t m = 0; 2 * m < n; ++m) m_in[m] = x[2 * m];
  for (std::size_t m = 0; 2 * m + 1 < n; ++m) m_in[n - 1 - m] = x[2 * m + 1];
  const double nd = static_cast<double>(n);
  const double scale0 = std::sqrt(1.0 / nd);
  const double scale = std::sqrt(2.0 / nd);
  if (n % 2 == 0) {
    m_fft->transform_real(m_in.data(), m_out.data());
    const std::size_t half = n / 2;
    // V is real, so V_{N-k} = conj(V_k), and w_{N-k} = -i conj(w_k):
    // C_{N-k} = -Im(V_k w_k).
    out[0] = static_cast<float>(m_out[0].real() * scale0);
    out[half] = static_cast<float>(m_out[0].imag() * std::cos(0.25 * kPi) * scale);
    const std::complex<float>* w = m_turns->data();
    const auto s = static_cast<float>(scale);
    for (std::size_t k = 1; k < half; ++k) {
      const float re = m_out[k].real() * w[k].real() - m_out[k].imag() * w[k].imag();
      const float im = m_out[k].real() * w[k].imag() + m_out[k].imag() * w[k].real();
      out[k] = re * s;
      out[n - k] = -im * s;
    }
  } else {
    const double step = -kPi / (2.0 * nd);
    const std::complex<double> turn = std::polar(1.0, step);
    std::vector<std::complex<float>> in(m_in.begin(), m_in.end());
    m_fft->transform(in.data(), m_out.data());
    std::complex<double> w = 1.0;
    for (std::size_t k = 0; k < n; ++k) {
      if (k % 1024 == 0) w = std::polar(1.0, step * static_cast<double>(k));
      const std::complex<double> z = std::complex<double>(m_out[k].real(), m_out[k].imag()) * w;
      out[k] = static_cast<float>(z.real() * (k == 0 ? scale0 : scale));
      w *= turn;
    }
  }
}

}  // namespace vexlo::analysis::detail
