#pragma once
// Two doubles worked on together: a vector register of two lanes where the
// compiler has vector types (GCC, Clang) and the target has registers of two
// doubles (SSE2, NEON), else a plain pair (32-bit x86 without SSE2). The analysis's
// inner loops run two or four independent streams of work in these, which
// keeps them off each other's latency. Internal to the analysis layer.

#include <cstring>

namespace vexlo::analysis::detail {

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__SSE2__) || defined(__aarch64__))
typedef double Pair __attribute__((vector_size(16)));
#else
struct Pair {
  double v[2];
  double operator[](int i) const { return v[i]; }
  Pair& operator+=(const Pair& o) {
    v[0] += o.v[0];
    v[1] += o.v[1];
    return *this;
  }
  Pair& operator-=(const Pair& o) {
    v[0] -= o.v[0];
    v[1] -= o.v[1];
    return *this;
  }
  Pair& operator*=(const Pair& o) {
    v[0] *= o.v[0];
    v[1] *= o.v[1];
    return *this;
  }
  friend Pair operator+(Pair a, const Pair& b) { return a += b; }
  friend Pair operator-(Pair a, const Pair& b) { return a -= b; }
  friend Pair operator*(Pair a, const Pair& b) { return a *= b; }
};
#endif

inline Pair Splat(double v) { return Pair{v, v}; }
inline Pair LoadPair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StorePair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }
inline double Total(Pair v) { return v[0] + v[1]; }

}  // namespace vexlo::analysis::detail
