#pragma once
// A real FFT of one size, in double, for the analysis layer's own use
// (KissFFT's C++ template is seen by this layer only).

#include <cmath>
#include <complex>
#include <cstddef>
#include <kissfft/kissfft.hh>
#include <memory>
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

// sum of x[i]^2 over `count` floats, in double (partial sums in float over
// short stretches, which the compiler takes several at a time).
double SumOfSquares(const float* x, std::size_t count);
// sum of x[i]^2 w[i].
double WeightedSumOfSquares(const float* x, const float* w, std::size_t count);

// The orthonormal DCT-II of a block, C_k = s_k sum_n x[n] cos(pi k (2n + 1) / 2N)
// with s_0 = sqrt(1/N) and s_k = sqrt(2/N): the spectrum of the block
// mirrored at its ends, so that a block which does not hold whole cycles
// of what it carries (a drift, a slow wander) spreads far less of it over
// the other bins than the DFT would. Bin k lies at k fs / 2N, half the DFT's
// step, and sum_k C_k^2 = sum_n x[n]^2. In float: what it is given is what
// is left of a channel once its tone is out, whose power it splits to some
// 1e-7 of itself. By one complex FFT (float_fft.h) of N / 2 points (N even;
// an odd N takes one of N points). Sizes of the factors 2, 3 and 5 only;
// its tables are shared by every Dct of one size.
class Dct {
 public:
  explicit Dct(std::size_t size);
  ~Dct();
  Dct(Dct&&) noexcept;

  std::size_t Size() const { return m_size; }

  // C_k of `x` (Size() samples) into `out` (Size() values), which may be
  // `x` itself.
  void Transform(std::span<const float> x, std::span<float> out);

 private:
  struct Tables;
  static std::shared_ptr<const Tables> SharedTables(std::size_t size);
  std::size_t m_size;
  std::shared_ptr<const Tables> m_tables;
  std::vector<float> m_re, m_im, m_workRe, m_workIm;
};

}  // namespace vexlo::analysis::detail
