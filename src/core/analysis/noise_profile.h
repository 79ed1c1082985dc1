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
// The noise is read off the channel's own spectrum near the frequency,
// never taken as less than the sample format's own rounding (a step of q
// spread evenly: q^2 / 12 over the band up to Nyquist): a component smaller
// than the rounding of the samples that carry it is not something the
// capture shows, even where the rounding happens to fall elsewhere. Where
// the channel has too little noise of its own to spread it, the rounding of
// its tones repeats (RoundingLineSpacing) and lies on lines: a component on
// those lines is then floored at what the neighbouring lines carry, read
// off the spectrum too: it cannot be told from the channel's own rounding.

#include <cstddef>
#include <cstdint>
#include <span>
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
// `tolerance` cycles per sample of it (a continued fraction's convergents),
// P <= n / 2; 0 when there is none.
std::uint64_t TonePeriod(double cyclesPerSample, std::size_t n, double tolerance);

// A tone, as rounding sees it: its frequency and its peak amplitude.
struct RoundedTone {
  double cyclesPerSample = 0.0;
  double amplitude = 0.0;
};

// A tone weaker than this many steps of the format moves its rounding too
// little to put lines of its own on the noise's floor.
inline constexpr double kRoundingToneSteps = 1.0 / 32.0;

// Where the rounding of samples that carry `tones` can lie on lines: the
// spacing of those lines in cycles per sample (the tones' common period P
// gives lines 1/P apart), or 0 when the rounding does not repeat within
// half the block. The rounding of a tone A cos(2 pi f n) to steps of `step`
// repeats every P samples only while the tone, read against m/P, keeps its
// place on the steps over the whole block: |f - m/P| 2 pi n A / step under
// half a step's turn. So a large tone needs a far closer fraction than a
// small one (a -6 dBFS 16-bit tone at 997 Hz repeats every 48,000 samples
// at 48 kHz, not every 337). Tones under kRoundingToneSteps are left out.
double RoundingLineSpacing(std::span<const RoundedTone> tones, std::size_t n, double step);

// The margin over its noise's mean that a sum of `count` independent
// readings of noise must exceed to count as found with the same odds as one
// reading past kFoundMargin: the sum of `count` exponential readings is a
// gamma variable, whose tail at count x times the mean equals e^-10. 10 for
// one reading, 2.8 (4.5 dB) for nine.
double SumMargin(std::size_t count);

// The weighting of the noise figure and the SNR.
enum class Weighting { kNone, kA };
const char* WeightingName(Weighting weighting);  // "none", "A"

// The power gain of the A curve (IEC 61672) at `hz`, 1 at 1 kHz.
double AWeightingPowerGain(double hz);
// The power gain of `weighting` at `hz`: 1 unweighted.
inline double WeightingPowerGain(Weighting weighting, double hz) {
  return weighting == Weighting::kA ? AWeightingPowerGain(hz) : 1.0;
}

// A channel's noise: the power spectrum of what is left once its tone, its
// harmonics and its offset are taken out, over the whole block, as the
// orthonormal DCT (real_fft.h) gives it: bin k at k fs / 2N, and noise of
// variance v reads v in each bin on average.
class NoiseProfile {
 public:
  NoiseProfile() = default;
  // `dct`: the block's DCT (its N bins), whose powers are kept to 0.01 dB
  // (a float's top 16 bits past the sign); `step`: the sample format's step
  // (ToneOptions::resolution, 0: none), whose rounding, q^2 / 12, is the
  // least power a bin's noise is taken to hold; `taken`: the frequencies of
  // what was fitted and taken out (the tone, its harmonics), whose bins
  // hold nothing of the noise any more.
  NoiseProfile(double sampleRate, std::span<const float> dct, double step, std::vector<double> takenHz);

  bool Empty() const { return m_power.empty(); }
  double Step() const { return m_step; }

  // The mean power of noise alone in a sine fitted at `hz` whose noise
  // bandwidth is `bandwidthHz` (a sine's power: a full-scale sine is 1/2),
  // from the bins around it (4 to 256 bins away on either side, so that a
  // component at `hz` itself does not raise it), never less than the
  // format's rounding over that bandwidth. With `lineSpacing` (cycles per
  // sample, RoundingLineSpacing) and `hz` on those lines, the rounding may
  // lie on them rather than between: then it is at least the mean that the
  // 32 nearest lines hold over the noise between them (leaving out lines
  // where something was taken out).
  // `measuredHz`: components measured in this channel (tones leaking in),
  // which are no rounding lines either.
  double ExpectedPower(double hz, double bandwidthHz, double lineSpacing = 0.0,
                       std::span<const double> measuredHz = {}) const;
  // The least power a component at `hz` must have to count as found:
  // kFoundMargin times ExpectedPower.
  double FloorPower(double hz, double bandwidthHz, double lineSpacing = 0.0,
                    std::span<const double> measuredHz = {}) const;

 private:
  double BinHz() const;
  double Sum(std::ptrdiff_t first, std::ptrdiff_t last) const;  // the power of bins first .. last, clamped
  bool Taken(double hz, std::span<const double> measuredHz) const;

  double m_sampleRate = 0.0;
  std::vector<std::uint16_t> m_power;  // each bin's, coded
  double m_step = 0.0;
  double m_minBinPower = 0.0;
  std::vector<double> m_takenHz;
};

}  // namespace vexlo::analysis
