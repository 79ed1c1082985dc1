#pragma once
// What a block holds in a band once its fitted model (an offset, a tone and
// its harmonics) is taken out, measured in the spectrum of the whole block.
// Internal to the analysis layer.
//
// The band is a brick wall in the block's DCT (real_fft.h): a bin counts
// when its frequency, k fs / 2N, lies within the band, edges included. So
// the band's edges are as sharp as the block allows (a tenth of a hertz
// over 10 s), and whatever the block holds is weighed sample for sample,
// a burst as much as a steady noise. A strong line leaks across the bins
// of any transform: lines that stand out of the noise around them and
// whose leak could cross an edge are therefore fitted at their exact
// frequency, taken out and counted whole, in the band or out of it, as the
// tone's harmonics are; the spectrum is then taken again without them.
// Weighted figures weigh each bin, and each line, at its own frequency.
// A block whose length has a factor other than 2, 3 and 5 is transformed
// as the runs SmoothBlocks gives, the longest first, and the band's power
// summed over them; lines are looked for in the first.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/analysis/noise_profile.h"
#include "core/analysis/real_fft.h"

namespace vexlo::analysis::detail {

// a cos(theta t) + b sin(theta t), t = n - origin.
struct Sinusoid {
  double theta = 0.0;
  double a = 0.0;
  double b = 0.0;
};

struct BandRemainder {
  // The mean square of what is left in the band, plain and weighted.
  double inBand = 0.0;
  double weighted = 0.0;
  // The lines taken out besides the model: their powers (a sine's, A^2 / 2)
  // in the band, plain and weighted.
  double linesInBand = 0.0;
  double linesWeighted = 0.0;
  // The band's share of a flat spectrum, plain and weighted (where the
  // format's rounding would lie).
  double flatInBand = 0.0;
  double flatWeighted = 0.0;
  // The DCT of the block less its model (the lines left in), for the noise
  // near any frequency: of its first SmoothBlocks block. The meter's own,
  // until its next block.
  std::span<const float> dct;
};

// Measures blocks one after another, keeping its transforms and weights.
// For each block: Lines, then Measure.
class BandMeter {
 public:
  // The spectrum of `x` less `offset` and `model` (t from `origin`), kept
  // for Measure, and the lines in it worth taking out for the band from
  // `lowHz` to `highHz` (t from the block's first sample). `takenHz`: the
  // frequencies of the model, where no other line is looked for.
  std::vector<Sinusoid> Lines(std::span<const double> x, double offset, std::span<const Sinusoid> model, double origin,
                              double sampleRate, double lowHz, double highHz, std::span<const double> takenHz);
  std::vector<Sinusoid> Lines(std::span<const float> x, double offset, std::span<const Sinusoid> model, double origin,
                              double sampleRate, double lowHz, double highHz, std::span<const double> takenHz);
  // What the band holds of `x` less `offset`, `model` and `lines` (which
  // may have been fitted afresh with the lines out), weighted by
  // `weighting`. With no lines, the spectrum Lines took of this block
  // serves.
  BandRemainder Measure(std::span<const double> x, double offset, std::span<const Sinusoid> model, double origin,
                        std::span<const Sinusoid> lines, double sampleRate, double lowHz, double highHz,
                        Weighting weighting);
  BandRemainder Measure(std::span<const float> x, double offset, std::span<const Sinusoid> model, double origin,
                        std::span<const Sinusoid> lines, double sampleRate, double lowHz, double highHz,
                        Weighting weighting);

 private:
  Dct& TransformOf(std::size_t n);
  const std::vector<float>& WeightsOf(std::size_t n, double sampleRate, Weighting weighting);
  // The DCT of x less offset, model and lines into `out`.
  template <class S>
  void Spectrum(std::span<const S> x, double offset, std::span<const Sinusoid> model, double origin,
                std::span<const Sinusoid> lines, std::vector<float>& out);
  template <class S>
  std::vector<Sinusoid> LinesOf(std::span<const S> x, double offset, std::span<const Sinusoid> model, double origin,
                                double sampleRate, double lowHz, double highHz, std::span<const double> takenHz);
  // The lines in m_before, the spectrum of a block of `size` samples.
  std::vector<Sinusoid> LinesInSpectrum(std::size_t size, double sampleRate, double lowHz, double highHz,
                                        std::span<const double> takenHz) const;
  template <class S>
  BandRemainder MeasureOf(std::span<const S> x, double offset, std::span<const Sinusoid> model, double origin,
                          std::span<const Sinusoid> lines, double sampleRate, double lowHz, double highHz,
                          Weighting weighting);

  std::map<std::size_t, Dct> m_dcts;
  std::map<std::pair<std::size_t, double>, std::vector<float>> m_weights;  // A-weighting per bin
  std::vector<float> m_before;  // from Lines
  bool m_fresh = false;         // m_before is of the block Lines was given
  std::vector<float> m_after;
};

// A block's lengths for its transforms: the longest run of 2^a 3^b 5^c
// samples it holds from its start, then the same for the rest (a block of
// 48,003 samples is measured as 48,000 and 3). The band's power is summed
// over them.
std::vector<std::size_t> SmoothBlocks(std::size_t n);

// Whether a component at `hz` counts in the band from `lowHz` to `highHz`:
// inside it or on an edge, to a thousandth of the resolution of a block of
// `n` samples (a fitted frequency is that close to the edge it lies on).
bool InBand(double hz, double lowHz, double highHz, double sampleRate, std::size_t n);

// Subtracts sum of `lines` (t = n - origin) from `x`, sample by sample.
void SubtractSinusoids(std::span<double> x, std::span<const Sinusoid> lines, double origin);

}  // namespace vexlo::analysis::detail
