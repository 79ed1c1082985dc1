#pragma once
// The analysis's inner loops over samples, in two builds: one for any
// processor, on two doubles at a time, and one for processors with AVX2 and
// FMA, on four at a time with a multiply and an add in one step. The wide
// one is taken where the processor has it (asked once). Internal to the
// analysis layer.
//
// The loops take groups of samples: `count` is a multiple of
// KernelGroup(), and the callers take what is left themselves. Each takes
// samples as doubles or as floats (widened as they are read); sums and
// states are doubles either way.

#include <cstddef>

#include "core/util/ieee_double.h"

namespace vexlo::analysis::detail {

// Whether the wide loops are in use.
bool WideKernels();
// Lets the wide loops be used where the processor has them (the default),
// or keeps to the other ones; the tests run both.
void AllowWideKernels(bool allow);

// The number of samples the loops below take at a time: 4, or 8 wide.
std::size_t KernelGroup();

// With t = t0 + n over x[0 .. count): sum x cos(theta t), sum x sin(theta t),
// sum t x cos(theta t), sum t x sin(theta t). cos and sin come from a
// rotation recomputed exactly every 1,024 samples.
struct ProjectionSums {
  double xc = 0.0;
  double xs = 0.0;
  double txc = 0.0;
  double txs = 0.0;
};
ProjectionSums ProjectSums(const double* x, std::size_t count, double t0, double theta);
ProjectionSums ProjectSums(const float* x, std::size_t count, double t0, double theta);

// out[n] = x[n] - (a cos(theta t) + b sin(theta t) + d), t = t0 + n, over
// x[0 .. count); returns the sum of out[n]^2.
double ResidualRun(const double* x, std::size_t count, double t0, double theta, double a, double b, double d,
                   double* out);
double ResidualRun(const float* x, std::size_t count, double t0, double theta, double a, double b, double d,
                   double* out);

// Goertzel's recurrence, s[n] = x[n] + c s[n-1] - s[n-2], for `angles`
// (up to kGoertzelAngles) coefficients c (2 cos w) at once, on four runs of
// samples side by side: runs[r][0 .. count) continue run r, each sample
// times weights[r][same] unless `weights` is null. state[8k .. 8k + 7]
// holds angle k's s[n-1] for runs 0-3, then its s[n-2]; coef and state
// have room for kGoertzelAngles, unused ones with c = 0.
inline constexpr std::size_t kGoertzelAngles = 10;
void GoertzelRuns(const double* const runs[4], const double* const weights[4], std::size_t count, std::size_t angles,
                  const double coef[kGoertzelAngles], double* state);
void GoertzelRuns(const float* const runs[4], const double* const weights[4], std::size_t count, std::size_t angles,
                  const double coef[kGoertzelAngles], double* state);

// The same recurrences, for up to kResidualAngles coefficients, on the
// residual of a fitted sine, r = x - (a cos(theta t) + b sin(theta t) + d),
// made as they go from four runs of x: run q is
// x[q * stride .. q * stride + count), and x[0] is at t = t0. Adds the
// residual's sum and sum of squares to sums[0] and sums[1]. (More angles at
// once than above: each pass reads the block from memory, and the residual
// is kept a short stretch at a time, in the cache, for all of them.)
inline constexpr std::size_t kResidualAngles = 9;
struct ResidualModel {
  double theta = 0.0;
  double a = 0.0;
  double b = 0.0;
  double d = 0.0;
};
void ResidualGoertzelRuns(const double* x, std::size_t stride, std::size_t count, double t0, const ResidualModel& model,
                          const double coef[kResidualAngles], double* state, double sums[2]);
void ResidualGoertzelRuns(const float* x, std::size_t stride, std::size_t count, double t0, const ResidualModel& model,
                          const double coef[kResidualAngles], double* state, double sums[2]);

// sum x[0 .. count), any count.
double SumRun(const double* x, std::size_t count);
double SumRun(const float* x, std::size_t count);

}  // namespace vexlo::analysis::detail
