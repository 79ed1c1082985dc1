#include "core/analysis/real_fft.h"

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

Dct::Dct(std::size_t size)
    : m_size(size), m_fft(SharedFloatPlan(size % 2 == 0 ? size / 2 : size)), m_in(size),
      m_out(size % 2 == 0 ? size / 2 : size) {}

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
  const double step = -kPi / (2.0 * nd);
  const std::complex<double> turn = std::polar(1.0, step);
  if (n % 2 == 0) {
    m_fft->transform_real(m_in.data(), m_out.data());
    const std::size_t half = n / 2;
    // V is real, so V_{N-k} = conj(V_k), and w_{N-k} = -i conj(w_k):
    // C_{N-k} = -Im(V_k w_k).
    out[0] = static_cast<float>(m_out[0].real() * scale0);
    out[half] = static_cast<float>(m_out[0].imag() * std::cos(0.25 * kPi) * scale);
    std::complex<double> w = 1.0;
    for (std::size_t k = 1; k < half; ++k) {
      if (k % 1024 == 1) w = std::polar(1.0, step * static_cast<double>(k));  // set afresh now and then
      const std::complex<double> z = std::complex<double>(m_out[k].real(), m_out[k].imag()) * w;
      out[k] = static_cast<float>(z.real() * scale);
      out[n - k] = static_cast<float>(-z.imag() * scale);
      w *= turn;
    }
  } else {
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
