#include "core/analysis/channel_set.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "core/analysis/pair.h"
#include "core/analysis/window.h"

namespace vexlo::analysis {

namespace {

using detail::kPi;
using detail::LoadPair;
using detail::Pair;
using detail::Splat;
using Complex = std::complex<double>;

// The capture is taken in chunks this long: the window's and every source
// tone's samples of a chunk are made once and then met with each channel's.
constexpr std::size_t kChunk = 512;
// Tones closer than the window's main lobe, in bins of the capture, count
// as one frequency.
constexpr double kSameFrequencyBins = 7.0;
// A tone more than 40 dB weaker than another channel's of the same
// frequency is that tone leaking in.
constexpr double kOwnToneRatio = 0.01;

double AmplitudeDb(double ratio) {
  if (!(ratio > 0.0)) return kFloorDb;
  return std::clamp(20.0 * std::log10(ratio), kFloorDb, -kFloorDb);
}

double Theta(double hz, double sampleRate) { return 2.0 * kPi * hz / sampleRate; }

// w[k] cos(theta n) and w[k] sin(theta n) for n = first + k, by a rotation
// in four lanes started exactly at the chunk's first sample.
void FillBasis(double theta, std::size_t first, std::span<const double> w, double* wc, double* ws) {
  const std::size_t count = w.size();
  const std::size_t whole = count - count % 4;
  double c[4], s[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const double angle = theta * static_cast<double>(first + i);
    c[i] = std::cos(angle);
    s[i] = std::sin(angle);
  }
  Pair cA{c[0], c[1]}, cB{c[2], c[3]}, sA{s[0], s[1]}, sB{s[2], s[3]};
  const Pair stepCos = Splat(std::cos(4.0 * theta));
  const Pair stepSin = Splat(std::sin(4.0 * theta));
  for (std::size_t k = 0; k < whole; k += 4) {
    const Pair wA = LoadPair(&w[k]);
    const Pair wB = LoadPair(&w[k + 2]);
    detail::StorePair(&wc[k], wA * cA);
    detail::StorePair(&wc[k + 2], wB * cB);
    detail::StorePair(&ws[k], wA * sA);
    detail::StorePair(&ws[k + 2], wB * sB);
    const Pair nextA = cA * stepCos - sA * stepSin;
    const Pair nextB = cB * stepCos - sB * stepSin;
    sA = sA * stepCos + cA * stepSin;
    sB = sB * stepCos + cB * stepSin;
    cA = nextA;
    cB = nextB;
  }
  for (std::size_t k = whole; k < count; ++k) {
    const double angle = theta * static_cast<double>(first + k);
    wc[k] = w[k] * std::cos(angle);
    ws[k] = w[k] * std::sin(angle);
  }
}

// Adds sum x a and sum x b over `count` samples to `sa` and `sb`.
void AddDots(const double* x, const double* a, const double* b, std::size_t count, double& sa, double& sb) {
  Pair a0{}, a1{}, b0{}, b1{};
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const Pair x0 = LoadPair(&x[k]);
    const Pair x1 = LoadPair(&x[k + 2]);
    a0 += x0 * LoadPair(&a[k]);
    a1 += x1 * LoadPair(&a[k + 2]);
    b0 += x0 * LoadPair(&b[k]);
    b1 += x1 * LoadPair(&b[k + 2]);
  }
  double ta = detail::Total(a0 + a1);
  double tb = detail::Total(b0 + b1);
  for (; k < count; ++k) {
    ta += x[k] * a[k];
    tb += x[k] * b[k];
  }
  sa += ta;
  sb += tb;
}

// sum_n w[n] A cos(omega n + phi) e^{-i theta n} over the capture.
Complex ToneUnderWindow(double amplitude, double omega, double phi, double theta, std::size_t length) {
  return 0.5 * amplitude *
         (std::polar(1.0, phi) * detail::BlackmanHarris7Transform(theta - omega, length) +
          std::polar(1.0, -phi) * detail::BlackmanHarris7Transform(theta + omega, length));
}

// sum_n w[n] m[n] e^{-i theta n} for a channel's fitted model m: its offset,
// and when its tone is its own, its fundamental and harmonics.
Complex ModelUnderWindow(const ToneFigures& tone, bool ownTone, double sampleRate, double theta, std::size_t length) {
  Complex sum = tone.dcOffset.value_or(0.0) * detail::BlackmanHarris7Transform(theta, length);
  if (ownTone) {
    sum += ToneUnderWindow(*tone.amplitude, Theta(*tone.frequencyHz, sampleRate), *tone.phaseRad, theta, length);
    for (const Harmonic& h : tone.harmonics) {
      sum += ToneUnderWindow(h.amplitude, Theta(h.frequencyHz, sampleRate), h.phaseRad, theta, length);
    }
  }
  return sum;
}

}  // namespace

ChannelSetFigures AnalyzeChannelSet(std::span<const std::span<const double>> channels, double sampleRate,
                                    std::span<const ToneFigures> tones) {
  const std::size_t count = channels.size();
  if (tones.size() != count) throw std::invalid_argument("one tone analysis per channel is needed");
  const std::size_t n = count > 0 ? channels[0].size() : 0;
  for (std::size_t j = 0; j < count; ++j) {
    if (channels[j].size() != n || tones[j].sampleCount != n) {
      throw std::invalid_argument("the channels and their tone analyses must all have the same length");
    }
  }
  ChannelSetFigures out;
  out.crosstalkDb.assign(count, std::vector<std::optional<double>>(count));
  out.delaySamples.assign(count, std::nullopt);
  if (n == 0 || !(sampleRate > 0.0)) return out;

  const double lobe = kSameFrequencyBins * sampleRate / static_cast<double>(n);
  const auto hasTone = [&](std::size_t i) {
    return tones[i].frequencyHz && tones[i].amplitude && tones[i].phaseRad && *tones[i].amplitude > 0.0;
  };
  const auto near = [&](std::size_t i, std::size_t j) {
    return hasTone(i) && hasTone(j) && std::fabs(*tones[i].frequencyHz - *tones[j].frequencyHz) < lobe;
  };
  // A tone is a channel's own unless another channel carries one of the
  // same frequency more than kOwnToneDb stronger: then it is that tone
  // leaking in (a silent channel beside a driven one).
  std::vector<bool> own(count, false);
  for (std::size_t j = 0; j < count; ++j) {
    own[j] = hasTone(j);
    for (std::size_t i = 0; i < count && own[j]; ++i) {
      if (i != j && near(i, j) && *tones[j].amplitude < *tones[i].amplitude * kOwnToneRatio) own[j] = false;
    }
  }
  const auto sameFrequency = [&](std::size_t i, std::size_t j) { return own[i] && own[j] && near(i, j); };

  // Delays: the phases moved to the capture's middle, where the fit pins
  // them best and a small difference in the fitted frequencies does not
  // count.
  const double middle = 0.5 * static_cast<double>(n - 1);
  if (count > 0 && own[0]) {
    out.delaySamples[0] = 0.0;
    const double theta0 = Theta(*tones[0].frequencyHz, sampleRate);
    const double phase0 = *tones[0].phaseRad + theta0 * middle;
    for (std::size_t j = 1; j < count; ++j) {
      if (!sameFrequency(0, j)) continue;
      const double phase = *tones[j].phaseRad + Theta(*tones[j].frequencyHz, sampleRate) * middle;
      // Lagging by tau samples puts a channel's phase theta * tau behind.
      out.delaySamples[j] = std::remainder(phase0 - phase, 2.0 * kPi) / theta0;
    }
  }

  // The pairs to measure, by source channel.
  struct Source {
    std::size_t channel;
    double theta;
    std::vector<std::size_t> targets;
    std::vector<double> re;  // sum w x cos(theta n), per target
    std::vector<double> im;  // sum w x sin(theta n)
  };
  std::vector<Source> sources;
  for (std::size_t i = 0; i < count; ++i) {
    if (!own[i]) continue;
    Source s{i, Theta(*tones[i].frequencyHz, sampleRate), {}, {}, {}};
    for (std::size_t j = 0; j < count; ++j) {
      if (j != i && !sameFrequency(i, j)) s.targets.push_back(j);
    }
    if (s.targets.empty()) continue;
    s.re.assign(s.targets.size(), 0.0);
    s.im.assign(s.targets.size(), 0.0);
    sources.push_back(std::move(s));
  }
  if (sources.empty()) return out;

  std::vector<double> window(kChunk);
  std::vector<double> basis(2 * kChunk * sources.size());
  for (std::size_t n0 = 0; n0 < n; n0 += kChunk) {
    const std::size_t len = std::min(kChunk, n - n0);
    const std::span<double> w(window.data(), len);
    detail::FillCosineSumWindow(w, detail::kBlackmanHarris7, n0, n);
    for (std::size_t s = 0; s < sources.size(); ++s) {
      FillBasis(sources[s].theta, n0, w, &basis[2 * kChunk * s], &basis[2 * kChunk * s + kChunk]);
    }
    for (std::size_t s = 0; s < sources.size(); ++s) {
      Source& src = sources[s];
      const double* wc = &basis[2 * kChunk * s];
      const double* ws = wc + kChunk;
      for (std::size_t t = 0; t < src.targets.size(); ++t) {
        AddDots(channels[src.targets[t]].data() + n0, wc, ws, len, src.re[t], src.im[t]);
      }
    }
  }

  const double windowSum = detail::kBlackmanHarris7[0] * static_cast<double>(n);
  for (const Source& src : sources) {
    const double reference = *tones[src.channel].amplitude;
    for (std::size_t t = 0; t < src.targets.size(); ++t) {
      const std::size_t j = src.targets[t];
      const Complex measured(src.re[t], -src.im[t]);
      const Complex leak = measured - ModelUnderWindow(tones[j], own[j], sampleRate, src.theta, n);
      out.crosstalkDb[src.channel][j] = AmplitudeDb(2.0 * std::abs(leak) / windowSum / reference);
    }
  }
  return out;
}

}  // namespace vexlo::analysis
