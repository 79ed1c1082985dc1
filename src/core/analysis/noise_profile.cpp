#include "core/analysis/noise_profile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <utility>
#include <vector>

namespace vexlo::analysis {

namespace {

// The ring of bins the noise near a frequency is read from, either side.
constexpr std::ptrdiff_t kRingNear = 4;
constexpr std::ptrdiff_t kRingFar = 256;
// Rounding lines: how many are read, how much of a line's power its bins
// hold (a line lies within two bins of its centre, whatever its phase),
// and how far apart they must lie to be told from the noise between them.
constexpr std::size_t kLines = 32;
constexpr std::ptrdiff_t kLineBins = 2;
constexpr double kLineMinSpacingBins = 8.0;
// A frequency within this many bins of something taken out is taken.
constexpr double kTakenBins = 3.0;

std::uint64_t Gcd(std::uint64_t a, std::uint64_t b) {
  while (b != 0) {
    const std::uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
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

namespace {

// A bin's power as the 16 bits of its float below the sign (exponent and
// the mantissa's top 8 bits), rounded: within 0.2 % (0.009 dB), half the
// memory of the bin itself.
std::uint16_t CodedPower(float c) {
  const float p = c * c;
  std::uint32_t bits = 0;
  std::memcpy(&bits, &p, sizeof bits);
  bits = std::min<std::uint32_t>(bits + (1u << 14), 0x7F7FFFFFu);  // rounded, never past the largest float
  return static_cast<std::uint16_t>(bits >> 15);
}

double PowerOf(std::uint16_t coded) {
  const std::uint32_t bits = static_cast<std::uint32_t>(coded) << 15;
  float p = 0.0f;
  std::memcpy(&p, &bits, sizeof p);
  return p;
}

}  // namespace

NoiseProfile::NoiseProfile(double sampleRate, std::span<const float> dct, double step, std::vector<double> takenHz)
    : m_sampleRate(sampleRate), m_power(dct.size()), m_step(step), m_minBinPower(step * step / 12.0),
      m_takenHz(std::move(takenHz)) {
  for (std::size_t k = 0; k < dct.size(); ++k) m_power[k] = CodedPower(dct[k]);
}

std::uint64_t TonePeriod(double cyclesPerSample, std::size_t n, double tolerance) {
  // Convergents h/k of the continued fraction of x.
  double x = cyclesPerSample;
  double hPrev = 1.0, h = std::floor(x);
  double kPrev = 0.0, k = 1.0;
  double rest = x - std::floor(x);
  for (int step = 0; step < 64; ++step) {
    if (k > 0.5 * static_cast<double>(n)) return 0;
    if (std::fabs(cyclesPerSample - h / k) < tolerance) return static_cast<std::uint64_t>(k);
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

double RoundingLineSpacing(std::span<const RoundedTone> tones, std::size_t n, double step) {
  if (!(step > 0.0) || tones.empty() || n == 0) return 0.0;
  const double nd = static_cast<double>(n);
  std::uint64_t period = 1;
  for (const RoundedTone& tone : tones) {
    if (std::fabs(tone.amplitude) < kRoundingToneSteps * step) continue;
    const double turn = 4.0 * 3.14159265358979323846 * std::fabs(tone.amplitude) * nd / step;
    const double tolerance = std::min(0.5 / nd, 1.0 / std::max(turn, 1e-300));
    const std::uint64_t p = TonePeriod(tone.cyclesPerSample, n, tolerance);
    if (p == 0) return 0.0;
    period = period / Gcd(period, p) * p;
    if (static_cast<double>(period) > 0.5 * nd) return 0.0;
  }
  return 1.0 / static_cast<double>(period);
}

double SumMargin(std::size_t count) {
  if (count <= 1) return kFoundMargin;
  const double k = static_cast<double>(count);
  // log of the gamma tail e^-x sum_{i<k} x^i / i!, by its terms' logarithms.
  const auto logTail = [count](double x) {
    // log(x^i / i!), built up term by term (no lgamma: it writes a global).
    double biggest = 0.0;
    std::vector<double> terms(count);
    for (std::size_t i = 1; i < count; ++i) {
      terms[i] = terms[i - 1] + std::log(x) - std::log(static_cast<double>(i));
      biggest = std::max(biggest, terms[i]);
    }
    double sum = 0.0;
    for (const double t : terms) sum += std::exp(t - biggest);
    return -x + biggest + std::log(sum);
  };
  double low = k;
  double high = k * kFoundMargin + 50.0;
  for (int step = 0; step < 100; ++step) {
    const double mid = 0.5 * (low + high);
    (logTail(mid) > -kFoundMargin ? low : high) = mid;
  }
  return 0.5 * (low + high) / k;
}

double NoiseProfile::BinHz() const { return 0.5 * m_sampleRate / static_cast<double>(m_power.size()); }

double NoiseProfile::Sum(std::ptrdiff_t first, std::ptrdiff_t last) const {
  first = std::max<std::ptrdiff_t>(first, 1);  // bin 0 holds what is left of the offset
  last = std::min<std::ptrdiff_t>(last, static_cast<std::ptrdiff_t>(m_power.size()) - 1);
  double sum = 0.0;
  for (std::ptrdiff_t k = first; k <= last; ++k) sum += PowerOf(m_power[static_cast<std::size_t>(k)]);
  return sum;
}

bool NoiseProfile::Taken(double hz, std::span<const double> measuredHz) const {
  const double width = kTakenBins * BinHz();
  const auto near = [&](double t) { return std::fabs(hz - t) <= width; };
  return std::any_of(m_takenHz.begin(), m_takenHz.end(), near) || std::any_of(measuredHz.begin(), measuredHz.end(), near);
}

double NoiseProfile::ExpectedPower(double hz, double bandwidthHz, double lineSpacing,
                                   std::span<const double> measuredHz) const {
  if (m_power.size() < 2 * kRingNear + 2 || !(m_sampleRate > 0.0)) return m_minBinPower * 2.0 * bandwidthHz / m_sampleRate;
  const double nd = static_cast<double>(m_power.size());
  const double binHz = BinHz();
  const auto last = static_cast<std::ptrdiff_t>(m_power.size()) - 1;
  const auto k = static_cast<std::ptrdiff_t>(std::clamp(std::llround(hz / binHz), 1LL, static_cast<long long>(last)));
  // The ring's mean power per bin: noise of variance v reads v in a bin, and
  // a sine fitted over a bandwidth of b hertz reads (b / binHz) v / N.
  const std::ptrdiff_t lowFirst = std::max<std::ptrdiff_t>(k - kRingFar, 1);
  const std::ptrdiff_t lowLast = k - kRingNear;
  const std::ptrdiff_t highFirst = k + kRingNear;
  const std::ptrdiff_t highLast = std::min<std::ptrdiff_t>(k + kRingFar, last);
  const std::ptrdiff_t count =
      std::max<std::ptrdiff_t>(0, lowLast - lowFirst + 1) + std::max<std::ptrdiff_t>(0, highLast - highFirst + 1);
  const double mean = count > 0 ? (Sum(lowFirst, lowLast) + Sum(highFirst, highLast)) / static_cast<double>(count) : 0.0;
  const double bins = bandwidthHz / binHz;
  double expected = std::max(mean, m_minBinPower) * bins / nd;

  const double spacingHz = lineSpacing * m_sampleRate;
  if (!(spacingHz >= kLineMinSpacingBins * binHz)) return expected;
  const double onLine = std::round(hz / spacingHz);
  if (std::fabs(hz - onLine * spacingHz) > 1.5 * binHz) return expected;
  // The lines nearest to `hz`, less the noise between them that their bins
  // hold as well. The mean of all but the strongest eighth, made the mean
  // of all for powers exponentially spread (the rest hold 0.703 of it), so
  // that a tone leaking in on one of them does not count.
  const double nyquist = 0.5 * m_sampleRate;
  std::array<double, kLines> held{};
  std::size_t found = 0;
  for (int j = 1; j <= 4 * static_cast<int>(kLines) && found < kLines; ++j) {
    const double f = (onLine + ((j % 2 != 0) ? (j + 1) / 2 : -(j / 2))) * spacingHz;
    if (!(f > 0.0 && f < nyquist) || Taken(f, measuredHz)) continue;
    const auto c = static_cast<std::ptrdiff_t>(std::llround(f / binHz));
    held[found++] = std::max(0.0, Sum(c - kLineBins, c + kLineBins) - mean * static_cast<double>(2 * kLineBins + 1)) / nd;
  }
  double linePower = 2.0 * lineSpacing * m_minBinPower;
  if (found >= 8) {
    std::sort(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(found));
    const std::size_t kept = found - found / 8;
    double sum = 0.0;
    for (std::size_t i = 0; i < kept; ++i) sum += held[i];
    linePower = sum / static_cast<double>(kept) / 0.703;
  }
  // (With every line near it taken out, the rounding's own share: 2/P of it
  // for each line of a P-sample period.)
  return std::max(expected, linePower + mean * bins / nd);
}

double NoiseProfile::FloorPower(double hz, double bandwidthHz, double lineSpacing,
                                std::span<const double> measuredHz) const {
  return kFoundMargin * ExpectedPower(hz, bandwidthHz, lineSpacing, measuredHz);
}

}  // namespace vexlo::analysis
