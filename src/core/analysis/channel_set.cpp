#include "core/analysis/channel_set.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/analysis/sine_fit.h"
#include "core/analysis/window.h"
#include "core/util/cores.h"

namespace vexlo::analysis {

namespace {

using detail::kPi;
using Complex = std::complex<double>;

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

// sum_n w[n] A cos(omega n + phi) e^{-i theta n} over the capture.
Complex ToneUnderWindow(const detail::BlackmanHarris7Transform& window, double amplitude, double omega, double phi,
                        double theta) {
  return 0.5 * amplitude *
         (std::polar(1.0, phi) * window.At(theta - omega) + std::polar(1.0, -phi) * window.At(theta + omega));
}

// sum_n w[n] m[n] e^{-i theta n} for a channel's fitted model m: its offset,
// and when its tone is its own, its fundamental and harmonics.
Complex ModelUnderWindow(const detail::BlackmanHarris7Transform& window, const ToneFigures& tone, bool ownTone,
                         double sampleRate, double theta) {
  Complex sum = tone.dcOffset.value_or(0.0) * window.At(theta);
  if (ownTone) {
    sum += ToneUnderWindow(window, *tone.amplitude, Theta(*tone.frequencyHz, sampleRate), *tone.phaseRad, theta);
    for (const Harmonic& h : tone.harmonics) {
      sum += ToneUnderWindow(window, h.amplitude, Theta(h.frequencyHz, sampleRate), h.phaseRad, theta);
    }
  }
  return sum;
}

template <class S>
ChannelSetFigures ChannelSetOf(std::span<const std::span<const S>> channels, double sampleRate,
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
  out.crosstalkFloorDb = out.crosstalkDb;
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

  // Each channel under the window, projected on the tones of the channels
  // that leak into it. The window is made a stretch of each quarter at a
  // time, once for all channels, as the projections take the samples.
  struct Target {
    std::size_t channel;
    std::vector<std::size_t> sources;
    std::vector<double> thetas;
    std::optional<detail::QuarterProjection> projection;
  };
  std::vector<Target> targets;
  for (std::size_t j = 0; j < count; ++j) {
    Target t{j, {}, {}, std::nullopt};
    for (std::size_t i = 0; i < count; ++i) {
      if (i != j && own[i] && !sameFrequency(i, j)) {
        t.sources.push_back(i);
        t.thetas.push_back(Theta(*tones[i].frequencyHz, sampleRate));
      }
    }
    if (t.sources.empty()) continue;
    t.projection.emplace(n, t.thetas, 0.0);
    targets.push_back(std::move(t));
  }
  constexpr std::size_t kStretch = 8192;  // of each quarter: long runs through each channel
  const std::size_t quarter = n / 4;
  // The targets shared out over the machine's cores, each share with a
  // window of its own (making it again costs far less than the projections).
  const auto project = [&](std::size_t share, std::size_t shares) {
    std::vector<double> window(4 * kStretch);
    for (std::size_t m0 = 0; m0 < quarter; m0 += kStretch) {
      const std::size_t len = std::min(kStretch, quarter - m0);
      const double* weights[4];
      for (std::size_t q = 0; q < 4; ++q) {
        detail::FillCosineSumWindow(std::span<double>(&window[q * kStretch], len), detail::kBlackmanHarris7,
                                    q * quarter + m0, n);
        weights[q] = &window[q * kStretch];
      }
      for (std::size_t k = share; k < targets.size(); k += shares) {
        Target& t = targets[k];
        const S* x = channels[t.channel].data() + m0;
        const S* const quarters[4] = {x, x + quarter, x + 2 * quarter, x + 3 * quarter};
        t.projection->Feed(quarters, weights, len);
      }
    }
  };
  const std::size_t shares = std::min<std::size_t>(UsableCores(), targets.size());
  {
    std::vector<std::jthread> helpers;
    for (std::size_t s = 1; s < shares; ++s) helpers.emplace_back(project, s, shares);
    if (shares > 0) project(0, shares);
  }
  std::vector<double> tail(n - 4 * quarter);
  std::vector<double> tailWindow(tail.size());
  detail::FillCosineSumWindow(tailWindow, detail::kBlackmanHarris7, 4 * quarter, n);
  const double windowSum = detail::kBlackmanHarris7[0] * static_cast<double>(n);
  const detail::BlackmanHarris7Transform transform(n);
  // The window's noise bandwidth, in hertz over this capture.
  double squares = 0.0;
  for (const double a : detail::kBlackmanHarris7) squares += 0.5 * a * a;
  squares += 0.5 * detail::kBlackmanHarris7[0] * detail::kBlackmanHarris7[0];
  const double bandwidthHz = squares / (detail::kBlackmanHarris7[0] * detail::kBlackmanHarris7[0]) * sampleRate /
                             static_cast<double>(n);
  for (const Target& t : targets) {
    for (std::size_t k = 0; k < tail.size(); ++k) tail[k] = tailWindow[k] * channels[t.channel][4 * quarter + k];
    const std::vector<Complex> measured = t.projection->Finish(tail);
    const ToneFigures& target = tones[t.channel];
    // The tones this channel carries, its own and those leaking in, whose
    // rounding may lie on lines through the frequencies measured here.
    std::vector<RoundedTone> carried;
    if (own[t.channel]) carried.push_back({*target.frequencyHz / sampleRate, *target.amplitude});
    std::vector<double> leaks(t.sources.size());
    std::vector<double> measuredHz;
    for (std::size_t s = 0; s < t.sources.size(); ++s) {
      const Complex leak = measured[s] - ModelUnderWindow(transform, target, own[t.channel], sampleRate, t.thetas[s]);
      leaks[s] = 2.0 * std::abs(leak) / windowSum;
      carried.push_back({*tones[t.sources[s]].frequencyHz / sampleRate, leaks[s]});
      measuredHz.push_back(*tones[t.sources[s]].frequencyHz);
    }
    const double lineSpacing = RoundingLineSpacing(carried, n, target.noise.Step());
    for (std::size_t s = 0; s < t.sources.size(); ++s) {
      const ToneFigures& source = tones[t.sources[s]];
      out.crosstalkDb[t.sources[s]][t.channel] = AmplitudeDb(leaks[s] / *source.amplitude);
      const double floor = target.noise.FloorPower(*source.frequencyHz, bandwidthHz, lineSpacing, measuredHz);
      if (floor > 0.0) {
        out.crosstalkFloorDb[t.sources[s]][t.channel] =
            10.0 * std::log10(floor / (0.5 * *source.amplitude * *source.amplitude));
      }
    }
  }
  return out;
}

}  // namespace

ChannelSetFigures AnalyzeChannelSet(std::span<const std::span<const double>> channels, double sampleRate,
                                    std::span<const ToneFigures> tones) {
  return ChannelSetOf(channels, sampleRate, tones);
}

ChannelSetFigures AnalyzeChannelSet(std::span<const std::span<const float>> channels, double sampleRate,
                                    std::span<const ToneFigures> tones) {
  return ChannelSetOf(channels, sampleRate, tones);
}

}  // namespace vexlo::analysis
