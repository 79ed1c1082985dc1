#pragma once
// A report of channels sampled together (a capture or a sound file): each
// channel's tone figures, and across them the crosstalk and the delays, each
// figure in dB as far as the capture shows it (its floor, noise_profile.h).

#include <cstdint>
#include <span>
#include <vector>

#include "core/analysis/noise_profile.h"
#include "core/analysis/report.h"

namespace vexlo::analysis {

// The band and weighting of THD+N, the noise and SNR: 20 Hz to 20 kHz
// unweighted by default (capped at Nyquist).
struct BandOptions {
  double lowHz = 20.0;
  double highHz = 20000.0;
  Weighting weighting = Weighting::kNone;
};

// `channels`: the samples, fractions of full scale, aligned and of one
// length; `numbers`: each one's channel number for the report; `bits`: the
// width they were recorded at (8, 16 or 24: where clipping is and what
// their rounding hides; any other, for float samples, full scale and a
// float's rounding). The clock, the gaps and the measurement errors are the
// caller's to add. std::invalid_argument when the counts or lengths differ.
Report AnalyzeCapture(std::span<const std::span<const double>> channels, const std::vector<std::uint32_t>& numbers,
                      std::uint32_t sampleRate, std::uint32_t bits, const BandOptions& band = {});

}  // namespace vexlo::analysis
