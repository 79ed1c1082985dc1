#pragma once
// A complex FFT in float of any length whose factors are 2, 3 and 5, on
// split real and imaginary parts: Stockham's self-sorting form, a radix-4,
// 2, 3 or 5 pass at a time, each pass reading one buffer and writing the
// other in order, its innermost loop over runs of neighbouring samples that
// the compiler takes several at a time. Internal to the analysis layer.
//
// X_k = sum_n x_n e^{-2 pi i k n / N}, unscaled.

#include <cstddef>
#include <memory>
#include <vector>

namespace vexlo::analysis::detail {

class FloatFft {
 public:
  // std::invalid_argument for a length with another factor.
  explicit FloatFft(std::size_t n);

  std::size_t Size() const { return m_n; }

  // Transforms re, im (Size() each) in place; workRe and workIm are as long
  // and hold nothing of use afterwards. Reads the plan only: one plan
  // serves any number of threads.
  void Transform(float* re, float* im, float* workRe, float* workIm) const;

 private:
  struct Pass {
    int radix = 0;
    std::size_t length = 0;  // of the sub-transforms this pass splits
    std::size_t stride = 0;
    std::vector<float> turnRe;  // e^{-2 pi i j q / length}, [j * radix + q]
    std::vector<float> turnIm;
  };
  std::size_t m_n;
  std::vector<Pass> m_passes;
};

// Whether a length has no factor but 2, 3 and 5.
bool FactorsOfTwoThreeFive(std::size_t n);

// The plan of one length, made once and shared (the last few lengths).
std::shared_ptr<const FloatFft> SharedFloatFft(std::size_t n);

}  // namespace vexlo::analysis::detail
