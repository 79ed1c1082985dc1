#include "core/analysis/tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/analysis/band_remainder.h"
#include "core/analysis/real_fft.h"
#include "core/analysis/sine_fit.h"
#include "core/analysis/window.h"

namespace vexlo::analysis {

namespace {

using detail::kPi;

// The search for the fundamental: an FFT of the largest power of two up to
// this many samples from the block's middle.
constexpr std::size_t kSearchLength = 16384;
// The search skips this many bins at either end of its FFT; the segment's
// own (window-weighted) mean is taken out beforehand, so DC leaves no peak.
constexpr std::size_t kSearchEdgeBins = 4;
// A peak is a tone when it stands this much (30 dB) above the median of the
// bins around it, from kFloorNearBins to kFloorFarBins away on either side
// (past the window's main lobe). White noise's highest bin stands about
// 12 dB above that median.
constexpr double kToneProminence = 1000.0;
constexpr std::size_t kFloorNearBins = 8;
constexpr std::size_t kFloorFarBins = 72;
constexpr double kRoundingFloor = 1e-10;
// Harmonics looked at: 2 .. kMaxOrder.
constexpr int kMaxOrder = 10;

double PowerDb(double ratio) {
  if (!(ratio > 0.0)) return kFloorDb;
  return std::clamp(10.0 * std::log10(ratio), kFloorDb, -kFloorDb);
}

double AmplitudeDb(double ratio) {
  if (!(ratio > 0.0)) return kFloorDb;
  return std::clamp(20.0 * std::log10(ratio), kFloorDb, -kFloorDb);
}

std::size_t PowerOfTwoAtMost(std::size_t n) {
  std::size_t p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

double Median(std::vector<double>& values) {
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

struct Stats {
  double sum = 0.0;
  double squares = 0.0;
  double peak = 0.0;
  std::uint64_t clipped = 0;
};

Stats BlockStats(std::span<const double> x, const ClipLimits& clip) {
  Stats s;
  std::size_t n = 0;
#if defined(__SSE2__)
  // Two samples at a time: the compiler does not pair the maximum and the
  // count by itself.
  __m128d sum = _mm_setzero_pd();
  __m128d squares = _mm_setzero_pd();
  __m128d peak = _mm_setzero_pd();
  __m128i clipped = _mm_setzero_si128();
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
  const __m128d low = _mm_set1_pd(clip.low);
  const __m128d high = _mm_set1_pd(clip.high);
  for (; n + 2 <= x.size(); n += 2) {
    const __m128d v = _mm_loadu_pd(&x[n]);
    sum = _mm_add_pd(sum, v);
    squares = _mm_add_pd(squares, _mm_mul_pd(v, v));
    peak = _mm_max_pd(peak, _mm_and_pd(v, magnitude));
    const __m128d out = _mm_or_pd(_mm_cmple_pd(v, low), _mm_cmpge_pd(v, high));
    clipped = _mm_sub_epi64(clipped, _mm_castpd_si128(out));  // each lane's mask is -1 or 0
  }
  double lanes[2];
  std::int64_t counts[2];
  _mm_storeu_pd(lanes, sum);
  s.sum = lanes[0] + lanes[1];
  _mm_storeu_pd(lanes, squares);
  s.squares = lanes[0] + lanes[1];
  _mm_storeu_pd(lanes, peak);
  s.peak = std::max(lanes[0], lanes[1]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counts), clipped);
  s.clipped = static_cast<std::uint64_t>(counts[0] + counts[1]);
#endif
  for (; n < x.size(); ++n) {
    s.sum += x[n];
    s.squares += x[n] * x[n];
    s.peak = std::max(s.peak, std::fabs(x[n]));
    if (x[n] <= clip.low || x[n] >= clip.high) ++s.clipped;
  }
  return s;
}

// Float samples: widened a stretch at a time, the stretches' figures
// added up.
Stats BlockStats(std::span<const float> x, const ClipLimits& clip) {
  constexpr std::size_t kStretch = 2048;
  double wide[kStretch];
  Stats s;
  for (std::size_t first = 0; first < x.size(); first += kStretch) {
    const std::size_t count = std::min(kStretch, x.size() - first);
    for (std::size_t k = 0; k < count; ++k) wide[k] = x[first + k];
    const Stats part = BlockStats(std::span<const double>(wide, count), clip);
    s.sum += part.sum;
    s.squares += part.squares;
    s.peak = std::max(s.peak, part.peak);
    s.clipped += part.clipped;
  }
  return s;
}

// The band as the options give it, capped at Nyquist; empty when its high
// edge is not above its low one.
std::pair<double, double> BandOf(const ToneOptions& options, double sampleRate) {
  return {std::max(0.0, options.bandLowHz), std::min(options.bandHighHz, 0.5 * sampleRate)};
}

// The figures of `out` from its sums (and, with a tone, its amplitude and
// harmonics' amplitudes).
void SetFigures(ToneFigures& out, double sampleRate, const ToneOptions& options) {
  const ToneSums& s = out.sums;
  if (out.sampleCount == 0) return;
  if (!std::isfinite(s.sum) || !std::isfinite(s.squares)) {
    // A sample that is not a number (or infinite) leaves no figure to give.
    out.levelDbfs = kFloorDb;
    out.peakDbfs = kFloorDb;
    out.dcOffset.reset();
    return;
  }
  const double count = static_cast<double>(out.sampleCount);
  out.levelDbfs = AmplitudeDb(std::sqrt(2.0 * s.squares / count));
  out.peakDbfs = AmplitudeDb(s.peak);
  out.dcOffset = s.offset;
  if (!s.measured) return;
  const auto [bandLow, bandHigh] = BandOf(options, sampleRate);
  const bool band = bandHigh > bandLow;
  // The format's rounding over the whole band, and where the noise figures
  // stop: half of it (3 dB under). A tone's rounding that is spread as noise
  // reads its full power to a few hundredths of a dB; well under it, the
  // rounding lies on lines of the tone's period (harmonics, rounding
  // lines) and the noise figures would tell that, not the channel's noise.
  const double rounding = options.resolution * options.resolution / 12.0;
  const double roundingFloor = 0.5 * rounding;
  const auto noiseFigures = [&](double noise) {
    out.noiseDbfs = PowerDb(2.0 * noise);
    if (rounding > 0.0) out.noiseFloorDbfs = PowerDb(2.0 * roundingFloor * s.flatWeighted);
  };
  if (!out.amplitude) {
    noiseFigures(band ? s.noiseWeighted : 0.0);
    return;
  }
  const double fundamentalPower = s.tonePower;
  double harmonicPower = 0.0;
  double expectedPower = 0.0;
  for (std::size_t k = 0; k < out.harmonics.size(); ++k) {
    Harmonic& h = out.harmonics[k];
    h.levelDb = AmplitudeDb(h.amplitude / *out.amplitude);
    h.floorDb = PowerDb(kFoundMargin * s.harmonicExpected[k] / fundamentalPower);
    harmonicPower += s.harmonicPower[k];
    expectedPower += s.harmonicExpected[k];
  }
  if (!out.harmonics.empty()) {
    out.thdDb = PowerDb(harmonicPower / fundamentalPower);
    // The harmonics' sum read off noise alone is a sum of as many readings.
    if (expectedPower > 0.0) {
      out.thdFloorDb = PowerDb(SumMargin(out.harmonics.size()) * expectedPower / fundamentalPower);
    }
  }
  if (band) {
    out.thdnDb = PowerDb((s.noiseInBand + s.harmonicInBand) / fundamentalPower);
    out.snrDb = s.noiseWeighted > 0.0 ? PowerDb(fundamentalPower / s.noiseWeighted) : -kFloorDb;
    if (rounding > 0.0) {
      out.thdnFloorDb = PowerDb(roundingFloor * s.flatInBand / fundamentalPower);
      out.snrCeilingDb = PowerDb(fundamentalPower / (roundingFloor * s.flatWeighted));
    }
    noiseFigures(s.noiseWeighted);
  }
}

}  // namespace

// An FFT of one length with its window, kept for the next block.
struct Transform {
  Transform(std::size_t length, std::span<const double> terms) : fft(length), window(length) {
    detail::FillCosineSumWindow(window, terms, 0, length);
    for (const double w : window) windowSum += w;
  }
  detail::RealFft fft;
  std::vector<double> window;
  double windowSum = 0.0;
};

struct ToneAnalyzer::Impl {
  std::map<std::size_t, Transform> search;  // 7-term Blackman-Harris
  detail::BandMeter band;
  std::vector<double> frame;
  std::vector<double> power;
  std::vector<double> around;

  Transform& Get(std::map<std::size_t, Transform>& cache, std::size_t length, std::span<const double> terms) {
    auto it = cache.find(length);
    if (it == cache.end()) it = cache.try_emplace(length, length, terms).first;
    return it->second;
  }

  // The windowed power spectrum of `segment` (its window-weighted mean
  // taken out when `removeMean`) into `power`, Size() / 2 + 1 bins.
  template <class S>
  void Spectrum(Transform& t, std::span<const S> segment, bool removeMean) {
    const std::size_t length = segment.size();
    frame.resize(length);
    power.resize(length / 2 + 1);
    double mean = 0.0;
    if (removeMean) {
      for (std::size_t k = 0; k < length; ++k) mean += t.window[k] * segment[k];
      mean /= t.windowSum;
    }
    for (std::size_t k = 0; k < length; ++k) frame[k] = t.window[k] * (segment[k] - mean);
    t.fft.Power(frame, power);
  }

  struct Peak {
    double theta = 0.0;
    std::size_t length = 0;  // of the FFT that found it
  };

  // The strongest peak of the block's middle in the search range, if it is
  // a tone, with its frequency interpolated between bins.
  template <class S>
  std::optional<Peak> FindTone(std::span<const S> x, double sampleRate, const ToneOptions& options) {
    const std::size_t length = PowerOfTwoAtMost(std::min(x.size(), kSearchLength));
    Spectrum(Get(search, length, detail::kBlackmanHarris7), x.subspan((x.size() - length) / 2, length), true);
    const std::size_t half = length / 2;
    const double binHz = sampleRate / static_cast<double>(length);
    const double maxHz =
        options.maxFrequencyHz > 0.0 ? std::min(options.maxFrequencyHz, 0.5 * sampleRate) : 0.5 * sampleRate;
    const std::size_t lo = std::max<std::size_t>(
        kSearchEdgeBins, static_cast<std::size_t>(std::ceil(std::max(0.0, options.minFrequencyHz) / binHz)));
    const std::size_t hi =
        std::min<std::size_t>(half - kSearchEdgeBins, static_cast<std::size_t>(std::floor(maxHz / binHz)));
    if (lo > hi) return std::nullopt;
    std::size_t peak = lo;
    for (std::size_t k = lo + 1; k <= hi; ++k) {
      if (power[k] > power[peak]) peak = k;
    }
    if (!(power[peak] > 0.0)) return std::nullopt;

    around.clear();
    for (std::size_t d = kFloorNearBins; d <= kFloorFarBins; ++d) {
      if (peak >= d + 1) around.push_back(power[peak - d]);
      if (peak + d < half) around.push_back(power[peak + d]);
    }
    if (!around.empty() && power[peak] < kToneProminence * Median(around)) return std::nullopt;

    // The main lobe is close to a Gaussian: a parabola through the
    // logarithms of the three highest bins finds its centre.
    const double tiny = power[peak] * 1e-300;
    const double l = std::log(std::max(power[peak - 1], tiny));
    const double c = std::log(power[peak]);
    const double r = std::log(std::max(power[peak + 1], tiny));
    const double curvature = l - 2.0 * c + r;
    const double offset = curvature < 0.0 ? std::clamp(0.5 * (l - r) / curvature, -0.5, 0.5) : 0.0;
    return Peak{2.0 * kPi * (static_cast<double>(peak) + offset) / static_cast<double>(length), length};
  }
};

ToneAnalyzer::ToneAnalyzer() : m_impl(std::make_unique<Impl>()) {}
ToneAnalyzer::~ToneAnalyzer() = default;
ToneAnalyzer::ToneAnalyzer(ToneAnalyzer&&) noexcept = default;
ToneAnalyzer& ToneAnalyzer::operator=(ToneAnalyzer&&) noexcept = default;

ToneFigures ToneAnalyzer::Analyze(std::span<const double> samples, double sampleRate, const ToneOptions& options) {
  return AnalyzeOf(samples, sampleRate, options);
}

ToneFigures ToneAnalyzer::Analyze(std::span<const float> samples, double sampleRate, const ToneOptions& options) {
  return AnalyzeOf(samples, sampleRate, options);
}

template <class S>
ToneFigures ToneAnalyzer::AnalyzeOf(std::span<const S> samples, double sampleRate, const ToneOptions& options) {
  ToneFigures out;
  const std::size_t n = samples.size();
  out.sampleCount = n;
  if (n == 0) return out;

  const Stats stats = BlockStats(samples, options.clip);
  const double count = static_cast<double>(n);
  ToneSums& sums = out.sums;
  sums.sum = stats.sum;
  sums.squares = stats.squares;
  sums.peak = stats.peak;
  sums.offset = stats.sum / count;
  out.clippedSamples = stats.clipped;
  const auto finished = [&]() -> ToneFigures {
    SetFigures(out, sampleRate, options);
    return std::move(out);
  };
  if (!std::isfinite(stats.sum) || !std::isfinite(stats.squares)) return finished();
  if (n < kMinToneSamples || !(sampleRate > 0.0)) return finished();
  sums.measured = true;

  Impl& im = *m_impl;
  const auto [bandLow, bandHigh] = BandOf(options, sampleRate);
  const double hzPerRad = sampleRate / (2.0 * kPi);
  // Without a tone: the noise is everything but the offset.
  const auto noTone = [&]() -> ToneFigures {
    const double mean = stats.sum / count;
    const std::vector<detail::Sinusoid> lines = im.band.Lines(samples, mean, {}, 0.0, sampleRate, bandLow, bandHigh, {});
    detail::BandRemainder rest =
        im.band.Measure(samples, mean, {}, 0.0, lines, sampleRate, bandLow, bandHigh, options.weighting);
    sums.offset = mean;
    sums.noiseInBand = rest.inBand + rest.linesInBand;
    sums.noiseWeighted = rest.weighted + rest.linesWeighted;
    sums.bandWeighted = sums.noiseWeighted;
    sums.flatInBand = rest.flatInBand;
    sums.flatWeighted = rest.flatWeighted;
    out.noise = NoiseProfile(sampleRate, rest.dct, options.resolution, {});
    return finished();
  };

  const std::optional<Impl::Peak> found = im.FindTone(samples, sampleRate, options);
  if (!found) return noTone();
  std::optional<detail::SineFit> fit = detail::FitSine(samples, stats.sum, found->theta, found->length);
  if (!fit || std::fabs(fit->theta - found->theta) > 2.0 * kPi / static_cast<double>(found->length)) return noTone();
  // A "tone" 200 dB under the block's largest sample is the rounding of
  // its values (a constant block, say), not a signal.
  if (!(std::hypot(fit->fit.a, fit->fit.b) > kRoundingFloor * stats.peak)) return noTone();

  std::vector<double> thetas;
  std::vector<detail::LinearFit> tones;
  double residualSquares = 0.0;
  double harmonicPower = 0.0;
  // Harmonics at least two bins of the block below Nyquist.
  const auto harmonicAngles = [&] {
    thetas.clear();
    for (int k = 2; k <= kMaxOrder; ++k) {
      const double w = k * fit->theta;
      if (w >= kPi - 4.0 * kPi / count) break;
      thetas.push_back(w);
    }
  };
  for (int round = 0;; ++round) {
    harmonicAngles();
    detail::ResidualTones fitted = detail::FitTonesToResidual(samples, *fit, thetas);
    residualSquares = fitted.squares;
    tones = std::move(fitted.tones);
    harmonicPower = 0.0;
    for (const detail::LinearFit& h : tones) harmonicPower += 0.5 * (h.a * h.a + h.b * h.b);

    // The harmonics' pull on the fitted frequency, undone once when the
    // frequency moves by more than 1e-6 cycles over the block; the residual
    // and harmonics are made again only when what the pull leaves in the
    // residual, (step * n)^2 / 12 of the fundamental's power, would show
    // against what is left besides them (1e-3 of it, 0.004 dB) or above
    // -200 dB.
    if (round > 0) break;
    const double fundamentalPower = 0.5 * (fit->fit.a * fit->fit.a + fit->fit.b * fit->fit.b);
    const double rest = std::max(0.0, residualSquares / count - harmonicPower);
    const double step = detail::HarmonicStep(*fit, tones, n);
    const double left = fundamentalPower * (step * count) * (step * count) / 12.0;
    const bool again = left > std::max(1e-3 * rest, 1e-20 * fundamentalPower);
    if (!again && !(std::fabs(step) * count / (2.0 * kPi) > 1e-6)) break;
    const std::optional<detail::SineFit> moved = detail::RefitAt(samples, fit->theta + step);
    if (!moved) break;
    fit = moved;
    if (!again) break;
  }

  const double tc = 0.5 * (count - 1.0);
  // What the band holds besides the tone and its harmonics, all of them
  // taken out over the whole block, in the band or not. Lines strong enough
  // to pull the tone's fit are taken out before it is fitted again.
  const auto modelOf = [&] {
    std::vector<detail::Sinusoid> model{{fit->theta, fit->fit.a, fit->fit.b}};
    for (std::size_t k = 0; k < tones.size(); ++k) model.push_back({thetas[k], tones[k].a, tones[k].b});
    return model;
  };
  std::vector<double> takenHz{fit->theta * hzPerRad};
  for (const double w : thetas) takenHz.push_back(w * hzPerRad);
  const std::vector<detail::Sinusoid> lines =
      im.band.Lines(samples, fit->fit.d, modelOf(), tc, sampleRate, bandLow, bandHigh, takenHz);
  // The lines' power when the residual is of the samples without them.
  double linesLeftOut = 0.0;
  if (!lines.empty()) {
    std::vector<double> without(samples.begin(), samples.end());
    detail::SubtractSinusoids(without, lines, 0.0);
    double sum = 0.0;
    for (const double v : without) sum += v;
    if (const std::optional<detail::SineFit> again = detail::FitSine(without, sum, fit->theta, n)) {
      fit = again;
      harmonicAngles();
      detail::ResidualTones fitted = detail::FitTonesToResidual(without, *fit, thetas);
      tones = std::move(fitted.tones);
      residualSquares = fitted.squares;
      harmonicPower = 0.0;
      for (const detail::LinearFit& h : tones) harmonicPower += 0.5 * (h.a * h.a + h.b * h.b);
      for (const detail::Sinusoid& l : lines) linesLeftOut += 0.5 * (l.a * l.a + l.b * l.b);
    }
  }
  detail::BandRemainder rest =
      im.band.Measure(samples, fit->fit.d, modelOf(), tc, lines, sampleRate, bandLow, bandHigh, options.weighting);

  const double theta = fit->theta;
  const double amplitude = std::hypot(fit->fit.a, fit->fit.b);
  const double fundamentalPower = 0.5 * amplitude * amplitude;
  // Over the whole band, what is neither the tone nor its harmonics.
  if (fundamentalPower < kToneDominance * (residualSquares / count - harmonicPower + linesLeftOut)) return noTone();

  const auto phaseAtStart = [tc](const detail::LinearFit& lin, double w) {
    // a cos(wt) + b sin(wt) = A cos(wt + phi) with phi = atan2(-b, a) at the
    // middle; back to the first sample, t = -tc.
    const double phase = std::remainder(std::atan2(-lin.b, lin.a) - w * tc, 2.0 * kPi);
    return phase <= -kPi ? phase + 2.0 * kPi : phase;
  };
  out.frequencyHz = theta * hzPerRad;
  out.amplitude = amplitude;
  out.phaseRad = phaseAtStart(fit->fit, theta);
  out.dcOffset = fit->fit.d;
  out.noise = NoiseProfile(sampleRate, rest.dct, options.resolution, std::move(takenHz));

  // A harmonic is fitted over the whole block, unwindowed: its noise
  // bandwidth is one bin of the block. Where the rounding repeats, it may
  // lie on the very lines of the harmonics.
  const double binHz = sampleRate / count;
  const RoundedTone own{theta / (2.0 * kPi), amplitude};
  const double lineSpacing = RoundingLineSpacing(std::span<const RoundedTone>(&own, 1), n, options.resolution);
  sums.offset = fit->fit.d;
  sums.tonePower = fundamentalPower;
  sums.noiseInBand = rest.inBand + rest.linesInBand;
  sums.noiseWeighted = rest.weighted + rest.linesWeighted;
  sums.bandWeighted = sums.noiseWeighted;
  if (detail::InBand(out.frequencyHz.value(), bandLow, bandHigh, sampleRate, n)) {
    sums.bandWeighted += fundamentalPower * WeightingPowerGain(options.weighting, *out.frequencyHz);
  }
  sums.flatInBand = rest.flatInBand;
  sums.flatWeighted = rest.flatWeighted;
  for (std::size_t k = 0; k < tones.size(); ++k) {
    Harmonic h;
    h.order = static_cast<int>(k) + 2;
    h.frequencyHz = thetas[k] * hzPerRad;
    h.amplitude = std::hypot(tones[k].a, tones[k].b);
    h.phaseRad = phaseAtStart(tones[k], thetas[k]);
    const double power = 0.5 * (tones[k].a * tones[k].a + tones[k].b * tones[k].b);
    sums.harmonicPower.push_back(power);
    sums.harmonicExpected.push_back(out.noise.ExpectedPower(h.frequencyHz, binHz, lineSpacing));
    if (detail::InBand(h.frequencyHz, bandLow, bandHigh, sampleRate, n)) {
      sums.harmonicInBand += 0.5 * h.amplitude * h.amplitude;
      sums.bandWeighted += power * WeightingPowerGain(options.weighting, h.frequencyHz);
    }
    out.harmonics.push_back(h);
  }
  return finished();
}

bool IsTail(std::uint64_t blockLength, std::uint64_t longest) { return 8 * blockLength < longest; }

ToneFigures CombineTones(std::span<const ToneFigures> blocks, double sampleRate, const ToneOptions& options) {
  if (blocks.size() == 1) return blocks.front();
  ToneFigures out;
  for (const ToneFigures& b : blocks) out.sampleCount += b.sampleCount;
  if (out.sampleCount == 0) return out;
  const double total = static_cast<double>(out.sampleCount);
  ToneSums& s = out.sums;
  std::uint64_t longest = 0;
  for (const ToneFigures& b : blocks) {
    s.sum += b.sums.sum;
    s.squares += b.sums.squares;
    s.peak = std::max(s.peak, b.sums.peak);
    out.clippedSamples += b.clippedSamples;
    longest = std::max(longest, b.sampleCount);
  }
  // A block under an eighth of the longest (the end of a capture cut
  // short) counts in the sums over every sample only; the other figures
  // are the full blocks', each weighed by its length.
  std::vector<const ToneFigures*> full;
  double fullTotal = 0.0;
  s.measured = true;
  std::uint64_t shortest = UINT64_MAX;
  for (const ToneFigures& b : blocks) {
    if (IsTail(b.sampleCount, longest)) continue;
    full.push_back(&b);
    fullTotal += static_cast<double>(b.sampleCount);
    s.measured = s.measured && b.sums.measured;
    shortest = std::min(shortest, b.sampleCount);
  }
  const auto mean = [&](auto figure) {
    double sum = 0.0;
    for (const ToneFigures* b : full) sum += static_cast<double>(b->sampleCount) * figure(*b);
    return sum / fullTotal;
  };
  s.flatInBand = mean([](const ToneFigures& b) { return b.sums.flatInBand; });
  s.flatWeighted = mean([](const ToneFigures& b) { return b.sums.flatWeighted; });
  // One tone through every block: the same frequency, as far as the
  // shortest block tells frequencies apart, and as many harmonics.
  const ToneFigures& first = *full.front();
  const double lobe = 7.0 * sampleRate / static_cast<double>(std::max<std::uint64_t>(shortest, 1));
  const bool tone = std::all_of(full.begin(), full.end(), [&](const ToneFigures* b) {
    return b->amplitude && first.frequencyHz && b->frequencyHz &&
           std::fabs(*b->frequencyHz - *first.frequencyHz) < lobe && b->harmonics.size() == first.harmonics.size();
  });
  if (!tone) {
    s.offset = s.sum / total;
    s.noiseWeighted = mean([](const ToneFigures& b) { return b.sums.bandWeighted; });
    s.bandWeighted = s.noiseWeighted;
    SetFigures(out, sampleRate, options);
    return out;
  }
  s.offset = mean([](const ToneFigures& b) { return b.sums.offset; });
  s.tonePower = mean([](const ToneFigures& b) { return b.sums.tonePower; });
  s.harmonicInBand = mean([](const ToneFigures& b) { return b.sums.harmonicInBand; });
  s.noiseInBand = mean([](const ToneFigures& b) { return b.sums.noiseInBand; });
  s.noiseWeighted = mean([](const ToneFigures& b) { return b.sums.noiseWeighted; });
  s.bandWeighted = mean([](const ToneFigures& b) { return b.sums.bandWeighted; });
  out.frequencyHz = mean([](const ToneFigures& b) { return *b.frequencyHz; });
  out.amplitude = std::sqrt(2.0 * s.tonePower);
  out.phaseRad = first.phaseRad;
  for (std::size_t k = 0; k < first.harmonics.size(); ++k) {
    Harmonic h = first.harmonics[k];
    h.frequencyHz = mean([k](const ToneFigures& b) { return b.harmonics[k].frequencyHz; });
    s.harmonicPower.push_back(mean([k](const ToneFigures& b) { return b.sums.harmonicPower[k]; }));
    s.harmonicExpected.push_back(mean([k](const ToneFigures& b) { return b.sums.harmonicExpected[k]; }));
    h.amplitude = std::sqrt(2.0 * s.harmonicPower.back());
    out.harmonics.push_back(h);
  }
  SetFigures(out, sampleRate, options);
  return out;
}

ToneFigures AnalyzeTone(std::span<const double> samples, double sampleRate, const ToneOptions& options) {
  ToneAnalyzer analyzer;
  return analyzer.Analyze(samples, sampleRate, options);
}

}  // namespace vexlo::analysis
