#pragma once
// The figures of one channel's block of samples (fractions of full scale,
// samples.h): level, peak, DC offset and clipping, and, when the block
// carries a tone, its frequency and the distortion and noise around it.
//
// The tone is fitted, not read off a spectrum: a windowed FFT of the block's
// middle finds the strongest peak; a least-squares sine fit in double then
// refines its frequency (Gauss-Newton steps on ever longer stretches of the
// block), amplitude, phase and the offset over the whole block. What the
// fitted sine leaves is the residual; each harmonic is a least-squares fit
// at exactly k times the fitted frequency to that residual, and the pull
// the harmonics have on a lone sine's frequency is then undone. So the
// analysis adds no noise floor of its own worth speaking of: a clean double
// sine reads a THD+N below -170 dB, a float one its own rounding (about
// -150 dB).
//
// A tone is there only when one sinusoid dominates the block: the fitted
// fundamental must carry at least kToneDominance (10 dB) more power than
// everything else in the block but its own harmonics and the offset, over
// the whole band up to Nyquist. So a clipped sine is a tone (with a poor
// THD), while speech, noise, two equal tones or a sine buried in noise as
// strong as itself are not: they get level, peak, DC and noise, no tone.
//
// THD+N, the noise and SNR count what lies in the band of the whole block's
// spectrum once the tone and all its harmonics are taken out
// (band_remainder.h): a brick wall as sharp as the block allows, with the
// harmonics and any strong line counted whole by their exact frequency.
//
// With each figure come the floors the block allows (noise_profile.h), read
// off that same spectrum: a harmonic must stand kFoundMarginDb above the
// noise near it (or above the rounding lines it lies on); THD+N, the noise
// and SNR cannot go past the rounding noise of the sample format
// (ToneOptions::resolution) in the band.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/analysis/noise_profile.h"

namespace vexlo::analysis {

// Every figure in dB is at least this: exact silence reads it, never -inf.
inline constexpr double kFloorDb = -300.0;

// Where a sample counts as clipped: at or below `low`, or at or above
// `high`.
struct ClipLimits {
  double low = -1.0;
  double high = 1.0;
};

// The extreme codes of `bits`-wide samples (8: -1 and 127/128, 16: -1 and
// 32767/32768); for any other width, float samples, full scale (+-1) and
// beyond.
constexpr ClipLimits ClipLimitsForBits(std::uint32_t bits) {
  if (bits == 8) return {-1.0, 127.0 / 128.0};
  if (bits == 16) return {-1.0, 32767.0 / 32768.0};
  return {-1.0, 1.0};
}

struct ToneOptions {
  ClipLimits clip = ClipLimitsForBits(16);
  // Where the fundamental is looked for. The lowest frequency the search can
  // take is also bounded by the block: four bins of its FFT (of the largest
  // power of two up to 16,384 samples the block holds; 11.7 Hz at 48 kHz for
  // blocks of 16,384 samples or more).
  double minFrequencyHz = 10.0;
  double maxFrequencyHz = 0.0;  // 0: up to Nyquist
  // The band of THD+N, the noise and SNR, capped at Nyquist (20 Hz to
  // 20 kHz: the audio band of AES17).
  double bandLowHz = 20.0;
  double bandHighHz = 20000.0;
  // The weighting of the noise and SNR (THD+N is never weighted).
  Weighting weighting = Weighting::kNone;
  // The step between the sample format's codes (ResolutionForBits); 0 for
  // exact samples, which have no rounding floor.
  double resolution = 0.0;
};

// The fundamental must carry this much more power than everything but its
// harmonics and the offset (10 dB).
inline constexpr double kToneDominance = 10.0;

// A harmonic of the fundamental, as fitted to the residual.
struct Harmonic {
  int order = 0;             // 2 .. 10
  double frequencyHz = 0.0;  // order times the fundamental's
  double amplitude = 0.0;    // peak, fraction of full scale
  double phaseRad = 0.0;     // of its cosine at the block's first sample
  double levelDb = 0.0;      // relative to the fundamental (dBc)
  // The least level that counts as found here (dBc); below it, the
  // harmonic is noise.
  double floorDb = 0.0;
  bool Found() const { return levelDb >= floorDb; }
};

// What a block's figures are made of: sums over its samples and powers
// (mean squares over the block), which the blocks of a longer capture add
// up, each weighed by its length (CombineTones); the figures follow from
// them.
struct ToneSums {
  double sum = 0.0;      // of the samples
  double squares = 0.0;  // of their squares
  double peak = 0.0;     // the largest magnitude
  double offset = 0.0;   // the fitted offset with a tone, else the mean
  // Whether the band was measured (a block of kMinToneSamples or more).
  bool measured = false;
  // With a tone: its power (A^2 / 2), each harmonic's and what its bin
  // would read off noise alone, and the harmonics' in the band.
  double tonePower = 0.0;
  std::vector<double> harmonicPower;
  std::vector<double> harmonicExpected;
  double harmonicInBand = 0.0;
  // What the band holds besides the tone, its harmonics and the offset
  // (everything but the offset without a tone), plain and weighted; and
  // everything in it but the offset, weighted.
  double noiseInBand = 0.0;
  double noiseWeighted = 0.0;
  double bandWeighted = 0.0;
  // A flat spectrum's share of the band, plain and weighted.
  double flatInBand = 0.0;
  double flatWeighted = 0.0;
};

struct ToneFigures {
  std::uint64_t sampleCount = 0;

  // Of every block with samples; none for an empty one. (A block holding a
  // sample that is not finite reads the floor, no DC and no tone.)
  // RMS against a full-scale sine, 20 log10(sqrt(2 mean(x^2))), DC included,
  // as the audio window shows it.
  std::optional<double> levelDbfs;
  // The largest sample magnitude against full scale, 20 log10(max |x|).
  std::optional<double> peakDbfs;
  // Fraction of full scale: the fitted offset when a tone is found (which a
  // part cycle of the tone does not bias), else the block's mean.
  std::optional<double> dcOffset;
  std::uint64_t clippedSamples = 0;  // at the limits of ToneOptions::clip

  // The fundamental, when the block carries a tone. None for silence,
  // noise, or a block shorter than kMinToneSamples.
  std::optional<double> frequencyHz;
  std::optional<double> amplitude;  // peak, fraction of full scale
  std::optional<double> phaseRad;   // of its cosine at the first sample, (-pi, pi]

  // Harmonics 2 to 10 that lie below Nyquist by at least two bins of the
  // block, in order; empty without a tone.
  std::vector<Harmonic> harmonics;
  // The harmonics' power against the fundamental's, dB; none without a tone
  // or without a harmonic below Nyquist.
  std::optional<double> thdDb;
  // Everything but the fundamental and DC within the band (ToneOptions),
  // against the fundamental, dB.
  std::optional<double> thdnDb;
  // The fundamental against everything in the band but itself, its
  // harmonics and DC, dB, weighted as ToneOptions says.
  std::optional<double> snrDb;
  // Everything in the band but the tone, its harmonics and DC, weighted,
  // against a full-scale sine (dBFS); for a block without a tone,
  // everything but DC. None for a block shorter than kMinToneSamples.
  std::optional<double> noiseDbfs;

  // The floors: THD below thdFloorDb (what the harmonics would read off
  // noise alone, with the margin of a sum of that many readings,
  // SumMargin) and, with a resolution given, THD+N below thdnFloorDb, the
  // noise below noiseFloorDbfs and SNR above snrCeilingDb (half the
  // format's rounding in the band) are past what this block shows.
  std::optional<double> thdFloorDb;
  std::optional<double> thdnFloorDb;
  std::optional<double> snrCeilingDb;
  std::optional<double> noiseFloorDbfs;
  // The spectrum left once the tone and its harmonics (or, without a tone,
  // the offset) are taken out, for the floors of figures measured
  // elsewhere (crosstalk).
  NoiseProfile noise;
  // What the figures above are made of.
  ToneSums sums;
};

// The shortest block in which a tone is looked for.
inline constexpr std::size_t kMinToneSamples = 64;

// The figures of consecutive blocks of one channel as those of the whole:
// the sums added up, each block weighed by its length; the tone's
// frequency and the harmonics' the blocks' mean, their powers the mean of
// the blocks' powers, phases the first block's. A tone counts only when
// every block carries it (within 7 bins of the shortest block); else the
// whole reads as a block without one. Floors are the mean of the blocks'.
// No noise profile (each block's served its own crosstalk). One block: its
// figures as they are. A block under an eighth of the longest (IsTail: the
// end of a capture cut short, too short to be measured alike) counts in
// the level, peak, DC and clipped samples only.
ToneFigures CombineTones(std::span<const ToneFigures> blocks, double sampleRate, const ToneOptions& options = {});
bool IsTail(std::uint64_t blockLength, std::uint64_t longest);

// Analyses blocks one after another, keeping its FFT plans, windows and
// buffers from one block to the next (the sizes depend on the sample rate
// and, for short blocks, on the block's length).
class ToneAnalyzer {
 public:
  ToneAnalyzer();
  ~ToneAnalyzer();
  ToneAnalyzer(ToneAnalyzer&&) noexcept;
  ToneAnalyzer& operator=(ToneAnalyzer&&) noexcept;

  ToneFigures Analyze(std::span<const double> samples, double sampleRate, const ToneOptions& options = {});
  // Float samples, as a capture is held: the same figures, the samples
  // widened as they are read.
  ToneFigures Analyze(std::span<const float> samples, double sampleRate, const ToneOptions& options = {});

 private:
  template <class S>
  ToneFigures AnalyzeOf(std::span<const S> samples, double sampleRate, const ToneOptions& options);
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// One block's figures, by a ToneAnalyzer of its own.
ToneFigures AnalyzeTone(std::span<const double> samples, double sampleRate, const ToneOptions& options = {});

}  // namespace vexlo::analysis
