/*
 * Estimates the noise around a frequency from an averaged spectrum and derives the least power a
 * component there needs to count as found. Median does the reading; DensityNear and FloorPower
 * both build on it and raise the result to the format's rounding density. The rounding lines take
 * part only after SetRoundingLines has given a spacing above zero. TonePeriod and the A curve
 * stand apart and use no profile state.
 */
#include "core/analysis/noise_profile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace vexlo::analysis {

namespace {

// The ring of bins a density is read from, either side of the frequency.
constexpr std::size_t kRingNear = 8;
constexpr std::size_t kRingFar = 40;

// Mean over median of an average of k power spectra of noise: chi-square
// with 2k degrees of freedom, scaled; k = 1 is the exponential, ln 2.
double MedianToMean(std::size_t segments) {
  constexpr std::array<double, 8> kMedianOverMean = {0.693147, 0.839173, 0.891367, 0.918036,
                                                     0.934187, 0.945020, 0.952791, 0.958636};
  // With no segment count to go by, the median is used unscaled.
  if (segments == 0) return 1.0;
  if (segments <= kMedianOverMean.size()) return 1.0 / kMedianOverMean[segments - 1];
  // Wilson-Hilferty, good to 1e-4 from here on.
  const double k = 2.0 * static_cast<double>(segments);
  return 1.0 / std::pow(1.0 - 2.0 / (9.0 * k), 3.0);
}

}  // namespace

const char* WeightingName(Weighting weighting) { return weighting == Weighting::kA ? "A" : "none"; }

double AWeightingPowerGain(double hz) {
  const double f2 = hz * hz;
  const auto ra = [](double f2) {
    const double c1 = 20.598997 * 20.598997;
    const double c2 = 107.65265 * 107.65265;
    const double c3 = 737.86223 * 737.86223;
    const double c4 = 12194.217 * 12194.217;
    return c4 * f2 * f2 / ((f2 + c1) * std::sqrt((f2 + c2) * (f2 + c3)) * (f2 + c4));
  };
  // The curve gives an amplitude ratio; dividing by its value at 1 kHz makes the gain 1 there, and
  // squaring turns it into power.
  const double gain = ra(f2) / ra(1000.0 * 1000.0);
  return gain * gain;
}

NoiseProfile::NoiseProfile(double binHz, std::vector<double> density, std::size_t segments, double minDensity)
    : m_binHz(binHz), m_density(std::move(density)), m_medianToMean(MedianToMean(segments)),
      m_minDensity(minDensity) {}

// For 0.4 and n = 1000 the convergents run 0/1, 1/2, 2/5, and the third is within 0.0005, so the
// result is 5.
std::uint64_t TonePeriod(double cyclesPerSample, std::size_t n) {
  const double tolerance = 0.5 / static_cast<double>(n);
  // Convergents h/k of the continued fraction of x.
  double x = cyclesPerSample;
  double hPrev = 1.0, h = std::floor(x);
  double kPrev = 0.0, k = 1.0;
  double rest = x - std::floor(x);
  for (int step = 0; step < 64; ++step) {
    // Tested before the match, so a period above n / 2 is never returned.
    if (k > 0.5 * static_cast<double>(n)) return 0;
    if (std::fabs(cyclesPerSample - h / k) < tolerance) return static_cast<std::uint64_t>(k);
    // The fraction has ended without a match; going on would divide by about zero.
    if (rest < 1e-15) return 0;
    x = 1.0 / rest;
    const double a = std::floor(x);
    rest = x - a;
    const double hNext = a * h + hPrev;
    const double kNext = a * k + kPrev;
    hPrev = h;
    h = hNext;
    kPrev = k;
    k = kNext;
  }
  return 0;
}

void NoiseProfile::SetRoundingLines(double spacingHz, double power, double widthHz) {
  m_lineSpacingHz = spacingHz;
  m_linePower = power;
  m_lineWidthHz = widthHz;
}

double NoiseProfile::DensityNear(double hz) const { return std::max(Median(hz), m_minDensity); }

double NoiseProfile::Median(double hz) const {
  if (m_density.size() < 3 || !(m_binHz > 0.0)) return 0.0;
  // Bins 0 and Nyquist hold half the bandwidth of the others: left out.
  const std::size_t last = m_density.size() - 2;
  const auto k = static_cast<std::size_t>(std::clamp(std::llround(hz / m_binHz), 1LL, static_cast<long long>(last)));
  std::array<double, 2 * (kRingFar - kRingNear + 1)> ring{};
  std::size_t count = 0;
  for (std::size_t d = kRingNear; d <= kRingFar; ++d) {
    // Keeps the index at 1 or more, as the unsigned subtraction would otherwise wrap. Near either
    // end of the spectrum the ring is therefore one-sided.
    if (k >= d + 1) ring[count++] = m_density[k - d];
    if (k + d <= last) ring[count++] = m_density[k + d];
  }
  if (count == 0) return 0.0;
  // Only the filled part of the ring is ordered; for an even count this takes the upper of the two
  // middle bins.
  const auto mid = ring.begin() + static_cast<std::ptrdiff_t>(count / 2);
  std::nth_element(ring.begin(), mid, ring.begin() + static_cast<std::ptrdiff_t>(count));
  return *mid * m_medianToMean;
}

double NoiseProfile::FloorPower(double hz, double bandwidthHz) const {
  const double median = Median(hz);
  double noise = std::max(median, m_minDensity) * bandwidthHz;
  // Compares the raw median, which DensityNear would already have raised to the minimum.
  if (m_lineSpacingHz > 0.0 && median < m_minDensity) {
    const double nearest = std::round(hz / m_lineSpacingHz) * m_lineSpacingHz;
    if (nearest > 0.0 && std::fabs(hz - nearest) <= m_lineWidthHz) noise = std::max(noise, m_linePower);
  }
  return kFoundMargin * noise;
}

}  // namespace vexlo::analysis
