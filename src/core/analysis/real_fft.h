#pragma once
// A real FFT of one size, in double, for the analysis layer's own use
// (KissFFT's C++ template is seen by this layer only).

#include <cmath>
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

// The orthonormal DCT-II of a block, C_k = s_k sum_n x[n] cos(pi k (2n + 1) / 2N)
// with s_0 = sqrt(1/N) and s_k = sqrt(2/N): the spectrum of the block
// mirrored at its ends, so that a block which does not hold whole cycles
// of what it carries (a drift, a slow wander) spreads far less of it over
// the other bins than the DFT would. Bin k lies at k fs / 2N, half the DFT's
// step, and sum_k C_k^2 = sum_n x[n]^2. In float: what it is given is what
// is left of a channel once its tone is out, whose power it splits to some
// 1e-7 of itself. By one complex FFT of N / 2 points (N even; an odd N
// takes one of N points).
class Dct {
 public:
  explicit Dct(std::size_t size)
      : m_size(size), m_fft(size % 2 == 0 ? size / 2 : size, false), m_in(size), m_out(size % 2 == 0 ? size / 2 : 0),
        m_spectrum(size) {}

  std::size_t Size() const { return m_size; }

  // C_k of `x` (Size() samples) into `out` (Size() values).
  void Transform(std::span<const float> x, std::span<float> out) {
    const std::size_t n = m_size;
    if (n == 0) return;
    // The even samples in order, then the odd ones backwards: the DFT of
    // that sequence, turned by e^{-i pi k / 2N}, is the DCT.
    for (std::size_t m = 0; 2 * m < n; ++m) m_in[m] = x[2 * m];
    for (std::size_t m = 0; 2 * m + 1 < n; ++m) m_in[n - 1 - m] = x[2 * m + 1];
    std::vector<std::complex<float>>& spectrum = m_spectrum;
    if (n % 2 == 0) {
      m_fft.transform_real(m_in.data(), m_out.data());
      const std::size_t half = n / 2;
      spectrum[0] = m_out[0].real();
      spectrum[half] = m_out[0].imag();
      for (std::size_t k = 1; k < half; ++k) {
        spectrum[k] = m_out[k];
        spectrum[n - k] = std::conj(m_out[k]);
      }
    } else {
      std::vector<std::complex<float>> in(m_in.begin(), m_in.end());
      m_fft.transform(in.data(), spectrum.data());
    }
    const double scale0 = std::sqrt(1.0 / static_cast<double>(n));
    const double scale = std::sqrt(2.0 / static_cast<double>(n));
    // e^{-i pi k / 2N} by rotation, set afresh every 1024 bins.
    const double step = -3.14159265358979323846 / (2.0 * static_cast<double>(n));
    const std::complex<double> turn = std::polar(1.0, step);
    std::complex<double> w = 1.0;
    for (std::size_t k = 0; k < n; ++k) {
      if (k % 1024 == 0) w = std::polar(1.0, step * static_cast<double>(k));
      const std::complex<double> v(spectrum[k].real(), spectrum[k].imag());
      out[k] = static_cast<float>((v * w).real() * (k == 0 ? scale0 : scale));
      w *= turn;
    }
  }

 private:
  std::size_t m_size;
  kissfft<float> m_fft;
  std::vector<float> m_in;
  std::vector<std::complex<float>> m_out;
  std::vector<std::complex<float>> m_spectrum;
};

}  // namespace vexlo::analysis::detail
