#pragma once
// What a capture can resolve: the noise around any frequency of a channel,
// from which the floor of each figure follows, and the weighting the noise
// figures are read through.
//
// A component (a harmonic, a crosstalk leak) is measured as a sine's power
// within its measurement's noise bandwidth, so noise alone reads there as
// the noise density near its frequency times that bandwidth. Such a reading
// of noise alone is exponentially distributed around that mean (a complex
// Gaussian's power), so it exceeds ten times the mean with probability
// e^-10, about once in 22,000 looks: a component counts as found only when
// it is kFoundMargin (10 dB) above the noise in its bandwidth. Below that it
// is reported as below the floor, never as a number of its own.
//
// The noise density is never taken as less than the sample format's own
// rounding (a step of q spread evenly: q^2 / 12 over the band up to
// Nyquist): a component smaller than the rounding of the samples that carry
// it is not something the capture shows, even where the rounding happens to
// fall elsewhere. Where the channel has too little noise of its own to
// spread it (its noise between lines lies under the rounding's), the
// rounding of a tone is periodic: a tone of m/P cycles per sample (the
// smallest P of a fraction within half a bin of the capture) repeats every
// P samples, and its rounding lies on lines fs/P apart carrying about 2/P
// of the rounding's power each. A component on that grid is then floored
// at that line's power: it cannot be told from the channel's own rounding.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexlo::analysis {

// How far above the noise in its bandwidth a component must be to count.
inline constexpr double kFoundMarginDb = 10.0;
inline constexpr double kFoundMargin = 10.0;  // as a power ratio

// The step between a format's codes, full scale being 1: 2^-(bits-1) for
// 8, 16 and 24-bit samples; 2^-24 (a float's significand at full scale)
// for any other width, taken as float samples.
constexpr double ResolutionForBits(std::uint32_t bits) {
  if (bits == 8) return 1.0 / 128.0;
  if (bits == 16) return 1.0 / 32768.0;
  if (bits == 24) return 1.0 / 8388608.0;
  return 1.0 / 16777216.0;
}

// The period P in samples of a tone of `cyclesPerSample` (0 .. 0.5) over a
// block of `n` samples: the smallest denominator of a fraction m/P within
// 1/(2n) of it (a continued fraction's convergents), P <= n / 2; 0 when
// there is none.
std::uint64_t TonePeriod(double cyclesPerSample, std::size_t n);

// The weighting of the noise figure and the SNR.
enum class Weighting { kNone, kA };
const char* WeightingName(Weighting weighting);  // "none", "A"

// The power gain of the A curve (IEC 61672) at `hz`, 1 at 1 kHz.
double AWeightingPowerGain(double hz);
// The power gain of `weighting` at `hz`: 1 unweighted.
inline double WeightingPowerGain(Weighting weighting, double hz) {
  return weighting == Weighting::kA ? AWeightingPowerGain(hz) : 1.0;
}

// A channel's noise: the averaged power spectrum (7-term Blackman-Harris) of what is left once its
// tone and offset are taken out, in bins `binHz` apart, as one-sided
// density (power per Hz, the power of a full-scale sine being 1/2).
class NoiseProfile {
 public:
  NoiseProfile() = default;
  // `density`: bins 0 .. Nyquist of an average of `segments` spectra;
  // `minDensity`: the format's rounding as a density (0: none).
  NoiseProfile(double binHz, std::vector<double> density, std::size_t segments, double minDensity);

  bool Empty() const { return m_density.empty(); }
  // The noise density near `hz`: the median of the bins around it (from
  // 8 to 40 bins away on either side, past the main lobe of the 7-term
  // Blackman-Harris window the spectra are taken under, so that a component
  // at `hz` itself does not raise it), made the mean by the median's known ratio to it for
  // this many averaged spectra; at least the format's rounding.
  double DensityNear(double hz) const;
  // The least power a component at `hz`, measured with noise bandwidth
  // `bandwidthHz`, must have to count as found.
  double FloorPower(double hz, double bandwidthHz) const;

  // The rounding lines of the channel's tone: `spacingHz` apart, `power`
  // each; a frequency within `widthHz` of one is on it.
  void SetRoundingLines(double spacingHz, double power, double widthHz);

 private:
  double Median(double hz) const;

  double m_lineSpacingHz = 0.0;
  double m_linePower = 0.0;
  double m_lineWidthHz = 0.0;
  double m_binHz = 0.0;
  std::vector<double> m_density;
  double m_medianToMean = 1.0;
  double m_minDensity = 0.0;
};

}  // namespace vexlo::analysis
