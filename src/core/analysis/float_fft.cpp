#include "core/analysis/float_fft.h"

#include <cmath>
#include <complex>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "core/analysis/kernels.h"

// The passes are built twice, as the analysis's other loops are
// (kernels.h): for any processor, and on x86 with GCC or Clang for AVX2
// with FMA, eight floats at a time, taken where the processor has it.
#if defined(__GNUC__) || defined(__clang__)
#define VEXLO_FFT_INLINE __attribute__((always_inline)) inline
#if defined(__x86_64__) || defined(__i386__)
#define VEXLO_FFT_WIDE __attribute__((target("avx2,fma")))
#endif
#else
#define VEXLO_FFT_INLINE inline
#endif

namespace vexlo::analysis::detail {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kKeptPlans = 8;
constexpr std::size_t kReseed = 256;

// The DFT of `P` points in place, in registers.
template <int P>
VEXLO_FFT_INLINE void SmallDft(float* ar, float* ai) {
  if constexpr (P == 2) {
    const float r0 = ar[0] + ar[1], i0 = ai[0] + ai[1];
    const float r1 = ar[0] - ar[1], i1 = ai[0] - ai[1];
    ar[0] = r0, ai[0] = i0, ar[1] = r1, ai[1] = i1;
  } else if constexpr (P == 3) {
    constexpr float c = -0.5f;
    constexpr float s = -0.86602540378443864676f;  // -sin(2 pi / 3)
    const float sr = ar[1] + ar[2], si = ai[1] + ai[2];
    const float dr = ar[1] - ar[2], di = ai[1] - ai[2];
    const float mr = ar[0] + c * sr, mi = ai[0] + c * si;
    ar[0] += sr, ai[0] += si;
    ar[1] = mr - s * di, ai[1] = mi + s * dr;
    ar[2] = mr + s * di, ai[2] = mi - s * dr;
  } else if constexpr (P == 4) {
    const float t0r = ar[0] + ar[2], t0i = ai[0] + ai[2];
    const float t1r = ar[0] - ar[2], t1i = ai[0] - ai[2];
    const float t2r = ar[1] + ar[3], t2i = ai[1] + ai[3];
    const float t3r = ar[1] - ar[3], t3i = ai[1] - ai[3];
    ar[0] = t0r + t2r, ai[0] = t0i + t2i;
    ar[2] = t0r - t2r, ai[2] = t0i - t2i;
    ar[1] = t1r + t3i, ai[1] = t1i - t3r;
    ar[3] = t1r - t3i, ai[3] = t1i + t3r;
  } else {
    static_assert(P == 5);
    constexpr float c1 = 0.30901699437494742f;   // cos(2 pi / 5)
    constexpr float c2 = -0.80901699437494742f;  // cos(4 pi / 5)
    constexpr float s1 = -0.95105651629515357f;  // -sin(2 pi / 5)
    constexpr float s2 = -0.58778525229247313f;  // -sin(4 pi / 5)
    const float s14r = ar[1] + ar[4], s14i = ai[1] + ai[4], d14r = ar[1] - ar[4], d14i = ai[1] - ai[4];
    const float s23r = ar[2] + ar[3], s23i = ai[2] + ai[3], d23r = ar[2] - ar[3], d23i = ai[2] - ai[3];
    const float m1r = ar[0] + c1 * s14r + c2 * s23r, m1i = ai[0] + c1 * s14i + c2 * s23i;
    const float m2r = ar[0] + c2 * s14r + c1 * s23r, m2i = ai[0] + c2 * s14i + c1 * s23i;
    const float n1r = s1 * d14r + s2 * d23r, n1i = s1 * d14i + s2 * d23i;
    const float n2r = s2 * d14r - s1 * d23r, n2i = s2 * d14i - s1 * d23i;
    ar[0] += s14r + s23r, ai[0] += s14i + s23i;
    ar[1] = m1r - n1i, ai[1] = m1i + n1r;
    ar[4] = m1r + n1i, ai[4] = m1i - n1r;
    ar[2] = m2r - n2i, ai[2] = m2i + n2r;
    ar[3] = m2r + n2i, ai[3] = m2i - n2r;
  }
}

// One pass: the sub-transforms of `length` points, `stride` of them
// interleaved, each split into P of length / P, the P-point DFTs turned by
// their twiddles (decimation in frequency).
template <int P>
VEXLO_FFT_INLINE void RunPass(std::size_t length, std::size_t stride, const float* xr, const float* xi, float* yr, float* yi,
             const float* turnRe, const float* turnIm) {
  const std::size_t m = length / P;
  const std::size_t s = stride;
  if (s == 1) {
    // The first pass: one transform, its runs of one sample; the loop runs
    // over j instead, reading neighbours.
    for (std::size_t j = 0; j < m; ++j) {
      float ar[P], ai[P];
      for (int q = 0; q < P; ++q) {
        ar[q] = xr[j + static_cast<std::size_t>(q) * m];
        ai[q] = xi[j + static_cast<std::size_t>(q) * m];
      }
      SmallDft<P>(ar, ai);
      for (int r = 0; r < P; ++r) {
        const float cr = turnRe[j * P + r], ci = turnIm[j * P + r];
        yr[P * j + r] = ar[r] * cr - ai[r] * ci;
        yi[P * j + r] = ar[r] * ci + ai[r] * cr;
      }
    }
    return;
  }
  for (std::size_t j = 0; j < m; ++j) {
    float cr[P], ci[P];
    for (int q = 0; q < P; ++q) cr[q] = turnRe[j * P + q], ci[q] = turnIm[j * P + q];
    for (std::size_t k = 0; k < s; ++k) {
      float ar[P], ai[P];
      for (int q = 0; q < P; ++q) {
        ar[q] = xr[k + s * (j + static_cast<std::size_t>(q) * m)];
        ai[q] = xi[k + s * (j + static_cast<std::size_t>(q) * m)];
      }
      SmallDft<P>(ar, ai);
      for (int r = 0; r < P; ++r) {
        const std::size_t at = k + s * (P * j + static_cast<std::size_t>(r));
        yr[at] = ar[r] * cr[r] - ai[r] * ci[r];
        yi[at] = ar[r] * ci[r] + ai[r] * cr[r];
      }
    }
  }
}

// Every pass, from re, im through the work buffers and back; returns the
// buffers the result is in.
struct Buffers {
  float* re;
  float* im;
};

template <class Pass>
VEXLO_FFT_INLINE Buffers RunAll(const std::vector<Pass>& passes, Buffers x, Buffers y) {
  for (const Pass& pass : passes) {
    const float* tr = pass.turnRe.data();
    const float* ti = pass.turnIm.data();
    switch (pass.radix) {
      case 2: RunPass<2>(pass.length, pass.stride, x.re, x.im, y.re, y.im, tr, ti); break;
      case 3: RunPass<3>(pass.length, pass.stride, x.re, x.im, y.re, y.im, tr, ti); break;
      case 4: RunPass<4>(pass.length, pass.stride, x.re, x.im, y.re, y.im, tr, ti); break;
      default: RunPass<5>(pass.length, pass.stride, x.re, x.im, y.re, y.im, tr, ti); break;
    }
    std::swap(x, y);
  }
  return x;
}

template <class Pass>
Buffers RunAllPortable(const std::vector<Pass>& passes, Buffers x, Buffers y) {
  return RunAll(passes, x, y);
}

#if defined(VEXLO_FFT_WIDE)
template <class Pass>
VEXLO_FFT_WIDE Buffers RunAllWide(const std::vector<Pass>& passes, Buffers x, Buffers y) {
  return RunAll(passes, x, y);
}
#endif

}  // namespace

bool FactorsOfTwoThreeFive(std::size_t n) {
  if (n == 0) return false;
  for (const std::size_t p : {2u, 3u, 5u}) {
    while (n % p == 0) n /= p;
  }
  return n == 1;
}

FloatFft::FloatFft(std::size_t n) : m_n(n) {
  if (!FactorsOfTwoThreeFive(n)) throw std::invalid_argument("an FFT length of the factors 2, 3 and 5 only");
  std::size_t length = n;
  std::size_t stride = 1;
  while (length > 1) {
    Pass pass;
    pass.radix = length % 4 == 0 ? 4 : length % 2 == 0 ? 2 : length % 3 == 0 ? 3 : 5;
    pass.length = length;
    pass.stride = stride;
    const std::size_t m = length / static_cast<std::size_t>(pass.radix);
    pass.turnRe.resize(m * static_cast<std::size_t>(pass.radix));
    pass.turnIm.resize(pass.turnRe.size());
    // e^{-2 pi i j / length} by rotation, set afresh every kReseed steps,
    // and its powers q by products: a few sines per thousand entries.
    const std::complex<double> step = std::polar(1.0, -2.0 * kPi / static_cast<double>(length));
    std::complex<double> base = 1.0;
    for (std::size_t j = 0; j < m; ++j) {
      if (j % kReseed == 0) base = std::polar(1.0, -2.0 * kPi * static_cast<double>(j) / static_cast<double>(length));
      std::complex<double> turn = 1.0;
      for (int q = 0; q < pass.radix; ++q) {
        pass.turnRe[j * static_cast<std::size_t>(pass.radix) + static_cast<std::size_t>(q)] =
            static_cast<float>(turn.real());
        pass.turnIm[j * static_cast<std::size_t>(pass.radix) + static_cast<std::size_t>(q)] =
            static_cast<float>(turn.imag());
        turn *= base;
      }
      base *= step;
    }
    stride *= static_cast<std::size_t>(pass.radix);
    length = m;
    m_passes.push_back(std::move(pass));
  }
}

void FloatFft::Transform(float* re, float* im, float* workRe, float* workIm) const {
  const Buffers x{re, im};
  const Buffers y{workRe, workIm};
#if defined(VEXLO_FFT_WIDE)
  const Buffers out = WideKernels() ? RunAllWide(m_passes, x, y) : RunAllPortable(m_passes, x, y);
#else
  const Buffers out = RunAllPortable(m_passes, x, y);
#endif
  if (out.re != re) {
    for (std::size_t k = 0; k < m_n; ++k) re[k] = out.re[k], im[k] = out.im[k];
  }
}

std::shared_ptr<const FloatFft> SharedFloatFft(std::size_t n) {
  static std::mutex lock;
  static std::map<std::size_t, std::shared_ptr<const FloatFft>> plans;
  const std::lock_guard<std::mutex> guard(lock);
  auto it = plans.find(n);
  if (it != plans.end()) return it->second;
  if (plans.size() >= kKeptPlans) plans.clear();  // those in use live on with their users
  return plans.emplace(n, std::make_shared<const FloatFft>(n)).first->second;
}

}  // namespace vexlo::analysis::detail
