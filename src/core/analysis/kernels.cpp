#include "core/analysis/kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

// Each loop is written once, as a template on the vector it works in, and
// built twice: on pairs of doubles for any processor and, on x86 with GCC
// or Clang, on quads in a function built for AVX2 and FMA (where a * b + c
// becomes one instruction). The templates take and return no vectors, so
// they never cross a call, and are always inlined into the function that
// picks the vector.
#if defined(__GNUC__) || defined(__clang__)
#define VEXLO_INLINE __attribute__((always_inline)) inline
#define VEXLO_VECTORS 1
#else
#define VEXLO_INLINE inline
#endif
#if defined(VEXLO_VECTORS) && (defined(__x86_64__) || defined(__i386__))
#define VEXLO_WIDE 1
#define VEXLO_WIDE_TARGET __attribute__((target("avx2,fma")))
#endif

namespace vexlo::analysis::detail {

namespace {

#if defined(VEXLO_VECTORS)
typedef double Pair __attribute__((vector_size(16)));
#if defined(VEXLO_WIDE)
typedef double Quad __attribute__((vector_size(32)));
#endif
#else
struct Pair {
  double v[2];
  double& operator[](std::size_t i) { return v[i]; }
  double operator[](std::size_t i) const { return v[i]; }
  Pair& operator+=(const Pair& o) {
    v[0] += o.v[0];
    v[1] += o.v[1];
    return *this;
  }
  friend Pair operator+(Pair a, const Pair& b) { return a += b; }
  friend Pair operator-(Pair a, const Pair& b) { return Pair{{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
  friend Pair operator*(Pair a, const Pair& b) { return Pair{{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
};
#endif

template <class V>
constexpr std::size_t kLanes = sizeof(V) / sizeof(double);

// The rotation giving cos and sin is recomputed exactly this often.
constexpr std::size_t kChunk = 1024;

std::atomic<bool> g_wideAllowed{true};

bool WideAvailable() {
#if defined(VEXLO_WIDE)
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
#else
  return false;
#endif
}

// Two vectors of lanes, A and B: lane i of A at t + i, of B at t + L + i,
// stepped together by 2L samples, so no lane waits on another. At the
// start of a chunk, cos and sin at t are computed exactly and turned by
// i theta (its cos and sin made once, in `turn`) for each lane.
template <class V>
struct LaneTurns {
  explicit LaneTurns(double theta) {
    for (std::size_t i = 0; i < 2 * kLanes<V>; ++i) {
      cos[i] = std::cos(theta * static_cast<double>(i));
      sin[i] = std::sin(theta * static_cast<double>(i));
    }
  }
  double cos[2 * kLanes<V>];
  double sin[2 * kLanes<V>];
};

template <class V>
VEXLO_INLINE void SeedLanes(const LaneTurns<V>& turn, double theta, double t, V& cA, V& cB, V& sA, V& sB) {
  constexpr std::size_t L = kLanes<V>;
  const double c = std::cos(theta * t);
  const double s = std::sin(theta * t);
  for (std::size_t i = 0; i < L; ++i) {
    cA[i] = c * turn.cos[i] - s * turn.sin[i];
    sA[i] = s * turn.cos[i] + c * turn.sin[i];
    cB[i] = c * turn.cos[L + i] - s * turn.sin[L + i];
    sB[i] = s * turn.cos[L + i] + c * turn.sin[L + i];
  }
}

// L samples from p as a vector of doubles: copied, or widened from floats.
template <class V, class S>
VEXLO_INLINE void Load(V& v, const S* p) {
  if constexpr (sizeof(S) == sizeof(double)) {
    std::memcpy(&v, p, sizeof v);
  } else {
#if defined(VEXLO_VECTORS)
    typedef float Floats __attribute__((vector_size(sizeof(V) / 2)));
    Floats f;
    std::memcpy(&f, p, sizeof f);
    v = __builtin_convertvector(f, V);
#else
    for (std::size_t i = 0; i < kLanes<V>; ++i) v[i] = p[i];
#endif
  }
}

template <class V>
VEXLO_INLINE void Fill(V& v, double value) {
  V lanes{};
  for (std::size_t i = 0; i < kLanes<V>; ++i) lanes[i] = value;
  v = lanes;
}

template <class V>
VEXLO_INLINE double Total(const V& v) {
  double sum = 0.0;
  for (std::size_t i = 0; i < kLanes<V>; ++i) sum += v[i];
  return sum;
}

// One step of a cosine and sine pair on through the angle of the step.
template <class V>
VEXLO_INLINE void Turn(V& c, V& s, const V& stepCos, const V& stepSin) {
  const V next = c * stepCos - s * stepSin;
  s = s * stepCos + c * stepSin;
  c = next;
}

template <class V, class S>
VEXLO_INLINE void Project(const S* x, std::size_t count, double t0, double theta, ProjectionSums& out) {
  constexpr std::size_t L = kLanes<V>;
  V stepCos{}, stepSin{}, step{};
  Fill(stepCos, std::cos(2.0 * L * theta));
  Fill(stepSin, std::sin(2.0 * L * theta));
  Fill(step, 2.0 * L);
  V xcA{}, xcB{}, xsA{}, xsB{}, txcA{}, txcB{}, txsA{}, txsB{};
  const LaneTurns<V> turn(theta);
  for (std::size_t n0 = 0; n0 < count; n0 += kChunk) {
    const std::size_t end = std::min(count, n0 + kChunk);
    const double t = t0 + static_cast<double>(n0);
    V cA{}, cB{}, sA{}, sB{}, tA{}, tB{};
    SeedLanes(turn, theta, t, cA, cB, sA, sB);
    for (std::size_t i = 0; i < L; ++i) {
      tA[i] = t + static_cast<double>(i);
      tB[i] = t + static_cast<double>(L + i);
    }
    for (std::size_t n = n0; n < end; n += 2 * L) {
      V vA, vB;
      Load(vA, x + n);
      Load(vB, x + n + L);
      const V vcA = vA * cA, vcB = vB * cB, vsA = vA * sA, vsB = vB * sB;
      xcA += vcA;
      xcB += vcB;
      xsA += vsA;
      xsB += vsB;
      txcA += tA * vcA;
      txcB += tB * vcB;
      txsA += tA * vsA;
      txsB += tB * vsB;
      Turn(cA, sA, stepCos, stepSin);
      Turn(cB, sB, stepCos, stepSin);
      tA += step;
      tB += step;
    }
  }
  out.xc = Total(xcA) + Total(xcB);
  out.xs = Total(xsA) + Total(xsB);
  out.txc = Total(txcA) + Total(txcB);
  out.txs = Total(txsA) + Total(txsB);
}

template <class V, class S>
VEXLO_INLINE double Residual(const S* x, std::size_t count, double t0, double theta, double a, double b, double d,
                             double* out) {
  constexpr std::size_t L = kLanes<V>;
  V stepCos{}, stepSin{}, va{}, vb{}, vd{};
  Fill(stepCos, std::cos(2.0 * L * theta));
  Fill(stepSin, std::sin(2.0 * L * theta));
  Fill(va, a);
  Fill(vb, b);
  Fill(vd, d);
  V squaresA{}, squaresB{};
  const LaneTurns<V> turn(theta);
  for (std::size_t n0 = 0; n0 < count; n0 += kChunk) {
    const std::size_t end = std::min(count, n0 + kChunk);
    V cA{}, cB{}, sA{}, sB{};
    SeedLanes(turn, theta, t0 + static_cast<double>(n0), cA, cB, sA, sB);
    for (std::size_t n = n0; n < end; n += 2 * L) {
      V vA, vB;
      Load(vA, x + n);
      Load(vB, x + n + L);
      const V rA = vA - (va * cA + vb * sA + vd);
      const V rB = vB - (va * cB + vb * sB + vd);
      std::memcpy(out + n, &rA, sizeof rA);
      std::memcpy(out + n + L, &rB, sizeof rB);
      squaresA += rA * rA;
      squaresB += rB * rB;
      Turn(cA, sA, stepCos, stepSin);
      Turn(cB, sB, stepCos, stepSin);
    }
  }
  return Total(squaresA) + Total(squaresB);
}

// The four runs side by side: in two pairs, or one quad.
// G Goertzel recurrences over `count` steps of a buffer holding, per step,
// the four runs' samples in P vectors; states as in GoertzelRuns.
template <class V, std::size_t G, std::size_t P>
VEXLO_INLINE void GoertzelOnBuffer(const V (*buffer)[P], std::size_t count, const double* coef, double* state) {
  constexpr std::size_t L = kLanes<V>;
  V c[G] = {}, s1[G][P] = {}, s2[G][P] = {};
  for (std::size_t k = 0; k < G; ++k) {
    Fill(c[k], coef[k]);
    for (std::size_t p = 0; p < P; ++p) {
      for (std::size_t i = 0; i < L; ++i) {
        s1[k][p][i] = state[8 * k + p * L + i];
        s2[k][p][i] = state[8 * k + 4 + p * L + i];
      }
    }
  }
  for (std::size_t m = 0; m < count; ++m) {
    for (std::size_t k = 0; k < G; ++k) {
      for (std::size_t p = 0; p < P; ++p) {
        // x - s[n-2] does not wait on the previous step: only the
        // multiply-add does.
        const V next = c[k] * s1[k][p] + (buffer[m][p] - s2[k][p]);
        s2[k][p] = s1[k][p];
        s1[k][p] = next;
      }
    }
  }
  for (std::size_t k = 0; k < G; ++k) {
    for (std::size_t p = 0; p < P; ++p) {
      for (std::size_t i = 0; i < L; ++i) {
        state[8 * k + p * L + i] = s1[k][p][i];
        state[8 * k + 4 + p * L + i] = s2[k][p][i];
      }
    }
  }
}

// The four runs' samples (each times its weight when kWeighted) gathered a
// short stretch at a time into a buffer in the cache, then fed to the
// recurrences five angles at a time, and five more when there are more
// than five.
template <class V, bool kWeighted, class S>
VEXLO_INLINE void Goertzel(const S* const runs[4], const double* const weights[4], std::size_t count,
                           std::size_t angles, const double coef[kGoertzelAngles], double* state) {
  constexpr std::size_t L = kLanes<V>;
  constexpr std::size_t P = 4 / L;
  constexpr std::size_t kGroup = kGoertzelAngles / 2;
  constexpr std::size_t kBuffer = 256;
  V buffer[kBuffer][P];
  for (std::size_t b0 = 0; b0 < count; b0 += kBuffer) {
    const std::size_t length = std::min(kBuffer, count - b0);
    for (std::size_t j = 0; j < length; ++j) {
      const std::size_t m = b0 + j;
      if constexpr (L == 2) {
        buffer[j][0] = V{double(runs[0][m]), double(runs[1][m])};
        buffer[j][P - 1] = V{double(runs[2][m]), double(runs[3][m])};
        if constexpr (kWeighted) {
          buffer[j][0] *= V{weights[0][m], weights[1][m]};
          buffer[j][P - 1] *= V{weights[2][m], weights[3][m]};
        }
      } else {
        buffer[j][0] = V{double(runs[0][m]), double(runs[1][m]), double(runs[2][m]), double(runs[3][m])};
        if constexpr (kWeighted) buffer[j][0] *= V{weights[0][m], weights[1][m], weights[2][m], weights[3][m]};
      }
    }
    GoertzelOnBuffer<V, kGroup, P>(buffer, length, coef, state);
    if (angles > kGroup) GoertzelOnBuffer<V, kGroup, P>(buffer, length, coef + kGroup, state + 8 * kGroup);
  }
}

// The residual of four runs of x (run q from x + q * stride) made a short
// stretch at a time into a buffer that stays in the cache, each stretch
// then fed to the Goertzel recurrences five angles at a time (as many as
// the registers hold): the block is read once, no residual is stored. The
// model's cos and sin at each run's sample come from one rotation per run,
// stepped by theta and recomputed exactly every chunk.
template <class V, std::size_t K, class S>
VEXLO_INLINE void ResidualGoertzel(const S* x, std::size_t stride, std::size_t count, double t0,
                                   const ResidualModel& model, const double coef[K], double* state, double sums[2]) {
  constexpr std::size_t L = kLanes<V>;
  constexpr std::size_t P = 4 / L;
  constexpr std::size_t kGroup = 5;
  static_assert(K > kGroup && K <= 2 * kGroup, "two groups of angles");
  constexpr std::size_t kBuffer = 256;
  V stepCos{}, stepSin{}, va{}, vb{}, vd{};
  Fill(stepCos, std::cos(model.theta));
  Fill(stepSin, std::sin(model.theta));
  Fill(va, model.a);
  Fill(vb, model.b);
  Fill(vd, model.d);
  V sum{}, squares{};
  V buffer[kBuffer][P];
  for (std::size_t m0 = 0; m0 < count; m0 += kChunk) {
    const std::size_t end = std::min(count, m0 + kChunk);
    double runCos[4], runSin[4];
    for (std::size_t q = 0; q < 4; ++q) {
      const double angle = model.theta * (t0 + static_cast<double>(q * stride + m0));
      runCos[q] = std::cos(angle);
      runSin[q] = std::sin(angle);
    }
    V mc[P], ms[P];
    for (std::size_t p = 0; p < P; ++p) {
      std::memcpy(&mc[p], runCos + p * L, sizeof(V));
      std::memcpy(&ms[p], runSin + p * L, sizeof(V));
    }
    for (std::size_t b0 = m0; b0 < end; b0 += kBuffer) {
      const std::size_t length = std::min(kBuffer, end - b0);
      for (std::size_t j = 0; j < length; ++j) {
        const std::size_t m = b0 + j;
        V r[P];
        if constexpr (L == 2) {
          r[0] = V{double(x[m]), double(x[stride + m])};
          r[P - 1] = V{double(x[2 * stride + m]), double(x[3 * stride + m])};
        } else {
          r[0] = V{double(x[m]), double(x[stride + m]), double(x[2 * stride + m]), double(x[3 * stride + m])};
        }
        for (std::size_t p = 0; p < P; ++p) {
          r[p] = r[p] - (va * mc[p] + vb * ms[p] + vd);
          sum += r[p];
          squares += r[p] * r[p];
          buffer[j][p] = r[p];
          Turn(mc[p], ms[p], stepCos, stepSin);
        }
      }
      GoertzelOnBuffer<V, kGroup, P>(buffer, length, coef, state);
      GoertzelOnBuffer<V, K - kGroup, P>(buffer, length, coef + kGroup, state + 8 * kGroup);
    }
  }
  sums[0] += Total(sum);
  sums[1] += Total(squares);
}

template <class V, class S>
VEXLO_INLINE double Sum(const S* x, std::size_t count) {
  constexpr std::size_t L = kLanes<V>;
  V a{}, b{};
  std::size_t n = 0;
  for (; n + 2 * L <= count; n += 2 * L) {
    V va, vb;
    Load(va, x + n);
    Load(vb, x + n + L);
    a += va;
    b += vb;
  }
  double sum = Total(a) + Total(b);
  for (; n < count; ++n) sum += x[n];
  return sum;
}

// Each loop in both builds, for samples of either width.
template <class S>
void ProjectPortable(const S* x, std::size_t count, double t0, double theta, ProjectionSums& out) {
  Project<Pair>(x, count, t0, theta, out);
}
template <class S>
double ResidualPortable(const S* x, std::size_t count, double t0, double theta, double a, double b, double d,
                        double* out) {
  return Residual<Pair>(x, count, t0, theta, a, b, d, out);
}
template <class S>
void GoertzelPortable(const S* const runs[4], const double* const weights[4], std::size_t count, std::size_t angles,
                      const double coef[kGoertzelAngles], double* state) {
  if (weights != nullptr) {
    Goertzel<Pair, true>(runs, weights, count, angles, coef, state);
  } else {
    Goertzel<Pair, false>(runs, weights, count, angles, coef, state);
  }
}
template <class S>
double SumPortable(const S* x, std::size_t count) {
  return Sum<Pair>(x, count);
}
template <class S>
void ResidualGoertzelPortable(const S* x, std::size_t stride, std::size_t count, double t0, const ResidualModel& model,
                              const double coef[kResidualAngles], double* state, double sums[2]) {
  ResidualGoertzel<Pair, kResidualAngles>(x, stride, count, t0, model, coef, state, sums);
}

#if defined(VEXLO_WIDE)
template <class S>
VEXLO_WIDE_TARGET void ProjectWide(const S* x, std::size_t count, double t0, double theta, ProjectionSums& out) {
  Project<Quad>(x, count, t0, theta, out);
}
template <class S>
VEXLO_WIDE_TARGET double ResidualWide(const S* x, std::size_t count, double t0, double theta, double a, double b,
                                      double d, double* out) {
  return Residual<Quad>(x, count, t0, theta, a, b, d, out);
}
template <class S>
VEXLO_WIDE_TARGET void GoertzelWide(const S* const runs[4], const double* const weights[4], std::size_t count,
                                    std::size_t angles, const double coef[kGoertzelAngles], double* state) {
  if (weights != nullptr) {
    Goertzel<Quad, true>(runs, weights, count, angles, coef, state);
  } else {
    Goertzel<Quad, false>(runs, weights, count, angles, coef, state);
  }
}
template <class S>
VEXLO_WIDE_TARGET double SumWide(const S* x, std::size_t count) {
  return Sum<Quad>(x, count);
}
template <class S>
VEXLO_WIDE_TARGET void ResidualGoertzelWide(const S* x, std::size_t stride, std::size_t count, double t0,
                                            const ResidualModel& model, const double coef[kResidualAngles],
                                            double* state, double sums[2]) {
  ResidualGoertzel<Quad, kResidualAngles>(x, stride, count, t0, model, coef, state, sums);
}
#endif

// The wide build where the processor has it and it is allowed.
template <class S>
ProjectionSums ProjectOf(const S* x, std::size_t count, double t0, double theta) {
  ProjectionSums out;
#if defined(VEXLO_WIDE)
  if (WideKernels()) {
    ProjectWide(x, count, t0, theta, out);
    return out;
  }
#endif
  ProjectPortable(x, count, t0, theta, out);
  return out;
}

template <class S>
double ResidualOf(const S* x, std::size_t count, double t0, double theta, double a, double b, double d, double* out) {
#if defined(VEXLO_WIDE)
  if (WideKernels()) return ResidualWide(x, count, t0, theta, a, b, d, out);
#endif
  return ResidualPortable(x, count, t0, theta, a, b, d, out);
}

template <class S>
double SumOf(const S* x, std::size_t count) {
#if defined(VEXLO_WIDE)
  if (WideKernels()) return SumWide(x, count);
#endif
  return SumPortable(x, count);
}

template <class S>
void GoertzelOf(const S* const runs[4], const double* const weights[4], std::size_t count, std::size_t angles,
                const double coef[kGoertzelAngles], double* state) {
#if defined(VEXLO_WIDE)
  if (WideKernels()) {
    GoertzelWide(runs, weights, count, angles, coef, state);
    return;
  }
#endif
  GoertzelPortable(runs, weights, count, angles, coef, state);
}

template <class S>
void ResidualGoertzelOf(const S* x, std::size_t stride, std::size_t count, double t0, const ResidualModel& model,
                        const double coef[kResidualAngles], double* state, double sums[2]) {
#if defined(VEXLO_WIDE)
  if (WideKernels()) {
    ResidualGoertzelWide(x, stride, count, t0, model, coef, state, sums);
    return;
  }
#endif
  ResidualGoertzelPortable(x, stride, count, t0, model, coef, state, sums);
}

}  // namespace

bool WideKernels() { return WideAvailable() && g_wideAllowed.load(std::memory_order_relaxed); }

void AllowWideKernels(bool allow) { g_wideAllowed.store(allow, std::memory_order_relaxed); }

std::size_t KernelGroup() { return WideKernels() ? 8 : 4; }

ProjectionSums ProjectSums(const double* x, std::size_t count, double t0, double theta) {
  return ProjectOf(x, count, t0, theta);
}
ProjectionSums ProjectSums(const float* x, std::size_t count, double t0, double theta) {
  return ProjectOf(x, count, t0, theta);
}

double ResidualRun(const double* x, std::size_t count, double t0, double theta, double a, double b, double d,
                   double* out) {
  return ResidualOf(x, count, t0, theta, a, b, d, out);
}
double ResidualRun(const float* x, std::size_t count, double t0, double theta, double a, double b, double d,
                   double* out) {
  return ResidualOf(x, count, t0, theta, a, b, d, out);
}

void GoertzelRuns(const double* const runs[4], const double* const weights[4], std::size_t count, std::size_t angles,
                  const double coef[kGoertzelAngles], double* state) {
  GoertzelOf(runs, weights, count, angles, coef, state);
}
void GoertzelRuns(const float* const runs[4], const double* const weights[4], std::size_t count, std::size_t angles,
                  const double coef[kGoertzelAngles], double* state) {
  GoertzelOf(runs, weights, count, angles, coef, state);
}

double SumRun(const double* x, std::size_t count) { return SumOf(x, count); }
double SumRun(const float* x, std::size_t count) { return SumOf(x, count); }

void ResidualGoertzelRuns(const double* x, std::size_t stride, std::size_t count, double t0, const ResidualModel& model,
                          const double coef[kResidualAngles], double* state, double sums[2]) {
  ResidualGoertzelOf(x, stride, count, t0, model, coef, state, sums);
}
void ResidualGoertzelRuns(const float* x, std::size_t stride, std::size_t count, double t0, const ResidualModel& model,
                          const double coef[kResidualAngles], double* state, double sums[2]) {
  ResidualGoertzelOf(x, stride, count, t0, model, coef, state, sums);
}

}  // namespace vexlo::analysis::detail
