#pragma once
// A real FFT of one size, in double, for the analysis layer's own use
// (KissFFT's C++ template is seen by this layer only).

#include <complex>
#include <cstddef>
#include <kissfft/kissfft.hh>
#include <span>
#include <vector>

namespace vexlo::analysis::detail {

class RealFft {
 public:
  // `size` must be even.
  explicit RealFft(std::size_t size) : m_size(size), m_fft(size / 2, false), m_out(size / 2) {}

  std::size_t Size() const { return m_size; }

  // |X_k|^2 of the `Size()` samples of `frame` for k = 0 .. Size() / 2
  // (Nyquist included) into `power`, which holds Size() / 2 + 1 values.
  void Power(std::span<const double> frame, std::span<double> power) {
    m_fft.transform_real(frame.data(), m_out.data());
    const std::size_t half = m_size / 2;
    power[0] = m_out[0].real() * m_out[0].real();
    power[half] = m_out[0].imag() * m_out[0].imag();
    for (std::size_t k = 1; k < half; ++k) power[k] = std::norm(m_out[k]);
  }

 private:
  std::size_t m_size;
  kissfft<double> m_fft;
  std::vector<std::complex<double>> m_out;
};

}  // namespace vexlo::analysis::detail
