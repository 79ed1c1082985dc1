#include "core/analysis/band_remainder.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "core/analysis/kernels.h"
#include "core/analysis/window.h"

namespace vexlo::analysis::detail {

namespace {

using Complex = std::complex<double>;

// A line is a bin standing out of its ±2 neighbours whose five bins hold
// kLineProminence times what five bins of the ring around them (8 to 256
// bins away) hold on average (20 dB)...
constexpr std::ptrdiff_t kLineBins = 2;
constexpr std::ptrdiff_t kLineRingNear = 8;
constexpr std::ptrdiff_t kLineRingFar = 256;
constexpr double kLineProminence = 100.0;
// ... and whose leak across the nearer edge of the band, about its power
// over pi^2 times its distance to it in bins, could reach kLineLeak of what
// the band holds.
constexpr double kLineLeak = 1e-4;
// A line's fit must leave less than this share of what its bins hold.
constexpr double kLineFit = 0.01;
// At most this many are taken out, the strongest first.
constexpr std::size_t kMaxLines = 16;
// Transforms and weights kept for this many block lengths at most.
constexpr std::size_t kKeptLengths = 8;
// A line is fitted to this many bins either side of its peak.
constexpr std::ptrdiff_t kFitBins = 8;
// No line is looked for this close to 0 or Nyquist, or to a frequency of
// the model, in bins.
constexpr std::ptrdiff_t kEdgeBins = 4;
constexpr double kTakenBins = 3.0;

// sum_{n=0}^{N-1} e^{i alpha n}.
Complex GeometricSum(double alpha, std::size_t n) {
  const double a = std::remainder(alpha, 2.0 * kPi);
  const double half = std::sin(0.5 * a);
  const double nd = static_cast<double>(n);
  if (std::fabs(half) < 1e-12) return nd;
  return std::polar(std::sin(0.5 * nd * a) / half, 0.5 * a * (nd - 1.0));
}

// The DCT bin k of cos(theta n) and of sin(theta n), n = 0 .. N-1, as the
// real and imaginary parts: s_k Re/Im of
// sum_n e^{i theta n} cos(beta n + beta / 2), beta = pi k / N.
Complex SineInBin(double theta, std::size_t k, std::size_t n) {
  const double nd = static_cast<double>(n);
  const double beta = kPi * static_cast<double>(k) / nd;
  const Complex h = 0.5 * (std::polar(1.0, 0.5 * beta) * GeometricSum(theta + beta, n) +
                           std::polar(1.0, -0.5 * beta) * GeometricSum(theta - beta, n));
  const double s = k == 0 ? std::sqrt(1.0 / nd) : std::sqrt(2.0 / nd);
  return s * h;
}

// The least-squares a, b at theta over bins first .. last of `dct`, and
// what they leave there.
struct BinFit {
  double a = 0.0;
  double b = 0.0;
  double left = 0.0;
};

BinFit FitInBins(std::span<const float> dct, double theta, std::size_t first, std::size_t last) {
  double cc = 0.0, cs = 0.0, ss = 0.0, yc = 0.0, ys = 0.0, yy = 0.0;
  for (std::size_t k = first; k <= last; ++k) {
    const Complex g = SineInBin(theta, k, dct.size());
    const double y = dct[k];
    cc += g.real() * g.real();
    cs += g.real() * g.imag();
    ss += g.imag() * g.imag();
    yc += y * g.real();
    ys += y * g.imag();
    yy += y * y;
  }
  const double det = cc * ss - cs * cs;
  BinFit fit;
  if (!(det > 0.0)) {
    fit.left = yy;
    return fit;
  }
  fit.a = (yc * ss - ys * cs) / det;
  fit.b = (ys * cc - yc * cs) / det;
  fit.left = yy - fit.a * yc - fit.b * ys;
  return fit;
}

// The line whose peak lies in bins first .. last: its frequency by a
// golden-section search over three bins around their middle, its a and b by
// least squares, all on those bins.
Sinusoid FitLine(std::span<const float> dct, std::size_t first, std::size_t last) {
  const std::size_t n = dct.size();
  const std::size_t k = (first + last) / 2;
  const double bin = kPi / static_cast<double>(n);
  double lo = (static_cast<double>(k) - 1.5) * bin;
  double hi = (static_cast<double>(k) + 1.5) * bin;
  const double ratio = 0.5 * (std::sqrt(5.0) - 1.0);
  double x1 = hi - ratio * (hi - lo);
  double x2 = lo + ratio * (hi - lo);
  double f1 = FitInBins(dct, x1, first, last).left;
  double f2 = FitInBins(dct, x2, first, last).left;
  for (int step = 0; step < 60 && hi - lo > 1e-9 * bin; ++step) {
    if (f1 < f2) {
      hi = x2;
      x2 = x1;
      f2 = f1;
      x1 = hi - ratio * (hi - lo);
      f1 = FitInBins(dct, x1, first, last).left;
    } else {
      lo = x1;
      x1 = x2;
      f1 = f2;
      x2 = lo + ratio * (hi - lo);
      f2 = FitInBins(dct, x2, first, last).left;
    }
  }
  const double theta = 0.5 * (lo + hi);
  const BinFit fit = FitInBins(dct, theta, first, last);
  return Sinusoid{theta, fit.a, fit.b};
}

}  // namespace

bool InBand(double hz, double lowHz, double highHz, double sampleRate, std::size_t n) {
  const double slack = 1e-3 * sampleRate / static_cast<double>(std::max<std::size_t>(n, 1));
  return hz >= lowHz - slack && hz <= highHz + slack;
}

namespace {

// Samples are made a run of this many at a time, small enough to stay in
// the cache while every sinusoid is taken from them.
constexpr std::size_t kRun = 8192;

// buf[0 .. count) -= the sum of `waves` at samples first .. first + count - 1
// (t = n - origin), by the analysis's own loops (kernels.h), the last few
// samples one by one.
void TakeOut(double* buf, std::size_t first, std::size_t count, std::span<const Sinusoid> waves, double origin) {
  const std::size_t whole = count - count % KernelGroup();
  const double t0 = static_cast<double>(first) - origin;
  for (const Sinusoid& wave : waves) {
    ResidualRun(buf, whole, t0, wave.theta, wave.a, wave.b, 0.0, buf);
    for (std::size_t n = whole; n < count; ++n) {
      const double t = t0 + static_cast<double>(n);
      buf[n] -= wave.a * std::cos(wave.theta * t) + wave.b * std::sin(wave.theta * t);
    }
  }
}

}  // namespace

void SubtractSinusoids(std::span<double> x, std::span<const Sinusoid> lines, double origin) {
  for (std::size_t first = 0; first < x.size(); first += kRun) {
    TakeOut(x.data() + first, first, std::min(kRun, x.size() - first), lines, origin);
  }
}

Dct& BandMeter::TransformOf(std::size_t n) {
  auto it = m_dcts.find(n);
  if (it == m_dcts.end()) {
    // Blocks of ever new lengths (a window's live view) keep only the last
    // few transforms.
    if (m_dcts.size() >= kKeptLengths) m_dcts.clear();
    it = m_dcts.try_emplace(n, n).first;
  }
  return it->second;
}

const std::vector<float>& BandMeter::WeightsOf(std::size_t n, double sampleRate, Weighting weighting) {
  static const std::vector<float> kNone;
  if (weighting == Weighting::kNone) return kNone;
  const auto key = std::make_pair(n, sampleRate);
  auto it = m_weights.find(key);
  if (it == m_weights.end()) {
    if (m_weights.size() >= kKeptLengths) m_weights.clear();
    std::vector<float> w(n);
    const double binHz = 0.5 * sampleRate / static_cast<double>(n);
    for (std::size_t k = 0; k < n; ++k) w[k] = static_cast<float>(AWeightingPowerGain(static_cast<double>(k) * binHz));
    it = m_weights.emplace(key, std::move(w)).first;
  }
  return it->second;
}

std::vector<std::size_t> SmoothBlocks(std::size_t n) {
  std::vector<std::size_t> blocks;
  while (n > 0) {
    std::size_t best = 1;
    for (std::size_t p2 = 1; p2 <= n; p2 *= 2) {
      for (std::size_t p3 = p2; p3 <= n; p3 *= 3) {
        for (std::size_t p5 = p3; p5 <= n; p5 *= 5) best = std::max(best, p5);
      }
    }
    blocks.push_back(best);
    n -= best;
  }
  return blocks;
}

template <class S>
void BandMeter::Spectrum(std::span<const S> x, double offset, std::span<const Sinusoid> model, double origin,
                         std::span<const Sinusoid> lines, std::vector<float>& out) {
  const std::size_t n = x.size();
  // The remainder is made in `out` and transformed where it lies.
  out.resize(n);
  double run[kRun];
  for (std::size_t first = 0; first < n; first += kRun) {
    const std::size_t count = std::min(kRun, n - first);
    for (std::size_t k = 0; k < count; ++k) run[k] = x[first + k] - offset;
    TakeOut(run, first, count, model, origin);
    TakeOut(run, first, count, lines, 0.0);
    for (std::size_t k = 0; k < count; ++k) out[first + k] = static_cast<float>(run[k]);
  }
  std::size_t first = 0;
  for (const std::size_t length : SmoothBlocks(n)) {
    const std::span<float> block = std::span<float>(out).subspan(first, length);
    TransformOf(length).Transform(block, block);
    first += length;
  }
}

template <class S>
std::vector<Sinusoid> BandMeter::LinesOf(std::span<const S> x, double offset, std::span<const Sinusoid> model,
                                         double origin, double sampleRate, double lowHz, double highHz,
                                         std::span<const double> takenHz) {
  m_fresh = false;
  if (x.size() < 8 || !(sampleRate > 0.0)) return {};
  Spectrum(x, offset, model, origin, {}, m_before);
  m_fresh = true;
  return LinesInSpectrum(x.size(), sampleRate, lowHz, highHz, takenHz);
}

std::vector<Sinusoid> BandMeter::Lines(std::span<const double> x, double offset, std::span<const Sinusoid> model,
                                       double origin, double sampleRate, double lowHz, double highHz,
                                       std::span<const double> takenHz) {
  return LinesOf(x, offset, model, origin, sampleRate, lowHz, highHz, takenHz);
}

std::vector<Sinusoid> BandMeter::Lines(std::span<const float> x, double offset, std::span<const Sinusoid> model,
                                       double origin, double sampleRate, double lowHz, double highHz,
                                       std::span<const double> takenHz) {
  return LinesOf(x, offset, model, origin, sampleRate, lowHz, highHz, takenHz);
}

std::vector<Sinusoid> BandMeter::LinesInSpectrum(std::size_t size, double sampleRate, double lowHz, double highHz,
                                                 std::span<const double> takenHz) const {
  std::vector<Sinusoid> lines;
  // Lines are looked for in the first block, which holds most of them.
  const std::size_t n = SmoothBlocks(size).front();
  const std::span<const float> before = std::span<const float>(m_before).first(n);
  const double nd = static_cast<double>(n);
  const double binHz = 0.5 * sampleRate / nd;
  const auto firstBin = static_cast<std::ptrdiff_t>(std::max(1.0, std::ceil(lowHz / binHz - 1e-9)));
  const auto lastBin = static_cast<std::ptrdiff_t>(std::min(nd - 1.0, std::floor(highHz / binHz + 1e-9)));
  if (lastBin < firstBin) return lines;

  const auto power = [&](std::ptrdiff_t k) { return static_cast<double>(before[k]) * before[k]; };
  const auto sum = [&](std::ptrdiff_t first, std::ptrdiff_t last) {
    first = std::max<std::ptrdiff_t>(first, 1);
    last = std::min<std::ptrdiff_t>(last, static_cast<std::ptrdiff_t>(n) - 1);
    return last >= first ? SumOfSquares(before.data() + first, static_cast<std::size_t>(last - first + 1)) : 0.0;
  };
  const double inBand = sum(firstBin, lastBin);
  const double lowEdge = lowHz > 0.0 ? lowHz / binHz : -1.0;
  const double highEdge = highHz < 0.5 * sampleRate ? highHz / binHz : -1.0;
  struct Candidate {
    std::ptrdiff_t bin;
    double energy;
  };
  std::vector<Candidate> candidates;
  const double ringBins = static_cast<double>(2 * (kLineRingFar - kLineRingNear + 1));
  // A peak holds at least a fifth of its five bins' energy: a bin under a
  // fifth of the least leak that counts is no line's peak.
  const double least = kLineLeak * kPi * kPi * inBand / static_cast<double>(2 * kLineBins + 1);
  const auto end = static_cast<std::ptrdiff_t>(n) - kEdgeBins;
  // Stretches of bins with none over `least` are passed by whole.
  constexpr std::ptrdiff_t kStretch = 64;
  const auto leastMagnitude = static_cast<float>(std::sqrt(least));
  for (std::ptrdiff_t k = kEdgeBins; k < end; ++k) {
    if ((k - kEdgeBins) % kStretch == 0 && k + kStretch <= end) {
      float biggest = 0.0f;
      for (std::ptrdiff_t j = 0; j < kStretch; ++j) biggest = std::max(biggest, std::fabs(before[k + j]));
      if (biggest < leastMagnitude) {
        k += kStretch - 1;
        continue;
      }
    }
    const double p = power(k);
    if (!(p > least)) continue;
    bool peak = true;
    for (std::ptrdiff_t d = 1; d <= kLineBins && peak; ++d) peak = p >= power(k - d) && p > power(k + d);
    if (!peak) continue;
    const double energy = sum(k - kLineBins, k + kLineBins);
    double distance = 1e300;
    if (lowEdge >= 0.0) distance = std::min(distance, std::fabs(static_cast<double>(k) - lowEdge));
    if (highEdge >= 0.0) distance = std::min(distance, std::fabs(static_cast<double>(k) - highEdge));
    if (!(energy / (kPi * kPi * std::max(1.0, distance)) > kLineLeak * inBand)) continue;
    const double ring = (sum(k - kLineRingFar, k - kLineRingNear) + sum(k + kLineRingNear, k + kLineRingFar)) / ringBins;
    if (!(energy > kLineProminence * static_cast<double>(2 * kLineBins + 1) * ring)) continue;
    const double hz = static_cast<double>(k) * binHz;
    if (std::any_of(takenHz.begin(), takenHz.end(), [&](double t) { return std::fabs(hz - t) <= kTakenBins * binHz; })) {
      continue;
    }
    candidates.push_back({k, energy});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& l, const Candidate& r) { return l.energy > r.energy; });
  std::vector<std::ptrdiff_t> chosen;
  for (const Candidate& c : candidates) {
    if (lines.size() >= kMaxLines) break;
    if (std::any_of(chosen.begin(), chosen.end(), [&](std::ptrdiff_t k) { return std::abs(k - c.bin) <= 2 * kFitBins; })) {
      continue;
    }
    const auto bin = static_cast<std::size_t>(c.bin);
    const std::size_t first = bin > static_cast<std::size_t>(kFitBins) ? bin - kFitBins : 1;
    const std::size_t last = std::min(n - 1, bin + kFitBins);
    const Sinusoid line = FitLine(before, first, last);
    // What is no steady sine (a burst, a tone that wanders) is left in: a
    // sine taken out of it would add a line's leak of its own.
    const double held = sum(static_cast<std::ptrdiff_t>(first), static_cast<std::ptrdiff_t>(last));
    if (!(FitInBins(before, line.theta, first, last).left < kLineFit * held)) continue;
    chosen.push_back(c.bin);
    lines.push_back(line);
  }
  return lines;
}

BandRemainder BandMeter::Measure(std::span<const double> x, double offset, std::span<const Sinusoid> model,
                                 double origin, std::span<const Sinusoid> lines, double sampleRate, double lowHz,
                                 double highHz, Weighting weighting) {
  return MeasureOf(x, offset, model, origin, lines, sampleRate, lowHz, highHz, weighting);
}

BandRemainder BandMeter::Measure(std::span<const float> x, double offset, std::span<const Sinusoid> model,
                                 double origin, std::span<const Sinusoid> lines, double sampleRate, double lowHz,
                                 double highHz, Weighting weighting) {
  return MeasureOf(x, offset, model, origin, lines, sampleRate, lowHz, highHz, weighting);
}

template <class S>
BandRemainder BandMeter::MeasureOf(std::span<const S> x, double offset, std::span<const Sinusoid> model, double origin,
                                   std::span<const Sinusoid> lines, double sampleRate, double lowHz, double highHz,
                                   Weighting weighting) {
  BandRemainder out;
  const std::size_t n = x.size();
  if (n < 8 || !(sampleRate > 0.0)) return out;
  const double nd = static_cast<double>(n);
  if (!m_fresh || m_before.size() != n) Spectrum(x, offset, model, origin, {}, m_before);
  m_fresh = false;
  const std::vector<float>* after = &m_before;
  if (!lines.empty()) {
    Spectrum(x, offset, model, origin, lines, m_after);
    after = &m_after;
  }
  for (const Sinusoid& line : lines) {
    const double hz = line.theta * sampleRate / (2.0 * kPi);
    const double power = 0.5 * (line.a * line.a + line.b * line.b);
    if (InBand(hz, lowHz, highHz, sampleRate, n)) {
      out.linesInBand += power;
      out.linesWeighted += power * WeightingPowerGain(weighting, hz);
    }
  }
  // Each block's bins in the band, edges included.
  double plain = 0.0, weighted = 0.0, flatInBand = 0.0, flatWeighted = 0.0;
  std::size_t first = 0;
  const std::vector<std::size_t> blocks = SmoothBlocks(n);
  for (const std::size_t length : blocks) {
    const double ld = static_cast<double>(length);
    const double binHz = 0.5 * sampleRate / ld;
    const auto firstBin = static_cast<std::ptrdiff_t>(std::max(1.0, std::ceil(lowHz / binHz - 1e-9)));
    const auto lastBin = static_cast<std::ptrdiff_t>(std::min(ld - 1.0, std::floor(highHz / binHz + 1e-9)));
    const std::vector<float>& weights = WeightsOf(length, sampleRate, weighting);
    const float* c = after->data() + first;
    if (lastBin >= firstBin) {
      const auto bins = static_cast<std::size_t>(lastBin - firstBin + 1);
      const double blockPlain = SumOfSquares(c + firstBin, bins);
      plain += blockPlain;
      // A flat spectrum's share, weighed by the block's length.
      flatInBand += static_cast<double>(bins);
      if (weights.empty()) {
        weighted += blockPlain;
        flatWeighted += static_cast<double>(bins);
      } else {
        weighted += WeightedSumOfSquares(c + firstBin, weights.data() + firstBin, bins);
        double gains = 0.0;
        for (std::size_t k = 0; k < bins; ++k) gains += weights[static_cast<std::size_t>(firstBin) + k];
        flatWeighted += gains;
      }
    }
    first += length;
  }
  out.inBand = plain / nd;
  out.weighted = weighted / nd;
  out.flatInBand = flatInBand / nd;
  out.flatWeighted = flatWeighted / nd;
  out.dct = std::span<const float>(m_before).first(blocks.front());
  return out;
}

}  // namespace vexlo::analysis::detail
