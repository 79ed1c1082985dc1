#pragma once
// Figures across the channels of one capture, all sampled by one clock and
// aligned sample for sample: how much of each channel's tone leaks into
// each other channel, and how far each channel's tone lags channel 0's.
//
// Two channels' tones count as the same frequency when they differ by less
// than 7 bins of the capture (7 sampleRate / length: 0.7 Hz over 10 s, 7 Hz
// over 1 s), the main lobe of the window the crosstalk is measured under:
// closer than that, a measurement over this capture does not tell them
// apart. (Tones from one generator agree far more closely.) A channel's
// tone is its own unless another channel carries one of the same frequency
// more than 40 dB stronger: then it is that tone leaking in (a silent
// channel beside a driven one), measured as crosstalk, and the channel
// counts as having no tone here. Where two channels carry the same
// frequency, a leak at it counts for each of them.

#include <optional>
#include <span>
#include <vector>

#include "core/analysis/tone_analysis.h"

namespace vexlo::analysis {

struct ChannelSetFigures {
  // [i][j]: channel i's tone as found in channel j, dB relative to channel
  // i's fundamental. None on the diagonal, where channel i has no tone of
  // its own, and where channel j's own tone has the same frequency.
  // Measured tone-locked over the whole capture: channel j's samples, less
  // its own fitted offset, fundamental and harmonics, projected on channel
  // i's frequency under the 7-term Blackman-Harris window (bin_levels.h), so
  // its own tone and the other channels' leave nothing measurable at least
  // 7 bins away; the noise left in the figure is the channel's noise over
  // the capture's noise bandwidth (2.63 bins), about -140 dB for 16-bit
  // samples over 10 s against a -6 dBFS tone.
  std::vector<std::vector<std::optional<double>>> crosstalkDb;
  // [i][j]: the floor of that cell, where it has a figure: a leak found
  // below it is noise (noise_profile.h). From channel j's noise near
  // channel i's frequency over the measurement's noise bandwidth, or where
  // the rounding of the tones channel j carries (its own and those leaking
  // in) lies on lines through that frequency, from what those lines hold;
  // against channel i's fundamental.
  std::vector<std::vector<std::optional<double>>> crosstalkFloorDb;
  // [j]: how far channel j's tone lags channel 0's, in samples (negative:
  // it leads), from the two fitted phases at the capture's middle, taken
  // within half a period of the tone (the delay of smallest magnitude that
  // explains them). 0 for channel 0 itself when it has a tone of its own;
  // none where channel 0 or channel j has none, or their tones differ in
  // frequency.
  std::vector<std::optional<double>> delaySamples;
};

// `tones` are the channels' figures from AnalyzeTone (ToneAnalyzer) on these
// very samples, in the same order. std::invalid_argument when the counts or
// the channels' lengths differ.
ChannelSetFigures AnalyzeChannelSet(std::span<const std::span<const double>> channels, double sampleRate,
                                    std::span<const ToneFigures> tones);
ChannelSetFigures AnalyzeChannelSet(std::span<const std::span<const float>> channels, double sampleRate,
                                    std::span<const ToneFigures> tones);

}  // namespace vexlo::analysis
