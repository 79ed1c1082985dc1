#pragma once
// The analysis window and its transform, shared by the spectrum, the search
// for the fundamental and the tone-locked crosstalk measurement. Internal to
// the analysis layer.
//
// The window is the 7-term Blackman-Harris cosine sum in its periodic form,
// w[n] = sum_m (-1)^m a_m cos(2 pi m n / L), n = 0 .. L-1: every sidelobe lies
// about 178 dB below the main lobe, which spans +-7 bins; its equivalent
// noise bandwidth is 2.63 bins and a tone halfway between two bins reads
// 0.49 dB low.

#include <array>
#include <complex>
#include <cstddef>
#include <span>

namespace vexlo::analysis::detail {

inline constexpr double kPi = 3.14159265358979323846;

inline constexpr std::array<double, 7> kBlackmanHarris7 = {
    0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,
    0.01081174209837, 0.00077658482522, 0.00001388721735,
};
inline constexpr std::array<double, 2> kHann = {0.5, 0.5};

// Fills `w` with the samples first .. first + w.size() - 1 of the periodic
// cosine-sum window of `terms` that is `length` long (alternating signs, as
// above).
void FillCosineSumWindow(std::span<double> w, std::span<const double> terms, std::size_t first, std::size_t length);

// sum_{n=0}^{length-1} e^{-i nu n}.
std::complex<double> DirichletSum(double nu, std::size_t length);

// The transform of the 7-term window `length` long: sum_n w[n] e^{-i nu n}
// at any nu (radians per sample); a_0 * length at nu = 0.
class BlackmanHarris7Transform {
 public:
  explicit BlackmanHarris7Transform(std::size_t length);
  std::complex<double> At(double nu) const;

 private:
  static constexpr std::size_t kTerms = 2 * 7 - 1;  // the window's cosines as shifted sums, m = -6 .. 6
  std::size_t m_length;
  std::array<double, kTerms> m_weight{};  // a_0, and (-1)^m a_|m| / 2
  std::array<double, kTerms> m_cos{};     // cos(m pi / length)
  std::array<double, kTerms> m_sin{};     // sin(m pi / length)
};

}  // namespace vexlo::analysis::detail
